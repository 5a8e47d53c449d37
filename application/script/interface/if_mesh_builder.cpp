/*
 * Exposes an editable mesh to Lua as plain functions that take the builder as argument 1. Each
 * binding resolves that argument through builder(), turns Lua's 1-based indices into 0-based ones,
 * checks them, and then calls the engine's MeshBuilder, which holds all the state. Popping a point
 * does not remove the faces that name it, so bindings that read face corners check them first. The
 * face and edge drawings go through compute_offset_points, which lifts the points off the surface.
 */
#include "application/script/interface/if_mesh_builder.h"

#include "application/gui/gui.h"
#include "application/script/interface/if_application_functions.h"
#include "application/script/interface/script_render_objects.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "engine/geometry/mesh_builder.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

namespace kelvaron::script_interface_mesh_builder {

namespace if_mesh_builder_internal {

using geometry::MeshBuilder;

// Only a builder the Application module still holds is read (the kind's
// test, made here directly): a destroyed one's memory may be gone.
MeshBuilder& builder(LuaStack& stack)
{
	lua_State* L = stack.state();
	void* p = lua_type_checks::handle_argument(L, stack.index(1), script_type_markers::MESH_BUILDER_MARKER, "MeshBuilder");
	// The cast below relies on released_error not returning, just as callers of the index errors
	// rely on luaL_error.
	if (!script_interface_application::is_live_mesh_builder(L, p))
		lua_type_checks::released_error(L, "MeshBuilder");
	return *static_cast<MeshBuilder*>(p);
}

// A Lua index k as the builder's k - 1; 0 and negative k wrap to values no
// range check lets through.
unsigned lua_index(LuaStack& stack, int i) { return static_cast<unsigned>(stack.get_int(i)) - 1u; }

// Takes the 0-based index and adds 1 back, so the message shows the number the script passed: Lua
// 0 became 4294967295 and wraps to 0 again. luaL_error does not return, so code after a call may
// take the index as in range.
void point_index_error(LuaStack& stack, unsigned index, unsigned count)
{
	luaL_error(stack.state(), "MeshBuilder point index %d out of range. This instance has %d points.",
	           static_cast<int>(index + 1u), static_cast<int>(count));
}

void face_index_error(LuaStack& stack, unsigned index, unsigned count)
{
	luaL_error(stack.state(), "MeshBuilder face index %d out of range. This instance has %d faces.",
	           static_cast<int>(index + 1u), static_cast<int>(count));
}

// A face may still name a point popped after it was made: whatever reads the
// face's points first raises the point index error for it.
void check_face_points(LuaStack& stack, const MeshBuilder& b, unsigned f)
{
	// The first bad corner raises. For a face made from Lua points 1, 2, 3 after one of three
	// points was popped, index 2 is not below 2, and the message names point 3 of 2.
	for (unsigned j = 0; j < b.face_point_count(f); ++j)
		if (b.face_point_index(f, j) >= b.point_count())
			point_index_error(stack, b.face_point_index(f, j), b.point_count());
}

// Needed before compute_offset_points and face_normal, which index the points without a check of
// their own.
void check_all_face_points(LuaStack& stack, const MeshBuilder& b)
{
	for (unsigned f = 0; f < b.face_count(); ++f)
		check_face_points(stack, b, f);
}

// The threshold is compared in double, with the length itself.
Vector3 unit_or_zero(const Vector3& v)
{
	// A degenerate triangle has a cross product of length 0, and the threshold keeps it from being
	// divided by. The float nearest 0.0001 lies just below the double 0.0001, so that length gives
	// the zero vector; a NaN length fails the test too.
	const float l = length(v);
	if (static_cast<double>(l) >= 0.0001)
		return v / l;
	return {0.0f, 0.0f, 0.0f};
}

// The sum of the face's fan triangle normals, not normalised.
Vector3 face_normal(const MeshBuilder& b, unsigned f)
{
	// Each cross product is twice its triangle's area long, so large triangles weigh more. A unit
	// square in the xy plane, wound counterclockwise, sums (0,0,1) and (0,0,1) to (0,0,2). The
	// selections use only the sign of a dot product, so the length does not matter to them.
	Vector3 n = {0.0f, 0.0f, 0.0f};
	for (unsigned t = 0; t < b.face_triangle_count(f); ++t) {
		uint32_t ia, ib, ic;
		b.face_triangle_point_indices(f, t, ia, ib, ic);
		const Vector3& a = b.point(ia);
		n = n + cross(b.point(ib) - a, b.point(ic) - a);
	}
	return n;
}

int push_point(lua_State* L)
{
	LuaStack stack(L);
	MeshBuilder& b = builder(stack);
	b.push_point(stack.get_finite_vector3(2));
	return 0;
}

// The last point goes even when a face still uses it: no reference count is tested here.
// check_face_points and remove_face catch the faces left behind.
int pop_point(lua_State* L)
{
	LuaStack stack(L);
	MeshBuilder& b = builder(stack);
	if (b.point_count() == 0)
		return luaL_error(L, "MeshBuilder has no points.");
	b.pop_point();
	return 0;
}

int point_count(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(builder(stack).point_count()));
	return 1;
}

int point(lua_State* L)
{
	LuaStack stack(L);
	MeshBuilder& b = builder(stack);
	const unsigned i = lua_index(stack, 2);
	// One unsigned comparison covers both ends. With 4 points, Lua 4 becomes 3 and passes, while 5
	// becomes 4 and fails.
	if (i >= b.point_count())
		return luaL_error(L, "MeshBuilder point index out of range.");
	stack.push_vector3(b.point(i));
	return 1;
}

int set_point(lua_State* L)
{
	LuaStack stack(L);
	MeshBuilder& b = builder(stack);
	const unsigned i = lua_index(stack, 2);
	if (i >= b.point_count())
		return luaL_error(L, "MeshBuilder point index out of range.");
	b.set_point(i, stack.get_finite_vector3(3));
	return 0;
}

int swap_points(lua_State* L)
{
	LuaStack stack(L);
	MeshBuilder& b = builder(stack);
	const unsigned a = lua_index(stack, 2);
	if (a >= b.point_count())
		return luaL_error(L, "MeshBuilder point index A out of range.");
	const unsigned c = lua_index(stack, 3);
	if (c >= b.point_count())
		return luaL_error(L, "MeshBuilder point index B out of range.");
	// A point swapped with itself is where it was; the builder wants two points.
	if (a != c)
		b.swap_points(a, c);
	return 0;
}

// None of the other bindings calls this; a script asks for new bounds itself.
int recalc_bounds(lua_State* L)
{
	LuaStack stack(L);
	builder(stack).recalc_bounds();
	return 0;
}

int min(lua_State* L)
{
	LuaStack stack(L);
	stack.push_vector3(builder(stack).min());
	return 1;
}

int max(lua_State* L)
{
	LuaStack stack(L);
	stack.push_vector3(builder(stack).max());
	return 1;
}

// The point indices are the values after `consumed` ones; every check comes
// before the builder changes.
int insert_face_at(LuaStack& stack, MeshBuilder& b, unsigned position, int consumed)
{
	// A position equal to the face count is allowed and means append. With 3 faces, Lua position 4
	// becomes 3 and appends, while 5 becomes 4 and raises.
	if (position > b.face_count())
		face_index_error(stack, position, b.face_count());
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	MeshBuilder::Face indices(ta);
	// A copy of the view that skips the leading arguments, so k = 1 is the first point index for
	// push_face, which consumes 1, and for insert_face, which consumes 2.
	LuaStack rest = stack;
	rest.consume(consumed);
	const int n = rest.size();
	// Room for the indices given, not for the largest face the builder
	// allows: a script may allow one of billions of points.
	indices.reserve(static_cast<unsigned>(n));
	for (int k = 1; k <= n; ++k) {
		const unsigned i = lua_index(rest, k);
		if (i >= b.point_count())
			point_index_error(stack, i, b.point_count());
		indices.push_back(i);
	}
	// The counts are tested after the loop, so a bad index is reported before a wrong number of
	// points.
	if (indices.size() < 3)
		return luaL_error(stack.state(), "MeshBuilder face must have at least three points. Only %d was supplied.",
		                  static_cast<int>(indices.size()));
	if (indices.size() > b.max_face_size())
		return luaL_error(stack.state(), "MeshBuilder face has too many points. %d supplied, but this instance only supports %d.",
		                  static_cast<int>(indices.size()), static_cast<int>(b.max_face_size()));
	if (position == b.face_count())
		b.push_face(indices);
	else
		b.insert_face(position, indices);
	return 0;
}

int push_face(lua_State* L)
{
	LuaStack stack(L);
	MeshBuilder& b = builder(stack);
	return insert_face_at(stack, b, b.face_count(), 1);
}

int insert_face(lua_State* L)
{
	LuaStack stack(L);
	MeshBuilder& b = builder(stack);
	return insert_face_at(stack, b, lua_index(stack, 2), 2);
}

int remove_face(lua_State* L)
{
	LuaStack stack(L);
	MeshBuilder& b = builder(stack);
	const unsigned f = lua_index(stack, 2);
	if (f >= b.face_count())
		face_index_error(stack, f, b.face_count());
	check_face_points(stack, b, f);
	// A point popped and pushed again counts no corners of the face: the
	// builder would lower a count below 0.
	for (unsigned j = 0; j < b.face_point_count(f); ++j) {
		// Compares how often this face names the point with the count the builder keeps for it. A
		// corner whose point was popped and pushed again has 1 use against a count of 0 and
		// raises; a face naming a point twice needs a count of at least 2.
		const uint32_t p = b.face_point_index(f, j);
		unsigned uses = 0;
		for (unsigned k = 0; k < b.face_point_count(f); ++k)
			uses += b.face_point_index(f, k) == p ? 1u : 0u;
		if (uses > b.point_ref_count(p))
			return luaL_error(L, "MeshBuilder point index %d was popped while a face used it.", static_cast<int>(p + 1u));
	}
	b.remove_face(f);
	return 0;
}

// Two tables of face numbers: those for which `behind` holds, then the rest.
template <class BEHIND>
int select_faces(LuaStack& stack, const MeshBuilder& b, BEHIND behind)
{
	check_all_face_points(stack, b);
	const int first = stack.push_new_table();
	const int second = stack.push_new_table();
	for (unsigned f = 0; f < b.face_count(); ++f) {
		stack.push_int(static_cast<int>(f + 1));
		// A dot product of exactly 0, from a face seen edge-on or one without area, is not behind
		// and goes to the second table.
		stack.add_to_table(behind(f, face_normal(b, f)) ? first : second);
	}
	return 2;
}

int select_faces_on_normal(lua_State* L)
{
	LuaStack stack(L);
	const MeshBuilder& b = builder(stack);
	const Vector3 d = *stack.get_vector3(2);
	// The first table gets the faces that point against d. For d = (0,0,1), a normal of (0,0,-2)
	// gives -2 and lands there. d need not be unit length.
	return select_faces(stack, b, [&](unsigned, const Vector3& n) { return dot(n, d) < 0.0f; });
}

int select_faces_facing(lua_State* L)
{
	LuaStack stack(L);
	const MeshBuilder& b = builder(stack);
	const Vector3 q = *stack.get_vector3(2);
	return select_faces(stack, b, [&](unsigned f, const Vector3& n) {
		// g is the average of the corners, and the test asks on which side of the face q lies.
		// With a face at z = 0 and normal (0,0,2), q at z = 5 gives 10 and the second table, while
		// q at z = -5 gives -10 and the first.
		Vector3 g = {0.0f, 0.0f, 0.0f};
		const unsigned count = b.face_point_count(f);
		for (unsigned j = 0; j < count; ++j)
			g = g + b.face_point(f, j);
		g = g / static_cast<float>(count);
		return dot(n, q - g) < 0.0f;
	});
}

int draw_faces(lua_State* L)
{
	LuaStack stack(L);
	const MeshBuilder& b = builder(stack);
	Gui& gui = stack.get_reference<Gui>(2);
	check_all_face_points(stack, b);
	const int options = stack.index(3);
	// A second view for the values pushed while the options are read; the table's own index was
	// taken before the first push.
	LuaStack top(L);
	uint32_t color = 0xFFFFFFFFu;
	top.push_table_field(options, "color");
	if (!top.is_nil(-1)) {
		// Read from the options table: no argument of the call is at fault.
		if (!top.is_quaternion(-1))
			return luaL_error(L, "The option color of MeshBuilder.draw_faces is not a colour");
		color = script_render_objects::color_argument(top, top.size());
	}
	top.pop();
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<uint32_t> faces(ta);
	top.push_table_field(options, "faces");
	// No list means every face, while an empty list draws nothing. A face listed twice is drawn
	// twice.
	if (top.is_nil(-1)) {
		faces.resize(b.face_count());
		for (unsigned f = 0; f < b.face_count(); ++f)
			faces[f] = f;
	} else {
		const int list = top.size();
		const int n = top.table_size(list);
		faces.reserve(static_cast<unsigned>(n));
		for (int k = 1; k <= n; ++k) {
			top.push_table_index(list, k);
			const unsigned f = lua_index(top, top.size());
			top.pop();
			// Every listed face is checked before anything is drawn.
			if (f >= b.face_count())
				face_index_error(stack, f, b.face_count());
			faces.push_back(f);
		}
	}
	top.pop();
	Array<Vector3> out(ta);
	// The offsets come from all faces, even when only some are drawn, so a point sits at the same
	// place whatever the list holds.
	compute_offset_points(b, 0.1f, out);
	for (uint32_t f : faces) {
		for (unsigned t = 0; t < b.face_triangle_count(f); ++t) {
			uint32_t ia, ib, ic;
			b.face_triangle_point_indices(f, t, ia, ib, ic);
			GuiTriangle tri;
			tri.p0 = out[ia];
			tri.p1 = out[ib];
			tri.p2 = out[ic];
			tri.color = color;
			gui.triangle(tri);
		}
	}
	return 0;
}

int draw_edges(lua_State* L)
{
	LuaStack stack(L);
	const MeshBuilder& b = builder(stack);
	LineObject& lines = script_render_objects::line_object_argument(stack, 2);
	const uint32_t color = script_render_objects::color_argument(stack, 3);
	check_all_face_points(stack, b);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<Vector3> out(ta);
	compute_offset_points(b, 0.1f, out);
	for (unsigned f = 0; f < b.face_count(); ++f) {
		const unsigned n = b.face_point_count(f);
		// The modulo closes the outline: with 4 corners, corner 3 joins corner 0. An edge shared
		// by two faces is drawn once for each.
		for (unsigned j = 0; j < n; ++j)
			line_object::line(lines, color, out[b.face_point_index(f, j)], out[b.face_point_index(f, (j + 1) % n)]);
	}
	return 0;
}

int draw_unreferenced_points(lua_State* L)
{
	LuaStack stack(L);
	const MeshBuilder& b = builder(stack);
	LineObject& lines = script_render_objects::line_object_argument(stack, 2);
	const uint32_t color = script_render_objects::color_argument(stack, 3);
	// No face corners are read here, so no corner check is needed.
	for (unsigned i = 0; i < b.point_count(); ++i)
		if (b.point_ref_count(i) == 0)
			line_object::sphere(lines, color, b.point(i), 0.1f, 20, 2);
	return 0;
}

}  // namespace if_mesh_builder_internal

void compute_offset_points(const geometry::MeshBuilder& b, float distance, Array<Vector3>& out)
{
	using namespace if_mesh_builder_internal;
	// The array serves as the accumulator first and the result later, so whatever the caller left
	// in it is cleared.
	out.resize(b.point_count());
	for (Vector3& v : out)
		v = {0.0f, 0.0f, 0.0f};
	for (unsigned f = 0; f < b.face_count(); ++f) {
		for (unsigned t = 0; t < b.face_triangle_count(f); ++t) {
			uint32_t ia, ib, ic;
			b.face_triangle_point_indices(f, t, ia, ib, ic);
			const Vector3& a = b.point(ia);
			// Unit normals make small triangles count as much as large ones, unlike face_normal. A
			// corner shared by two fan triangles of one face still adds that face's direction
			// twice.
			const Vector3 u = unit_or_zero(cross(b.point(ib) - a, b.point(ic) - a));
			out[ia] = out[ia] + u;
			out[ib] = out[ib] + u;
			out[ic] = out[ic] + u;
		}
	}
	// A sum of zero leaves the point in place; this also happens when opposite normals cancel. A
	// sum of (0,0,2) becomes (0,0,1) and moves the point by distance along z.
	for (unsigned i = 0; i < b.point_count(); ++i)
		out[i] = b.point(i) + unit_or_zero(out[i]) * distance;
}

void load(LuaEnvironment& env)
{
	using namespace if_mesh_builder_internal;
	const lua_binding::ModuleFunction functions[] = {
	    {"push_point", push_point},
	    {"pop_point", pop_point},
	    {"point_count", point_count},
	    {"point", point},
	    {"set_point", set_point},
	    {"swap_points", swap_points},
	    {"recalc_bounds", recalc_bounds},
	    {"min", min},
	    {"max", max},
	    {"push_face", push_face},
	    {"insert_face", insert_face},
	    {"remove_face", remove_face},
	    {"select_faces_on_normal", select_faces_on_normal},
	    {"select_faces_facing", select_faces_facing},
	    {"draw_faces", draw_faces},
	    {"draw_edges", draw_edges},
	    {"draw_unreferenced_points", draw_unreferenced_points},
	};
	lua_binding::add_module_functions(env, "MeshBuilder", functions);
}

}  // namespace kelvaron::script_interface_mesh_builder
