// The Lua module "MeshBuilder": points and faces counted from 1, the range
// errors (each raised before the builder changes), bounds, the two face
// selections, offset points and the three debug drawings.

#include "application/gui/gui.h"
#include "application/gui/gui_world.h"
#include "application/script/interface/if_mesh_builder.h"
#include "engine/geometry/mesh_builder.h"
#include "engine/scene/line_object.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/script/interface/lua_render_modules_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {
namespace {

// `b`: a builder of faces of up to four points; `square`: the unit square
// (0,0,0) (1,0,0) (1,1,0) (0,1,0) as one face; `lines`: a line object.
class LuaMeshBuilderModule : public test::LuaRenderModules {
protected:
	void SetUp() override
	{
		LuaRenderModules::SetUp();
		// Runs after the base setup, which provides the Lua state and the world `w`. The script
		// creates the objects as Lua globals, so that test scripts and C++ checks work on the same
		// instances.
		ASSERT_EQ("", run(R"(
			b = Application.create_mesh_builder(4)
			square = Application.create_mesh_builder(4)
			for _, p in ipairs({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0), Vector3(0, 1, 0)}) do
				MeshBuilder.push_point(square, p)
			end
			MeshBuilder.push_face(square, 1, 2, 3, 4)
			lines = World.create_line_object(w)
			-- The builder as text: points with their reference counts, then faces.
			function dump(m)
				local out = {}
				for i = 1, MeshBuilder.point_count(m) do
					local x, y, z = Vector3.to_elements(MeshBuilder.point(m, i))
					out[#out + 1] = string.format('%g,%g,%g', x, y, z)
				end
				local a, c = MeshBuilder.select_faces_on_normal(m, Vector3(0, 0, 1))
				return table.concat(out, ' ') .. ' | ' .. #a + #c .. ' faces'
			end
		)"));
		// Each global is left on the stack while its object is read from the top, and the three
		// are popped together at the end.
		lua_getglobal(lua->L, "square");
		square = test::script_object<geometry::MeshBuilder>(lua->L, -1);
		lua_getglobal(lua->L, "b");
		b = test::script_object<geometry::MeshBuilder>(lua->L, -1);
		lua_getglobal(lua->L, "lines");
		lines = test::script_object<LineObject>(lua->L, -1);
		lua_pop(lua->L, 3);
	}

	// The point indices of each face, counted from 1, as "1 2 3; 2 3 4".
	static std::string faces(const geometry::MeshBuilder& m)
	{
		std::string out;
		for (unsigned f = 0; f < m.face_count(); ++f) {
			out += f ? "; " : "";
			for (unsigned j = 0; j < m.face_point_count(f); ++j)
				out += (j ? " " : "") + std::to_string(m.face_point_index(f, j) + 1);
		}
		return out;
	}
	// The reference count of every point as one digit each, in point order. A count is the number
	// of face corners naming the point, so a face that names it twice adds 2. The text has no
	// separators and is only clear for counts below 10.
	static std::string counts(const geometry::MeshBuilder& m)
	{
		std::string out;
		for (unsigned i = 0; i < m.point_count(); ++i)
			out += std::to_string(m.point_ref_count(i));
		return out;
	}

	// Borrowed from the script side: the tests read through these pointers and never delete them.
	geometry::MeshBuilder* square = nullptr;
	geometry::MeshBuilder* b = nullptr;
	LineObject* lines = nullptr;
};

// Compares the whole key set, so a function that is added has to be listed here as well.
TEST_F(LuaMeshBuilderModule, the_module_holds_exactly_its_functions)
{
	EXPECT_EQ((std::set<std::string>{"_name", "__index", "__metatable", "push_point", "pop_point", "point_count",
	                                 "point", "set_point", "swap_points", "recalc_bounds", "min", "max", "push_face",
	                                 "insert_face", "remove_face", "select_faces_on_normal", "select_faces_facing",
	                                 "draw_faces", "draw_edges", "draw_unreferenced_points"}),
	          test::global_table_keys(lua->L, "MeshBuilder"));
}

TEST_F(LuaMeshBuilderModule, points_and_bounds)
{
	// The cases share one builder and build on each other, so their order matters. The first point
	// sets both bounds instead of widening the empty (0 0 0), or the maximum would be (0 0 0)
	// after pushing (-1, -2, -3). `set_point` leaves the bounds alone, as popping does, but
	// removing the last point puts them back to zero.
	expect_cases({
	    {"return MeshBuilder.min(b), MeshBuilder.max(b), MeshBuilder.point_count(b)", "(0 0 0), (0 0 0), 0"},
	    {"MeshBuilder.push_point(b, Vector3(-1, -2, -3)) return MeshBuilder.min(b), MeshBuilder.max(b)",
	     "(-1 -2 -3), (-1 -2 -3)"},
	    {"MeshBuilder.push_point(b, Vector3(4, 5, 6)) return MeshBuilder.min(b), MeshBuilder.max(b)", "(-1 -2 -3), (4 5 6)"},
	    // Popping the point that set a bound keeps the bounds until they are recalculated.
	    {"MeshBuilder.pop_point(b) return MeshBuilder.max(b)", "(4 5 6)"},
	    {"MeshBuilder.recalc_bounds(b) return MeshBuilder.max(b)", "(-1 -2 -3)"},
	    {"MeshBuilder.set_point(b, 1, Vector3(7, 7, 7)) return MeshBuilder.point(b, 1), MeshBuilder.max(b)",
	     "(7 7 7), (-1 -2 -3)"},
	    {"MeshBuilder.pop_point(b) return MeshBuilder.min(b), MeshBuilder.max(b)", "(0 0 0), (0 0 0)"},
	    {"MeshBuilder.pop_point(b)", "error: MeshBuilder has no points."},
	    {"return MeshBuilder.point(square, 5)", "error: MeshBuilder point index out of range."},
	    {"return MeshBuilder.point(square, 0)", "error: MeshBuilder point index out of range."},
	    // The index is checked before the position is read.
	    {"MeshBuilder.set_point(square, 5, 'x')", "error: MeshBuilder point index out of range."},
	    {"MeshBuilder.swap_points(square, 5, 1)", "error: MeshBuilder point index A out of range."},
	    {"MeshBuilder.swap_points(square, 1, -1)", "error: MeshBuilder point index B out of range."},
	});
}

TEST_F(LuaMeshBuilderModule, faces_are_checked_whole_before_the_builder_changes)
{
	ASSERT_EQ("", run("for i = 1, 3 do MeshBuilder.push_point(b, Vector3(i, 0, 0)) end"));
	// The limits follow from three points, no faces and at most four points per face. With indices
	// 4 and 9 both wrong, the first is the one reported. An insert position may be at most one
	// past the last face, so with no faces 2 is already too far.
	expect_cases({
	    {"MeshBuilder.push_face(b, 1, 2)", "error: MeshBuilder face must have at least three points. Only 2 was supplied."},
	    {"MeshBuilder.push_face(b, 1, 4, 2, 9)", "error: MeshBuilder point index 4 out of range. This instance has 3 points."},
	    {"MeshBuilder.push_face(b, 0, 1, 2)", "error: MeshBuilder point index 0 out of range. This instance has 3 points."},
	    {"MeshBuilder.push_face(b, 1, 2, 3, 1, 2)",
	     "error: MeshBuilder face has too many points. 5 supplied, but this instance only supports 4."},
	    {"MeshBuilder.insert_face(b, 2, 1, 2, 3)", "error: MeshBuilder face index 2 out of range. This instance has 0 faces."},
	    {"MeshBuilder.insert_face(b, 0, 1, 2, 3)", "error: MeshBuilder face index 0 out of range. This instance has 0 faces."},
	    {"MeshBuilder.remove_face(b, 1)", "error: MeshBuilder face index 1 out of range. This instance has 0 faces."},
	});
	EXPECT_EQ(0u, b->face_count());
	// A face such as 1, 4, 2, 9 begins with a valid point. Zero counts show that this point was
	// not counted before the bad one was found.
	EXPECT_EQ("000", counts(*b));
	// The second face is inserted at 2, one past the only face, and so is appended. The third goes
	// in at 1 and pushes the others back.
	ASSERT_EQ("", run("MeshBuilder.push_face(b, 1, 2, 3) MeshBuilder.insert_face(b, 2, 3, 2, 1, 1) "
	                  "MeshBuilder.insert_face(b, 1, 2, 3, 1)"));
	EXPECT_EQ("2 3 1; 1 2 3; 3 2 1 1", faces(*b));
	// Point 1 has one corner in each of the first two faces and two in "3 2 1 1", which makes 4.
	// Points 2 and 3 have one corner in each of the three faces.
	EXPECT_EQ("433", counts(*b));
	ASSERT_EQ("", run("MeshBuilder.remove_face(b, 1)"));
	EXPECT_EQ("1 2 3; 3 2 1 1", faces(*b));
	// The removed face "2 3 1" named every point once, so each count drops by 1.
	EXPECT_EQ("322", counts(*b));
	// Swapping renumbers the faces; a point swapped with itself stays.
	ASSERT_EQ("", run("MeshBuilder.swap_points(b, 1, 3) MeshBuilder.swap_points(b, 2, 2)"));
	// Positions, face indices and counts all change places together, so every face keeps its
	// shape: 1 and 3 are exchanged in both faces, and the counts go from "322" to "223".
	EXPECT_EQ("3 2 1; 1 2 3 3", faces(*b));
	EXPECT_EQ("223", counts(*b));
	EXPECT_EQ("(3 0 0)", shows("return MeshBuilder.point(b, 1)"));
}

TEST_F(LuaMeshBuilderModule, the_unit_square_faces_up_and_its_points_move_up_by_a_tenth)
{
	// Both selections return two lists that split the faces: the second holds those that point
	// along the given normal or towards the given position, the first holds the rest. The square's
	// points run counter-clockwise seen from above, so its normal is +z.
	expect_cases({
	    {"local a, c = MeshBuilder.select_faces_on_normal(square, Vector3(0, 0, 1)) return #a, c[1]", "0, 1"},
	    {"local a, c = MeshBuilder.select_faces_on_normal(square, Vector3(0, 0, -1)) return a[1], #c", "1, 0"},
	    {"local a, c = MeshBuilder.select_faces_facing(square, Vector3(0.5, 0.5, 1)) return #a, c[1]", "0, 1"},
	    {"local a, c = MeshBuilder.select_faces_facing(square, Vector3(0.5, 0.5, -1)) return a[1], #c", "1, 0"},
	    // On the face's plane counts as in front.
	    {"local a, c = MeshBuilder.select_faces_facing(square, Vector3(3, 3, 0)) return #a, c[1]", "0, 1"},
	    {"local a, c = MeshBuilder.select_faces_on_normal(b, Vector3(0, 0, 1)) return #a, #c", "0, 0"},
	    {"local a, c = MeshBuilder.select_faces_facing(b, Vector3(0, 0, 1)) return #a, #c", "0, 0"},
	});
	Array<Vector3> out(memory_globals::default_allocator());
	// All four corners belong to this one flat face, so each moves straight along +z and keeps its
	// x and y exactly.
	script_interface_mesh_builder::compute_offset_points(*square, 0.1f, out);
	ASSERT_EQ(4u, out.size());
	for (unsigned i = 0; i < 4; ++i) {
		EXPECT_EQ(square->point(i).x, out[i].x) << i;
		EXPECT_EQ(square->point(i).y, out[i].y) << i;
		EXPECT_FLOAT_EQ(0.1f, out[i].z) << i;
	}
	// Edges are drawn at the offset points, one line per corner of every face.
	ASSERT_EQ("", run("MeshBuilder.draw_edges(square, lines, argb(255, 255, 0, 0))"));
	ASSERT_EQ(4u, lines->line_segments().size());
	// The four argb values are packed with alpha in the highest byte, then red, green and blue, so
	// (255, 255, 0, 0) reads 0xFFFF0000.
	EXPECT_EQ(0xFFFF0000u, lines->line_segments()[0].c);
	EXPECT_FLOAT_EQ(0.1f, lines->line_segments()[0].p0.z);
	// The first line ends at the second corner, where x is 1. The last one closes the outline by
	// returning to the first corner, where x is 0.
	EXPECT_EQ(1.0f, lines->line_segments()[0].p1.x);
	EXPECT_EQ(0.0f, lines->line_segments()[3].p1.x);
}

// A face's first point is a corner of all its fan triangles, so it weighs
// that face once per triangle; the threshold keeps a degenerate triangle out.
TEST_F(LuaMeshBuilderModule, offset_points_weigh_a_face_once_per_fan_triangle)
{
	geometry::MeshBuilder m(memory_globals::default_allocator(), 4);
	for (const Vector3& p : {Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{1, 1, 0}, Vector3{0, 1, 0}, Vector3{0, 0, 1},
	                         Vector3{5, 5, 5}})
		m.push_point(p);
	geometry::MeshBuilder::Face up(memory_globals::default_allocator()), side(memory_globals::default_allocator());
	// Indices count from 0 here, unlike in the Lua module. The fan of this face is (0, 1, 2) and
	// (0, 2, 3), so points 0 and 2 are each in two triangles, points 1 and 3 in one.
	for (uint32_t i : {0u, 1u, 2u, 3u})
		up.push_back(i);
	// In the x-z plane, normal +y; shares point 0 and point 1.
	for (uint32_t i : {0u, 4u, 1u})
		side.push_back(i);
	m.push_face(up);
	m.push_face(side);
	Array<Vector3> out(memory_globals::default_allocator());
	// With a distance of 1 the offset is the unit direction itself, which lets the results be
	// compared with normalized sums.
	script_interface_mesh_builder::compute_offset_points(m, 1.0f, out);
	// Point 0: +z twice (two fan triangles of the square), +y once.
	const Vector3 w = normalize(Vector3{0, 1, 2});
	// Point 0 lies at the origin, so its result is the direction alone: (0, 1, 2) divided by the
	// square root of 5, about (0, 0.447, 0.894). Counting the square only once would give 0.707
	// for both y and z.
	EXPECT_FLOAT_EQ(w.y, out[0].y);
	EXPECT_FLOAT_EQ(w.z, out[0].z);
	// Point 1: +z once (the first triangle only), +y once.
	EXPECT_FLOAT_EQ(1.0f, out[1].x);
	// The sum is (0, 1, 1) here, so z is about 0.707, and x stays 1 because neither normal has an
	// x part.
	EXPECT_FLOAT_EQ(normalize(Vector3{0, 1, 1}).z, out[1].z);
	// A point no face uses stays.
	EXPECT_EQ(5.0f, out[5].x);
	EXPECT_EQ(5.0f, out[5].z);
}

TEST_F(LuaMeshBuilderModule, faces_naming_popped_points_raise_the_point_error_instead_of_being_read)
{
	// Popping does not look at the faces: the square's face still names point 4 although only
	// three points are left. Each function that walks the faces therefore has to check their
	// indices itself.
	ASSERT_EQ("", run("MeshBuilder.pop_point(square)"));
	const std::string popped = "error: MeshBuilder point index 4 out of range. This instance has 3 points.";
	expect_cases({
	    {"MeshBuilder.select_faces_on_normal(square, Vector3(0, 0, 1))", popped},
	    {"MeshBuilder.select_faces_facing(square, Vector3(0, 0, 1))", popped},
	    {"MeshBuilder.draw_edges(square, lines, argb(255, 1, 1, 1))", popped},
	    {"MeshBuilder.remove_face(square, 1)", popped},
	    // Pushed again, the point counts no corner: removing the face would take a count below 0.
	    {"MeshBuilder.push_point(square, Vector3(0, 1, 0)) MeshBuilder.remove_face(square, 1)",
	     "error: MeshBuilder point index 4 was popped while a face used it."},
	});
	// The refused removals left the face in place, and the refused edge drawing added no lines,
	// not even for the corners that still exist.
	EXPECT_EQ(1u, square->face_count());
	EXPECT_EQ(0u, lines->line_segments().size());
	// Unreferenced points are drawn as spheres where they are: one now.
	ASSERT_EQ("", run("MeshBuilder.draw_unreferenced_points(square, lines, argb(255, 1, 1, 1))"));
	// The line count of exactly one sphere, 60 + 102 = 162. It belongs to the point that was
	// pushed again, whose count is 0. The other three are still counted by the face.
	EXPECT_EQ(3u * 20u + 6u * 17u, lines->line_segments().size());
	lines->reset();
	// `b` has no points and so draws nothing. The calls on `square` only have to succeed: a point
	// may be popped while a face names it, and a new face may use the point pushed in its place.
	ASSERT_EQ("", run("MeshBuilder.draw_unreferenced_points(b, lines, argb(255, 1, 1, 1)) "
	                  "MeshBuilder.pop_point(square) MeshBuilder.push_point(square, Vector3(0, 1, 0)) "
	                  "MeshBuilder.push_face(square, 1, 2, 4)"));
	EXPECT_EQ(0u, lines->line_segments().size());
}

TEST_F(LuaMeshBuilderModule, faces_are_drawn_as_gui_triangles_and_listed_faces_are_checked_first)
{
	Gui::Init init;
	Vector<MaterialManager*> no_managers(memory_globals::default_allocator());
	Gui* gui = world->gui_world()->create_gui(init, no_managers);
	ASSERT_NE(nullptr, gui);
	global("gui", gui);
	// Triangle ids go up by one, so adding a triangle by hand before and after a call tells how
	// many the call drew. Each such probe takes an id itself.
	const unsigned first = gui->triangle(GuiTriangle());
	ASSERT_EQ("", run("MeshBuilder.push_face(square, 1, 3, 4) MeshBuilder.draw_faces(square, gui, {})"));
	// Two fan triangles of the square, one of the second face.
	EXPECT_EQ(first + 4, gui->triangle(GuiTriangle()));
	ASSERT_EQ("", run("MeshBuilder.draw_faces(square, gui, {faces = {2, 2}, color = argb(255, 0, 0, 255)})"));
	// Face 2 is a single triangle and is listed twice, so it is drawn twice, as first + 5 and
	// first + 6. Repeated entries are not merged.
	EXPECT_EQ(first + 7, gui->triangle(GuiTriangle()));
	// In {1, 3} the first entry is valid, so drawing while checking would leave triangles of face
	// 1 behind. The probe at the end would then get a higher id.
	expect_cases({
	    {"MeshBuilder.draw_faces(square, gui, {faces = {1, 3}})",
	     "error: MeshBuilder face index 3 out of range. This instance has 2 faces."},
	    {"MeshBuilder.draw_faces(square, gui, {faces = {0}})",
	     "error: MeshBuilder face index 0 out of range. This instance has 2 faces."},
	    {"local r = MeshBuilder.draw_faces(square, gui, {faces = 3})",
	     "error: bad argument #4 to 'draw_faces' (table expected, got number)"},
	    {"local r = MeshBuilder.draw_faces(square, lines, {})", "error: bad argument #2 to 'draw_faces' (Gui expected, got LineObject)"},
	});
	// Leaving out the options table gives Lua's own error for indexing a missing value, so only a
	// part of its text is compared.
	EXPECT_NE(std::string::npos, shows("MeshBuilder.draw_faces(square, gui)").find("attempt to index"));
	EXPECT_EQ(first + 8, gui->triangle(GuiTriangle())) << "refused calls draw nothing";
}

// A face is read into room for the indices given: a builder that allows
// faces of billions of points makes no room for them.
TEST_F(LuaMeshBuilderModule, points_that_are_not_finite_are_refused_and_any_face_size_is_cheap)
{
	Gui::Init init;
	Vector<MaterialManager*> no_managers(memory_globals::default_allocator());
	global("gui", world->gui_world()->create_gui(init, no_managers));
	expect_cases({
	    {"local r = MeshBuilder.push_point(b, Vector3(0 / 0, 0, 0))",
	     "error: bad argument #2 to 'push_point' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"local r = MeshBuilder.set_point(square, 1, Vector3(0, 1 / 0, 0))",
	     "error: bad argument #3 to 'set_point' (finite Vector3 expected, got (0, inf, 0))"},
	    {"MeshBuilder.draw_faces(square, gui, {color = 5})", "error: The option color of MeshBuilder.draw_faces is not a colour"},
	});
	// Nothing was stored by the refused calls: `b` is still empty, and the first point of the
	// square keeps its y of 0.
	EXPECT_EQ(0u, b->point_count());
	EXPECT_EQ(0.0f, square->point(0).y);
	ASSERT_EQ("", run("big = Application.create_mesh_builder(2000000000) for i = 1, 3 do "
	                  "MeshBuilder.push_point(big, Vector3(i, 0, 0)) end MeshBuilder.push_face(big, 1, 2, 3) "
	                  "MeshBuilder.insert_face(big, 1, 3, 2, 1)"));
	// The three points lie on one line, so neither face has an area or a usable normal. Only the
	// sum is checked: each face has to be in one of the two lists, whichever that is.
	EXPECT_EQ("2", shows("local a, c = MeshBuilder.select_faces_on_normal(big, Vector3(0, 0, 1)) return #a + #c"));
}

TEST_F(LuaMeshBuilderModule, a_destroyed_builder_is_refused_unread)
{
	ASSERT_EQ("", run("gone = Application.create_mesh_builder(3) Application.destroy_mesh_builder(gone)"));
	// The three refusals stay distinct: a released builder is reported as such and not as a wrong
	// type, another engine object is named by its type, and a plain value by its Lua type.
	expect_cases({
	    {"local r = MeshBuilder.point_count(gone)", "error: MeshBuilder has been released"},
	    {"local r = MeshBuilder.push_point(lines, Vector3(0, 0, 0))",
	     "error: bad argument #1 to 'push_point' (MeshBuilder expected, got LineObject)"},
	    {"local r = MeshBuilder.min(1)", "error: bad argument #1 to 'min' (MeshBuilder expected, got number)"},
	});
}

}  // namespace
}  // namespace kelvaron
