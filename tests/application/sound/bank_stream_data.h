#pragma once
// A resource manager over loose compiled data that holds one bank,
// "banks/test", whose stream data is the bytes given: what stream sources read
// a bank item's streamed part from.

#include "application/sound/stream_source.h"
#include "foundation/io/future_input_archive.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/raw_resource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace kelvaron::sound_test {

struct BankStreamData {
	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	IExplodedDatabase* database = nullptr;
	ResourceLoader* loader = nullptr;
	ResourceManager* rm = nullptr;
	io_test::TempDirectory root;
	datagen::Bytes stream;

	explicit BankStreamData(datagen::Bytes stream_data) : stream(std::move(stream_data))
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
	~BankStreamData()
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

// Asks as one update after another would, until the source hands out a chunk
// or reports the end; the nulls in between are the disk (or a decoder) not
// being ready yet.
inline GetNextChunkResult next_chunk(StreamSource& s)
{
	for (int i = 0; i < 5000; ++i) {
		const GetNextChunkResult r = s.get_next_chunk();
		if (r.data || r.is_finished)
			return r;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	ADD_FAILURE() << "no chunk and no end";
	return {};
}

// A blob kept 4-aligned, as the resource manager keeps bank data.
struct AlignedBlob {
	std::vector<uint32_t> words;
	explicit AlignedBlob(const datagen::Bytes& b) : words((b.size() + 3) / 4)
	{
		memcpy(words.data(), b.data(), b.size());
	}
	const SoundResource* resource() const { return reinterpret_cast<const SoundResource*>(words.data()); }
};

}  // namespace kelvaron::sound_test
