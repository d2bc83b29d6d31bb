// Movie playback: "Tavo Source" reads a .qvf file and pushes its chunk
// records in time, "Tavo Splitter" takes the movie stream apart into chunk
// payloads, "Tavo Video Decoder" turns each payload into a picture.
#pragma once

#include <memory>
#include <string>

#include "components/tavoplay/movie_file.h"
#include "codec/chunk_decoder.h"
#include "media/base/source.h"
#include "media/base/transform.h"

inline constexpr CLSID CLSID_TavoSource{0x39AB2FDD, 0x8109, 0x44F7, {0xA3, 0x4C, 0xB4, 0x8B, 0x1F, 0x46, 0x9F, 0x4B}};
inline constexpr CLSID CLSID_TavoSplitter{0xB04A4737, 0x2776, 0x4838, {0x82, 0xBC, 0x65, 0x7A, 0xCA, 0x67, 0xE2, 0xF3}};
inline constexpr CLSID CLSID_TavoVideoDecoder{0x0E5B52B5, 0xD60E, 0x4968, {0xBA, 0x1F, 0xB3, 0x7F, 0xCE, 0xC5, 0x4F, 0xE7}};
// The movie file's stream of chunk records (length word and payload).
inline constexpr GUID MEDIASUBTYPE_TavoMovie{0x6A540D98, 0x746E, 0x4AD5, {0xA9, 0xD5, 0x83, 0xC7, 0xCA, 0x43, 0x72, 0x30}};
// One chunk payload per sample; the media time is the chunk number.
inline constexpr GUID MEDIASUBTYPE_TavoChunks{0xAC197E46, 0xC264, 0x4AB7, {0x8A, 0x38, 0x20, 0x36, 0x48, 0xFE, 0x4D, 0x71}};

class CTavoSource;

class CTavoStream : public CSourceStream {
public:
    CTavoStream(HRESULT* phr, CTavoSource* pFilter);

    HRESULT GetMediaType(CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnSeek(REFERENCE_TIME rtStart) override;
    // Every run starts at the segment start, as its times do.
    HRESULT OnThreadStartPlay() override;

private:
    CTavoSource* m_pTavo;
    size_t m_nextChunk = 0;
    size_t m_firstShown = 0;  // chunks before it only rebuild the picture
    bool m_bDiscontinuity = true;
};

class CTavoSource : public CSource, public IFileSourceFilter {
public:
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);
    static const AMOVIESETUP_FILTER kSetup;

    CTavoSource(IUnknown* pUnk, HRESULT* phr);
    ~CTavoSource() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kSetup; }

    HRESULT Load(const char* pszFileName, const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetCurFile(std::string* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    size_t ChunkCount() const { return m_movie.ChunkCount(); }
    // Copies chunk record i (length word and payload) into out; false when
    // it does not fit or cannot be read.
    bool ReadRecord(size_t i, BYTE* out, size_t room, size_t* written);

private:
    tavo::MovieFile m_movie;
    CCritSec m_csMovie;
    std::vector<uint8_t> m_payload;
    std::string m_fileName;
};

class CTavoSplitter : public CTransformFilter {
public:
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);
    static const AMOVIESETUP_FILTER kSetup;
    CTavoSplitter(IUnknown* pUnk, HRESULT* phr);
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kSetup; }

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
};

class CTavoVideoDecoder : public CTransformFilter {
public:
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);
    static const AMOVIESETUP_FILTER kSetup;
    CTavoVideoDecoder(IUnknown* pUnk, HRESULT* phr);
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kSetup; }

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT StartStreaming() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    std::unique_ptr<qvf::ChunkDecoder> m_decoder;
    bool m_bRestart = true;  // the next chunk starts from black
};
