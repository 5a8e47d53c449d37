/*
 * Draws a two-triangle Detour mesh through rozu_debug and judges the result by its line segments,
 * mainly by how many there are of each colour. The fixture builds the mesh anew for each test, and
 * colours() draws it into a fresh line object and returns the tally, so one map comparison covers
 * a whole drawing. The last test sends drawings through a LineObjectDrawer and reads the dispatch
 * messages back in the order they were sent.
 */
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/scene/render_line_object_drawer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "rozu/debug.h"
#include "tests/engine/renderer/render_object_type.h"
#include "tests/rozu/rozu_test_support.h"

#include <DetourNavMesh.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace kelvaron;

namespace {

// The two triangles of the square (0, 0)-(2, 2) of Detour's ground plane in one tile.
class RozuDebugDrawing : public testing::Test {
protected:
	RozuDebugDrawing() : tile(rozu_test::two_polygon_tile())
	{
		dtNavMeshParams params;
		memset(&params, 0, sizeof params);
		params.tileWidth = 2.0f;
		params.tileHeight = 2.0f;
		params.maxTiles = 4;
		params.maxPolys = 2;
		mesh.init(&params);
		// With tile flags of 0 Detour does not take the bytes over. The mesh points into tile,
		// which is declared before mesh and therefore outlives it.
		EXPECT_TRUE(dtStatusSucceed(mesh.addTile(tile.data(), int(tile.size()), 0, 0, nullptr)));
	}

	// Segments by colour.
	std::map<uint32_t, int> colours(const char* mode, short include_flags = 0, short exclude_flags = 0)
	{
		LineObject lines(allocator, 0);
		rozu_debug::draw_navmesh(mesh, lines, mode, include_flags, exclude_flags);
		std::map<uint32_t, int> n;
		for (unsigned i = 0; i < lines.line_segments().size(); ++i)
			++n[lines.line_segments()[i].c];
		return n;
	}

	rozu_test::RozuLayer layer;
	TraceAllocator allocator{"rozu debug test", memory_globals::default_allocator(), false};
	rozu_test::ResourceBytes tile;
	dtNavMesh mesh;
};

TEST_F(RozuDebugDrawing, ThePlainDrawingHasVerticesTrianglesAndBoundariesInTheirColours)
{
	// Each of the four vertices gives ten circle segments and each triangle three edges in its
	// area's colour: 40 + 3 + 3 + 2 + 4 = 52 segments in all.
	const std::map<uint32_t, int> expected = {
	    {rozu_debug::VERTEX_COLOR, 4 * 10},
	    {rozu_debug::GROUND_POLYGON_COLOR, 3},
	    {0x403F3F7Eu, 3},  // area 1
	    {rozu_debug::INNER_BOUNDARY_COLOR, 2},  // the diagonal, once from each side
	    {rozu_debug::OUTER_BOUNDARY_COLOR, 4},
	};
	EXPECT_EQ(expected, colours(nullptr));
	EXPECT_EQ(expected, colours("none"));
}

TEST_F(RozuDebugDrawing, SegmentsAreInTheEnginesAxes)
{
	LineObject lines(allocator, 0);
	rozu_debug::draw_navmesh(mesh, lines, "none", 0, 0);
	int outer = 0;
	for (unsigned i = 0; i < lines.line_segments().size(); ++i) {
		const LineSegment& s = lines.line_segments()[i];
		if (s.c != rozu_debug::OUTER_BOUNDARY_COLOR)
			continue;
		++outer;
		for (const Vector3& p : {s.p0, s.p1}) {
			// Engine x is Detour's x negated, engine y is Detour's z and engine z is Detour's
			// height, so the square runs from 0 to -2 in x.
			EXPECT_TRUE(p.x == 0.0f || p.x == -2.0f) << p.x;
			EXPECT_TRUE(p.y == 0.0f || p.y == 2.0f) << p.y;
			EXPECT_FLOAT_EQ(0.0f, p.z);
		}
		EXPECT_FALSE(s.p0.x == s.p1.x && s.p0.y == s.p1.y);
	}
	EXPECT_EQ(4, outer);
	// The vertex circles lie flat around the vertices.
	const LineSegment& first = lines.line_segments()[0];
	EXPECT_EQ(rozu_debug::VERTEX_COLOR, first.c);
	EXPECT_FLOAT_EQ(0.0f, first.p0.z);
	EXPECT_NEAR(0.1f, length(first.p0), 1e-5f);
}

TEST_F(RozuDebugDrawing, TheFlagDrawingShowsOnlyThePolygonsItPicks)
{
	struct Case {
		short include_flags;
		short exclude_flags;
		int red_segments;
	};
	// One triangle carries flag 1 and the other flag 2. Include 3 with exclude 2 leaves one
	// triangle of three edges; include 0 leaves none, while the 40 vertex segments stay.
	for (Case c : {Case{1, 0, 3}, Case{2, 0, 3}, Case{3, 0, 6}, Case{3, 2, 3}, Case{3, 3, 0}, Case{0, 0, 0}}) {
		std::map<uint32_t, int> expected = {{rozu_debug::VERTEX_COLOR, 40}};
		// The tally has no entry for a colour that was not drawn, so an expected count of 0 must
		// not become a key here.
		if (c.red_segments)
			expected[rozu_debug::FLAGGED_POLYGON_COLOR] = c.red_segments;
		EXPECT_EQ(expected, colours("flag", c.include_flags, c.exclude_flags))
		    << c.include_flags << " " << c.exclude_flags;
	}
	EXPECT_TRUE(colours("wire").empty());
	EXPECT_TRUE(colours("").empty());
}

TEST(RozuDebugColours, AreaColoursTakeTwoBitsForEachChannel)
{
	struct Case {
		int area;
		int alpha;
		uint32_t colour;
	};
	// Each colour byte is 63 * (1 + low bit + 2 * high bit), with alpha as the top byte. Area 8
	// sets one high bit: 63 * 3 = 189 = 0xBD. Area 63 sets all six: 63 * 4 = 0xFC.
	for (Case c : {Case{0, 64, 0x403F3F3Fu}, Case{1, 64, 0x403F3F7Eu}, Case{2, 64, 0x407E3F3Fu}, Case{4, 64, 0x403F7E3Fu},
	               Case{8, 64, 0x40BD3F3Fu}, Case{32, 0, 0x003F3FBDu}, Case{63, 255, 0xFFFCFCFCu}})
		EXPECT_EQ(c.colour, rozu_debug::duIntToCol(c.area, c.alpha)) << c.area;
}

// Every drawing goes out, even an empty one, holding only its own segments.
TEST_F(RozuDebugDrawing, EachDrawingIsOneDispatchAndEmptiesTheLineObject)
{
	StateReflectionStream srs(allocator);
	LineObjectDrawer drawer(allocator, false, 0.95f, IdString32());
	drawer.render_handle = 6;
	const test::ScopedRenderObjectType<RenderLineObjectDrawer> type(4);
	LineObject* lines = drawer.new_line_object();
	rozu_debug_draw_detour_navmesh(mesh, srs, drawer, *lines, "none", 0, 0);
	EXPECT_EQ(0u, lines->line_segments().size());
	rozu_debug_draw_detour_navmesh(mesh, srs, drawer, *lines, "none", 0, 0);
	rozu_debug_draw_detour_navmesh(mesh, srs, drawer, *lines, "other", 0, 0);
	EXPECT_EQ(0u, lines->line_segments().size());

	RenderPackageStream& rps = srs.render_package_stream(0);
	RenderPackageStream::MessageHeader* h;
	void* data;
	// A second 52, not 104, shows that the first drawing's segments were gone before the next
	// began. The unknown mode still sends a message, with 0 lines.
	for (unsigned expected : {52u, 52u, 0u}) {
		ASSERT_TRUE(rps.get_message(&h, &data));
		LineObjectDrawer::DispatchLinesPackage p;
		memcpy(&p, data, sizeof p);
		EXPECT_EQ(6u, p.header.handle);
		EXPECT_EQ(lines->id(), p.id);
		EXPECT_EQ(expected, p.n_lines);
	}
	EXPECT_FALSE(rps.get_message(&h, &data));
	drawer.release_line_object(*lines);
}

}  // namespace
