#pragma once
// Ogg Vorbis test sounds and what the tests measure of them once played: a
// sine on chosen channels, the place where an Ogg stream's header packets
// end (what a streamed bank item keeps resident at least), and how many
// seconds of a sine an output channel carried.

#include "application/sound/vorbis_memory.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tools/datagen/ogg_vorbis_writer.h"
#include "tools/datagen/sound_resource_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kelvaron::sound_test {

constexpr uint32_t VORBIS_RATE = 48000;
constexpr float VORBIS_SINE_AMPLITUDE = 0.5f;

// `seconds` of a 1 kHz sine at half scale on the channels of `on` (by their
// place in the Vorbis channel order), silence on the others.
inline datagen::Bytes vorbis_sine(float seconds, uint16_t channels, const std::vector<unsigned>& on,
                                  int page_bytes = 4096)
{
	const uint32_t frames = uint32_t(seconds * float(VORBIS_RATE));
	const std::vector<float> sine = datagen::sine_float(1000.0f, VORBIS_SINE_AMPLITUDE, VORBIS_RATE, 1, frames);
	std::vector<float> interleaved(size_t(frames) * channels, 0.0f);
	for (uint32_t f = 0; f < frames; ++f)
		for (unsigned c : on)
			interleaved[size_t(f) * channels + c] = sine[f];
	return datagen::ogg_vorbis(interleaved, channels, VORBIS_RATE, 0.6f, page_bytes);
}

// A "wav" blob of Vorbis data `frames` long.
inline datagen::Bytes vorbis_blob(datagen::Bytes ogg, uint16_t channels, uint32_t frames, const char* name)
{
	datagen::SoundRecord r;
	r.format_tag = datagen::SOUND_FORMAT_VORBIS;
	r.num_channels = channels;
	r.debug_name = name;
	r.data = std::move(ogg);
	r.num_samples = frames;
	return datagen::sound_blob(r);
}

// Where the "OggS" of the first page from `from` on begins.
inline size_t ogg_page_from(const datagen::Bytes& stream, size_t from)
{
	for (size_t i = from; i + 4 < stream.size(); ++i)
		if (memcmp(&stream[i], "OggS", 4) == 0)
			return i;
	return stream.size();
}

// The bytes of the header packets: what an open consumes.
inline size_t ogg_header_bytes(const datagen::Bytes& stream)
{
	TraceAllocator a("vorbis test headers", memory_globals::default_allocator(), true);
	int consumed = 0;
	VorbisBuffer v = vorbis_memory::open_pushdata(stream.data(), uint32_t(stream.size()), &consumed, a);
	EXPECT_TRUE(vorbis_memory::is_open(v));
	vorbis_memory::close(v, a);
	return size_t(consumed);
}

// The header packets and the first audio page: the least a streamed bank
// item holds resident.
inline size_t ogg_resident_bytes(const datagen::Bytes& stream)
{
	return ogg_page_from(stream, ogg_header_bytes(stream) + 1);
}

// Seconds of the test sine that one output channel of the grains (8
// interleaved channels each) carried: its energy over that of one second
// of the sine at `gain`.
inline double sine_seconds(const std::vector<std::vector<float>>& grains, unsigned channel, float gain = 1.0f)
{
	double energy = 0;
	for (const auto& g : grains)
		for (size_t i = channel; i < g.size(); i += 8)
			energy += double(g[i]) * g[i];
	const double a = double(VORBIS_SINE_AMPLITUDE) * gain;
	return energy / (a * a / 2.0 * VORBIS_RATE);
}

}  // namespace kelvaron::sound_test
