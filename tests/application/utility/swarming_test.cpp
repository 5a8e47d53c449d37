// The boid swarm's steering rules, its speed limit, lone boids, and that a
// seeded swarm runs the same twice.

#include "application/utility/swarming.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::swarming;

namespace swarming_test {

struct Boid {
	Vector3 position, velocity;
};

// Hands out the boids from the front and erases each, so the caller gets them in list order. It
// may run at most once per boid, since front() needs a list that is not empty.
void from_list(Vector3& p, Vector3& v, void* user)
{
	auto& boids = *static_cast<std::vector<Boid>*>(user);
	p = boids.front().position;
	v = boids.front().velocity;
	boids.erase(boids.begin());
}

void from_random(Vector3& p, Vector3& v, void* user)
{
	Random& r = *static_cast<Random*>(user);
	// Values in braces are evaluated from left to right, so a seed gives x, y and z in the same
	// order with every compiler.
	p = {r(-10.0f, 10.0f), r(-10.0f, 10.0f), r(-10.0f, 10.0f)};
	v = {r(-1.0f, 1.0f), r(-1.0f, 1.0f), r(-1.0f, 1.0f)};
}

Settings only(float separation, float alignment, float cohesion, float max_speed = 1e30f)
{
	return Settings{separation, alignment, cohesion, 0.0f, 2.0f, 0.5f, max_speed, {0, 0, 0}};
}

// A swarm of the given boids, deleted with the holder.
struct TestSwarm {
	explicit TestSwarm(std::vector<Boid> boids)
	    : swarm(make_swarm(memory_globals::default_allocator(), static_cast<unsigned>(boids.size())))
	{
		// boids is the constructor's own copy, so from_list may empty it.
		initialize_swarm(swarm, &from_list, &boids);
	}
	TestSwarm(unsigned n, unsigned seed) : swarm(make_swarm(memory_globals::default_allocator(), n))
	{
		Random r(seed);
		initialize_swarm(swarm, &from_random, &r);
	}
	~TestSwarm() { delete_swarm(swarm, memory_globals::default_allocator()); }
	Swarm swarm;
};

void expect_near(const Vector3& expected, const Vector3& actual, const char* what)
{
	EXPECT_NEAR(expected.x, actual.x, 1e-5f) << what;
	EXPECT_NEAR(expected.y, actual.y, 1e-5f) << what;
	EXPECT_NEAR(expected.z, actual.z, 1e-5f) << what;
}

TEST(Swarming, a_new_swarm_has_flags_one_and_fourth_lanes_one)
{
	TestSwarm s(5, 7);
	// Of a boid's 52 bytes, 32 are its position and velocity, four floats each. All positions come
	// first and the velocities start at 16 * 5, so byte 12 of a vector is its fourth lane.
	EXPECT_EQ(52u * 5, swarm_data_size(5));
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(s.swarm.data) % 16);
	for (unsigned i = 0; i < 5; ++i) {
		EXPECT_EQ(1u, boid_flags(s.swarm, i));
		float w[2];
		memcpy(&w[0], s.swarm.data + 16 * i + 12, 4);
		memcpy(&w[1], s.swarm.data + 16 * 5 + 16 * i + 12, 4);
		EXPECT_EQ(1.0f, w[0]);
		EXPECT_EQ(1.0f, w[1]);
	}
}

TEST(Swarming, steering_terms_one_at_a_time)
{
	struct Case {
		const char* what;
		float gap;  // the two boids lie this far apart along x
		Settings settings;
		Vector3 velocity_of_first;
	};
	// Boid 0 at the origin with velocity (0, 1, 0); boid 1 at (gap, 0, 0) with (0, 0, 1).
	const Case cases[] = {
	    {"separation: the full difference", 0.4f, only(0.5f, 0, 0), {-0.2f, 1, 0}},
	    {"no separation outside its radius", 1.0f, only(0.5f, 0, 0), {0, 1, 0}},
	    {"alignment: the neighbour's velocity", 1.0f, only(0, 0.5f, 0), {0, 1, 0.5f}},
	    {"cohesion towards the neighbour and the target", 1.0f, only(0, 0, 0.5f), {0.5f, 1, 0}},
	    {"a neighbour exactly at the radius counts", 2.0f, only(0, 0.5f, 0), {0, 1, 0.5f}},
	    {"beyond the radius it does not", 2.01f, only(0, 0.5f, 0), {0, 1, 0}},
	};
	for (const Case& c : cases) {
		TestSwarm s({{{0, 0, 0}, {0, 1, 0}}, {{c.gap, 0, 0}, {0, 0, 1}}});
		// With a time step of 0 the velocity is steered but the boid does not move. Separation
		// gives 0.5 * (0 - 0.4) = -0.2 in x; alignment adds 0.5 times the neighbour's velocity
		// itself, not the difference, so y stays 1.
		simulate(s.swarm, 0.0f, c.settings);
		expect_near(c.velocity_of_first, boid_velocity(s.swarm, 0), c.what);
		expect_near({0, 0, 0}, boid_position(s.swarm, 0), c.what);
	}
}

TEST(Swarming, the_target_pulls_with_one_point_two_times_cohesion)
{
	Settings settings = only(0, 0, 0.5f);
	settings.tend_towards = {10, 0, 0};
	TestSwarm s(std::vector<Boid>{{{0, 0, 0}, {0, 0, 0}}});
	simulate(s.swarm, 0.0f, settings);
	// The fourth lane of the target is 0, the boid's is 1: it is pulled too.
	expect_near({6, 0, 0}, boid_velocity(s.swarm, 0), "pulled");
}

TEST(Swarming, the_speed_limit_counts_four_lanes)
{
	// A next velocity of (24, 0, 0, 0): the velocity's fourth lane 1 is cancelled
	// by the pull towards the target's 0.
	Settings settings = only(0, 0, 1.0f / 1.2f, 12.0f);
	// The weight 1 / 1.2 cancels the factor 1.2, so the pull is the full 24; the limit halves it
	// to 12, and half a second moves the boid by 6.
	settings.tend_towards = {24, 0, 0};
	TestSwarm s(std::vector<Boid>{{{0, 0, 0}, {0, 0, 0}}});
	simulate(s.swarm, 0.5f, settings);
	const float x = 12.0f;
	expect_near({x, 0, 0}, boid_velocity(s.swarm, 0), "limited");
	expect_near({x * 0.5f, 0, 0}, boid_position(s.swarm, 0), "moved by the limited velocity");
}

TEST(Swarming, a_lone_boid_keeps_its_heading)
{
	TestSwarm s(std::vector<Boid>{{{0, 0, 0}, {1, 2, 3}}});
	for (int step = 0; step < 10; ++step)
		simulate(s.swarm, 0.1f, only(0.3f, 0.0625f, 0.0f, 12.0f));
	// Ten steps of 0.1 add up to one second, so the position ends equal to the velocity. The
	// speed, about 3.7, is below the limit of 12.
	expect_near({1, 2, 3}, boid_velocity(s.swarm, 0), "velocity");
	expect_near({1, 2, 3}, boid_position(s.swarm, 0), "position");

	// With a target and the module's settings the numbers stay finite.
	TestSwarm far({{{0, 0, 0}, {1, 0, 0}}, {{100, 0, 0}, {0, 1, 0}}});
	Settings module = Settings{0.3f, 0.0625f, 0.2f, 0.0f, 2.0f, 0.5f, 12.0f, {5, 5, 5}};
	for (int step = 0; step < 100; ++step)
		simulate(far.swarm, 0.1f, module);
	for (unsigned i = 0; i < 2; ++i)
		for (float f : {boid_position(far.swarm, i).x, boid_velocity(far.swarm, i).y})
			EXPECT_TRUE(std::isfinite(f)) << i;
}

TEST(Swarming, seeded_swarms_run_the_same_twice)
{
	const Settings module = Settings{0.3f, 0.0625f, 0.2f, 0.0f, 2.0f, 0.5f, 12.0f, {1, 2, 3}};
	TestSwarm a(64, 1234), b(64, 1234), c(64, 4321);
	for (int step = 0; step < 50; ++step) {
		simulate(a.swarm, 1.0f / 30.0f, module);
		simulate(b.swarm, 1.0f / 30.0f, module);
		simulate(c.swarm, 1.0f / 30.0f, module);
	}
	// Compares the raw bytes, so both runs must agree to the last bit; c, seeded otherwise, shows
	// that the comparison can fail.
	EXPECT_EQ(0, memcmp(a.swarm.data, b.swarm.data, swarm_data_size(64)));
	EXPECT_NE(0, memcmp(a.swarm.data, c.swarm.data, swarm_data_size(64)));
	// The boids did move, and stayed finite.
	Random r(1234);
	// Draws boid 0's starting values again: a generator with a's seed gives its first six numbers
	// to the first boid.
	Vector3 p0, v0;
	from_random(p0, v0, &r);
	EXPECT_NE(p0.x, boid_position(a.swarm, 0).x);
	for (unsigned i = 0; i < 64; ++i)
		EXPECT_TRUE(std::isfinite(boid_position(a.swarm, i).x));
}

}  // namespace swarming_test
