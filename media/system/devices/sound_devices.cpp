/*
 * Counts SDL audio output devices, starting SDL's audio subsystem just for the query and stopping
 * it again.
 */
#include "media/system/devices/sound_devices.h"

#include <SDL.h>

namespace media::devices {

int SoundOutputDeviceCount() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  int n = SDL_GetNumAudioDevices(0);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  // A negative count from SDL reads as no devices.
  return n > 0 ? n : 0;
}

}  // namespace media::devices

extern "C" unsigned int waveOutGetNumDevs(void) {
  return static_cast<unsigned int>(media::devices::SoundOutputDeviceCount());
}
