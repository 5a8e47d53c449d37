/*
 * Loads sound and sound environment blobs, checks them, and writes a silent sound or a default
 * environment over any that fail, so a refused resource still holds valid values. read_blob
 * allocates at least the size of that fallback, which lets load overwrite the blob in place, and
 * destroy releases the single allocation. The rest derives data: the PCM format of a decoded
 * Vorbis sound, and a blend of two environments.
 */
#include "application/sound/sound_resource.h"

#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace sound_resource_internal {

float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }
// The sum is truncated towards zero, not rounded: halfway between -5 and -2 is -3.5, which gives
// -3.
int mix(int a, int b, float t) { return int(float(a) * (1.0f - t) + float(b) * t); }

// Reads the whole archive into a block of at least `minimum` bytes, the rest
// zero; `size` is the archive's size, 0 when it has none or one past 32 bits.
void* read_blob(InputArchive& archive, Allocator& allocator, size_t minimum, size_t& size)
{
	// An unusable size becomes 0 and nothing is read; the zeroed block then fails the caller's
	// size check and is replaced.
	const int64_t n = archive.size();
	size = n > 0 && n <= int64_t(UINT32_MAX) ? size_t(n) : 0;
	const size_t block = size > minimum ? size : minimum;
	void* blob = allocator.allocate(block, 16);
	memset(blob, 0, block);
	if (size)
		archive.read(blob, unsigned(size));
	return blob;
}

// One frame of 16-bit mono silence: what a refused sound plays.
struct SilentSound {
	// The struct serves as a blob image, header first and sample behind it, so the data offset can
	// be taken with offsetof.
	SoundResource resource;
	int16_t frame;
};


}  // namespace sound_resource_internal

using namespace sound_resource_internal;

// Each check relies on the ones before it: the size test must precede the copy of the header, and
// the bit depth must be accepted before the frame size is computed. The error buffer is written
// only on failure.
bool sound_resource::validate(const void* blob, size_t blob_size, char* error, size_t error_size)
{
	if (blob_size < sizeof(SoundResource)) {
		snprintf(error, error_size, "A sound of %zu bytes is shorter than its 68-byte header.", blob_size);
		return false;
	}
	// Working on a copy means the blob needs no particular alignment.
	SoundResource r;
	memcpy(&r, blob, sizeof(r));
	// The sum is made in 64 bits; in 32, offset 4294967295 plus size 2 would wrap to 1 and pass.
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
	// Compressed data has no fixed frame size, so the bit depth, alignment and sample count tests
	// below are for PCM alone.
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
	if (r.header.size < frame) {
		snprintf(error, error_size, "The sound holds no whole sample frame (%u data bytes).", r.header.size);
		return false;
	}
	// For 16-bit stereo a frame is 4 bytes, so block_align must be 4 and 100 samples need at least
	// 400 data bytes; spare bytes at the end are accepted.
	if (r.format.block_align != frame || uint64_t(r.header.num_samples) * frame > r.header.size) {
		snprintf(error, error_size, "The sound's %u samples of %u bytes do not fit its %u data bytes.",
		         r.header.num_samples, r.format.block_align, r.header.size);
		return false;
	}
	return true;
}

WaveFormat sound_resource::decoded_vorbis_format(const WaveFormat& vorbis)
{
	WaveFormat f;
	memset(&f, 0, sizeof(f));
	f.format_tag = WAVE_FORMAT_PCM;
	f.num_channels = vorbis.num_channels;
	f.samples_per_second = vorbis.samples_per_second;
	// Two bytes a sample: 48000 Hz stereo gives 192000 bytes a second and a block of 4.
	f.average_bytes_per_second = vorbis.samples_per_second * 2 * vorbis.num_channels;
	f.block_align = uint16_t(2 * vorbis.num_channels);
	f.bits_per_sample = 16;
	return f;
}

void* sound_resource::load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator,
                           RenderResourceContext*)
{
	ErrorContext ec("When loading sound:", name);
	size_t size = 0;
	// The minimum is larger than the header so that the silent sound fits if this one is refused;
	// size still reports the archive's bytes, not the block's.
	void* blob = read_blob(archive, allocator, sizeof(SilentSound), size);
	char error[256];
	if (validate(blob, size, error, sizeof(error)))
		return blob;
	KV_ERROR("Sound resource %s refused: %s", name.to_id_hex(), error);
	// Value-initialised, so the one frame is zero. The fields set below agree with each other: 2
	// bytes a frame at 48000 Hz make 96000 a second.
	SilentSound silent{};
	silent.resource.header.offset = offsetof(SilentSound, frame);
	silent.resource.header.size = sizeof(silent.frame);
	silent.resource.header.num_samples = 1;
	silent.resource.format.format_tag = WAVE_FORMAT_PCM;
	silent.resource.format.num_channels = 1;
	silent.resource.format.samples_per_second = 48000;
	silent.resource.format.average_bytes_per_second = 96000;
	silent.resource.format.block_align = 2;
	silent.resource.format.bits_per_sample = 16;
	memcpy(blob, &silent, sizeof(silent));
	return blob;
}

void sound_resource::destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*)
{
	allocator.deallocate(resource);
}

void* sound_environment_resource::load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator,
                                       RenderResourceContext*)
{
	ErrorContext ec("When loading sound environment:", name);
	size_t size = 0;
	void* blob = read_blob(archive, allocator, sizeof(SoundEnvironmentResource), size);
	char error[160];
	// An environment must match the struct's size exactly, unlike a sound, whose data follows its
	// header.
	if (size != sizeof(SoundEnvironmentResource))
		snprintf(error, sizeof(error), "%zu bytes, not %zu.", size, sizeof(SoundEnvironmentResource));
	else if (validate(*static_cast<const SoundEnvironmentResource*>(blob), error, sizeof(error)))
		return blob;
	KV_ERROR("Sound environment %s refused: %s", name.to_id_hex(), error);
	const SoundEnvironmentResource fallback = default_environment();
	memcpy(blob, &fallback, sizeof(fallback));
	return blob;
}

SoundEnvironmentResource sound_environment_resource::default_environment()
{
	SoundEnvironmentResource e;
	memset(&e, 0, sizeof(e));
	I3DL2Parameters& p = e.parameters;
	p.wet = 1.0f;
	p.dry = 0.0f;
	// Room, reflections and reverb sit at the lowest values validate accepts.
	p.room = -10000;
	p.roomHF = 0;
	p.reflectionPattern = 0;
	p.decayTime = 1.0f;
	p.decayHFRatio = 0.5f;
	p.reflections = -10000;
	p.reflectionsDelay = 0.02f;
	p.reverb = -10000;
	p.reverbDelay = 0.04f;
	p.diffusion = 100.0f;
	p.density = 100.0f;
	p.HFReference = 5000.0f;
	return e;
}

bool sound_environment_resource::validate(const SoundEnvironmentResource& environment, char* error,
                                          size_t error_size)
{
	const I3DL2Parameters& p = environment.parameters;
	const struct {
		const char* name;
		double value, low, high;
	} fields[] = {{"wet", p.wet, -1e30, 1e30},
	              {"dry", p.dry, -1e30, 1e30},
	              {"room", double(p.room), -10000, 0},
	              {"roomHF", double(p.roomHF), -10000, 0},
	              {"decayTime", p.decayTime, 0.1, 20},
	              {"decayHFRatio", p.decayHFRatio, 0.1, 2},
	              {"reflections", double(p.reflections), -10000, 1000},
	              {"reflectionsDelay", p.reflectionsDelay, 0, 0.3},
	              {"reverb", double(p.reverb), -10000, 2000},
	              {"reverbDelay", p.reverbDelay, 0, 0.1},
	              {"diffusion", p.diffusion, 0, 100},
	              {"density", p.density, 0, 100},
	              {"HFReference", p.HFReference, 20, 20000}};
	// The negated test also refuses NaN, which fails both comparisons. Narrowing the bounds
	// matters for a stored 0.3f: as a double it is slightly above 0.3 and would be refused at the
	// limit.
	for (const auto& f : fields) {
		// The bounds are single-precision values: compare in that precision.
		if (!(f.value >= double(float(f.low)) && f.value <= double(float(f.high)))) {
			snprintf(error, error_size, "%s is %g, outside [%g, %g].", f.name, f.value, f.low, f.high);
			return false;
		}
	}
	return true;
}

void sound_environment_resource::destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*)
{
	allocator.deallocate(resource);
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
	// These resolve to the integer mix: room going from -10000 to 0 at t 0.25 gives -7500.
	o.room = mix(p.room, q.room, t);
	o.roomHF = mix(p.roomHF, q.roomHF, t);
	o.reflections = mix(p.reflections, q.reflections, t);
	o.reverb = mix(p.reverb, q.reverb, t);
	// The pattern is not blended but switches whole, with exactly 0.5 still keeping that of a.
	o.reflectionPattern = t > 0.5f ? q.reflectionPattern : p.reflectionPattern;
	return r;
}

}  // namespace kelvaron
