/*
 * Gives Lua scripts control over crowds of Detour agents. A script holds a crowd as a pointer that
 * create registers in rozu_live_objects and release takes out again; the functions between look it
 * up there first, then read their other arguments, and then call into the crowd. A failed check
 * raises a Lua error, which leaves the function at once, so arguments are read before anything is
 * changed. The load function at the end fills the file-wide pointers and has to run before a
 * script can call create.
 */
#include "application/application.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/error/error.h"
#include "rozu/interface/rozu_live_objects.h"
#include "rozu/interface/rozu_script_interface.h"
#include "rozu/rozu_crowd.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

namespace if_rozu_crowd_internal {

const char* const MODULE = "RozuCrowd";

Application* crowd_application = nullptr;
// Null until the load function runs; create dereferences it for each new crowd.
Allocator* crowd_allocator = nullptr;

// Kept out of AGENT_FLAGS because agent_parameters adds it only when the separation weight is
// above the threshold below.
constexpr uint8_t SEPARATION_FLAGS = DT_CROWD_SEPARATION;
// The update flags every agent gets through agent_parameters, whatever its table says.
constexpr uint8_t AGENT_FLAGS =
    DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO;
// Agents whose separation weight is no more than this keep apart by avoidance alone.
constexpr float SEPARATION_THRESHOLD = 0.1f;
// The neighbours are looked for over the proximity grid's cells, whose size
// follows the crowd's largest agent: a range of this many such radii keeps
// the look within some thousands of cells.
constexpr float MAX_QUERY_RANGE_IN_RADII = 100.0f;

// Looks up the crowd at argument i and then its mesh, because the crowd refers to a navigation
// mesh it does not own and may outlast it. Functions that work on a crowd go through here; release
// does not, so that a crowd whose mesh is gone can still be freed.
RozuCrowd& crowd_argument(LuaStack& stack, int i)
{
	RozuCrowd* crowd = static_cast<RozuCrowd*>(rozu_live_objects::get(stack, i, rozu_live_objects::CROWD));
	// Its mesh goes with the navigation mesh set or tile cache that held it.
	if (!rozu_live_objects::live(stack.state(), rozu_live_objects::DETOUR_NAVMESH, &crowd->detour_navmesh))
		luaL_error(stack.state(), "%s has been released", rozu_live_objects::name(rozu_live_objects::DETOUR_NAVMESH));
	return *crowd;
}

// The crowd's assertions on what a script hands over, raised as Lua errors
// before anything changes.
int agent_argument(LuaStack& stack, RozuCrowd& crowd, int i)
{
	const int agent = stack.get_int(i);
	// A valid index says nothing about whether the agent is active; remove_agent tests that
	// itself. In a crowd of 8 agents the message names 0 to 7.
	if (!rozu_crowd_agent_index_valid(&crowd, agent))
		luaL_error(stack.state(), "Agent %d is not in the crowd: its agents are 0 to %d", agent,
		           crowd.detour_crowd.getAgentCount() - 1);
	return agent;
}

// An agent that was added at some time: it has one of the states an order takes.
int ordered_agent_argument(LuaStack& stack, RozuCrowd& crowd, int i)
{
	const int agent = agent_argument(stack, crowd, i);
	// The state is tested as a set of bits: one that shares none with these three, such as zero,
	// marks a slot no agent was ever put into.
	if (!(crowd.rozu_agents[agent].state & (CANEAGENT_STATE_MOVING | CANEAGENT_STATE_MANUAL | CANEAGENT_STATE_IDLE)))
		luaL_error(stack.state(), "Agent %d was never added to the crowd", agent);
	return agent;
}

// The type picks one of the crowd's query filters, so it has to stay below Detour's number of
// them. The low eight bits are what counts: -1 is read as 255 and refused, 3 stays 3.
uint8_t agent_type_argument(LuaStack& stack, int i)
{
	const uint8_t type = uint8_t(stack.get_int(i) & 0xFF);
	if (type >= DT_CROWD_MAX_QUERY_FILTER_TYPE)
		luaL_error(stack.state(), "Invalid agent type (%d): agent types are 0 to %d", int(type),
		           DT_CROWD_MAX_QUERY_FILTER_TYPE - 1);
	return type;
}

constexpr LuaStack::NumberKind ANY_FINITE = LuaStack::FINITE_NUMBER;
constexpr LuaStack::NumberKind NON_NEGATIVE = LuaStack::NON_NEGATIVE_NUMBER;
constexpr LuaStack::NumberKind POSITIVE = LuaStack::POSITIVE_NUMBER;

// The field of the table at t; a value the crowd cannot take raises the error
// naming the field.
float number_field(LuaStack& stack, int t, const char* name, LuaStack::NumberKind kind = NON_NEGATIVE)
{
	return stack.get_number_field(t, name, kind);
}

// Reads a field as eight bits, so 260 comes out as 4. The value is popped again, which keeps the
// stack level for the next field. It takes no range as number_field does, so agent_parameters
// checks the two types it reads this way itself.
uint8_t byte_field(LuaStack& stack, int t, const char* name)
{
	stack.push_table_field(t, name);
	const uint8_t v = uint8_t(stack.get_int(-1) & 0xFF);
	stack.pop();
	return v;
}

// The agent's parameters from the table at t and its agent type.
dtCrowdAgentParams agent_parameters(LuaStack& stack, RozuCrowd& crowd, int t, uint8_t& agent_type)
{
	// Tested before the first field is read, so that a wrong argument is reported as such and not
	// as a bad field.
	luaL_checktype(stack.state(), stack.index(t), LUA_TTABLE);
	dtCrowdAgentParams p;
	// Several members of Detour's struct are not set below; clearing it first gives them zero
	// instead of whatever was on the stack.
	memset(&p, 0, sizeof p);
	p.radius = number_field(stack, t, "radius", POSITIVE);
	p.height = number_field(stack, t, "height", POSITIVE);
	p.maxAcceleration = number_field(stack, t, "max_acceleration");
	p.maxSpeed = number_field(stack, t, "max_speed");
	p.collisionQueryRange = number_field(stack, t, "collision_query_range");
	p.pathOptimizationRange = number_field(stack, t, "path_opt_range");
	// The field is looked up by this exact spelling, so scripts have to write the key the same
	// way.
	p.separationWeight = number_field(stack, t, "seperation_weight");
	p.obstacleAvoidanceType = byte_field(stack, t, "avoidance_type");
	// Goes back through the reference parameter and not inside p, because the functions that add
	// an agent take the type as an argument of its own.
	agent_type = byte_field(stack, t, "agent_type");
	// The comparison is strict: a weight of 0.5 adds the separation flag, a weight of 0.1 does
	// not.
	p.updateFlags = AGENT_FLAGS | (p.separationWeight > SEPARATION_THRESHOLD ? SEPARATION_FLAGS : 0);
	const float max_radius = crowd.detour_crowd.getMaxAgentRadius();
	// The crowd was initialised for agents up to this radius, so a larger one cannot join later.
	if (p.radius > max_radius)
		luaL_error(stack.state(), "An agent's radius (%f) is larger than the crowd's largest (%f)", double(p.radius),
		           double(max_radius));
	// The limit grows with the crowd: with a largest radius of 2, query ranges up to 200 pass.
	if (p.collisionQueryRange > MAX_QUERY_RANGE_IN_RADII * max_radius)
		luaL_error(stack.state(), "An agent's collision query range (%f) is more than %d times the crowd's largest radius",
		           double(p.collisionQueryRange), int(MAX_QUERY_RANGE_IN_RADII));
	// The type is an index into the slots that set_obstacleavoidance_params fills, so it has the
	// same upper bound.
	if (p.obstacleAvoidanceType >= DT_CROWD_MAX_OBSTAVOIDANCE_PARAMS)
		luaL_error(stack.state(), "Invalid avoidance type (%d): avoidance types are 0 to %d",
		           int(p.obstacleAvoidanceType), DT_CROWD_MAX_OBSTAVOIDANCE_PARAMS - 1);
	if (agent_type >= DT_CROWD_MAX_QUERY_FILTER_TYPE)
		luaL_error(stack.state(), "Invalid agent type (%d): agent types are 0 to %d", int(agent_type),
		           DT_CROWD_MAX_QUERY_FILTER_TYPE - 1);
	return p;
}

// Turns the -1 of a failed add into nil, so a script can test the result directly; agent 0 stays a
// true value in Lua. The returned 1 is the number of Lua results.
int push_agent(LuaStack& stack, int agent)
{
	if (agent == -1)
		stack.push_nil();
	else
		stack.push_int(agent);
	return 1;
}

// Takes the mesh, the number of agents and the largest radius. A crowd that cannot be created or
// initialised gives nil, while a wrong argument raises an error.
int create(lua_State* L)
{
	LuaStack stack(L);
	// Accepts the pointer that RozuNavmesh.navmesh hands out, since that module registers its
	// meshes under the same kind.
	dtNavMesh* mesh = static_cast<dtNavMesh*>(rozu_live_objects::get(stack, 1, rozu_live_objects::DETOUR_NAVMESH));
	// Both numbers are read before the crowd exists: an error raised after its creation would
	// leave this function without destroying it.
	const int max_agents = stack.get_int(2);
	const float max_radius = stack.get_positive_float(3);
	RozuCrowd* crowd = rozu_crowd_create(*crowd_allocator, mesh);
	if (!crowd) {
		stack.push_nil();
		return 1;
	}
	// A crowd that fails here was never registered, so it is destroyed on the spot and its pointer
	// never reaches the script.
	if (!rozu_crowd_init(crowd, max_agents, max_radius)) {
		rozu_crowd_destroy(crowd);
		stack.push_nil();
		return 1;
	}
	// From here on the other functions accept the pointer.
	rozu_live_objects::add(L, rozu_live_objects::CROWD, crowd);
	stack.push_pointer(crowd);
	return 1;
}

// Uses the plain lookup and not crowd_argument, because a crowd has to be releasable after its
// navigation mesh went. The crowd is unregistered before it is destroyed, so the register never
// names freed memory.
int release(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd* crowd = static_cast<RozuCrowd*>(rozu_live_objects::get(stack, 1, rozu_live_objects::CROWD));
	rozu_live_objects::remove(L, rozu_live_objects::CROWD, crowd);
	rozu_crowd_destroy(crowd);
	return 0;
}

// Advances the crowd by dt, which may be zero but not negative. The optional third argument can be
// any Lua value.
int update(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	const float dt = stack.get_non_negative_float(2);
	// The update calls nothing back; the object is held for as long as it runs.
	if (stack.size() >= 3)
		lua_pushvalue(L, stack.index(3));
	else
		lua_pushnil(L);
	// luaL_ref pops the pushed value and keeps it in the registry, out of the garbage collector's
	// reach. For nil it returns LUA_REFNIL, which luaL_unref ignores, so a call without a third
	// argument needs no branch of its own.
	const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
	struct Reference {
		int ref;
	};
	// The function inside is empty; the callback just carries the reference along, and the
	// reference is given back by hand once the update has returned.
	SizedCallback<24> callback([](void*) {}, Reference{ref});
	rozu_crowd_update(&crowd, dt, callback);
	luaL_unref(L, LUA_REGISTRYINDEX, ref);
	return 0;
}

// One body for the include and the exclude flags. The setter is a template argument because Lua
// takes a plain function of one parameter, which leaves no room to pass it at run time. The flags
// are separate arguments joined by or: 1, 4 and 8 give 13, and no flags give 0.
template <uint16_t (*SET)(RozuCrowd*, uint8_t, uint16_t)>
int set_query_flags(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	const uint8_t type = agent_type_argument(stack, 2);
	unsigned mask = 0;
	for (int i = 3; i <= stack.size(); ++i)
		mask |= stack.get_id(i);
	// Polygon flags have 16 bits, so higher bits of the mask are dropped. The script gets back
	// what the setter returns.
	stack.push_int(SET(&crowd, type, uint16_t(mask)));
	return 1;
}

int add_agent(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	const Vector3 position = stack.get_finite_vector3(2);
	uint8_t type = 0;
	// The table is taken from the last argument, not from a fixed index, so other arguments may
	// stand between the position and the table.
	dtCrowdAgentParams params = agent_parameters(stack, crowd, stack.size(), type);
	return push_agent(stack, rozu_crowd_add_agent(&crowd, position, params, type));
}

// The table has the fixed index 3 here, because a position may follow it. When that is absent or
// nil, a null pointer is passed on, so the unset position is never read.
int add_agent_unit(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	Unit* unit = stack.get_unit(2);
	uint8_t type = 0;
	dtCrowdAgentParams params = agent_parameters(stack, crowd, 3, type);
	Vector3 position;
	const bool positioned = stack.size() >= 4 && !stack.is_nil(4);
	if (positioned)
		position = stack.get_finite_vector3(4);
	return push_agent(stack, rozu_crowd_add_unit_agent(&crowd, params, type, *unit, positioned ? &position : nullptr));
}

int remove_agent(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	const int agent = agent_argument(stack, crowd, 2);
	// A valid index may name an inactive slot; the error is raised here, before the crowd is
	// touched.
	if (!crowd.rozu_agents[agent].active)
		return luaL_error(L, "Agent %d is not active in the crowd", agent);
	rozu_crowd_remove_agent(&crowd, agent);
	return 0;
}

// Checks the index alone, so a script may ask about a slot that was never filled and gets an
// answer instead of an error.
int agent_active(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	stack.push_bool(rozu_crowd_agent_active(&crowd, agent_argument(stack, crowd, 2)));
	return 1;
}

int agent_position(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	stack.push_vector3(rozu_crowd_agent_position(&crowd, agent_argument(stack, crowd, 2)));
	return 1;
}

int agent_force_position(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	const int agent = agent_argument(stack, crowd, 2);
	// The position is read as part of the call, so a value that is not finite raises its error
	// before the agent moves.
	rozu_crowd_set_agent_position(&crowd, agent, stack.get_finite_vector3(3));
	return 0;
}

// Needs an agent that was added at some time, unlike agent_adjust, which checks the index alone.
// The boolean is the crowd's answer to the order.
int agent_goto(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	const int agent = ordered_agent_argument(stack, crowd, 2);
	stack.push_bool(rozu_crowd_agent_goto(&crowd, agent, stack.get_finite_vector3(3)));
	return 1;
}

int agent_adjust(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	const int agent = agent_argument(stack, crowd, 2);
	stack.push_bool(rozu_crowd_agent_adjust_goto(&crowd, agent, stack.get_finite_vector3(3)));
	return 1;
}

// The crowd reports the deprecated order on every call: it is refused before
// anything changes.
int agent_set_manual_velocity(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	// Called for its checks alone: a wrong crowd or agent is reported as that, ahead of the
	// deprecation.
	ordered_agent_argument(stack, crowd, 2);
	return luaL_error(L, "[rozu_crowd] set manual velocity is deprecated.");
}

int agent_halt(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	stack.push_bool(rozu_crowd_agent_halt(&crowd, ordered_agent_argument(stack, crowd, 2)));
	return 1;
}

int agent_deadstop(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	stack.push_bool(rozu_crowd_agent_deadstop(&crowd, ordered_agent_argument(stack, crowd, 2)));
	return 1;
}

// Returns velocity, scaled speed and desired velocity in this order. The returned 3 has to match
// the number of pushes, as Lua takes that many values from the top of the stack.
int agent_information(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	RozuAgentInformation info;
	rozu_crowd_agent_information(&crowd, agent_argument(stack, crowd, 2), info);
	stack.push_vector3(info.velocity);
	stack.push_float(info.scaled_speed);
	stack.push_vector3(info.desired_velocity);
	return 3;
}

// Takes an array of tables, entry k being for slot k - 1. Three entries set slots 0 to 2 and leave
// the others as they were; of ten entries the last two are ignored.
int set_obstacleavoidance_params(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	// Every slot is read before any is set; the crowd has no slot past the eighth.
	const int n = std::min(stack.table_size(2), int(DT_CROWD_MAX_OBSTAVOIDANCE_PARAMS));
	// Holds the parameters until all entries have been read: a bad field in the third entry raises
	// its error while the crowd still has its old first two slots.
	dtObstacleAvoidanceParams slots[DT_CROWD_MAX_OBSTAVOIDANCE_PARAMS];
	for (int i = 0; i < n; ++i) {
		stack.push_table_index(2, i + 1);
		// The entry's own index is kept, since reading its fields puts further values above it and
		// -1 would no longer mean the entry.
		const int entry = stack.size();
		luaL_checktype(L, stack.index(entry), LUA_TTABLE);
		dtObstacleAvoidanceParams params;
		memset(&params, 0, sizeof params);
		params.velBias = number_field(stack, entry, "velocity_bias", ANY_FINITE);
		params.weightDesVel = number_field(stack, entry, "weight_des_vel", ANY_FINITE);
		params.weightCurVel = number_field(stack, entry, "weight_cur_vel", ANY_FINITE);
		params.weightSide = number_field(stack, entry, "weight_side", ANY_FINITE);
		params.weightToi = number_field(stack, entry, "weight_toi", ANY_FINITE);
		// Avoidance divides by it.
		params.horizTime = number_field(stack, entry, "horiz_time", POSITIVE);
		params.gridSize = byte_field(stack, entry, "grid_size");
		params.adaptiveDivs = byte_field(stack, entry, "adaptive_divs");
		params.adaptiveRings = byte_field(stack, entry, "adaptive_rings");
		params.adaptiveDepth = byte_field(stack, entry, "adaptive_depth");
		slots[i] = params;
		// Drops the entry, so the stack does not grow with the number of slots.
		stack.pop();
	}
	for (int i = 0; i < n; ++i)
		rozu_crowd_set_obstacleavoidance_parameter(&crowd, i, &slots[i]);
	return 0;
}

int set_agent_speed(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	const int agent = agent_argument(stack, crowd, 2);
	rozu_crowd_agent_set_move_velocity(&crowd, agent, stack.get_non_negative_float(3));
	return 0;
}

int agent_set_agent_type(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	const int agent = agent_argument(stack, crowd, 2);
	rozu_crowd_agent_set_agent_type(&crowd, agent, agent_type_argument(stack, 3));
	return 0;
}

int set_debug_agent_index(lua_State* L)
{
	LuaStack stack(L);
	RozuCrowd& crowd = crowd_argument(stack, 1);
	rozu_crowd_set_debug_agent_index(&crowd, stack.get_int(2));
	return 0;
}

}  // namespace if_rozu_crowd_internal

// Registers the RozuCrowd module, although the name speaks of a tile cache. The pointers are set
// ahead of the functions that depend on them.
void rozu_crowd_tilecache_script_interface_load(LuaEnvironment& env, Application& application, Allocator& allocator)
{
	using namespace if_rozu_crowd_internal;
	crowd_application = &application;
	crowd_allocator = &allocator;
	env.add_module_function(MODULE, "create", &create);
	env.add_module_function(MODULE, "release", &release);
	env.add_module_function(MODULE, "update", &update);
	env.add_module_function(MODULE, "set_query_include_flags", &set_query_flags<&rozu_crowd_set_include_flags>);
	env.add_module_function(MODULE, "set_query_exclude_flags", &set_query_flags<&rozu_crowd_set_exclude_flags>);
	env.add_module_function(MODULE, "add_agent", &add_agent);
	env.add_module_function(MODULE, "add_agent_unit", &add_agent_unit);
	env.add_module_function(MODULE, "remove_agent", &remove_agent);
	env.add_module_function(MODULE, "agent_active", &agent_active);
	env.add_module_function(MODULE, "agent_position", &agent_position);
	env.add_module_function(MODULE, "agent_force_position", &agent_force_position);
	env.add_module_function(MODULE, "agent_goto", &agent_goto);
	env.add_module_function(MODULE, "agent_adjust", &agent_adjust);
	env.add_module_function(MODULE, "agent_set_manual_velocity", &agent_set_manual_velocity);
	env.add_module_function(MODULE, "agent_halt", &agent_halt);
	env.add_module_function(MODULE, "agent_deadstop", &agent_deadstop);
	env.add_module_function(MODULE, "agent_information", &agent_information);
	env.add_module_function(MODULE, "set_obstacleavoidance_params", &set_obstacleavoidance_params);
	env.add_module_function(MODULE, "set_agent_speed", &set_agent_speed);
	env.add_module_function(MODULE, "agent_set_agent_type", &agent_set_agent_type);
	env.add_module_function(MODULE, "set_debug_agent_index", &set_debug_agent_index);
}

}  // namespace kelvaron
