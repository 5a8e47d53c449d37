#pragma once
// The checks behind LuaStack::get_object: one overload per engine type that
// scripts hold as a light userdata. Scripts hold an engine object as its
// handle (script_handles.h), which names nothing once the object has gone, so
// that an object taking a gone one's address is never reached through the old
// value. A kind is also checked by its live tests, which find the object among
// the live ones by its address alone (an object that went on another thread
// than the scripts' is not seen by the handles); only a kind without any is
// checked by its object's marker.

#include "foundation/utility/script_handles.h"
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

// Null and tagged values (unit references, entities, handles) never point at
// an object.
inline bool is_object_pointer(const void* p)
{
	return p != nullptr && (reinterpret_cast<uintptr_t>(p) & 3u) == 0u;
}

// Raises the Lua argument error "<name> expected, got <got>" for the argument
// at absolute index i.
[[noreturn]] void type_error(lua_State* L, int i, const char* name, const char* got);
// The same, naming what was passed without reading the memory a light
// userdata points at (an object by its handle, a temporary math value by its
// ring): callers use it for values whose object may be gone.
[[noreturn]] void type_error(lua_State* L, int i, const char* name);
// Raises the Lua error "<name> has been released": the value at i was an
// object of the kind, which has gone.
[[noreturn]] void released_error(lua_State* L, const char* name);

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
// kind), the kind of object a handle names (also once its object has gone);
// null when nothing claims it.
const char* light_userdata_name(lua_State* L, const void* p);
// Whether p is the handle of an object that has gone (by its handle, or by
// its kind's live tests).
bool is_released(lua_State* L, const void* p);

// The object of the kind `marker` (named `name` in errors) that the value at
// absolute index at names. A value that is no handle of the kind raises the
// type error; a handle whose object has gone raises "<name> has been released".
void* object_argument(lua_State* L, int at, unsigned marker, const char* name);
// The same without errors: null for anything but a handle of the kind whose
// object lives.
void* to_object(lua_State* L, int at, unsigned marker);
// The same as object_argument without the kind's live tests: for a reader that
// makes the kind's test itself, directly, on a path scripts call often.
inline void* handle_argument(lua_State* L, int at, unsigned marker, const char* name);
// Raises the error object_argument raises for what handle_argument refused.
[[noreturn]] void refuse_handle(lua_State* L, int at, unsigned marker, const char* name);

// The marker and the error name of each engine type scripts hold.
struct Kind {
	unsigned marker;
	const char* name;
};

namespace m = script_type_markers;

constexpr Kind kind_of(const ActorConnector*) { return {m::ACTOR_MARKER, "Actor"}; }
constexpr Kind kind_of(const VehicleConnector*) { return {m::VEHICLE_MARKER, "Vehicle"}; }
constexpr Kind kind_of(const Mover*) { return {m::MOVER_MARKER, "Mover"}; }
constexpr Kind kind_of(const Camera*) { return {m::CAMERA_MARKER, "Camera"}; }
constexpr Kind kind_of(const Gui*) { return {m::GUI_MARKER, "Gui"}; }
constexpr Kind kind_of(const LineObject*) { return {m::LINEOBJECT_MARKER, "LineObject"}; }
constexpr Kind kind_of(const Viewport*) { return {m::VIEWPORT_MARKER, "Viewport"}; }
constexpr Kind kind_of(const Light*) { return {m::LIGHT_MARKER, "Light"}; }
constexpr Kind kind_of(const MeshObject*) { return {m::MESH_OBJECT_MARKER, "MeshObject"}; }
constexpr Kind kind_of(const Level*) { return {m::LEVEL_MARKER, "Level"}; }
constexpr Kind kind_of(const Material*) { return {m::MATERIAL_MARKER, "Material"}; }
constexpr Kind kind_of(const ShadingEnvironment*) { return {m::SHADING_ENVIRONMENT_MARKER, "ShadingEnvironment"}; }
constexpr Kind kind_of(const AnimationCurvesResource*)
{
	return {m::ANIMATION_CURVES_RESOURCE_MARKER, "AnimationCurvesResource"};
}
constexpr Kind kind_of(const VectorField*) { return {m::VECTOR_FIELD_MARKER, "VectorField"}; }
constexpr Kind kind_of(const geometry::MeshBuilder*) { return {m::MESH_BUILDER_MARKER, "MeshBuilder"}; }
constexpr Kind kind_of(const navigation::Mesh*) { return {m::NAVIGATION_MESH_MARKER, "NavigationMesh"}; }
constexpr Kind kind_of(const LODObject*) { return {m::LOD_OBJECT_MARKER, "LODObject"}; }
constexpr Kind kind_of(const LODBoundingVolume*) { return {m::BOUNDING_VOLUME_MARKER, "BoundingVolume"}; }
constexpr Kind kind_of(const TerrainObject*) { return {m::TERRAIN_OBJECT_MARKER, "TerrainObject"}; }
// Scripts never pass these as objects: a module that starts to must give the
// type a marker first, since any other object could be passed in its place.
Kind kind_of(const InputController*) = delete;
Kind kind_of(const TouchPanel*) = delete;
Kind kind_of(const BoundingVolume*) = delete;
Kind kind_of(const IUnitSynchronizer*) = delete;
Kind kind_of(const Message*) = delete;

// Whether scripts hold T as a handle: the types above that have a kind.
template <class T>
concept HeldAsHandle = requires(const T* t) { kind_of(t); };

inline void* handle_argument(lua_State* L, int at, unsigned marker, const char* name)
{
	const void* v = lua_type(L, at) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, at) : nullptr;
	const script_handles::Target t = script_handles::target(v);
	if (t.object && t.marker == marker) [[likely]]
		return t.object;
	refuse_handle(L, at, marker, name);
}

}  // namespace lua_type_checks

}  // namespace kelvaron
