// The ice painter on a booted game: the per-vertex water, solid and ice state
// rules, sphere and cone paints, fills, the state text and its listing, bad
// indices and texts, and its Lua table.

#include "game/ice_painter.h"
#include "game/ice_painter_render_plug.h"

#include "engine/geometry/mesh_geometry.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/renderable.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/game/game_lua_fixture.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace kelvaron;

namespace ice_painter_test {

constexpr unsigned GRID = 24;  // vertices along each side, one metre apart

// A GRID x GRID floor of vertices at (i, j, 0), vertex i + GRID * j, two
// triangles per square, the first half of the triangles in batch 0 and the
// rest in batch 1, all listed by one finder leaf.
std::string grid_unit()
{
	using datagen::id32;
	datagen::MeshGeometryRecord g;
	g.vertices = GRID * GRID;
	// A vertex is three 4-byte floats, its position and nothing else, hence 12 bytes.
	g.stride = 12;
	g.channels = {{datagen::VC_POSITION, datagen::CT_FLOAT3, 0, 0, 0}};
	for (unsigned j = 0; j < GRID; ++j)
		for (unsigned i = 0; i < GRID; ++i)
			for (float v : {float(i), float(j), 0.0f})
				datagen::put_f32(g.vertex_data, v);
	for (unsigned j = 0; j + 1 < GRID; ++j)
		for (unsigned i = 0; i + 1 < GRID; ++i) {
			// The corners run round the square and both triangles share the diagonal a-c. For the
			// first square a, b, c, d are 0, 1, 25, 24, giving 0 1 25 and 0 25 24. The fill test
			// depends on this split, as it decides how many triangles meet at each vertex.
			const uint32_t a = i + GRID * j, b = a + 1, c = a + GRID + 1, d = a + GRID;
			for (uint32_t v : {a, b, c, a, c, d})
				g.indices.push_back(v);
		}
	// 23 x 23 squares of two triangles make 1058, so each batch gets 529.
	const uint32_t triangles = static_cast<uint32_t>(g.indices.size() / 3);
	// The second batch takes what is left instead of another half, so an odd count would lose no
	// triangle.
	g.batches = {{0, 0, triangles / 2, 0}, {0, triangles / 2, triangles - triangles / 2, 0}};
	g.materials = {"paint"};
	for (unsigned k = 0; k < 2; ++k) {
		g.min[k] = 0;
		g.max[k] = GRID - 1;
	}
	g.radius = GRID;
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(g)};
	d.mesh_objects = {datagen::mesh_object_record(id32("floor"), 0, 1, 0, renderable::VIEWPORT_VISIBLE)};
	d.default_material = datagen::id64("units/thing");
	std::vector<uint32_t> entries;
	for (uint32_t t = 0; t < triangles; ++t)
		entries.push_back(t);
	// The leaf's box reaches past the floor on every side, as the floor spans 0 to 23 at height 0,
	// and its entry range covers the full triangle list.
	const datagen::TriangleFinderNode leaf{{-1, -1, -1}, {GRID, GRID, 1}, 0, triangles};
	d.triangle_finders = datagen::triangle_finder_blob({{0, datagen::triangle_finder_record({leaf}, entries)}});
	const datagen::Bytes b = datagen::unit_resource(d);
	// The resource is binary. Building the string from iterators keeps zero bytes that a C string
	// would end at.
	return std::string(b.begin(), b.end());
}

// Each test starts its own game with one grid unit and one painter. The Lua globals w, g, floor
// and p stay available to the snippets, and the C++ pointer refers to the same painter as p, so a
// test can act through Lua and check the states directly.
class IcePainter : public test::GameLua {
protected:
	void SetUp() override
	{
		// Holds back what the start prints, and the captured text is dropped.
		testing::internal::CaptureStdout();
		start("", {{"units/grid.unit", grid_unit()}}, "unit units/grid\n");
		testing::internal::GetCapturedStdout();
		ASSERT_EQ("", run("w = Application.new_world() g = World.spawn_unit(w, 'units/grid') "
		                  "floor = Unit.mesh(g, 'floor') p = VertexColorManipulator(w, floor)"));
		lua_State* L = game->script().state();
		lua_getglobal(L, "p");
		// The userdata holds a pointer to the painter, not the painter itself, hence the extra
		// level. The copy kept here dangles once a script destroys p, so tests must not use it
		// after that.
		painter = *static_cast<VertexColorManipulator**>(lua_touserdata(L, -1));
		lua_pop(L, 1);
		ASSERT_NE(nullptr, painter);
	}
	// Runs before the base destructor deletes the application. Tests that destroy p set it to nil,
	// which skips this call, since a second destroy raises.
	void TearDown() override { run("if p then VertexColorManipulator.destroy(p) end"); }

	static unsigned vertex(unsigned i, unsigned j) { return i + GRID * j; }
	float state(unsigned i, unsigned j) const { return painter->state(vertex(i, j)); }

	VertexColorManipulator* painter = nullptr;
};

}  // namespace ice_painter_test

using ice_painter_test::GRID;
using ice_painter_test::IcePainter;

TEST_F(IcePainter, a_new_painter_is_water_at_rest_with_its_defaults)
{
	EXPECT_EQ("{}", eval("VertexColorManipulator.query_state(p)"));
	// eval wraps its text in tostring(), which shows a single value, so the two results are joined
	// inside a function first.
	EXPECT_EQ("0 0", eval("(function() local v, h = VertexColorManipulator.query_paint_value(p, Vector3(3, 3, 0)) "
	                      "return v .. ' ' .. h end)()"));
	// Away from the floor the query returns one explicit nil, not an empty result list;
	// select('#') can tell the two apart.
	EXPECT_EQ("1", eval("select('#', VertexColorManipulator.query_paint_value(p, Vector3(100, 100, 0)))"));
	EXPECT_EQ("nil", eval("VertexColorManipulator.query_paint_value(p, Vector3(100, 100, 0))"));
	// Called without a value these functions read the setting; with one, as in later tests, they
	// set it.
	EXPECT_EQ("2 10 1 1", eval("VertexColorManipulator.liquid_type(p) .. ' ' .. VertexColorManipulator.initial_time(p) .. ' ' "
	                           ".. VertexColorManipulator.crack_time_scale(p) .. ' ' .. VertexColorManipulator.freeze_time_scale(p)"));
	EXPECT_EQ("0 2 1", eval("VertexColorManipulator.LIQUID_TYPE_SOLID .. ' ' .. VertexColorManipulator.LIQUID_TYPE_WATER .. ' ' "
	                        ".. VertexColorManipulator.LIQUID_TYPE_ICE"));
	EXPECT_EQ(GRID * GRID, painter->num_vertices());
	// One 4-byte float per vertex: 576 vertices take 2304 bytes.
	EXPECT_EQ(4u * GRID * GRID, painter->vdata().size());
}

TEST_F(IcePainter, water_freezes_where_painted_then_cracks_back_to_liquid)
{
	// A radius of 1.1 takes in the four neighbours one metre away but not the diagonal ones at
	// about 1.41. Painting only starts the freeze: the state goes to 0.001 and is marked as
	// fading.
	ASSERT_EQ("", run("VertexColorManipulator.paint(p, Vector3(5, 5, 0), 1.1, 1)"));
	EXPECT_FLOAT_EQ(0.001f, state(5, 5));
	EXPECT_TRUE(painter->fading(vertex(5, 5)));
	EXPECT_FLOAT_EQ(0.001f, state(6, 5));
	EXPECT_EQ(0.0f, state(6, 6)) << "sqrt 2 away: outside";
	// While fading, the elapsed time is added to the state: 0.001 + 0.5 = 0.501.
	ASSERT_EQ("", run("VertexColorManipulator.update(p, 0.5)"));
	EXPECT_FLOAT_EQ(0.501f, state(5, 5));
	// 0.501 + 0.5 passes 1, which ends the fade and moves the state up to the initial time of 10
	// instead of leaving it at 1.001.
	ASSERT_EQ("", run("VertexColorManipulator.update(p, 0.5)"));
	EXPECT_EQ(10.0f, state(5, 5)) << "frozen at the initial time";
	EXPECT_FALSE(painter->fading(vertex(5, 5)));
	ASSERT_EQ("", run("VertexColorManipulator.update(p, 1)"));
	EXPECT_EQ(9.0f, state(5, 5)) << "one per second above 1";
	// Eight one-second steps take 9 down to 1. Each step starts above 1, so the new scale of 0.5
	// does not slow them.
	ASSERT_EQ("", run("VertexColorManipulator.crack_time_scale(p, 0.5) for i = 1, 8 do VertexColorManipulator.update(p, 1) end"));
	EXPECT_EQ(1.0f, state(5, 5));
	// This step starts at exactly 1, where the scale applies: 1 - 1 * 0.5 = 0.5.
	ASSERT_EQ("", run("VertexColorManipulator.update(p, 1)"));
	EXPECT_EQ(0.5f, state(5, 5)) << "scaled by the crack time scale at 1 and below";
	// 0.5 - 2 * 0.5 would be -0.5; water stops at 0, its state at rest.
	ASSERT_EQ("", run("VertexColorManipulator.update(p, 2)"));
	EXPECT_EQ(0.0f, state(5, 5));

	// Frozen water painted with nothing goes to 0.9, not fading.
	ASSERT_EQ("", run("VertexColorManipulator.set_state_for_index(p, 3, 4) VertexColorManipulator.paint(p, Vector3(3, 0, 0), 0.1, 0)"));
	// Vertex 3 lies at (3, 0), and a radius of 0.1 reaches no other. The drop from 4 to 0.9 puts
	// it below 1, in the range where the crack time scale applies.
	EXPECT_FLOAT_EQ(0.9f, state(3, 0));
	EXPECT_FALSE(painter->fading(vertex(3, 0)));
}

TEST_F(IcePainter, solid_thaws_where_painted_below_zero_and_sets_again)
{
	// Solid mirrors water: a negative value starts the thaw, and the state fades down from 1
	// instead of up from 0. The first step gives 0.999.
	ASSERT_EQ("", run("VertexColorManipulator.liquid_type(p, VertexColorManipulator.LIQUID_TYPE_SOLID) "
	                  "VertexColorManipulator.set_state(p, '" + std::to_string(ice_painter_test::IcePainter::vertex(2, 2)) + "|1') "
	                  "VertexColorManipulator.paint(p, Vector3(2, 2, 0), 0.5, -1)"));
	EXPECT_FLOAT_EQ(0.999f, state(2, 2));
	EXPECT_TRUE(painter->fading(vertex(2, 2)));
	// 0.999 - 1 falls below 0, so the fade ends and the state jumps to minus the initial time,
	// -10.
	ASSERT_EQ("", run("VertexColorManipulator.update(p, 1)"));
	EXPECT_EQ(-10.0f, state(2, 2));
	// Thawed solid climbs back at one per second, so ten steps bring -10 to 0.
	ASSERT_EQ("", run("for i = 1, 10 do VertexColorManipulator.update(p, 1) end"));
	EXPECT_EQ(0.0f, state(2, 2)) << "one per second below 0";
	// From 0 on, the climb is scaled: 0 + 1 * 0.25 = 0.25.
	ASSERT_EQ("", run("VertexColorManipulator.freeze_time_scale(p, 0.25) VertexColorManipulator.update(p, 1)"));
	EXPECT_EQ(0.25f, state(2, 2)) << "the freeze time scale from 0 on";
}

TEST_F(IcePainter, ice_stays_as_it_is)
{
	// The state is set while the painter is still water, so there is a value that paint, fill and
	// update could change once the type is 1, which is ice.
	ASSERT_EQ("", run("VertexColorManipulator.set_state_for_index(p, 1, 0.5) VertexColorManipulator.liquid_type(p, 1) "
	                  "VertexColorManipulator.paint(p, Vector3(1, 0, 0), 2, 1) VertexColorManipulator.flood_fill(p) "
	                  "VertexColorManipulator.update(p, 1)"));
	EXPECT_EQ(0.5f, state(1, 0));
	// One metre from the paint's centre and inside its radius of 2, so water would have started to
	// freeze here.
	EXPECT_EQ(0.0f, state(2, 0));
	EXPECT_EQ("{}", eval("VertexColorManipulator.query_state(p)")) << "ice lists nothing";
}

TEST_F(IcePainter, the_state_text_sets_what_it_names_and_ignores_the_rest)
{
	// Entries are index|value, separated by colons.
	ASSERT_EQ("", run("VertexColorManipulator.set_state(p, '3|0.5:7|1.25')"));
	EXPECT_EQ(0.5f, painter->state(3));
	EXPECT_EQ(1.25f, painter->state(7));
	EXPECT_EQ(0.0f, painter->state(4));
	// The listing rounds to one decimal, so 1.25 appears as 1.2 while the state keeps its full
	// value. Feeding a listing back would therefore lose precision.
	EXPECT_EQ("{3=0.5,7=1.2,}", eval("VertexColorManipulator.query_state(p)"));
	// Indices past the mesh, entries without "|", empty entries and long parts.
	ASSERT_EQ("", run("VertexColorManipulator.set_state(p, '999999|5:576|5:-1|5:12:14|2::' .. string.rep('9', 40) .. '|3:8|' .. string.rep('1', 40))"));
	EXPECT_EQ(0.0f, painter->state(12)) << "no |";
	// This entry follows several bad ones, which shows that a bad entry is skipped without ending
	// the read.
	EXPECT_EQ(2.0f, painter->state(14));
	EXPECT_EQ(0.0f, painter->state(0)) << "an index of 19 nines is past the mesh";
	// The cut matters: 19 ones are about 1.1e18, which a float holds, while the full 40 digits
	// would be about 1.1e39, above the largest float.
	EXPECT_FLOAT_EQ(1111111111111111111.0f, painter->state(8)) << "a value part keeps 19 characters";
	// Values no state can hold.
	ASSERT_EQ("", run("VertexColorManipulator.set_state(p, '3|nan:7|inf:14|1e300')"));
	// Refused values leave the earlier state in place; they do not reset it to 0.
	EXPECT_EQ(0.5f, painter->state(3));
	EXPECT_EQ(1.25f, painter->state(7));
	EXPECT_EQ(2.0f, painter->state(14));
	// A text past the working buffer is read as far as it reaches.
	ASSERT_EQ("", run("VertexColorManipulator.set_state(p, '5|2:' .. string.rep('x', 300000))"));
	EXPECT_EQ(2.0f, painter->state(5));
	// The 6 is the 200,000th character, so the bar and the value come after it, beyond the part
	// that is read.
	ASSERT_EQ("", run("VertexColorManipulator.set_state(p, string.rep('x', 199998) .. ':6|2')"));
	EXPECT_EQ(0.0f, painter->state(6)) << "the entry lies past the buffer";

	// An index past the mesh raises no error and gives no usable result, so "or 0" turns it into
	// 0.
	EXPECT_EQ("0", eval("VertexColorManipulator.set_state_for_index(p, 100000, 1) or 0"));
	// The zero vector is also the position of vertex 0, so a caller cannot tell a bad index from
	// that vertex by the result.
	EXPECT_EQ("Vector3(0, 0, 0)", eval("VertexColorManipulator.query_position_from_index(p, 100000)"));
	EXPECT_EQ("Vector3(2, 1, 0)", eval("VertexColorManipulator.query_position_from_index(p, " + std::to_string(2 + GRID) + ")"));
}

TEST_F(IcePainter, the_listing_stops_at_the_first_entry_that_does_not_fit)
{
	ASSERT_EQ("", run("VertexColorManipulator.set_state(p, '1|0.5:2|0.5:3|0.5')"));
	char buffer[32];
	unsigned count = 9;  // "{1=0.5," is 7, then "}" and the NUL
	// count goes in as the buffer's size and comes back as the text's length without the NUL. A
	// second six-character entry would need 15 bytes, so the listing closes after the first and
	// still ends with its brace.
	painter->query_state(buffer, count);
	EXPECT_EQ("{1=0.5,}", std::string(buffer));
	EXPECT_EQ(8u, count);
	// Even an empty listing needs three bytes, two braces and the NUL. Below that the length is 0,
	// and the text is empty if there is at least one byte to write.
	for (unsigned small : {0u, 1u, 2u}) {
		char tiny[3] = {'a', 'b', 'c'};
		count = small;
		painter->query_state(tiny, count);
		EXPECT_EQ(0u, count) << small;
		if (small)
			EXPECT_EQ(0, tiny[0]);
		EXPECT_EQ('c', tiny[2]) << "nothing past the buffer";
	}
	// The smallest size that gives a listing: no entry fits, but the braces do.
	count = 3;
	painter->query_state(buffer, count);
	EXPECT_EQ("{}", std::string(buffer));
}

TEST_F(IcePainter, cones_paint_what_they_reach_and_warn_when_their_list_is_full)
{
	// The package count is compared as well as the states, so a call that changed nothing but
	// still sent a package would be noticed.
	const unsigned posted = painter->packages_posted();
	ASSERT_EQ("", run("VertexColorManipulator.paint_cone(p, Vector3(0, 0, 0), Vector3(0, 1, 0), 50, 1, 1) "
	                  "VertexColorManipulator.paint_cone(p, Vector3(0, 0, 0), Vector3(1, 0, 0), 50, 1, 1) "
	                  "VertexColorManipulator.paint_cone(p, Vector3(0, 0, 0), Vector3(1, 1, 0), 50, 1, 0)"));
	EXPECT_EQ(posted, painter->packages_posted()) << "a zero x, a zero y or a zero value does nothing";
	EXPECT_EQ("{}", eval("VertexColorManipulator.query_state(p)"));

	// A cone along the diagonal; a narrow one first reaches few.
	ASSERT_EQ("", run("VertexColorManipulator.paint_cone(p, Vector3(0, 0, 0), Vector3(0.70710678, 0.70710678, 0), 3, 0.1, 1)"));
	// (1, 1) and (2, 2) lie on the axis at about 1.41 and 2.83, within the range of 3; (3, 3) is
	// at about 4.24. (2, 0) is near enough but 45 degrees off the axis.
	EXPECT_FLOAT_EQ(0.001f, state(1, 1));
	EXPECT_FLOAT_EQ(0.001f, state(2, 2));
	EXPECT_EQ(0.0f, state(2, 0));
	EXPECT_EQ(0.0f, state(3, 3)) << "past the range";
	// One wide enough for every vertex: the list fills at 512 and the rest still get painted.
	testing::internal::CaptureStdout();
	// The tip sits just outside the corner, so the whole floor lies ahead of it, and the farthest
	// vertex is about 33 metres away, well within 100. With 576 vertices, 64 are left once the
	// list is full.
	ASSERT_EQ("", run("VertexColorManipulator.paint_cone(p, Vector3(-0.5, -0.5, 0), Vector3(1, 1, 0), 100, 1.5, 1)"));
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, log.find("[IcePainter] Maximum number of painted vertices (512) reached!")) << log.substr(0, 300);
	unsigned painted = 0;
	for (unsigned v = 0; v < GRID * GRID; ++v)
		painted += painter->state(v) > 0.0f;
	EXPECT_EQ(GRID * GRID, painted);
}

TEST_F(IcePainter, a_fill_adds_the_triangles_of_each_vertex_and_updates_post_only_when_states_are_up)
{
	const unsigned posted = painter->packages_posted();
	ASSERT_EQ("", run("VertexColorManipulator.update(p, 1)"));
	EXPECT_EQ(posted, painter->packages_posted()) << "all at rest";
	ASSERT_EQ("", run("VertexColorManipulator.flood_fill(p)"));
	// A fill adds 1 per triangle at the vertex. This corner is off the diagonal of its one square,
	// so it belongs to a single triangle, while vertex 0 is on the diagonal and belongs to both.
	// An inner vertex gets six from the four squares around it.
	EXPECT_EQ(1.0f, state(GRID - 1, 0)) << "a corner on one triangle";
	EXPECT_EQ(2.0f, state(0, 0)) << "the other corner on two";
	EXPECT_EQ(6.0f, state(5, 5)) << "inside, six";
	// With the first fill this makes four, which would give 24 without the cap of 10.
	ASSERT_EQ("", run("for i = 1, 3 do VertexColorManipulator.flood_fill(p) end"));
	EXPECT_EQ(10.0f, state(5, 5)) << "capped at the initial time";
	ASSERT_EQ("", run("VertexColorManipulator.update(p, 0.1)"));
	// One package since the start of the test: the four fills posted none of their own, and the
	// changed states travel with the next update.
	EXPECT_EQ(posted + 1, painter->packages_posted());
}

TEST_F(IcePainter, the_lua_table_refuses_what_it_cannot_paint_and_painters_once_released)
{
	// "units/thing" comes from the fixture and is built without a triangle finder, unlike the
	// grid.
	EXPECT_EQ("Mesh lacks triangle finder, enable Queries in Unit Editor",
	          error_of("local u = World.spawn_unit(w, 'units/thing') VertexColorManipulator(w, Unit.mesh(u, 'body'))"));
	EXPECT_NE(std::string::npos, run("VertexColorManipulator(w, 3)").find("MeshObject expected"));
	// Each painter adds its stream to the mesh's draws: one painter a mesh.
	EXPECT_EQ("bad argument #3 to 'VertexColorManipulator' (the mesh has an ice painter already: destroy it first)",
	          error_of("VertexColorManipulator(w, floor)"));
	// A second unit of the same resource has its own mesh, so the limit of one painter counts per
	// mesh object and not per resource.
	EXPECT_EQ("", run("local q = VertexColorManipulator(w, Unit.mesh(World.spawn_unit(w, 'units/grid'), 'floor')) "
	                  "VertexColorManipulator.destroy(q)"));
	EXPECT_NE("", run("VertexColorManipulator.paint(p, 1, 2, 3)")) << "no Vector3";
	// Numbers the painter cannot take.
	for (const char* bad : {"VertexColorManipulator.paint(p, Vector3(0/0, 0, 0), 1, 1)",
	                        "VertexColorManipulator.paint(p, Vector3(0, 0, 0), -1, 1)",
	                        "VertexColorManipulator.paint(p, Vector3(0, 0, 0), 1, 1/0)",
	                        "VertexColorManipulator.paint_cone(p, Vector3(0, 0, 0), Vector3(1, 1, 0/0), 1, 1, 1)",
	                        "VertexColorManipulator.query_paint_value(p, Vector3(0, 0, 0), 0/0)",
	                        "VertexColorManipulator.set_state_for_index(p, 1, 0/0)",
	                        "VertexColorManipulator.update(p, -1)",
	                        "VertexColorManipulator.crack_time_scale(p, 0/0)"})
		EXPECT_NE(std::string::npos, run(bad).find("finite")) << bad;
	// The script value p outlives the painter it stood for. Later calls on it, a second destroy
	// included, must raise instead of reaching deleted memory.
	ASSERT_EQ("", run("VertexColorManipulator.destroy(p)"));
	EXPECT_EQ("VertexColorManipulator has been released", error_of("VertexColorManipulator.update(p, 1)"));
	EXPECT_EQ("VertexColorManipulator has been released", error_of("VertexColorManipulator.destroy(p)"));
	// A destroyed painter leaves its mesh free for another.
	ASSERT_EQ("", run("p = VertexColorManipulator(w, floor) VertexColorManipulator.destroy(p) p = nil"));
}

// The world's render side goes with the world: a painter that outlives it
// raises on every use and is only destroyed, without reaching the render side.
TEST_F(IcePainter, a_painter_whose_world_went_first_raises_and_is_still_destroyed)
{
	// Painting and updating first means the painter has raised states and a posted package when
	// its world goes.
	ASSERT_EQ("", run("VertexColorManipulator.paint(p, Vector3(3, 3, 0), 2, 1) VertexColorManipulator.update(p, 0.1) "
	                  "Application.release_world(w)"));
	for (const char* use : {"VertexColorManipulator.update(p, 1)", "VertexColorManipulator.paint(p, Vector3(3, 3, 0), 2, 1)",
	                        "VertexColorManipulator.flood_fill(p)", "VertexColorManipulator.query_state(p)"})
		EXPECT_EQ("World has been released", error_of(use)) << use;
	// Destroying is the one call still accepted here. Afterwards the released-painter error takes
	// the place of the world error.
	ASSERT_EQ("", run("VertexColorManipulator.destroy(p)"));
	EXPECT_EQ("VertexColorManipulator has been released", error_of("VertexColorManipulator.update(p, 1)"));
	ASSERT_EQ("", run("p = nil"));
}

// A painter no script holds any more is deleted by the collector, destroyed
// or not; one destroyed first is left alone.
TEST_F(IcePainter, painters_the_scripts_let_go_of_are_collected)
{
	Allocator& a = memory_globals::default_allocator();
	// What 40 painters leave once destroyed (the world's records of their
	// render sides until it next updates), then what 40 dropped ones leave.
	auto left_by = [&](const char* lua) {
		// Older garbage is collected before the first reading; freed during the measurement, it
		// would hide bytes the painters leave behind.
		EXPECT_EQ("", run("collectgarbage() collectgarbage()"));
		const size_t before = a.total_allocated();
		EXPECT_EQ("", run(lua));
		// The second cycle clears what the first finalised from the weak tables.
		EXPECT_EQ("", run("collectgarbage() collectgarbage()"));
		// The difference can be negative, so both unsigned totals are made signed before
		// subtracting.
		return static_cast<long long>(a.total_allocated()) - static_cast<long long>(before);
	};
	// A mesh takes one painter at a time, so 40 painters need 40 meshes. They are spawned before
	// measuring, so their own memory counts in neither figure.
	ASSERT_EQ("", run("meshes = {} for i = 1, 40 do meshes[i] = Unit.mesh(World.spawn_unit(w, 'units/grid'), 'floor') end"));
	// This round must come first: it gives the baseline, and its destroy calls free the meshes for
	// the second round.
	const long long destroyed = left_by(
	    "for i = 1, 40 do local d = VertexColorManipulator(w, meshes[i]) VertexColorManipulator.destroy(d) end");
	// If none of the 40 were collected, about 30000 bytes would stay, far above the 12000 allowed
	// over the baseline.
	const long long dropped = left_by("for i = 1, 40 do VertexColorManipulator(w, meshes[i]) end");
	// Each painter left behind would keep some 750 bytes of this allocator;
	// the last one made may still be on the stack.
	EXPECT_LT(dropped, destroyed + 12000) << dropped << " bytes left by dropped painters, " << destroyed
	                                     << " by destroyed ones";
}

// The painter reads its mesh, which goes with its unit: once the unit is
// destroyed every use raises, and the painter is still destroyed.
TEST_F(IcePainter, a_painter_whose_unit_was_destroyed_raises_and_is_still_destroyed)
{
	// The update lets the destruction finish, and the four new units may then reuse the freed
	// memory. An old mesh pointer could find plausible data there, so the calls must detect the
	// dead unit before reading it.
	ASSERT_EQ("", run("VertexColorManipulator.paint(p, Vector3(3, 3, 0), 2, 1) World.destroy_unit(w, g) "
	                  "World.update(w, 0.1) for i = 1, 4 do World.spawn_unit(w, 'units/grid') end World.update(w, 0.1)"));
	// Calls that just read or set a setting, such as initial_time and liquid_type, are refused as
	// well, so scripts meet one rule for the whole table.
	for (const char* use :
	     {"VertexColorManipulator.query_paint_value(p, Vector3(3, 3, 0))", "VertexColorManipulator.paint(p, Vector3(3, 3, 0), 2, 1)",
	      "VertexColorManipulator.paint_cone(p, Vector3(3, 3, 0), Vector3(1, 1, 0), 4, 1, 1)",
	      "VertexColorManipulator.update(p, 1)", "VertexColorManipulator.flood_fill(p)", "VertexColorManipulator.query_state(p)",
	      "VertexColorManipulator.query_position_from_index(p, 0)", "VertexColorManipulator.set_state_for_index(p, 0, 1)",
	      "VertexColorManipulator.set_state(p, '0|1')", "VertexColorManipulator.initial_time(p)",
	      "VertexColorManipulator.liquid_type(p, 1)"})
		EXPECT_EQ("Accessing a deleted unit.", error_of(use)) << use;
	ASSERT_EQ("", run("VertexColorManipulator.destroy(p)"));
	EXPECT_EQ("VertexColorManipulator has been released", error_of("VertexColorManipulator.update(p, 1)"));
	ASSERT_EQ("", run("p = nil"));
}

TEST_F(IcePainter, the_render_side_reads_the_states_as_one_float_of_texture_coordinate_set_2_in_stream_1)
{
	// A tracing allocator of its own lets the last check count what the render side leaves behind,
	// apart from everything the game allocates.
	TraceAllocator allocator("ice painter plug test", memory_globals::default_allocator(), true);
	{
		// Built directly on the painter, without a render world, so its callbacks can be called by
		// hand. The inner block ends its life before the allocator is checked.
		RenderVertexColorManipulator plug(allocator, *painter);
		const VertexDeclaration& mesh = painter->mesh().geometry()->vertex_declaration;
		const VertexDeclaration& d = plug.vertex_declaration();
		// The mesh's own channels keep their places and the state channel comes last, which is why
		// it is read at index n_channels below.
		ASSERT_EQ(mesh.n_channels + 1, d.n_channels);
		for (unsigned i = 0; i < mesh.n_channels; ++i)
			EXPECT_EQ(mesh.channels[i].component, d.channels[i].component) << i;
		const VertexDeclaration::Channel& c = d.channels[mesh.n_channels];
		EXPECT_EQ(geometry::VC_TEXCOORD, c.component);
		EXPECT_EQ(geometry::CT_FLOAT1, c.type);
		EXPECT_EQ(2u, c.set);
		EXPECT_EQ(1u, c.stream);
		EXPECT_FALSE(c.instance);
		const VertexStream& s = plug.vertex_stream();
		EXPECT_EQ(geometry::UPDATABLE, s.validity);
		EXPECT_EQ(geometry::ARRAY, s.stream_type);
		EXPECT_EQ(GRID * GRID, s.vertices);
		EXPECT_EQ(4u, s.stride);
		// Changed states need no copying before an upload, but the painter has to outlive this
		// stream.
		EXPECT_EQ(&painter->vdata(), s.vertex_data) << "the states themselves, not a copy";

		EXPECT_FALSE(plug.dirty());
		// Two geometry updates set the same flag, so they ask for one upload between them.
		vcm_plug::update(&plug, VertexColorManipulator::UPDATE_GEOMETRY, nullptr, nullptr);
		vcm_plug::update(&plug, VertexColorManipulator::UPDATE_GEOMETRY, nullptr, nullptr);
		EXPECT_TRUE(plug.dirty());
		RenderPlugInterface::RenderParameters without_context;
		vcm_plug::render(&plug, &without_context);
		// Clearing the flag here would lose the states until another update came.
		EXPECT_TRUE(plug.dirty()) << "no context: the upload waits";
		RenderPlugInterface::CullingProperties culling{};
		vcm_plug::culling(&plug, &culling);
		EXPECT_EQ(unsigned(renderable::CULLING_ALWAYS_VISIBLE), culling.flags);
		EXPECT_EQ(nullptr, culling.sg_handle);
		vcm_plug::dealloc_resources(&plug, nullptr);
	}
	// Checked after the block, when the plug's destructor has given back its memory.
	EXPECT_EQ(0u, allocator.total_allocated());
}
