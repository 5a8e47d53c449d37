#include "application/script/lua_type_checks.h"

#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/error/error.h"

#include <cstdint>
#include <cstring>

namespace kelvaron::lua_type_checks {

namespace lua_type_checks_internal {

struct Registered {
	unsigned marker;
	LiveTest test;
};

// The modules add their tests once, while they load; a few per kind at most.
constexpr unsigned MAX_TESTS = 48;
Registered registered[MAX_TESTS];
unsigned num_registered = 0;

// The kind of object p points at, by the live test that finds it; null when none does.
const char* live_kind(lua_State* L, const void* p)
{
	for (unsigned k = 0; k < num_registered; ++k)
		if (registered[k].test(L, p))
			return marker_name(registered[k].marker);
	return nullptr;
}

}  // namespace lua_type_checks_internal

using namespace lua_type_checks_internal;

void type_error(lua_State* L, int i, const char* name, const char* got)
{
	luaL_argerror(L, i, lua_pushfstring(L, "%s expected, got %s", name, got));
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

void add_live_test(unsigned marker, LiveTest test)
{
	for (unsigned k = 0; k < num_registered; ++k)
		if (registered[k].marker == marker && registered[k].test == test)
			return;
	KV_ASSERT(num_registered < MAX_TESTS, "More than %u live tests", MAX_TESTS);
	if (num_registered < MAX_TESTS)
		registered[num_registered++] = Registered{marker, test};
}

void clear_live_tests() { num_registered = 0; }

Liveness liveness(lua_State* L, unsigned marker, const void* p)
{
	Liveness found = Liveness::UNTESTED;
	for (unsigned k = 0; k < num_registered; ++k) {
		if (registered[k].marker != marker)
			continue;
		if (registered[k].test(L, p))
			return Liveness::LIVE;
		found = Liveness::GONE;
	}
	return found;
}

const char* light_userdata_name(lua_State* L, const void* p)
{
	const uintptr_t v = reinterpret_cast<uintptr_t>(p);
	if (!p)
		return "nullptr";
	if ((v & 3u) == 1u)
		return "Unit";
	if ((v & 3u) == 3u)
		return "Entity";
	if ((v & 3u) != 0u)
		return nullptr;
	if (LuaEnvironment* env = LuaEnvironment::get(L))
		if (const char* kind = env->temporary_kind(p))
			return kind;
	return live_kind(L, p);
}

}  // namespace kelvaron::lua_type_checks
