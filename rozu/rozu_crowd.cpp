/*
 * Runs a crowd of agents on one Detour mesh by pairing each slot of the crowd core with a game
 * record at the same index. A crowd is created, then given its slots by init, and only then takes
 * agents. A movement order converts its target to Detour's axes, finds the nearest polygon the
 * agent's current filter accepts and requests it as move target; update then steps the core. The
 * agent type picks that filter and is held both in the record and in the core's agent parameters.
 * Halting switches it to the halted type, and adjust_goto puts the original back.
 */
#include "rozu/rozu_crowd.h"

#include "application/world/unit.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/allocator.h"
#include "foundation/profiler/profile.h"
#include "rozu/axes.h"

#include <cstring>
#include <new>

namespace kelvaron {

namespace rozu_crowd_internal {

const char* const SYSTEM = "RozuCrowd";

// Used as a plain distance for a standing agent, but multiplied by the velocity for a moving one.
constexpr float HALT_OFFSET = 0.001f;
// Compared with the squared speed, so the limit is a speed of about 0.032.
constexpr float HALT_MOVING_THRESHOLD = 0.001f;
// A hand-steered agent walks towards where its velocity takes it in this many seconds.
constexpr float MANUAL_LOOKAHEAD = 5.0f;

// Asserts and also returns the result, so that callers still leave early if execution goes on
// after the assert. The condition covers negative indices and a crowd without slots too, not just
// the upper bound in the text.
bool index_asserted(const RozuCrowd* crowd, int agent_index)
{
	bool valid = rozu_crowd_agent_index_valid(crowd, agent_index);
	KV_ASSERT_TEXT(valid, "agent_index < crowd->detour_crowd.getAgentCount()", "");
	return valid;
}

// The nearest point of a polygon the agent's current filter lets it walk on.
bool nearest_position(RozuCrowd* crowd, const RozuAgent& rozu_agent, const Vector3& target, dtPolyRef& ref,
                      float nearest[3])
{
	float p[3];
	rozu::to_detour(target, p);
	ref = 0;
	const dtNavMeshQuery* query = crowd->detour_crowd.getNavMeshQuery();
	// The agent type is the filter's index, so changing an agent's type also changes which
	// polygons its next order can target.
	const dtQueryFilter* filter = crowd->detour_crowd.getFilter(rozu_agent.agent_type);
	if (!query || !filter)
		return false;
	dtStatus status = query->findNearestPoly(p, crowd->detour_crowd.getQueryExtents(), filter, &ref, nearest);
	// Detour reports success with a zero reference when no polygon lies within the extents, so
	// both have to be tested.
	return !dtStatusFailed(status) && ref != 0;
}

// The move order of goto, halt and hand steering.
bool goto_position(RozuCrowd* crowd, int agent_index, const Vector3& target)
{
	RozuAgent& rozu_agent = crowd->rozu_agents[agent_index];
	// The states are single bits, so one mask tests for all three. A slot that never held an agent
	// still has state 0 from init and matches none of them.
	KV_ASSERT_TEXT(rozu_agent.state & (CANEAGENT_STATE_MOVING | CANEAGENT_STATE_MANUAL | CANEAGENT_STATE_IDLE),
	               "rozu_agent.state & (RozuAgentState::CANEAGENT_STATE_MOVING | "
	               "RozuAgentState::CANEAGENT_STATE_MANUAL | RozuAgentState::CANEAGENT_STATE_IDLE)",
	               "");
	dtPolyRef ref;
	float nearest[3];
	if (!nearest_position(crowd, rozu_agent, target, ref, nearest))
		return false;
	if (!crowd->detour_crowd.requestMoveTarget(agent_index, ref, nearest)) {
		logging::warning(SYSTEM, "Failed to order agent goto. Adjust movetarget failed.");
		return false;
	}
	// Set only once the request is accepted, so a refused order leaves the old state. Halt and
	// hand steering write their own state over this one afterwards.
	rozu_agent.state = CANEAGENT_STATE_MOVING;
	return true;
}

bool agent_type_asserted(uint8_t agent_type)
{
	bool valid = agent_type < DT_CROWD_MAX_QUERY_FILTER_TYPE;
	KV_ASSERT_TEXT(valid, "agent_type < DT_CROWD_MAX_QUERY_FILTER_TYPE", "Invalid agent type (%d).", int(agent_type));
	return valid;
}

}  // namespace rozu_crowd_internal

using namespace rozu_crowd_internal;

// The mesh is held by reference and is not freed with the crowd, so it must outlive it. There are
// no agent slots until rozu_crowd_init succeeds.
RozuCrowd::RozuCrowd(Allocator& a, dtNavMesh& mesh) : allocator(a), detour_navmesh(mesh) {}

RozuCrowd::~RozuCrowd()
{
	if (rozu_agents)
		allocator.deallocate(rozu_agents);
}

// The crowd stores the mesh as a reference, so a null mesh has to be turned away before
// construction.
RozuCrowd* rozu_crowd_create(Allocator& a, dtNavMesh* mesh)
{
	if (!mesh)
		return nullptr;
	return a.make_new<RozuCrowd>(a, *mesh);
}

// Uses the allocator the crowd was made with, so the caller need not pass it again. Null is
// accepted.
void rozu_crowd_destroy(RozuCrowd* crowd)
{
	if (crowd)
		crowd->allocator.make_delete(crowd);
}

// Works once per crowd: existing records make a second call return false. After a failure all
// fields are back at their empty values, so it can be called again.
bool rozu_crowd_init(RozuCrowd* crowd, int max_num_agents, float max_agent_radius)
{
	// The scheduling orders its agents in a fixed array of this size.
	if (max_num_agents < 1 || max_num_agents > ROZU_CROWD_MAX_AGENTS || crowd->rozu_agents)
		return false;
	void* p = crowd->allocator.allocate(sizeof(RozuAgent) * max_num_agents, alignof(RozuAgent));
	if (!p)
		return false;
	// All zero bytes mean inactive, CANEAGENT_STATE_INVALID and null pointers, which is what
	// add_agent's check for a free slot expects.
	memset(p, 0, sizeof(RozuAgent) * max_num_agents);
	crowd->rozu_agents = static_cast<RozuAgent*>(p);
	crowd->max_num_agents = max_num_agents;
	if (crowd->detour_crowd.init(max_num_agents, max_agent_radius, &crowd->detour_navmesh))
		return true;
	// Undoes the allocation. The null pointer makes every index invalid and keeps the destructor
	// from freeing the records a second time.
	crowd->allocator.deallocate(crowd->rozu_agents);
	crowd->rozu_agents = nullptr;
	crowd->max_num_agents = 0;
	return false;
}

void rozu_crowd_update(RozuCrowd* crowd, float dt, SizedCallback<24>&)
{
	Profile profile("rozu_crowd_update");
	crowd->detour_crowd.update(dt, nullptr);
}

// Tells only whether the slot exists. It does not look at the active flag, so the index of a
// removed agent still passes.
bool rozu_crowd_agent_index_valid(const RozuCrowd* crowd, int agent)
{
	return crowd->rozu_agents && agent >= 0 && agent < crowd->max_num_agents &&
	       agent < crowd->detour_crowd.getAgentCount();
}

int rozu_crowd_add_agent(RozuCrowd* crowd, const Vector3& position, dtCrowdAgentParams& params, uint8_t agent_type)
{
	float p[3];
	rozu::to_detour(position, p);
	bool avoidance_valid = params.obstacleAvoidanceType < DT_CROWD_MAX_OBSTAVOIDANCE_PARAMS;
	KV_ASSERT_TEXT(avoidance_valid, "8 > params.obstacleAvoidanceType", "");
	if (!avoidance_valid || !agent_type_asserted(agent_type) || !crowd->rozu_agents)
		return -1;

	// Written into the caller's params, so whatever filter type they held before is replaced.
	params.queryFilterType = agent_type;
	const int agent_id = crowd->detour_crowd.addAgent(p, &params);
	if (agent_id == -1) {
		logging::error(SYSTEM, "Failed to add agent to crowd!");
		return -1;
	}
	KV_ASSERT_TEXT(agent_id < crowd->detour_crowd.getAgentCount(), "agent_id < crowd->detour_crowd.getAgentCount()",
	               "");
	const rozu::CrowdAgent* crowd_agent = crowd->detour_crowd.getAgent(agent_id);
	// Such an agent is only logged: it keeps its slot, and its index is returned as usual.
	if (crowd_agent->state == DT_CROWDAGENT_STATE_INVALID)
		logging::error(SYSTEM, "Failed to find valid position for agent. The agent will snap to (0,0,0)!");
	RozuAgent& rozu_agent = crowd->rozu_agents[agent_id];
	KV_ASSERT_TEXT(!rozu_agent.active, "!rozu_agent.active", "");
	rozu_agent.agent_type = agent_type;
	// Halting overwrites agent_type but not this copy, from which adjust_goto restores the type.
	rozu_agent.original_agent_type = agent_type;
	rozu_agent.active = 1;
	rozu_agent.state = CANEAGENT_STATE_IDLE;
	// userData is read back as a Unit pointer here and in rozu_crowd_agent_information, so callers
	// may put nothing else there.
	rozu_agent.unit = static_cast<Unit*>(params.userData);
	rozu_agent.crowd_agent = crowd_agent;
	return agent_id;
}

int rozu_crowd_add_unit_agent(RozuCrowd* crowd, dtCrowdAgentParams& params, uint8_t agent_type, Unit& unit,
                              const Vector3* position)
{
	// Must be set before the add, which copies the pointer into the record. The unit has to stay
	// alive while the agent refers to it.
	params.userData = &unit;
	const Vector3 at = position ? *position : translation(unit.scene_graph().world(0));
	return rozu_crowd_add_agent(crowd, at, params, agent_type);
}

void rozu_crowd_remove_agent(RozuCrowd* crowd, int agent)
{
	if (!index_asserted(crowd, agent))
		return;
	RozuAgent& rozu_agent = crowd->rozu_agents[agent];
	KV_ASSERT_TEXT(rozu_agent.active, "rozu_agent.active", "");
	// Stops a second removal of the same agent from reaching the core.
	if (!rozu_agent.active)
		return;
	// The other fields keep their old values until add_agent reuses the slot and overwrites them.
	rozu_agent.active = 0;
	crowd->detour_crowd.removeAgent(agent);
}

void rozu_crowd_agent_set_move_velocity(RozuCrowd* crowd, int agent, float speed)
{
	if (!rozu_crowd_agent_index_valid(crowd, agent))
		return;
	// This limit is also the divisor of the scaled speed in rozu_crowd_agent_information.
	crowd->detour_crowd.getEditableAgent(agent)->params.maxSpeed = speed;
}

bool rozu_crowd_agent_set_manual_velocity(RozuCrowd* crowd, int agent, const Vector3& velocity, float speed_scale)
{
	KV_ASSERT_TEXT(false, "false", "[rozu_crowd] set manual velocity is deprecated.");
	if (!index_asserted(crowd, agent))
		return true;
	RozuAgent& rozu_agent = crowd->rozu_agents[agent];
	rozu_agent.active = 1;
	crowd->detour_crowd.getEditableAgent(agent)->params.maxSpeed = speed_scale;
	// At x = 10 with a velocity of 2 along x, the target is x = 20.
	const Vector3 target = rozu_crowd_agent_position(crowd, agent) + velocity * MANUAL_LOOKAHEAD;
	if (goto_position(crowd, agent, target)) {
		// Has to follow goto_position, which has just set the state to moving.
		rozu_agent.state = CANEAGENT_STATE_MANUAL;
		rozu_crowd_agent_set_agent_type(crowd, agent, ROZU_AGENT_TYPE_HALTED);
	}
	return true;
}

Vector3 rozu_crowd_agent_position(RozuCrowd* crowd, int agent)
{
	if (!rozu_crowd_agent_index_valid(crowd, agent))
		return Vector3{0, 0, 0};
	return rozu::from_detour(crowd->detour_crowd.getAgent(agent)->npos);
}

// Keeps the agent's current type, so an agent that was halted walks on with the halted filter;
// adjust_goto is the call that restores the original.
bool rozu_crowd_agent_goto(RozuCrowd* crowd, int agent, const Vector3& target)
{
	if (!index_asserted(crowd, agent))
		return false;
	return goto_position(crowd, agent, target);
}

bool rozu_crowd_agent_adjust_goto(RozuCrowd* crowd, int agent, const Vector3& target)
{
	if (!index_asserted(crowd, agent))
		return false;
	RozuAgent& rozu_agent = crowd->rozu_agents[agent];
	dtPolyRef ref;
	float nearest[3];
	// Looked up before the type is restored, so the search uses the current filter, and a target
	// without a polygon leaves an idle agent's type alone.
	if (!nearest_position(crowd, rozu_agent, target, ref, nearest))
		return false;
	if (rozu_agent.state & CANEAGENT_STATE_IDLE)
		rozu_crowd_agent_set_agent_type(crowd, agent, rozu_agent.original_agent_type);
	if (!crowd->detour_crowd.requestMoveTarget(agent, ref, nearest)) {
		logging::warning(SYSTEM, "Failed to order agent goto. Request movetarget failed.");
		return false;
	}
	rozu_agent.state = CANEAGENT_STATE_MOVING;
	return true;
}

bool rozu_crowd_agent_halt(RozuCrowd* crowd, int agent)
{
	if (!index_asserted(crowd, agent))
		return false;
	RozuAgent& rozu_agent = crowd->rozu_agents[agent];
	// An idle agent gets no new target. This includes a newly added one, which therefore keeps its
	// own type.
	if (rozu_agent.state & CANEAGENT_STATE_IDLE)
		return true;
	const rozu::CrowdAgent* crowd_agent = crowd->detour_crowd.getAgent(agent);
	const Vector3 p = rozu::from_detour(crowd_agent->npos);
	const Vector3 v = rozu::from_detour(crowd_agent->dvel);
	// Just ahead on its way when it is moving, else just beside it.
	Vector3 halt_point = {p.x + HALT_OFFSET, p.y + HALT_OFFSET, p.z};
	// With v = (3, 4) the squared speed is 25, so the point lies (0.003, 0.004) ahead. With v = 0
	// it lies 0.001 away along both x and y.
	if (v.x * v.x + v.y * v.y > HALT_MOVING_THRESHOLD)
		halt_point = Vector3{p.x + HALT_OFFSET * v.x, p.y + HALT_OFFSET * v.y, p.z};
	if (!goto_position(crowd, agent, halt_point)) {
		logging::warning(SYSTEM, "Failed to halt agent.");
		return false;
	}
	// State and type change only after the order went through: goto_position would overwrite the
	// state, and it searches with the filter of the type the agent had while walking.
	rozu_agent.state = CANEAGENT_STATE_IDLE;
	rozu_crowd_agent_set_agent_type(crowd, agent, ROZU_AGENT_TYPE_HALTED);
	return true;
}

bool rozu_crowd_agent_deadstop(RozuCrowd* crowd, int agent) { return rozu_crowd_agent_halt(crowd, agent); }

bool rozu_crowd_agent_active(RozuCrowd* crowd, int agent)
{
	// Reads the core's own flag, not the one in the game record.
	return rozu_crowd_agent_index_valid(crowd, agent) && crowd->detour_crowd.getAgent(agent)->active != 0;
}

void rozu_crowd_set_agent_position(RozuCrowd* crowd, int agent, Vector3 position)
{
	if (!rozu_crowd_agent_index_valid(crowd, agent))
		return;
	float p[3];
	rozu::to_detour(position, p);
	crowd->detour_crowd.setAgentPosition(agent, p);
}

void rozu_crowd_agent_information(RozuCrowd* crowd, int agent, RozuAgentInformation& info)
{
	// Filled first, so an invalid index yields zeros and a null unit.
	info = RozuAgentInformation{{0, 0, 0}, {0, 0, 0}, 0.0f, nullptr};
	if (!rozu_crowd_agent_index_valid(crowd, agent))
		return;
	const rozu::CrowdAgent* ag = crowd->detour_crowd.getAgent(agent);
	info.velocity = rozu::from_detour(ag->nvel);
	info.desired_velocity = rozu::from_detour(ag->dvel);
	const float max_speed_sqr = ag->params.maxSpeed * ag->params.maxSpeed;
	const float speed_sqr = length_squared(info.velocity);
	// A ratio of squares, which needs no square root: speed 2 of at most 4 gives 4 / 16 = 0.25,
	// not 0.5. A maximum of 0 gives 0 instead of a division by zero.
	float scaled = max_speed_sqr > 0.0f ? speed_sqr / max_speed_sqr : 0.0f;
	info.scaled_speed = scaled < 0.0f ? 0.0f : (scaled > 1.0f ? 1.0f : scaled);
	info.unit = static_cast<Unit*>(ag->params.userData);
}

uint16_t rozu_crowd_set_include_flags(RozuCrowd* crowd, uint8_t agent_type, uint16_t flags)
{
	// The filter belongs to the type, so the new mask applies to all agents of that type in this
	// crowd.
	dtQueryFilter* filter = crowd->detour_crowd.getEditableFilter(agent_type);
	if (!filter)
		return 0;
	uint16_t previous = filter->getIncludeFlags();
	filter->setIncludeFlags(flags);
	return previous;
}

uint16_t rozu_crowd_set_exclude_flags(RozuCrowd* crowd, uint8_t agent_type, uint16_t flags)
{
	dtQueryFilter* filter = crowd->detour_crowd.getEditableFilter(agent_type);
	if (!filter)
		return 0;
	uint16_t previous = filter->getExcludeFlags();
	filter->setExcludeFlags(flags);
	return previous;
}

void rozu_crowd_set_obstacleavoidance_parameter(RozuCrowd* crowd, int slot, const dtObstacleAvoidanceParams* params)
{
	// The slot is what an agent's obstacleAvoidanceType selects, and add_agent holds that to the
	// same upper bound.
	if (slot >= 0 && slot < DT_CROWD_MAX_OBSTAVOIDANCE_PARAMS)
		crowd->detour_crowd.setObstacleAvoidanceParams(slot, params);
}

void rozu_crowd_agent_set_agent_type(RozuCrowd* crowd, int agent, uint8_t agent_type)
{
	if (!index_asserted(crowd, agent))
		return;
	rozu::CrowdAgent* crowd_agent = crowd->detour_crowd.getEditableAgent(agent);
	KV_ASSERT_TEXT(crowd_agent, "crowd_agent", "");
	// Checked before anything changes: the record and the library agent keep one type.
	if (!crowd_agent || !agent_type_asserted(agent_type))
		return;
	// original_agent_type stays as it was, so this change lasts until the next type change or
	// until adjust_goto is called on the idle agent.
	crowd->rozu_agents[agent].agent_type = agent_type;
	crowd_agent->params.queryFilterType = agent_type;
}

dtNavMesh* rozu_crowd_navmesh(RozuCrowd* crowd) { return &crowd->detour_navmesh; }

void rozu_crowd_set_debug_agent_index(RozuCrowd*, int) {}

}  // namespace kelvaron
