/*
 * Steers a crowd of agents over a Detour navigation mesh. An agent's identity is its slot in a
 * fixed array, while update works on a packed list of the active slots. Requests for a target or a
 * velocity only record state; the searching and moving happen in update. That pass repairs paths,
 * advances searches, finds neighbours and corners, derives a desired velocity, bends it around
 * obstacles, integrates, separates overlapping agents and puts them back on the mesh. The steps
 * pass their results on through fields of the agent, so their order matters.
 */
#include "rozu/crowd_core.h"

#include "foundation/error/error.h"
#include "foundation/profiler/statistics.h"

#include <DetourAlloc.h>
#include <DetourAssert.h>
#include <DetourCommon.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kelvaron::rozu {

const char* const NUM_OF_AGENTS = "rozu.num_of_agents";
const char* const PATH_SLICES = "rozu.path_slices";
const char* const PATH_QUEUE_SIZE = "rozu.path_queue_size";

namespace crowd_core_internal {

constexpr int MAX_PATHQUEUE_NODES = 4096;
// The crowd's own query does local searches only.
constexpr int MAX_COMMON_NODES = 512;
// One limit for corridors, queued results and the scratch buffer. They have to agree, because
// updateMoveRequest joins an old path and a new result in that buffer and gives the whole to
// setCorridor.
constexpr int MAX_PATH_RESULT = 256;

// The fraction of the way from t0 to t1, held within 0 and 1: t = 0.5 between 0 and 2 gives 0.25.
// The two ends must differ, as their distance is the divisor.
float tween(float t, float t0, float t1) { return dtClamp((t - t0) / (t1 - t0), 0.0f, 1.0f); }

// Moves vel toward nvel, then npos along vel. With an acceleration of 8 and dt 0.1 the change may
// be 0.8 long, so a wanted change of length 2 is scaled by 0.4. A speed of 0.0001 or less becomes
// zero, which keeps a resting agent from creeping.
void integrate(CrowdAgent* ag, float dt)
{
	// The change of velocity is bounded by the acceleration.
	const float maxDelta = ag->params.maxAcceleration * dt;
	float dv[3];
	dtVsub(dv, ag->nvel, ag->vel);
	float ds = dtVlen(dv);
	if (ds > maxDelta)
		dtVscale(dv, dv, maxDelta / ds);
	dtVadd(ag->vel, ag->vel, dv);

	if (dtVlen(ag->vel) > 0.0001f)
		dtVmad(ag->npos, ag->npos, ag->vel, dt);
	else
		dtVset(ag->vel, 0, 0, 0);
}

// Looking at the last corner is enough, because Detour's findCorners cuts its list after an
// off-mesh connection. The distance ignores height.
bool overOffmeshConnection(const CrowdAgent* ag, float radius)
{
	if (!ag->ncorners)
		return false;
	if (!(ag->cornerFlags[ag->ncorners - 1] & DT_STRAIGHTPATH_OFFMESH_CONNECTION))
		return false;
	return dtVdist2DSqr(ag->npos, &ag->cornerVerts[(ag->ncorners - 1) * 3]) < radius * radius;
}

// The distance to the end of the path, capped at range. An end not yet among the corners counts as
// range away, so the caller does not slow down for an ordinary corner. With range 1.2 and the end
// 0.3 away the result is 0.3, a quarter of full speed in update.
float getDistanceToGoal(const CrowdAgent* ag, float range)
{
	if (!ag->ncorners)
		return range;
	if (ag->cornerFlags[ag->ncorners - 1] & DT_STRAIGHTPATH_END)
		return dtMin(dtVdist2D(ag->npos, &ag->cornerVerts[(ag->ncorners - 1) * 3]), range);
	return range;
}

void calcSmoothSteerDirection(const CrowdAgent* ag, float* dir)
{
	if (!ag->ncorners) {
		dtVset(dir, 0, 0, 0);
		return;
	}
	const float* p0 = &ag->cornerVerts[0];
	// With a single corner both points are the same; the subtraction below then halves the vector
	// and leaves its direction alone.
	const float* p1 = &ag->cornerVerts[dtMin(1, ag->ncorners - 1) * 3];

	float dir0[3], dir1[3];
	dtVsub(dir0, p0, ag->npos);
	dtVsub(dir1, p1, ag->npos);
	dir0[1] = 0;
	dir1[1] = 0;

	float len0 = dtVlen(dir0);
	float len1 = dtVlen(dir1);
	if (len1 > 0.001f)
		dtVscale(dir1, dir1, 1.0f / len1);

	// Leans away from the coming turn so that the agent swings wide and rounds the corner. From
	// the origin with corners (4, 0, 0) and (4, 0, 3), len0 is 4 and dir1 is (0.8, 0, 0.6): the
	// result is (2.4, 0, -1.2) before normalising, to the side opposite the second corner.
	dir[0] = dir0[0] - dir1[0] * len0 * 0.5f;
	dir[1] = 0;
	dir[2] = dir0[2] - dir1[2] * len0 * 0.5f;
	dtVnormalize(dir);
}

void calcStraightSteerDirection(const CrowdAgent* ag, float* dir)
{
	if (!ag->ncorners) {
		dtVset(dir, 0, 0, 0);
		return;
	}
	dtVsub(dir, &ag->cornerVerts[0], ag->npos);
	dir[1] = 0;
	dtVnormalize(dir);
}

// Inserts by distance, nearest first, keeping at most maxNeis.
int addNeighbour(int idx, float dist, dtCrowdNeighbour* neis, int nneis, int maxNeis)
{
	dtCrowdNeighbour* nei = nullptr;
	// The first entry is stored without looking at maxNeis, which therefore has to be at least 1.
	if (!nneis) {
		nei = &neis[nneis];
	} else if (dist >= neis[nneis - 1].dist) {
		if (nneis >= maxNeis)
			return nneis;
		nei = &neis[nneis];
	} else {
		int i;
		for (i = 0; i < nneis; ++i)
			if (dist <= neis[i].dist)
				break;
		const int tgt = i + 1;
		// In a full list the last entry falls off. With 6 of 6 entries and an insertion at 2, n is
		// min(4, 3) = 3: entries 2 to 4 move to 3 to 5 and the old entry 5 is overwritten.
		const int n = dtMin(nneis - i, maxNeis - tgt);
		if (n > 0)
			memmove(&neis[tgt], &neis[i], sizeof(dtCrowdNeighbour) * n);
		nei = &neis[i];
	}
	nei->idx = idx;
	nei->dist = dist;
	return dtMin(nneis + 1, maxNeis);
}

// The nearest agents around pos, as positions in agents.
int getNeighbours(const float* pos, float height, float range, const CrowdAgent* skip, dtCrowdNeighbour* result,
                  int maxResult, CrowdAgent** agents, dtProximityGrid* grid)
{
	// The grid returns at most this many ids, and the nearest are chosen among those. The ids are
	// the ones update gave to addItem, so agents must be the same list the grid was filled from.
	constexpr int MAX_NEIS = 32;
	unsigned short ids[MAX_NEIS];
	int nids = grid->queryItems(pos[0] - range, pos[2] - range, pos[0] + range, pos[2] + range, ids, MAX_NEIS);
	int n = 0;
	for (int i = 0; i < nids; ++i) {
		const CrowdAgent* ag = agents[ids[i]];
		if (ag == skip)
			continue;
		float diff[3];
		dtVsub(diff, pos, ag->npos);
		// Agents on different floors are not neighbours: for two agents 2 high, a height
		// difference of 2 or more rules the pair out.
		if (dtMathFabsf(diff[1]) >= (height + ag->params.height) / 2.0f)
			continue;
		diff[1] = 0;
		const float distSqr = dtVlenSqr(diff);
		if (distSqr > dtSqr(range))
			continue;
		// The stored distance is squared, which sorts the same and saves the root.
		n = addNeighbour(ids[i], distSqr, result, n, maxResult);
	}
	return n;
}

// Inserts into a queue ordered by the time key, greatest first.
template <float CrowdAgent::*key>
int addToQueue(CrowdAgent* newag, CrowdAgent** agents, int nagents, int maxAgents)
{
	int slot = 0;
	if (!nagents) {
		slot = nagents;
	} else if (newag->*key <= agents[nagents - 1]->*key) {
		// An agent turned away loses nothing: its state and its time key stay as they are, so it
		// competes again in the next update with a greater key if it has gone on waiting.
		if (nagents >= maxAgents)
			return nagents;
		slot = nagents;
	} else {
		int i;
		for (i = 0; i < nagents; ++i)
			if (newag->*key >= agents[i]->*key)
				break;
		const int tgt = i + 1;
		const int n = dtMin(nagents - i, maxAgents - tgt);
		if (n > 0)
			memmove(&agents[tgt], &agents[i], sizeof(CrowdAgent*) * n);
		slot = i;
	}
	agents[slot] = newag;
	return dtMin(nagents + 1, maxAgents);
}

bool walking(const CrowdAgent* ag) { return ag->state == DT_CROWDAGENT_STATE_WALKING; }

// Reports a bad type and also returns the answer, so that the caller can keep the agent away from
// the filter array where the assertion does not stop the program.
bool filter_type_asserted(const CrowdAgent* ag)
{
	const bool valid = ag->params.queryFilterType < DT_CROWD_MAX_QUERY_FILTER_TYPE;
	KV_ASSERT_TEXT(valid, "ag->params.queryFilterType < DT_CROWD_MAX_QUERY_FILTER_TYPE",
	               "DETOUR ASSERT: Invalid filter type (%d)!", int(ag->params.queryFilterType));
	return valid;
}

// For a velocity target, targetPos holds a velocity and not a point, so such an agent must be kept
// out of the path searches just like one without a target.
bool without_path(const CrowdAgent* ag)
{
	return ag->targetState == DT_CROWDAGENT_TARGET_NONE || ag->targetState == DT_CROWDAGENT_TARGET_VELOCITY;
}

}  // namespace crowd_core_internal

using namespace crowd_core_internal;

// Puts the greatest active value first and breaks ties by address, which is slot order. A free
// slot has 0 and so sorts behind the active ones. Above 0 the value also counts the turns an agent
// has missed; see getActiveAgents.
int agent_cmp_func(const void* a, const void* b)
{
	const CrowdAgent* ag_a = *static_cast<const CrowdAgent* const*>(a);
	const CrowdAgent* ag_b = *static_cast<const CrowdAgent* const*>(b);
	int d = int(ag_b->active) - int(ag_a->active);
	if (d)
		return d;
	return ag_a < ag_b ? -1 : (ag_a > ag_b ? 1 : 0);
}

// Null pointers and a count of zero let purge run on an object that was never initialised, as init
// and the destructor do.
CrowdCore::CrowdCore()
    : m_maxAgents(0), m_agents(nullptr), m_activeAgents(nullptr), m_agentAnims(nullptr), m_obstacleQuery(nullptr),
      m_grid(nullptr), m_pathResult(nullptr), m_maxPathResult(0), m_agentPlacementHalfExtents{0, 0, 0},
      m_maxAgentRadius(0), m_velocitySampleCount(0), m_navquery(nullptr)
{
	memset(m_obstacleQueryParams, 0, sizeof m_obstacleQueryParams);
}

CrowdCore::~CrowdCore() { purge(); }

void CrowdCore::purge()
{
	// The agents were built by placement new in memory from dtAlloc, so their destructors are
	// called by hand before that memory goes.
	for (int i = 0; i < m_maxAgents; ++i)
		m_agents[i].~CrowdAgent();
	dtFree(m_agents);
	m_agents = nullptr;
	m_maxAgents = 0;
	dtFree(m_activeAgents);
	m_activeAgents = nullptr;
	dtFree(m_agentAnims);
	m_agentAnims = nullptr;
	dtFree(m_pathResult);
	m_pathResult = nullptr;
	dtFreeProximityGrid(m_grid);
	m_grid = nullptr;
	dtFreeObstacleAvoidanceQuery(m_obstacleQuery);
	m_obstacleQuery = nullptr;
	dtFreeNavMeshQuery(m_navquery);
	m_navquery = nullptr;
}

bool CrowdCore::init(int maxAgents, float maxAgentRadius, dtNavMesh* nav)
{
	purge();
	// Written as a negated comparison, the radius test also refuses NaN. The upper bound on agents
	// protects getActiveAgents, which sorts them in a stack array of MAX_AGENTS. The mesh is not
	// owned here and must outlive the queries made on it.
	if (maxAgents < 1 || maxAgents > MAX_AGENTS || !(maxAgentRadius > 0.0f) || maxAgentRadius > 1e6f || !nav)
		return false;
	m_maxAgentRadius = maxAgentRadius;
	// Wider than an agent: the same box finds the mesh again for an agent pushed off it.
	dtVset(m_agentPlacementHalfExtents, m_maxAgentRadius * 2.0f, m_maxAgentRadius * 1.5f, m_maxAgentRadius * 2.0f);

	m_grid = dtAllocProximityGrid();
	// An item takes a pool entry for each cell it touches. At radius 0.5 a cell is 1.5 wide and an
	// agent 1 wide, so it touches at most 2 cells along each axis, 4 in all; hence four entries
	// per agent.
	if (!m_grid || !m_grid->init(maxAgents * 4, maxAgentRadius * 3))
		return false;
	m_obstacleQuery = dtAllocObstacleAvoidanceQuery();
	if (!m_obstacleQuery || !m_obstacleQuery->init(6, 8))
		return false;

	memset(m_obstacleQueryParams, 0, sizeof(m_obstacleQueryParams));
	for (dtObstacleAvoidanceParams& params : m_obstacleQueryParams) {
		params.velBias = 0.4f;
		params.weightDesVel = 2.0f;
		params.weightCurVel = 0.75f;
		params.weightSide = 0.75f;
		params.weightToi = 2.5f;
		params.horizTime = 2.5f;
		params.gridSize = 33;
		params.adaptiveDivs = 7;
		params.adaptiveRings = 2;
		params.adaptiveDepth = 5;
	}

	m_maxPathResult = MAX_PATH_RESULT;
	m_pathResult = static_cast<dtPolyRef*>(dtAlloc(sizeof(dtPolyRef) * m_maxPathResult, DT_ALLOC_PERM));
	if (!m_pathResult)
		return false;
	if (!m_pathq.init(m_maxPathResult, MAX_PATHQUEUE_NODES, nav))
		return false;

	m_agents = static_cast<CrowdAgent*>(dtAlloc(sizeof(CrowdAgent) * maxAgents, DT_ALLOC_PERM));
	if (!m_agents)
		return false;
	for (int i = 0; i < maxAgents; ++i) {
		new (&m_agents[i]) CrowdAgent();
		m_agents[i].active = 0;
	}
	// Set only once the slots are constructed, since purge destroys this many agents, also when a
	// corridor below fails to initialise.
	m_maxAgents = maxAgents;
	for (int i = 0; i < m_maxAgents; ++i)
		if (!m_agents[i].corridor.init(m_maxPathResult))
			return false;

	m_activeAgents = static_cast<CrowdAgent**>(dtAlloc(sizeof(CrowdAgent*) * m_maxAgents, DT_ALLOC_PERM));
	if (!m_activeAgents)
		return false;
	m_agentAnims =
	    static_cast<dtCrowdAgentAnimation*>(dtAlloc(sizeof(dtCrowdAgentAnimation) * m_maxAgents, DT_ALLOC_PERM));
	if (!m_agentAnims)
		return false;
	memset(m_agentAnims, 0, sizeof(dtCrowdAgentAnimation) * m_maxAgents);

	m_navquery = dtAllocNavMeshQuery();
	if (!m_navquery || dtStatusFailed(m_navquery->init(nav, MAX_COMMON_NODES)))
		return false;
	return true;
}

void CrowdCore::setObstacleAvoidanceParams(int idx, const dtObstacleAvoidanceParams* params)
{
	if (idx >= 0 && idx < DT_CROWD_MAX_OBSTAVOIDANCE_PARAMS)
		memcpy(&m_obstacleQueryParams[idx], params, sizeof(dtObstacleAvoidanceParams));
}

const dtObstacleAvoidanceParams* CrowdCore::getObstacleAvoidanceParams(int idx) const
{
	return idx >= 0 && idx < DT_CROWD_MAX_OBSTAVOIDANCE_PARAMS ? &m_obstacleQueryParams[idx] : nullptr;
}

// A bad index or type leaves the agent's old parameters in place, without a report to the caller.
void CrowdCore::updateAgentParameters(int idx, const dtCrowdAgentParams* params)
{
	// The types index the filters and the avoidance settings.
	if (idx >= 0 && idx < m_maxAgents && params->queryFilterType < DT_CROWD_MAX_QUERY_FILTER_TYPE &&
	    params->obstacleAvoidanceType < DT_CROWD_MAX_OBSTAVOIDANCE_PARAMS)
		memcpy(&m_agents[idx].params, params, sizeof(dtCrowdAgentParams));
}

// Takes the first free slot and returns its index, or -1 when there is none or a type is out of
// range. The types are tested here as well because updateAgentParameters would silently keep the
// parameters of the slot's former agent. An agent with no mesh nearby still gets a slot, but in
// the INVALID state, which the steps of update pass over.
int CrowdCore::addAgent(const float* pos, const dtCrowdAgentParams* params)
{
	int idx = -1;
	for (int i = 0; i < m_maxAgents; ++i) {
		if (!m_agents[i].active) {
			idx = i;
			break;
		}
	}
	if (idx == -1 || params->queryFilterType >= DT_CROWD_MAX_QUERY_FILTER_TYPE ||
	    params->obstacleAvoidanceType >= DT_CROWD_MAX_OBSTAVOIDANCE_PARAMS)
		return -1;

	CrowdAgent* ag = &m_agents[idx];
	updateAgentParameters(idx, params);

	float nearest[3];
	dtPolyRef ref = 0;
	dtVcopy(nearest, pos);
	dtStatus status = m_navquery->findNearestPoly(pos, m_agentPlacementHalfExtents,
	                                              &m_filters[ag->params.queryFilterType], &ref, nearest);
	if (dtStatusFailed(status)) {
		dtVcopy(nearest, pos);
		ref = 0;
	}

	ag->corridor.reset(ref, nearest);
	ag->boundary.reset();
	ag->partial = false;
	ag->topologyOptTime = 0;
	ag->targetReplanTime = 0;
	ag->nneis = 0;
	dtVset(ag->dvel, 0, 0, 0);
	dtVset(ag->nvel, 0, 0, 0);
	dtVset(ag->vel, 0, 0, 0);
	dtVcopy(ag->npos, nearest);
	ag->desiredSpeed = 0;
	ag->state = ref ? DT_CROWDAGENT_STATE_WALKING : DT_CROWDAGENT_STATE_INVALID;
	ag->targetState = DT_CROWDAGENT_TARGET_NONE;
	// A new agent does not go on with the jump of the one that had its slot.
	m_agentAnims[idx].active = false;
	ag->active = 1;
	return idx;
}

// The slot's other data stays behind until addAgent resets it, and the same index may then name a
// different agent.
void CrowdCore::removeAgent(int idx)
{
	if (idx >= 0 && idx < m_maxAgents) {
		m_agents[idx].active = 0;
		m_agentAnims[idx].active = false;
	}
}

// Used when a path has to be found again for the target the agent already has. Unlike
// requestMoveTarget it accepts a zero ref, which becomes a FAILED target while the call still
// returns true. targetReplan makes the short search reuse the present corridor.
bool CrowdCore::requestMoveTargetReplan(int idx, dtPolyRef ref, const float* pos)
{
	if (idx < 0 || idx >= m_maxAgents)
		return false;
	CrowdAgent* ag = &m_agents[idx];
	ag->targetRef = ref;
	dtVcopy(ag->targetPos, pos);
	ag->targetPathqRef = DT_PATHQ_INVALID;
	ag->targetReplan = true;
	ag->targetState = ag->targetRef ? DT_CROWDAGENT_TARGET_REQUESTING : DT_CROWDAGENT_TARGET_FAILED;
	return true;
}

bool CrowdCore::requestMoveTarget(int idx, dtPolyRef ref, const float* pos)
{
	if (idx < 0 || idx >= m_maxAgents || !ref)
		return false;
	CrowdAgent* ag = &m_agents[idx];
	ag->targetRef = ref;
	dtVcopy(ag->targetPos, pos);
	// Drops the link to a search still in the queue, so its result cannot be taken for an answer
	// to the new target.
	ag->targetPathqRef = DT_PATHQ_INVALID;
	ag->targetReplan = false;
	ag->targetState = DT_CROWDAGENT_TARGET_REQUESTING;
	return true;
}

bool CrowdCore::requestMoveVelocity(int idx, const float* vel)
{
	if (idx < 0 || idx >= m_maxAgents)
		return false;
	CrowdAgent* ag = &m_agents[idx];
	// targetPos doubles as the velocity to keep; update copies it into dvel instead of steering to
	// corners.
	dtVcopy(ag->targetPos, vel);
	ag->targetPathqRef = DT_PATHQ_INVALID;
	ag->targetReplan = false;
	ag->targetState = DT_CROWDAGENT_TARGET_VELOCITY;
	return true;
}

bool CrowdCore::resetMoveTarget(int idx)
{
	if (idx < 0 || idx >= m_maxAgents)
		return false;
	CrowdAgent* ag = &m_agents[idx];
	ag->targetRef = 0;
	dtVset(ag->targetPos, 0, 0, 0);
	// update does not compute a desired velocity for an agent without a target, so an old dvel
	// left here would go on driving it.
	dtVset(ag->dvel, 0, 0, 0);
	ag->targetPathqRef = DT_PATHQ_INVALID;
	ag->targetReplan = false;
	ag->targetState = DT_CROWDAGENT_TARGET_NONE;
	return true;
}

// Writes npos alone. For a walking agent the corridor follows in the next update, where
// movePosition goes along the surface toward npos and npos is then set to the point reached.
void CrowdCore::setAgentPosition(int idx, const float* pos)
{
	if (idx >= 0 && idx < m_maxAgents)
		dtVcopy(m_agents[idx].npos, pos);
}

// Lists active agents, those that missed the most turns first. With adj_active, a listed agent
// falls back to 1 and one left out gains 1. For agents A, B and C at 1 and room for two, A and B
// are listed and C rises to 2; next time C and A are listed and B rises. The count stops at 255.
int CrowdCore::getActiveAgents(CrowdAgent** agents, int maxAgents, bool adj_active)
{
	CrowdAgent* tmp_agents[MAX_AGENTS];
	for (int i = 0; i < m_maxAgents; ++i)
		tmp_agents[i] = &m_agents[i];
	std::sort(tmp_agents, tmp_agents + m_maxAgents,
	          [](CrowdAgent* a, CrowdAgent* b) { return agent_cmp_func(&a, &b) < 0; });

	int n = 0;
	for (int i = 0; i < m_maxAgents; ++i) {
		CrowdAgent* ag = tmp_agents[i];
		if (!ag->active)
			break;
		if (i < maxAgents) {
			agents[n++] = ag;
			if (adj_active)
				ag->active = 1;
		} else if (adj_active && ag->active < 255) {
			ag->active++;
		}
	}
	return n;
}

// Makes sure that the agent's polygon, its target and the polygons just ahead still exist and pass
// the filter, as tiles may be rebuilt or filters changed between updates. What can be repaired is
// moved to the nearest polygon and searched again through requestMoveTargetReplan.
void CrowdCore::checkPathValidity(CrowdAgent** agents, int nagents, float dt)
{
	constexpr int CHECK_LOOKAHEAD = 10;
	constexpr float TARGET_REPLAN_DELAY = 1.0f;

	for (int i = 0; i < nagents; ++i) {
		CrowdAgent* ag = agents[i];
		if (!walking(ag))
			continue;
		ag->targetReplanTime += dt;
		bool replan = false;
		const dtQueryFilter* filter = &m_filters[ag->params.queryFilterType];

		// The agent's own polygon first: a rebuilt tile can take it away.
		const int idx = getAgentIndex(ag);
		float agentPos[3];
		dtPolyRef agentRef = ag->corridor.getFirstPoly();
		dtVcopy(agentPos, ag->npos);
		if (!m_navquery->isValidPolyRef(agentRef, filter)) {
			float nearest[3];
			dtVcopy(nearest, agentPos);
			agentRef = 0;
			m_navquery->findNearestPoly(ag->npos, m_agentPlacementHalfExtents, filter, &agentRef, nearest);
			dtVcopy(agentPos, nearest);
			// With no mesh within reach the agent leaves the simulation: as INVALID it is skipped
			// from here on, by this check too.
			if (!agentRef) {
				ag->corridor.reset(0, agentPos);
				ag->partial = false;
				ag->boundary.reset();
				ag->state = DT_CROWDAGENT_STATE_INVALID;
				continue;
			}
			ag->corridor.fixPathStart(agentRef, agentPos);
			ag->boundary.reset();
			dtVcopy(ag->npos, agentPos);
			replan = true;
		}

		if (without_path(ag))
			continue;

		if (ag->targetState != DT_CROWDAGENT_TARGET_FAILED) {
			if (!m_navquery->isValidPolyRef(ag->targetRef, filter)) {
				float nearest[3];
				dtVcopy(nearest, ag->targetPos);
				// Cleared first, so that a search without a find leaves 0, which the test below
				// reads as a lost target.
				ag->targetRef = 0;
				m_navquery->findNearestPoly(ag->targetPos, m_agentPlacementHalfExtents, filter, &ag->targetRef,
				                            nearest);
				dtVcopy(ag->targetPos, nearest);
				replan = true;
			}
			if (!ag->targetRef) {
				ag->corridor.reset(agentRef, agentPos);
				ag->partial = false;
				ag->targetState = DT_CROWDAGENT_TARGET_NONE;
			}
		}

		if (!ag->corridor.isValid(CHECK_LOOKAHEAD, m_navquery, filter))
			replan = true;

		// A path ending short of the target is searched again after a while.
		if (ag->targetState == DT_CROWDAGENT_TARGET_VALID) {
			if (ag->targetReplanTime > TARGET_REPLAN_DELAY && ag->corridor.getPathCount() < CHECK_LOOKAHEAD &&
			    ag->corridor.getLastPoly() != ag->targetRef)
				replan = true;
		}

		// A FAILED target takes part as well: if its polygon exists, a broken corridor gives it
		// another attempt.
		if (replan && ag->targetState != DT_CROWDAGENT_TARGET_NONE)
			requestMoveTargetReplan(idx, ag->targetRef, ag->targetPos);
	}
}

// Takes each target through its states. REQUESTING becomes VALID when a short search reaches the
// target, otherwise WAITING_FOR_QUEUE; a place in the path queue makes it WAITING_FOR_PATH, and
// the result VALID or FAILED. Meanwhile the agent already walks along the short path.
void CrowdCore::updateMoveRequest(float)
{
	constexpr int PATH_MAX_AGENTS = 8;
	CrowdAgent* queue[PATH_MAX_AGENTS];
	int nqueue = 0;

	// New requests: a short search first, the queue for what it cannot reach.
	for (int i = 0; i < m_maxAgents; ++i) {
		CrowdAgent* ag = &m_agents[i];
		if (!ag->active || ag->state == DT_CROWDAGENT_STATE_INVALID || without_path(ag))
			continue;

		if (ag->targetState == DT_CROWDAGENT_TARGET_REQUESTING) {
			const dtPolyRef* path = ag->corridor.getPath();
			const int npath = ag->corridor.getPathCount();
			dtAssert(npath);

			constexpr int MAX_RES = 32;
			constexpr int MAX_ITER = 20;
			float reqPos[3];
			dtPolyRef reqPath[MAX_RES];
			int reqPathCount = 0;

			m_navquery->initSlicedFindPath(path[0], ag->targetRef, ag->npos, ag->targetPos,
			                               &m_filters[ag->params.queryFilterType]);
			// The iteration limit bounds the cost of each new request. A search cut off here still
			// yields a path to the best polygon it reached.
			m_navquery->updateSlicedFindPath(MAX_ITER, nullptr);
			dtStatus status = 0;
			if (ag->targetReplan)
				status = m_navquery->finalizeSlicedFindPathPartial(path, npath, reqPath, &reqPathCount, MAX_RES);
			else
				status = m_navquery->finalizeSlicedFindPath(reqPath, &reqPathCount, MAX_RES);

			if (!dtStatusFailed(status) && reqPathCount > 0) {
				if (reqPath[reqPathCount - 1] != ag->targetRef) {
					// The path stops short of the target, so the agent heads for the point of the
					// last polygon nearest to it.
					status = m_navquery->closestPointOnPoly(reqPath[reqPathCount - 1], ag->targetPos, reqPos, nullptr);
					if (dtStatusFailed(status))
						reqPathCount = 0;
				} else {
					dtVcopy(reqPos, ag->targetPos);
				}
			} else {
				reqPathCount = 0;
			}

			// Nothing usable was found: the corridor shrinks to the agent's own polygon and it
			// waits in place for the queued search.
			if (!reqPathCount) {
				dtVcopy(reqPos, ag->npos);
				reqPath[0] = path[0];
				reqPathCount = 1;
			}

			ag->corridor.setCorridor(reqPos, reqPath, reqPathCount);
			ag->boundary.reset();
			ag->partial = false;

			if (reqPath[reqPathCount - 1] == ag->targetRef) {
				ag->targetState = DT_CROWDAGENT_TARGET_VALID;
				ag->targetReplanTime = 0.0f;
			} else {
				ag->targetState = DT_CROWDAGENT_TARGET_WAITING_FOR_QUEUE;
			}
		}

		if (ag->targetState == DT_CROWDAGENT_TARGET_WAITING_FOR_QUEUE)
			nqueue = addToQueue<&CrowdAgent::targetReplanTime>(ag, queue, nqueue, PATH_MAX_AGENTS);
	}

	for (int i = 0; i < nqueue; ++i) {
		CrowdAgent* ag = queue[i];
		// Searches on from the end of the short path rather than from the agent, so that the
		// result can be appended to the corridor. When the queue has no room the state stays
		// WAITING_FOR_QUEUE and the agent tries again next update.
		ag->targetPathqRef = m_pathq.request(ag->corridor.getLastPoly(), ag->targetRef, ag->corridor.getTarget(),
		                                     ag->targetPos, &m_filters[ag->params.queryFilterType]);
		if (ag->targetPathqRef != DT_PATHQ_INVALID)
			ag->targetState = DT_CROWDAGENT_TARGET_WAITING_FOR_PATH;
	}

	// Spends a fixed budget of iterations on the queue, so a long search is spread over several
	// updates.
	m_pathq.update(MAX_ITERS_PER_UPDATE);

	for (int i = 0; i < m_maxAgents; ++i) {
		CrowdAgent* ag = &m_agents[i];
		if (!ag->active || without_path(ag) || ag->targetState != DT_CROWDAGENT_TARGET_WAITING_FOR_PATH)
			continue;

		dtStatus status = m_pathq.getRequestStatus(ag->targetPathqRef);
		if (dtStatusFailed(status)) {
			// The search failed: try again while the target is still a polygon.
			ag->targetPathqRef = DT_PATHQ_INVALID;
			ag->targetState = ag->targetRef ? DT_CROWDAGENT_TARGET_REQUESTING : DT_CROWDAGENT_TARGET_FAILED;
			ag->targetReplanTime = 0.0f;
		} else if (dtStatusSucceed(status)) {
			const dtPolyRef* path = ag->corridor.getPath();
			const int npath = ag->corridor.getPathCount();
			dtAssert(npath);

			float targetPos[3];
			dtVcopy(targetPos, ag->targetPos);

			dtPolyRef* res = m_pathResult;
			bool valid = true;
			int nres = 0;
			status = m_pathq.getPathResult(ag->targetPathqRef, res, &nres, m_maxPathResult);
			if (dtStatusFailed(status) || !nres)
				valid = false;
			ag->partial = dtStatusDetail(status, DT_PARTIAL_RESULT);

			// The search started where the corridor ended when it was asked
			// for; the agent has walked on since, along the old path.
			if (valid && path[npath - 1] != res[0])
				valid = false;

			if (valid) {
				if (npath > 1) {
					// The polygon where the paths meet is in both, so the old path goes in without
					// its last one: A B C and C D E make A B C D E. If the sum exceeds the buffer,
					// the far end of the new result is cut, and the test against targetRef below
					// then picks a closer goal.
					if ((npath - 1) + nres > m_maxPathResult)
						nres = m_maxPathResult - (npath - 1);
					memmove(res + npath - 1, res, sizeof(dtPolyRef) * nres);
					memcpy(res, path, sizeof(dtPolyRef) * (npath - 1));
					nres += npath - 1;

					// Remove the steps back and forth where the two meet.
					for (int j = 0; j < nres; ++j) {
						if (j - 1 >= 0 && j + 1 < nres) {
							// With old path A B C and result C B D the joined list is A B C B D.
							// At C the neighbours match, so C and one B go and A B D remains; j
							// steps back because the removal can bring another such pair together.
							if (res[j - 1] == res[j + 1]) {
								memmove(res + (j - 1), res + (j + 1), sizeof(dtPolyRef) * (nres - (j + 1)));
								nres -= 2;
								j -= 2;
							}
						}
					}
				}

				if (res[nres - 1] != ag->targetRef) {
					float nearest[3];
					status = m_navquery->closestPointOnPoly(res[nres - 1], targetPos, nearest, nullptr);
					if (dtStatusSucceed(status))
						dtVcopy(targetPos, nearest);
					else
						valid = false;
				}
			}

			if (valid) {
				ag->corridor.setCorridor(targetPos, res, nres);
				ag->boundary.reset();
				ag->targetState = DT_CROWDAGENT_TARGET_VALID;
			} else {
				ag->targetState = DT_CROWDAGENT_TARGET_FAILED;
			}
			ag->targetReplanTime = 0.0f;
		}
	}
}

// Lets at most one agent per update look for a better route through the polygons around its
// corridor, and each no more often than every half second. The one that waited longest goes first,
// while the others keep adding up time.
void CrowdCore::updateTopologyOptimization(CrowdAgent** agents, int nagents, float dt)
{
	if (!nagents)
		return;
	constexpr float OPT_TIME_THR = 0.5f;
	constexpr int OPT_MAX_AGENTS = 1;
	CrowdAgent* queue[OPT_MAX_AGENTS];
	int nqueue = 0;

	for (int i = 0; i < nagents; ++i) {
		CrowdAgent* ag = agents[i];
		if (!walking(ag) || without_path(ag) || (ag->params.updateFlags & DT_CROWD_OPTIMIZE_TOPO) == 0)
			continue;
		ag->topologyOptTime += dt;
		if (ag->topologyOptTime >= OPT_TIME_THR)
			nqueue = addToQueue<&CrowdAgent::topologyOptTime>(ag, queue, nqueue, OPT_MAX_AGENTS);
	}

	for (int i = 0; i < nqueue; ++i) {
		CrowdAgent* ag = queue[i];
		ag->corridor.optimizePathTopology(m_navquery, &m_filters[ag->params.queryFilterType]);
		ag->topologyOptTime = 0;
	}
}

// A debug record's idx is compared with positions in the active list, not with slots, so it must
// be chosen from that list.
void CrowdCore::update(float dt, dtCrowdAgentDebugInfo* debug)
{
	m_velocitySampleCount = 0;
	const int debugIdx = debug ? debug->idx : -1;

	CrowdAgent** agents = m_activeAgents;
	const int nagents = getActiveAgents(agents, m_maxAgents, false);

	CrowdAgent* agents_l[max_coll_agents];
	// Only these agents refresh their walls and neighbours in this update, which bounds the
	// costliest queries. The others keep what they found on an earlier turn, and the rotation in
	// getActiveAgents brings them forward.
	const int nagents_l = getActiveAgents(agents_l, max_coll_agents, true);

	// Every step indexes the filters by the agent's type: an agent whose type
	// names none is taken off the mesh, which every step leaves alone.
	for (int i = 0; i < nagents; ++i) {
		CrowdAgent* ag = agents[i];
		if (!filter_type_asserted(ag))
			ag->state = DT_CROWDAGENT_STATE_INVALID;
	}

	checkPathValidity(agents, nagents, dt);
	updateMoveRequest(dt);
	updateTopologyOptimization(agents, nagents, dt);

	m_grid->clear();
	for (int i = 0; i < nagents; ++i) {
		const CrowdAgent* ag = agents[i];
		const float* p = ag->npos;
		const float r = ag->params.radius;
		m_grid->addItem(static_cast<unsigned short>(i), p[0] - r, p[2] - r, p[0] + r, p[2] + r);
	}

	// Boundaries and neighbours of the agents whose turn it is.
	for (int i = 0; i < nagents_l; ++i) {
		CrowdAgent* ag = agents_l[i];
		if (!walking(ag))
			continue;
		if (!filter_type_asserted(ag))
			continue;
		const dtQueryFilter* filter = &m_filters[ag->params.queryFilterType];
		// The walls are kept until the agent has gone more than a quarter of its query range, 1
		// unit for a range of 4, or until a polygon they came from is no longer valid.
		const float updateThr = ag->params.collisionQueryRange * 0.25f;
		if (dtVdist2DSqr(ag->npos, ag->boundary.getCenter()) > dtSqr(updateThr) ||
		    !ag->boundary.isValid(m_navquery, filter))
			ag->boundary.update(ag->corridor.getFirstPoly(), ag->npos, ag->params.collisionQueryRange, m_navquery,
			                    filter);
		ag->nneis = getNeighbours(ag->npos, ag->params.height, ag->params.collisionQueryRange, ag, ag->neis,
		                          DT_CROWDAGENT_MAX_NEIGHBOURS, agents, m_grid);
		// Turns positions in the active list into slots. Later steps index m_agents with them, and
		// an agent that misses its turn keeps them over updates in which the active list is
		// ordered differently.
		for (int j = 0; j < ag->nneis; j++)
			ag->neis[j].idx = getAgentIndex(agents[ag->neis[j].idx]);
	}

	// Corners to steer to, with a shortcut to the one after the next when it is in sight.
	for (int i = 0; i < nagents; ++i) {
		CrowdAgent* ag = agents[i];
		if (!walking(ag) || without_path(ag))
			continue;
		const dtQueryFilter* filter = &m_filters[ag->params.queryFilterType];
		ag->ncorners = ag->corridor.findCorners(ag->cornerVerts, ag->cornerFlags, ag->cornerPolys,
		                                        DT_CROWDAGENT_MAX_CORNERS, m_navquery, filter);
		if ((ag->params.updateFlags & DT_CROWD_OPTIMIZE_VIS) && ag->ncorners > 0) {
			const float* target = &ag->cornerVerts[dtMin(1, ag->ncorners - 1) * 3];
			ag->corridor.optimizePathVisibility(target, ag->params.pathOptimizationRange, m_navquery, filter);
			if (debugIdx == i) {
				dtVcopy(debug->optStart, ag->corridor.getPos());
				dtVcopy(debug->optEnd, target);
			}
		} else if (debugIdx == i) {
			dtVset(debug->optStart, 0, 0, 0);
			dtVset(debug->optEnd, 0, 0, 0);
		}
	}

	// Off-mesh connections: an agent near one jumps, animated in its own slot.
	for (int i = 0; i < nagents; ++i) {
		CrowdAgent* ag = agents[i];
		if (!walking(ag) || without_path(ag))
			continue;
		const float triggerRadius = ag->params.radius * 2.25f;
		if (!overOffmeshConnection(ag, triggerRadius))
			continue;
		dtCrowdAgentAnimation* anim = &m_agentAnims[getAgentIndex(ag)];
		dtPolyRef refs[2];
		if (ag->corridor.moveOverOffmeshConnection(ag->cornerPolys[ag->ncorners - 1], refs, anim->startPos,
		                                           anim->endPos, m_navquery)) {
			dtVcopy(anim->initPos, ag->npos);
			anim->polyRef = refs[1];
			anim->active = true;
			anim->t = 0.0f;
			// Half the time the length would take at full speed: 6 units at a speed of 3 give 1
			// second.
			anim->tmax = (dtVdist2D(anim->startPos, anim->endPos) / ag->params.maxSpeed) * 0.5f;
			// No longer walking, the agent is skipped by the steering and collision steps below,
			// and the animation loop at the end moves it.
			ag->state = DT_CROWDAGENT_STATE_OFFMESH;
			ag->ncorners = 0;
			ag->nneis = 0;
		}
		// Otherwise the path check finds the connection blocked and plans again.
	}

	// Desired velocities.
	for (int i = 0; i < nagents; ++i) {
		CrowdAgent* ag = agents[i];
		if (!walking(ag) || ag->targetState == DT_CROWDAGENT_TARGET_NONE)
			continue;
		float dvel[3] = {0, 0, 0};
		if (ag->targetState == DT_CROWDAGENT_TARGET_VELOCITY) {
			dtVcopy(dvel, ag->targetPos);
			ag->desiredSpeed = dtVlen(ag->targetPos);
		} else {
			if (ag->params.updateFlags & DT_CROWD_ANTICIPATE_TURNS)
				calcSmoothSteerDirection(ag, dvel);
			else
				calcStraightSteerDirection(ag, dvel);
			// Slowing down over the last stretch of the path.
			const float slowDownRadius = ag->params.radius * 2;
			// At radius 0.5 slowing starts 1 unit before the end; 0.25 units away the scale is
			// 0.25.
			const float speedScale = getDistanceToGoal(ag, slowDownRadius) / slowDownRadius;
			ag->desiredSpeed = ag->params.maxSpeed;
			dtVscale(dvel, dvel, ag->desiredSpeed * speedScale);
		}

		if (ag->params.updateFlags & DT_CROWD_SEPARATION) {
			const float separationDist = ag->params.collisionQueryRange;
			const float invSeparationDist = 1.0f / separationDist;
			const float separationWeight = ag->params.separationWeight;
			float w = 0;
			float disp[3] = {0, 0, 0};
			for (int j = 0; j < ag->nneis; ++j) {
				const CrowdAgent* nei = &m_agents[ag->neis[j].idx];
				float diff[3];
				dtVsub(diff, ag->npos, nei->npos);
				diff[1] = 0;
				const float distSqr = dtVlenSqr(diff);
				// Agents on the same spot have no direction to part in, and the division by dist
				// below would break down.
				if (distSqr < 0.00001f)
					continue;
				if (distSqr > dtSqr(separationDist))
					continue;
				const float dist = dtMathSqrtf(distSqr);
				// The push fades from the full weight close by to nothing at the edge of the
				// range; at half the range it is 0.75 of the weight. Dividing by dist in the next
				// line makes diff a unit vector.
				const float weight = separationWeight * (1.0f - dtSqr(dist * invSeparationDist));
				dtVmad(disp, disp, diff, weight / dist);
				w += 1.0f;
			}
			if (w > 0.0001f) {
				dtVmad(dvel, dvel, disp, 1.0f / w);
				const float speedSqr = dtVlenSqr(dvel);
				const float desiredSqr = dtSqr(ag->desiredSpeed);
				if (speedSqr > desiredSqr)
					dtVscale(dvel, dvel, desiredSqr / speedSqr);
			}
		}
		dtVcopy(ag->dvel, dvel);
	}

	// Velocity planning around neighbours and walls.
	for (int i = 0; i < nagents; ++i) {
		CrowdAgent* ag = agents[i];
		if (!walking(ag))
			continue;
		if (!(ag->params.updateFlags & DT_CROWD_OBSTACLE_AVOIDANCE)) {
			dtVcopy(ag->nvel, ag->dvel);
			continue;
		}
		m_obstacleQuery->reset();
		for (int j = 0; j < ag->nneis; ++j) {
			const CrowdAgent* nei = &m_agents[ag->neis[j].idx];
			m_obstacleQuery->addCircle(nei->npos, nei->params.radius, nei->vel, nei->dvel);
		}
		for (int j = 0; j < ag->boundary.getSegmentCount(); ++j) {
			const float* s = ag->boundary.getSegment(j);
			// The sign tells which side of the segment the agent is on; walls it is behind do not
			// hinder it.
			if (dtTriArea2D(ag->npos, s, s + 3) < 0.0f)
				continue;
			m_obstacleQuery->addSegment(s, s + 3);
		}
		dtObstacleAvoidanceDebugData* vod = debugIdx == i ? debug->vod : nullptr;
		const dtObstacleAvoidanceParams* params = &m_obstacleQueryParams[ag->params.obstacleAvoidanceType];
		m_velocitySampleCount += m_obstacleQuery->sampleVelocityAdaptive(
		    ag->npos, ag->params.radius, ag->desiredSpeed, ag->vel, ag->dvel, ag->nvel, params, vod);
	}

	for (int i = 0; i < nagents; ++i) {
		CrowdAgent* ag = agents[i];
		if (walking(ag))
			integrate(ag, dt);
	}

	// Collisions: agents that overlap push each other apart, a pass's pushes
	// all taken from the positions before it.
	constexpr float COLLISION_RESOLVE_FACTOR = 0.7f;
	for (int iter = 0; iter < 4; ++iter) {
		for (int i = 0; i < nagents; ++i) {
			CrowdAgent* ag = agents[i];
			const int idx0 = getAgentIndex(ag);
			if (!walking(ag))
				continue;
			dtVset(ag->disp, 0, 0, 0);
			float w = 0;
			for (int j = 0; j < ag->nneis; ++j) {
				const CrowdAgent* nei = &m_agents[ag->neis[j].idx];
				const int idx1 = getAgentIndex(nei);
				float diff[3];
				dtVsub(diff, ag->npos, nei->npos);
				diff[1] = 0;
				float dist = dtVlenSqr(diff);
				if (dist > dtSqr(ag->params.radius + nei->params.radius))
					continue;
				dist = dtMathSqrtf(dist);
				float pen = (ag->params.radius + nei->params.radius) - dist;
				if (dist < 0.0001f) {
					// On top of each other: the two go opposite ways.
					if (idx0 > idx1)
						dtVset(diff, -ag->dvel[2], 0, ag->dvel[0]);
					else
						dtVset(diff, ag->dvel[2], 0, -ag->dvel[0]);
					pen = 0.01f;
				} else {
					// Each agent takes half the overlap, softened by the factor. Two of radius 0.5
					// at a distance of 0.8 overlap by 0.2: pen becomes 0.0875, which times diff is
					// a push of 0.07 for each. The remainder is left to the following passes.
					pen = (1.0f / dist) * (pen * 0.5f) * COLLISION_RESOLVE_FACTOR;
				}
				dtVmad(ag->disp, ag->disp, diff, pen);
				w += 1.0f;
			}
			if (w > 0.0001f) {
				// Averaging keeps an agent in a tight group from being thrown out by the sum of
				// its pushes.
				const float iw = 1.0f / w;
				dtVscale(ag->disp, ag->disp, iw);
			}
		}
		for (int i = 0; i < nagents; ++i) {
			CrowdAgent* ag = agents[i];
			if (walking(ag))
				dtVadd(ag->npos, ag->npos, ag->disp);
		}
	}

	for (int i = 0; i < nagents; ++i) {
		CrowdAgent* ag = agents[i];
		if (!walking(ag))
			continue;
		// Integration and pushes ignored the mesh. The corridor follows the position along the
		// surface, and reading it back undoes a step through a wall.
		ag->corridor.movePosition(ag->npos, m_navquery, &m_filters[ag->params.queryFilterType]);
		dtVcopy(ag->npos, ag->corridor.getPos());
		if (without_path(ag)) {
			// Without a path to follow, the corridor would gather the polygons the agent crosses;
			// only the one it stands on is kept.
			ag->corridor.reset(ag->corridor.getFirstPoly(), ag->npos);
			ag->partial = false;
		}
	}

	// Jumps over off-mesh connections, each moving the agent of its own slot.
	for (int i = 0; i < m_maxAgents; ++i) {
		dtCrowdAgentAnimation* anim = &m_agentAnims[i];
		if (!anim->active)
			continue;
		CrowdAgent* ag = &m_agents[i];
		anim->t += dt;
		if (anim->t > anim->tmax) {
			anim->active = false;
			ag->state = DT_CROWDAGENT_STATE_WALKING;
			continue;
		}
		// The first 15 percent brings the agent from where it was triggered to the start of the
		// connection, the rest carries it across. With tmax 1 the change comes at 0.15, and at
		// 0.575 it is halfway over.
		const float ta = anim->tmax * 0.15f;
		const float tb = anim->tmax;
		if (anim->t < ta) {
			const float u = tween(anim->t, 0.0, ta);
			dtVlerp(ag->npos, anim->initPos, anim->startPos, u);
		} else {
			const float u = tween(anim->t, ta, tb);
			dtVlerp(ag->npos, anim->startPos, anim->endPos, u);
		}
		// Others read these velocities when avoiding this agent, and it should not land with the
		// speed it had before the jump.
		dtVset(ag->vel, 0, 0, 0);
		dtVset(ag->dvel, 0, 0, 0);
	}

	update_statistics();
}

void CrowdCore::update_statistics()
{
	// Sorts m_activeAgents anew with the counters update has just changed, so its order may now
	// differ from the one the steps used.
	const int n = getActiveAgents(m_activeAgents, m_maxAgents, false);
	// Threads without a statistics recorder (tools, benchmarks) have nowhere to record.
	if (!statistics::thread_statistics())
		return;
	record_statistics(NUM_OF_AGENTS, float(n));
	record_statistics(PATH_SLICES, float(m_pathq.getLastIterationCount()));
	record_statistics(PATH_QUEUE_SIZE, float(m_pathq.getQueueSize()));
}

}  // namespace kelvaron::rozu
