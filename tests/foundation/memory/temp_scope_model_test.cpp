// Temporary scopes driven at random against a plain model of the placement and
// page rules: every block's address, every page opened or reclaimed, the pool's
// lists and what the backing allocator holds.

#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/temp_pool.h"
#include "memory_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

using namespace kelvaron;

namespace {

struct ModelPage {
	char* base;
	size_t size;
	size_t used;
	unsigned lowest;
	unsigned highest;
};

bool id_less(unsigned a, unsigned b) { return b - a - 1u < 0x40000000u; }

size_t round_use(size_t used, unsigned align) { return align <= 1 ? used : (used + align - 1) / align * align; }

class PoolModel {
public:
	PoolModel(size_t chunk_size, unsigned reserve_chunks, unsigned next_id)
	    : chunk_size(chunk_size), reserve_chunks(reserve_chunks), next_id(next_id)
	{
	}

	unsigned new_id()
	{
		unsigned id = next_id++;
		if (next_id == 0xFFFFFFFF)
			++next_id;
		ids.push_back(id);
		return id;
	}

	// Where a pool block lands. A page from the backing allocator has no address
	// in the model yet: `fresh` is the block the pool returned, which must start it.
	char* allocate(unsigned id, size_t size, unsigned align, char* fresh, bool backing_fails)
	{
		if (!pages.empty()) {
			ModelPage& back = pages.back();
			size_t at = round_use(back.used, align);
			if (at <= back.size && size <= back.size - at) {
				back.used = at + size;
				if (id_less(back.highest, id))
					back.highest = id;
				if (id_less(id, back.lowest))
					back.lowest = id;
				return back.base + at;
			}
			back.used = at;
		}
		size_t page_size = std::max(size, chunk_size);
		ModelPage page{nullptr, page_size, size, id, id};
		if (!reserve.empty() && reserve.back().size >= page_size) {
			page.base = reserve.back().base;
			page.size = reserve.back().size;
			reserve.pop_back();
		} else {
			asked_backing = true;
			if (backing_fails)
				return nullptr;
			page.base = fresh;
		}
		pages.push_back(page);
		return page.base;
	}

	void release(unsigned id)
	{
		if (ids.back() == id)
			ids.pop_back();
		else
			ids.erase(std::find(ids.begin(), ids.end(), id));
		while (!pages.empty() && back_page_is_free()) {
			if (reserve.size() < reserve_chunks)
				reserve.push_back(pages.back());
			pages.pop_back();
		}
	}

	bool back_page_is_free() const
	{
		const ModelPage& page = pages.back();
		return ids.empty() || id_less(page.highest, ids.front()) || id_less(ids.back(), page.lowest);
	}

	size_t chunk_size;
	unsigned reserve_chunks;
	unsigned next_id;
	std::vector<ModelPage> pages;
	std::vector<ModelPage> reserve;
	std::vector<unsigned> ids;
	bool asked_backing = false;
};

// One live scope: the allocator under test and the model's view of it.
struct Scope {
	std::unique_ptr<Allocator> allocator;
	size_t buffer_size;
	uintptr_t buffer = 0;
	uintptr_t p = 0;
	bool has_id = false;
	unsigned id = 0;
	// What the scope was given, each block filled with the scope's tag: no
	// other block may land on them and their bytes stay while the scope lives.
	std::vector<std::pair<char*, size_t>> blocks;
	unsigned char tag = 0;
};

std::unique_ptr<Allocator> open_scope(TempPool& pool, size_t buffer_size)
{
	if (buffer_size == 256)
		return std::make_unique<TempAllocatorWithStackBuffer<256>>(pool);
	if (buffer_size == 64)
		return std::make_unique<TempAllocatorWithStackBuffer<64>>(pool);
	return std::make_unique<TempAllocatorFromPool>(pool);
}

uintptr_t round_address(uintptr_t p, unsigned align) { return (p + align - 1) / align * align; }

class ScopeRun {
public:
	ScopeRun(unsigned seed, unsigned first_id) : rng(seed), model(4096, 1, first_id)
	{
		backing.fail_above = 100000;
		pool = std::make_unique<TempPool>(backing, 4096, 1);
		pool->set_next_id(TempPool::AllocatorId(first_id));
	}

	void open()
	{
		static const size_t buffer_sizes[] = {256, 64, 0};
		Scope s;
		s.tag = static_cast<unsigned char>(++tags);
		s.buffer_size = buffer_sizes[rng() % 3];
		s.allocator = open_scope(*pool, s.buffer_size);
		if (s.buffer_size) {
			// An empty block at the start learns where the buffer is.
			s.buffer = reinterpret_cast<uintptr_t>(s.allocator->allocate(0, 16));
			ASSERT_EQ(s.buffer % 16, 0u);
			s.p = s.buffer;
		}
		scopes.push_back(std::move(s));
	}

	void close(size_t k)
	{
		check_blocks();
		Scope& s = scopes[k];
		bool had_id = s.has_id;
		unsigned id = s.id;
		s.allocator.reset();
		if (had_id)
			model.release(id);
		scopes.erase(scopes.begin() + static_cast<long>(k));
	}

	void allocate(size_t k, size_t size, unsigned align)
	{
		Scope& s = scopes[k];
		size_t requests = backing.requests.size();
		char* got = static_cast<char*>(s.allocator->allocate(size, align));
		char* fresh = backing.requests.size() > requests ? static_cast<char*>(backing.requests.back().p) : nullptr;
		char* expected;
		keep(s, got, size);
		if (s.buffer_size) {
			unsigned a = align < 4 ? 4 : align;
			uintptr_t p = round_address(s.p, a);
			s.p = p;
			if (p - s.buffer <= s.buffer_size && size <= s.buffer_size - (p - s.buffer)) {
				s.p = p + size;
				ASSERT_EQ(got, reinterpret_cast<char*>(p)) << "buffer block, size " << size << " align " << align;
				ASSERT_EQ(backing.requests.size(), requests);
				return;
			}
			align = a;
		}
		if (!s.has_id) {
			s.id = model.new_id();
			s.has_id = true;
		}
		model.asked_backing = false;
		expected = model.allocate(s.id, size, align, fresh, size > backing.fail_above);
		ASSERT_EQ(got, expected) << "pool block, size " << size << " align " << align;
		if (model.asked_backing) {
			ASSERT_EQ(backing.requests.size(), requests + 1);
			EXPECT_EQ(backing.requests.back().size, std::max(size, size_t(4096)));
		} else {
			ASSERT_EQ(backing.requests.size(), requests);
		}
	}

	// Checked apart from the model, which could share a fault of the pool's
	// rules: a block given out twice, or a page reclaimed under a live block
	// (its bytes then read after the page went back to the heap).
	void keep(Scope& s, char* got, size_t size)
	{
		if (!got || size == 0)
			return;
		for (const Scope& other : scopes)
			for (const auto& [p, n] : other.blocks)
				ASSERT_TRUE(got + size <= p || p + n <= got) << "a block of " << size << " lands on a live one of " << n;
		memset(got, s.tag, size);
		s.blocks.emplace_back(got, size);
	}

	void check_blocks()
	{
		for (const Scope& s : scopes)
			for (const auto& [p, n] : s.blocks)
				ASSERT_TRUE(p[0] == static_cast<char>(s.tag) && p[n - 1] == static_cast<char>(s.tag))
				    << "a live block of " << n << " was overwritten";
	}

	void compare_lists()
	{
		check_blocks();
		const Vector<TempPool::Page>& pages = pool->pages();
		ASSERT_EQ(pages.size(), model.pages.size());
		for (unsigned i = 0; i < pages.size(); ++i) {
			EXPECT_EQ(pages[i].base, model.pages[i].base) << i;
			EXPECT_EQ(pages[i].size, model.pages[i].size) << i;
			EXPECT_EQ(pages[i].used, model.pages[i].used) << i;
			EXPECT_EQ(pages[i].lowest_using_id._id, model.pages[i].lowest) << i;
			EXPECT_EQ(pages[i].highest_using_id._id, model.pages[i].highest) << i;
		}
		const Vector<TempPool::Page>& reserve = pool->reserve();
		ASSERT_EQ(reserve.size(), model.reserve.size());
		for (unsigned i = 0; i < reserve.size(); ++i) {
			EXPECT_EQ(reserve[i].base, model.reserve[i].base);
			EXPECT_EQ(reserve[i].size, model.reserve[i].size);
		}
		// Every page in use or in reserve came from the backing allocator.
		EXPECT_EQ(backing.live.size(), model.pages.size() + model.reserve.size());
	}

	void step()
	{
		unsigned op = rng() % 100;
		if (scopes.empty() || (op < 25 && scopes.size() < 5)) {
			open();
		} else if (op < 40) {
			// Mostly the youngest scope ends; sometimes one ends out of order.
			close(rng() % 5 ? scopes.size() - 1 : rng() % scopes.size());
		} else if (op < 48) {
			compare_lists();
		} else {
			static const unsigned aligns[] = {0, 1, 2, 3, 4, 4, 4, 6, 8, 8, 12, 16, 32, 64};
			size_t k = rng() % 3 ? scopes.size() - 1 : rng() % scopes.size();
			unsigned r = rng() % 100;
			size_t size = r < 70 ? rng() % 80 : r < 92 ? 100 + rng() % 1500 : 3000 + rng() % 120000;
			allocate(k, size, aligns[rng() % (sizeof(aligns) / sizeof(aligns[0]))]);
		}
	}

	void finish()
	{
		while (!scopes.empty())
			close(scopes.size() - 1);
		compare_lists();
		EXPECT_TRUE(pool->pages().empty());
		pool.reset();
		EXPECT_TRUE(backing.live.empty());
	}

	std::mt19937 rng;
	memory_test::RecordingAllocator backing;
	std::unique_ptr<TempPool> pool;
	PoolModel model;
	std::vector<Scope> scopes;
	unsigned tags = 0;
};

// Nested, interleaved and out-of-order scopes, alignments that are not powers of
// two, pages too small for a request, failing page requests and ids that wrap.
TEST(TempMemory, RandomScopesPlaceBlocksAsTheRulesSay)
{
	for (unsigned seed = 1; seed <= 24; ++seed) {
		SCOPED_TRACE(seed);
		ScopeRun run(seed, seed % 3 == 0 ? 0xFFFFFFF8u : 0u);
		for (int i = 0; i < 400 && !testing::Test::HasFatalFailure(); ++i)
			run.step();
		if (!testing::Test::HasFatalFailure())
			run.finish();
		if (testing::Test::HasFailure())
			break;
	}
}

}  // namespace
