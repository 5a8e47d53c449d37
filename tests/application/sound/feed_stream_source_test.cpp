// Streams of PCM pushed in by the program: every fed piece is one chunk, kept
// while the voice may still play it; what does not fit the ring is dropped
// with a warning.

#include "application/sound/stream_source.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelvaron {
namespace {

// A null chunk has two meanings, told apart by is_finished: nothing is queued yet, or the stream
// has ended.
TEST(FeedStreamSource, FedPiecesComeOutAsChunksInOrderUntilTheFeederEndsTheStream)
{
	TraceAllocator a("feed test", memory_globals::default_allocator(), true);
	// The arguments after the allocator are channels, sample rate, bits per sample, length in
	// seconds and ring size in bytes. A length of 0xFFFFFFFF is not multiplied by the rate but
	// stands as the sample count itself.
	StreamSource* s = stream_source::make_feed_stream_source(a, 2, 48000, 16, 0xFFFFFFFF, 10000);
	ASSERT_NE(nullptr, s);
	EXPECT_EQ(0xFFFFFFFFu, s->get_resource()->header.num_samples) << "endless";
	EXPECT_EQ(4, s->get_resource()->format.block_align);
	EXPECT_EQ(&a, s->allocator());
	EXPECT_FALSE(s->is_vorbis_stream());
	EXPECT_FALSE(s->is_disk_stream());
	GetNextChunkResult r = s->get_next_chunk();
	EXPECT_TRUE(r.data == nullptr && !r.is_finished) << "nothing fed yet";

	// One stereo 16-bit frame is 4 bytes, so 4000 bytes make 1000 samples. The 2002 bytes make
	// 500: the odd 2 bytes are copied but not counted. With both pieces queued, 6000 more would
	// need over 12000 bytes in a ring of 10000.
	std::vector<uint8_t> first(4000, 1), second(2002, 2), too_big(6000, 3);
	s->feed_data(first.data(), uint32_t(first.size()));
	s->feed_data(second.data(), uint32_t(second.size()));
	// Capturing starts just before the oversized piece, so the warning found in the log belongs to
	// that call.
	testing::internal::CaptureStdout();
	s->feed_data(too_big.data(), uint32_t(too_big.size()));
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, log.find("Audio stream buffer is to small!")) << log;

	r = s->get_next_chunk();
	ASSERT_NE(nullptr, r.data);
	EXPECT_EQ(1000u, r.data->header.num_samples);
	EXPECT_EQ(4000u, r.data->header.size);
	// The PCM bytes start 68 bytes into the chunk; the comparisons below rely on that offset.
	EXPECT_EQ(68u, r.data->header.offset);
	EXPECT_EQ(0, memcmp(reinterpret_cast<const uint8_t*>(r.data) + 68, first.data(), first.size()));
	r = s->get_next_chunk();
	ASSERT_NE(nullptr, r.data);
	EXPECT_EQ(500u, r.data->header.num_samples);
	EXPECT_EQ(0, memcmp(reinterpret_cast<const uint8_t*>(r.data) + 68, second.data(), second.size()));
	r = s->get_next_chunk();
	EXPECT_TRUE(r.data == nullptr && !r.is_finished) << "the piece that did not fit was dropped alone";

	s->feed_data(first.data(), uint32_t(first.size()));
	// A null pointer with size 0 is how the feeder ends the stream.
	s->feed_data(nullptr, 0);
	r = s->get_next_chunk();
	EXPECT_TRUE(r.data == nullptr && r.is_finished) << "the end comes before what is still queued";
	a.make_delete(s);
}

// The voice asks for the next chunk while it still plays the last one: that
// one stays as it was handed out, whatever is fed meanwhile into the ring.
TEST(FeedStreamSource, AChunkStaysWholeWhileTheNextIsHandedOutAndMoreIsFed)
{
	TraceAllocator a("feed test", memory_globals::default_allocator(), true);
	// Room for two pieces of 1000 bytes with their headers, and less than a
	// third at the end: the third piece goes to the start of the ring.
	StreamSource* s = stream_source::make_feed_stream_source(a, 1, 48000, 16, 0xFFFFFFFF, 2600);
	// With 68 bytes of header, two pieces take 2136 of the 2600 bytes. The third needs 568 and
	// only 464 are left at the end.
	ASSERT_NE(nullptr, s);
	// Reads through r.data, so each chunk is asserted non-null before it is passed in.
	auto pcm = [](const GetNextChunkResult& r) { return reinterpret_cast<const uint8_t*>(r.data) + 68; };
	const std::vector<uint8_t> first(1000, 1), second(1000, 2), third(500, 3), fourth(1000, 4);
	s->feed_data(first.data(), uint32_t(first.size()));
	const GetNextChunkResult one = s->get_next_chunk();
	ASSERT_NE(nullptr, one.data);
	s->feed_data(second.data(), uint32_t(second.size()));
	const GetNextChunkResult two = s->get_next_chunk();
	ASSERT_NE(nullptr, two.data);
	// Both earlier chunks have been handed out by now, and the older one must still be intact
	// after this feed.
	s->feed_data(third.data(), uint32_t(third.size()));
	EXPECT_EQ(1000u, one.data->header.size);
	EXPECT_EQ(0, memcmp(pcm(one), first.data(), first.size())) << "the chunk the voice still plays was overwritten";
	const GetNextChunkResult three = s->get_next_chunk();
	ASSERT_NE(nullptr, three.data);
	s->feed_data(fourth.data(), uint32_t(fourth.size()));
	// From here the first chunk is no longer checked. The guarantee tested covers the newest chunk
	// and the one handed out before it.
	EXPECT_EQ(0, memcmp(pcm(two), second.data(), second.size()));
	EXPECT_EQ(500u, three.data->header.size);
	EXPECT_EQ(0, memcmp(pcm(three), third.data(), third.size()));
	const GetNextChunkResult four = s->get_next_chunk();
	ASSERT_NE(nullptr, four.data);
	EXPECT_EQ(0, memcmp(pcm(three), third.data(), third.size()));
	EXPECT_EQ(0, memcmp(pcm(four), fourth.data(), fourth.size()));
	a.make_delete(s);
	// Deleting the source must give back everything it took from the allocator.
	EXPECT_EQ(0u, a.allocations());
}

// Refusal means a null result and a logged message, tried with 0 and 9 channels, 12 bits and a
// rate of 0.
TEST(FeedStreamSource, AFormatNoVoicePlaysIsRefusedAndTheDestructorCallbackRuns)
{
	TraceAllocator a("feed test", memory_globals::default_allocator(), true);
	testing::internal::CaptureStdout();
	EXPECT_EQ(nullptr, stream_source::make_feed_stream_source(a, 0, 48000, 16, 1, 1000));
	EXPECT_EQ(nullptr, stream_source::make_feed_stream_source(a, 9, 48000, 16, 1, 1000));
	EXPECT_EQ(nullptr, stream_source::make_feed_stream_source(a, 2, 48000, 12, 1, 1000));
	EXPECT_EQ(nullptr, stream_source::make_feed_stream_source(a, 2, 0, 16, 1, 1000));
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, log.find("A fed stream of 9 channels, 16 bits at 48000 Hz cannot be played.")) << log;

	StreamSource* s = stream_source::make_feed_stream_source(a, 1, 22050, 8, 2, 1000);
	ASSERT_NE(nullptr, s);
	// 22050 samples per second for 2 seconds make 44100.
	EXPECT_EQ(44100u, s->get_resource()->header.num_samples);
	struct Seen {
		void* object = nullptr;
		StreamSource* source = nullptr;
		void* data = nullptr;
	} seen;
	// Only the addresses of these two matter, as distinct values to recognise.
	int object = 0, data = 0;
	s->set_destructor_callback(
	    &object,
	    [](void* o, StreamSource* source, void* d) {
		    // The lambda captures nothing, so it can serve as a plain function pointer; it reaches
		    // the local record through the data pointer, which must then point to a Seen*.
		    Seen* seen_by = *static_cast<Seen**>(d);
		    seen_by->object = o;
		    seen_by->source = source;
		    seen_by->data = d;
	    },
	    &data);
	Seen* seen_ptr = &seen;
	// Has to replace the first data pointer before the source is deleted, because that one points
	// to an int, which the callback would read as a Seen*.
	s->set_destructor_callback_data(&seen_ptr);
	EXPECT_EQ(&seen_ptr, s->get_destructor_callback_data());
	// Keeps the address for the comparison after deletion; it is never dereferenced.
	StreamSource* gone = s;
	// The callback runs during this call, so seen and seen_ptr must still be alive here.
	a.make_delete(s);
	EXPECT_EQ(&object, seen.object);
	EXPECT_EQ(gone, seen.source);
	EXPECT_EQ(static_cast<void*>(&seen_ptr), seen.data);
}

}  // namespace
}  // namespace kelvaron
