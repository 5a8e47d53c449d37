/*
 * Loads a WAV file whole, refuses chunk sizes that run past its end, and fills a WavFile whose
 * samples the level measurement then takes. On failure read_wav returns false with the reason in
 * error, and the WavFile may already be partly filled. rms_where_sounding does not look at the
 * parsed channel count: it takes eight interleaved channels for granted, so it fits only such
 * files.
 */
#pragma once
// Reads back the WAV files the audio output's WAV sink writes, as a player
// would: the RIFF chunks walked, the format and the float samples kept.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvaron::sound_test {

struct WavFile {
	uint16_t format = 0, channels = 0, bits = 0;
	uint32_t rate = 0, mask = 0;
	std::vector<float> samples;
};

// Little-endian whatever the host's byte order. The caller keeps the bounds: at + 3 must lie
// inside b.
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
	return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Walks the RIFF chunks as a reader of WAV files does.
inline bool read_wav(const std::string& path, WavFile& out, std::string& error)
{
	std::ifstream f(path, std::ios::binary);
	const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
	if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) || memcmp(b.data() + 8, "WAVE", 4))
		return error = "not a RIFF WAVE file", false;
	if (le32(b, 4) != b.size() - 8)
		return error = "the RIFF size is not the file's", false;
	size_t at = 12;
	bool have_format = false;
	while (at + 8 <= b.size()) {
		const uint32_t size = le32(b, at + 4);
		if (at + 8 + size > b.size())
			return error = "a chunk runs past the end", false;
		if (!memcmp(b.data() + at, "fmt ", 4)) {
			out.format = uint16_t(le32(b, at + 8));
			out.channels = uint16_t(le32(b, at + 8) >> 16);
			out.rate = le32(b, at + 12);
			out.bits = uint16_t(le32(b, at + 20) >> 16);
			// The channel mask lies 20 bytes into the chunk's body, within the 40-byte extensible
			// form; a shorter format leaves it 0.
			out.mask = size >= 40 ? le32(b, at + 28) : 0;
			have_format = true;
		} else if (!memcmp(b.data() + at, "data", 4)) {
			out.samples.resize(size / 4);
			memcpy(out.samples.data(), b.data() + at + 8, out.samples.size() * 4);
		}
		at += 8 + size;
	}
	if (!have_format)
		return error = "no format chunk", false;
	return true;
}

// A grain is 256 frames of 8 channels and counts as sounding when any channel has a sample other
// than zero, so a silent channel beside a sounding one is measured as 0 and not skipped. A partial
// grain at the end is left out.
inline float rms_where_sounding(const WavFile& w, unsigned channel, unsigned* grains)
{
	double sum = 0;
	size_t n = 0;
	*grains = 0;
	const size_t grain = 256 * 8;
	for (size_t g = 0; g + grain <= w.samples.size(); g += grain) {
		float peak = 0;
		for (size_t i = g; i < g + grain; ++i)
			peak = std::fmax(peak, std::fabs(w.samples[i]));
		if (peak == 0.0f)
			continue;
		++*grains;
		for (size_t i = g + channel; i < g + grain; i += 8, ++n)
			sum += double(w.samples[i]) * w.samples[i];
	}
	return n ? float(std::sqrt(sum / double(n))) : 0.0f;
}

}  // namespace kelvaron::sound_test
