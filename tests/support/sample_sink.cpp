/*
 * A one-pin end filter for tests. Its pin accepts only media types whose major type equals the one
 * given to the constructor, hands each received sample to onSample, and turns end of stream into a
 * completion event for the graph. The filter and its pin share lock_, and the filter owns and
 * deletes the pin.
 */
#include "tests/support/sample_sink.h"

#include "media/base/input_pin.h"

namespace testsupport {

namespace {
// Class id the filter reports for itself.
constexpr CLSID CLSID_SampleSink{0x2B61D0C4, 0x8E3A, 0x4F57, {0xA1, 0x6C, 0x5E, 0x09, 0x7D, 0x32, 0xB4, 0x18}};
}  // namespace

class SampleSink::Pin : public CBaseInputPin {
 public:
  Pin(SampleSink* f, HRESULT* phr) : CBaseInputPin("Sample sink in", f, &f->lock_, phr, "In"), sink_(f) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->majortype == sink_->major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Receive(IMediaSample* s) override {
    // The base Receive checks state and sample first; any result other than S_OK is passed back
    // without calling the callback.
    HRESULT hr = CBaseInputPin::Receive(s);
    if (hr != S_OK) return hr;
    // The callback runs inside Receive, on whichever thread delivers the sample.
    if (sink_->onSample) sink_->onSample(s);
    return S_OK;
  }
  HRESULT EndOfStream() override {
    // EC_COMPLETE goes to the graph only when CheckStreaming passes, so an end of stream while
    // stopped or flushing raises no event.
    HRESULT hr = CheckStreaming();
    if (hr == S_OK) sink_->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return hr;
  }

 private:
  SampleSink* sink_;
};

SampleSink::SampleSink(const GUID& major)
    : CBaseFilter("Sample sink", nullptr, &lock_, CLSID_SampleSink), major_(major) {
  HRESULT hr = S_OK;
  // The pin is made in the body because its constructor needs this and lock_.
  pin_ = new Pin(this, &hr);
}

SampleSink::~SampleSink() { delete pin_; }

// Index 0 is the only pin, matching a pin count of 1.
CBasePin* SampleSink::GetPin(int n) { return n == 0 ? pin_ : nullptr; }

CBasePin* SampleSink::pin() const { return pin_; }

}  // namespace testsupport
