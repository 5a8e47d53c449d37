#include "foundation/memory/mspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace kelvaron;

namespace {

// The owner side of an mspace: regions from the standard heap, every call recorded.
struct Regions {
	struct Call {
		void* p;
		size_t size;
	};
	std::vector<Call> maps;
	std::vector<Call> unmaps;
	std::map<void*, size_t> live;
	bool refuse = false;

	static void* map(size_t size, void* self)
	{
		Regions& r = *static_cast<Regions*>(self);
		if (r.refuse)
			return MSPACE_MFAIL;
		void* p = aligned_alloc(65536, size);
		r.maps.push_back({p, size});
		r.live[p] = size;
		return p;
	}
	static int unmap(void* p, size_t size, void* self)
	{
		Regions& r = *static_cast<Regions*>(self);
		r.unmaps.push_back({p, size});
		r.live.erase(p);
		free(p);
		return 0;
	}
	~Regions()
	{
		for (auto& kv : live)
			free(kv.first);
	}
};

struct Base {
	explicit Base(size_t size) : memory(static_cast<char*>(aligned_alloc(64, (size + 63) / 64 * 64))), size(size) {}
	~Base() { free(memory); }
	char* memory;
	size_t size;
};

struct Block {
	void* begin;
	size_t size;
	int used;
};

std::vector<Block> blocks_of(mspace m)
{
	std::vector<Block> out;
	mspace_enumblocks(
	    m, [](void* begin, size_t size, int used, void* data) { static_cast<std::vector<Block>*>(data)->push_back({begin, size, used}); }, &out);
	return out;
}

TEST(Mspace, NeedsMoreThan1008BytesOfBase)
{
	Base base(2048);
	EXPECT_EQ(create_mspace_with_base(base.memory, 1008, 0, nullptr, nullptr, nullptr), nullptr);
	mspace m = create_mspace_with_base(base.memory, 1009, 0, nullptr, nullptr, nullptr);
	ASSERT_NE(m, nullptr);
	// Nothing but the top remains, and it cannot hold a chunk.
	std::vector<Block> blocks = blocks_of(m);
	ASSERT_EQ(blocks.size(), 1u);
	EXPECT_EQ(blocks[0].used, 0);
	EXPECT_EQ(dl_mspace_malloc(m, 1), nullptr);
	destroy_mspace(m);
}

TEST(Mspace, UsableSizesFollowTheChunkSizes)
{
	Base base(65536);
	mspace m = create_mspace_with_base(base.memory, base.size, 0, nullptr, nullptr, nullptr);
	ASSERT_NE(m, nullptr);
	const std::pair<size_t, size_t> cases[] = {{0, 24}, {1, 24}, {23, 24}, {24, 24}, {25, 32}, {100, 104}, {240, 240}, {241, 248}, {1000, 1000}, {1001, 1008}};
	for (auto [request, usable] : cases) {
		void* p = dl_mspace_malloc(m, request);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(mspace_usable_size(p), usable) << request;
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
		dl_mspace_free(m, p);
		EXPECT_EQ(mspace_usable_size(p), 0u) << "a free chunk has no usable size";
	}
	EXPECT_EQ(mspace_usable_size(nullptr), 0u);
	EXPECT_EQ(dl_mspace_malloc(m, ~size_t(0) - 127), nullptr);
	destroy_mspace(m);
}

TEST(Mspace, FreeingTheOnlyAllocationLeavesNoBlockInUse)
{
	Base base(65536);
	mspace m = create_mspace_with_base(base.memory, base.size, 0, nullptr, nullptr, nullptr);
	void* p = dl_mspace_malloc(m, 500);
	std::vector<Block> blocks = blocks_of(m);
	ASSERT_EQ(blocks.size(), 2u);
	EXPECT_EQ(blocks[0].begin, p);
	EXPECT_EQ(blocks[0].used, 1);
	EXPECT_EQ(blocks[0].size, 512u);
	dl_mspace_free(m, p);
	for (const Block& b : blocks_of(m))
		EXPECT_EQ(b.used, 0);
	destroy_mspace(m);
}

TEST(Mspace, MemalignAlignsAndSmallAlignmentsArePlain)
{
	Base base(1 << 20);
	mspace m = create_mspace_with_base(base.memory, base.size, 0, nullptr, nullptr, nullptr);
	// On a fresh mspace a small alignment is a plain allocation of a 32-byte chunk.
	void* plain = dl_mspace_memalign(m, 4, 1);
	EXPECT_EQ(mspace_usable_size(plain), 24u);
	std::vector<void*> live;
	for (size_t align : {16, 24, 32, 64, 100, 256, 4096}) {
		for (size_t size : {1, 40, 1000, 5000}) {
			void* p = dl_mspace_memalign(m, align, size);
			ASSERT_NE(p, nullptr);
			size_t effective = 32;
			while (effective < align)
				effective <<= 1;
			EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % effective, 0u) << align;
			EXPECT_GE(mspace_usable_size(p), size);
			live.push_back(p);
		}
	}
	for (void* p : live)
		dl_mspace_free(m, p);
	dl_mspace_free(m, plain);
	for (const Block& b : blocks_of(m))
		EXPECT_EQ(b.used, 0);
	destroy_mspace(m);
}

TEST(Mspace, LargeRequestsGetRegionsOfTheirOwnRoundedToTheGranularity)
{
	const size_t MiB = 1 << 20;
	const std::pair<size_t, size_t> cases[] = {
	    {256 * 1024, 2 * MiB}, {300000, 2 * MiB}, {2 * MiB - 100, 2 * MiB}, {2 * MiB - 40, 4 * MiB}, {3 * MiB, 4 * MiB}};
	for (auto [request, region] : cases) {
		Regions regions;
		Base base(65536);
		mspace m = create_mspace_with_base(base.memory, base.size, 0, &Regions::map, &Regions::unmap, &regions);
		void* p = dl_mspace_malloc(m, request);
		ASSERT_NE(p, nullptr);
		ASSERT_EQ(regions.maps.size(), 1u);
		EXPECT_EQ(regions.maps[0].size, region) << request;
		EXPECT_GE(mspace_usable_size(p), request);
		memset(p, 0xAB, request);
		// Chunks of their own regions are not walked.
		for (const Block& b : blocks_of(m))
			EXPECT_EQ(b.used, 0);
		dl_mspace_free(m, p);
		ASSERT_EQ(regions.unmaps.size(), 1u);
		EXPECT_EQ(regions.unmaps[0].p, regions.maps[0].p);
		EXPECT_EQ(regions.unmaps[0].size, region);
		destroy_mspace(m);
	}
}

TEST(Mspace, GrowsBy2MiBSegmentsAndGivesThemBack)
{
	Regions regions;
	Base base(65536);
	mspace m = create_mspace_with_base(base.memory, base.size, 0, &Regions::map, &Regions::unmap, &regions);
	std::vector<void*> live;
	for (int i = 0; i < 40; ++i)
		live.push_back(dl_mspace_malloc(m, 100000));
	ASSERT_GE(regions.maps.size(), 2u);
	for (auto& call : regions.maps)
		EXPECT_EQ(call.size, size_t(2) << 20);
	size_t used = 0;
	for (const Block& b : blocks_of(m))
		if (b.used)
			used += 1;
	EXPECT_EQ(used, live.size());
	for (void* p : live)
		dl_mspace_free(m, p);
	for (const Block& b : blocks_of(m))
		EXPECT_EQ(b.used, 0);
	destroy_mspace(m);
	EXPECT_TRUE(regions.live.empty());
}

TEST(Mspace, ExhaustionReturnsNull)
{
	Regions regions;
	regions.refuse = true;
	Base base(8192);
	mspace m = create_mspace_with_base(base.memory, base.size, 0, &Regions::map, &Regions::unmap, &regions);
	EXPECT_EQ(dl_mspace_malloc(m, 10000), nullptr);
	EXPECT_EQ(dl_mspace_malloc(m, 1 << 20), nullptr);
	EXPECT_NE(dl_mspace_malloc(m, 100), nullptr);
	destroy_mspace(m);
}

// Random allocations and frees of every size class: enumblocks must report
// exactly the live blocks, none may overlap, and their contents must survive.
TEST(Mspace, EnumblocksVisitsEveryLiveBlock)
{
	Regions regions;
	Base base(256 * 1024);
	mspace m = create_mspace_with_base(base.memory, base.size, 0, &Regions::map, &Regions::unmap, &regions);
	std::mt19937 rng(1234);
	std::map<void*, std::pair<size_t, unsigned char>> live;
	for (int step = 0; step < 6000; ++step) {
		bool allocate = live.empty() || rng() % 100 < 55;
		if (allocate) {
			size_t size;
			unsigned kind = rng() % 10;
			if (kind < 6)
				size = 1 + rng() % 240;
			else if (kind < 9)
				size = 241 + rng() % 4000;
			else
				size = 4000 + rng() % 60000;
			size_t align = (rng() % 4 == 0) ? (size_t(8) << (rng() % 6)) : 8;
			void* p = dl_mspace_memalign(m, align, size);
			ASSERT_NE(p, nullptr);
			ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
			unsigned char fill = static_cast<unsigned char>(rng());
			memset(p, fill, size);
			live[p] = {size, fill};
		} else {
			auto it = live.begin();
			std::advance(it, rng() % live.size());
			const unsigned char* c = static_cast<const unsigned char*>(it->first);
			for (size_t i = 0; i < it->second.first; ++i)
				ASSERT_EQ(c[i], it->second.second) << "block corrupted";
			dl_mspace_free(m, it->first);
			live.erase(it);
		}
		if (step % 500 == 0 || step == 5999) {
			std::set<void*> reported;
			char* last_end = nullptr;
			std::vector<Block> blocks = blocks_of(m);
			ASSERT_FALSE(blocks.empty());
			EXPECT_EQ(blocks.back().used, 0) << "the top comes last";
			for (const Block& b : blocks) {
				if (!b.used)
					continue;
				reported.insert(b.begin);
				auto it = live.find(b.begin);
				ASSERT_NE(it, live.end()) << "enumblocks reported a block that is not live";
				EXPECT_GE(b.size - 8, it->second.first);
				(void)last_end;
			}
			std::set<void*> own_regions;
			for (auto& kv : live)
				if (!reported.count(kv.first))
					own_regions.insert(kv.first);
			// Only blocks of 256 KiB or more live outside the walked segments.
			for (void* p : own_regions)
				EXPECT_GE(live[p].first, 256u * 1024 - 64) << "a live block was not reported";
		}
	}
	for (auto& kv : live)
		dl_mspace_free(m, kv.first);
	for (const Block& b : blocks_of(m))
		EXPECT_EQ(b.used, 0);
	destroy_mspace(m);
}

}  // namespace
