// A streamed Vorbis bank item: the Ogg stream starts in the resident blob and
// goes on in the bank's stream data, read and decoded in push mode inside the
// decode jobs, never waiting for the disk.

#include "application/sound/vorbis_stream_decoder.h"

#include "application/sound/vorbis_memory.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/application/sound/bank_stream_data.h"
#include "tests/application/sound/vorbis_test_data.h"
#include "tests/foundation/io/file_queue_gate.h"
#include "tools/datagen/ogg_vorbis_writer.h"
#include "tools/datagen/sound_resource_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace vorbis_stream_decoder_test_internal {

constexpr uint32_t STREAM_RATE = 48000;
constexpr uint32_t STREAM_FRAMES = 48000;

const std::vector<float>& stream_sine()
{
	static const std::vector<float> s = datagen::sine_float(1000.0f, 0.5f, STREAM_RATE, 2, STREAM_FRAMES);
	return s;
}

// Pages of about 1 KB: a second of the sine in several pages.
const datagen::Bytes& streamed_ogg()
{
	static const datagen::Bytes o = datagen::ogg_vorbis(stream_sine(), 2, STREAM_RATE, 0.6f, 1024);
	return o;
}

using sound_test::ogg_page_from;

size_t ogg_header_bytes() { return sound_test::ogg_header_bytes(streamed_ogg()); }

// The resident part: the header packets and the first audio page, about a
// quarter of a second; the rest is streamed.
size_t streamed_resident_bytes() { return sound_test::ogg_resident_bytes(streamed_ogg()); }

datagen::Bytes streamed_resident(datagen::Bytes start, uint16_t channels)
{
	datagen::SoundRecord r;
	r.format_tag = datagen::SOUND_FORMAT_VORBIS;
	r.num_channels = channels;
	r.debug_name = "streamed sine";
	r.data = std::move(start);
	r.num_samples = STREAM_FRAMES;
	return datagen::sound_blob(r);
}

// A bank whose item is `ogg` cut after `resident` bytes, the rest streamed, and
// the jobs that decode it.
struct StreamedItem {
	sound_test::BankStreamData bank;
	sound_test::AlignedBlob resident;
	uint32_t stream_size;
	Profiler profiler{memory_globals::debug_allocator(), *bank.world.threading.manager};
	ThreadPool pool{1, *bank.world.threading.manager, profiler};
	JobManager jobs{pool};
	TraceAllocator allocator{"vorbis stream test", memory_globals::default_allocator(), true};

	StreamedItem(const datagen::Bytes& stream, size_t resident_size, uint16_t channels = 2)
	    : bank(datagen::Bytes(stream.begin() + resident_size, stream.end())),
	      resident(streamed_resident(datagen::Bytes(stream.begin(), stream.begin() + resident_size), channels)),
	      stream_size(uint32_t(stream.size() - resident_size))
	{
	}

	VorbisPingPongStreamDecoder* make(bool loop)
	{
		return allocator.make_new<VorbisPingPongStreamDecoder>(jobs, *bank.rm, *resident.resource(), 0,
		                                                       IdString64("banks/test"), 0, stream_size, 0.4f, loop,
		                                                       allocator);
	}
};

void append_frames(std::vector<int16_t>& out, const SoundResource* chunk)
{
	const auto* p = reinterpret_cast<const int16_t*>(reinterpret_cast<const char*>(chunk) + chunk->header.offset);
	out.insert(out.end(), p, p + chunk->header.num_samples * chunk->format.num_channels);
}


}  // namespace vorbis_stream_decoder_test_internal

namespace {

using namespace vorbis_stream_decoder_test_internal;

TEST(VorbisStreamDecoderThreaded, TheResidentStartAndTheStreamedRestDecodeChunkByChunkCloseToTheSource)
{
	StreamedItem item(streamed_ogg(), streamed_resident_bytes());
	VorbisPingPongStreamDecoder* d = item.make(false);
	EXPECT_TRUE(d->is_vorbis_stream());
	EXPECT_TRUE(d->is_disk_stream());
	EXPECT_EQ(76868u, d->chunk_size());
	EXPECT_EQ(16, d->format().bits_per_sample);
	EXPECT_EQ(4, d->format().block_align);
	GetNextChunkResult r = d->get_next_chunk();
	EXPECT_TRUE(r.data == nullptr && !r.is_finished) << "the first call starts the open";

	std::vector<int16_t> decoded;
	unsigned full = 0;
	for (;;) {
		r = sound_test::next_chunk(*d);
		if (r.data) {
			EXPECT_EQ(68u, r.data->header.offset);
			EXPECT_EQ(WAVE_FORMAT_PCM, r.data->format.format_tag);
			EXPECT_EQ(r.data->header.size, r.data->header.num_samples * 4);
			if (!r.is_finished) {
				EXPECT_GE(r.data->header.num_samples, 19200u) << "only full chunks before the last";
				++full;
			}
			append_frames(decoded, r.data);
		}
		if (r.is_finished)
			break;
	}
	EXPECT_EQ(2u, full);
	ASSERT_EQ(size_t(STREAM_FRAMES) * 2, decoded.size()) << "every frame, the last chunk with the end";
	double signal = 0, noise = 0;
	for (size_t i = 0; i < decoded.size(); ++i) {
		const double s = double(stream_sine()[i]) * 32768.0;
		signal += s * s;
		noise += (double(decoded[i]) - s) * (double(decoded[i]) - s);
	}
	EXPECT_GT(10.0 * std::log10(signal / noise), 30.0) << "SNR in dB";
	EXPECT_TRUE(d->get_next_chunk().is_finished) << "stays finished";
	item.allocator.make_delete(d);
}

// A 5.1 item (a sine on front left only) streamed from a bank: its front
// left channel carries the whole sine to the end, the others stay silent.
TEST(VorbisStreamDecoderThreaded, ASixChannelItemDecodesEveryChannelAtItsLevelToTheEnd)
{
	constexpr float seconds = 0.8f;
	const uint32_t frames = uint32_t(seconds * float(STREAM_RATE));
	const datagen::Bytes ogg = sound_test::vorbis_sine(seconds, 6, {0}, 1024);
	StreamedItem item(ogg, sound_test::ogg_resident_bytes(ogg), 6);
	VorbisPingPongStreamDecoder* d = item.make(false);
	std::vector<int16_t> decoded;
	for (int call = 0; call < 200; ++call) {
		const GetNextChunkResult r = sound_test::next_chunk(*d);
		if (r.data)
			append_frames(decoded, r.data);
		if (r.is_finished)
			break;
	}
	ASSERT_EQ(size_t(frames) * 6, decoded.size());
	double energy[6] = {};
	for (size_t i = 0; i < decoded.size(); ++i)
		energy[i % 6] += double(decoded[i]) * double(decoded[i]);
	const double amplitude = double(sound_test::VORBIS_SINE_AMPLITUDE) * 32768.0;
	const double sine_energy = amplitude * amplitude / 2.0 * double(frames);
	EXPECT_NEAR(1.0, energy[0] / sine_energy, 0.05) << "front left";
	for (unsigned c = 1; c < 6; ++c)
		EXPECT_LT(energy[c] / sine_energy, 1e-3) << "channel " << c;
	item.allocator.make_delete(d);
}

TEST(VorbisStreamDecoderThreaded, ALoopGoesBackToTheResidentStartAndNeverFinishes)
{
	StreamedItem item(streamed_ogg(), streamed_resident_bytes());
	VorbisPingPongStreamDecoder* d = item.make(true);
	std::vector<int16_t> decoded;
	while (decoded.size() < size_t(STREAM_FRAMES) * 2 * 3) {
		const GetNextChunkResult r = sound_test::next_chunk(*d);
		ASSERT_FALSE(r.is_finished);
		ASSERT_NE(nullptr, r.data);
		append_frames(decoded, r.data);
	}
	// Past the wrap the sine goes on at its level (the first frame after the
	// resynchronised start is the stream's own discarded one).
	double level = 0;
	for (size_t i = size_t(STREAM_FRAMES) * 2 + 4096; i < size_t(STREAM_FRAMES) * 4; ++i)
		level += double(decoded[i]) * decoded[i];
	level = std::sqrt(level / double(STREAM_FRAMES * 2 - 4096)) / 32768.0;
	EXPECT_NEAR(0.5 / std::sqrt(2.0), level, 0.02);
	item.allocator.make_delete(d);
}

// Headers only and nothing streamed: a pass yields no sample, and the loop
// ends instead of going round without end.
TEST(VorbisStreamDecoderThreaded, ALoopingStreamThatYieldsNothingInAPassEnds)
{
	const size_t headers = ogg_header_bytes();
	StreamedItem empty(datagen::Bytes(streamed_ogg().begin(), streamed_ogg().begin() + headers), headers);
	VorbisPingPongStreamDecoder* e = empty.make(true);
	EXPECT_TRUE(sound_test::next_chunk(*e).is_finished);
	empty.allocator.make_delete(e);
}

TEST(VorbisStreamDecoderThreaded, ABrokenPageEndsTheStreamWithAWarning)
{
	// The middle one of the streamed pages loses its capture pattern.
	datagen::Bytes broken = streamed_ogg();
	std::vector<size_t> pages;
	for (size_t at = ogg_page_from(broken, streamed_resident_bytes()); at < broken.size();
	     at = ogg_page_from(broken, at + 1))
		pages.push_back(at);
	ASSERT_GE(pages.size(), 3u);
	broken[pages[pages.size() / 2] + 3] = 'X';
	StreamedItem item(broken, streamed_resident_bytes());
	VorbisPingPongStreamDecoder* d = item.make(true);
	testing::internal::CaptureStdout();
	size_t frames = 0;
	GetNextChunkResult r;
	do {
		r = sound_test::next_chunk(*d);
		if (r.data)
			frames += r.data->header.num_samples;
	} while (!r.is_finished);
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_LT(frames, size_t(STREAM_FRAMES)) << "looping or not, the stream ends at the fault";
	EXPECT_GT(frames, size_t(STREAM_FRAMES) / 4) << "what came before it plays";
	EXPECT_NE(std::string::npos, log.find("The Vorbis stream of sound \"streamed sine\" is broken")) << log;
	item.allocator.make_delete(d);
}

TEST(VorbisStreamDecoderThreaded, WhileTheDiskIsNotReadyNothingIsHandedOutAndTheChunkGoesOnLater)
{
	StreamedItem item(streamed_ogg(), streamed_resident_bytes());
	VorbisPingPongStreamDecoder* d = item.make(false);
	// The open of the streamed part is queued before the gate, its first read
	// (once the decoder is open) behind it; the resident part alone does not
	// fill a chunk.
	io_test::Gate gate(item.bank.world.dir);
	for (int i = 0; i < 20; ++i) {
		const GetNextChunkResult r = d->get_next_chunk();
		ASSERT_TRUE(r.data == nullptr && !r.is_finished) << i;
	}
	gate.open();
	const GetNextChunkResult r = sound_test::next_chunk(*d);
	ASSERT_NE(nullptr, r.data);
	EXPECT_GE(r.data->header.num_samples, 19200u) << "a full chunk once the disk has answered";
	EXPECT_LT(r.data->header.num_samples, 19200u + 4096u) << "the last frame crosses the chunk's end";
	item.allocator.make_delete(d);

	// Destroyed before it ever ran: the open is driven to its end, the file
	// request cancelled, and nothing is left (the trace allocator checks).
	item.allocator.make_delete(item.make(false));
}

TEST(VorbisStreamDecoder, InterleavingRoundsToTheNearestSixteenBitValueAndClamps)
{
	float left[] = {1.0f, -1.0f, 0.5f, 0.0f, -0.5f, 2.0f, -3.0f, 1.0f / 65536.0f};
	float right[] = {0.25f, -0.25f, 0.1f, -0.1f, 0.999f, -0.999f, 1e9f, -1e9f};
	float* channels[] = {left, right};
	short out[16];
	EXPECT_EQ(out + 16, VorbisPingPongStreamDecoder::interleave_data(2, channels, out, 8));
	const short expected[16] = {32767, 8192,   -32768, -8192, 16384, 3277,   0,     -3277,
	                            -16384, 32735, 32767,  -32735, -32768, 32767, 0,    -32768};
	for (int i = 0; i < 16; ++i)
		EXPECT_EQ(expected[i], out[i]) << i;
}

TEST(VorbisStreamDecoderDeathTest, AResidentStartTooShortForTheHeadersStopsTheProgram)
{
	EXPECT_DEATH(
	    {
		    StreamedItem item(streamed_ogg(), 100);  // inside the dying statement: the file queue's thread with it
		    VorbisPingPongStreamDecoder* d = item.make(false);
		    d->get_next_chunk();
		    d->get_next_chunk();
	    },
	    "Assertion failed: \\*vorbis");
}

}  // namespace
}  // namespace kelvaron
