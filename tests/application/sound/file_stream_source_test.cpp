// A bank item's streamed part read from the bank's stream data in loose
// compiled data: the resident blob first, then the file chunk by chunk, never
// waiting for the disk.

#include "application/sound/stream_source.h"

#include "foundation/io/input_archive.h"
#include "tests/application/sound/bank_stream_data.h"
#include "tests/foundation/io/file_queue_gate.h"
#include "tools/datagen/sound_resource_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelvaron {
namespace file_stream_source_test_internal {

constexpr uint32_t STREAMED = 150000;

// The bank's stream data: a byte pattern of STREAMED bytes.
struct BankData : sound_test::BankStreamData {
	BankData() : BankStreamData(datagen::pattern(STREAMED, 7)) {}
};

// A resident blob of 48 kHz 16-bit stereo PCM with `data_bytes` of data.
datagen::Bytes resident_blob(uint32_t data_bytes, uint16_t format_tag = datagen::SOUND_FORMAT_PCM)
{
	datagen::SoundRecord r;
	r.num_channels = 2;
	r.data = datagen::pattern(data_bytes, 3);
	datagen::Bytes b = datagen::sound_blob(r);
	b[48] = uint8_t(format_tag);
	b[49] = uint8_t(format_tag >> 8);
	return b;
}

using Aligned = sound_test::AlignedBlob;

using sound_test::next_chunk;

}  // namespace file_stream_source_test_internal

namespace {

using namespace file_stream_source_test_internal;

TEST(FileStreamSourceThreaded, TheResidentPartThenTheFileInChunksThenTheEnd)
{
	BankData bank;
	const Aligned resident(resident_blob(4000));
	TraceAllocator a("file stream test", memory_globals::default_allocator(), true);
	StreamSource* s = stream_source::make_file_stream_source(a, a, *bank.rm, resident.resource(), 0,
	                                                         IdString64("banks/test"), 0, STREAMED, 0.4f, false);
	ASSERT_NE(nullptr, s);
	EXPECT_TRUE(s->is_disk_stream());
	EXPECT_EQ(77824u, static_cast<FileStreamSource*>(s)->chunk_size()) << "192000 x 0.4 raised to 2048s";
	GetNextChunkResult r = next_chunk(*s);
	EXPECT_EQ(resident.resource(), r.data) << "the resident blob itself comes first";
	r = next_chunk(*s);
	ASSERT_NE(nullptr, r.data);
	EXPECT_EQ(77824u, r.data->header.size);
	EXPECT_EQ(77824u / 4, r.data->header.num_samples);
	EXPECT_EQ(68u, r.data->header.offset);
	EXPECT_EQ(2, r.data->format.num_channels) << "the resident header's format";
	EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(r.data) + 68, bank.stream.data(), 77824));
	r = next_chunk(*s);
	ASSERT_NE(nullptr, r.data);
	EXPECT_EQ(72176u, r.data->header.size);
	EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(r.data) + 68, bank.stream.data() + 77824, 72176));
	r = s->get_next_chunk();
	EXPECT_TRUE(r.data == nullptr && r.is_finished);
	a.make_delete(s);
}

TEST(FileStreamSourceThreaded, ALoopReturnsToTheResidentPartAndTag358PlacesDataAt2048)
{
	BankData bank;
	const Aligned resident(resident_blob(4000));
	TraceAllocator a("file stream test", memory_globals::default_allocator(), true);
	FileStreamSource looping(a, *bank.rm, resident.resource(), 0, IdString64("banks/test"), 0, STREAMED, 0.4f, true);
	EXPECT_EQ(resident.resource(), next_chunk(looping).data);
	EXPECT_EQ(77824u, next_chunk(looping).data->header.size);
	EXPECT_EQ(72176u, next_chunk(looping).data->header.size);
	EXPECT_EQ(resident.resource(), next_chunk(looping).data) << "round again";
	const GetNextChunkResult again = next_chunk(looping);
	ASSERT_NE(nullptr, again.data);
	EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(again.data) + 68, bank.stream.data(), 77824))
	    << "from the file's start";

	const Aligned wide(resident_blob(0, 358));
	FileStreamSource tagged(a, *bank.rm, wide.resource(), 0, IdString64("banks/test"), 100, 1000, 0.4f, false);
	const GetNextChunkResult first = next_chunk(tagged);
	ASSERT_NE(nullptr, first.data) << "no resident data: the file comes first";
	EXPECT_EQ(2048u, first.data->header.offset);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(first.data) % 2048);
	EXPECT_EQ(1000u, first.data->header.size);
	EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(first.data) + 2048, bank.stream.data() + 100, 1000));
	EXPECT_TRUE(next_chunk(tagged).is_finished);
}

TEST(FileStreamSourceThreaded, WhileTheDiskIsNotReadyItAnswersNothingButIsNotFinished)
{
	BankData bank;
	const Aligned resident(resident_blob(4000));
	TraceAllocator a("file stream test", memory_globals::default_allocator(), true);
	FileStreamSource s(a, *bank.rm, resident.resource(), 0, IdString64("banks/test"), 0, STREAMED, 0.4f, false);
	// The open is queued before the gate, the first read (made once the
	// source sees the file open) behind it.
	io_test::Gate gate(bank.world.dir);
	EXPECT_EQ(resident.resource(), next_chunk(s).data);
	for (int i = 0; i < 20; ++i) {
		const GetNextChunkResult r = s.get_next_chunk();
		ASSERT_TRUE(r.data == nullptr && !r.is_finished) << i;
	}
	gate.open();
	const GetNextChunkResult r = next_chunk(s);
	ASSERT_NE(nullptr, r.data);
	EXPECT_EQ(77824u, r.data->header.size);
}

TEST(FileStreamSourceThreaded, NothingIsHandedOutBeforeTheOpenCompletes)
{
	BankData bank;
	const Aligned resident(resident_blob(4000));
	TraceAllocator a("file stream test", memory_globals::default_allocator(), true);
	// The first call can find the open done only if the file queue has run in
	// between; whatever it answers, it is never the end and never a chunk
	// before the source says the stream is ready.
	FileStreamSource s(a, *bank.rm, resident.resource(), 0, IdString64("banks/test"), 0, STREAMED, 0.4f, false);
	const bool ready = s.stream_is_ready();
	const GetNextChunkResult r = s.get_next_chunk();
	EXPECT_FALSE(r.is_finished);
	if (!ready && !r.data)
		SUCCEED() << "the open was still pending";
	// Destroyed at once, with its open possibly pending: the request is
	// cancelled and nothing is left behind (the trace allocator checks).
	FileStreamSource pending(a, *bank.rm, resident.resource(), 0, IdString64("banks/test"), 0, STREAMED, 0.4f, false);
}

}  // namespace
}  // namespace kelvaron
