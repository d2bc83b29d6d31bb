#pragma once
// Number of sound output devices. Zero means none, or that sound cannot
// start at all. SDL_AUDIODRIVER=dummy or disk gives one device without
// hardware.

namespace media::devices {

int SoundOutputDeviceCount();

}  // namespace media::devices

extern "C" unsigned int waveOutGetNumDevs(void);
