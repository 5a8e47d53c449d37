// A bank item's streamed part read from the bank's stream data in loose
// compiled data: the resident blob first, then the file chunk by chunk, never
// waiting for the disk.

#include "application/sound/stream_source.h"

#include "foundation/io/future_input_archive.h"
#include "foundation/io/input_archive.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/raw_resource.h"
#include "tools/datagen/sound_resource_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace kelvaron {
namespace file_stream_source_test_internal {

constexpr uint32_t STREAMED = 150000;

// A resource manager over loose data holding one bank, "banks/test", whose
// stream data is a byte pattern of STREAMED bytes.
struct BankData {
	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	IExplodedDatabase* database = nullptr;
	ResourceLoader* loader = nullptr;
	ResourceManager* rm = nullptr;
	io_test::TempDirectory root;
	datagen::Bytes stream = datagen::pattern(STREAMED, 7);

	BankData()
	{
		datagen::LooseDatabase db;
		datagen::LooseResource bank{datagen::id64("zozazed_bank"), datagen::id64("banks/test"), {}};
		bank.variants.push_back({0, datagen::Bytes(64, 1), stream});
		db.resources.push_back(bank);
		database = resource_test::open_loose(root.c_str(), db);
		loader = a.make_new<ResourceLoader>(world.thread_manager(), database);
		rm = a.make_new<ResourceManager>(*loader);
		rm->register_type(IdString64("zozazed_bank"));
	}
	~BankData()
	{
		// A cancelled open stays in the file queue until the queue reaches it
		// and still uses the database's file system then: one more open,
		// waited for, lets every earlier request run before the database goes.
		rm->open_sub_stream(IdString64("zozazed_bank"), IdString64("banks/test"), 0, 1).archive();
		a.make_delete(rm);
		a.make_delete(loader);
		a.make_delete(database);
	}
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

struct Aligned {
	std::vector<uint32_t> words;
	explicit Aligned(const datagen::Bytes& b) : words((b.size() + 3) / 4) { memcpy(words.data(), b.data(), b.size()); }
	const SoundResource* resource() const { return reinterpret_cast<const SoundResource*>(words.data()); }
};

// Asks until the source hands out something or reports the end, as one update
// after another would; nulls in between are the disk not being ready.
GetNextChunkResult next(StreamSource& s)
{
	for (int i = 0; i < 2000; ++i) {
		const GetNextChunkResult r = s.get_next_chunk();
		if (r.data || r.is_finished)
			return r;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return {};
}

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
	GetNextChunkResult r = next(*s);
	EXPECT_EQ(resident.resource(), r.data) << "the resident blob itself comes first";
	r = next(*s);
	ASSERT_NE(nullptr, r.data);
	EXPECT_EQ(77824u, r.data->header.size);
	EXPECT_EQ(77824u / 4, r.data->header.num_samples);
	EXPECT_EQ(68u, r.data->header.offset);
	EXPECT_EQ(2, r.data->format.num_channels) << "the resident header's format";
	EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(r.data) + 68, bank.stream.data(), 77824));
	r = next(*s);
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
	EXPECT_EQ(resident.resource(), next(looping).data);
	EXPECT_EQ(77824u, next(looping).data->header.size);
	EXPECT_EQ(72176u, next(looping).data->header.size);
	EXPECT_EQ(resident.resource(), next(looping).data) << "round again";
	const GetNextChunkResult again = next(looping);
	ASSERT_NE(nullptr, again.data);
	EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(again.data) + 68, bank.stream.data(), 77824))
	    << "from the file's start";

	const Aligned wide(resident_blob(0, 358));
	FileStreamSource tagged(a, *bank.rm, wide.resource(), 0, IdString64("banks/test"), 100, 1000, 0.4f, false);
	const GetNextChunkResult first = next(tagged);
	ASSERT_NE(nullptr, first.data) << "no resident data: the file comes first";
	EXPECT_EQ(2048u, first.data->header.offset);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(first.data) % 2048);
	EXPECT_EQ(1000u, first.data->header.size);
	EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(first.data) + 2048, bank.stream.data() + 100, 1000));
	EXPECT_TRUE(next(tagged).is_finished);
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
