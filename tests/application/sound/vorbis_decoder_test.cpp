// Vorbis sounds decoded while they play: the ping-pong decoder's call-by-call
// protocol, the decoded signal against the source, looping, and a Vorbis voice
// of a sound world beside the same sound as PCM.

#include "application/sound/vorbis_decoder.h"

#include "application/sound/sound_world.h"
#include "application/sound/stb_vorbis_api.h"
#include "application/sound/vorbis_memory.h"
#include "ps4/application/sound/sound_world_implementation.h"
#include "tests/application/sound/sound_test_support.h"
#include "tests/application/sound/vorbis_test_data.h"
#include "tools/datagen/ogg_vorbis_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace vorbis_decoder_test_internal {

using namespace sound_test;

// One second of a 1 kHz stereo sine at half scale, 48 kHz: a whole number of
// periods, so that a loop joins without a step.
constexpr uint32_t RATE = 48000;
constexpr uint32_t FRAMES = 48000;

const std::vector<float>& source_sine()
{
	static const std::vector<float> s = datagen::sine_float(1000.0f, 0.5f, RATE, 2, FRAMES);
	return s;
}

SoundBlob vorbis_sine()
{
	datagen::SoundRecord r;
	r.format_tag = datagen::SOUND_FORMAT_VORBIS;
	r.num_channels = 2;
	r.debug_name = "vorbis sine";
	r.data = datagen::ogg_vorbis(source_sine(), 2, RATE);
	r.num_samples = FRAMES;
	return SoundBlob(datagen::sound_blob(r));
}

// The 16-bit samples of every chunk the decoder hands out until it finishes
// (or `max_chunks`), asking as the sound world does, once per update.
std::vector<int16_t> decode_all(VorbisPingPongDecoder& d, unsigned max_chunks, unsigned* chunks = nullptr)
{
	std::vector<int16_t> out;
	unsigned n = 0;
	for (int call = 0; call < 100 && n < max_chunks; ++call) {
		const GetNextChunkResult r = d.get_next_chunk();
		if (r.is_finished)
			break;
		if (!r.data)
			continue;
		++n;
		const auto* p = reinterpret_cast<const int16_t*>(reinterpret_cast<const char*>(r.data) + r.data->header.offset);
		out.insert(out.end(), p, p + r.data->header.num_samples * 2);
	}
	if (chunks)
		*chunks = n;
	return out;
}

}  // namespace vorbis_decoder_test_internal

namespace {

using namespace vorbis_decoder_test_internal;

TEST(VorbisDecoderThreaded, AStereoSineOpensThenDecodesChunkByChunkCloseToItsSource)
{
	const SoundBlob sound = vorbis_sine();
	SoundRig rig;
	TraceAllocator chunks("vorbis test chunks", memory_globals::default_allocator(), true);
	{
		VorbisPingPongDecoder d(rig.jobs, sound.resource(), 0.4f, false, chunks);
		EXPECT_EQ(76868u, d.chunk_size());
		EXPECT_EQ(16, d.format().bits_per_sample);
		EXPECT_EQ(4, d.format().block_align);
		EXPECT_EQ(192000u, d.format().average_bytes_per_second);
		GetNextChunkResult r = d.get_next_chunk();
		EXPECT_TRUE(r.data == nullptr && !r.is_finished) << "the first call starts the open";
		r = d.get_next_chunk();
		EXPECT_TRUE(r.data == nullptr && !r.is_finished) << "the second waits for it and starts a decode";
		r = d.get_next_chunk();
		ASSERT_NE(nullptr, r.data);
		EXPECT_EQ(19200u, r.data->header.num_samples);
		EXPECT_EQ(76800u, r.data->header.size);
		EXPECT_EQ(68u, r.data->header.offset);
		EXPECT_EQ(WAVE_FORMAT_PCM, r.data->format.format_tag);
		EXPECT_TRUE(d.is_vorbis_stream());
	}
	VorbisPingPongDecoder d(rig.jobs, sound.resource(), 0.4f, false, chunks);
	unsigned n = 0;
	const std::vector<int16_t> decoded = decode_all(d, 100, &n);
	EXPECT_EQ(3u, n) << "19200 + 19200 + 9600 frames";
	ASSERT_EQ(size_t(FRAMES) * 2, decoded.size());
	EXPECT_TRUE(d.get_next_chunk().is_finished) << "stays finished";
	double signal = 0, noise = 0;
	const std::vector<float>& src = source_sine();
	for (size_t i = 0; i < decoded.size(); ++i) {
		const double s = double(src[i]) * 32768.0;
		signal += s * s;
		noise += (double(decoded[i]) - s) * (double(decoded[i]) - s);
	}
	EXPECT_GT(10.0 * std::log10(signal / noise), 30.0) << "SNR in dB";
}

TEST(VorbisDecoderThreaded, ALoopNeverFinishesAndJoinsItsEndToItsStartWithoutAStep)
{
	const SoundBlob sound = vorbis_sine();
	SoundRig rig;
	TraceAllocator chunks("vorbis test chunks", memory_globals::default_allocator(), true);
	VorbisPingPongDecoder d(rig.jobs, sound.resource(), 0.4f, true, chunks);
	unsigned n = 0;
	const std::vector<int16_t> decoded = decode_all(d, 8, &n);
	EXPECT_EQ(8u, n) << "never finished";
	ASSERT_GT(decoded.size(), size_t(FRAMES) * 2 * 2);
	// The largest step of the source sine between two samples, in 16 bits.
	const double step = 2.0 * M_PI * 1000.0 / RATE * 0.5 * 32768.0;
	for (size_t at : {size_t(FRAMES) - 1, size_t(2 * FRAMES) - 1}) {
		for (int c = 0; c < 2; ++c) {
			const int a = decoded[at * 2 + c], b = decoded[(at + 1) * 2 + c];
			EXPECT_LE(std::abs(b - a), step * 1.25) << "frame " << at << " channel " << c;
		}
	}
	EXPECT_NEAR(decoded[size_t(FRAMES) * 2], decoded[0], 2.0 * step * 0.1 + 200) << "the loop starts again";
}

TEST(VorbisDecoderThreaded, AVorbisVoiceSoundsAsLoudAsTheSameSoundInPcm)
{
	const SoundBlob vorbis = vorbis_sine();
	datagen::SoundRecord pcm_record;
	pcm_record.num_channels = 2;
	pcm_record.data = datagen::sine_pcm16(1000.0f, 0.5f, RATE, 2, 1.0f);
	const SoundBlob pcm(datagen::sound_blob(pcm_record));
	SoundRig rig;
	SoundWorld world(rig.device, rig.jobs, rig.drawer, false);
	SoundWorld::VoiceSettings looped;
	looped.loop = SoundWorld::LOOP;

	float level[2][2];
	for (int kind = 0; kind < 2; ++kind) {
		const unsigned id = world.play(kind == 0 ? pcm.resource() : vorbis.resource(), looped);
		ASSERT_NE(0u, id);
		if (kind == 1) {
			// 0xFFFFFFFF samples at 48 kHz: a loop has no end in sight.
			EXPECT_GT(world.voice(id)->time_left(), 89000.0f);
			EXPECT_EQ(1u, world.num_streamed_sounds());
		}
		// Three updates open the decoder, start the first decode and queue the
		// first chunk; one more a grain later queues the second.
		for (int u = 0; u < 4; ++u) {
			world.update(DT);
			ASSERT_TRUE(rig.capture.sink.step(2));
		}
		ASSERT_TRUE(rig.capture.sink.step(8));
		rig.capture.sink.clear();
		for (int u = 0; u < 4; ++u) {
			world.update(DT);
			ASSERT_TRUE(rig.capture.sink.step(20));
		}
		const auto grains = rig.grains(platform::audio_out::PORT_TYPE_MAIN);
		ASSERT_EQ(40u, grains.size());
		for (unsigned channel : {0u, 1u}) {
			level[kind][channel] = rms(grains, channel);
			ASSERT_GT(level[kind][channel], 0.1f) << "kind " << kind << " channel " << channel;
		}
		world.stop(id);
		world.update(DT);
		ASSERT_TRUE(rig.capture.sink.step(8));
	}
	for (unsigned channel : {0u, 1u})
		EXPECT_NEAR(0.0, 20.0 * std::log10(level[1][channel] / level[0][channel]), 0.5) << "channel " << channel;
	world.update(DT);
	EXPECT_EQ(0u, world.num_streamed_sounds()) << "the stopped voice's decoder goes at the next update";
}

// A sound world's Vorbis voices play to their end, and the channels of a
// sound of three or six come out of the speakers their places in the Vorbis
// order name (front left, centre, front right first).
TEST(VorbisDecoderThreaded, ASoundWorldsVorbisVoicePlaysToItsEndFromItsChannelsSpeakers)
{
	constexpr float seconds = 0.5f;
	constexpr unsigned FL = 0, FR = 1, FC = 2;
	struct Case {
		uint16_t channels;
		unsigned on;
		std::vector<unsigned> heard;
	} cases[] = {{1, 0, {FL, FR}}, {3, 1, {FC}}, {6, 0, {FL}}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.channels);
		const SoundBlob sound(sound_test::vorbis_blob(sound_test::vorbis_sine(seconds, c.channels, {c.on}), c.channels,
		                                              uint32_t(seconds * RATE), "vorbis"));
		SoundRig rig;
		SoundWorld world(rig.device, rig.jobs, rig.drawer, false);
		const unsigned id = world.play(sound.resource(), SoundWorld::VoiceSettings());
		ASSERT_NE(0u, id);
		// A frame of sound per update, until the voice has gone.
		for (int u = 0; u < 200 && world.voice(id); ++u) {
			world.update(DT);
			ASSERT_TRUE(rig.capture.sink.step(6));
		}
		EXPECT_EQ(nullptr, world.voice(id)) << "the voice ends by itself";
		const auto grains = rig.grains(platform::audio_out::PORT_TYPE_MAIN);
		for (unsigned out : {FL, FR, FC}) {
			const bool heard = std::find(c.heard.begin(), c.heard.end(), out) != c.heard.end();
			EXPECT_NEAR(heard ? seconds : 0.0, sound_test::sine_seconds(grains, out), heard ? 0.02 : 0.005)
			    << "output channel " << out;
		}
	}
}

TEST(VorbisDecoderThreaded, AStreamThatBreaksWhilePlayingEndsWithAWarningEvenWhenLooping)
{
	// Pages of about 1 KB; the middle one loses its capture pattern.
	datagen::Bytes ogg = datagen::ogg_vorbis(source_sine(), 2, RATE, 0.6f, 1024);
	std::vector<size_t> pages;
	for (size_t i = 0; i + 4 < ogg.size(); ++i)
		if (memcmp(&ogg[i], "OggS", 4) == 0)
			pages.push_back(i);
	ASSERT_GE(pages.size(), 6u);
	ogg[pages[pages.size() / 2] + 3] = 'X';
	datagen::SoundRecord r;
	r.format_tag = datagen::SOUND_FORMAT_VORBIS;
	r.num_channels = 2;
	r.debug_name = "broken sine";
	r.data = ogg;
	r.num_samples = FRAMES;
	const SoundBlob sound(datagen::sound_blob(r));
	SoundRig rig;
	TraceAllocator chunks("vorbis test chunks", memory_globals::default_allocator(), true);
	VorbisPingPongDecoder d(rig.jobs, sound.resource(), 0.1f, true, chunks);
	testing::internal::CaptureStdout();
	unsigned n = 0;
	const std::vector<int16_t> decoded = decode_all(d, 100, &n);
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(d.get_next_chunk().is_finished);
	EXPECT_LT(decoded.size(), size_t(FRAMES) * 2) << "what came before the fault, once";
	EXPECT_GT(decoded.size(), 0u);
	EXPECT_NE(std::string::npos, log.find("The Vorbis stream of sound \"broken sine\" is broken")) << log;
}

// The comment header's lengths are checked before the library, which trusts
// them, reads the header into its buffer.
TEST(VorbisDecoder, AStreamWhoseCommentHeaderClaimsMoreThanItHoldsIsNotOpened)
{
	const datagen::Bytes good = datagen::ogg_vorbis(source_sine(), 2, RATE);
	TraceAllocator a("vorbis test buffers", memory_globals::default_allocator(), true);
	int consumed = 0;
	VorbisBuffer v = vorbis_memory::open_memory(good.data(), uint32_t(good.size()), a);
	ASSERT_NE(nullptr, v.vorbis);
	vorbis_memory::close(v, a);
	v = vorbis_memory::open_pushdata(good.data(), uint32_t(good.size()), &consumed, a);
	ASSERT_NE(nullptr, v.vorbis);
	EXPECT_GT(consumed, 58);
	vorbis_memory::close(v, a);

	// The second page starts at 58 (after the 30-byte identification page);
	// its packet is the type, "vorbis", then the vendor's length.
	ASSERT_EQ(0, memcmp(&good[58], "OggS", 4));
	const size_t vendor = 58 + 27 + good[58 + 26] + 7;
	ASSERT_EQ(0, memcmp(&good[vendor - 6], "vorbis", 6));
	for (uint32_t claim : {0xFFFFFFFFu, 0x7FFFFFFFu, 100000u}) {
		datagen::Bytes bad = good;
		memcpy(&bad[vendor], &claim, 4);
		EXPECT_EQ(nullptr, vorbis_memory::open_memory(bad.data(), uint32_t(bad.size()), a).vorbis) << claim;
		EXPECT_EQ(nullptr, vorbis_memory::open_pushdata(bad.data(), uint32_t(bad.size()), &consumed, a).vorbis)
		    << claim;
	}
}

// The library takes a 31-bit codeword in a codebook of a few entries, and
// reads such a book with an int overflow as soon as it decodes (its open
// decodes the first frame): the set-up header's codebooks are read before the
// library sees the stream. The stream as the encoder writes it for these
// settings, with one byte of its set-up header changed so that a small
// codebook's codeword is 31 bits long, and its last bytes cut, as the fuzzer
// found it.
TEST(VorbisDecoder, AStreamWithACodebookTheLibraryCannotDecodeSafelyIsNotOpened)
{
	const datagen::Bytes good = datagen::ogg_vorbis(datagen::sine_float(440.0f, 0.4f, RATE, 2, 6000), 2, RATE, 0.4f, 512);
	ASSERT_GT(good.size(), 189u);
	datagen::Bytes cut = good;
	cut.resize(cut.size() - 13);
	datagen::Bytes bad = cut;
	bad[189] = 0xbd;

	TraceAllocator a("vorbis test buffers", memory_globals::default_allocator(), true);
	int consumed = 0;
	for (const datagen::Bytes* fine : {&good, static_cast<const datagen::Bytes*>(&cut)}) {
		VorbisBuffer v = vorbis_memory::open_memory(fine->data(), uint32_t(fine->size()), a);
		ASSERT_NE(nullptr, v.vorbis);
		vorbis_memory::close(v, a);
	}
	EXPECT_EQ(nullptr, vorbis_memory::open_memory(bad.data(), uint32_t(bad.size()), a).vorbis);
	EXPECT_EQ(nullptr, vorbis_memory::open_pushdata(bad.data(), uint32_t(bad.size()), &consumed, a).vorbis);
}

// The library counts a residue's temporary memory as if each one ended within
// half a block, but one of the type that interleaves the channels may reach a
// whole block and asks for up to twice that while it decodes: with no more room
// it wrote its table through a null pointer. The written stream with the byte
// the fuzzer changed decodes to its end.
TEST(VorbisDecoder, AStreamWhoseResidueReachesAWholeBlockDecodesToItsEnd)
{
	datagen::Bytes edited = datagen::small_noisy_stereo_ogg_vorbis();
	edited[0x10a6 % edited.size()] = 0x00;
	TraceAllocator a("vorbis test buffers", memory_globals::default_allocator(), true);
	VorbisBuffer v = vorbis_memory::open_memory(edited.data(), uint32_t(edited.size()), a);
	ASSERT_NE(nullptr, v.vorbis);
	short out[4096];
	int calls = 0;
	while (stb_vorbis_get_samples_short_interleaved(v.vorbis, 2, out, 4096) > 0 && calls < 4096)
		++calls;
	EXPECT_LT(calls, 4096);
	vorbis_memory::close(v, a);
}

// A stream edited where the fuzzer found it decodes to samples far out of
// range; the decoder makes them 16-bit without an int overflow, clamped.
TEST(VorbisDecoderThreaded, SamplesFarOutOfRangeAreClampedTo16Bits)
{
	datagen::Bytes edited = datagen::small_noisy_stereo_ogg_vorbis();
	edited[0xf441 % edited.size()] = 0x99;
	edited.resize(edited.size() - 9);
	datagen::SoundRecord r;
	r.format_tag = datagen::SOUND_FORMAT_VORBIS;
	r.num_channels = 2;
	r.debug_name = "edited noise";
	r.data = edited;
	r.num_samples = 6000;
	const SoundBlob sound(datagen::sound_blob(r));
	SoundRig rig;
	TraceAllocator chunks("vorbis test chunks", memory_globals::default_allocator(), true);
	VorbisPingPongDecoder d(rig.jobs, sound.resource(), 0.4f, false, chunks);
	EXPECT_GT(decode_all(d, 100).size(), 0u);
}

TEST(VorbisDecoderDeathTest, AStreamThatCannotBeOpenedStopsTheProgram)
{
	EXPECT_DEATH(
	    {
		    datagen::SoundRecord r;
		    r.format_tag = datagen::SOUND_FORMAT_VORBIS;
		    r.num_channels = 2;
		    r.data = datagen::Bytes(4096, 0x5A);
		    r.num_samples = 1000;
		    const SoundBlob sound(datagen::sound_blob(r));
		    SoundRig rig;
		    TraceAllocator chunks("vorbis test chunks", memory_globals::default_allocator(), true);
		    VorbisPingPongDecoder d(rig.jobs, sound.resource(), 0.4f, false, chunks);
		    d.get_next_chunk();
		    d.get_next_chunk();
	    },
	    "Assertion failed: \\*vorbis");
}

}  // namespace
}  // namespace kelvaron
