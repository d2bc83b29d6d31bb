// "Brisca": the sink that saves a conversion's sound as a .qaf file. It
// writes samples as they arrive, without waiting for their times, so a
// conversion runs as fast as the slowest branch, and it reports the end of
// its stream to the graph as a renderer does.
#pragma once

#include <atomic>
#include <memory>

#include "components/brisca/sound_converter.h"
#include "media/base/filter.h"
#include "media/base/input_pin.h"

inline constexpr CLSID CLSID_Brisca{0xE3EF699B, 0x131B, 0x4C3A, {0x87, 0x34, 0x8A, 0x72, 0x80, 0xDE, 0x91, 0xE1}};
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT_Audio = plumtree::FourCCGuid(0x00000003);

namespace brisca {

// Bytes written so far to the current sound file, as the export reports it.
int32_t CurrentSizeCounter();

// The sample format a wave format describes, or false when we do not take it.
bool PcmFormatFromWave(const BYTE* format, ULONG length, PcmFormat* out);

}  // namespace brisca

class CBriscaFilter;

class CBriscaInputPin : public CBaseInputPin {
public:
    CBriscaInputPin(CBriscaFilter* pFilter, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

private:
    CBriscaFilter* m_pBrisca;
};

class CBriscaFilter : public CBaseFilter {
public:
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);
    static const AMOVIESETUP_FILTER kSetup;

    CBriscaFilter(IUnknown* pUnk, HRESULT* phr);
    ~CBriscaFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kSetup; }

    // Leaving the stopped state opens the file named in the settings.
    HRESULT Pause() override;
    // An end of stream received while paused is reported when the graph runs.
    HRESULT Run(REFERENCE_TIME tStart) override;
    // Completes and closes the file.
    HRESULT Stop() override;

private:
    friend class CBriscaInputPin;
    HRESULT StartStreaming();
    void StopStreaming();
    HRESULT WriteSample(IMediaSample* pSample);
    HRESULT EndOfStreamReceived();
    void FlushDone();
    void SendCompleteIfDue();  // under m_csReceive

    CCritSec m_csFilter;   // state changes
    CCritSec m_csReceive;  // the streaming path and the file
    std::unique_ptr<CBriscaInputPin> m_pInput;
    brisca::SoundConverter m_converter;
    bool m_bEOS = false;
    bool m_bEOSDelivered = false;
    bool m_bRunning = false;  // copy of the state for the streaming path
};
