#pragma once
// The flock's avoidance job: each live agent tries 20 velocities around its
// own, keeps the one whose first touch of a neighbour lies furthest ahead (on
// a tie, the one nearest to what its order wants) and moves halfway to it.
// A chunk reads only its own agents: the neighbours' states are the copies in
// each agent's slots.

#include "foundation/math/vector3.h"
#include "foundation/thread/workload.h"

#include <cstdint>

namespace kelvaron {

namespace flock {

enum AgentAction : uint32_t {
	AGENTACTION_HOLD = 0,
	AGENTACTION_GOTO = 1,
	AGENTACTION_FOLLOW = 2,
	AGENTACTION_WANDER = 3,
	AGENTACTION_FOLLOW_PATH = 4,
	AGENTACTION_DEAD = 5,
};

// A copy of another agent's state, so that the job needs no other agent.
struct AgentNeighbor {
	uint32_t index;
	Vector3 position;
	Vector3 velocity;
	float radius;
};

struct FollowPath {
	uint32_t path;
	uint32_t node;
};

// Plain data, copied bytewise and handed to the job in place.
struct Agent {
	float radius;
	float max_velocity;
	Vector3 before_position;
	Vector3 position;
	Vector3 velocity;
	Vector3 wanted_velocity;
	Vector3 forward;
	Vector3 up;
	AgentAction action;
	union {
		Vector3 go_to;
		int follow;
		FollowPath follow_path;
	};
	AgentNeighbor nearby[6];
	uint32_t mesh_index;
};

// How soon the agent moving at `av` touches `other`: FLT_MAX never, -FLT_MAX
// when it already overlaps and closes in.
float time_to_collision(const Agent& agent, const AgentNeighbor& other, const Vector3& av);
// The soonest touch of any of the agent's six neighbour slots.
float time_to_collision(Agent& agent, const Vector3& av);
// Chooses and blends the velocity of agents[0] to agents[n - 1], drawing
// every agent's candidates from a generator that starts at `seed` per call.
void avoid_rvo(unsigned n, Agent* agents, unsigned seed);

}  // namespace flock

// Stream 0: the agents (in/out); stream 1: the seed (inline constant).
void avoid_rvo_update_kernel(KernelWorkload workload);

}  // namespace kelvaron
