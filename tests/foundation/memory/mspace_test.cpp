#include "foundation/memory/mspace.h"
#include "tests/foundation/memory/memory_test_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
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

// The owner side as the page allocator behaves: regions are cut from one address
// range in 2 MiB units, each new one directly above (or below) the one before
// when that space is free, so the mspace meets neighbouring regions and joins
// them. Every unit is handed out and given back exactly once.
class NeighbourRegions {
public:
	enum Direction { UPWARDS, DOWNWARDS };
	static constexpr size_t UNIT = size_t(2) << 20;
	static constexpr size_t UNITS = 48;

	explicit NeighbourRegions(Direction direction)
	    : _direction(direction), _used(UNITS, false), _next(direction == UPWARDS ? 0 : UNITS)
	{
		void* p = mmap(nullptr, UNIT * UNITS, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		_arena = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
	}
	~NeighbourRegions()
	{
		if (_arena)
			munmap(_arena, UNIT * UNITS);
	}

	static void* map(size_t size, void* self) { return static_cast<NeighbourRegions*>(self)->take(size); }
	static int unmap(void* p, size_t size, void* self) { return static_cast<NeighbourRegions*>(self)->give_back(p, size); }

	bool valid() const { return _arena != nullptr; }
	size_t units_in_use() const { return static_cast<size_t>(std::count(_used.begin(), _used.end(), true)); }
	char* arena() const { return _arena; }

	std::vector<Regions::Call> maps;
	std::vector<std::string> faults;

private:
	bool free_run(size_t first, size_t n) const
	{
		if (first + n > UNITS)
			return false;
		for (size_t i = first; i < first + n; ++i)
			if (_used[i])
				return false;
		return true;
	}
	void* take(size_t size)
	{
		if (size % UNIT != 0) {
			faults.push_back("a region of " + std::to_string(size) + " bytes");
			return MSPACE_MFAIL;
		}
		size_t n = size / UNIT;
		size_t first = UNITS;
		if (_direction == UPWARDS) {
			if (free_run(_next, n))
				first = _next;
			for (size_t i = 0; first == UNITS && i + n <= UNITS; ++i)
				if (free_run(i, n))
					first = i;
			if (first != UNITS)
				_next = first + n;
		} else {
			if (_next >= n && free_run(_next - n, n))
				first = _next - n;
			for (size_t i = UNITS - n + 1; first == UNITS && i-- > 0;)
				if (free_run(i, n))
					first = i;
			if (first != UNITS)
				_next = first;
		}
		if (first == UNITS)
			return MSPACE_MFAIL;
		for (size_t i = first; i < first + n; ++i)
			_used[i] = true;
		maps.push_back({_arena + first * UNIT, size});
		return _arena + first * UNIT;
	}
	int give_back(void* p, size_t size)
	{
		size_t offset = static_cast<size_t>(static_cast<char*>(p) - _arena);
		if (static_cast<char*>(p) < _arena || offset % UNIT != 0 || size % UNIT != 0 || offset + size > UNIT * UNITS) {
			faults.push_back("gave back a range that is not whole units");
			return -1;
		}
		for (size_t i = offset / UNIT; i < (offset + size) / UNIT; ++i) {
			if (!_used[i])
				faults.push_back("gave back unit " + std::to_string(i) + " that was not handed out");
			_used[i] = false;
		}
		// The contents of a given-back region must not be relied on.
		memset(p, 0xDD, size);
		return 0;
	}

	Direction _direction;
	char* _arena = nullptr;
	std::vector<bool> _used;
	size_t _next;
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
		EXPECT_EQ(mspace_inuse_size(p), usable) << request;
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
		// Above every answer for a chunk that shares a region.
		EXPECT_EQ(mspace_inuse_size(p), mspace_usable_size(p) + 8) << request;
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

// all_bytes a block of memcmp at a time: the model tests check megabytes.
bool filled_with(const char* p, size_t n, unsigned char value)
{
	static char pattern[4096];
	memset(pattern, value, sizeof(pattern));
	for (size_t at = 0; at < n; at += sizeof(pattern))
		if (memcmp(p + at, pattern, std::min(sizeof(pattern), n - at)) != 0)
			return false;
	return true;
}

// Blocks too large for a segment's top live in regions of their own, which the
// block walk does not visit.
constexpr size_t OWN_REGION_REQUEST = 256 * 1024 - 64;

// The blocks a random test holds, each filled with a byte of its own: contents
// must survive, live blocks never overlap, and the walk reports exactly the live
// blocks of the segments.
class LiveBlocks {
public:
	testing::AssertionResult allocate(mspace m, size_t align, size_t size, unsigned char fill)
	{
		char* p = static_cast<char*>(dl_mspace_memalign(m, align, size));
		if (!p)
			return testing::AssertionFailure() << "no block of " << size;
		if (reinterpret_cast<uintptr_t>(p) % align != 0)
			return testing::AssertionFailure() << "a block not aligned to " << align;
		memset(p, fill, size);
		_live[p] = {size, fill};
		return testing::AssertionSuccess();
	}
	testing::AssertionResult free_one(mspace m, unsigned pick)
	{
		auto it = _live.begin();
		std::advance(it, pick % _live.size());
		if (!filled_with(it->first, it->second.size, it->second.fill))
			return testing::AssertionFailure() << "block corrupted";
		dl_mspace_free(m, it->first);
		_live.erase(it);
		return testing::AssertionSuccess();
	}
	testing::AssertionResult free_all(mspace m)
	{
		while (!_live.empty())
			if (testing::AssertionResult r = free_one(m, 0); !r)
				return r;
		return testing::AssertionSuccess();
	}
	testing::AssertionResult match_the_walk(mspace m) const
	{
		char* end = nullptr;
		for (auto& [p, l] : _live) {
			if (p < end)
				return testing::AssertionFailure() << "two live blocks overlap";
			end = p + l.size;
		}
		std::vector<Block> blocks = blocks_of(m);
		if (blocks.empty() || blocks.back().used)
			return testing::AssertionFailure() << "the walk does not end with the top";
		std::set<char*> reported;
		for (const Block& b : blocks) {
			if (!b.used)
				continue;
			char* p = static_cast<char*>(b.begin);
			auto it = _live.find(p);
			if (it == _live.end())
				return testing::AssertionFailure() << "the walk reported a block that is not live";
			if (b.size - 8 < it->second.size)
				return testing::AssertionFailure() << "the walk reported a block smaller than it is";
			reported.insert(p);
		}
		for (auto& [p, l] : _live)
			if (!reported.count(p) && l.size < OWN_REGION_REQUEST)
				return testing::AssertionFailure() << "a live block of " << l.size << " bytes was not reported";
		return testing::AssertionSuccess();
	}
	bool empty() const { return _live.empty(); }

private:
	struct Live {
		size_t size;
		unsigned char fill;
	};
	std::map<char*, Live> _live;
};

// Random allocations and frees of every size class checked against the model.
TEST(Mspace, EnumblocksVisitsEveryLiveBlock)
{
	Regions regions;
	Base base(256 * 1024);
	mspace m = create_mspace_with_base(base.memory, base.size, 0, &Regions::map, &Regions::unmap, &regions);
	std::mt19937 rng(1234);
	LiveBlocks live;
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
			ASSERT_TRUE(live.allocate(m, align, size, static_cast<unsigned char>(rng()))) << "step " << step;
		} else {
			ASSERT_TRUE(live.free_one(m, rng())) << "step " << step;
		}
		if (step % 500 == 0 || step == 5999) {
			ASSERT_TRUE(live.match_the_walk(m)) << "step " << step;
		}
	}
	ASSERT_TRUE(live.free_all(m));
	for (const Block& b : blocks_of(m))
		EXPECT_EQ(b.used, 0);
	destroy_mspace(m);
}

// An mspace over regions handed out side by side, upwards or downwards. Each
// test frees what it allocated; then the walk must find nothing in use, and
// destroying the mspace must give every unit back exactly once.
class MspaceOverNeighbours : public testing::TestWithParam<NeighbourRegions::Direction> {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(regions.valid());
		m = create_mspace_with_base(base.memory, base.size, 0, &NeighbourRegions::map, &NeighbourRegions::unmap,
		                            &regions);
		ASSERT_NE(m, nullptr);
	}
	void TearDown() override
	{
		if (!m)
			return;
		for (const Block& b : blocks_of(m))
			EXPECT_EQ(b.used, 0);
		destroy_mspace(m);
		EXPECT_EQ(0u, regions.units_in_use());
		EXPECT_TRUE(regions.faults.empty()) << regions.faults.front();
	}
	bool upwards() const { return GetParam() == NeighbourRegions::UPWARDS; }

	NeighbourRegions regions{GetParam()};
	Base base{65536};
	mspace m = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Directions, MspaceOverNeighbours,
                         testing::Values(NeighbourRegions::UPWARDS, NeighbourRegions::DOWNWARDS),
                         [](const testing::TestParamInfo<NeighbourRegions::Direction>& info) {
	                         return std::string(info.param == NeighbourRegions::UPWARDS ? "upwards" : "downwards");
                         });

// Regions handed out side by side join into one segment: blocks cross the
// border between them and the walk reports every block.
TEST_P(MspaceOverNeighbours, RegionsJoinIntoOneSegment)
{
	std::vector<void*> live;
	while (regions.maps.size() < 3) {
		void* p = dl_mspace_malloc(m, 100000);
		ASSERT_NE(p, nullptr);
		memset(p, static_cast<int>(live.size() & 0xFF), 100000);
		live.push_back(p);
	}
	for (size_t i = 1; i < regions.maps.size(); ++i) {
		const Regions::Call& before = regions.maps[i - 1];
		const Regions::Call& now = regions.maps[i];
		if (upwards())
			ASSERT_EQ(static_cast<char*>(before.p) + before.size, now.p);
		else
			ASSERT_EQ(static_cast<char*>(now.p) + now.size, before.p);
	}
	size_t used = 0;
	for (const Block& b : blocks_of(m))
		used += b.used ? 1 : 0;
	EXPECT_EQ(live.size(), used) << "the walk stopped short of a joined region";
	if (upwards()) {
		// The top runs on into the region above; a region below is cut from
		// its start, so there the border stays between blocks.
		char* border = static_cast<char*>(regions.maps[1].p);
		bool crossing = false;
		for (void* p : live)
			crossing = crossing || (static_cast<char*>(p) < border && static_cast<char*>(p) + 100000 > border);
		EXPECT_TRUE(crossing) << "no block spans the border of two joined regions";
	}
	for (size_t i = 0; i < live.size(); ++i) {
		ASSERT_TRUE(memory_test::all_bytes(live[i], 100000, static_cast<unsigned char>(i & 0xFF))) << i;
		dl_mspace_free(m, live[i]);
	}
}

// Random allocations and frees of every size, checked against the model.
TEST_P(MspaceOverNeighbours, RandomUseMatchesAModel)
{
	std::mt19937 rng(upwards() ? 77 : 78);
	LiveBlocks live;
	size_t peak_units = 0;
	for (int step = 0; step < 8000; ++step) {
		// Phases of growth and of shrinking, so that regions are taken, joined,
		// trimmed and given back again and again.
		bool growing = (step / 1000) % 2 == 0;
		bool allocate = live.empty() || rng() % 100 < (growing ? 70u : 30u);
		if (allocate) {
			unsigned kind = rng() % 20;
			size_t size = kind < 10 ? 1 + rng() % 240 : kind < 18 ? 241 + rng() % 60000 : 100000 + rng() % 400000;
			size_t align = rng() % 5 == 0 ? size_t(8) << (rng() % 7) : 8;
			ASSERT_TRUE(live.allocate(m, align, size, static_cast<unsigned char>(rng()))) << "step " << step;
		} else {
			ASSERT_TRUE(live.free_one(m, rng())) << "step " << step;
		}
		peak_units = std::max(peak_units, regions.units_in_use());
		if (step % 250 == 0) {
			ASSERT_TRUE(live.match_the_walk(m)) << "step " << step;
		}
	}
	EXPECT_GE(peak_units, 4u) << "the test never needed several regions";
	ASSERT_TRUE(live.free_all(m));
}

}  // namespace
