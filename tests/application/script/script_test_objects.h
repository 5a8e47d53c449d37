#pragma once
// Engine objects a test makes itself and hands to Lua, outside every world.
// The checks of script pointers find only what the application's worlds and
// modules hold (lua_type_checks' live tests), so a test claims its own
// objects for the scripts of the environment it runs.

#include "application/script/lua_environment.h"
#include "application/script/lua_type_checks.h"
#include "foundation/utility/script_type_markers.h"

#include <set>

namespace kelvaron::test {

namespace script_test_objects_internal {

inline std::set<const void*>& claimed()
{
	static std::set<const void*> objects;
	return objects;
}

inline LuaEnvironment*& claimed_for()
{
	static LuaEnvironment* environment = nullptr;
	return environment;
}

// A claimed object is the test's own and alive: its marker says its kind.
template <unsigned MARKER>
bool is_claimed(lua_State*, const void* p)
{
	return claimed().count(p) != 0 && *static_cast<const unsigned*>(p) == MARKER;
}

template <unsigned... MARKERS>
void add_claim_tests()
{
	(lua_type_checks::add_live_test(MARKERS, &is_claimed<MARKERS>), ...);
}

}  // namespace script_test_objects_internal

// Makes p, an object of the test's own opening with its kind's marker, pass
// the live test of its kind in the environment of L. The claims of an
// earlier environment are dropped: its objects are gone.
inline void claim_for_scripts(lua_State* L, const void* p)
{
	using namespace script_test_objects_internal;
	namespace m = script_type_markers;
	LuaEnvironment* env = LuaEnvironment::get(L);
	if (claimed_for() != env) {
		claimed().clear();
		claimed_for() = env;
	}
	claimed().insert(p);
	add_claim_tests<m::ACTOR_MARKER, m::VEHICLE_MARKER, m::MOVER_MARKER, m::CAMERA_MARKER, m::GUI_MARKER,
	                m::LINEOBJECT_MARKER, m::VIEWPORT_MARKER, m::LIGHT_MARKER, m::MESH_OBJECT_MARKER, m::LEVEL_MARKER,
	                m::MATERIAL_MARKER, m::SHADING_ENVIRONMENT_MARKER, m::ANIMATION_CURVES_RESOURCE_MARKER,
	                m::VECTOR_FIELD_MARKER, m::MESH_BUILDER_MARKER, m::NAVIGATION_MESH_MARKER,
	                m::LOCALIZER_RESOURCE_MARKER, m::TERRAIN_OBJECT_MARKER, m::LOD_OBJECT_MARKER,
	                m::BOUNDING_VOLUME_MARKER>();
}

}  // namespace kelvaron::test
