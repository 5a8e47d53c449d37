#include "engine/event/event_stream.h"

#include "foundation/collection/stream.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;

namespace {

struct Ping {
	static constexpr unsigned type = 0x01020304u;
	unsigned value;
};

struct Wide {
	static constexpr unsigned type = 0xA0B0C0D0u;
	void* pointer;
	float f;
};

}  // namespace

TEST(EventStream, records_are_packed_back_to_back)
{
	EventStream s(memory_globals::default_allocator());
	event::push(s, Ping{0x11223344u});
	// A record with two extra bytes that the producer appends itself.
	event::push(s, Ping{0x55667788u}, 2);
	const char extra[2] = {'x', 'y'};
	stream::pack_bytes(s, extra, 2);
	const std::vector<unsigned char> golden = {
	    0x04, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x44, 0x33, 0x22, 0x11,  // size 4, type, payload
	    0x06, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 'x', 'y'};
	ASSERT_EQ(golden.size(), s.size());
	EXPECT_EQ(golden, std::vector<unsigned char>(s.begin(), s.end()));
}

TEST(EventStream, a_walk_reads_records_wherever_they_start)
{
	EventStream s(memory_globals::default_allocator());
	event::push(s, Ping{7}, 2);
	stream::pack_bytes(s, "ab", 2);
	int anchor = 0;
	// This record's payload is not aligned to its pointer's alignment.
	event::push(s, Wide{&anchor, 1.5f});
	std::vector<unsigned> types;
	const char* r = s.begin();
	for (; r < s.end(); r = event::next(r)) {
		types.push_back(event::type(r));
		if (event::type(r) == Wide::type) {
			const Wide w = event::event<Wide>(r);
			EXPECT_EQ(&anchor, w.pointer);
			EXPECT_EQ(1.5f, w.f);
			EXPECT_EQ(sizeof(Wide), event::size(r));
		}
	}
	EXPECT_EQ(s.end(), r);
	EXPECT_EQ((std::vector<unsigned>{Ping::type, Wide::type}), types);
	EXPECT_EQ(s.begin() + event::HEADER_SIZE, event::event_pointer(s.begin()));
}
