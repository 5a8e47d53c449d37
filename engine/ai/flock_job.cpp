/*
 * Picks new velocities by sampling: the kernel unpacks a chunk's agents and seed, avoid_rvo draws
 * candidates, and the two time_to_collision functions rate them by soonest touch. Only velocity is
 * written, so the neighbour slots and wanted_velocity must be filled in beforehand.
 */
#include "engine/ai/flock_job.h"

#include "foundation/math/random.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kelvaron {

namespace flock_job_internal {

constexpr unsigned RVO_ITERATIONS = 20;

// Candidates whose size is far from what the order wants score low.
float score(const Vector3& v, const Vector3& w) { return dot(v, w) / std::max(dot(w, w), dot(v, v)); }

}  // namespace flock_job_internal

float flock::time_to_collision(const Agent& agent, const AgentNeighbor& other, const Vector3& av)
{
	const Vector3 d = other.position - agent.position;
	const Vector3 v = av - other.velocity;
	const float vv = dot(v, v), dd = dot(d, d);
	const float r = agent.radius + other.radius;
	const float a = dot(v, d);
	if (r * r <= dd) {
		if (a < 0)
			return FLT_MAX;
		// Solves |d - v * t| = r for the earlier root. With d = (10, 0, 0), v = (2, 0, 0) and r =
		// 2, a is 20, disc is 400 - 4 * 96 = 16 and the touch comes at (20 - 4) / 4 = 4.
		const float disc = a * a - vv * (dd - r * r);
		if (disc < 0)
			return FLT_MAX;
		const float root = std::sqrt(disc);
		return root <= a ? (a - root) / vv : (a + root) / vv;
	}
	if (a > 0 || av.x == 0 || av.y == 0)
		return -FLT_MAX;
	return -a / vv;
}

float flock::time_to_collision(Agent& agent, const Vector3& av)
{
	float min_t = FLT_MAX;
	for (const AgentNeighbor& other : agent.nearby) {
		const float t = time_to_collision(agent, other, av);
		// Equal velocities make vv 0 and the time NaN, which fails this test and leaves the
		// minimum alone.
		if (t < min_t)
			min_t = t;
	}
	return min_t;
}

void flock::avoid_rvo(unsigned n, Agent* agents, unsigned seed)
{
	using namespace flock_job_internal;
	// Every call replays the sequence from its first agent, so a chunk's
	// results do not depend on which chunks came before it.
	Random rng(seed);
	for (unsigned i = 0; i < n; ++i) {
		Agent& agent = agents[i];
		if (agent.action == AGENTACTION_DEAD)
			continue;
		float max_t = -FLT_MAX, best_score = 0;
		Vector3 best_v{0, 0, 0};
		const Vector3 w = agent.wanted_velocity;
		// The spread grows with the wanted speed: 5 gives 1.1 per axis, and an agent told to stand
		// keeps 0.1.
		const float vscale = length(w) / 5.0f + 0.1f;
		for (unsigned j = 0; j < RVO_ITERATIONS; ++j) {
			const float x = rng(-1.0f, 1.0f);
			const float y = rng(-1.0f, 1.0f);
			const float z = rng(-1.0f, 1.0f);
			Vector3 v = agent.velocity + Vector3{x, y, z} * vscale;
			if (length(v) > agent.max_velocity)
				v = normalize(v) * agent.max_velocity;
			if (j == 0)
				v = {0, 0, 0};
			const float t = time_to_collision(agent, v);
			if (t > max_t) {
				max_t = t;
				best_v = v;
				best_score = score(v, w);
			} else if (t == max_t) {
				// Ties are common, as FLT_MAX stands for every free course. For w = (2, 0, 0),
				// both (1, 0, 0) and (4, 0, 0) score 0.5; w itself scores 1.
				const float s = score(v, w);
				if (s > best_score) {
					best_v = v;
					best_score = s;
				}
			}
		}
		agent.velocity = (agent.velocity + best_v) * 0.5f;
	}
}

void avoid_rvo_update_kernel(KernelWorkload workload)
{
	flock::Agent* agents = workload.inout<flock::Agent>(0);
	const unsigned seed = static_cast<unsigned>(workload.inline_constant<uint64_t>(1));
	if (!agents)
		return;
	flock::avoid_rvo(workload.count(), agents, seed);
}

}  // namespace kelvaron
