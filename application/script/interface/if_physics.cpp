#include "application/script/interface/if_physics.h"

#include "application/application.h"
#include "application/script/interface/if_physics_functions.h"
#include "application/script/lua_stack.h"
#include "application/world/world.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physics_world.h"
#include "engine/vector_field/vector_fields.h"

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

// The live connector of the collections that `of` picks from each live
// physics world at the light userdata at i, else the type error naming `name`.
template <class T, class Of>
T& connector_argument(LuaStack& stack, int i, const char* name, Of&& of)
{
	lua_State* L = stack.state();
	const int at = stack.index(i);
	luaL_checktype(L, at, LUA_TLIGHTUSERDATA);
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
		lua_type_checks::type_error(L, at, name);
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
	luaL_checktype(L, at, LUA_TLIGHTUSERDATA);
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
		lua_type_checks::type_error(L, at, "VectorField");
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

void load(LuaEnvironment& environment, Application& app, Allocator& a)
{
	_application = &app;
	_allocator = &a;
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
