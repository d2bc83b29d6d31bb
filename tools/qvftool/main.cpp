// qvftool: encode raw frames into a movie file, decode one, or describe it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/bit_packing.h"
#include "codec/chunk_decoder.h"
#include "codec/frame_encoder.h"
#include "codec/frame_gate.h"
#include "codec/movie_header.h"
#include "codec/movie_settings.h"
#include "codec/reconstruction.h"
#include "media/system/private_profile.h"
#include "tools/qvftool/movie_file.h"
#include "tools/qvftool/png_writer.h"

namespace {

// Printed to stderr when no arguments are given and to stdout for --help or -h.
constexpr const char* kUsage =
    "usage:\n"
    "  qvftool encode --size WxH [--fps N/D] [settings | --ini FILE] IN OUT.qvf\n"
    "      IN: raw frames of W x H pixels, 3 bytes blue, green, red, rows top-down\n"
    "          without padding ('-' reads standard input)\n"
    "      settings: --contrast N --brightness N --enhance N --saturation-shift N\n"
    "                --mode N --frame-size N --image-width N --image-height N\n"
    "                --change-scale N --full-out N\n"
    "  qvftool decode IN.qvf OUT       every picture as 240x160 top-down BGR24\n"
    "  qvftool decode --png DIR IN.qvf numbered PNG files in DIR\n"
    "  qvftool info IN.qvf\n";

struct Failure {
  std::string message;
};

// Errors travel as Failure exceptions up to main, which prints "qvftool: " plus the message and
// exits with status 1. Encode catches them once so it can finish its file first.
[[noreturn]] void Fail(const std::string& message) { throw Failure{message}; }

// from_chars must consume the whole text, so "12a", "" and "+5" fail as not whole numbers. "-3"
// parses but then fails the range check when lo is positive.
long ParseNumber(const std::string& option, const std::string& text, long lo, long hi) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) Fail(option + ": '" + text + "' is not a whole number");
  if (value < lo || value > hi)
    Fail(option + ": " + text + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
  return value;
}

// Splits at the first separator and requires each side to be 1 to hi. "320x240" gives (320, 240)
// and "30000/1001" gives (30000, 1001). "1x2x3" fails because "2x3" is not a whole number.
std::pair<long, long> ParsePair(const std::string& option, const std::string& text, char sep, long hi) {
  const size_t at = text.find(sep);
  if (at == std::string::npos) Fail(option + ": expected two numbers separated by '" + sep + "', got '" + text + "'");
  return {ParseNumber(option, text.substr(0, at), 1, hi), ParseNumber(option, text.substr(at + 1), 1, hi)};
}

// ---------------------------------------------------------------- encode

struct SettingOption {
  const char* name;
  // A pointer to member lets one table drive every setting: the entry is found by name, and the
  // value is stored through settings.*field.
  int qvf::MovieSettings::*field;
  // A value is checked against lo..hi first and must then be divisible by multiple. --image-width
  // 236 is in range but rejected; 240 is accepted.
  long lo, hi, multiple;
};

constexpr SettingOption kSettingOptions[] = {
    {"--contrast", &qvf::MovieSettings::contrast, 0, 99, 1},
    {"--brightness", &qvf::MovieSettings::brightness, 0, 99, 1},
    {"--enhance", &qvf::MovieSettings::enhance, 0, 99, 1},
    {"--saturation-shift", &qvf::MovieSettings::saturationShift, 1, 8, 1},
    {"--mode", &qvf::MovieSettings::mode, 0, 5, 1},
    {"--frame-size", &qvf::MovieSettings::frameSize, 1024, 32768, 1},
    {"--image-width", &qvf::MovieSettings::imageWidth, 8, 240, 8},
    {"--image-height", &qvf::MovieSettings::imageHeight, 8, 160, 8},
    {"--change-scale", &qvf::MovieSettings::changeScale, 0, 9, 1},
    {"--full-out", &qvf::MovieSettings::fullOut, 0, 9, 1},
};

// Fails early unless path names a regular file. ReadMovieSettings asks the reader for each key
// with its fallback, and values are taken from the "SaveMovie" section of that file.
qvf::MovieSettings ReadIni(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Fail("--ini: cannot read " + path);
  // A bare name would be looked up in the settings folder; here it means
  // the file in the current folder.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  const qvf::SettingReader read = [&](const char* key, const char* fallback) {
    char buffer[255];
    GetPrivateProfileStringA("SaveMovie", key, fallback, buffer, sizeof buffer, file.c_str());
    return std::string(buffer);
  };
  qvf::MovieSettings settings;
  qvf::ReadMovieSettings(read, settings);
  return settings;
}

// Supplies fixed-size frames from a file or standard input. The destructor closes only a file it
// opened, never stdin.
class FrameSource {
 public:
  explicit FrameSource(const std::string& path) : path_(path) {
    if (path == "-") {
      in_ = stdin;
    } else {
      in_ = std::fopen(path.c_str(), "rb");
      if (!in_) Fail("cannot open " + path + ": " + std::strerror(errno));
    }
  }
  ~FrameSource() {
    if (in_ && in_ != stdin) std::fclose(in_);
  }
  // Reads one frame; false at a clean end. A partial frame fails.
  bool Read(uint8_t* out, size_t size, size_t number) {
    // A short fread without a stream error means end of input. Nothing read is a clean end; a
    // partial frame fails with its 1-based number.
    const size_t got = std::fread(out, 1, size, in_);
    if (got == size) return true;
    if (std::ferror(in_)) Fail("cannot read " + path_ + ": " + std::strerror(errno));
    if (got == 0) return false;
    Fail(path_ + ": frame " + std::to_string(number) + " is short (" + std::to_string(got) + " of " +
         std::to_string(size) + " bytes)");
  }

 private:
  std::string path_;
  FILE* in_ = nullptr;
};

int Encode(const std::vector<std::string>& args) {
  std::optional<std::pair<long, long>> size, fps;
  std::optional<std::string> ini;
  qvf::MovieSettings settings;
  bool anySetting = false;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument by advancing i, so the loop does not treat it as a file. An
    // option at the very end fails.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) Fail(a + " needs a value");
      return args[++i];
    };
    if (a == "--size") {
      size = ParsePair(a, value(), 'x', 16384);
    } else if (a == "--fps") {
      fps = ParsePair(a, value(), '/', 1'000'000);
    } else if (a == "--ini") {
      ini = value();
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      const auto* opt = std::find_if(std::begin(kSettingOptions), std::end(kSettingOptions),
                                     [&](const SettingOption& o) { return a == o.name; });
      if (opt == std::end(kSettingOptions)) Fail("unknown option " + a);
      const long v = ParseNumber(a, value(), opt->lo, opt->hi);
      if (v % opt->multiple) Fail(a + ": " + std::to_string(v) + " is not a multiple of " + std::to_string(opt->multiple));
      settings.*(opt->field) = int(v);
      anySetting = true;
    } else {
      files.push_back(a);
    }
  }
  if (!size) Fail("encode needs --size WxH");
  if (files.size() != 2) Fail("encode needs an input and an output file");
  // --ini replaces the whole settings object, so settings given with it would be discarded.
  if (ini && anySetting) Fail("--ini and individual settings exclude each other");
  if (ini) settings = ReadIni(*ini);

  const int width = int(size->first), height = int(size->second);
  // For example, 240x160 gives 115200 input bytes per frame. picture uses SourceStride rows and is
  // zero-filled; only width * 3 bytes per row are copied, so any padding stays zero.
  const size_t frameBytes = size_t(width) * height * 3;
  const size_t stride = qvf::SourceStride(width);
  std::vector<uint8_t> raw(frameBytes), picture(stride * height, 0);

  FrameSource source(files[0]);
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(files[1].c_str(), "wb"), &std::fclose);
  if (!out) Fail("cannot create " + files[1] + ": " + std::strerror(errno));
  // The header is written last, over these zeros.
  uint8_t header[qvf::kHeaderBytes] = {};
  // Chunks then start right after kHeaderBytes. If the run dies before the end, these zeros
  // remain, which Info recognises.
  if (std::fwrite(header, 1, sizeof header, out.get()) != sizeof header) Fail("cannot write " + files[1]);

  auto encoder = std::make_unique<qvf::FrameEncoder>();
  encoder->Start(settings);
  qvf::FrameGate gate;
  uint32_t chunksSinceDrop = 0;
  std::vector<uint8_t> chunk(qvf::kMaxChunkBytes);
  std::string inputError;
  size_t frames = 0;
  // Frame i starts at i / fps, rounded to 100 ns, and lasts until frame i + 1.
  auto frameStart = [&](size_t i) {
    // With fps 30000/1001 and i = 1: num = 10,010,000,000, and (2 * num + 30000) / 60000 = 333667,
    // i.e. 333666.67 rounded. __int128 avoids the int64 overflow that a denominator of 1e6 would
    // hit after 922,337 frames.
    const __int128 num = __int128(i) * 10'000'000 * fps->second;
    return int64_t((2 * num + fps->first) / (2 * fps->first));
  };
  // The last picture again, as the filter does where the source has none.
  auto repeat = [&](int64_t count) {
    for (; count > 0; --count) {
      // Each repeat is a chunk of its own, written and passed to ChunkWritten like an encoded one,
      // and counted in chunksSinceDrop.
      const size_t n = encoder->RepeatChunk(chunk.data());
      ++chunksSinceDrop;
      if (std::fwrite(chunk.data(), 1, n, out.get()) != n) Fail("cannot write " + files[1]);
      encoder->ChunkWritten(chunk.data(), nullptr);
    }
  };
  try {
    // The frame number is passed 1-based so short-frame messages count from 1.
    for (size_t i = 0; source.Read(raw.data(), frameBytes, i + 1); ++i) {
      ++frames;
      qvf::GateDecision pass;
      if (fps) {
        // With --fps, the gate decides from the frame's start time whether to encode it. A
        // rejected frame still counts in frames. repeatsBefore chunks of the previous picture fill
        // the gap first. Without --fps every frame is encoded.
        pass = qvf::PassFrame(gate, true, frameStart(i), chunksSinceDrop);
        if (!pass.accept) continue;
        repeat(pass.repeatsBefore);
      }
      // The filter receives bottom-up pictures with padded rows.
      for (int y = 0; y < height; ++y)
        std::memcpy(&picture[stride * (height - 1 - y)], &raw[size_t(y) * width * 3], size_t(width) * 3);
      // Input row 0 has landed in the last picture row. ScaleInput receives the whole padded
      // buffer with the source width and height.
      encoder->ScaleInput({picture.data(), picture.size(), width, height});
      const size_t n = encoder->EncodeChunk(chunk.data());
      ++chunksSinceDrop;
      if (std::fwrite(chunk.data(), 1, n, out.get()) != n) Fail("cannot write " + files[1]);
      encoder->ChunkWritten(chunk.data(), nullptr);
      repeat(pass.copiesAfter);
      // The progress line starts with \r, so each report overwrites the last. A report appears
      // whenever the chunk count lands on a multiple of 100.
      if (encoder->chunks() % 100 == 0)
        std::fprintf(stderr, "\r%u chunks, %u bytes", encoder->chunks(), encoder->bytesWritten());
    }
    // Pads with repeats up to the end time of the last frame, frameStart(frames). Skipped when no
    // frame was read.
    if (fps && frames > 0) repeat(qvf::TrailingRepeats(gate, frameStart(frames)));
  } catch (const Failure& f) {
    // Keep what was encoded: finish the file, then report.
    inputError = f.message;
  }
  // Runs even after an input or write error, so a stopped conversion still gets a header recording
  // the bytes written and the mode.
  qvf::WriteMovieHeader({encoder->bytesWritten(), settings.mode}, header);
  if (std::fseek(out.get(), 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, out.get()) != sizeof header ||
      std::fflush(out.get()) != 0)
    Fail("cannot write the header of " + files[1]);
  // Ends the progress line, which exists only once 100 chunks were reached.
  if (encoder->chunks() >= 100) std::fputc('\n', stderr);
  // The deferred error is raised only now, so the exit status is still 1.
  if (!inputError.empty()) Fail(inputError);
  std::fprintf(stderr, "%zu frames read, %u chunks, %u bytes\n", frames, encoder->chunks(), encoder->bytesWritten());
  return 0;
}

// ---------------------------------------------------------------- decode

int Decode(const std::vector<std::string>& args) {
  std::optional<std::string> pngDir;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--png") {
      if (i + 1 >= args.size()) Fail("--png needs a folder");
      pngDir = args[++i];
    } else {
      files.push_back(args[i]);
    }
  }
  // Needs one file with --png, which may appear anywhere among the arguments, and two files
  // without it.
  if (files.size() != (pngDir ? 1u : 2u)) Fail(pngDir ? "decode --png DIR needs one movie file" : "decode needs a movie file and an output file");
  qvftool::MovieFile movie;
  if (const std::string e = qvftool::LoadMovie(files[0], &movie); !e.empty()) Fail(e);
  if (pngDir) {
    struct stat st;
    // The folder is created only when stat cannot find the path.
    if (stat(pngDir->c_str(), &st) != 0 && mkdir(pngDir->c_str(), 0777) != 0)
      Fail("cannot create folder " + *pngDir + ": " + std::strerror(errno));
  }
  std::unique_ptr<FILE, int (*)(FILE*)> out(nullptr, &std::fclose);
  if (!pngDir) {
    out.reset(std::fopen(files[1].c_str(), "wb"));
    if (!out) Fail("cannot create " + files[1] + ": " + std::strerror(errno));
  }
  // A single decoder handles every chunk in file order.
  auto decoder = std::make_unique<qvf::ChunkDecoder>();
  auto picture = std::make_unique<qvf::ReferenceFrame>();
  for (size_t i = 0; i < movie.chunks.size(); ++i) {
    const auto& c = movie.chunks[i];
    const qvf::DecodeStatus s = decoder->Decode(&movie.bytes[c.offset], c.length);
    // Stops at the first chunk that fails, naming it 1-based. Pictures already written stay on
    // disk.
    if (s != qvf::DecodeStatus::kOk)
      Fail(files[0] + ": chunk " + std::to_string(i + 1) + ": " + qvf::DescribeDecodeStatus(s));
    // Each decoded picture is expanded to a kFrameWidth x kFrameHeight reference frame, then
    // written raw or as a PNG.
    qvf::ExpandToReference(decoder->picture(), *picture);
    if (pngDir) {
      char name[32];
      // Files are numbered from 1 with six digits, so chunk 1 becomes DIR/000001.png.
      std::snprintf(name, sizeof name, "/%06zu.png", i + 1);
      if (const std::string e =
              qvftool::WritePngBgr(*pngDir + name, picture->data(), qvf::kFrameWidth, qvf::kFrameHeight);
          !e.empty())
        Fail(e);
    } else if (std::fwrite(picture->data(), 1, picture->size(), out.get()) != picture->size()) {
      Fail("cannot write " + files[1]);
    }
  }
  if (out && std::fflush(out.get()) != 0) Fail("cannot write " + files[1]);
  std::fprintf(stderr, "%zu pictures\n", movie.chunks.size());
  return 0;
}

// ---------------------------------------------------------------- info

int Info(const std::vector<std::string>& args) {
  if (args.size() != 1) Fail("info needs one movie file");
  qvftool::MovieFile movie;
  if (const std::string e = qvftool::LoadMovie(args[0], &movie); !e.empty()) {
    // A conversion killed before its end leaves zeros where the header goes:
    // say how much of the movie is there all the same.
    if (movie.bytes.size() >= size_t(qvf::kHeaderBytes) &&
        qvf::ReadMovieHeader(movie.bytes.data(), movie.bytes.size(), &movie.header) ==
            qvf::HeaderStatus::kNotWritten) {
      // After the zeroed header, each record is a 2-byte little-endian length followed by that
      // many payload bytes. For example, 05 00 plus five bytes is one whole chunk and advances pos
      // by 7. A truncated record stops the count, and pos never passes the end because it only
      // moves past records that fit.
      size_t pos = qvf::kHeaderBytes, whole = 0;
      while (movie.bytes.size() - pos >= 2) {
        const size_t length = qvf::LoadLE16(&movie.bytes[pos]);
        if (movie.bytes.size() - pos - 2 < length) break;
        pos += 2 + length;
        ++whole;
      }
      // The whole chunk count divided by ten is shown as x.y seconds: 37 chunks read "3.7 s".
      Fail(args[0] + ": movie header never written: the conversion was stopped before its end (killed or the "
                     "machine went down); " + std::to_string(whole) + " whole chunks (" +
           std::to_string(whole / 10) + "." + std::to_string(whole % 10) + " s) follow in " +
           std::to_string(movie.bytes.size()) + " bytes");
    }
    Fail(e);
  }
  std::vector<uint32_t> sizes;
  size_t lowRes = 0;
  for (const auto& c : movie.chunks) {
    sizes.push_back(c.length);
    // Counts chunks whose payload length equals kLowResPayloadBytes exactly.
    lowRes += c.length == uint32_t(qvf::kLowResPayloadBytes);
  }
  std::printf("file length:      %u bytes\n", movie.header.fileLength);
  std::printf("mode:             %d\n", movie.header.mode);
  std::printf("chunks:           %zu (%zu low-resolution)\n", sizes.size(), lowRes);
  if (!sizes.empty()) {
    std::sort(sizes.begin(), sizes.end());
    const size_t n = sizes.size();
    // Takes the middle value for an odd count and averages the two middle values for an even
    // count: {100, 200, 300, 400} gives 250.
    const double median = n % 2 ? sizes[n / 2] : (sizes[n / 2 - 1] + sizes[n / 2]) / 2.0;
    std::printf("payload bytes:    min %u, median %g, max %u\n", sizes.front(), median, sizes.back());
    // Ten chunks make one second.
    const double seconds = double(n) / 10;
    std::printf("duration:         %.1f s\n", seconds);
    // sizes is non-empty here, so seconds is above zero. The header bytes are left out of the
    // rate.
    std::printf("bytes per second: %.0f\n", (movie.header.fileLength - qvf::kHeaderBytes) / seconds);
  }
  return 0;
}

}  // namespace

// With no arguments, usage goes to stderr and the exit status is 2. --help and -h print it to
// stdout and exit 0.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  // The command word is removed, so each handler sees only its own arguments.
  args.erase(args.begin());
  try {
    if (command == "encode") return Encode(args);
    if (command == "decode") return Decode(args);
    if (command == "info") return Info(args);
    // Thrown inside the try, so an unknown command also exits with status 1.
    Fail("unknown command " + command + " (encode, decode or info)");
  } catch (const Failure& f) {
    std::fprintf(stderr, "qvftool: %s\n", f.message.c_str());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qvftool: out of memory\n");
    return 1;
  }
}
