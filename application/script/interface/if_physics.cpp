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

Application& application() { return *_application; }
Allocator& allocator() { return *_allocator; }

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
	void* p = *static_cast<void**>(luaL_checkudata(stack.state(), stack.index(i), PHYSICS_WORLD));
	PhysicsWorld* world = live_physics_world(p);
	if (!world)
		luaL_error(stack.state(), "%s has been released", PHYSICS_WORLD);
	return *world;
}

void push_physics_world(LuaStack& stack, PhysicsWorld& world) { stack.push_heavy_object(&world, PHYSICS_WORLD); }

bool live_actor_store(const void* store)
{
	return any_physics_world([&](PhysicsWorld& w) { return &w.actors() == store; });
}

// What an address names among the objects of the live physics worlds and
// their worlds' vector fields, live or released, else null: an argument of
// the wrong kind is then named in the error, without reading memory that may
// be gone.
const char* known_kind(const void* p)
{
	if (!lua_type_checks::is_object_pointer(p))
		return nullptr;
	const char* kind = nullptr;
	auto in = [&](auto& collection, auto* as, const char* live, const char* released) {
		if (kind || !collection.holds(p))
			return;
		kind = collection.is_live(static_cast<decltype(as)>(const_cast<void*>(p))) ? live : released;
	};
	any_physics_world([&](PhysicsWorld& w) {
		in(w.actors(), static_cast<ActorConnector*>(nullptr), "Actor", "released Actor");
		in(w.movers(), static_cast<Mover*>(nullptr), "Mover", "released Mover");
		in(w.vehicles(), static_cast<VehicleConnector*>(nullptr), "Vehicle", "released Vehicle");
		return kind != nullptr;
	});
	if (!kind && _application) {
		auto field_in = [&](World* w) {
			if (!kind && w && w->vector_fields() && w->vector_fields()->holds(p))
				kind = "VectorField";
		};
		field_in(_application->debug_world());
		for (World* w : _application->worlds())
			field_in(w);
	}
	return kind;
}

const char* released_kind(const void* p)
{
	static constexpr char RELEASED[] = "released ";
	const char* kind = known_kind(p);
	if (!kind || strncmp(kind, RELEASED, sizeof(RELEASED) - 1) != 0)
		return nullptr;
	return kind + sizeof(RELEASED) - 1;
}

[[noreturn]] void refuse(lua_State* L, int at, const char* name, const void* p)
{
	if (const char* kind = known_kind(p))
		lua_type_checks::type_error(L, at, name, kind);
	lua_type_checks::type_error(L, at, name);
}

// The live connector of the collections that `of` picks from each live
// physics world at the light userdata at i, else the type error naming `name`.
template <class T, class Of>
T& connector_argument(LuaStack& stack, int i, const char* name, Of&& of)
{
	lua_State* L = stack.state();
	const int at = stack.index(i);
	if (lua_type(L, at) != LUA_TLIGHTUSERDATA)
		lua_type_checks::type_error(L, at, name);
	const void* p = lua_touserdata(L, at);
	T* found = nullptr;
	if (lua_type_checks::is_object_pointer(p))
		any_physics_world([&](PhysicsWorld& w) {
			auto& collection = of(w);
			if (!collection.holds(p))
				return false;
			T* t = static_cast<T*>(const_cast<void*>(p));
			if (collection.is_live(t))
				found = t;
			return true;
		});
	if (!found)
		refuse(L, at, name, p);
	return *found;
}

ActorConnector& actor_argument(LuaStack& stack, int i)
{
	return connector_argument<ActorConnector>(
	    stack, i, "Actor", [](PhysicsWorld& w) -> ActorConnectorCollection& { return w.actors(); });
}

Mover& mover_argument(LuaStack& stack, int i)
{
	return connector_argument<Mover>(stack, i, "Mover", [](PhysicsWorld& w) -> MoverCollection& { return w.movers(); });
}

VehicleConnector& vehicle_argument(LuaStack& stack, int i)
{
	return connector_argument<VehicleConnector>(
	    stack, i, "Vehicle", [](PhysicsWorld& w) -> VehicleConnectorCollection& { return w.vehicles(); });
}

VectorField& vector_field_argument(LuaStack& stack, int i)
{
	lua_State* L = stack.state();
	const int at = stack.index(i);
	if (lua_type(L, at) != LUA_TLIGHTUSERDATA)
		lua_type_checks::type_error(L, at, "VectorField");
	const void* p = lua_touserdata(L, at);
	VectorField* found = nullptr;
	auto in = [&](World* w) {
		if (!found && w && w->vector_fields() && lua_type_checks::is_object_pointer(p) && w->vector_fields()->holds(p))
			found = static_cast<VectorField*>(const_cast<void*>(p));
	};
	if (_application) {
		in(_application->debug_world());
		for (World* w : _application->worlds())
			in(w);
	}
	if (!found)
		refuse(L, at, "VectorField", p);
	return *found;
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
	if (!(f > 0.0f && f <= physics_limits::MAX_SIZE)) {
		const double most = physics_limits::MAX_SIZE;
		char text[160];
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
	for (float c : {v.x, v.y, v.z})
		if (!(c > 0.0f && c <= physics_limits::MAX_SIZE)) {
			char text[200];
			snprintf(text, sizeof(text), "half extents each above 0 and at most %g expected, got (%.9g, %.9g, %.9g)",
			         double(physics_limits::MAX_SIZE), double(v.x), double(v.y), double(v.z));
			luaL_argerror(stack.state(), stack.index(i), text);
		}
	return v;
}

Quaternion rotation_argument(LuaStack& stack, int i)
{
	const Quaternion& q = stack.get_finite_quaternion(i);
	// In double: the square of a large component overflows a float.
	const double n = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
	if (!(n > 0.0))
		return Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
	return Quaternion{float(q.x / n), float(q.y / n), float(q.z / n), float(q.w / n)};
}

namespace if_physics_internal {

void check_velocity(LuaStack& stack, int i, const char* what, const Vector3& after, float most, const char* moving,
                    const char* unit)
{
	// In double: the length of a vector of large components overflows a float.
	const double v = std::sqrt(double(after.x) * after.x + double(after.y) * after.y + double(after.z) * after.z);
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
	unload_physics_world();
	_application = nullptr;
}

}  // namespace kelvaron::script_interface_physics
