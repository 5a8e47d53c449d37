#pragma once
// Writers of "wav" sound resources (a 68-byte header, then PCM or Ogg Vorbis
// data) and "sound_environment" resources (an 88-byte I3DL2 reverb block),
// little-endian; with knobs for broken headers.

#include "tools/datagen/bytes.h"

#include <string>

namespace datagen {

constexpr uint16_t SOUND_FORMAT_PCM = 1;
constexpr uint16_t SOUND_FORMAT_VORBIS = 0x566F;

struct SoundRecord {
	uint16_t format_tag = SOUND_FORMAT_PCM;
	uint16_t num_channels = 1;
	uint32_t samples_per_second = 48000;
	uint16_t bits_per_sample = 16;
	uint32_t category = 0;  // id32 of the category, 0 for none
	std::string debug_name;
	Bytes data;  // interleaved samples, or a whole Ogg Vorbis stream
	// Knobs: header values that do not describe the data.
	int64_t offset = -1;
	int64_t size = -1;
	int64_t num_samples = -1;
};

Bytes sound_blob(const SoundRecord& sound);

// 16-bit PCM samples of a sine of `frequency` Hz at `amplitude` (of full
// scale), `seconds` long, the same on every channel.
Bytes sine_pcm16(float frequency, float amplitude, uint32_t samples_per_second, uint16_t num_channels,
                 float seconds);

struct SoundEnvironmentRecord {
	float wet = 1.0f;
	float dry = 0.0f;
	int32_t room = -10000;
	int32_t room_hf = 0;
	uint32_t reflection_pattern = 0;
	float decay_time = 1.0f;
	float decay_hf_ratio = 0.5f;
	int32_t reflections = -10000;
	float reflections_delay = 0.02f;
	int32_t reverb = -10000;
	float reverb_delay = 0.04f;
	float diffusion = 100.0f;
	float density = 100.0f;
	float hf_reference = 5000.0f;
};

Bytes sound_environment_blob(const SoundEnvironmentRecord& environment);

}  // namespace datagen
