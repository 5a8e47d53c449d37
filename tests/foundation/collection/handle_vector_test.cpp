// Handle vectors, index sets and bit masks.

#include "foundation/collection/bit_mask.h"
#include "foundation/collection/handle_vector.h"
#include "foundation/collection/index_set.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace kelvaron {
namespace {

Allocator& a() { return memory_globals::default_allocator(); }

TEST(HandleVector, IdsAreReusedLastInFirstOut)
{
	HandleVector<int> v(a());
	HandleVectorHandle h0 = v.new_handle(), h1 = v.new_handle(), h2 = v.new_handle();
	EXPECT_EQ(h0.id, 0u);
	EXPECT_EQ(h1.id, 1u);
	EXPECT_EQ(h2.id, 2u);
	// Id 1 is released first and id 0 second, so the next two handles take 0 and then 1. The third
	// finds no released id and gets the new id 3, which makes four items.
	v.erase(h1);
	v.erase(h0);
	EXPECT_EQ(v.new_handle().id, 0u);
	EXPECT_EQ(v.new_handle().id, 1u);
	EXPECT_EQ(v.new_handle().id, 3u);
	EXPECT_EQ(v.size(), 4u);
	EXPECT_EQ(HandleVectorHandle().id, 0xFFFFFFFFu);
}

TEST(HandleVector, ErasingSwapsTheLastItemIntoTheHole)
{
	HandleVector<int> v(a());
	HandleVectorHandle h[3];
	for (int i = 0; i < 3; ++i) {
		h[i] = v.new_handle();
		v[h[i]] = 10 * i;
	}
	v.erase(h[2]);
	EXPECT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0u], 0);
	EXPECT_EQ(v[1u], 10);

	h[2] = v.new_handle();
	v[h[2]] = 20;
	// The dense order here is 0, 10, 20. Filling the hole with the last item leaves 20, 10, so
	// h[2] now maps to index 0 while h[1] keeps index 1.
	v.erase(h[0]);
	// The last item moved to dense index 0 and is still reached by its handle.
	EXPECT_EQ(v[0u], 20);
	EXPECT_EQ(v.index_of(h[2]), 0u);
	EXPECT_EQ(v[h[2]], 20);
	EXPECT_EQ(v[h[1]], 10);
	EXPECT_EQ(v.index_of(v[1u]), 1u);

	// A stale handle reaches whatever item gets its id next.
	HandleVectorHandle stale = h[0];
	// Id 0 is the one released id, so the new handle equals the old one; a handle carries no sign
	// of which item it was made for.
	HandleVectorHandle fresh = v.new_handle();
	EXPECT_EQ(fresh, stale);
	v[fresh] = 77;
	EXPECT_EQ(v[stale], 77);
}

TEST(HandleVector, MatchesAMapUnderRandomUse)
{
	HandleVector<unsigned> v(a());
	std::map<unsigned, unsigned> model;
	std::mt19937 gen(1);
	for (unsigned step = 0; step < 5000; ++step) {
		// Two steps in three add an item on average. An empty model must add, because the erase
		// branch takes a remainder by the model's size.
		if (model.empty() || gen() % 3) {
			HandleVectorHandle h = v.new_handle();
			ASSERT_EQ(model.count(h.id), 0u);
			v[h] = step;
			model[h.id] = step;
		} else {
			auto it = std::next(model.begin(), gen() % model.size());
			v.erase(HandleVectorHandle{it->first});
			model.erase(it);
		}
		ASSERT_EQ(v.size(), model.size());
	}
	for (auto& [id, value] : model)
		EXPECT_EQ(v[HandleVectorHandle{id}], value);
}

TEST(HandleVector, HandleOfAnErasedItemAsserts)
{
	HandleVector<int> v(a());
	v.new_handle();
	v.new_handle();
	HandleVectorHandle last = v.new_handle();
	v.erase(last);
	EXPECT_EXIT(v[last], testing::ExitedWithCode(1), "Assertion failed: index < _items.size\\(\\)");
}

struct Body {
	Index dynamic_index;
	Index kinematic_index;
	int id;
};
// The set reaches a member's position through this accessor; the reference lets it write the
// position as well as read it.
struct DynamicIndex {
	static Index& index(Body* const& b) { return b->dynamic_index; }
};
struct KinematicIndex {
	static Index& index(Body* const& b) { return b->kinematic_index; }
};

TEST(IndexSet, MembershipLivesInTheObject)
{
	IndexSet<Body*, DynamicIndex> dynamic(a());
	IndexSet<Body*, KinematicIndex> kinematic(a());
	Body b[3] = {{{}, {}, 0}, {{}, {}, 1}, {{}, {}, 2}};
	for (Body& body : b)
		dynamic.insert(&body);
	dynamic.insert(&b[1]);
	EXPECT_EQ(dynamic.size(), 3u);
	kinematic.insert(&b[2]);
	EXPECT_EQ(b[2].dynamic_index.index, 2u);
	EXPECT_EQ(b[2].kinematic_index.index, 0u);

	// The order was b[0], b[1], b[2] and becomes b[2], b[1]; the moved body's stored index must
	// follow, or its later lookup would miss.
	dynamic.erase(&b[0]);
	EXPECT_FALSE(dynamic.has(&b[0]));
	EXPECT_EQ(b[0].dynamic_index.index, (IndexSet<Body*, DynamicIndex>::NOT_IN_SET));
	// The last member moved into the hole and knows its new place.
	EXPECT_EQ(dynamic[0], &b[2]);
	EXPECT_EQ(b[2].dynamic_index.index, 0u);
	EXPECT_EQ(dynamic.index(&b[2]).index, 0u);
	EXPECT_TRUE(kinematic.has(&b[2]));
	EXPECT_EQ(b[2].kinematic_index.index, 0u);

	// Erasing a body that has already left changes nothing: the size stays 2.
	dynamic.erase(&b[0]);
	EXPECT_EQ(dynamic.size(), 2u);
	dynamic.erase(&b[1]);
	EXPECT_EQ(dynamic.items().size(), 1u);
	int visited = 0;
	for (Body* body : dynamic) {
		EXPECT_EQ(body, &b[2]);
		++visited;
	}
	EXPECT_EQ(visited, 1);
}

TEST(BitMask, WordsAndBits)
{
	BitMask m(a());
	// Storage comes in 32-bit words, so 33 bits take two words and bits up to 63 can be used.
	m.resize(33);
	EXPECT_FALSE(m.any());
	EXPECT_EQ(m.first_set(), 0xFFFFFFFFu);
	m.set(32);
	m.set(63);
	EXPECT_TRUE(m[32]);
	EXPECT_TRUE(m[63]);
	EXPECT_FALSE(m[31]);
	EXPECT_EQ(m.first_set(), 32u);
	m.clear(32);
	EXPECT_FALSE(m[32]);
	EXPECT_TRUE(m[63]);
	m.set(5, true);
	EXPECT_EQ(m.first_set(), 5u);
	m.set(5, false);
	EXPECT_EQ(m.first_set(), 63u);
	m.clear();
	EXPECT_FALSE(m.any());
	EXPECT_EQ(m.first_set(), 0xFFFFFFFFu);

	BitMask only40(a());
	// Bit 40 is bit 8 of the second word, so first_set must pass an empty word and add its 32
	// bits.
	only40.resize(41);
	only40.set(40);
	EXPECT_EQ(only40.first_set(), 40u);
	// Growing keeps the old bits and clears the new words.
	only40.resize(200);
	EXPECT_TRUE(only40[40]);
	EXPECT_FALSE(only40[199]);
	EXPECT_EQ(only40.first_set(), 40u);
}

TEST(BitMask, BitsBeyondTheSizeFailTheBoundsCheck)
{
	if constexpr (!debug_checks)
		GTEST_SKIP() << "the bounds check belongs to the debug configuration";
	BitMask m(a());
	m.resize(33);
	// Bit 63 is past the requested size but inside the second word, so it passes; bit 64 would
	// need a third word.
	m.set(63);
	EXPECT_EXIT(m.set(64), testing::ExitedWithCode(1), "Vector index out of bounds");
}

}  // namespace
}  // namespace kelvaron
