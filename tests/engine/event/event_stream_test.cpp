/*
 * Checks the byte layout of event records and the walk over them. A record is an 8-byte header,
 * holding the payload size and then the type, followed by the payload and by any extra bytes the
 * producer announced in the push and appends itself. The size covers payload and extras together,
 * so a reader can step over a record without knowing its kind. Nothing pads the records, which is
 * why payloads may start at any address.
 */
#include "engine/event/event_stream.h"

#include "engine/animation/animation_blenders.h"
#include "engine/animation/animation_state_machines.h"
#include "engine/physics/physics_events.h"
#include "foundation/collection/stream.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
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
	// The push has already counted these two bytes in the size, 4 + 2 = 6, so they must be
	// appended before the next record.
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
	// The first record takes 8 + 4 + 2 = 14 bytes, so the second starts at offset 14 and its
	// payload at 22, which is no multiple of 8.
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
	// Landing exactly on the end shows that the sizes of both records add up to the whole stream.
	EXPECT_EQ(s.end(), r);
	EXPECT_EQ((std::vector<unsigned>{Ping::type, Wide::type}), types);
	EXPECT_EQ(s.begin() + event::HEADER_SIZE, event::event_pointer(s.begin()));
}

namespace event_stream_test_file {

// The 8 header bytes of a record of kind T pushed alone.
template <class T>
std::string header_hex()
{
	EventStream s(memory_globals::default_allocator());
	T e;
	memset(static_cast<void*>(&e), 0, sizeof(e));
	event::push(s, e);
	std::string hex;
	char b[3];
	for (unsigned i = 0; i < event::HEADER_SIZE; ++i) {
		// Without the cast a byte such as 0xBA could be sign-extended to FFFFFFBA, of which the
		// three-byte buffer would keep just FF.
		snprintf(b, sizeof(b), "%02X", static_cast<unsigned char>(s[i]));
		hex += hex.empty() ? "" : " ";
		hex += b;
	}
	return hex;
}

}  // namespace event_stream_test_file

TEST(EventStream, each_kind_frames_its_payload_size_and_type)
{
	using namespace event_stream_test_file;
	// Both numbers are stored low byte first: 28 00 00 00 is a payload of 0x28 = 40 bytes.
	EXPECT_EQ("28 00 00 00 BA CF C7 7D", header_hex<TriggerEvent>());
	EXPECT_EQ("50 00 00 00 FD 9E 1F 9E", header_hex<ContactEvent>());
	EXPECT_EQ("10 00 00 00 80 68 26 4F", header_hex<ActorWakeEvent>());
	EXPECT_EQ("10 00 00 00 B2 91 B6 15", header_hex<AnimationBlenders::TriggerEvent>());
	EXPECT_EQ("10 00 00 00 B2 91 B6 15", header_hex<AnimationStateMachine::TriggerEvent>());
	EXPECT_EQ("10 00 00 00 E1 8A B0 DB", header_hex<AnimationStateMachine::LogEvent>());
}

// The blenders' and the state machines' trigger records are one kind: either
// reads as the other.
TEST(EventStream, the_two_animation_trigger_kinds_read_as_each_other)
{
	EventStream s(memory_globals::default_allocator());
	int owner = 0;
	event::push(s, AnimationBlenders::TriggerEvent{IdString32(0xABCDu), &owner});
	// Reading by the other type works because both structs hold the trigger and the pointer at the
	// same places.
	const auto e = event::event<AnimationStateMachine::TriggerEvent>(s.begin());
	EXPECT_EQ(0xABCDu, e.trigger.id());
	EXPECT_EQ(static_cast<void*>(&owner), static_cast<void*>(e.unit));
}

TEST(EventStream, a_walk_steps_over_kinds_it_does_not_handle)
{
	EventStream s(memory_globals::default_allocator());
	unsigned visited = 0;
	event::for_each(s, [&](const char*) { ++visited; });
	EXPECT_EQ(0u, visited);

	event::push(s, Ping{1});
	// A kind the consumer does not know, with bytes that are no Ping.
	const uint32_t unknown[3] = {5, 0xDEADBEEFu, 0xFFFFFFFFu};
	event::push(s, unknown, 0x0BADu, sizeof(unknown), 0);
	event::push(s, Ping{2}, 3);
	stream::pack_bytes(s, "abc", 3);
	event::push(s, Ping{3});
	std::vector<unsigned> pings;
	event::for_each(s, [&](const char* r) {
		++visited;
		if (event::type(r) == Ping::type)
			pings.push_back(event::event<Ping>(r).value);
	});
	// The three pings and the unknown record; the empty walk before added nothing.
	EXPECT_EQ(4u, visited);
	EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), pings);

	// A last record that claims more bytes than the stream holds ends the walk.
	event::push(s, Ping{4}, 100);
	// The last header claims 4 + 100 bytes but 4 follow it, so its callback must not run and the
	// count stays at 4.
	visited = 0;
	event::for_each(s, [&](const char*) { ++visited; });
	EXPECT_EQ(4u, visited);
}
