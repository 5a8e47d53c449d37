#include "foundation/memory/memory_globals.h"
#include "foundation/thread/concurrent_ring_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

using PointerRing = ConcurrentRingBuffer<uint64_t, false>;

// A self-sized record: a 32-bit type, the 32-bit total size, then data.
struct Message {
	uint32_t type;
	uint32_t size;
	unsigned char data[56];
};
using MessageRing = ConcurrentRingBuffer<Message, true>;

Message message(uint32_t type, uint32_t size)
{
	Message m;
	m.type = type;
	m.size = size;
	for (uint32_t i = 0; i + 8 < size; ++i)
		m.data[i] = static_cast<unsigned char>(type + i);
	return m;
}

void expect_message(const Message& m, uint32_t type, uint32_t size)
{
	EXPECT_EQ(type, m.type);
	EXPECT_EQ(size, m.size);
	for (uint32_t i = 0; i + 8 < size; ++i)
		EXPECT_EQ(static_cast<unsigned char>(type + i), m.data[i]);
}

// The events after a failed get (drained) or after a put into an empty queue.
void expect_drained(PointerRing& ring, bool drained)
{
	EXPECT_EQ(drained, ring.empty_event().is_set());
	EXPECT_EQ(!drained, ring.not_empty_event().is_set());
}

}  // namespace

TEST(ConcurrentRingBuffer, events_describe_what_the_last_producer_and_consumer_saw)
{
	PointerRing ring(memory_globals::default_allocator(), 64, "ring");
	uint64_t v = 0;
	EXPECT_FALSE(ring.get(&v));
	expect_drained(ring, true);

	uint64_t one = 1;
	EXPECT_TRUE(ring.put(&one));
	expect_drained(ring, false);
	EXPECT_TRUE(ring.get(&v));
	EXPECT_EQ(1u, v);
	EXPECT_TRUE(ring.not_empty_event().is_set());
	EXPECT_FALSE(ring.get(&v));
	expect_drained(ring, true);
}

// A consumer that keeps up empties the queue without a failed get in between
// records, and fails several times in a row while it waits: the events follow
// what the last get and put saw through every such sequence.
TEST(ConcurrentRingBuffer, events_follow_puts_into_a_queue_emptied_without_a_failed_get)
{
	PointerRing ring(memory_globals::default_allocator(), 64, "ring");
	uint64_t v = 0;
	for (uint64_t record = 1; record <= 3; ++record) {
		EXPECT_TRUE(ring.put(&record));
		EXPECT_TRUE(ring.get(&v));
		EXPECT_EQ(record, v);
		expect_drained(ring, false);
	}
	for (int failed = 0; failed < 2; ++failed) {
		EXPECT_FALSE(ring.get(&v));
		expect_drained(ring, true);
	}
	uint64_t four = 4;
	EXPECT_TRUE(ring.put(&four));
	expect_drained(ring, false);
	ring.set_empty();
	expect_drained(ring, true);
	EXPECT_TRUE(ring.put(&four));
	expect_drained(ring, false);
}

TEST(ConcurrentRingBuffer, fixed_items_fit_one_fewer_than_the_area_has_slots)
{
	// 16 bytes per 8-byte item (link and payload): an area of 16 * k holds k - 1.
	PointerRing ring(memory_globals::default_allocator(), 16 * 16, "ring");
	for (uint64_t i = 0; i < 15; ++i)
		EXPECT_TRUE(ring.put(&i));
	uint64_t extra = 99;
	EXPECT_FALSE(ring.put(&extra));
	uint64_t v = 0;
	for (uint64_t i = 0; i < 15; ++i) {
		ASSERT_TRUE(ring.get(&v));
		EXPECT_EQ(i, v);
	}
	EXPECT_FALSE(ring.get(&v));
}

TEST(ConcurrentRingBuffer, records_keep_their_order_across_the_end_of_the_area)
{
	PointerRing ring(memory_globals::default_allocator(), 16 * 4, "ring");
	uint64_t next_in = 0, next_out = 0, v = 0;
	for (int round = 0; round < 50; ++round) {
		while (ring.put(&next_in))
			++next_in;
		ASSERT_TRUE(ring.get(&v));
		EXPECT_EQ(next_out++, v);
		if (round % 3 == 0) {
			while (ring.get(&v))
				EXPECT_EQ(next_out++, v);
		}
	}
	while (ring.get(&v))
		EXPECT_EQ(next_out++, v);
	EXPECT_EQ(next_in, next_out);
	EXPECT_GT(next_in, 60u);
}

TEST(ConcurrentRingBuffer, self_sized_records_wrap_to_the_start_and_never_overwrite)
{
	MessageRing ring(memory_globals::default_allocator(), 100, "messages");
	Message out;
	// 40 + 8 bytes, twice: 96 of 100 used, put at 96.
	Message a = message(1, 40), b = message(2, 40);
	ASSERT_TRUE(ring.put(&a));
	ASSERT_TRUE(ring.put(&b));
	ASSERT_TRUE(ring.get(&out));
	expect_message(out, 1, 40);
	// 4 bytes before the end are too few; the start has 48 up to the reader, and
	// a 24-byte record (32 with its link) fits there strictly.
	Message c = message(3, 24);
	ASSERT_TRUE(ring.put(&c));
	// The writer is now behind the reader (at 24, reader at 48): a record larger
	// than that gap is refused, even though nothing else blocks it.
	Message d = message(4, 16);
	EXPECT_FALSE(ring.put(&d));
	ASSERT_TRUE(ring.get(&out));
	expect_message(out, 2, 40);
	ASSERT_TRUE(ring.get(&out));
	expect_message(out, 3, 24);
	EXPECT_FALSE(ring.get(&out));
}

// Small records are copied in overlapping halves, larger ones whole: every size
// from the smallest record to the largest comes out byte for byte, with
// nothing written past its end, at offsets that move through the area.
TEST(ConcurrentRingBuffer, records_of_every_size_come_out_whole_and_nothing_past_them)
{
	MessageRing ring(memory_globals::default_allocator(), 200, "messages");
	for (int pass = 0; pass < 3; ++pass) {
		for (uint32_t size = 8; size <= sizeof(Message); ++size) {
			Message in = message(size + pass, size);
			ASSERT_TRUE(ring.put(&in)) << size;
			Message out;
			memset(&out, 0xee, sizeof(out));
			ASSERT_TRUE(ring.get(&out)) << size;
			EXPECT_EQ(0, memcmp(&in, &out, size)) << size;
			const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&out);
			for (uint32_t i = size; i < sizeof(Message); ++i)
				ASSERT_EQ(0xee, bytes[i]) << "size " << size << ", byte " << i;
		}
	}
}

TEST(ConcurrentRingBuffer, a_record_of_exactly_the_remaining_space_minus_its_link_is_refused)
{
	MessageRing ring(memory_globals::default_allocator(), 64, "messages");
	Message exact = message(7, 56);
	EXPECT_FALSE(ring.put(&exact));
	Message smaller = message(8, 55);
	EXPECT_TRUE(ring.put(&smaller));
}

TEST(ConcurrentRingBuffer, set_empty_drops_queued_records)
{
	PointerRing ring(memory_globals::default_allocator(), 64, "ring");
	uint64_t v = 5;
	ring.put(&v);
	ring.put(&v);
	ring.set_empty();
	EXPECT_FALSE(ring.not_empty_event().is_set());
	EXPECT_TRUE(ring.empty_event().is_set());
	EXPECT_FALSE(ring.get(&v));
}

TEST(ConcurrentRingBufferDeathTest, a_name_is_required)
{
	EXPECT_EXIT(PointerRing(memory_globals::default_allocator(), 64, nullptr), testing::ExitedWithCode(1),
	            "Assertion failed: debug_name");
}

TEST(ConcurrentRingBufferThreaded, producers_and_consumers_lose_and_duplicate_nothing)
{
	PointerRing ring(memory_globals::default_allocator(), 16 * 8, "ring");
	constexpr unsigned producers = 3, per_producer = 3000;
	std::vector<std::thread> threads;
	std::atomic<unsigned> consumed{0};
	std::vector<std::atomic<unsigned>> seen(producers * per_producer);
	for (unsigned p = 0; p < producers; ++p)
		threads.emplace_back([&, p] {
			for (uint64_t i = 0; i < per_producer; ++i) {
				uint64_t v = p * per_producer + i;
				while (!ring.put(&v))
					ring.wait_empty();
			}
		});
	for (unsigned c = 0; c < 2; ++c)
		threads.emplace_back([&] {
			uint64_t v;
			while (consumed.load() < producers * per_producer) {
				if (ring.get(&v)) {
					seen[v].fetch_add(1);
					consumed.fetch_add(1);
				} else {
					ring.not_empty_event().wait(1u);
				}
			}
		});
	for (std::thread& t : threads)
		t.join();
	for (auto& s : seen)
		EXPECT_EQ(1u, s.load());
}
