/*
 * Appends the fields of sound and reverb records in a fixed order, so the sequence of put calls is
 * the layout itself. A negative offset, size or num_samples means the value is worked out from the
 * data; any other value is written as given, whether or not it matches. sine_pcm16 makes samples
 * that can serve as that data.
 */
#include "tools/datagen/sound_resource_writer.h"

#include <cmath>
#include <cstring>

namespace datagen {

Bytes sound_blob(const SoundRecord& s)
{
	// Bytes of one sample across the channels: 16 bits on 2 channels give 4. With 0 the count of
	// frames stays 0 instead of dividing by zero.
	const uint32_t frame = uint32_t(s.bits_per_sample / 8) * s.num_channels;
	const uint32_t frames = s.format_tag == SOUND_FORMAT_PCM && frame ? uint32_t(s.data.size() / frame) : 0;
	Bytes out;
	// 68 is the header's length: four words, the 32-byte name and 20 bytes of format fields.
	put_u32(out, s.offset >= 0 ? uint32_t(s.offset) : 68);
	put_u32(out, s.size >= 0 ? uint32_t(s.size) : uint32_t(s.data.size()));
	put_u32(out, s.num_samples >= 0 ? uint32_t(s.num_samples) : frames);
	put_u32(out, s.category);
	char name[32] = {};
	// At most 31 characters are copied, so the zeroed last byte ends the name.
	strncpy(name, s.debug_name.c_str(), sizeof(name) - 1);
	put_bytes(out, name, sizeof(name));
	put_u16(out, s.format_tag);
	put_u16(out, s.num_channels);
	put_u32(out, s.samples_per_second);
	put_u32(out, s.format_tag == SOUND_FORMAT_PCM ? s.samples_per_second * frame : 0);
	put_u16(out, s.format_tag == SOUND_FORMAT_PCM ? uint16_t(frame) : 0);
	put_u16(out, s.bits_per_sample);
	put_u16(out, 0);
	put_u16(out, 0);
	put_bytes(out, s.data);
	return out;
}

Bytes sine_pcm16(float frequency, float amplitude, uint32_t samples_per_second, uint16_t num_channels, float seconds)
{
	const uint32_t frames = uint32_t(seconds * float(samples_per_second));
	Bytes out;
	out.reserve(size_t(frames) * num_channels * 2);
	for (uint32_t i = 0; i < frames; ++i) {
		const double v = amplitude * std::sin(2.0 * M_PI * frequency * double(i) / double(samples_per_second));
		const int16_t s = int16_t(std::lround(v * 32767.0));
		for (uint16_t c = 0; c < num_channels; ++c)
			put_u16(out, uint16_t(s));
	}
	return out;
}

Bytes sound_environment_blob(const SoundEnvironmentRecord& e)
{
	Bytes out;
	put_f32(out, e.wet);
	put_f32(out, e.dry);
	put_u32(out, uint32_t(e.room));
	put_u32(out, uint32_t(e.room_hf));
	put_u32(out, e.reflection_pattern);
	put_f32(out, e.decay_time);
	put_f32(out, e.decay_hf_ratio);
	put_u32(out, uint32_t(e.reflections));
	put_f32(out, e.reflections_delay);
	put_u32(out, uint32_t(e.reverb));
	put_f32(out, e.reverb_delay);
	put_f32(out, e.diffusion);
	put_f32(out, e.density);
	put_f32(out, e.hf_reference);
	// Eight zero words bring the 56 bytes of fields to 88.
	for (int i = 0; i < 8; ++i)
		put_u32(out, 0);
	return out;
}

}  // namespace datagen
