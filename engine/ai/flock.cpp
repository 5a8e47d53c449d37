/*
 * Moves a crowd of agents in steps. Each update turns every agent's action into a wanted velocity,
 * refreshes its nearest neighbours while pushing overlapping agents apart, and lets a job work on
 * the agent array to avoid collisions. The agents are then moved, set on the navigation mesh or on
 * the plane z = 0, and given the velocity they really achieved. Agents are known by their index: a
 * removed one is only marked dead and keeps its place, so the other indices stay valid.
 */
#include "engine/ai/flock.h"

#include "engine/ai/navigation_mesh.h"
#include "foundation/error/error.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvaron {

namespace flock_internal {

using flock::Agent;
using flock::AgentNeighbor;

constexpr float GRID_SIZE = 10.0f;
constexpr unsigned NUM_CELLS = 50;
// Caps the share of one push, so that deeply overlapping agents drift apart over several calls and
// do not jump.
constexpr float MAX_PUSH = 0.1f;

// Shared by every flock, as the cells' shift has always been.
bool half_grid_offset = false;

// Indices reach the flock from scripts: checked in every build, and an index
// out of range is left alone once the report returns.
bool in_range(unsigned i, unsigned n)
{
	KV_ASSERT_TEXT(i < n, "i < _size", "Vector index out of bounds %d >= %d", i, n);
	return i < n;
}

// A grid coordinate truncated towards zero and wrapped to 32 bits; one that
// is not a number or too large for that goes to 0.
uint32_t grid_coordinate(float g)
{
	// Written as a negation so that NaN fails it too. The limit lies just below 2^63, which keeps
	// the conversion to 64 bits defined.
	if (!(std::fabs(g) < 9.0e18f))
		return 0;
	// Going through 64 bits makes negative values wrap: -3.7 becomes -3 and then 4294967293.
	return static_cast<uint32_t>(static_cast<int64_t>(g));
}

// Hashes the ground square to one of 50 lists; height plays no part. (25, 13) gives the
// coordinates 2 and 1, and (2 ^ 27) % 50 = 25. Distant squares can share a list, which costs time
// only, as the distances decide.
unsigned cell_of(const Vector3& p)
{
	float gx = p.x / GRID_SIZE, gy = p.y / GRID_SIZE;
	// find_nearby_grid flips this shift on every call, so two agents parted by a square's edge in
	// one call can meet in the next.
	if (half_grid_offset) {
		gx += 0.5f;
		gy += 0.5f;
	}
	return (grid_coordinate(gx) ^ (grid_coordinate(gy) * 27u)) % NUM_CELLS;
}

void separate(Agent& a, Agent& b, float d2)
{
	const float r = a.radius + b.radius;
	if (!(d2 < r * r))
		return;
	const Vector3 dir = normalize(b.position - a.position);
	// Each side takes half the overlap. Radii of 0.5 and 0.5 at distance 0.9 move both by 0.05; at
	// distance 0.6 the half would be 0.2 and is cut to 0.1.
	const float move = std::min((r - std::sqrt(d2)) / 2, MAX_PUSH);
	// An agent with no top speed counts as fixed, and the other takes both shares. If both are
	// fixed, a is the one that moves.
	if (b.max_velocity == 0) {
		a.position -= dir * (2 * move);
	} else if (a.max_velocity == 0) {
		b.position += dir * (2 * move);
	} else {
		b.position += dir * move;
		a.position -= dir * move;
	}
}

bool is_slot(const Agent& a, uint32_t index)
{
	for (const AgentNeighbor& n : a.nearby)
		if (n.index == index)
			return true;
	return false;
}

void wanted_velocity(flock::FlockData& f, Agent& a)
{
	switch (a.action) {
	case flock::AGENTACTION_HOLD:
		a.wanted_velocity = {0, 0, 0};
		break;
	case flock::AGENTACTION_GOTO: {
		const Vector3 d = a.go_to - a.position;
		const float dist = length(d);
		// A zero distance has no direction to normalize. Within its own radius the agent slows in
		// proportion: with radius 2 and top speed 3, one unit away gives 1.5. The action stays
		// GOTO after arrival, so an agent pushed off its target returns.
		if (dist == 0)
			a.wanted_velocity = {0, 0, 0};
		else if (dist >= a.radius)
			a.wanted_velocity = normalize(d) * a.max_velocity;
		else
			a.wanted_velocity = normalize(d) * a.max_velocity * dist / a.radius;
		break;
	}
	case flock::AGENTACTION_FOLLOW: {
		// The cast turns a negative index into a huge one, which the check then rejects.
		if (!in_range(static_cast<unsigned>(a.follow), f.agents.size())) {
			a.wanted_velocity = {0, 0, 0};
			break;
		}
		const Vector3 d = f.agents[static_cast<unsigned>(a.follow)].position - a.position;
		// The follower stops within two of its own radii, so that it does not keep pressing into
		// the agent it follows.
		a.wanted_velocity = length(d) >= 2 * a.radius ? normalize(d) * a.max_velocity : Vector3{0, 0, 0};
		break;
	}
	case flock::AGENTACTION_FOLLOW_PATH: {
		if (!in_range(a.follow_path.path, f.paths.size())) {
			a.wanted_velocity = {0, 0, 0};
			break;
		}
		const Vector<flock::FlockData::PathPoint>& path = *f.paths[a.follow_path.path];
		if (!in_range(a.follow_path.node, path.size())) {
			a.wanted_velocity = {0, 0, 0};
			break;
		}
		const flock::FlockData::PathPoint& pp = path[a.follow_path.node];
		const Vector3 d = pp.p - a.position;
		a.wanted_velocity = normalize(d) * a.max_velocity;
		// Arrival is tested after the velocity is set, so this step still heads for the point just
		// reached. The next node, or the hold after the last one, takes effect in the next update.
		if (length(d) < pp.arrive_radius) {
			if (a.follow_path.node + 1 == path.size())
				a.action = flock::AGENTACTION_HOLD;
			else
				++a.follow_path.node;
		}
		break;
	}
	// Neither is steered here: wanted_velocity keeps its last value.
	case flock::AGENTACTION_WANDER:
	case flock::AGENTACTION_DEAD:
		break;
	}
}

void constrain_to_mesh(flock::FlockData& f, navigation::Mesh& mesh)
{
	for (unsigned i = 0; i < f.agents.size(); ++i) {
		Agent& a = f.agents[i];
		if (a.action == flock::AGENTACTION_DEAD)
			continue;
		// An agent added before this mesh was set may name a polygon it does
		// not have.
		if (a.mesh_index >= mesh.num_polygons()) {
			// When no polygon contains the position, the agent falls back to polygon 0. That index
			// exists because update calls this only for a mesh with polygons.
			const unsigned p = navigation::find_polygon(a.position, mesh);
			a.mesh_index = p == navigation::NO_POLYGON ? 0 : p;
		}
		Vector3 ground{0, 0, 0};
		navigation::update_polygon(a.position, ground, mesh, a.mesh_index);
		// Only a tenth of the new ground direction is taken in a step, so the up vector turns
		// gradually when the agent crosses onto a different slope.
		a.up = normalize(a.up * 0.9f + ground * 0.1f);
	}
}

}  // namespace flock_internal

void flock::find_nearby_grid(FlockData& f)
{
	using namespace flock_internal;
	half_grid_offset = !half_grid_offset;
	const unsigned n = f.agents.size();
	// The cells' lists, laid out one after the other in index order.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> cell(ta), start(ta), order(ta);
	cell.resize(n);
	// One entry more than there are cells: cell c owns order[start[c]] up to, but not including,
	// order[start[c + 1]]. Counts go in one place higher, so the running sum turns them into
	// starts: counts of 2, 0 and 3 give 0, 2, 2, 5.
	start.resize(NUM_CELLS + 1);
	for (unsigned c = 0; c <= NUM_CELLS; ++c)
		start[c] = 0;
	unsigned live = 0;
	for (unsigned i = 0; i < n; ++i) {
		// Dead agents get a number past the last cell, which keeps them out of every list.
		cell[i] = f.agents[i].action == AGENTACTION_DEAD ? NUM_CELLS : cell_of(f.agents[i].position);
		if (cell[i] < NUM_CELLS) {
			++start[cell[i] + 1];
			++live;
		}
	}
	for (unsigned c = 0; c < NUM_CELLS; ++c)
		start[c + 1] += start[c];
	order.resize(live);
	{
		// A separate write position for each cell, since start must stay unchanged for the loops
		// below.
		Array<unsigned> at(ta);
		at.resize(NUM_CELLS);
		for (unsigned c = 0; c < NUM_CELLS; ++c)
			at[c] = start[c];
		for (unsigned i = 0; i < n; ++i)
			if (cell[i] < NUM_CELLS)
				order[at[cell[i]]++] = i;
	}

	for (unsigned c = 0; c < NUM_CELLS; ++c) {
		for (unsigned ia = start[c]; ia < start[c + 1]; ++ia) {
			Agent& a = f.agents[order[ia]];
			// Slot 0 is meant to hold the farthest neighbour, so its distance is the one a
			// newcomer has to beat.
			float d02 = distance_squared(a.position, a.nearby[0].position);
			for (unsigned ib = start[c]; ib < start[c + 1]; ++ib) {
				if (ib == ia)
					continue;
				const unsigned b_index = order[ib];
				Agent& b = f.agents[b_index];
				// Measured anew for each pair, as earlier pushes may have moved either agent. Each
				// pair comes up twice, once from either side.
				const float d2 = distance_squared(a.position, b.position);
				if (d2 < d02 && !is_slot(a, b_index)) {
					a.nearby[0].index = b_index;
					a.nearby[0].position = b.position;
					a.nearby[0].velocity = b.velocity;
					d02 = distance_squared(a.position, b.position);
				}
				separate(a, b, d2);
			}
			// Brings the copies up to date, and gives a newcomer its radius, which was not set
			// above. The zeroed slots of a new agent name agent 0, which exists whenever this loop
			// runs.
			for (AgentNeighbor& slot : a.nearby) {
				const Agent& other = f.agents[slot.index];
				slot.position = other.position;
				slot.velocity = other.velocity;
				slot.radius = other.radius;
			}
			// One bubble pass a call: over the frames the slots come to run
			// from the farthest to the nearest, so a newcomer replaces the
			// farthest.
			for (unsigned k = 0; k < 5; ++k) {
				if (distance_squared(a.position, a.nearby[k].position) <
				    distance_squared(a.position, a.nearby[k + 1].position))
					std::swap(a.nearby[k], a.nearby[k + 1]);
			}
		}
	}
}

Flock::Flock(JobManager& job_manager)
    : _allocator("flock", memory_globals::default_allocator(), false), _flock(_allocator), _mesh(nullptr),
      _job_manager(job_manager), _rvo_job("avoid_rvo")
{
	_rvo_job.set_kernel(avoid_rvo_update_kernel);
}

Flock::~Flock()
{
	// The list holds bare pointers, so the paths are deleted here, while their allocator still
	// exists.
	for (Vector<flock::FlockData::PathPoint>* path : _flock.paths)
		_allocator.make_delete(path);
}

flock::Agent& Flock::agent(unsigned i)
{
	static flock::Agent nobody;
	if (!flock_internal::in_range(i, _flock.agents.size())) {
		// Reset on every bad index, so that writes through an earlier one do not show up in later
		// reads.
		nobody = flock::Agent();
		return nobody;
	}
	return _flock.agents[i];
}

const flock::Agent& Flock::agent(unsigned i) const { return const_cast<Flock*>(this)->agent(i); }

unsigned Flock::add_agent(const Vector3& position, float radius, float max_velocity)
{
	flock::Agent a;
	// Zeroes everything not set below, including velocities and neighbour slots.
	memset(static_cast<void*>(&a), 0, sizeof(a));
	a.radius = radius;
	a.max_velocity = max_velocity;
	a.position = position;
	a.before_position = position;
	a.forward = {1, 0, 0};
	a.up = {0, 0, 1};
	// A new agent has no order of its own until given one: it holds.
	a.action = flock::AGENTACTION_HOLD;
	if (_mesh) {
		const unsigned p = navigation::find_polygon(position, *_mesh);
		a.mesh_index = p == navigation::NO_POLYGON ? 0 : p;
	}
	_flock.agents.push_back(a);
	return _flock.agents.size() - 1;
}

void Flock::remove_agent(unsigned i) { agent(i).action = flock::AGENTACTION_DEAD; }
void Flock::hold(unsigned i) { agent(i).action = flock::AGENTACTION_HOLD; }

void Flock::go_to(unsigned i, const Vector3& target)
{
	flock::Agent& a = agent(i);
	a.action = flock::AGENTACTION_GOTO;
	a.go_to = target;
}

void Flock::follow(unsigned i, unsigned j)
{
	// j is not checked here but in each update, where a bad index makes the agent stand still.
	flock::Agent& a = agent(i);
	a.action = flock::AGENTACTION_FOLLOW;
	a.follow = static_cast<int>(j);
}

void Flock::follow_path(unsigned i, unsigned path)
{
	flock::Agent& a = agent(i);
	a.action = flock::AGENTACTION_FOLLOW_PATH;
	a.follow_path.path = path;
	a.follow_path.node = 0;
}

bool Flock::is_holding(unsigned i) const { return agent(i).action == flock::AGENTACTION_HOLD; }
bool Flock::is_dead(unsigned i) const { return agent(i).action == flock::AGENTACTION_DEAD; }

unsigned Flock::add_path()
{
	// Each path is allocated on its own, so growing the list moves pointers and not the paths.
	_flock.paths.push_back(_allocator.make_new<Vector<flock::FlockData::PathPoint>>(_allocator));
	return _flock.paths.size() - 1;
}

void Flock::add_path_point(unsigned path, const Vector3& point, float arrive_radius)
{
	if (!flock_internal::in_range(path, _flock.paths.size()))
		return;
	_flock.paths[path]->push_back(flock::FlockData::PathPoint{point, arrive_radius});
}

unsigned Flock::num_path_points(unsigned path) const
{
	return flock_internal::in_range(path, _flock.paths.size()) ? _flock.paths[path]->size() : 0;
}

Quaternion Flock::agent_rotation(unsigned i) const
{
	const Vector3& f = agent(i).forward;
	Matrix4x4 m = matrix4x4_identity();
	// The x axis is the heading turned a quarter right: forward (1, 0, 0) gives (0, -1, 0), with z
	// kept upright whatever the slope.
	axis(m, 0) = {f.y, -f.x, 0};
	axis(m, 1) = f;
	axis(m, 2) = {0, 0, 1};
	return quaternion(m);
}

void Flock::agent_pose(unsigned i, LocalTransform& out) const
{
	const flock::Agent& a = agent(i);
	const Vector3 u = a.up;
	// The part of forward along up is taken out, so that the axes are perpendicular on a slope. On
	// flat ground the result matches agent_rotation.
	const Vector3 f = normalize(a.forward - u * dot(u, a.forward));
	set_to_identity(out);
	out.rot.y = f;
	out.rot.z = u;
	out.rot.x = cross(f, u);
	out.pos = a.position;
}

void Flock::update(float dt)
{
	using namespace flock_internal;
	Profile scope("Flock::update");
	StepProfile steps;
	const unsigned n = _flock.agents.size();

	steps.step("action");
	for (unsigned i = 0; i < n; ++i)
		wanted_velocity(_flock, _flock.agents[i]);

	steps.step("find_nearby");
	flock::find_nearby_grid(_flock);

	steps.step("avoid_rvo");
	_rvo_job.set_count(n);
	_rvo_job.set_inout(0, _flock.agents.begin(), n);
	// The generator is advanced first, so that each update hands the job a new seed.
	_random.next();
	_rvo_job.set_inline_constant(1, static_cast<uint64_t>(_random.seed()));
	// The job works on the agents in place, so it must be finished before the loop below reads
	// their velocities.
	_job_manager.wait(_job_manager.run_job(_rvo_job, default_slice_settings()));

	steps.step("write");
	for (unsigned i = 0; i < n; ++i) {
		flock::Agent& a = _flock.agents[i];
		// Taken after the neighbour pushes, which therefore do not count as velocity below.
		a.before_position = a.position;
		a.position += a.velocity * dt;
		// Adding the step to the old heading turns the agent gradually, and one standing still
		// keeps its heading.
		a.forward = normalize(a.forward + a.velocity * dt);
	}

	steps.step("mesh");
	if (!_mesh || _mesh->num_polygons() == 0) {
		for (unsigned i = 0; i < n; ++i)
			_flock.agents[i].position.z = 0;
	} else {
		constrain_to_mesh(_flock, *_mesh);
	}
	// The velocity read back is the move actually made; a step of no time
	// made none and keeps the velocity the job chose.
	if (dt > 0) {
		for (unsigned i = 0; i < n; ++i) {
			flock::Agent& a = _flock.agents[i];
			// With dt = 0.5, an agent meant to go from x = 1 to x = 2 but held by the mesh at 1.5
			// ends with velocity 1 and not 2.
			a.velocity = (a.position - a.before_position) / dt;
		}
	}
}

}  // namespace kelvaron
