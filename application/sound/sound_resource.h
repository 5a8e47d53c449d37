#pragma once
// The "wav" and "sound_environment" resources: a 68-byte sound header followed
// by PCM or Ogg Vorbis data, and an 88-byte block of I3DL2 reverb parameters.
// The resource manager keeps the compiled bytes as they are; users take the
// blob's address as one of these.

#include "foundation/collection/id_string.h"

#include <cstddef>
#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_VORBIS = 0x566F;

struct SoundData {
	IdString32 category;
	char debug_name[32];
};

struct SoundHeader {
	uint32_t offset;  // from the start of the blob to the sample data
	uint32_t size;    // bytes of sample data
	uint32_t num_samples;
	SoundData sound_data;
};

struct WaveFormat {
	uint16_t format_tag;
	uint16_t num_channels;
	uint32_t samples_per_second;
	uint32_t average_bytes_per_second;
	uint16_t block_align;
	uint16_t bits_per_sample;
	uint16_t size;
};
static_assert(sizeof(WaveFormat) == 20, "18 bytes of format and 2 of fill");

struct SoundResource {
	SoundHeader header;
	WaveFormat format;  // its 2 bytes of padding are the header's alignment fill
};
static_assert(sizeof(SoundHeader) == 48, "the sound header is 48 bytes");
static_assert(offsetof(SoundResource, format) == 48, "the format follows the header");
static_assert(sizeof(SoundResource) == 68, "a sound resource header is 68 bytes");

struct I3DL2Parameters {
	float wet;
	float dry;
	int32_t room;
	int32_t roomHF;
	uint32_t reflectionPattern;
	float decayTime;
	float decayHFRatio;
	int32_t reflections;
	float reflectionsDelay;
	int32_t reverb;
	float reverbDelay;
	float diffusion;
	float density;
	float HFReference;
	uint32_t reserve[8];
};
static_assert(sizeof(I3DL2Parameters) == 88, "the I3DL2 block is 88 bytes");

struct SoundEnvironmentResource {
	I3DL2Parameters parameters;
};

namespace sound_resource {

// The 16-bit PCM the Vorbis decoders hand out for a Vorbis sound of this
// format: its channels and rate.
WaveFormat decoded_vorbis_format(const WaveFormat& vorbis);

// Checks a blob read from data before it is used as a sound: the header fits,
// the data lies inside the blob, the format is one the voices play (PCM of 8,
// 16, 24 or 32 bits, or Vorbis) with 1 to 8 channels. On failure, false and a
// message in `error` (at least 128 bytes).
bool validate(const void* blob, size_t blob_size, char* error, size_t error_size);

// The "wav" type's loader: the blob's bytes as they are (16-aligned), checked
// with `validate` before any voice can play them. A blob that fails is an
// error naming the resource and what is wrong; should the program go on, the
// resource is one frame of silence instead.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace sound_resource

namespace sound_environment_resource {

// The blend of a (t = 0) and b (t = 1); t outside [0, 1] is an assertion.
SoundEnvironmentResource lerp(const SoundEnvironmentResource& a, const SoundEnvironmentResource& b, float t);

// The reverb every voice system starts with: no room, nothing added.
SoundEnvironmentResource default_environment();

// Checks a block read from data before it reaches a reverb: every value
// finite and inside its I3DL2 range. On failure, false and a message naming
// the field in `error`.
bool validate(const SoundEnvironmentResource& environment, char* error, size_t error_size);

// The "sound_environment" type's loader: the 88-byte block as it is. A blob
// of another size, or one `validate` refuses, is an error naming the
// resource; should the program go on, the resource is the default block.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace sound_environment_resource

}  // namespace kelvaron
