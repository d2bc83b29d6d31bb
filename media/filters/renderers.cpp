/*
 * Renders the pictures and sound at the end of a graph. The video renderer takes uncompressed
 * bottom-up RGB pictures and hands each one it presents to a VideoWindow, whose own thread opens
 * the SDL display, keeps only the latest picture and draws it. The audio renderer queues PCM or
 * float sound into an output device and holds Receive back while about kAudioLead is already
 * queued, so the device sets the pace; with no device open it falls back to the base class's
 * clock-timed rendering. Its CAudioClock is offered as the graph's reference clock: it follows the
 * device's played position while sound is playing and the system clock otherwise.
 */
#include "media/filters/renderers.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/filters/av_media_types.h"
#include "media/filters/filter_guids.h"

namespace media::filters {

namespace {

// The counts in the pin entries below (4 and 2) must match the lengths of these arrays.
const AMOVIESETUP_MEDIATYPE kVideoIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
                                          {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
                                          {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB555},
                                          {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB565}};
const AMOVIESETUP_PIN kVideoPins[] = {{"In", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 4, kVideoIn}};
const AMOVIESETUP_MEDIATYPE kAudioIn[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                          {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};
const AMOVIESETUP_PIN kAudioPins[] = {{"In", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kAudioIn}};

// Steady-clock time in 100 ns units, the unit of REFERENCE_TIME; it never goes backwards.
REFERENCE_TIME SystemNow() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

// Sound queued ahead of the device: enough to ride over scheduling gaps.
constexpr REFERENCE_TIME kAudioLead = 3'000'000;

}  // namespace

const AMOVIESETUP_FILTER kVideoRendererSetup = {&CLSID_VideoRenderer, "Video Renderer", MERIT_PREFERRED, 1,
                                                kVideoPins};
const AMOVIESETUP_FILTER kAudioRendererSetup = {&CLSID_AudioRenderer, "Audio Renderer", MERIT_PREFERRED, 1,
                                                kAudioPins};

// ---- window ----

// Owns the SDL window on a thread of its own, which also handles the
// window's events; pictures are handed over as the latest one to show.
class VideoWindow {
 public:
  // thread_ is declared last, so every other member is already built when Loop starts on the new
  // thread.
  VideoWindow() : thread_([this] { Loop(); }) {}
  // quit_ is set under the lock so that both waits in Loop, the display retry and the picture
  // wait, wake and return; the join comes before the members go away.
  ~VideoWindow() {
    {
      std::lock_guard<std::mutex> g(lock_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Show(const BYTE* data, int width, int height, int bits) {
    // Rows are padded to 4 bytes: width 101 at 24 bits gives (2424 + 31) / 32 * 4 = 304 bytes
    // rather than 303.
    int stride = ((width * bits + 31) / 32) * 4;
    std::lock_guard<std::mutex> g(lock_);
    // A picture not yet drawn is overwritten, so a slow window skips pictures instead of queueing
    // them.
    picture_.assign(data, data + static_cast<size_t>(stride) * height);
    width_ = width;
    height_ = height;
    bits_ = bits;
    fresh_ = true;
    cv_.notify_all();
  }

 private:
  // SDL goes on to a driver without a screen (offscreen) when the display's
  // server refuses a connection, which a busy X server does now and then:
  // such a window is never seen, so the display is asked again for a while.
  bool OpenDisplay() {
    // With X alone, SDL would try Wayland after each refusal, which only
    // complains on the terminal. A driver named in the environment wins.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // Up to 20 attempts spaced 100 ms apart, about two seconds in all.
    for (int attempt = 0; attempt < kDisplayAttempts; ++attempt) {
      if (attempt > 0) {
        std::unique_lock<std::mutex> g(lock_);
        // The predicate returns true only when the destructor has asked to quit, which ends the
        // attempts at once.
        if (cv_.wait_for(g, kDisplayRetry, [this] { return quit_; })) return false;
      }
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) continue;
      const char* driver = SDL_GetCurrentVideoDriver();
      // Only a driver that shows a window counts; offscreen or dummy is shut down again and the
      // display is asked once more.
      if (driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) return true;
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    return false;
  }

  void Loop() {
    if (!OpenDisplay()) return;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int tw = 0, th = 0, tbits = 0;
    std::vector<BYTE> picture;
    for (;;) {
      int w, h, bits;
      {
        std::unique_lock<std::mutex> g(lock_);
        // The 50 ms limit wakes the loop even with no new picture, so window events keep being
        // handled.
        cv_.wait_for(g, std::chrono::milliseconds(50), [this] { return quit_ || fresh_; });
        if (quit_) break;
        bool fresh = fresh_;
        fresh_ = false;
        w = width_, h = height_, bits = bits_;
        // swap takes the buffer without copying; the old buffer goes back to picture_ for Show to
        // reuse. With nothing fresh the local copy is emptied, so nothing is redrawn.
        if (fresh) picture.swap(picture_);
        else picture.clear();
      }
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
        // Closing the window hides it; the graph goes on without a picture.
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE && window) SDL_HideWindow(window);
      }
      if (picture.empty()) continue;
      // The window is made on the first picture, at that picture's size.
      if (!window) {
        window = SDL_CreateWindow("Video Renderer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                  SDL_WINDOW_RESIZABLE);
        // Any SDL failure ends the loop; later Show calls still store pictures, but nothing draws
        // them.
        if (!window) break;
        renderer = SDL_CreateRenderer(window, -1, 0);
        if (!renderer) break;
      }
      // A change of size or depth needs a new texture.
      if (!texture || tw != w || th != h || tbits != bits) {
        if (texture) SDL_DestroyTexture(texture);
        Uint32 fmt = bits == 24 ? SDL_PIXELFORMAT_BGR24
                     : bits == 32 ? SDL_PIXELFORMAT_ARGB8888
                     : bits == 15 ? SDL_PIXELFORMAT_RGB555
                                  : SDL_PIXELFORMAT_RGB565;
        texture = SDL_CreateTexture(renderer, fmt, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!texture) break;
        tw = w, th = h, tbits = bits;
      }
      // 15-bit pixels take 16 bits each in memory.
      int stride = ((w * (bits == 15 ? 16 : bits) + 31) / 32) * 4;
      SDL_UpdateTexture(texture, nullptr, picture.data(), stride);
      SDL_RenderClear(renderer);
      // DIB rows are stored bottom-up.
      SDL_RenderCopyEx(renderer, texture, nullptr, nullptr, 0, nullptr, SDL_FLIP_VERTICAL);
      SDL_RenderPresent(renderer);
    }
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  static constexpr int kDisplayAttempts = 20;
  static constexpr std::chrono::milliseconds kDisplayRetry{100};

  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<BYTE> picture_;
  int width_ = 0, height_ = 0, bits_ = 0;
  bool fresh_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// ---- video renderer ----

CUnknown* CVideoRenderer::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
  auto* f = new (std::nothrow) CVideoRenderer(pUnk, phr);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

CVideoRenderer::CVideoRenderer(IUnknown* pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_VideoRenderer, "Video Renderer", pUnk, phr) {}

CVideoRenderer::~CVideoRenderer() = default;

const AMOVIESETUP_FILTER* CVideoRenderer::GetSetupData() { return &kVideoRendererSetup; }

// False when SDL is forced onto a headless driver or neither an X nor a Wayland display is named,
// so Present starts no window thread.
bool CVideoRenderer::DisplayAvailable() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)) return false;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl);
}

HRESULT CVideoRenderer::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // The header is copied into a local before use, and the format block must be at least that long.
  if (pmt->majortype != MEDIATYPE_Video || pmt->formattype != FORMAT_VideoInfo || !pmt->pbFormat ||
      pmt->cbFormat < sizeof(VIDEOINFOHEADER))
    return VFW_E_TYPE_NOT_ACCEPTED;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, pmt->pbFormat, sizeof vih);
  const auto& bi = vih.bmiHeader;
  // RGB555 and RGB565 both carry a bit count of 16.
  WORD want = pmt->subtype == MEDIASUBTYPE_RGB24    ? 24
              : pmt->subtype == MEDIASUBTYPE_RGB32  ? 32
              : pmt->subtype == MEDIASUBTYPE_RGB555 ? 16
              : pmt->subtype == MEDIASUBTYPE_RGB565 ? 16
                                                    : 0;
  // A negative height (a top-down picture) is refused, as is any side above 16384.
  if (!want || bi.biBitCount != want || bi.biWidth <= 0 || bi.biHeight <= 0 || bi.biWidth > 16384 ||
      bi.biHeight > 16384)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVideoRenderer::SetMediaType(const CMediaType* pmt) {
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, pmt->pbFormat, sizeof vih);
  width_ = vih.bmiHeader.biWidth;
  height_ = vih.bmiHeader.biHeight;
  // RGB555 is recorded as 15 to tell it apart from RGB565, which has the same bit count; the type
  // has already passed CheckMediaType.
  bits_ = pmt->subtype == MEDIASUBTYPE_RGB555 ? 15 : vih.bmiHeader.biBitCount;
  return S_OK;
}

HRESULT CVideoRenderer::DoRenderSample(IMediaSample* sample) {
  Present(sample);
  return S_OK;
}

void CVideoRenderer::OnReceiveFirstSample(IMediaSample* sample) {
  // Paused, the sample waits for Run: show it now, as the still picture.
  {
    CAutoLock rl(&m_RendererLock);
    // Only a paused, non-flushing renderer shows the first sample at once.
    if (m_streamState != State_Paused || m_bFlushing) return;
  }
  Present(sample);
}

HRESULT CVideoRenderer::OnStartStreaming() {
  // streaming_ is guarded by windowLock_, the same lock Present takes.
  std::lock_guard<std::mutex> g(windowLock_);
  streaming_ = true;
  return S_OK;
}

HRESULT CVideoRenderer::OnStopStreaming() {
  std::lock_guard<std::mutex> g(windowLock_);
  streaming_ = false;
  // Destroying the VideoWindow joins its thread, which closes the window.
  window_.reset();
  return S_OK;
}

void CVideoRenderer::Present(IMediaSample* sample) {
  if (!DisplayAvailable()) return;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return;
  int stride = ((width_ * (bits_ == 15 ? 16 : bits_) + 31) / 32) * 4;
  // A short sample is dropped: 320x240 at 32 bits needs 1280 * 240 = 307200 bytes.
  if (sample->GetActualDataLength() < stride * height_) return;
  std::lock_guard<std::mutex> g(windowLock_);
  // A sample that passed its state check just before Stop must not reopen it.
  if (!streaming_) return;
  // The window thread is started by the first picture presented after streaming starts.
  if (!window_) window_ = std::make_unique<VideoWindow>();
  window_->Show(data, width_, height_, bits_ == 15 ? 15 : bits_);
}

// ---- audio clock ----

CAudioClock::CAudioClock(CAudioRenderer* renderer, IUnknown* owner, HRESULT* phr)
    : CBaseReferenceClock("Audio clock", owner, phr), renderer_(renderer) {
  // The clock starts at system time.
  last_ = lastSystem_ = SystemNow();
}

REFERENCE_TIME CAudioClock::GetPrivateTime() {
  REFERENCE_TIME now = SystemNow();
  REFERENCE_TIME played = 0;
  // The clock never goes backwards: last_ only grows.
  if (renderer_->Playing(&played)) {
    // The device takes sound in blocks: between blocks, run on the system
    // clock for at most one block's length.
    if (lastPlayed_ < 0 || played < lastPlayed_) {
      base_ = last_ - played;
      lastPlayed_ = played;
      playedAt_ = now;
    } else if (played != lastPlayed_) {
      lastPlayed_ = played;
      playedAt_ = now;
    }
    // System time since the last device update adds at most 500,000 (50 ms): played unchanged for
    // 80 ms still counts only 50 ms.
    last_ = std::max(last_, base_ + played + std::min<REFERENCE_TIME>(now - playedAt_, 500'000));
  } else {
    // Not playing, the clock runs on system time; lastPlayed_ of -1 forces a new base once playing
    // resumes.
    last_ += now - lastSystem_;
    lastPlayed_ = -1;
  }
  lastSystem_ = now;
  return last_;
}

// ---- audio renderer ----

CUnknown* CAudioRenderer::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
  auto* f = new (std::nothrow) CAudioRenderer(pUnk, phr);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

CAudioRenderer::CAudioRenderer(IUnknown* pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_AudioRenderer, "Audio Renderer", pUnk, phr), clock_(this, GetOwner(), phr) {}

CAudioRenderer::~CAudioRenderer() { output_.Close(); }

const AMOVIESETUP_FILTER* CAudioRenderer::GetSetupData() { return &kAudioRendererSetup; }

HRESULT CAudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(&clock_), ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAudioRenderer::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return AudioFormatOf(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAudioRenderer::SetMediaType(const CMediaType* pmt) {
  auto f = AudioFormatOf(*pmt);
  if (!f) return VFW_E_TYPE_NOT_ACCEPTED;
  format_ = *f;
  return S_OK;
}

HRESULT CAudioRenderer::OnStartStreaming() {
  std::lock_guard<std::mutex> g(outputLock_);
  // No device is not a failure: the sound is then consumed at its times.
  output_.Open(format_, nullptr);
  return S_OK;
}

HRESULT CAudioRenderer::OnStopStreaming() {
  std::lock_guard<std::mutex> g(outputLock_);
  // running_ is cleared before Close so Playing no longer reads from the device.
  running_ = false;
  output_.Close();
  return S_OK;
}

HRESULT CAudioRenderer::Run(REFERENCE_TIME tStart) {
  HRESULT hr = CBaseRenderer::Run(tStart);
  std::lock_guard<std::mutex> g(outputLock_);
  // The device plays only once the base Run has succeeded.
  running_ = SUCCEEDED(hr);
  if (running_) output_.Play();
  return hr;
}

HRESULT CAudioRenderer::Pause() {
  {
    std::lock_guard<std::mutex> g(outputLock_);
    // The device is paused before the base Pause, and from then on the clock runs on system time.
    running_ = false;
    output_.Pause();
  }
  return CBaseRenderer::Pause();
}

bool CAudioRenderer::Playing(REFERENCE_TIME* played) {
  std::lock_guard<std::mutex> g(outputLock_);
  // False while not running, with no device, or with the queue drained: the clock then falls back
  // to system time.
  if (!running_ || !output_.IsOpen() || output_.QueuedBytes() == 0) return false;
  *played = output_.Played();
  return true;
}

HRESULT CAudioRenderer::Receive(IMediaSample* sample) {
  {
    std::lock_guard<std::mutex> g(outputLock_);
    // Without a device the base class holds the sample until its time on the clock.
    if (!output_.IsOpen()) return CBaseRenderer::Receive(sample);  // paced by the clock
  }
  // With a device the sound is queued ahead; the device sets the pace.
  for (;;) {
    bool paused;
    {
      CAutoLock rl(&m_RendererLock);
      if (m_bFlushing) return S_FALSE;
      if (m_streamState == State_Stopped) return VFW_E_WRONG_STATE;
      if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
      // The event is reset under the lock before the queue is read, so a wake that comes after
      // this point still ends the Wait below.
      m_evWake.Reset();
      paused = m_streamState == State_Paused;
    }
    size_t queued;
    {
      std::lock_guard<std::mutex> g(outputLock_);
      queued = output_.QueuedBytes();
    }
    // Queued bytes turned into 100 ns units: 115,200 bytes of 48 kHz 16-bit stereo (4 bytes a
    // frame) are 28,800 frames, 6,000,000, which is over kAudioLead, so the sample waits. A zero
    // frame size counts as nothing queued.
    REFERENCE_TIME ahead = format_.BytesPerFrame() > 0
                               ? static_cast<REFERENCE_TIME>(queued / format_.BytesPerFrame()) * 10'000'000 /
                                     format_.sampleRate
                               : 0;
    if (ahead < kAudioLead) break;
    // Paused, the device does not drain the queue, so only a wake ends the wait; running, the
    // queue is checked again every 20 ms.
    m_evWake.Wait(paused ? INFINITE : 20);
  }
  HRESULT hr = DoRenderSample(sample);
  CAutoLock rl(&m_RendererLock);
  ++m_cRendered;
  return hr;
}

HRESULT CAudioRenderer::DoRenderSample(IMediaSample* sample) {
  BYTE* data = nullptr;
  // A sample without a readable buffer is dropped without failing the stream.
  if (FAILED(sample->GetPointer(&data))) return S_OK;
  std::lock_guard<std::mutex> g(outputLock_);
  if (output_.IsOpen()) output_.Queue(data, static_cast<size_t>(sample->GetActualDataLength()));
  return S_OK;
}

HRESULT CAudioRenderer::EndOfStream() {
  // Complete once the queued sound has been played.
  for (;;) {
    {
      CAutoLock rl(&m_RendererLock);
      if (m_bFlushing || m_streamState == State_Stopped) break;
      m_evWake.Reset();
    }
    {
      std::lock_guard<std::mutex> g(outputLock_);
      if (!running_ || !output_.IsOpen() || output_.QueuedBytes() == 0) break;
    }
    m_evWake.Wait(20);
  }
  return CBaseRenderer::EndOfStream();
}

HRESULT CAudioRenderer::BeginFlush() {
  {
    std::lock_guard<std::mutex> g(outputLock_);
    // Sound already queued is thrown away, so nothing from before the flush is heard afterwards.
    output_.Clear();
  }
  return CBaseRenderer::BeginFlush();
}

}  // namespace media::filters
