#pragma once
// "Video Renderer": shows each picture at its time in a window of its own
// (SDL2) where a display exists; without one (no DISPLAY/WAYLAND_DISPLAY,
// SDL_VIDEODRIVER=dummy or offscreen, or SDL failing) it consumes the
// pictures at their times and never fails. The window opens with the first
// picture after leaving the stopped state (paused: the picture held) and
// closes when the renderer stops.
// "Audio Renderer": plays PCM on the default SDL2 output and offers the
// graph a clock that follows the sound actually played; without a device
// it consumes the sound at its times.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/base/reference_clock.h"
#include "media/base/renderer.h"
#include "media/filters/av/audio_output.h"

namespace media::filters {

class VideoWindow;

class CVideoRenderer : public CBaseRenderer {
 public:
  static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);
  ~CVideoRenderer() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  void OnReceiveFirstSample(IMediaSample* sample) override;
  HRESULT OnStartStreaming() override;
  HRESULT OnStopStreaming() override;
  const AMOVIESETUP_FILTER* GetSetupData() override;

  // True when pictures go to a window.
  static bool DisplayAvailable();

 private:
  explicit CVideoRenderer(IUnknown* pUnk, HRESULT* phr);
  void Present(IMediaSample* sample);
  int width_ = 0, height_ = 0, bits_ = 0;
  // Streaming thread presents, the application thread stops: the window is
  // made and closed only under windowLock_, and never once stopped.
  std::mutex windowLock_;
  bool streaming_ = false;
  std::unique_ptr<VideoWindow> window_;
};

class CAudioRenderer;

class CAudioClock : public CBaseReferenceClock {
 public:
  CAudioClock(CAudioRenderer* renderer, IUnknown* owner, HRESULT* phr);
  REFERENCE_TIME GetPrivateTime() override;

 private:
  CAudioRenderer* renderer_;
  REFERENCE_TIME last_ = 0;       // time last reported
  REFERENCE_TIME lastSystem_ = 0; // system time of that report
  REFERENCE_TIME lastPlayed_ = -1;
  REFERENCE_TIME playedAt_ = 0;   // system time when lastPlayed_ was seen
  REFERENCE_TIME base_ = 0;       // clock time of played position 0
};

class CAudioRenderer : public CBaseRenderer {
 public:
  static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);
  ~CAudioRenderer() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // + IReferenceClock
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT OnStartStreaming() override;
  HRESULT OnStopStreaming() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT Pause() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  const AMOVIESETUP_FILTER* GetSetupData() override;

  // For the clock: sound played so far (100-ns), and whether it is flowing.
  bool Playing(REFERENCE_TIME* played);

 private:
  explicit CAudioRenderer(IUnknown* pUnk, HRESULT* phr);
  av::AudioOutput output_;
  av::AudioFormat format_;
  std::mutex outputLock_;
  bool running_ = false;
  CAudioClock clock_;
};

extern const AMOVIESETUP_FILTER kVideoRendererSetup;
extern const AMOVIESETUP_FILTER kAudioRendererSetup;

}  // namespace media::filters
