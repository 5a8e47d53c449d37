// Flocks: orders, the neighbour search and its pushes, the avoidance job's
// choice and its replay per chunk, the ground (plane or mesh), and results
// that do not depend on the number of workers.

#include "engine/ai/flock.h"

#include "engine/ai/navigation_mesh.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/engine/ai/navigation_test_meshes.h"
#include "tests/foundation/thread/job_setup.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace kelvaron;
using flock::Agent;

namespace {

using test::Jobs;

// An agent alone: its six slots name a neighbour standing far off.
Agent lone_agent(const Vector3& velocity, const Vector3& wanted)
{
	Agent a;
	memset(static_cast<void*>(&a), 0, sizeof(a));
	a.radius = 0.5f;
	a.max_velocity = 3;
	a.velocity = velocity;
	a.wanted_velocity = wanted;
	a.action = flock::AGENTACTION_GOTO;
	for (flock::AgentNeighbor& n : a.nearby)
		n = {0, {1000, 1000, 0}, {0, 0, 0}, 0.5f};
	return a;
}

flock::FlockData::PathPoint point(float x, float y) { return {{x, y, 0}, 0.5f}; }

void run(Flock& f, int updates, float dt = 0.1f)
{
	for (int i = 0; i < updates; ++i)
		f.update(dt);
}

}  // namespace

TEST(Flock, pair_times_to_collision)
{
	Agent a = lone_agent({0, 0, 0}, {0, 0, 0});
	a.radius = 1;
	const struct {
		const char* name;
		Vector3 other;
		Vector3 other_velocity;
		Vector3 av;
		float t;
	} cases[] = {
	    {"head on", {10, 0, 0}, {0, 0, 0}, {1, 0, 0}, 8},
	    {"both closing", {10, 0, 0}, {-1, 0, 0}, {1, 0, 0}, 4},
	    {"moving apart", {10, 0, 0}, {0, 0, 0}, {-1, 0, 0}, FLT_MAX},
	    {"passing by", {10, 5, 0}, {0, 0, 0}, {1, 0, 0}, FLT_MAX},
	    {"overlapping and closing", {1, 0, 0}, {0, 0, 0}, {1, 1, 0}, -FLT_MAX},
	    {"overlapping, moving away", {1, 0, 0}, {0, 0, 0}, {-1, -1, 0}, 0.5f},
	    {"overlapping, moving away with y exactly 0", {1, 0, 0}, {0, 0, 0}, {-1, 0, 0}, -FLT_MAX},
	};
	for (const auto& c : cases) {
		const flock::AgentNeighbor other{1, c.other, c.other_velocity, 1};
		EXPECT_FLOAT_EQ(flock::time_to_collision(a, other, c.av), c.t) << c.name;
	}
	// An agent's time is the soonest of its six slots.
	for (flock::AgentNeighbor& n : a.nearby)
		n = {0, {0, 50, 0}, {0, 0, 0}, 1};
	a.nearby[3] = {1, {10, 0, 0}, {0, 0, 0}, 1};
	EXPECT_FLOAT_EQ(flock::time_to_collision(a, {1, 0, 0}), 8);
}

TEST(Flock, avoidance_keeps_still_without_a_wish_and_moves_towards_the_wish)
{
	// Nothing wanted: standing still wins, so the velocity halves.
	Agent still = lone_agent({2, 0, 0}, {0, 0, 0});
	flock::avoid_rvo(1, &still, 12345);
	EXPECT_EQ(still.velocity, (Vector3{1, 0, 0}));

	// A wish and room: the velocity moves towards it, within the cube of
	// candidates around the current velocity.
	const Vector3 w{2, 1, 0};
	Agent going = lone_agent({0, 0, 0}, w);
	float before = length(going.velocity - w);
	for (int i = 0; i < 30; ++i) {
		const Vector3 v = going.velocity;
		flock::avoid_rvo(1, &going, 777u + unsigned(i));
		const float vscale = length(w) / 5 + 0.1f;
		EXPECT_LE(std::fabs(going.velocity.x - v.x), vscale / 2 + 1e-6f) << i;
		EXPECT_LE(length(going.velocity), going.max_velocity + 1e-5f) << i;
	}
	EXPECT_LT(length(going.velocity - w), 0.5f * before);

	// A dead agent is left as it is.
	Agent dead = lone_agent({2, 0, 0}, w);
	dead.action = flock::AGENTACTION_DEAD;
	flock::avoid_rvo(1, &dead, 1);
	EXPECT_EQ(dead.velocity, (Vector3{2, 0, 0}));
}

TEST(Flock, every_call_replays_its_draws_from_its_first_agent)
{
	const Agent a = lone_agent({0.5f, 0, 0}, {2, 1, 0});
	Agent three[3] = {a, a, a};
	flock::avoid_rvo(3, three, 99);
	Agent alone = a;
	flock::avoid_rvo(1, &alone, 99);
	EXPECT_EQ(alone.velocity, three[0].velocity);
	EXPECT_NE(three[1].velocity, three[0].velocity);
	// Started on the second agent, the call draws for it what the first drew.
	Agent two[2] = {a, a};
	flock::avoid_rvo(2, two, 99);
	Agent tail[2] = {three[0], a};
	flock::avoid_rvo(1, tail + 1, 99);
	EXPECT_EQ(tail[1].velocity, two[0].velocity);
}

TEST(Flock, the_job_cuts_agents_into_chunks_that_each_replay_the_draws)
{
	Jobs jobs(3);
	// 30 agents in the same state: the default slices give chunks of 10, so
	// agents 10 and 20 draw what agent 0 draws, and agent 1 draws otherwise.
	std::vector<Agent> agents(30, lone_agent({0.5f, 0, 0}, {2, 1, 0}));
	Job job("avoid_rvo");
	job.set_kernel(avoid_rvo_update_kernel);
	job.set_count(30);
	job.set_inout(0, agents.data(), 30);
	job.set_inline_constant(1, uint64_t(4242));
	jobs.jobs.wait(jobs.jobs.run_job(job, default_slice_settings()));
	EXPECT_EQ(agents[10].velocity, agents[0].velocity);
	EXPECT_EQ(agents[20].velocity, agents[0].velocity);
	EXPECT_EQ(agents[21].velocity, agents[1].velocity);
	EXPECT_NE(agents[1].velocity, agents[0].velocity);
}

TEST(Flock, new_agents_hold_and_look_at_agent_0_until_nearer_ones_come)
{
	Jobs jobs(1);
	Flock f(jobs.jobs);
	EXPECT_EQ(f.add_agent({5, 5, 0}, 0.4f, 2), 0u);
	EXPECT_EQ(f.add_agent({6, 5, 0}, 0.4f, 2), 1u);
	EXPECT_TRUE(f.is_holding(1));
	EXPECT_EQ(f.nearby(1, 3), (Vector3{0, 0, 0}));
	f.update(0.1f);
	// Agent 0 is already in every slot: nobody new enters, and the refresh
	// copies agent 0's place into all six (agent 0 has moved a little since,
	// as its own slots name itself).
	for (unsigned j = 0; j < 6; ++j) {
		EXPECT_EQ(f.nearby(1, j), f.nearby(1, 0)) << j;
		EXPECT_LT(length(f.nearby(1, j) - f.agent_position(0)), 0.05f) << j;
	}
	// A nearer third agent enters the farthest slot, and the bubble pass
	// carries it to the nearest end.
	f.add_agent({6.5f, 5, 0}, 0.4f, 2);
	f.update(0.1f);
	EXPECT_LT(length(f.nearby(1, 5) - f.agent_position(2)), 0.3f);
	EXPECT_LT(length(f.nearby(1, 0) - f.agent_position(0)), 0.05f);
	EXPECT_EQ(f.num_agents(), 3u);
}

TEST(Flock, separation_pushes_overlapping_agents_apart)
{
	const struct {
		const char* name;
		float max_velocity_a, max_velocity_b;
		float distance;
		float a_x, b_x;
	} cases[] = {
	    {"both move: each half, at most 0.1 each meeting", 1, 1, 0.5f, -0.2f, 0.7f},
	    {"b cannot move: a takes it all, both meetings", 1, 0, 0.5f, -0.4f, 0.5f},
	    {"a cannot move: b takes it all", 0, 1, 0.5f, 0, 0.9f},
	    {"at one spot: no direction, no push", 1, 1, 0, 0, 0},
	    {"apart: no push", 1, 1, 2.5f, 0, 2.5f},
	};
	for (const auto& c : cases) {
		flock::FlockData data(A());
		Agent a = lone_agent({0, 0, 0}, {0, 0, 0}), b = a;
		a.radius = b.radius = 1;
		a.max_velocity = c.max_velocity_a;
		b.max_velocity = c.max_velocity_b;
		a.position = {0, 0, 0};
		b.position = {c.distance, 0, 0};
		data.agents.push_back(a);
		data.agents.push_back(b);
		flock::find_nearby_grid(data);
		EXPECT_NEAR(data.agents[0].position.x, c.a_x, 1e-5f) << c.name;
		EXPECT_NEAR(data.agents[1].position.x, c.b_x, 1e-5f) << c.name;
	}
}

TEST(Flock, orders_lead_agents_to_points_agents_and_along_paths)
{
	Jobs jobs(2);
	Flock f(jobs.jobs);
	// Agent 0's own slots name itself, so it never settles: keep it away.
	f.add_agent({-100, -100, 0}, 0.5f, 2);
	const unsigned goer = f.add_agent({0, 0, 3}, 0.5f, 2);
	const unsigned leader = f.add_agent({40, 0, 0}, 0.5f, 2);
	const unsigned follower = f.add_agent({30, 0, 0}, 0.5f, 2);
	const unsigned walker = f.add_agent({0, 30, 0}, 0.5f, 2);
	const unsigned self = f.add_agent({-30, 0, 0}, 0.5f, 2);
	const unsigned gone = f.add_agent({-30, 30, 0}, 0.5f, 2);
	f.go_to(goer, {10, 0, 0});
	f.follow(follower, leader);
	f.follow(self, self);
	const unsigned path = f.add_path();
	f.add_path_point(path, {5, 30, 0}, 0.5f);
	f.add_path_point(path, {5, 36, 0}, 0.5f);
	f.follow_path(walker, path);
	f.remove_agent(gone);
	EXPECT_TRUE(f.is_dead(gone));
	run(f, 150);
	EXPECT_LT(length(f.agent_position(goer) - Vector3{10, 0, 0}), 0.5f);
	EXPECT_LT(length(f.agent_velocity(goer)), 0.1f);
	const float gap = length(f.agent_position(follower) - f.agent_position(leader));
	EXPECT_LT(gap, 1.5f);
	EXPECT_GT(gap, 0.5f);
	EXPECT_TRUE(f.is_holding(walker));
	EXPECT_LT(length(f.agent_position(walker) - Vector3{5, 36, 0}), 1.0f);
	EXPECT_LT(length(f.agent_position(self) - Vector3{-30, 0, 0}), 1e-3f);
	// Without a mesh everyone ends on the plane, the dead too.
	for (unsigned i = 0; i < f.num_agents(); ++i)
		EXPECT_EQ(f.agent_position(i).z, 0.0f) << i;
	EXPECT_TRUE(f.is_dead(gone));
	// An order revives a dead agent.
	f.hold(gone);
	EXPECT_FALSE(f.is_dead(gone));
}

TEST(Flock, a_step_of_no_time_keeps_the_velocities)
{
	Jobs jobs(1);
	Flock f(jobs.jobs);
	const unsigned a = f.add_agent({0, 0, 0}, 0.5f, 2);
	f.go_to(a, {10, 0, 0});
	run(f, 5);
	const Vector3 v = f.agent_velocity(a), p = f.agent_position(a);
	f.update(0);
	EXPECT_TRUE(std::isfinite(f.agent_velocity(a).x) && std::isfinite(f.agent_velocity(a).y));
	EXPECT_GT(f.agent_velocity(a).x, 0.0f);
	EXPECT_NE(f.agent_velocity(a), v);
	EXPECT_EQ(f.agent_position(a), p);
	f.update(-1);
	EXPECT_TRUE(std::isfinite(f.agent_velocity(a).x));
}

TEST(Flock, rotation_follows_the_heading_about_world_up_and_the_pose_the_agent_up)
{
	Jobs jobs(1);
	Flock f(jobs.jobs);
	const unsigned a = f.add_agent({1, 2, 3}, 0.5f, 2);
	// Heading along x at first: the rotation turns y onto the heading.
	const Matrix4x4 m = matrix4x4(f.agent_rotation(a));
	EXPECT_NEAR(distance(axis(m, 1), {1, 0, 0}), 0, 1e-5f);
	EXPECT_NEAR(distance(axis(m, 0), {0, -1, 0}), 0, 1e-5f);
	EXPECT_NEAR(distance(axis(m, 2), {0, 0, 1}), 0, 1e-5f);
	LocalTransform t;
	f.agent_pose(a, t);
	EXPECT_EQ(t.pos, (Vector3{1, 2, 3}));
	EXPECT_EQ(t.rot.y, (Vector3{1, 0, 0}));
	EXPECT_EQ(t.rot.z, (Vector3{0, 0, 1}));
	EXPECT_EQ(t.rot.x, (Vector3{0, -1, 0}));
	EXPECT_EQ(t.scale, (Vector3{1, 1, 1}));
}

TEST(FlockThreaded, results_are_bit_identical_on_one_worker_and_on_the_pool)
{
	auto simulate = [](unsigned workers) {
		Jobs jobs(workers);
		Flock f(jobs.jobs);
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> at(0, 40);
		for (int i = 0; i < 300; ++i)
			f.go_to(f.add_agent({at(rng), at(rng), 0}, 0.4f, 2), {at(rng), at(rng), 0});
		// An even number of updates, so that the next flock starts with the
		// same shift of the cells.
		run(f, 6);
		std::vector<Vector3> out;
		for (unsigned i = 0; i < f.num_agents(); ++i) {
			out.push_back(f.agent_position(i));
			out.push_back(f.agent_velocity(i));
		}
		return out;
	};
	const std::vector<Vector3> one = simulate(1), pool = simulate(4);
	ASSERT_EQ(one.size(), pool.size());
	EXPECT_EQ(0, memcmp(one.data(), pool.data(), one.size() * sizeof(Vector3)));
}

TEST(Flock, a_crowd_ordered_across_the_sample_level_stays_on_the_mesh_and_gathers)
{
	const navigation_test_meshes::SampleLevelMesh sample;
	navigation::Mesh mesh(A(), matrix4x4_identity(), sample.resource());
	ASSERT_GT(mesh.num_polygons(), 0u);

	Jobs jobs(3);
	Flock f(jobs.jobs);
	f.set_navigation_mesh(&mesh);
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> x(1, 8), y(1, 18), beyond(11, 23);
	// 180 agents left of the wall, gathering on its side; 20 right of it,
	// whose straight way to the goal runs into the wall: they slide along it,
	// clamped to the mesh, and some are pushed round its open end.
	const Vector3 goal{4.5f, 9.5f, 0};
	for (int i = 0; i < 200; ++i) {
		const Vector3 start = i < 180 ? Vector3{x(rng), y(rng), 0} : Vector3{beyond(rng), y(rng) * 0.7f, 0};
		f.go_to(f.add_agent(start, 0.3f, 3), goal);
	}
	run(f, 60);
	unsigned gathered = 0;
	for (unsigned i = 0; i < f.num_agents(); ++i) {
		const Vector3 p = f.agent_position(i);
		const unsigned polygon = navigation::find_polygon(p, mesh);
		ASSERT_NE(polygon, navigation::NO_POLYGON) << i << ": " << p.x << ", " << p.y;
		EXPECT_EQ(navigation::distance(p, mesh, polygon).x, 0.0f) << i;
		EXPECT_NEAR(p.z, 0, 1e-4f) << i;
		if (i < 180)
			gathered += length(p - goal) < 6;
	}
	EXPECT_GE(gathered, 170u);
}

TEST(FlockDeathTest, a_path_without_points_is_reported_at_the_next_update)
{
	EXPECT_EXIT(
	    {
		    Jobs jobs(1);
		    Flock f(jobs.jobs);
		    const unsigned a = f.add_agent({0, 0, 0}, 0.5f, 1);
		    f.follow_path(a, f.add_path());
		    f.update(0.1f);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: i < _size\n\nVector index out of bounds 0 >= 0");
}
