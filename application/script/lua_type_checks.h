#pragma once
// The checks behind LuaStack::get_object: one overload per engine type that
// scripts hold as a light userdata pointer. A script may keep such a pointer
// after its object has gone, so a kind is checked by its live tests, which
// find the object among the live ones by its address alone; only a kind
// without any is checked by its object's marker.

#include "foundation/utility/script_type_markers.h"

#include <cstdint>

#include <lua.hpp>

namespace kelvaron {

class ActorConnector;
class VehicleConnector;
class Mover;
class Camera;
class Gui;
class LineObject;
class Viewport;
class Light;
class MeshObject;
class Level;
class Material;
class ShadingEnvironment;
struct AnimationCurvesResource;
struct VectorField;
class InputController;
class TouchPanel;
struct BoundingVolume;
class LODObject;
class IUnitSynchronizer;
struct Message;
class TerrainObject;
struct LODBoundingVolume;
namespace geometry {
class MeshBuilder;
}
namespace navigation {
class Mesh;
}

namespace lua_type_checks {

// Null and tagged values (unit references, entities) never point at an object.
inline bool is_object_pointer(const void* p)
{
	return p != nullptr && (reinterpret_cast<uintptr_t>(p) & 3u) == 0u;
}

// Raises the Lua argument error "<name> expected, got <got>" for the argument
// at absolute index i.
[[noreturn]] void type_error(lua_State* L, int i, const char* name, const char* got);
// The same, naming what was passed without reading the memory a light
// userdata points at (a live object by its kind's live test, a temporary
// math value by its ring): callers use it for pointers whose object may be gone.
[[noreturn]] void type_error(lua_State* L, int i, const char* name);

// The readable name of a marker for error reports; null when it is no known marker.
const char* marker_name(unsigned marker);

// Whether p is a live object of one kind. It compares addresses only: p may
// point at memory its object has given back.
using LiveTest = bool (*)(lua_State* L, const void* p);
// Adds a live test of the kind whose objects open with `marker`; an object
// of the kind is live when one of its tests finds it (a kind's objects may
// come from several owners).
void add_live_test(unsigned marker, LiveTest test);
// Forgets every live test: the modules that added them are gone.
void clear_live_tests();
enum class Liveness { LIVE, GONE, UNTESTED };
// LIVE or GONE by the kind's live tests; UNTESTED when the kind has none.
Liveness liveness(lua_State* L, unsigned marker, const void* p);
// What the light userdata p is, without reading memory that may be gone:
// "nullptr", "Unit", "Entity", a temporary math value's kind (or its stale
// kind), the kind whose live test finds p; null when nothing claims it.
const char* light_userdata_name(lua_State* L, const void* p);

inline void check_marker(lua_State* L, const void* p, int i, unsigned marker, const char* name)
{
	if (!is_object_pointer(p))
		type_error(L, i, name);
	const Liveness live = liveness(L, marker, p);
	if (live == Liveness::GONE)
		type_error(L, i, name);
	if (live == Liveness::LIVE)
		return;
	const unsigned found = *static_cast<const unsigned*>(p);
	if (found != marker) {
		const char* got = marker_name(found);
		type_error(L, i, name, got ? got : "unknown light userdata");
	}
}

namespace m = script_type_markers;

inline void check_type(lua_State* L, ActorConnector* p, int i) { check_marker(L, p, i, m::ACTOR_MARKER, "Actor"); }
inline void check_type(lua_State* L, VehicleConnector* p, int i) { check_marker(L, p, i, m::VEHICLE_MARKER, "Vehicle"); }
inline void check_type(lua_State* L, Mover* p, int i) { check_marker(L, p, i, m::MOVER_MARKER, "Mover"); }
inline void check_type(lua_State* L, Camera* p, int i) { check_marker(L, p, i, m::CAMERA_MARKER, "Camera"); }
inline void check_type(lua_State* L, Gui* p, int i) { check_marker(L, p, i, m::GUI_MARKER, "Gui"); }
inline void check_type(lua_State* L, LineObject* p, int i) { check_marker(L, p, i, m::LINEOBJECT_MARKER, "LineObject"); }
inline void check_type(lua_State* L, Viewport* p, int i) { check_marker(L, p, i, m::VIEWPORT_MARKER, "Viewport"); }
inline void check_type(lua_State* L, Light* p, int i) { check_marker(L, p, i, m::LIGHT_MARKER, "Light"); }
inline void check_type(lua_State* L, MeshObject* p, int i) { check_marker(L, p, i, m::MESH_OBJECT_MARKER, "MeshObject"); }
inline void check_type(lua_State* L, Level* p, int i) { check_marker(L, p, i, m::LEVEL_MARKER, "Level"); }
inline void check_type(lua_State* L, Material* p, int i) { check_marker(L, p, i, m::MATERIAL_MARKER, "Material"); }
inline void check_type(lua_State* L, ShadingEnvironment* p, int i)
{
	check_marker(L, p, i, m::SHADING_ENVIRONMENT_MARKER, "ShadingEnvironment");
}
inline void check_type(lua_State* L, AnimationCurvesResource* p, int i)
{
	check_marker(L, p, i, m::ANIMATION_CURVES_RESOURCE_MARKER, "AnimationCurvesResource");
}
inline void check_type(lua_State* L, VectorField* p, int i) { check_marker(L, p, i, m::VECTOR_FIELD_MARKER, "VectorField"); }
inline void check_type(lua_State* L, geometry::MeshBuilder* p, int i)
{
	check_marker(L, p, i, m::MESH_BUILDER_MARKER, "MeshBuilder");
}
inline void check_type(lua_State* L, navigation::Mesh* p, int i)
{
	check_marker(L, p, i, m::NAVIGATION_MESH_MARKER, "NavigationMesh");
}
inline void check_type(lua_State* L, LODObject* p, int i) { check_marker(L, p, i, m::LOD_OBJECT_MARKER, "LODObject"); }
inline void check_type(lua_State* L, LODBoundingVolume* p, int i)
{
	check_marker(L, p, i, m::BOUNDING_VOLUME_MARKER, "BoundingVolume");
}
inline void check_type(lua_State* L, TerrainObject* p, int i)
{
	check_marker(L, p, i, m::TERRAIN_OBJECT_MARKER, "TerrainObject");
}
// Scripts never pass these as pointers: a module that starts to must give
// the type a marker first, since any other object could be passed in its place.
void check_type(lua_State* L, InputController* p, int i) = delete;
void check_type(lua_State* L, TouchPanel* p, int i) = delete;
void check_type(lua_State* L, BoundingVolume* p, int i) = delete;
void check_type(lua_State* L, IUnitSynchronizer* p, int i) = delete;
void check_type(lua_State* L, Message* p, int i) = delete;

}  // namespace lua_type_checks

}  // namespace kelvaron
