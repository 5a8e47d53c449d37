#pragma once
// Ogg Vorbis test data, encoded with libvorbisenc (a test-data dependency
// only: the engine decodes with its own decoder), byte for byte the same on
// every run for the same input.

#include "tools/datagen/bytes.h"

#include <vector>

namespace datagen {

// A whole Ogg Vorbis stream of `channels` channels of float samples
// (interleaved, in the Vorbis channel order) at `rate` Hz, variable bit rate
// of `quality` (-0.1 to 1.0). Audio pages are closed once they hold about
// `page_bytes` (a knob for streams of many small pages).
Bytes ogg_vorbis(const std::vector<float>& interleaved, uint16_t channels, uint32_t rate, float quality = 0.6f,
                 int page_bytes = 4096);

// A sine of `frequency` Hz at `amplitude`, the same on every channel, as
// interleaved float samples.
std::vector<float> sine_float(float frequency, float amplitude, uint32_t rate, uint16_t channels, uint32_t frames);

// A short stereo stream of small pages (6000 frames of a sine with a little
// noise at 48 kHz, quality 0.4, pages of 512 bytes): edits of it reach the
// pages past the headers. The fuzz target of the decoders edits it, and tests
// replay what the fuzzer found.
Bytes small_noisy_stereo_ogg_vorbis();

}  // namespace datagen
