/*
 * Fills a line object, sends it and an empty one through a drawer, and compares the raw package
 * bytes read back from render stream 0. Handle and object type are set before dispatch() because
 * both go into the package. The last part covers ownership and ids when objects are released.
 */
#include "engine/scene/line_object_drawer.h"

#include "engine/scene/render_line_object_drawer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/engine/renderer/render_object_type.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvaron;

TEST(LineObjectDrawer, dispatches_a_line_object_as_one_package)
{
	TraceAllocator a("line drawer test", memory_globals::default_allocator(), false);
	StateReflectionStream srs(a);
	LineObjectDrawer drawer(a, false, 0.95f, IdString32());
	EXPECT_EQ(IdString32("line_object"), drawer.shader());
	drawer.render_handle = 6;
	const test::ScopedRenderObjectType<RenderLineObjectDrawer> type(4);
	LineObject* empty = drawer.new_line_object();
	LineObject* lines = drawer.new_line_object();
	EXPECT_EQ(0u, empty->id());
	EXPECT_EQ(1u, lines->id());
	lines->add({1, 2, 3}, {4, 5, 6}, 0xFF112233u);
	drawer.dispatch(srs, *lines);
	drawer.dispatch(srs, *empty);

	RenderPackageStream& rps = srs.render_package_stream(0);
	RenderPackageStream::MessageHeader* h;
	void* data;
	ASSERT_TRUE(rps.get_message(&h, &data));
	EXPECT_EQ(0u, h->type);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 4);
	// Object type 4, handle 6, two words that are 1 for this object (id 1, one segment) and 0 for
	// the empty one, then 20, the byte offset where the segments start after five 4-byte words.
	const unsigned expected[] = {4, 6, 1, 1, 20};
	EXPECT_EQ(0, memcmp(expected, data, sizeof(expected)));
	LineSegment s;
	memcpy(&s, static_cast<char*>(data) + 20, sizeof(s));
	EXPECT_EQ(5.0f, s.p1.y);
	EXPECT_EQ(0xFF112233u, s.c);
	// An empty line object still goes out, with no segments.
	ASSERT_TRUE(rps.get_message(&h, &data));
	const unsigned cleared[] = {4, 6, 0, 0, 20};
	EXPECT_EQ(0, memcmp(cleared, data, sizeof(cleared)));
	EXPECT_FALSE(rps.get_message(&h, &data));

	// A line object of another drawer is left alone; ids are never reused.
	LineObjectDrawer other(a, true, 0.0f, IdString32("line_object:DEPTH_TEST_DISABLED"));
	// The first object of each drawer gets id 0, so foreign and empty share an id; an id alone
	// does not tell which drawer owns an object.
	LineObject* foreign = other.new_line_object();
	drawer.release_line_object(*foreign);
	EXPECT_EQ(1u, other.num_line_objects());
	drawer.release_line_object(*empty);
	EXPECT_EQ(1u, drawer.num_line_objects());
	EXPECT_EQ(2u, drawer.new_line_object()->id());
}
