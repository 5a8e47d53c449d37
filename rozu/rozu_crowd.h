#pragma once
// Crowds: agent slots walking over one Detour navigation mesh (of a navigation
// mesh set or a tile cache), steered by our crowd core, with a small game
// record per agent and every position in the engine's axes. The game orders
// agents to points, halts them and reads where they are.

#include "foundation/collection/callback.h"
#include "foundation/math/vector3.h"
#include "rozu/crowd_core.h"

#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourObstacleAvoidance.h>

#include <cstdint>

namespace kelvaron {

class Allocator;
class Unit;

enum RozuAgentState : uint8_t {
	CANEAGENT_STATE_INVALID = 0,
	CANEAGENT_STATE_IDLE = 1,
	CANEAGENT_STATE_MOVING = 2,
	CANEAGENT_STATE_MANUAL = 4,
};

struct RozuAgent {
	// The query filter the agent uses now, and the one it was added with.
	uint8_t agent_type;
	uint8_t original_agent_type;
	uint8_t active;
	uint8_t state;
	Unit* unit;
	const rozu::CrowdAgent* crowd_agent;
};

struct RozuAgentInformation {
	Vector3 velocity;
	Vector3 desired_velocity;
	// (speed / max speed)^2, from 0 to 1.
	float scaled_speed;
	Unit* unit;
};

// Halted and hand-steered agents walk with this query filter.
constexpr uint8_t ROZU_AGENT_TYPE_HALTED = 7;
// The most agents one crowd holds.
constexpr int ROZU_CROWD_MAX_AGENTS = rozu::CrowdCore::MAX_AGENTS;

class RozuCrowd {
public:
	RozuCrowd(Allocator& a, dtNavMesh& mesh);
	~RozuCrowd();

	Allocator& allocator;
	dtNavMesh& detour_navmesh;
	RozuAgent* rozu_agents = nullptr;
	int max_num_agents = 0;
	rozu::CrowdCore detour_crowd;

	RozuCrowd(const RozuCrowd&) = delete;
	RozuCrowd& operator=(const RozuCrowd&) = delete;
};

// Null when the allocator has nothing.
RozuCrowd* rozu_crowd_create(Allocator& a, dtNavMesh* mesh);
void rozu_crowd_destroy(RozuCrowd* crowd);
// False, with no agent slot, for more than ROZU_CROWD_MAX_AGENTS agents, a
// radius that is no positive number, or memory Detour cannot have.
bool rozu_crowd_init(RozuCrowd* crowd, int max_num_agents, float max_agent_radius);
// The callback is not called.
void rozu_crowd_update(RozuCrowd* crowd, float dt, SizedCallback<24>& agent_action_callback);

// The agent's index, or -1: no free slot, or an agent or avoidance type out
// of range (asserted).
int rozu_crowd_add_agent(RozuCrowd* crowd, const Vector3& position, dtCrowdAgentParams& params, uint8_t agent_type);
// At the unit's root node unless a position is given.
int rozu_crowd_add_unit_agent(RozuCrowd* crowd, dtCrowdAgentParams& params, uint8_t agent_type, Unit& unit,
                              const Vector3* position);
void rozu_crowd_remove_agent(RozuCrowd* crowd, int agent);
// Whether agent names a slot of the crowd.
bool rozu_crowd_agent_index_valid(const RozuCrowd* crowd, int agent);

void rozu_crowd_agent_set_move_velocity(RozuCrowd* crowd, int agent, float speed);
// Deprecated: reported on every call; true.
bool rozu_crowd_agent_set_manual_velocity(RozuCrowd* crowd, int agent, const Vector3& velocity, float speed_scale);
Vector3 rozu_crowd_agent_position(RozuCrowd* crowd, int agent);
bool rozu_crowd_agent_goto(RozuCrowd* crowd, int agent, const Vector3& target);
// As goto; an idle agent first walks with the type it was added with again.
bool rozu_crowd_agent_adjust_goto(RozuCrowd* crowd, int agent, const Vector3& target);
bool rozu_crowd_agent_halt(RozuCrowd* crowd, int agent);
bool rozu_crowd_agent_deadstop(RozuCrowd* crowd, int agent);
bool rozu_crowd_agent_active(RozuCrowd* crowd, int agent);
// Only the position: corridor, target and velocities stay.
void rozu_crowd_set_agent_position(RozuCrowd* crowd, int agent, Vector3 position);
void rozu_crowd_agent_information(RozuCrowd* crowd, int agent, RozuAgentInformation& info);
// Both return the mask replaced; 0, changing nothing, for a type of 16 or more.
uint16_t rozu_crowd_set_include_flags(RozuCrowd* crowd, uint8_t agent_type, uint16_t flags);
uint16_t rozu_crowd_set_exclude_flags(RozuCrowd* crowd, uint8_t agent_type, uint16_t flags);
// Slots outside 0 to 7 are ignored.
void rozu_crowd_set_obstacleavoidance_parameter(RozuCrowd* crowd, int slot, const dtObstacleAvoidanceParams* params);
void rozu_crowd_agent_set_agent_type(RozuCrowd* crowd, int agent, uint8_t agent_type);
dtNavMesh* rozu_crowd_navmesh(RozuCrowd* crowd);
void rozu_crowd_set_debug_agent_index(RozuCrowd* crowd, int agent);

}  // namespace kelvaron
