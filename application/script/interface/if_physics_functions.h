#pragma once
// What the physics modules' files share: the application and allocator they
// were loaded with, and their argument readers. Engine objects reach scripts
// as handles, and every reader also checks the object's address against the
// live worlds before it reads anything there: a value kept past its actor's
// or its world's release raises an error instead of reaching freed memory.

#include "engine/physics/actor_connector.h"
#include "engine/physics/collision_filter.h"
#include "engine/physics/physics_queries.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

namespace kelvaron {
class Allocator;
class Application;
class LuaEnvironment;
class LuaStack;
class Mover;
class PhysicsWorld;
class VehicleConnector;
struct VectorField;
}  // namespace kelvaron

namespace kelvaron::script_interface_physics {

Application& application();
Allocator& allocator();

// The physics world of a live game world (or of the debug world), else null.
PhysicsWorld* live_physics_world(const void* p);
// The full userdata "PhysicsWorld" at i; one whose world is gone raises
// "PhysicsWorld has been released".
PhysicsWorld& physics_world_argument(LuaStack& stack, int i);
void push_physics_world(LuaStack& stack, PhysicsWorld& world);
// The handle of a live actor; anything else raises the type error naming
// "Actor", the handle of one that has gone "Actor has been released".
ActorConnector& actor_argument(LuaStack& stack, int i);
// An actor, or nil for null.
void push_actor(LuaStack& stack, ActorConnector* actor);
// Whether the store is the actor store of a live physics world.
bool live_actor_store(const void* store);
// The live actor a reference of the world names, else null.
ActorConnector* dereference(PhysicsWorld& world, const ActorConnectorReference& r);
// The named collision filter of the global physics properties; false when
// there is none of that name.
bool find_collision_filter(const char* name, CollisionFilter& filter);

// The handle of a live mover or vehicle of a live physics world; anything
// else raises the type error naming "Mover" or "Vehicle" (for a handle whose
// object has gone, "<kind> has been released").
Mover& mover_argument(LuaStack& stack, int i);
VehicleConnector& vehicle_argument(LuaStack& stack, int i);

// The handle of a live vector field of a live world; anything else raises
// the type error naming "VectorField".
VectorField& vector_field_argument(LuaStack& stack, int i);

// The checked reads of what the modules hand the physics world, within the
// bounds of physics_limits.h; each refuses with the argument error before
// anything changes.
// A position or direction: components within +-MAX_COORDINATE.
const Vector3& position_argument(LuaStack& stack, int i);
// A radius, half extent or half height: above 0 and at most MAX_SIZE.
float size_argument(LuaStack& stack, int i);
// Half extents: each a size.
Vector3 extents_argument(LuaStack& stack, int i);
// A rotation: a finite Quaternion, handed on as the unit quaternion of it
// (the zero quaternion is the identity, as rotation matrices read it).
Quaternion rotation_argument(LuaStack& stack, int i);
// Refuse the value at i (`what`: "velocity", "impulse", ...) when it would
// leave the body moving faster than MAX_SPEED, or spinning faster than
// MAX_ANGULAR_SPEED.
void check_speed(LuaStack& stack, int i, const char* what, const Vector3& velocity_after);
void check_spin(LuaStack& stack, int i, const char* what, const Vector3& angular_velocity_after);

// The modules, in their registration order; the physics world's groups of
// functions are registered by load_physics_world.
void load_physics_world(LuaEnvironment& environment);
void load_physics_world_kinematics(LuaEnvironment& environment);
void load_physics_world_control(LuaEnvironment& environment);
void load_actor(LuaEnvironment& environment);
void load_mover(LuaEnvironment& environment);
void load_vector_field(LuaEnvironment& environment);
void load_vehicle(LuaEnvironment& environment);
void unload_physics_world();

}  // namespace kelvaron::script_interface_physics
