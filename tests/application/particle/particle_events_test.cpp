/*
 * Pushes two events, one with entries behind its record and one without, then walks the stream to
 * check that a reader can step over both from the size field alone.
 */
#include "application/particle/particle_events.h"

#include "engine/event/event_stream.h"
#include "foundation/collection/stream.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/bytes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvaron;

// The producer appends the lines after the record: the size field counts them.
TEST(ParticleEvents, records_with_appended_entries_count_them_in_their_size)
{
	EventStream s(memory_globals::default_allocator());
	const Vector3 lines[6] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}};
	// The third argument adds to the size field the 72 bytes that pack_bytes appends next, so the
	// two must stay equal.
	event::push(s, ExternalDebugLinesEvent{3}, sizeof(lines));
	stream::pack_bytes(s, lines, sizeof(lines));
	const ExternalQueryVectorFieldEvent none{1, 2, 3, IdString32(0x44u), {0, 0, 0}, {1, 1, 1}, 0};
	event::push(s, none);

	const char* r = s.begin();
	EXPECT_EQ("4c000000eff7bf1503000000", datagen::hex(datagen::Bytes(r, r + 12)));
	// 4 bytes of count plus 72 of lines; the size and type words in front are not counted.
	EXPECT_EQ(76u, event::size(r));
	Vector3 second_end;
	memcpy(&second_end, event::event_pointer(r) + 4 + 3 * sizeof(Vector3), sizeof(second_end));
	EXPECT_EQ(4.0f, second_end.x);

	r = event::next(r);
	EXPECT_EQ("2c0000007ddf17da", datagen::hex(datagen::Bytes(r, r + 8)));
	EXPECT_EQ(44u, event::size(r));
	EXPECT_EQ(s.end(), event::next(r));
}
