/*
 * Provides two test filters. ToneSource's stream thread fills each buffer with computed sine
 * samples and stamps it with times derived from its running frame count. CollectSink has one input
 * pin that copies every accepted sample into a list under the `m_data` mutex. The pin and the
 * filter share that mutex for the end-of-stream flags. EC_COMPLETE goes out once per run, as soon
 * as both an end of stream has arrived and the filter is running, in whichever order those happen.
 * The filter's state changes hold `m_lock`, which is also the pin's lock.
 */
#include "tests/components/test_filters.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace comptest {

namespace {
constexpr CLSID kToneClsid{0x5B1C2A10, 0x1111, 0x4A4A, {0x90, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr CLSID kSinkClsid{0x5B1C2A11, 0x1111, 0x4A4A, {0x90, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr int kRate = 44100;
// 4,410 frames per buffer, 0.1 s at 44.1 kHz.
constexpr int kPerSample = kRate / 10;
}  // namespace

class ToneSource::Stream : public CSourceStream {
public:
    Stream(ToneSource* f, HRESULT* phr, double fl, double fr, double amp, int paceMs)
        : CSourceStream("tone out", phr, f, "Out"), m_owner(f), m_fl(fl), m_fr(fr), m_amp(amp), m_pace(paceMs) {}

    HRESULT GetMediaType(CMediaType* pmt) override {
        auto* wf = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        if (!wf) return E_OUTOFMEMORY;
        *wf = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
        pmt->SetType(&MEDIATYPE_Audio);
        pmt->SetSubtype(&MEDIASUBTYPE_PCM);
        pmt->SetFormatType(&FORMAT_WaveFormatEx);
        pmt->SetSampleSize(4);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        p->cBuffers = 4;
        // 4,410 frames × 4 bytes = 17,640 bytes per buffer.
        p->cbBuffer = kPerSample * 4;
        p->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        return a->SetProperties(p, &actual);
    }
    HRESULT FillBuffer(IMediaSample* s) override {
        const int total = m_owner->m_frames;
        // Returning S_FALSE tells CSourceStream to end the stream.
        if (m_next >= total) return S_FALSE;
        if (m_pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_pace));
        BYTE* p = nullptr;
        s->GetPointer(&p);
        auto* out = reinterpret_cast<int16_t*>(p);
        // The last buffer may be short. For 1.05 s (46,305 frames) there are ten full buffers,
        // then 2,205 frames.
        const int n = std::min(kPerSample, total - m_next);
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(m_next + i) / kRate;
            out[2 * i] = static_cast<int16_t>(std::lround(m_amp * std::sin(2 * M_PI * m_fl * t)));
            out[2 * i + 1] = static_cast<int16_t>(std::lround(m_amp * std::sin(2 * M_PI * m_fr * t)));
        }
        // Multiplying before dividing in 64 bits keeps times exact. For example, m_next = 4,410
        // gives 4,410 × 10,000,000 / 44,100 = 1,000,000.
        REFERENCE_TIME a = REFERENCE_TIME{m_next} * UNITS / kRate, b = REFERENCE_TIME{m_next + n} * UNITS / kRate;
        s->SetTime(&a, &b);
        s->SetActualDataLength(n * 4);
        s->SetSyncPoint(TRUE);
        m_next += n;
        return S_OK;
    }

private:
    ToneSource* m_owner;
    double m_fl, m_fr, m_amp;
    int m_pace;
    int m_next = 0;
};

ToneSource::ToneSource(double seconds, double fl, double fr, double amplitude, int paceMs)
    : CSource("Test Tone Source", nullptr, kToneClsid), m_frames(static_cast<int>(std::lround(seconds * kRate))) {
    HRESULT hr = S_OK;
    // CSourceStream's constructor adds itself to the filter, and CSource deletes its pins.
    new Stream(this, &hr, fl, fr, amplitude, paceMs);  // the filter owns its pins
}

class CollectSink::Pin : public CBaseInputPin {
public:
    Pin(CollectSink* f, HRESULT* phr) : CBaseInputPin("collect in", f, &f->m_lock, phr, "In"), m_sink(f) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return IsEqualGUID(pmt->majortype, m_sink->m_major) && IsEqualGUID(pmt->subtype, m_sink->m_subtype)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* s) override {
        // The base Receive checks state and flushing. Any other result is returned without storing
        // the sample.
        HRESULT hr = CBaseInputPin::Receive(s);
        if (hr != S_OK) return hr;
        Received r;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // Copies only the actual data length, not the whole buffer.
        r.data.assign(p, p + s->GetActualDataLength());
        REFERENCE_TIME a = 0, b = 0;
        r.hasTime = SUCCEEDED(s->GetTime(&a, &b));
        r.start = a;
        r.stop = b;
        LONGLONG ma = 0, mb = 0;
        // `mediaStart` stays -1 unless the sample has a media time.
        if (s->GetMediaTime(&ma, &mb) == S_OK) r.mediaStart = ma;
        r.discontinuity = s->IsDiscontinuity() == S_OK;
        std::lock_guard<std::mutex> g(m_sink->m_data);
        m_sink->m_samples.push_back(std::move(r));
        return S_OK;
    }
    HRESULT EndOfStream() override {
        // An end of stream while stopped or flushing is refused and not counted.
        HRESULT hr = CheckStreaming();
        if (hr == S_OK) m_sink->EndOfStreamReceived();
        return hr;
    }
    HRESULT EndFlush() override {
        {
            std::lock_guard<std::mutex> g(m_sink->m_data);
            // Clearing both flags lets the end of stream after a flush send EC_COMPLETE again.
            m_sink->m_eos = m_sink->m_eosSent = false;
        }
        return CBaseInputPin::EndFlush();
    }

private:
    CollectSink* m_sink;
};

CollectSink::CollectSink(const GUID& major, const GUID& subtype)
    : CBaseFilter("Test Sink", nullptr, &m_lock, kSinkClsid), m_major(major), m_subtype(subtype) {
    HRESULT hr = S_OK;
    m_pin = new Pin(this, &hr);
}

CollectSink::~CollectSink() { delete m_pin; }

// The only pin is index 0.
CBasePin* CollectSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

std::vector<Received> CollectSink::Samples() {
    std::lock_guard<std::mutex> g(m_data);
    // Returns a copy, so callers can read while the streaming thread appends.
    return m_samples;
}

CMediaType CollectSink::ConnectionType() { return m_pin->CurrentMediaType(); }

int CollectSink::EndOfStreams() {
    std::lock_guard<std::mutex> g(m_data);
    return m_eosCount;
}

// Every end of stream is counted. One that arrives while paused is only remembered, and Run sends
// it later. NotifyEvent is called after `m_data` is released.
void CollectSink::EndOfStreamReceived() {
    bool send = false;
    {
        std::lock_guard<std::mutex> g(m_data);
        ++m_eosCount;
        m_eos = true;
        send = m_running && !m_eosSent;
        if (send) m_eosSent = true;
    }
    if (send) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CollectSink::Pause() {
    CAutoLock l(&m_lock);
    // Pausing from stopped starts a new run, so the previous run's end of stream is forgotten.
    if (m_State == State_Stopped) {
        std::lock_guard<std::mutex> g(m_data);
        m_eos = m_eosSent = false;
    }
    {
        std::lock_guard<std::mutex> g(m_data);
        m_running = false;
    }
    return CBaseFilter::Pause();
}

HRESULT CollectSink::Run(REFERENCE_TIME tStart) {
    CAutoLock l(&m_lock);
    HRESULT hr = CBaseFilter::Run(tStart);
    bool send = false;
    {
        std::lock_guard<std::mutex> g(m_data);
        m_running = true;
        // Sends an end of stream that arrived while paused, unless it was already sent.
        send = m_eos && !m_eosSent;
        if (send) m_eosSent = true;
    }
    if (send) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return hr;
}

HRESULT CollectSink::Stop() {
    CAutoLock l(&m_lock);
    {
        std::lock_guard<std::mutex> g(m_data);
        m_running = false;
    }
    return CBaseFilter::Stop();
}

}  // namespace comptest
