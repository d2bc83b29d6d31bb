// Small filters of the component tests' own: a PCM tone source and a sink
// that keeps what it receives (it ends the stream like a renderer, but does
// not wait for sample times, so tests run at full speed).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "media/base/filter.h"
#include "media/base/input_pin.h"
#include "media/base/source.h"

namespace comptest {

// 16-bit stereo tone (left fl Hz, right fr Hz) at 44.1 kHz; `paceMs`
// sleeps per 0.1 s of sound so a run lasts long enough to be watched.
class ToneSource : public CSource {
public:
    ToneSource(double seconds, double fl, double fr, double amplitude, int paceMs);
    int Frames() const { return m_frames; }

private:
    class Stream;
    int m_frames;
};

struct Received {
    std::vector<uint8_t> data;
    REFERENCE_TIME start = 0, stop = 0;
    bool hasTime = false;
    LONGLONG mediaStart = -1;
    bool discontinuity = false;
};

class CollectSink : public CBaseFilter {
public:
    // Accepts samples whose major type and subtype are these.
    CollectSink(const GUID& major, const GUID& subtype);
    ~CollectSink() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    std::vector<Received> Samples();
    CMediaType ConnectionType();
    int EndOfStreams();

    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT Pause() override;
    HRESULT Stop() override;

private:
    class Pin;
    friend class Pin;
    void EndOfStreamReceived();
    CCritSec m_lock;
    std::mutex m_data;
    Pin* m_pin;
    GUID m_major, m_subtype;
    std::vector<Received> m_samples;
    bool m_eos = false, m_eosSent = false, m_running = false;
    int m_eosCount = 0;
};

}  // namespace comptest
