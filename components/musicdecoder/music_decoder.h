// "Music Decoder": the source filter for .qaf files. It decodes the sound
// and pushes 16-bit PCM to whatever renders it; the graph seeks it.
#pragma once

#include <memory>
#include <string>

#include "components/qaf/qaf_reader.h"
#include "media/base/source.h"

inline constexpr CLSID CLSID_MusicDecoder{0xE978FB0D, 0x95F0, 0x4F13, {0x93, 0xF1, 0x03, 0x5E, 0x07, 0x69, 0x01, 0x6C}};

class CMusicDecoder;

class CMusicStream : public CSourceStream {
public:
    CMusicStream(HRESULT* phr, CMusicDecoder* pFilter);

    HRESULT GetMediaType(CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnSeek(REFERENCE_TIME rtStart) override;
    // Every run starts at the segment start, as its times do.
    HRESULT OnThreadStartPlay() override;

private:
    CMusicDecoder* m_pMusic;
    uint64_t m_nextFrame = 0;
    bool m_bDiscontinuity = true;
};

class CMusicDecoder : public CSource, public IFileSourceFilter {
public:
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);
    static const AMOVIESETUP_FILTER kSetup;

    CMusicDecoder(IUnknown* pUnk, HRESULT* phr);
    ~CMusicDecoder() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kSetup; }

    // IFileSourceFilter: opens the file and makes the output pin.
    HRESULT Load(const char* pszFileName, const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetCurFile(std::string* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    const qaf::QafInfo& Info() const { return m_reader.Info(); }
    // Decodes frames for the streaming thread.
    size_t Read(uint64_t first, int16_t* out, size_t count);

private:
    qaf::QafReader m_reader;
    CCritSec m_csReader;
    std::string m_fileName;
};
