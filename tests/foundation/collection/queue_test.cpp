/*
 * Checks queues and lists down to their storage: growth and wrapping of Deque, unsplit blocks in
 * RawRingBuffer, items in ItemRingBuffer, and lists linked through members of their elements. Many
 * cases first push and pop, or write and read, to move the front away from the start, because
 * wrapping only shows once the content passes the end of the storage.
 */
#include "foundation/collection/deque.h"
#include "foundation/collection/inplace_list.h"
#include "foundation/collection/item_ring_buffer.h"
#include "foundation/collection/raw_ring_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tests/foundation/collection/counting_allocator.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <random>

using namespace kelvaron;

TEST(Deque, CapacityGrowth)
{
	Deque<int> d(A());
	d.push_back(1);
	EXPECT_EQ(d.capacity(), 16u);
	for (int i = 2; i <= 16; ++i)
		d.push_back(i);
	EXPECT_EQ(d.capacity(), 16u);
	d.push_back(17);
	EXPECT_EQ(d.capacity(), 32u);
	// clear also gives up the storage, so the next push starts again at 16.
	d.clear();
	EXPECT_EQ(d.capacity(), 0u);
	d.push_back(1);
	EXPECT_EQ(d.capacity(), 16u);
	EXPECT_EQ(d.r(-1), 15u);
}

TEST(Deque, WrappedPartMovesOnGrowth)
{
	Deque<int> d(A());
	for (int i = 0; i < 12; ++i)
		d.push_back(-1);
	for (int i = 0; i < 12; ++i)
		d.pop_front();
	for (int i = 0; i < 16; ++i)
		d.push_back(i);  // start 12: elements 4..15 wrapped to indices 0..11
	EXPECT_EQ(d.capacity(), 16u);
	// Growth while wrapped: 0..3 lie at indices 12..15 and 4..15 at 0..11. With 32 places the
	// element after index 15 is looked for at 16, so the two parts must be put in order again.
	d.push_back(16);
	EXPECT_EQ(d.capacity(), 32u);
	for (int i = 0; i <= 16; ++i)
		EXPECT_EQ(d[static_cast<unsigned>(i)], i);
	EXPECT_EQ(d.front(), 0);
	EXPECT_EQ(d.back(), 16);
}

TEST(Deque, RunsHoldTheElementsInOrderForEveryStartAndSize)
{
	// Covers all 16 * 17 combinations of front position and size in a ring of 16, empty and full
	// included.
	for (unsigned start = 0; start < 16; ++start)
		for (unsigned size = 0; size <= 16; ++size) {
			Deque<int> d(A());
			for (unsigned i = 0; i < 16; ++i)
				d.push_back(-1);
			for (unsigned i = 0; i < 16; ++i)
				d.pop_front();
			// Every push so far filled the ring once: the front is now at `start`.
			for (unsigned i = 0; i < start; ++i) {
				// One push and one pop move the front by one place and leave the deque empty.
				d.push_back(-1);
				d.pop_front();
			}
			for (unsigned i = 0; i < size; ++i)
				d.push_back(int(i));
			ASSERT_EQ(16u, d.capacity());
			const Deque<int>::Runs r = d.runs();
			ASSERT_EQ(size, r.first_size + r.second_size) << start << " " << size;
			// With start 12 and size 10 the runs hold 4 and 6 elements; the first must reach the
			// end of the ring before a second may exist.
			EXPECT_TRUE(r.second_size == 0 || r.first_size == 16 - start) << "a second run only past the end";
			for (unsigned i = 0; i < size; ++i)
				EXPECT_EQ(int(i), i < r.first_size ? r.first[i] : r.second[i - r.first_size]) << start << " " << size;
		}
}

TEST(Deque, RandomOperationsMatchStdDeque)
{
	test::CountingAllocator a;
	{
		Deque<test::Owned> d(a);
		std::deque<int> ref;
		std::mt19937 rng(2);
		test::Owned value(a);
		for (int i = 0; i < 5000; ++i) {
			unsigned op = rng() % 5;
			// An empty deque forces a push, so neither pop is ever called without an element.
			if (op < 3 || ref.empty()) {
				// The same object is pushed each time with a new value, so the deque must hold
				// copies of its own.
				value.value = i;
				d.push_back(value);
				ref.push_back(i);
			} else if (op == 3) {
				d.pop_front();
				ref.pop_front();
			} else {
				d.pop_back();
				ref.pop_back();
			}
			ASSERT_EQ(d.size(), ref.size());
			if (!ref.empty()) {
				ASSERT_EQ(d.front().value, ref.front());
				ASSERT_EQ(d.back().value, ref.back());
			}
		}
		for (unsigned i = 0; i < ref.size(); ++i)
			EXPECT_EQ(d[i].value, ref[i]);
		Deque<test::Owned> copy(a);
		copy = d;
		EXPECT_EQ(copy.size(), d.size());
	}
	EXPECT_EQ(a.live, 0);
}

TEST(RawRingBuffer, BlocksNeverWrap)
{
	RawRingBuffer b(A(), 100);
	b.write(90);
	b.read(10);  // reader at 10, writer at 90
	// 20 bytes are free, 10 at the end and 10 at the start, but a block must lie in one piece, so
	// 11 do not fit.
	EXPECT_TRUE(b.can_fit(10));
	EXPECT_FALSE(b.can_fit(11));
	b.read(80);
	EXPECT_TRUE(b.empty());
	b.write(10);  // writer at 100, reader at 90
	char* wrapped = b.write(50);  // goes to the start
	EXPECT_TRUE(b.buffer_is_split());
	EXPECT_EQ(b.size(), 60u);
	// size counts both parts, 10 + 50, while ready_size counts only what can be read in one piece
	// before the wrap.
	EXPECT_EQ(b.ready_size(), 10u);
	b.read(10);
	EXPECT_EQ(b.ready_size(), 50u);
	// peek does not move the reader, so the read that follows returns the same address.
	EXPECT_EQ(b.peek(50), wrapped);
	EXPECT_EQ(b.read(50), wrapped);
	EXPECT_TRUE(b.empty());
}

TEST(RawRingBufferDeathTest, Assertions)
{
	RawRingBuffer b(A(), 100);
	EXPECT_EXIT(b.write(101), testing::ExitedWithCode(1),
	            "Assertion failed: can_fit\\(size\\)\n\nRawRingBuffer is full and cannot fit another 101 bytes");
	b.write(4);
	EXPECT_EXIT(b.read(5), testing::ExitedWithCode(1),
	            "Assertion failed: size <= ready_size\\(\\)\n\nRawRingBuffer cannot read 5 bytes since only 4 exists.");
}

TEST(ItemRingBufferDeathTest, FiveShortsInTenBytes)
{
	// Room for 4 items is asked for, yet 5 fit, since the storage takes 10 bytes. size() counts
	// bytes, not items.
	ItemRingBuffer<unsigned short> r(A(), 4);
	for (unsigned short i = 0; i < 5; ++i)
		r.push(i);
	EXPECT_EQ(r.size(), 10u);
	EXPECT_EXIT(r.push(5), testing::ExitedWithCode(1), "RawRingBuffer is full");
	EXPECT_EQ(*r.pop(), 0);
	// Still refused with 2 bytes free: an item at offset 0 would end exactly where the reader
	// stands. After the next pop the reader is at 4 and the item fits.
	EXPECT_EXIT(r.push(5), testing::ExitedWithCode(1), "RawRingBuffer is full");
	EXPECT_EQ(*r.pop(), 1);
	r.push(5);  // wraps to offset 0
	for (unsigned short i = 2; i <= 5; ++i) {
		ASSERT_TRUE(r.can_pop());
		EXPECT_EQ(*r.pop(), i);
	}
	EXPECT_FALSE(r.can_pop());
}

namespace {
// The links are members of the element, so the lists need no nodes of their own. link serves the
// single list, prev and next the double one.
struct Item {
	int value;
	Item* link;
	Item* prev;
	Item* next;
};
using Single = InplaceSingleList<Item, NextAtOffset<Item, offsetof(Item, link)>>;
using Double = InplaceDoubleList<Item, PrevNextAtOffset<Item, offsetof(Item, prev)>>;
}  // namespace

TEST(InplaceList, SingleAndDouble)
{
	Item items[3] = {{0, nullptr, nullptr, nullptr}, {1, nullptr, nullptr, nullptr}, {2, nullptr, nullptr, nullptr}};
	Single s;
	EXPECT_TRUE(s.empty());
	for (Item& i : items)
		s.push_front(&i);
	EXPECT_EQ(s.pop_front()->value, 2);
	EXPECT_EQ(Single::next(s.first())->value, 0);
	EXPECT_EQ(s.pop_front()->value, 1);
	EXPECT_EQ(s.pop_front()->value, 0);
	EXPECT_TRUE(s.empty());

	Double d;
	d.push_front(&items[0]);
	// Removing the sole element has to reset both ends of the list and both links of the item.
	d.remove(&items[0]);
	EXPECT_TRUE(d.empty());
	EXPECT_EQ(d.last(), nullptr);
	EXPECT_EQ(items[0].next, nullptr);
	EXPECT_EQ(items[0].prev, nullptr);
	for (Item& i : items)
		d.push_front(&i);  // 2, 1, 0
	EXPECT_EQ(d.first()->value, 2);
	EXPECT_EQ(d.last()->value, 0);
	// The order is 2, 1, 0, so removing the middle item must join its two neighbours in both
	// directions.
	d.remove(&items[1]);
	EXPECT_EQ(Double::next(&items[2]), &items[0]);
	EXPECT_EQ(Double::prev(&items[0]), &items[2]);
	d.remove(&items[0]);
	EXPECT_EQ(d.last(), &items[2]);
	EXPECT_EQ(d.pop_front(), &items[2]);
	EXPECT_TRUE(d.empty());
	EXPECT_EQ(d.last(), nullptr);
}
