// A filter at the end of a hand-built graph that takes every sample of one
// major type at once, for tests of what a source delivers.
#pragma once

#include <functional>

#include "media/base/filter.h"

namespace testsupport {

class SampleSink : public CBaseFilter {
 public:
  explicit SampleSink(const GUID& major);
  ~SampleSink() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  CBasePin* pin() const;

  std::function<void(IMediaSample*)> onSample;  // set before the graph runs

 private:
  class Pin;
  CCritSec lock_;
  GUID major_;
  Pin* pin_ = nullptr;
};

}  // namespace testsupport
