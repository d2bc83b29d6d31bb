// Movie files for the playback tests: encoded moving pictures, or chunks
// written by hand where a test needs exact pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/chunk_decoder.h"
#include "codec/frame_encoder.h"
#include "codec/movie_header.h"
#include "codec/reconstruction.h"

namespace comptest {

inline void AppendChunk(std::vector<uint8_t>& file, const std::vector<uint8_t>& payload) {
    file.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    file.push_back(static_cast<uint8_t>(payload.size() >> 8));
    file.insert(file.end(), payload.begin(), payload.end());
}

inline void FinishHeader(std::vector<uint8_t>& file, int mode) {
    qvf::MovieHeader h;
    h.fileLength = static_cast<uint32_t>(file.size());
    h.mode = mode;
    qvf::WriteMovieHeader(h, file.data());
}

// A square moving over a gradient, encoded frame by frame as the encoder
// filter does it.
inline std::vector<uint8_t> EncodedMovie(int frames, int mode) {
    qvf::MovieSettings settings;
    settings.mode = mode;
    settings.frameSize = 4096;
    auto enc = std::make_unique<qvf::FrameEncoder>();
    enc->Start(settings);
    std::vector<uint8_t> picture(240 * 160 * 3);
    std::vector<uint8_t> chunk(qvf::kMaxChunkBytes);
    std::vector<uint8_t> file(qvf::kHeaderBytes, 0);
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < 160; ++y) {
            for (int x = 0; x < 240; ++x) {
                uint8_t* p = &picture[(y * 240 + x) * 3];
                const bool square = x >= (f * 3) % 200 && x < (f * 3) % 200 + 40 && y >= 60 && y < 100;
                p[0] = static_cast<uint8_t>(square ? 30 : x + f);
                p[1] = static_cast<uint8_t>(square ? 220 : y + 2 * f);
                p[2] = static_cast<uint8_t>(square ? 40 : (x + y) / 2);
            }
        }
        enc->ScaleInput(qvf::SourcePicture{picture.data(), picture.size(), 240, 160});
        const size_t n = enc->EncodeChunk(chunk.data());
        file.insert(file.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
        enc->ChunkWritten(chunk.data(), nullptr);
    }
    FinishHeader(file, mode);
    return file;
}

// A payload of 600 flat 8×8 blocks, all of one colour.
inline std::vector<uint8_t> FlatPayload(uint16_t colour) {
    std::vector<uint32_t> words((600 * 3 + 31) / 32, 0);
    for (int bit = 0; bit < 600 * 3; ++bit) words[bit / 32] |= 1u << (31 - bit % 32);
    std::vector<uint8_t> p;
    auto put16 = [&](uint32_t v) { p.push_back(v & 0xFF); p.push_back((v >> 8) & 0xFF); };
    put16(static_cast<uint32_t>(words.size() * 4));
    put16(1200);
    for (uint32_t w : words) { put16(w & 0xFFFF); put16(w >> 16); }
    for (int i = 0; i < 600; ++i) put16(colour);
    return p;
}

// The smallest payload: every macroblock skipped.
inline std::vector<uint8_t> SkipPayload() {
    std::vector<uint8_t> p(156, 0);
    p[0] = 152;
    return p;
}

// What a player shows for each chunk, bottom-up 24-bit as the decoder
// filter delivers it.
inline std::vector<std::vector<uint8_t>> ReferencePictures(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> out;
    qvf::ChunkDecoder dec;
    size_t pos = qvf::kHeaderBytes;
    while (pos + 2 <= file.size()) {
        const size_t n = file[pos] | (file[pos + 1] << 8);
        if (pos + 2 + n > file.size()) break;
        dec.Decode(file.data() + pos + 2, n);
        std::vector<uint8_t> pic(qvf::kFrameBytes24);
        qvf::ExpandToBottomUp(dec.picture(), pic.data());
        out.push_back(std::move(pic));
        pos += 2 + n;
    }
    return out;
}

}  // namespace comptest
