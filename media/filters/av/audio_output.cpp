#include "media/filters/av/audio_output.h"

#include <SDL.h>

namespace media::av {

namespace {

SDL_AudioFormat SdlFormat(AVSampleFormat f) {
  switch (f) {
    case AV_SAMPLE_FMT_U8: return AUDIO_U8;
    case AV_SAMPLE_FMT_S16: return AUDIO_S16SYS;
    case AV_SAMPLE_FMT_S32: return AUDIO_S32SYS;
    case AV_SAMPLE_FMT_FLT: return AUDIO_F32SYS;
    default: return 0;
  }
}

}  // namespace

AudioOutput::~AudioOutput() { Close(); }

bool AudioOutput::Open(const AudioFormat& f, std::string* error) {
  Close();
  SDL_AudioFormat sf = SdlFormat(f.sampleFormat);
  if (!sf || f.channels < 1 || f.channels > 8 || f.sampleRate <= 0) {
    if (error) *error = "unsupported sound format";
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (error) *error = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = f.sampleRate;
  want.format = sf;
  want.channels = static_cast<Uint8>(f.channels);
  want.samples = 1024;
  // SDL converts to what the device takes; the queue stays in our format.
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) {
    if (error) *error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  std::lock_guard<std::mutex> g(lock_);
  device_ = dev;
  format_ = f;
  queuedTotal_ = 0;
  return true;
}

void AudioOutput::Close() {
  std::lock_guard<std::mutex> g(lock_);
  if (!device_) return;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  device_ = 0;
}

void AudioOutput::Play() {
  std::lock_guard<std::mutex> g(lock_);
  if (device_) SDL_PauseAudioDevice(device_, 0);
}

void AudioOutput::Pause() {
  std::lock_guard<std::mutex> g(lock_);
  if (device_) SDL_PauseAudioDevice(device_, 1);
}

bool AudioOutput::Queue(const uint8_t* data, size_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  if (!device_) return false;
  if (SDL_QueueAudio(device_, data, static_cast<Uint32>(bytes)) != 0) return false;
  queuedTotal_ += bytes;
  return true;
}

void AudioOutput::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  if (!device_) return;
  SDL_ClearQueuedAudio(device_);
  queuedTotal_ = 0;
}

size_t AudioOutput::QueuedBytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return device_ ? SDL_GetQueuedAudioSize(device_) : 0;
}

int64_t AudioOutput::Played() const {
  std::lock_guard<std::mutex> g(lock_);
  if (!device_ || format_.BytesPerFrame() <= 0) return 0;
  uint64_t pending = SDL_GetQueuedAudioSize(device_);
  uint64_t played = queuedTotal_ > pending ? queuedTotal_ - pending : 0;
  uint64_t frames = played / format_.BytesPerFrame();
  return static_cast<int64_t>(frames * kUnitsPerSecond / format_.sampleRate);
}

}  // namespace media::av
