/*
 * Decides whether a Lua value is a handle of the expected kind whose object still lives, and
 * raises the Lua errors when it is not. A reader resolves the handle to a target, compares its
 * marker, then asks the live tests registered for that kind. The tests sit in tables shared by the
 * whole process, so until a kind's first test is added its objects are judged by the marker in
 * their memory.
 */
#include "application/script/lua_type_checks.h"

#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/error/error.h"

#include <cstdint>
#include <cstring>

namespace kelvaron::lua_type_checks {

namespace lua_type_checks_internal {

// The modules add their tests once, while they load; a few per kind at
// most. They are kept by the kind a handle carries, so that a check runs its
// kind's tests alone.
constexpr unsigned MAX_TESTS_PER_KIND = 4;
LiveTest registered[script_handles::MAX_KINDS][MAX_TESTS_PER_KIND];
// Counts start at zero, and slot 0 stays empty because add_live_test turns kind 0 away.
unsigned num_registered[script_handles::MAX_KINDS];

// One test that finds p is enough for LIVE. GONE needs at least one test to have looked, so
// callers can tell a missing object from a kind nobody can vouch for.
Liveness liveness_of_kind(lua_State* L, unsigned kind, const void* p)
{
	const unsigned n = num_registered[kind];
	for (unsigned k = 0; k < n; ++k)
		if (registered[kind][k](L, p))
			return Liveness::LIVE;
	return n ? Liveness::GONE : Liveness::UNTESTED;
}

// Whether the object a live handle names still lives by its kind's tests,
// and, for a kind without any, still carries its marker.
bool still_live(lua_State* L, const script_handles::Target& t)
{
	// This order matters: the marker is read from the object's memory only when no test exists.
	// Callers rule out a null t.object first, since that read would dereference it.
	const Liveness live = liveness_of_kind(L, t.kind, t.object);
	if (live == Liveness::UNTESTED)
		return *static_cast<const unsigned*>(t.object) == t.marker;
	return live == Liveness::LIVE;
}

}  // namespace lua_type_checks_internal

using namespace lua_type_checks_internal;

void type_error(lua_State* L, int i, const char* name, const char* got)
{
	// luaL_argerror leaves by a Lua error but is declared to return int; the line after it lets
	// the compiler accept the [[noreturn]] promise.
	luaL_argerror(L, i, lua_pushfstring(L, "%s expected, got %s", name, got));
	__builtin_unreachable();
}

void released_error(lua_State* L, const char* name)
{
	luaL_error(L, "%s has been released", name);
	__builtin_unreachable();
}

void type_error(lua_State* L, int i, const char* name)
{
	const char* got = nullptr;
	if (lua_type(L, i) == LUA_TLIGHTUSERDATA) {
		got = light_userdata_name(L, lua_touserdata(L, i));
		// A live object of the right kind refused all the same belongs elsewhere.
		if (got && strcmp(got, name) == 0) {
			luaL_argerror(L, i, lua_pushfstring(L, "%s expected, got a %s of another owner", name, got));
			__builtin_unreachable();
		}
		if (!got)
			got = "light userdata";
	} else {
		// A LuaStack made from the state alone has offset 0, so the absolute index i passes
		// through unchanged.
		got = LuaStack(L).type_name(i);
	}
	type_error(L, i, name, got);
}

const char* marker_name(unsigned marker)
{
	namespace m = script_type_markers;
	switch (marker) {
	case m::VECTOR3_MARKER: return "Vector3";
	case m::VECTOR3_STALE_MARKER: return "Stale Vector3";
	case m::QUATERNION_MARKER: return "Quaternion";
	case m::QUATERNION_STALE_MARKER: return "Stale Quaternion";
	case m::MATRIX_MARKER: return "Matrix4x4";
	case m::MATRIX_STALE_MARKER: return "Stale Matrix4x4";
	case m::ACTOR_MARKER: return "Actor";
	case m::VEHICLE_MARKER: return "Vehicle";
	case m::MOVER_MARKER: return "Mover";
	case m::CAMERA_MARKER: return "Camera";
	case m::GUI_MARKER: return "Gui";
	case m::LINEOBJECT_MARKER: return "LineObject";
	case m::VIEWPORT_MARKER: return "Viewport";
	case m::LIGHT_MARKER: return "Light";
	case m::MESH_OBJECT_MARKER: return "MeshObject";
	case m::LEVEL_MARKER: return "Level";
	case m::MATERIAL_MARKER: return "Material";
	case m::SHADING_ENVIRONMENT_MARKER: return "ShadingEnvironment";
	case m::ANIMATION_CURVES_RESOURCE_MARKER: return "AnimationCurvesResource";
	case m::VECTOR_FIELD_MARKER: return "VectorField";
	case m::NAVIGATION_MESH_MARKER: return "NavigationMesh";
	case m::LOCALIZER_RESOURCE_MARKER: return "LocalizerResource";
	case m::TERRAIN_OBJECT_MARKER: return "TerrainObject";
	case m::LOD_OBJECT_MARKER: return "LODObject";
	case m::BOUNDING_VOLUME_MARKER: return "BoundingVolume";
	default: return nullptr;
	}
}

// Adding the same test twice keeps one entry, so a repeated registration does not use up the
// kind's four places.
void add_live_test(unsigned marker, LiveTest test)
{
	const unsigned kind = script_handles::kind_of(marker);
	KV_ASSERT(kind, "A live test of marker %08x, which names no kind of object", marker);
	if (!kind)
		return;
	unsigned& n = num_registered[kind];
	for (unsigned k = 0; k < n; ++k)
		if (registered[kind][k] == test)
			return;
	KV_ASSERT(n < MAX_TESTS_PER_KIND, "More than %u live tests of marker %08x", MAX_TESTS_PER_KIND, marker);
	if (n < MAX_TESTS_PER_KIND)
		registered[kind][n++] = test;
}

// Resetting the counts is enough: the old function pointers stay in the table, but lookups stop at
// the count.
void clear_live_tests()
{
	for (unsigned& n : num_registered)
		n = 0;
}

Liveness liveness(lua_State* L, unsigned marker, const void* p)
{
	return liveness_of_kind(L, script_handles::kind_of(marker), p);
}

const char* light_userdata_name(lua_State* L, const void* p)
{
	const uintptr_t v = reinterpret_cast<uintptr_t>(p);
	// Null must be answered before the tag tests, as its two low bits are 0 like those of an
	// untagged pointer.
	if (!p)
		return "nullptr";
	// The low two bits tell tagged values apart: unit reference 5 is pushed as 5 * 4 + 1 = 21,
	// which leaves 1, and entity id 5 as 23, which leaves 3.
	if ((v & 3u) == 1u)
		return "Unit";
	if ((v & 3u) == 3u)
		return "Entity";
	if ((v & 3u) == script_handles::TAG) {
		const unsigned marker = script_handles::target(p).marker;
		return marker ? marker_name(marker) : nullptr;
	}
	if (LuaEnvironment* env = LuaEnvironment::get(L))
		return env->temporary_kind(p);
	return nullptr;
}

bool is_released(lua_State* L, const void* p)
{
	const script_handles::Target t = script_handles::target(p);
	// A zero marker means p is no handle of a known kind, which counts as not released. The null
	// check comes before still_live, which may read through the pointer.
	return t.marker != 0 && (!t.object || !still_live(L, t));
}

void* object_argument(lua_State* L, int at, unsigned marker, const char* name)
{
	// lua_touserdata also answers for full userdata, so without this check the address of a
	// userdata block would be taken for a handle.
	if (lua_type(L, at) != LUA_TLIGHTUSERDATA)
		type_error(L, at, name);
	const script_handles::Target t = script_handles::target(lua_touserdata(L, at));
	// The kind is compared before liveness, so a released Camera passed for a Light reports "Light
	// expected, got Camera" and not a release.
	if (t.marker != marker)
		type_error(L, at, name);
	if (!t.object || !still_live(L, t))
		released_error(L, name);
	return t.object;
}

void refuse_handle(lua_State* L, int at, unsigned marker, const char* name)
{
	// A matching marker leaves only a gone object as the reason for refusal, whether the handle or
	// the caller's own live test found it out.
	if (lua_type(L, at) == LUA_TLIGHTUSERDATA && script_handles::target(lua_touserdata(L, at)).marker == marker)
		released_error(L, name);
	type_error(L, at, name);
}

// Applies the conditions of object_argument but folds the failures into null, so a caller can try
// one kind after another without raising an error.
void* to_object(lua_State* L, int at, unsigned marker)
{
	if (lua_type(L, at) != LUA_TLIGHTUSERDATA)
		return nullptr;
	const script_handles::Target t = script_handles::target(lua_touserdata(L, at));
	if (t.marker != marker || !t.object || !still_live(L, t))
		return nullptr;
	return t.object;
}

}  // namespace kelvaron::lua_type_checks
