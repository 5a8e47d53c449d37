// The Lua module "Flock": crowds of simple agents stepped by the engine's
// flock on the application's job manager. Agent, path and neighbour-slot
// indices are checked here, so that a script's index never reaches outside
// the flock.

#include "application/script/interface/if_ai.h"

#include "application/application.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "engine/ai/flock.h"
#include "engine/ai/navigation_mesh.h"
#include "foundation/memory/allocator.h"

#include <climits>

namespace kelvaron::script_flock {

namespace if_flock_internal {

constexpr const char* TYPE = "Flock";

Application* _application = nullptr;
Allocator* _allocator = nullptr;

Flock& flock(LuaStack& stack, int i)
{
	Flock* f = stack.get_heavy_object<Flock>(i, TYPE);
	if (!f)
		luaL_error(stack.state(), "Flock has been released");
	return *f;
}

// Indices are whole numbers: one that is not a number names no agent.
unsigned agent(LuaStack& stack, int i, const Flock& f)
{
	const int a = stack.get_int_in(i, INT_MIN, INT_MAX);
	if (a < 0 || static_cast<unsigned>(a) >= f.num_agents())
		luaL_error(stack.state(), "Agent index %d out of range: the flock has %d agents.", a,
		           static_cast<int>(f.num_agents()));
	return static_cast<unsigned>(a);
}

unsigned path(LuaStack& stack, int i, const Flock& f)
{
	const int p = stack.get_int_in(i, INT_MIN, INT_MAX);
	if (p < 0 || static_cast<unsigned>(p) >= f.num_paths())
		luaL_error(stack.state(), "Path index %d out of range: the flock has %d paths.", p,
		           static_cast<int>(f.num_paths()));
	return static_cast<unsigned>(p);
}

float agent_speed(const Flock& f, unsigned a) { return length(f.agent_velocity(a)); }

int create(lua_State* L)
{
	LuaStack stack(L);
	JobManager* jobs = _application ? _application->job_manager() : nullptr;
	if (!jobs)
		return luaL_error(L, "Flocks need the application's job manager.");
	stack.push_heavy_object(_allocator->make_new<Flock>(*jobs), TYPE);
	return 1;
}

int destroy(lua_State* L)
{
	Flock** block = static_cast<Flock**>(luaL_checkudata(L, 1, TYPE));
	if (*block)
		_allocator->make_delete(*block);
	*block = nullptr;
	return 0;
}

int add_agent(lua_State* L)
{
	LuaStack stack(L);
	Flock& f = flock(stack, 1);
	// The steering divides by sizes and scales by speeds: neither may be
	// negative or endless.
	const Vector3 p = stack.get_finite_vector3(2);
	const float radius = stack.get_non_negative_float(3);
	const float max_velocity = stack.get_non_negative_float(4);
	stack.push_id(f.add_agent(p, radius, max_velocity));
	return 1;
}

int num_agents(lua_State* L)
{
	LuaStack stack(L);
	stack.push_id(flock(stack, 1).num_agents());
	return 1;
}

int nearby(lua_State* L)
{
	LuaStack stack(L);
	Flock& f = flock(stack, 1);
	const unsigned a = agent(stack, 2, f);
	const int slot = stack.get_int_in(3, INT_MIN, INT_MAX);
	if (slot < 0 || slot > 5)
		return luaL_error(L, "Neighbour slot %d out of range: slots run from 0 to 5.", slot);
	stack.push_vector3(f.nearby(a, static_cast<unsigned>(slot)));
	return 1;
}

// The flock reads its mesh on every update, and the mesh's level or world may
// have gone since it was given: a flock left holding a freed mesh lets it go
// (its agents walk the plane z = 0 again) and says so.
int update(lua_State* L)
{
	LuaStack stack(L);
	Flock& f = flock(stack, 1);
	const float dt = stack.get_time_step(2);
	if (f.navigation_mesh() && !script_navmesh::is_live_navigation_mesh(f.navigation_mesh())) {
		f.set_navigation_mesh(nullptr);
		return luaL_error(L, "The flock's navigation mesh has been released; the flock walks the ground plane");
	}
	f.update(dt);
	return 0;
}

int set_navigation_mesh(lua_State* L)
{
	LuaStack stack(L);
	Flock& f = flock(stack, 1);
	f.set_navigation_mesh(&script_navmesh::mesh_argument(stack, 2));
	return 0;
}

int add_path(lua_State* L)
{
	LuaStack stack(L);
	stack.push_id(flock(stack, 1).add_path());
	return 1;
}

int follow_path(lua_State* L)
{
	LuaStack stack(L);
	Flock& f = flock(stack, 1);
	const unsigned a = agent(stack, 2, f);
	const unsigned p = path(stack, 3, f);
	// An empty path would be reported by the next update, outside the call
	// that made the mistake.
	if (f.num_path_points(p) == 0)
		return luaL_error(L, "Path %d has no points to follow.", static_cast<int>(p));
	f.follow_path(a, p);
	return 0;
}

}  // namespace if_flock_internal

void load(LuaEnvironment& environment, Application& application, Allocator& allocator)
{
	using namespace if_flock_internal;
	using lua_binding::action;
	using lua_binding::getter;
	_application = &application;
	_allocator = &allocator;
	const char* m = "Flock";
	environment.add_module_metafunction(m, "__call", create);
	environment.add_module_function(m, "__gc", destroy);
	environment.add_module_function(m, "add_agent", add_agent);
	environment.add_module_function(m, "remove_agent", &action<flock, &Flock::remove_agent, agent>);
	environment.add_module_function(m, "hold", &action<flock, &Flock::hold, agent>);
	environment.add_module_function(m, "go_to", &action<flock, &Flock::go_to, agent, &LuaStack::get_finite_vector3>);
	environment.add_module_function(m, "follow", &action<flock, &Flock::follow, agent, agent>);
	environment.add_module_function(m, "num_agents", num_agents);
	environment.add_module_function(m, "agent_position", &getter<flock, &Flock::agent_position, agent>);
	environment.add_module_function(m, "agent_rotation", &getter<flock, &Flock::agent_rotation, agent>);
	environment.add_module_function(m, "agent_speed", &getter<flock, agent_speed, agent>);
	environment.add_module_function(m, "agent_radius", &getter<flock, &Flock::agent_radius, agent>);
	environment.add_module_function(m, "nearby", nearby);
	environment.add_module_function(m, "update", update);
	environment.add_module_function(m, "set_navigation_mesh", set_navigation_mesh);
	environment.add_module_function(m, "add_path", add_path);
	environment.add_module_function(m, "add_path_point",
	                                &action<flock, &Flock::add_path_point, path, &LuaStack::get_finite_vector3,
	                                        &LuaStack::get_non_negative_float>);
	environment.add_module_function(m, "follow_path", follow_path);
}

}  // namespace kelvaron::script_flock
