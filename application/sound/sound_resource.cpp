#include "application/sound/sound_resource.h"

#include "foundation/error/error.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace sound_resource_internal {

float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }
int mix(int a, int b, float t) { return int(float(a) * (1.0f - t) + float(b) * t); }

}  // namespace sound_resource_internal

using namespace sound_resource_internal;

bool sound_resource::validate(const void* blob, size_t blob_size, char* error, size_t error_size)
{
	if (blob_size < sizeof(SoundResource)) {
		snprintf(error, error_size, "A sound of %zu bytes is shorter than its 68-byte header.", blob_size);
		return false;
	}
	SoundResource r;
	memcpy(&r, blob, sizeof(r));
	if (r.header.offset < sizeof(SoundResource) || uint64_t(r.header.offset) + r.header.size > blob_size) {
		snprintf(error, error_size, "The sound data (offset %u, size %u) lies outside the blob of %zu bytes.",
		         r.header.offset, r.header.size, blob_size);
		return false;
	}
	if (r.format.num_channels < 1 || r.format.num_channels > 8) {
		snprintf(error, error_size, "A sound has %u channels; 1 to 8 are played.", r.format.num_channels);
		return false;
	}
	if (r.format.samples_per_second == 0 || r.format.samples_per_second > 192000) {
		snprintf(error, error_size, "A sound's rate of %u Hz is not played.", r.format.samples_per_second);
		return false;
	}
	if (r.format.format_tag == WAVE_FORMAT_VORBIS)
		return true;
	if (r.format.format_tag != WAVE_FORMAT_PCM) {
		snprintf(error, error_size, "Bad format: format tag %u", r.format.format_tag);
		return false;
	}
	const unsigned bits = r.format.bits_per_sample;
	if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
		snprintf(error, error_size, "Bad format: %u bits per sample", bits);
		return false;
	}
	const uint64_t frame = uint64_t(bits / 8) * r.format.num_channels;
	if (r.format.block_align != frame || uint64_t(r.header.num_samples) * frame > r.header.size) {
		snprintf(error, error_size, "The sound's %u samples of %u bytes do not fit its %u data bytes.",
		         r.header.num_samples, r.format.block_align, r.header.size);
		return false;
	}
	return true;
}

SoundEnvironmentResource sound_environment_resource::lerp(const SoundEnvironmentResource& a,
                                                          const SoundEnvironmentResource& b, float t)
{
	KV_ASSERT_TEXT(t >= 0.0f && t <= 1.0f, "t>=0.0f && t<=1.0f", "");
	const I3DL2Parameters& p = a.parameters;
	const I3DL2Parameters& q = b.parameters;
	SoundEnvironmentResource r;
	memset(&r, 0, sizeof(r));
	I3DL2Parameters& o = r.parameters;
	o.wet = mix(p.wet, q.wet, t);
	o.dry = mix(p.dry, q.dry, t);
	o.decayTime = mix(p.decayTime, q.decayTime, t);
	o.decayHFRatio = mix(p.decayHFRatio, q.decayHFRatio, t);
	o.reflectionsDelay = mix(p.reflectionsDelay, q.reflectionsDelay, t);
	o.reverbDelay = mix(p.reverbDelay, q.reverbDelay, t);
	o.diffusion = mix(p.diffusion, q.diffusion, t);
	o.density = mix(p.density, q.density, t);
	o.HFReference = mix(p.HFReference, q.HFReference, t);
	o.room = mix(p.room, q.room, t);
	o.roomHF = mix(p.roomHF, q.roomHF, t);
	o.reflections = mix(p.reflections, q.reflections, t);
	o.reverb = mix(p.reverb, q.reverb, t);
	o.reflectionPattern = t > 0.5f ? q.reflectionPattern : p.reflectionPattern;
	return r;
}

}  // namespace kelvaron
