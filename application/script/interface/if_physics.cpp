/*
 * Turns Lua arguments into live physics objects and checked numbers for the script physics
 * modules. Handles from Lua may outlive what they name, so the lookups compare addresses against
 * the worlds the application still has and raise a Lua error when nothing matches. The numeric
 * helpers return values within the physics limits or raise an argument error. All lookups go
 * through _application, which load sets and unload clears; in between, the per-module loaders
 * register the functions that use these helpers.
 */
#include "application/script/interface/if_physics.h"

#include "application/application.h"
#include "application/script/interface/if_physics_functions.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/unit_reference.h"
#include "application/world/world.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_limits.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physics_world.h"
#include "engine/vector_field/vector_fields.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvaron::script_interface_physics {

namespace if_physics_internal {

// Null before load and again after unload. any_physics_world then finds nothing, so handles read
// as released instead of being followed.
Application* _application = nullptr;
Allocator* _allocator = nullptr;

const char* const PHYSICS_WORLD = "PhysicsWorld";

// Calls f with each physics world of the application's live worlds until it
// returns true.
template <class F>
bool any_physics_world(F&& f)
{
	if (!_application)
		return false;
	World* debug = _application->debug_world();
	if (debug && debug->has_physics() && f(*debug->physics_world()))
		return true;
	for (World* w : _application->worlds())
		if (w->has_physics() && f(*w->physics_world()))
			return true;
	return false;
}

}  // namespace if_physics_internal

using if_physics_internal::_allocator;
using if_physics_internal::_application;
using if_physics_internal::any_physics_world;
using if_physics_internal::PHYSICS_WORLD;

// Valid only between load and unload: the pointer is dereferenced unchecked.
Application& application() { return *_application; }
Allocator& allocator() { return *_allocator; }

// p is only compared, never read, so a pointer to a destroyed world may be passed; the result is
// then null unless a live world has that address.
PhysicsWorld* live_physics_world(const void* p)
{
	PhysicsWorld* found = nullptr;
	any_physics_world([&](PhysicsWorld& w) {
		if (&w != p)
			return false;
		found = &w;
		return true;
	});
	return found;
}

PhysicsWorld& physics_world_argument(LuaStack& stack, int i)
{
	// The userdata holds a pointer to the world, not the world itself, hence the extra
	// dereference. A value of another type raises Lua's type error here.
	void* p = *static_cast<void**>(luaL_checkudata(stack.state(), stack.index(i), PHYSICS_WORLD));
	PhysicsWorld* world = live_physics_world(p);
	if (!world)
		luaL_error(stack.state(), "%s has been released", PHYSICS_WORLD);
	return *world;
}

void push_physics_world(LuaStack& stack, PhysicsWorld& world) { stack.push_heavy_object(&world, PHYSICS_WORLD); }

// Lets a kept store pointer be tested before use: ActorBox.unbox calls this before it dereferences
// through its collection.
bool live_actor_store(const void* store)
{
	return any_physics_world([&](PhysicsWorld& w) { return &w.actors() == store; });
}

// The live connector of the collections that `of` picks from each live
// physics world that the handle at i names: the kind's test, made here
// directly. Anything but a handle of the kind raises the type error, one
// whose connector has gone "<kind> has been released".
template <class T, class Of>
T& connector_argument(LuaStack& stack, int i, Of&& of)
{
	lua_State* L = stack.state();
	// The typed null pointer only selects the kind for T at compile time; no object is read.
	constexpr lua_type_checks::Kind kind = lua_type_checks::kind_of(static_cast<const T*>(nullptr));
	T* t = static_cast<T*>(lua_type_checks::handle_argument(L, stack.index(i), kind.marker, kind.name));
	const bool live = any_physics_world([&](PhysicsWorld& w) {
		auto& collection = of(w);
		// holds must come first: the && keeps is_live from being asked about a pointer this
		// world's collection doesn't hold.
		return collection.holds(t) && collection.is_live(t);
	});
	if (!live)
		lua_type_checks::released_error(L, kind.name);
	return *t;
}

ActorConnector& actor_argument(LuaStack& stack, int i)
{
	// The lambda's return type is spelled out because a deduced one would be a value, which the
	// auto& in connector_argument can't bind.
	return connector_argument<ActorConnector>(stack, i,
	                                          [](PhysicsWorld& w) -> ActorConnectorCollection& { return w.actors(); });
}

Mover& mover_argument(LuaStack& stack, int i)
{
	return connector_argument<Mover>(stack, i, [](PhysicsWorld& w) -> MoverCollection& { return w.movers(); });
}

VehicleConnector& vehicle_argument(LuaStack& stack, int i)
{
	return connector_argument<VehicleConnector>(
	    stack, i, [](PhysicsWorld& w) -> VehicleConnectorCollection& { return w.vehicles(); });
}

// Vector fields belong to a World, not to its PhysicsWorld, so this walks the worlds itself
// instead of using any_physics_world. Both the debug world and a world's vector_fields() may be
// null.
VectorField& vector_field_argument(LuaStack& stack, int i)
{
	lua_State* L = stack.state();
	void* p = lua_type_checks::handle_argument(L, stack.index(i), script_type_markers::VECTOR_FIELD_MARKER, "VectorField");
	bool live = false;
	auto in = [&](World* w) { live = live || (w && w->vector_fields() && w->vector_fields()->holds(p)); };
	if (_application) {
		in(_application->debug_world());
		for (World* w : _application->worlds())
			in(w);
	}
	if (!live)
		lua_type_checks::released_error(L, "VectorField");
	return *static_cast<VectorField*>(p);
}

void push_actor(LuaStack& stack, ActorConnector* actor)
{
	if (actor)
		stack.push_object(actor);
	else
		stack.push_nil();
}

ActorConnector* dereference(PhysicsWorld& world, const ActorConnectorReference& r)
{
	return world.actors().dereference(r);
}

// Returns false both for an unknown name and when no global properties exist; filter is written
// only on success.
bool find_collision_filter(const char* name, CollisionFilter& filter)
{
	if (!physics_properties::has_global())
		return false;
	const PhysicsProperties& properties = physics_properties::global();
	const IdString32 id(name);
	if (!properties.has_collision_filter(id))
		return false;
	filter = properties.collision_filter(id);
	return true;
}

const Vector3& position_argument(LuaStack& stack, int i)
{
	return stack.get_vector3_within(i, physics_limits::MAX_COORDINATE);
}

float size_argument(LuaStack& stack, int i)
{
	const double d = luaL_checknumber(stack.state(), stack.index(i));
	const float f = static_cast<float>(d);
	// The test is on the float, after narrowing: 1e-60 becomes 0.0f and is refused, though the
	// message still shows 1e-60. The negated form also catches NaN, for which both comparisons are
	// false.
	if (!(f > 0.0f && f <= physics_limits::MAX_SIZE)) {
		const double most = physics_limits::MAX_SIZE;
		char text[160];
		// C libraries spell a printed NaN differently, so the text is fixed here.
		if (std::isnan(d))
			snprintf(text, sizeof(text), "size above 0 and at most %g expected, got nan", most);
		else
			snprintf(text, sizeof(text), "size above 0 and at most %g expected, got %.9g", most, d);
		luaL_argerror(stack.state(), stack.index(i), text);
	}
	return f;
}

Vector3 extents_argument(LuaStack& stack, int i)
{
	const Vector3& v = stack.get_finite_vector3(i);
	// One bad component refuses the whole vector: (1, 0, 2) fails on its 0, and the message shows
	// all three.
	for (float c : {v.x, v.y, v.z})
		if (!(c > 0.0f && c <= physics_limits::MAX_SIZE)) {
			char text[200];
			snprintf(text, sizeof(text), "half extents each above 0 and at most %g expected, got (%.9g, %.9g, %.9g)",
			         double(physics_limits::MAX_SIZE), double(v.x), double(v.y), double(v.z));
			luaL_argerror(stack.state(), stack.index(i), text);
		}
	return v;
}

// Scales to unit length, so scripts may pass an unnormalised rotation: (0, 0, 3, 4) has length 5
// and gives (0, 0, 0.6, 0.8).
Quaternion rotation_argument(LuaStack& stack, int i)
{
	const Quaternion& q = stack.get_finite_quaternion(i);
	// In double: the square of a large component overflows a float.
	const double n = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
	// With finite components only the all-zero quaternion gets here, as even the smallest float
	// has a square above 0 in double. It becomes the identity instead of dividing by zero.
	if (!(n > 0.0))
		return Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
	return Quaternion{float(q.x / n), float(q.y / n), float(q.z / n), float(q.w / n)};
}

namespace if_physics_internal {

// Judges the velocity the body would end up with, not the argument itself: at 3 m/s, adding 4 m/s
// the same way is tested as 7. Callers must run this before changing the body, since luaL_argerror
// does not return.
void check_velocity(LuaStack& stack, int i, const char* what, const Vector3& after, float most, const char* moving,
                    const char* unit)
{
	// In double: the length of a vector of large components overflows a float.
	const double v = std::sqrt(double(after.x) * after.x + double(after.y) * after.y + double(after.z) * after.z);
	// The limit itself passes. An infinite or NaN length fails the comparison and goes on to the
	// error.
	if (v <= most)
		return;
	char text[200];
	snprintf(text, sizeof(text), "%s keeping the body %s at most %g %s expected, got one taking it to %g %s", what,
	         moving, double(most), unit, v, unit);
	luaL_argerror(stack.state(), stack.index(i), text);
}

}  // namespace if_physics_internal

void check_speed(LuaStack& stack, int i, const char* what, const Vector3& velocity_after)
{
	if_physics_internal::check_velocity(stack, i, what, velocity_after, physics_limits::MAX_SPEED, "moving", "m/s");
}

void check_spin(LuaStack& stack, int i, const char* what, const Vector3& angular_velocity_after)
{
	if_physics_internal::check_velocity(stack, i, what, angular_velocity_after, physics_limits::MAX_ANGULAR_SPEED,
	                                    "spinning", "rad/s");
}

void load(LuaEnvironment& environment, Application& app, Allocator& a)
{
	_application = &app;
	_allocator = &a;
	// Actor.set_unit hands an actor a unit that may be destroyed first.
	actor_connector::set_unit_liveness([](const Unit* u) { return u->reference().ref; },
	                                   [](const Unit* u, unsigned handle) {
		                                   // u may already be destroyed, so it is only compared
		                                   // with what the handle taken earlier resolves to. The
		                                   // first function does read the unit and needs it alive.
		                                   return unit_reference::dereference(UnitReference{handle}) == u;
	                                   });
	load_physics_world(environment);
	load_actor(environment);
	load_mover(environment);
	load_vector_field(environment);
	load_vehicle(environment);
}

void unload()
{
	// Runs while _application is still set, so a live check made during it can still find the
	// worlds.
	unload_physics_world();
	_application = nullptr;
}

}  // namespace kelvaron::script_interface_physics
