#pragma once
// The navigation layer's crowd: Detour's crowd steering (path corridors, local
// boundaries, obstacle avoidance, a proximity grid) with our own scheduling.
// Refreshing an agent's collision boundary and neighbours is what costs, so an
// update refreshes only the 6 agents that have waited longest; every other
// step covers every agent. The agent's `active` byte counts the updates it has
// waited. Each update records the crowd's statistics.

#include "rozu/crowd_path_queue.h"

#include <DetourCrowd.h>
#include <DetourLocalBoundary.h>
#include <DetourObstacleAvoidance.h>
#include <DetourPathCorridor.h>
#include <DetourProximityGrid.h>

#include <cstdint>

namespace kelvaron::rozu {

// Detour's crowd agent, whose in-use flag is a waiting counter here: 0 is a
// free slot, any other value an agent (1 right after it was added or refreshed).
struct CrowdAgent {
	uint8_t active;
	unsigned char state;
	bool partial;
	dtPathCorridor corridor;
	dtLocalBoundary boundary;
	float topologyOptTime;
	dtCrowdNeighbour neis[DT_CROWDAGENT_MAX_NEIGHBOURS];
	int nneis;
	float desiredSpeed;
	float npos[3];
	float disp[3];
	float dvel[3];
	float nvel[3];
	float vel[3];
	dtCrowdAgentParams params;
	float cornerVerts[DT_CROWDAGENT_MAX_CORNERS * 3];
	unsigned char cornerFlags[DT_CROWDAGENT_MAX_CORNERS];
	dtPolyRef cornerPolys[DT_CROWDAGENT_MAX_CORNERS];
	int ncorners;
	unsigned char targetState;
	dtPolyRef targetRef;
	float targetPos[3];
	dtPathQueueRef targetPathqRef;
	bool targetReplan;
	float targetReplanTime;
};

// The statistics every update records.
extern const char* const NUM_OF_AGENTS;
extern const char* const PATH_SLICES;
extern const char* const PATH_QUEUE_SIZE;

class CrowdCore {
public:
	// The agents whose boundary and neighbours one update refreshes.
	static constexpr int max_coll_agents = 6;
	// The most agents the scheduling orders: the most a crowd holds.
	static constexpr int MAX_AGENTS = 128;
	// Path-finder iterations the path queue gets per update.
	static constexpr int MAX_ITERS_PER_UPDATE = 100;

	CrowdCore();
	~CrowdCore();

	// False for a count outside 1 to MAX_AGENTS, a radius that is not a
	// positive number, or memory Detour cannot have.
	bool init(int maxAgents, float maxAgentRadius, dtNavMesh* nav);

	void setObstacleAvoidanceParams(int idx, const dtObstacleAvoidanceParams* params);
	const dtObstacleAvoidanceParams* getObstacleAvoidanceParams(int idx) const;

	const CrowdAgent* getAgent(int idx) const { return idx >= 0 && idx < m_maxAgents ? &m_agents[idx] : nullptr; }
	CrowdAgent* getEditableAgent(int idx) { return idx >= 0 && idx < m_maxAgents ? &m_agents[idx] : nullptr; }
	int getAgentCount() const { return m_maxAgents; }

	// The index of the slot taken, or -1 when all are taken or a type is out of
	// range; an agent away from the mesh is added in the invalid state at the
	// given position.
	int addAgent(const float* pos, const dtCrowdAgentParams* params);
	void updateAgentParameters(int idx, const dtCrowdAgentParams* params);
	void removeAgent(int idx);
	bool requestMoveTarget(int idx, dtPolyRef ref, const float* pos);
	bool requestMoveVelocity(int idx, const float* vel);
	bool resetMoveTarget(int idx);
	// Puts the agent at pos at once; its corridor, target and velocities stay.
	void setAgentPosition(int idx, const float* pos);

	// Up to maxAgents active agents, longest waiting first. With adj_active
	// those listed start waiting anew and the others wait one update longer.
	int getActiveAgents(CrowdAgent** agents, int maxAgents, bool adj_active);

	void update(float dt, dtCrowdAgentDebugInfo* debug);
	// Records the number of agents and the path queue's iterations and size on
	// the calling thread's statistics.
	void update_statistics();

	const dtQueryFilter* getFilter(int i) const
	{
		return i >= 0 && i < DT_CROWD_MAX_QUERY_FILTER_TYPE ? &m_filters[i] : nullptr;
	}
	dtQueryFilter* getEditableFilter(int i) { return i >= 0 && i < DT_CROWD_MAX_QUERY_FILTER_TYPE ? &m_filters[i] : nullptr; }
	const float* getQueryHalfExtents() const { return m_agentPlacementHalfExtents; }
	const float* getQueryExtents() const { return m_agentPlacementHalfExtents; }
	int getVelocitySampleCount() const { return m_velocitySampleCount; }
	const dtProximityGrid* getGrid() const { return m_grid; }
	float getMaxAgentRadius() const { return m_maxAgentRadius; }
	const PathQueue* getPathQueue() const { return &m_pathq; }
	const dtNavMeshQuery* getNavMeshQuery() const { return m_navquery; }
	dtNavMeshQuery* getEditableNavMeshQuery() { return m_navquery; }
	const dtCrowdAgentAnimation* getAgentAnimation(int idx) const
	{
		return idx >= 0 && idx < m_maxAgents ? &m_agentAnims[idx] : nullptr;
	}
	dtCrowdAgentAnimation* getEditableAgentAnimation(int idx)
	{
		return idx >= 0 && idx < m_maxAgents ? &m_agentAnims[idx] : nullptr;
	}

	CrowdCore(const CrowdCore&) = delete;
	CrowdCore& operator=(const CrowdCore&) = delete;

private:
	void updateTopologyOptimization(CrowdAgent** agents, int nagents, float dt);
	void updateMoveRequest(float dt);
	void checkPathValidity(CrowdAgent** agents, int nagents, float dt);
	int getAgentIndex(const CrowdAgent* agent) const { return int(agent - m_agents); }
	bool requestMoveTargetReplan(int idx, dtPolyRef ref, const float* pos);
	void purge();

	int m_maxAgents;
	CrowdAgent* m_agents;
	CrowdAgent** m_activeAgents;
	dtCrowdAgentAnimation* m_agentAnims;
	PathQueue m_pathq;
	dtObstacleAvoidanceParams m_obstacleQueryParams[DT_CROWD_MAX_OBSTAVOIDANCE_PARAMS];
	dtObstacleAvoidanceQuery* m_obstacleQuery;
	dtProximityGrid* m_grid;
	dtPolyRef* m_pathResult;
	int m_maxPathResult;
	float m_agentPlacementHalfExtents[3];
	dtQueryFilter m_filters[DT_CROWD_MAX_QUERY_FILTER_TYPE];
	float m_maxAgentRadius;
	int m_velocitySampleCount;
	dtNavMeshQuery* m_navquery;
};

// The order of getActiveAgents over an array of agent pointers: higher
// counters first, free slots last, equal counters in slot order.
int agent_cmp_func(const void* a, const void* b);

}  // namespace kelvaron::rozu
