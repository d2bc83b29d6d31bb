/*
 * Records an audio stream to a file as a DirectShow filter with one input pin. A PCM or float wave
 * format is accepted at connection. Pause from stopped reads the settings and starts m_converter.
 * The pin forwards each sample to WriteSample, and end of stream finishes the file; EC_COMPLETE
 * goes out once the stream has ended while the filter runs. m_csFilter guards graph state and
 * m_csReceive the converter and end-of-stream flags, always taken in that order. Every write
 * publishes the bytes written to a process-wide counter.
 */
#include "components/brisca/brisca_filter.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/system/last_error.h"
#include "media/system/private_profile.h"

namespace brisca {
namespace {

// Written under m_csReceive but read from any thread through CurrentSizeCounter; relaxed order
// suffices because no other data is published with it.
std::atomic<int32_t> g_cbCurrent{0};

void PublishSize(uint64_t bytes) {
    // Clamped rather than wrapped: a 3 GB file reads as INT32_MAX, not as a negative size.
    g_cbCurrent.store(static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX)), std::memory_order_relaxed);
}

constexpr WORD kWaveFormatIeeeFloat = 3;
constexpr WORD kWaveFormatExtensible = 0xFFFE;

// Paths may be long; read them whole rather than cut them.
std::string ReadSetting(const char* key, const char* fallback) {
    std::vector<char> buf(4096);
    GetPrivateProfileStringA("SaveMusic", key, fallback, buf.data(), static_cast<DWORD>(buf.size()), "Lumetta.ini");
    return std::string(buf.data());
}

std::string DefaultFileName() {
    // An unset or empty HOME gives "./temp.qaf".
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/temp.qaf";
}

}  // namespace

int32_t CurrentSizeCounter() { return g_cbCurrent.load(std::memory_order_relaxed); }

bool PcmFormatFromWave(const BYTE* format, ULONG length, PcmFormat* out) {
    // 16 bytes admits the older header without cbSize; the zeroed copy then leaves cbSize 0.
    if (!format || length < sizeof(WAVEFORMATEX) - 2) return false;
    WAVEFORMATEX wf{};
    std::copy_n(format, std::min<ULONG>(length, sizeof wf), reinterpret_cast<BYTE*>(&wf));
    WORD tag = wf.wFormatTag;
    // The extensible form names its real format in the first four bytes of
    // the sub-format GUID, which sits 24 bytes into the extra data.
    if (tag == kWaveFormatExtensible) {
        // The sub-format tag sits at offset 24 from the start of the format, after the 2-byte
        // samples field and 4-byte channel mask, so 40 bytes and cbSize 22 are needed before
        // reading it.
        if (length < sizeof(WAVEFORMATEX) + 22 || wf.cbSize < 22) return false;
        const BYTE* sub = format + sizeof(WAVEFORMATEX) + 6;
        tag = static_cast<WORD>(sub[0] | (sub[1] << 8));
    }
    if (wf.nChannels < 1 || wf.nChannels > 64 || wf.nSamplesPerSec < 1 || wf.nSamplesPerSec > 1000000) return false;
    PcmFormat f;
    f.channels = wf.nChannels;
    f.sampleRate = static_cast<int>(wf.nSamplesPerSec);
    if (tag == WAVE_FORMAT_PCM && wf.wBitsPerSample == 8) f.format = SampleFormat::U8;
    else if (tag == WAVE_FORMAT_PCM && wf.wBitsPerSample == 16) f.format = SampleFormat::S16;
    else if (tag == WAVE_FORMAT_PCM && wf.wBitsPerSample == 32) f.format = SampleFormat::S32;
    else if (tag == kWaveFormatIeeeFloat && wf.wBitsPerSample == 32) f.format = SampleFormat::Float;
    else return false;
    // A block size that disagrees with the channels and sample width is refused.
    if (wf.nBlockAlign != f.BytesPerFrame()) return false;
    *out = f;
    return true;
}

}  // namespace brisca

namespace {
const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                           {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT_Audio}};
// One rendered input pin named "In", not an output, neither optional nor multiple, offering the
// two types above.
const AMOVIESETUP_PIN kPins[] = {{"In", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kPinTypes}};
}  // namespace

// Added to conversion graphs by name; never picked by automatic rendering,
// where it would swallow the sound of a preview.
const AMOVIESETUP_FILTER CBriscaFilter::kSetup = {&CLSID_Brisca, "Brisca", MERIT_DO_NOT_USE, 1, kPins};

CBriscaInputPin::CBriscaInputPin(CBriscaFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin("Brisca input", pFilter, pLock, phr, "In"), m_pBrisca(pFilter) {}

// It uses the same parser as StartStreaming, so an accepted connection can always be started.
HRESULT CBriscaInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Audio) || !IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx))
        return VFW_E_TYPE_NOT_ACCEPTED;
    brisca::PcmFormat f;
    return brisca::PcmFormatFromWave(pmt->pbFormat, pmt->cbFormat, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The base checks refuse samples while stopped, flushing or after a run-time error, and nothing is
// written then.
HRESULT CBriscaInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pBrisca->WriteSample(pSample);
}

HRESULT CBriscaInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pBrisca->EndOfStreamReceived();
}

HRESULT CBriscaInputPin::BeginFlush() { return CBaseInputPin::BeginFlush(); }

// The flags are reset before the base ends the flush, so they are clear before samples flow again.
HRESULT CBriscaInputPin::EndFlush() {
    m_pBrisca->FlushDone();
    return CBaseInputPin::EndFlush();
}

CUnknown* CBriscaFilter::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
    // Allocation failure is reported through phr, not by an exception.
    auto* p = new (std::nothrow) CBriscaFilter(pUnk, phr);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CBriscaFilter::CBriscaFilter(IUnknown* pUnk, HRESULT* phr)
    : CBaseFilter("Brisca", pUnk, &m_csFilter, CLSID_Brisca, phr) {
    m_pInput = std::make_unique<CBriscaInputPin>(this, &m_csFilter, phr);
}

// A file still open is finished here.
CBriscaFilter::~CBriscaFilter() {
    CAutoLock lock(&m_csReceive);
    StopStreaming();
}

CBasePin* CBriscaFilter::GetPin(int n) { return n == 0 ? m_pInput.get() : nullptr; }

HRESULT CBriscaFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    // If the start fails, the state stays stopped and the error goes back to the graph.
    if (m_State == State_Stopped && m_pInput->IsConnected()) {
        HRESULT hr = StartStreaming();
        if (FAILED(hr)) return hr;
    }
    {
        CAutoLock r(&m_csReceive);
        // Paused, a finished stream holds its EC_COMPLETE until Run.
        m_bRunning = false;
    }
    return CBaseFilter::Pause();
}

HRESULT CBriscaFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr)) return hr;
    CAutoLock r(&m_csReceive);
    m_bRunning = true;
    // Delivers an end of stream that arrived while paused.
    SendCompleteIfDue();
    return hr;
}

HRESULT CBriscaFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    // The pin refuses samples first, so the file is complete once this returns.
    HRESULT hr = CBaseFilter::Stop();
    CAutoLock r(&m_csReceive);
    m_bRunning = false;
    StopStreaming();
    return hr;
}

HRESULT CBriscaFilter::StartStreaming() {
    CAutoLock r(&m_csReceive);
    // Settings are read at each start, so edits take effect on the next one.
    m_bEOS = m_bEOSDelivered = false;
    brisca::PcmFormat in;
    const CMediaType& mt = m_pInput->CurrentMediaType();
    if (!brisca::PcmFormatFromWave(mt.pbFormat, mt.cbFormat, &in)) return VFW_E_TYPE_NOT_ACCEPTED;
    const qaf::SoundSettings settings =
        qaf::ParseSoundSettings(brisca::ReadSetting("FileName", brisca::DefaultFileName().c_str()),
                                brisca::ReadSetting("MusicMode", "2"), brisca::ReadSetting("Channel", "0"),
                                brisca::ReadSetting("Volume", "0"));
    if (!m_converter.Start(in, settings)) {
        brisca::PublishSize(0);
        const int err = m_converter.Writer().ErrorNumber();
        return err ? HRESULT_FROM_WIN32(Win32ErrorFromErrno(err)) : E_FAIL;
    }
    brisca::PublishSize(m_converter.BytesWritten());
    return S_OK;
}

void CBriscaFilter::StopStreaming() {
    // A no-op once finished, so Stop after end of stream or the destructor after Stop doesn't
    // finish twice.
    if (!m_converter.IsStarted()) return;
    m_converter.Finish();
    brisca::PublishSize(m_converter.BytesWritten());
}

HRESULT CBriscaFilter::WriteSample(IMediaSample* pSample) {
    CAutoLock r(&m_csReceive);
    if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
    if (!m_converter.IsStarted()) return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    HRESULT hr = pSample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    const LONG len = pSample->GetActualDataLength();
    // Empty samples are accepted without writing.
    if (len <= 0) return S_OK;
    if (!m_converter.Write(data, static_cast<size_t>(len))) {
        // A full or failing disk: keep what was written, stop taking sound
        // and let the graph know.
        const int err = m_converter.Writer().ErrorNumber();
        hr = err ? HRESULT_FROM_WIN32(Win32ErrorFromErrno(err)) : E_FAIL;
        // The pin's run-time error makes it refuse all later samples.
        m_pInput->SetRunTimeError();
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    brisca::PublishSize(m_converter.BytesWritten());
    return S_OK;
}

HRESULT CBriscaFilter::EndOfStreamReceived() {
    CAutoLock r(&m_csReceive);
    // A repeated end of stream changes nothing.
    if (m_bEOS) return S_OK;
    m_bEOS = true;
    // The sound is complete: finish the file now rather than at Stop, so
    // it is whole even if the graph is left standing.
    StopStreaming();
    SendCompleteIfDue();
    return S_OK;
}

void CBriscaFilter::FlushDone() {
    CAutoLock r(&m_csReceive);
    // Samples after a seek are still wanted unless the file was completed.
    if (m_converter.IsStarted()) m_bEOS = false;
    m_bEOSDelivered = false;
}

void CBriscaFilter::SendCompleteIfDue() {
    // The caller holds m_csReceive; m_bEOSDelivered keeps this to one event per end of stream.
    if (m_bEOS && m_bRunning && !m_bEOSDelivered) {
        m_bEOSDelivered = true;
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
}
