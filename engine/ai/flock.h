#pragma once
// A flock moves agents over the ground (the plane z = 0, or a navigation mesh
// when one is set): each agent's standing order gives the velocity it wants,
// a coarse hashed grid finds its nearest neighbours and pushes overlapping
// agents apart, the avoidance job picks each agent's velocity on the pool
// workers, and the agents move and are kept on the ground.

#include "engine/ai/flock_job.h"
#include "foundation/collection/vector.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/random.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/job.h"

namespace kelvaron {

class JobManager;

namespace navigation {
class Mesh;
}

namespace flock {

struct FlockData {
	struct PathPoint {
		Vector3 p;
		// The point is reached closer than this.
		float arrive_radius;
	};
	explicit FlockData(Allocator& a) : agents(a), paths(a) {}
	// Only ever appended: a removed agent is marked dead and keeps its index.
	Vector<Agent> agents;
	Vector<Vector<PathPoint>*> paths;
};

// Finds each live agent's nearest neighbours among those hashed into its cell
// and pushes overlapping agents apart. The cells shift by half a cell on
// every other call, program-wide, so that agents on either side of a cell
// border meet every other frame.
void find_nearby_grid(FlockData& flock);

}  // namespace flock

class Flock {
public:
	explicit Flock(JobManager& job_manager);
	~Flock();

	unsigned add_agent(const Vector3& position, float radius, float max_velocity);
	void remove_agent(unsigned i);
	void hold(unsigned i);
	void go_to(unsigned i, const Vector3& target);
	void follow(unsigned i, unsigned j);
	void follow_path(unsigned i, unsigned path);
	bool is_holding(unsigned i) const;
	bool is_dead(unsigned i) const;

	unsigned add_path();
	void add_path_point(unsigned path, const Vector3& point, float arrive_radius);
	unsigned num_paths() const { return _flock.paths.size(); }
	// The points of path `path`, which must be below num_paths().
	unsigned num_path_points(unsigned path) const;

	unsigned num_agents() const { return _flock.agents.size(); }
	const Vector3& agent_position(unsigned i) const { return agent(i).position; }
	const Vector3& agent_velocity(unsigned i) const { return agent(i).velocity; }
	float agent_radius(unsigned i) const { return agent(i).radius; }
	Quaternion agent_rotation(unsigned i) const;
	void agent_pose(unsigned i, LocalTransform& out) const;
	// The stored position of neighbour slot j (below 6) of agent i.
	const Vector3& nearby(unsigned i, unsigned j) const { return agent(i).nearby[j].position; }

	// One step of `dt` seconds. A step of 0 or less moves nobody and keeps
	// the velocities.
	void update(float dt);
	// The mesh must outlive its use here; null goes back to the plane z = 0.
	void set_navigation_mesh(navigation::Mesh* mesh) { _mesh = mesh; }
	navigation::Mesh* navigation_mesh() const { return _mesh; }

	Flock(const Flock&) = delete;
	Flock& operator=(const Flock&) = delete;

private:
	flock::Agent& agent(unsigned i);
	const flock::Agent& agent(unsigned i) const;

	Random _random;
	TraceAllocator _allocator;
	flock::FlockData _flock;
	navigation::Mesh* _mesh;
	JobManager& _job_manager;
	Job _rvo_job;
};

}  // namespace kelvaron
