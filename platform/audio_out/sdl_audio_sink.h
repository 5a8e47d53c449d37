#pragma once
// Plays the MAIN and BGM ports through an SDL2 audio device: both ports are
// summed, mixed down to the device's channels and queued; the device's queue
// paces the ports (the null pacer keeps time when the queue is short).

#include "platform/audio_out/audio_out.h"
#include "platform/kernel/system_allocator.h"

namespace platform::audio_out {

// Null and the reason when no audio device can be opened.
Sink* create_sdl_audio_sink(SystemString* error);
void destroy_sdl_audio_sink(Sink* sink);

// The 8 port channels (FL FR FC LFE BL BR SL SR) of one frame mixed down to
// `channels` device channels in SDL's order (1, 2, 4: FL FR BL BR, 6: 5.1,
// 8: 7.1 as the ports).
void downmix_frame(const float* in, unsigned channels, float* out);

}  // namespace platform::audio_out
