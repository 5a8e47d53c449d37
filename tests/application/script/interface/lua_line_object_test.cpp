// The Lua module "LineObject" and the World rows that make, destroy and clear
// line objects: colours, shapes with their defaults chosen by argument count,
// dispatching through the world, and line objects that are gone or another
// world's.

#include "engine/scene/line_object.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/scene/line_object_shapes.h"
#include "engine/renderer/state_reflection_stream.h"
#include "application/world/world_render_interface.h"
#include "tests/application/script/interface/lua_render_modules_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// Gives every test one line object under two handles: the Lua global `lines`, which the snippets
// draw into, and the C++ pointer `lines`, through which the result is inspected. Script calls and
// direct reads therefore meet on the same object, and a test that draws more than once has to call
// reset() in between, because the shapes append.
class LuaLineObjectModule : public test::LuaRenderModules {
protected:
	void SetUp() override
	{
		// The base set-up has to come first: the snippet below needs the running Lua state and the
		// world global `w`.
		LuaRenderModules::SetUp();
		ASSERT_EQ("", run("lines = World.create_line_object(w)"));
		lines = static_cast<LineObject*>(object_global("lines"));
		ASSERT_NE(nullptr, lines);
	}

	// The line object a global names.
	void* object_global(const char* name)
	{
		// lua_getglobal pushes one value and the pop takes it off again, so the Lua stack is left
		// as it was found. The pointer is read before the pop, while index -1 still names the
		// value.
		lua_getglobal(lua->L, name);
		void* p = test::script_object<LineObject>(lua->L, -1);
		lua_pop(lua->L, 1);
		return p;
	}

	// The line counts of the DISPATCH_LINES packages sent for `lo` so far in
	// this frame's stream.
	std::vector<unsigned> dispatched(const LineObject& lo)
	{
		// Walks the whole stream from its first message and keeps one entry per matching package,
		// in sending order. A package with no lines counts too, as an entry of 0, so the result
		// tells "dispatched empty" from "not dispatched".
		RenderPackageStream& rps = world->render_interface().srs()->render_package_stream(0);
		std::vector<unsigned> out;
		RenderPackageStream::MessageHeader* h;
		void* data;
		// The read head is shared state of the stream. Without this rewind a walk would start
		// wherever the last reader stopped and miss earlier packages.
		rps.reset_read_head();
		while (rps.get_message(&h, &data)) {
			LineObjectDrawer::DispatchLinesPackage p;
			// The type is tested first, then that the payload, which is the message size less the
			// offset of its data, is long enough for the package. The copy below relies on this to
			// stay inside the message.
			if (h->type != LineObjectDrawer::DISPATCH_LINES || h->size - h->data_offset < sizeof(p))
				continue;
			// Copied out rather than read through a cast pointer, so the payload's alignment in
			// the stream does not matter.
			memcpy(&p, data, sizeof(p));
			// Both tests are needed: the handle picks the world's depth-tested drawer among the
			// senders, and the id picks one line object among those of that drawer.
			if (p.header.handle == world->line_object_drawer()->render_handle && p.id == lo.id())
				out.push_back(p.n_lines);
		}
		// Rewound again so that whoever reads the stream next starts at its first message.
		rps.reset_read_head();
		return out;
	}

	// Borrowed: the world made the object and the fixture does not delete it.
	LineObject* lines = nullptr;
};

TEST_F(LuaLineObjectModule, the_module_holds_exactly_its_functions)
{
	// Compares whole sets, so an extra key in the module fails the test just as a missing one
	// does.
	EXPECT_EQ((std::set<std::string>{"_name", "__index", "__metatable", "dispatch", "reset", "add_line", "add_cone",
	                                 "add_circle", "add_sphere", "add_half_sphere", "add_box", "add_capsule",
	                                 "add_axes"}),
	          test::global_table_keys(lua->L, "LineObject"));
}

TEST_F(LuaLineObjectModule, colours_pack_alpha_red_green_blue_from_the_top_byte)
{
	// A channel loses its fraction and then keeps its low byte: 256 gives 0x00, 255.9 gives 0xFF,
	// 0.99 gives 0x00 and 511 gives 0xFF, which together make 0x00FF00FF, while -1 wraps to 0xFF.
	// NaN, infinity and numbers as large as 1e30 come out as 0.
	struct {
		const char* color;
		uint32_t packed;
	} const cases[] = {
	    {"argb(255, 255, 0, 0)", 0xFFFF0000u},  {"argb(255, 0, 255, 0)", 0xFF00FF00u},
	    {"argb(1, 2, 3, 4)", 0x01020304u},      {"argb(256, 255.9, 0.99, 511)", 0x00FF00FFu},
	    {"argb(-1, 0, 0, 0)", 0xFF000000u},     {"argb(0/0, 1e30, -1e30, 1/0)", 0u},
	};
	for (const auto& c : cases) {
		// Emptied for each case, so that the count of one and index 0 below refer to this case's
		// line.
		lines->reset();
		ASSERT_EQ("", run(std::string("LineObject.add_line(lines, ") + c.color + ", Vector3(0, 0, 0), Vector3(1, 2, 3))"));
		ASSERT_EQ(1u, lines->line_segments().size()) << c.color;
		EXPECT_EQ(c.packed, lines->line_segments()[0].c) << c.color;
		EXPECT_EQ(3.0f, lines->line_segments()[0].p1.z);
	}
}

// Each call draws what the shape function draws with the values the call's
// argument count selects.
TEST_F(LuaLineObjectModule, shapes_take_their_defaults_by_argument_count)
{
	using namespace line_object;
	// The same colour as the global `C` set below: argb(255, 16, 32, 48) is FF 10 20 30 in hex.
	// The points and the pose here mirror `O`, `UP`, `FAR` and `TM` likewise, and the two sets
	// must be changed together.
	const uint32_t c = 0xFF102030u;
	const Vector3 o{1, 2, 3}, up{0, 0, 1}, far{1, 2, 9};
	Matrix4x4 tm = matrix4x4_identity();
	translation(tm) = o;
	// Pairs a script call with the shape call it must equal. The C++ side spells out every value,
	// so the defaults can be read off it: leaving out the counts of a cone means 20 and 10, and
	// giving only the first as 6 still leaves 10 for the second.
	struct {
		const char* lua;
		std::function<void(LineObject&)> draw;
	} const cases[] = {
	    {"add_circle(lines, C, O, 2, UP)", [&](LineObject& l) { circle(l, c, o, 2, up, 20); }},
	    {"add_circle(lines, C, O, 2, UP, 3)", [&](LineObject& l) { circle(l, c, o, 2, up, 3); }},
	    {"add_sphere(lines, C, O, 2)", [&](LineObject& l) { sphere(l, c, o, 2, 20, 2); }},
	    {"add_sphere(lines, C, O, 2, 8)", [&](LineObject& l) { sphere(l, c, o, 2, 8, 2); }},
	    {"add_sphere(lines, C, O, 2, 8, 3)", [&](LineObject& l) { sphere(l, c, o, 2, 8, 3); }},
	    {"add_half_sphere(lines, C, O, 2, UP)", [&](LineObject& l) { half_sphere(l, c, o, 2, up, 20, 2); }},
	    {"add_half_sphere(lines, C, O, 2, UP, 8)", [&](LineObject& l) { half_sphere(l, c, o, 2, up, 8, 2); }},
	    {"add_half_sphere(lines, C, O, 2, UP, 8, 3)", [&](LineObject& l) { half_sphere(l, c, o, 2, up, 8, 3); }},
	    {"add_box(lines, C, TM, Vector3(1, 2, 3))", [&](LineObject& l) { box(l, c, tm, Vector3{1, 2, 3}); }},
	    {"add_capsule(lines, C, O, FAR, 1)", [&](LineObject& l) { capsule(l, c, o, far, 1, 20, 4, 10); }},
	    {"add_capsule(lines, C, O, FAR, 1, 6)", [&](LineObject& l) { capsule(l, c, o, far, 1, 6, 4, 10); }},
	    {"add_capsule(lines, C, O, FAR, 1, 6, 2, 3)", [&](LineObject& l) { capsule(l, c, o, far, 1, 6, 2, 3); }},
	    {"add_cone(lines, C, O, FAR, 1)", [&](LineObject& l) { cone(l, c, o, far, 1, 20, 10); }},
	    {"add_cone(lines, C, O, FAR, 1, 6)", [&](LineObject& l) { cone(l, c, o, far, 1, 6, 10); }},
	    {"add_cone(lines, C, O, FAR, 1, 6, 3)", [&](LineObject& l) { cone(l, c, o, far, 1, 6, 3); }},
	};
	ASSERT_EQ("", run("C = argb(255, 16, 32, 48) O = Vector3(1, 2, 3) UP = Vector3(0, 0, 1) FAR = Vector3(1, 2, 9) "
	                  "TM = Matrix4x4.from_translation(O)"));
	// A line object outside any world, used only to collect the reference lines.
	LineObject expected(memory_globals::default_allocator(), 0);
	for (const auto& k : cases) {
		lines->reset();
		expected.reset();
		ASSERT_EQ("", run(std::string("LineObject.") + k.lua)) << k.lua;
		k.draw(expected);
		// Has to stop the test on a mismatch, since the comparison below reads the expected length
		// from both arrays.
		ASSERT_EQ(expected.line_segments().size(), lines->line_segments().size()) << k.lua;
		// Compares bytes, so the lines must match in order, colour and exact float bits, with no
		// tolerance.
		EXPECT_EQ(0, memcmp(expected.line_segments().begin(), lines->line_segments().begin(),
		                    sizeof(LineSegment) * expected.line_segments().size()))
		    << k.lua;
	}
	// The counts the defaults give: a circle of 20; a sphere of nine circles,
	// its three great circles of 20 lines each drawn once and six of 17 at
	// half the radius.
	const struct {
		const char* lua;
		unsigned lines;
	} counts[] = {
	    {"add_circle(lines, C, O, 2, UP)", 20},
	    {"add_circle(lines, C, O, 2, UP, 3)", 3},
	    {"add_sphere(lines, C, O, 2)", 3 * 20 + 6 * 17},
	    {"add_sphere(lines, C, O, 0)", 0},
	    {"add_box(lines, C, TM, Vector3(1, 2, 3))", 12},
	};
	// The loop above runs the same shape functions on both sides and would not notice if they
	// changed together. These fixed numbers would: the default sphere has 3 * 20 + 6 * 17 = 162
	// lines, and one of radius 0 has none.
	for (const auto& k : counts) {
		lines->reset();
		ASSERT_EQ("", run(std::string("LineObject.") + k.lua));
		EXPECT_EQ(k.lines, lines->line_segments().size()) << k.lua;
	}
}

TEST_F(LuaLineObjectModule, axes_are_the_pose_rows_scaled_in_red_green_and_blue)
{
	ASSERT_EQ("", run("LineObject.add_axes(lines, Matrix4x4.identity())"));
	ASSERT_EQ(3u, lines->line_segments().size());
	const uint32_t colors[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
	for (unsigned k = 0; k < 3; ++k) {
		const LineSegment& s = lines->line_segments()[k];
		EXPECT_EQ(colors[k], s.c) << k;
		EXPECT_EQ(0.0f, s.p0.x + s.p0.y + s.p0.z) << k;
		// Reads x, y and z as three consecutive floats, so line k must reach 1 along axis k. The
		// sum below then requires the other two components to cancel out, as the zeros of an
		// identity pose do.
		EXPECT_EQ(1.0f, (&s.p1.x)[k]) << k;
		EXPECT_EQ(1.0f, s.p1.x + s.p1.y + s.p1.z) << k;
	}
	// Axes are appended like any shape. Without this the next count would be 6 and index 0 would
	// still be the unit axis.
	lines->reset();
	// The rows are not normalised: a scaled pose draws longer axes.
	ASSERT_EQ("", run("local tm = Matrix4x4.from_translation(Vector3(1, 2, 3)) Matrix4x4.set_x(tm, Vector3(2, 0, 0)) "
	                  "LineObject.add_axes(lines, tm, 3)"));
	ASSERT_EQ(3u, lines->line_segments().size());
	// Origin plus row times scale: 1 + 2 * 3 = 7 along x. The untouched z row has length 1 and
	// ends at 3 + 1 * 3 = 6.
	EXPECT_EQ(7.0f, lines->line_segments()[0].p1.x);
	EXPECT_EQ(1.0f, lines->line_segments()[0].p0.x);
	EXPECT_EQ(6.0f, lines->line_segments()[2].p1.z);
}

TEST_F(LuaLineObjectModule, dispatch_sends_the_current_lines_each_time_and_reset_empties)
{
	ASSERT_EQ("", run("LineObject.add_line(lines, argb(255, 1, 1, 1), Vector3(0, 0, 0), Vector3(1, 0, 0)) "
	                  "LineObject.add_line(lines, argb(255, 1, 1, 1), Vector3(0, 0, 0), Vector3(0, 1, 0)) "
	                  "LineObject.dispatch(w, lines) LineObject.dispatch(w, lines)"));
	// Two packages of two lines each: the second dispatch sends the lines again, as the first did
	// not use them up.
	EXPECT_EQ((std::vector<unsigned>{2, 2}), dispatched(*lines));
	EXPECT_EQ(2u, lines->line_segments().size()) << "dispatching keeps the lines";
	ASSERT_EQ("", run("LineObject.reset(lines) LineObject.dispatch(w, lines)"));
	// The stream still holds the first two packages, and dispatching an empty line object adds a
	// third with 0 lines.
	EXPECT_EQ((std::vector<unsigned>{2, 2, 0}), dispatched(*lines));
	EXPECT_EQ(0u, lines->line_segments().size());
}

TEST_F(LuaLineObjectModule, the_world_makes_line_objects_for_its_drawers_and_clears_its_permanent_lines)
{
	// The third argument follows Lua truth: absent, false and nil select the depth-tested drawer,
	// while true and the number 1 select the one without a depth test.
	ASSERT_EQ("", run("plain = World.create_line_object(w, false) bare = World.create_line_object(w, nil) "
	                  "over = World.create_line_object(w, true) also_over = World.create_line_object(w, 1)"));
	for (const char* name : {"lines", "plain", "bare"})
		EXPECT_TRUE(world->line_object_drawer()->holds(object_global(name))) << name;
	for (const char* name : {"over", "also_over"})
		EXPECT_TRUE(world->line_object_drawer_no_depth_test()->holds(object_global(name))) << name;
	// Taken just before the destroy and compared as a difference, so the test does not depend on
	// how many line objects the world already holds.
	const unsigned held = world->line_object_drawer()->num_line_objects();
	ASSERT_EQ("", run("World.destroy_line_object(w, plain)"));
	EXPECT_EQ(held - 1, world->line_object_drawer()->num_line_objects());

	LineObject& permanent = *world->permanent_lines();
	permanent.add(Vector3{0, 0, 0}, Vector3{1, 1, 1}, 0xFFFFFFFFu);
	permanent.add(Vector3{0, 0, 0}, Vector3{2, 2, 2}, 0xFFFFFFFFu);
	// The empty text shows that the call returns no value, even though the snippet returns its
	// result.
	EXPECT_EQ("", shows("return World.clear_permanent_lines(w)"));
	EXPECT_EQ(0u, permanent.line_segments().size());
}

// Points, radii, poses and sizes that are not finite, and counts that would
// have one call draw without bound, are refused before a line is added.
TEST_F(LuaLineObjectModule, values_that_are_not_finite_and_counts_without_bound_are_refused)
{
	// `NAN_TM` holds an infinity rather than a NaN. Row 4, column 1 counts from one, so it is the
	// 13th element in the message expected for add_box.
	ASSERT_EQ("", run("C = argb(255, 1, 1, 1) O = Vector3(0, 0, 0) UP = Vector3(0, 0, 1) BAD = Vector3(0 / 0, 0, 0) "
	                  "NAN_TM = Matrix4x4.identity() Matrix4x4.set_element(NAN_TM, 4, 1, 1 / 0)"));
	const std::string bad = "finite Vector3 expected, got (nan, 0, 0))";
	// Argument numbers count the line object as #1. Counts are accepted from 0 to 1024, except the
	// last count of add_sphere and add_half_sphere, which stops at 64. 1e9 is refused as well and
	// appears in Lua's own number format.
	expect_cases({
	    {"local r = LineObject.add_line(lines, C, O, BAD)", "error: bad argument #4 to 'add_line' (" + bad},
	    {"local r = LineObject.add_circle(lines, C, O, 1, BAD)", "error: bad argument #5 to 'add_circle' (" + bad},
	    {"local r = LineObject.add_circle(lines, C, O, 1, UP, 100000000)",
	     "error: bad argument #6 to 'add_circle' (integer from 0 to 1024 expected, got 100000000)"},
	    {"local r = LineObject.add_circle(lines, C, O, 1, UP, -1)",
	     "error: bad argument #6 to 'add_circle' (integer from 0 to 1024 expected, got -1)"},
	    {"local r = LineObject.add_sphere(lines, C, O, 0 / 0)",
	     "error: bad argument #4 to 'add_sphere' (finite number expected, got nan)"},
	    {"local r = LineObject.add_sphere(lines, C, O, 1, 20, 100000)",
	     "error: bad argument #6 to 'add_sphere' (integer from 0 to 64 expected, got 100000)"},
	    {"local r = LineObject.add_half_sphere(lines, C, O, 1 / 0, UP)",
	     "error: bad argument #4 to 'add_half_sphere' (finite number expected, got inf)"},
	    {"local r = LineObject.add_half_sphere(lines, C, O, 1, UP, 20, 65)",
	     "error: bad argument #7 to 'add_half_sphere' (integer from 0 to 64 expected, got 65)"},
	    {"local r = LineObject.add_cone(lines, C, BAD, UP, 1)", "error: bad argument #3 to 'add_cone' (" + bad},
	    {"local r = LineObject.add_cone(lines, C, O, UP, 1, 20, 1e9)",
	     "error: bad argument #7 to 'add_cone' (integer from 0 to 1024 expected, got 1e+09)"},
	    {"local r = LineObject.add_capsule(lines, C, O, UP, 1, 20, 4, 1025)",
	     "error: bad argument #8 to 'add_capsule' (integer from 0 to 1024 expected, got 1025)"},
	    {"local r = LineObject.add_box(lines, C, NAN_TM, UP)",
	     "error: bad argument #3 to 'add_box' (finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, "
	     "inf, 0, 0, 1))"},
	    {"local r = LineObject.add_box(lines, C, Matrix4x4.identity(), BAD)", "error: bad argument #4 to 'add_box' (" + bad},
	    {"local r = LineObject.add_axes(lines, Matrix4x4.identity(), 0 / 0)",
	     "error: bad argument #3 to 'add_axes' (finite number expected, got nan)"},
	});
	// There is no reset between the cases, so a line added by any refused call would still be
	// here.
	EXPECT_EQ(0u, lines->line_segments().size());
	// The largest counts still draw.
	ASSERT_EQ("", run("LineObject.add_circle(lines, C, O, 1, UP, 1024) LineObject.add_sphere(lines, C, O, 1, 0, 64)"));
	// All 1024 come from the circle: a sphere with 0 segments adds nothing, even with the largest
	// last count.
	EXPECT_EQ(1024u, lines->line_segments().size());
}

// A line object that went back to its drawer, another world's, or none at
// all is refused before anything is read or changed.
TEST_F(LuaLineObjectModule, gone_and_foreign_line_objects_raise_lua_errors)
{
	// Sets up the two kinds of unusable object: `theirs` is alive but belongs to a second world,
	// and `gone` was destroyed while its Lua global still refers to it.
	ASSERT_EQ("", run("w2 = Application.new_world() theirs = World.create_line_object(w2) "
	                  "LineObject.add_line(theirs, argb(255, 1, 1, 1), Vector3(0, 0, 0), Vector3(1, 0, 0)) "
	                  "gone = World.create_line_object(w) World.destroy_line_object(w, gone)"));
	global("frame", world->frame_lines());
	const std::string gone = "LineObject has been released";
	// An explicit nil counts as an argument: add_circle with nil in sixth place is an error,
	// whereas leaving it out would select 20. The last case shows that a colour travels as a
	// Quaternion.
	expect_cases({
	    {"local r = LineObject.add_line(gone, argb(255, 1, 1, 1), Vector3(0, 0, 0), Vector3(1, 0, 0))", "error: " + gone},
	    {"local r = LineObject.reset(gone)", "error: " + gone},
	    {"local r = LineObject.dispatch(w, gone)", "error: " + gone},
	    {"local r = World.destroy_line_object(w, gone)", "error: " + gone},
	    // A live object of another kind is named.
	    {"local r = LineObject.reset(body)", "error: bad argument #1 to 'reset' (LineObject expected, got MeshObject)"},
	    {"local r = LineObject.reset(1)", "error: bad argument #1 to 'reset' (LineObject expected, got number)"},
	    {"local r = LineObject.add_circle(lines, argb(1, 1, 1, 1), Vector3(0, 0, 0), 1, Vector3(0, 0, 1), nil)",
	     "error: bad argument #6 to 'add_circle' (number expected, got nil)"},
	    {"local r = LineObject.add_axes(lines, Matrix4x4.identity(), nil)",
	     "error: bad argument #3 to 'add_axes' (number expected, got nil)"},
	    {"local r = LineObject.add_line(lines, Vector3(1, 1, 1), Vector3(0, 0, 0), Vector3(1, 0, 0))",
	     "error: bad argument #2 to 'add_line' (Quaternion expected, got Vector3)"},
	});
	// run() hands back the error text, or an empty string on success. Only part of the message is
	// searched for, so the words around it are free to change.
	const std::string theirs = run("LineObject.dispatch(w, theirs)");
	EXPECT_NE(std::string::npos, theirs.find("was not made by this world")) << theirs;
	EXPECT_NE(std::string::npos, run("World.destroy_line_object(w, theirs)").find("was not made by this world"));
	// The world's own frame lines did not come from World.create_line_object, and dispatching them
	// from a script is refused in the same words.
	EXPECT_NE(std::string::npos, run("LineObject.dispatch(w, frame)").find("was not made by this world"));
	// Its own world accepts the same object, so the refusals above left it usable.
	EXPECT_EQ("", run("LineObject.dispatch(w2, theirs) World.destroy_line_object(w2, theirs)"));
	// This test never dispatches `lines`, so a package under its id would have to come from one of
	// the other calls.
	EXPECT_TRUE(dispatched(*lines).empty());
	// A released world's line objects go with it.
	ASSERT_EQ("", run("again = World.create_line_object(w2) Application.release_world(w2)"));
	// The global `again` outlives its world, and using it must give the released error instead of
	// reaching freed memory.
	EXPECT_NE(std::string::npos, run("LineObject.reset(again)").find(gone));
}

}  // namespace
}  // namespace kelvaron
