#pragma once
// Detour's stock crowd as the flock benchmarks' peer: agents of one radius
// and speed at their starts, each sent to the polygon nearest its goal, with
// dtCrowd's usual steering (corridor, avoidance, separation).

#include "benchmarks/detour_floor.h"
#include "foundation/math/vector3.h"

#include <DetourCrowd.h>

#include <cstring>
#include <vector>

namespace kelvaron::bench {

// Null when Detour refuses the crowd; the caller frees it with dtFreeCrowd.
inline dtCrowd* stock_crowd(DetourMesh& mesh, const std::vector<Vector3>& starts, const std::vector<Vector3>& goals,
                            float radius, float speed)
{
	dtCrowd* crowd = dtAllocCrowd();
	if (!crowd->init(int(starts.size()), radius, mesh.mesh)) {
		dtFreeCrowd(crowd);
		return nullptr;
	}
	dtCrowdAgentParams params;
	memset(&params, 0, sizeof(params));
	params.radius = radius;
	params.height = 2;
	params.maxAcceleration = 8;
	params.maxSpeed = speed;
	params.collisionQueryRange = radius * 8;
	params.pathOptimizationRange = radius * 30;
	params.separationWeight = 2;
	params.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION |
	                     DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO;
	params.obstacleAvoidanceType = 3;
	const float extents[3] = {2, 2, 2};
	for (size_t i = 0; i < starts.size(); ++i) {
		const float p[3] = {starts[i].x, 0, starts[i].y};
		const int idx = crowd->addAgent(p, &params);
		const float q[3] = {goals[i].x, 0, goals[i].y};
		dtPolyRef ref = 0;
		float nearest[3];
		mesh.query->findNearestPoly(q, extents, crowd->getFilter(0), &ref, nearest);
		if (idx >= 0)
			crowd->requestMoveTarget(idx, ref, nearest);
	}
	return crowd;
}

}  // namespace kelvaron::bench
