// Vorbis streams of every channel count the decoders accept (1 to 8), decoded
// whole from memory and pushed in piece by piece as a streamed bank item is,
// against libvorbisfile's decode of the same bytes and against the energy of
// the source on each channel.

#include "application/sound/vorbis_memory.h"
#include "application/sound/vorbis_stream_decoder.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tools/datagen/ogg_vorbis_writer.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace vorbis_channel_count_test_internal {

constexpr uint32_t CHANNEL_TEST_RATE = 48000;
constexpr uint32_t CHANNEL_TEST_FRAMES = 24000;

// A different sine on each channel with a little noise: a channel that comes out of another's place, or
// too quiet, shows.
std::vector<float> channel_test_source(int channels)
{
	std::vector<float> pcm(size_t(CHANNEL_TEST_FRAMES) * size_t(channels));
	uint32_t noise = 7;
	for (uint32_t f = 0; f < CHANNEL_TEST_FRAMES; ++f)
		for (int c = 0; c < channels; ++c) {
			noise = noise * 1664525u + 1013904223u;
			// A 5.1 stream's last channel carries low frequencies only.
			const double hz = channels == 6 && c == 5 ? 60.0 : 250.0 * double(c + 1);
			pcm[size_t(f) * size_t(channels) + size_t(c)] =
			    float(0.4 * std::sin(2.0 * M_PI * hz * double(f) / CHANNEL_TEST_RATE)) + float(noise >> 8) / float(1 << 24) * 0.02f -
			    0.01f;
		}
	return pcm;
}

struct ChannelTestMemoryFile {
	const datagen::Bytes* bytes;
	size_t at;
};

size_t channel_test_read(void* to, size_t size, size_t n, void* from)
{
	ChannelTestMemoryFile& m = *static_cast<ChannelTestMemoryFile*>(from);
	const size_t left = m.bytes->size() - m.at;
	const size_t take = size * n < left ? size * n : left;
	memcpy(to, m.bytes->data() + m.at, take);
	m.at += take;
	return size ? take / size : 0;
}

// libvorbisfile's decode, interleaved floats.
std::vector<float> reference_decode(const datagen::Bytes& ogg, int channels)
{
	ChannelTestMemoryFile m{&ogg, 0};
	OggVorbis_File file;
	const ov_callbacks callbacks = {&channel_test_read, nullptr, nullptr, nullptr};
	std::vector<float> out;
	EXPECT_EQ(0, ov_open_callbacks(&m, &file, nullptr, 0, callbacks));
	EXPECT_EQ(channels, ov_info(&file, -1)->channels);
	for (;;) {
		float** pcm = nullptr;
		int section = 0;
		const long n = ov_read_float(&file, &pcm, 1024, &section);
		if (n <= 0)
			break;
		for (long s = 0; s < n; ++s)
			for (int c = 0; c < channels; ++c)
				out.push_back(pcm[c][s]);
	}
	ov_clear(&file);
	return out;
}

std::vector<float> engine_decode_memory(const datagen::Bytes& ogg, int channels, Allocator& a)
{
	std::vector<float> out;
	VorbisBuffer v = vorbis_memory::open_memory(ogg.data(), uint32_t(ogg.size()), a);
	EXPECT_TRUE(vorbis_memory::is_open(v));
	std::vector<short> chunk(size_t(channels) * 1024);
	for (int call = 0; call < 1000; ++call) {
		const int n = vorbis_memory::get_samples_short_interleaved(v, channels, chunk.data(), int(chunk.size()));
		if (n <= 0)
			break;
		for (size_t i = 0; i < size_t(n) * size_t(channels); ++i)
			out.push_back(float(chunk[i]) / 32768.0f);
	}
	EXPECT_EQ(0, vorbis_memory::get_error(v));
	vorbis_memory::close(v, a);
	return out;
}

// Opened from the header pages, then fed the rest in 1000-byte pieces that
// the decoder takes or leaves, as the stream decoder keeps them.
std::vector<float> engine_decode_pushed(const datagen::Bytes& ogg, int channels, Allocator& a)
{
	std::vector<float> out;
	int consumed = 0;
	VorbisBuffer v = vorbis_memory::open_pushdata(ogg.data(), uint32_t(ogg.size()), &consumed, a);
	EXPECT_TRUE(vorbis_memory::is_open(v));
	size_t at = size_t(consumed);
	std::vector<uint8_t> pending;
	std::vector<short> frame;
	for (int call = 0; call < 10000; ++call) {
		int got_channels = 0, samples = 0, used = 0;
		float** output = nullptr;
		if (!pending.empty())
			used = vorbis_memory::decode_frame_pushdata(v, pending.data(), int(pending.size()), &got_channels, &output,
			                                            &samples);
		pending.erase(pending.begin(), pending.begin() + used);
		if (samples > 0) {
			EXPECT_EQ(channels, got_channels);
			frame.resize(size_t(samples) * size_t(channels));
			VorbisPingPongStreamDecoder::interleave_data(channels, output, frame.data(), samples);
			for (short s : frame)
				out.push_back(float(s) / 32768.0f);
		}
		if (used == 0 && samples == 0) {
			if (at >= ogg.size())
				break;
			const size_t n = ogg.size() - at < 1000 ? ogg.size() - at : 1000;
			pending.insert(pending.end(), ogg.begin() + long(at), ogg.begin() + long(at + n));
			at += n;
		}
	}
	vorbis_memory::close(v, a);
	return out;
}

// Per channel: how far `decoded` is from `reference` (root mean square of the
// difference over that of the reference) over the frames both hold.
std::vector<double> channel_relative_error(const std::vector<float>& decoded, const std::vector<float>& reference,
                                   int channels)
{
	const size_t frames = (decoded.size() < reference.size() ? decoded.size() : reference.size()) / size_t(channels);
	std::vector<double> diff(static_cast<size_t>(channels)), energy(static_cast<size_t>(channels));
	for (size_t f = 0; f < frames; ++f)
		for (int c = 0; c < channels; ++c) {
			const size_t i = f * size_t(channels) + size_t(c);
			diff[size_t(c)] += double(decoded[i] - reference[i]) * double(decoded[i] - reference[i]);
			energy[size_t(c)] += double(reference[i]) * double(reference[i]);
		}
	for (int c = 0; c < channels; ++c)
		diff[size_t(c)] = std::sqrt(diff[size_t(c)] / (energy[size_t(c)] > 0.0 ? energy[size_t(c)] : 1.0));
	return diff;
}

// Per channel: the energy of the first `frames` frames of `pcm`.
std::vector<double> channel_test_energy(const std::vector<float>& pcm, int channels, size_t frames)
{
	std::vector<double> e(static_cast<size_t>(channels));
	for (size_t f = 0; f < frames && (f + 1) * size_t(channels) <= pcm.size(); ++f)
		for (int c = 0; c < channels; ++c)
			e[size_t(c)] += double(pcm[f * size_t(channels) + size_t(c)]) * double(pcm[f * size_t(channels) + size_t(c)]);
	return e;
}

}  // namespace vorbis_channel_count_test_internal

namespace {

using namespace vorbis_channel_count_test_internal;

TEST(VorbisChannelCount, EveryChannelCountDecodesToTheStreamsSamples)
{
	TraceAllocator a("vorbis channel count test", memory_globals::default_allocator(), true);
	for (int channels = 1; channels <= 8; ++channels) {
		SCOPED_TRACE(channels);
		const std::vector<float> pcm = channel_test_source(channels);
		const datagen::Bytes ogg = datagen::ogg_vorbis(pcm, uint16_t(channels), CHANNEL_TEST_RATE, 0.4f);
		const std::vector<float> reference = reference_decode(ogg, channels);
		ASSERT_EQ(size_t(CHANNEL_TEST_FRAMES) * size_t(channels), reference.size());
		const std::vector<double> source_energy = channel_test_energy(pcm, channels, CHANNEL_TEST_FRAMES);
		struct Decode {
			const char* how;
			std::vector<float> pcm;
		} decodes[] = {{"from memory", engine_decode_memory(ogg, channels, a)},
		               {"pushed", engine_decode_pushed(ogg, channels, a)}};
		for (const Decode& d : decodes) {
			SCOPED_TRACE(d.how);
			// Memory streams end where the last page says; pushed ones may
			// run on to the end of the last block.
			EXPECT_LE(reference.size(), d.pcm.size());
			if (std::string(d.how) == "from memory")
				EXPECT_EQ(reference.size(), d.pcm.size());
			const std::vector<double> error = channel_relative_error(d.pcm, reference, channels);
			const std::vector<double> energy = channel_test_energy(d.pcm, channels, CHANNEL_TEST_FRAMES);
			for (int c = 0; c < channels; ++c) {
				EXPECT_LT(error[size_t(c)], 0.01) << "channel " << c;
				// The encoder codes a 5.1 stream's low-frequency channel
				// coarsely: only its decode is compared there.
				if (channels != 6 || c != 5)
					EXPECT_NEAR(1.0, energy[size_t(c)] / source_energy[size_t(c)], 0.1) << "channel " << c;
			}
		}
	}
}

}  // namespace

}  // namespace kelvaron
