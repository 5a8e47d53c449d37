/*
 * Checks the simulators that run each frame: emitters, spawners, ageing, integrators, variable
 * copies, debug and field queries, vector programs and the per-cloud state they keep. Each test
 * builds simulator records, puts them in a cloud made by cloud_with, sets channels through a
 * CloudFixture, calls simulate and reads back the channels, the event stream or the raw state.
 * Events pile up in the fixture until a test empties them, so tests that count per frame clear
 * them first. Records run in the order listed, and several expected values depend on that.
 */
#include "application/particle/simulators.h"

#include "application/particle/cloud.h"
#include "tests/application/particle/particle_test_support.h"
#include "tools/vmasm/vector_assembler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvaron {

namespace particle_simulators_test_file {

using datagen::particle_operator;
using test::CloudFixture;

// A cloud of capacity 8 with position, velocity, last position, age, life,
// spawn and frame channels, running `simulators`.
datagen::ParticleCloudDesc cloud_with(std::vector<datagen::Bytes> simulators, uint32_t capacity = 8)
{
	datagen::ParticleCloudDesc c;
	c.capacity = capacity;
	c.channels = {{"position", 16}, {"velocity", 16}, {"last", 16}, {"age", 4}, {"life", 4}, {"spawn", 4}, {"frame", 4}};
	c.position_channel = "position";
	c.simulators = std::move(simulators);
	return c;
}

// Taken at capacity 8 but also used with a cloud of capacity 64, so the offsets must not depend on
// the capacity.
const datagen::ParticleLayout SL = cloud_with({}).layout();

}  // namespace particle_simulators_test_file

using namespace particle_simulators_test_file;

TEST(ParticleSimulators, rate_emitter_draws_its_rate_from_the_system_generator)
{
	// Rates between 0 and 100 show the draws: 100 u.
	CloudFixture f(test::one_cloud(cloud_with({particle_operator(11, test::rate_emitter_fields(0.0f, 100.0f))})));
	f.simulate(0.01f);
	// First frame: u = 0.2360680 (state 1013904223), 0.2360680 wanted, nothing emitted, rate kept.
	EXPECT_EQ(1013904223u, f.random.seed());
	EXPECT_TRUE(f.events.empty());
	float state[3];
	// The state is a 4-byte count followed by two floats, the second being the current rate; the
	// copy starts past the count.
	memcpy(state, cloud::simulator_data(*f.cloud) + 4, 8);
	EXPECT_NEAR(23.60680f, state[1], 1e-4f);
	// The rate drawn earlier still applies to this frame: 23.60680 * 0.05 = 1.180 joins the
	// carried 0.236 to make 1.416, hence one particle.
	f.simulate(0.05f);
	// 0.236 + 1.180 wanted: one particle, and the next rate is drawn: u = 0.2785669.
	const std::vector<test::Emit> e = test::emits(f.events);
	ASSERT_EQ(1u, e.size());
	EXPECT_EQ(1u, e[0].n);
	memcpy(state, cloud::simulator_data(*f.cloud) + 4, 8);
	EXPECT_NEAR(27.85669f, state[1], 1e-4f);
	unsigned emitted;
	memcpy(&emitted, cloud::simulator_data(*f.cloud), 4);
	EXPECT_EQ(1u, emitted);
}

TEST(ParticleSimulators, rate_emitter_emits_at_the_cloud_position_with_the_system_velocity)
{
	datagen::ParticleCloudDesc c = cloud_with({particle_operator(11, test::rate_emitter_fields(10.0f, 10.0f, 1, 2.0f))});
	c.offset[12] = 1.0f;  // the cloud sits 1 m along x from its system
	CloudFixture f(test::one_cloud(c, 2));
	f.velocity = {0, 0, 3};
	Matrix4x4 tm = matrix4x4_identity();
	set_translation(tm, {0, 5, 0});
	f.simulate(0.25f, 0.5f, 0.5f, tm);
	// 10/s scaled by 2 over 0.25 s: five particles into cloud 1.
	const std::vector<test::Emit> e = test::emits(f.events);
	// The emission point joins the cloud offset's x of 1 with the system's y of 5. A total of
	// exactly 5 is emitted at once, unlike the rate spawn, which holds back a total of exactly 1.
	ASSERT_EQ(1u, e.size());
	EXPECT_EQ(1u, e[0].cloud);
	EXPECT_EQ(5u, e[0].n);
	EXPECT_EQ(1.0f, e[0].pos.x);
	EXPECT_EQ(5.0f, e[0].pos.y);
	EXPECT_EQ(3.0f, e[0].vel.z);
}

TEST(ParticleSimulators, rate_spawn_carries_the_fraction_over)
{
	struct Row {
		float rate, dt;
		std::vector<unsigned> counts;  // particles asked for per frame
		float left;                    // the accumulator after the frames
	};
	// At 10/s the first frame's total is 1.0, not above 1, so nothing spawns; the second makes 2.0
	// and both come. At 5/s the totals run 0.5, 1.0, 1.5, so the third frame spawns one and leaves
	// 0.5 in the particle's spawn channel.
	const Row rows[] = {
	    // 1.0 exactly waits for the next frame.
	    {10.0f, 0.1f, {0, 2}, 0.0f},
	    {25.0f, 0.1f, {2, 3}, 0.0f},
	    {5.0f, 0.1f, {0, 0, 1}, 0.5f},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.rate);
		CloudFixture f(test::one_cloud(
		    cloud_with({particle_operator(7, {SL["position"], SL["spawn"], row.rate, 0u, SL["velocity"], 0.5f})})));
		f.set_vectors(SL["position"], {{1, 2, 3, 0}});
		f.set_vectors(SL["velocity"], {{2, 4, 6, 0}});
		f.set_floats(SL["spawn"], {0.0f});
		for (unsigned expected : row.counts) {
			f.events.resize(0);
			f.simulate(row.dt);
			const std::vector<test::Emit> e = test::emits(f.events);
			ASSERT_EQ(expected ? 1u : 0u, e.size());
			if (expected) {
				EXPECT_EQ(expected, e[0].n);
				EXPECT_EQ(3.0f, e[0].pos.z);
				EXPECT_EQ(3.0f, e[0].vel.z);
			}
		}
		EXPECT_NEAR(row.left, test::floats(*f.cloud, SL["spawn"])[0], 1e-6f);
	}
}

// The last position is left on the newest trail point, not on the particle, so leftover distance
// counts towards the next frame. At 2 per metre the spacing is 0.5: a move of 1.75 lays three
// points and carries 0.25 over.
TEST(ParticleSimulators, trail_spawn_lays_points_one_spacing_apart)
{
	struct Row {
		float per_meter;
		float moved;
		std::vector<float> at;  // x of each trail point
		float last;             // x of the last position after the frame
	};
	const Row rows[] = {
	    {2.0f, 1.75f, {0.5f, 1.0f, 1.5f}, 1.5f},
	    // Exactly one spacing: the test is strict.
	    {2.0f, 0.5f, {}, 0.0f},
	    {1.0f, 0.25f, {}, 0.0f},
	    // A density of 0 or less lays no trail (and never loops).
	    {0.0f, 5.0f, {}, 0.0f},
	    {-2.0f, 5.0f, {}, 0.0f},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(testing::Message() << row.per_meter << " per metre over " << row.moved);
		CloudFixture f(test::one_cloud(cloud_with(
		    {particle_operator(8, {SL["position"], SL["last"], row.per_meter, 0u, SL["velocity"], 2.0f})})));
		f.set_vectors(SL["position"], {{row.moved, 0, 0, 0}});
		f.set_vectors(SL["last"], {{0, 0, 0, 0}});
		f.set_vectors(SL["velocity"], {{0, 1, 0, 0}});
		f.simulate(0.1f);
		const std::vector<test::Emit> e = test::emits(f.events);
		ASSERT_EQ(row.at.size(), e.size());
		for (size_t i = 0; i < e.size(); ++i) {
			EXPECT_NEAR(row.at[i], e[i].pos.x, 1e-6f);
			EXPECT_EQ(1u, e[i].n);
			EXPECT_EQ(2.0f, e[i].vel.y);
		}
		EXPECT_NEAR(row.last, test::vectors(*f.cloud, SL["last"])[0].x, 1e-6f);
	}
}

// Near 1e12 neighbouring floats are 65536 apart, so subtracting a spacing of 0.01 changes nothing
// and the loop needs a cap on its points to end.
TEST(ParticleSimulators, trail_spawn_stops_after_its_most_points_in_one_frame)
{
	// A jump so far that taking a spacing off leaves the distance unchanged.
	CloudFixture f(test::one_cloud(
	    cloud_with({particle_operator(8, {SL["position"], SL["last"], 100.0f, 0u, SL["velocity"], 0.0f})})));
	f.set_vectors(SL["position"], {{1e12f, 0, 0, 0}});
	f.set_vectors(SL["last"], {{0, 0, 0, 0}});
	f.simulate(0.1f);
	EXPECT_EQ(65536u, test::emits(f.events).size());
}

// A burst fires once the elapsed time is strictly greater than its own, at most one per frame. The
// steps reach 0, 0.125, 0.25, 0.25 and 0.3: the two bursts at time 0 take a frame each, and the
// third waits at 0.25 and fires at 0.3.
TEST(ParticleSimulators, burst_emitter_fires_one_burst_a_frame_once_its_time_has_passed)
{
	CloudFixture f(test::one_cloud(cloud_with({particle_operator(12, test::burst_fields({{0.0f, 3}, {0.0f, 4}, {0.25f, 5}, {0.3f, -1}}))})));
	std::vector<unsigned> fired;
	const float dts[] = {0.0f, 0.125f, 0.125f, 0.0f, 0.05f};
	for (float dt : dts) {
		f.events.resize(0);
		f.simulate(dt);
		const std::vector<test::Emit> e = test::emits(f.events);
		fired.push_back(e.empty() ? 0u : e[0].n);
	}
	// t = 0 fires nothing; 0.25 exactly waits; a negative count passes on as its unsigned value.
	EXPECT_EQ((std::vector<unsigned>{0, 3, 4, 0, 5}), fired);
	// The time is now 0.4, past the last burst's 0.3. Its count of -1 reaches the event as the
	// same 32 bits.
	f.events.resize(0);
	f.simulate(0.1f);
	ASSERT_EQ(1u, test::emits(f.events).size());
	EXPECT_EQ(0xFFFFFFFFu, test::emits(f.events)[0].n);
}

TEST(ParticleSimulators, lifetime_age_kills_past_life_and_ages_the_moved_particle_once)
{
	CloudFixture f(test::one_cloud(cloud_with({particle_operator(0, {SL["age"], SL["life"]})})));
	// The step makes the ages 0.6, 0.5, 0.4 and 0.5. The last alone exceeds its life, 0.45, and as
	// it holds the end slot the others keep their places.
	f.set_floats(SL["life"], {1.0f, 0.5f, 2.0f, 0.45f});
	f.set_floats(SL["age"], {0.5f, 0.4f, 0.3f, 0.4f});
	f.simulate(0.1f);
	// Particle 1 reaches its life exactly and lives; 3 passes it and dies.
	EXPECT_EQ(3u, f.cloud->n);
	EXPECT_EQ(3u, f.cloud->draw_n);
	EXPECT_EQ((std::vector<float>{0.6f, 0.5f, 0.4f}), test::floats(*f.cloud, SL["age"]));
	// Particle 0 dies: the last particle (age 0.4) moves in and is aged once.
	f.set_floats(SL["life"], {0.5f, 2.0f, 2.0f});
	// Slot 0 reaches 0.55 and dies. The particle moved in from the end has not been aged in this
	// pass, so the slot must be visited again: 0.4 becomes 0.5.
	f.set_floats(SL["age"], {0.45f, 1.0f, 0.4f});
	f.simulate(0.1f);
	EXPECT_EQ((std::vector<float>{0.5f, 1.1f}), test::floats(*f.cloud, SL["age"]));
	// Killing the last particle ends the pass.
	f.set_floats(SL["life"], {0.0f});
	f.set_floats(SL["age"], {0.0f});
	f.simulate(0.1f);
	EXPECT_EQ(0u, f.cloud->n);
}

// Over clouds long enough to be walked four particles at a time, the result
// is the plain walk's: age, kill by moving the last one in, look again.
TEST(ParticleSimulators, lifetime_age_over_many_particles_matches_the_plain_walk)
{
	struct Row {
		const char* what;
		unsigned n;
		unsigned dying_every;  // particle i is past its life when i % dying_every == 0; 0: none
	};
	// Counts of 37 and 23 are not multiples of four, so the remainder after the groups is walked
	// too; 64 fills the cloud.
	const Row rows[] = {{"none dies", 37, 0}, {"one in seven", 37, 7}, {"every other", 40, 2}, {"all", 23, 1},
	                    {"the last few", 64, 61}};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		CloudFixture f(test::one_cloud(cloud_with({particle_operator(0, {SL["age"], SL["life"]})}, 64)));
		std::vector<float> age(row.n), life(row.n);
		for (unsigned i = 0; i < row.n; ++i) {
			life[i] = 1.0f + 0.01f * static_cast<float>(i);
			// With dying_every set, the chosen particles start exactly at their life, so the 0.1
			// step carries them past it. Lives differ by 0.01 from one particle to the next, which
			// exposes a life moved to the wrong slot.
			age[i] = row.dying_every && i % row.dying_every == 0 ? life[i] : 0.5f * static_cast<float>(i % 3);
		}
		f.set_floats(SL["life"], life);
		f.set_floats(SL["age"], age);
		// Positions say which particle ends where.
		std::vector<Vector4> pos;
		for (unsigned i = 0; i < row.n; ++i)
			pos.push_back({static_cast<float>(i), 0, 0, 0});
		f.set_vectors(SL["position"], pos);
		f.cloud->n = row.n;

		std::vector<float> ref_age = age, ref_life = life, ref_x;
		for (unsigned i = 0; i < row.n; ++i)
			ref_x.push_back(static_cast<float>(i));
		unsigned i = 0;
		// i stays put after a kill, so the particle moved in is aged and tested in turn and may
		// die as well. When i is the last slot the copies change nothing and the pop ends the
		// walk.
		while (i < ref_age.size()) {
			ref_age[i] += 0.1f;
			if (ref_age[i] > ref_life[i]) {
				ref_age[i] = ref_age.back(), ref_life[i] = ref_life.back(), ref_x[i] = ref_x.back();
				ref_age.pop_back(), ref_life.pop_back(), ref_x.pop_back();
			} else {
				++i;
			}
		}

		f.simulate(0.1f);
		ASSERT_EQ(ref_age.size(), f.cloud->n);
		// Compared for exact equality and in slot order, so the walk by fours must do the same
		// single addition per particle and fill gaps in the same order.
		EXPECT_EQ(ref_age, test::floats(*f.cloud, SL["age"]));
		EXPECT_EQ(ref_life, test::floats(*f.cloud, SL["life"]));
		std::vector<float> x;
		for (const Vector3& v : test::vectors(*f.cloud, SL["position"]))
			x.push_back(v.x);
		EXPECT_EQ(ref_x, x);
	}
}

TEST(ParticleSimulators, advance_frame_loops_clamps_or_follows_the_lifetime)
{
	struct Row {
		bool loop, synch;
		float frame, age, life;
		float expected;
	};
	// Frames run from 2 to 5 at 10 per second, so a step adds 1. Looping takes 5.3 to 6.3, less
	// the cycle's 4 frames 2.3; clamping stops at 5. Following the lifetime gives 2 + 3 * age /
	// life, so age 1 of 2 yields 3.5.
	const Row rows[] = {
	    {true, false, 5.3f, 0, 1, 2.3f},   {false, false, 5.3f, 0, 1, 5.0f}, {true, false, 3.0f, 0, 1, 4.0f},
	    {false, true, 0, 0.0f, 2.0f, 2.0f}, {false, true, 0, 2.0f, 2.0f, 5.0f}, {false, true, 0, 1.0f, 2.0f, 3.5f},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(testing::Message() << row.loop << row.synch << " frame " << row.frame << " age " << row.age);
		const uint32_t flags = (row.loop ? 1u : 0u) | (row.synch ? 0x100u : 0u);
		CloudFixture f(test::one_cloud(
		    cloud_with({particle_operator(4, {SL["frame"], SL["age"], SL["life"], 2u, 5u, flags, 10.0f})})));
		f.set_floats(SL["frame"], {row.frame});
		f.set_floats(SL["age"], {row.age});
		f.set_floats(SL["life"], {row.life});
		f.simulate(0.1f);
		EXPECT_NEAR(row.expected, test::floats(*f.cloud, SL["frame"])[0], 1e-5f);
	}
}

TEST(ParticleSimulators, integrators_step_their_channels)
{
	// The acceleration comes first, so the position moves with the new velocity: z speed is -10 *
	// 0.5 = -5, then z is -5 * 0.5 = -2.5. With the first two swapped, z would stay 0.
	std::vector<datagen::Bytes> sims = {
	    particle_operator(3, {SL["velocity"], 0.0f, 0.0f, -10.0f}),
	    particle_operator(1, {SL["position"], SL["velocity"]}),
	    particle_operator(23, {SL["spawn"], SL["life"]}),
	    particle_operator(19, {SL["frame"], SL["life"]}),
	};
	CloudFixture f(test::one_cloud(cloud_with(sims)));
	f.set_vectors(SL["velocity"], {{1, 0, 0, 0}, {0, 2, 0, 0}});
	f.set_vectors(SL["position"], {{0, 0, 0, 0}, {1, 1, 1, 0}});
	f.set_floats(SL["life"], {2.0f, 3.0f});
	f.set_floats(SL["spawn"], {0.0f, 1.0f});
	f.set_floats(SL["frame"], {1.5f, 2.0f});
	f.simulate(0.5f);
	const std::vector<Vector3> p = test::vectors(*f.cloud, SL["position"]);
	EXPECT_EQ(0.5f, p[0].x);
	EXPECT_EQ(-2.5f, p[0].z);
	EXPECT_EQ(2.0f, p[1].y);
	// spawn grows by life times the step, 1 + 3 * 0.5 = 2.5, while frame is multiplied by life
	// without the step, 2 * 3 = 6.
	EXPECT_EQ((std::vector<float>{1.0f, 2.5f}), test::floats(*f.cloud, SL["spawn"]));
	EXPECT_EQ((std::vector<float>{3.0f, 6.0f}), test::floats(*f.cloud, SL["frame"]));
}

TEST(ParticleSimulators, scaled_integration_reads_its_curve_and_variable)
{
	struct Row {
		uint32_t variable;
		bool over_system;
		float expected_x;
	};
	// Curve 0 at relative age 0 rising to 9 at 1; the particle is at age/life 0.5.
	const Row rows[] = {{datagen::PARTICLE_NONE, false, 4.5f}, {0u, false, 9.0f}, {datagen::PARTICLE_NONE, true, 9.0f}};
	// Velocity and step are both 1, so x shows the scale itself. Halfway along the ten values the
	// curve gives 4.5, and the variable's x of 2 doubles it; with 7 in y and z, reading a wrong
	// lane would show.
	for (const Row& row : rows) {
		datagen::ParticleWords w = {SL["position"], SL["velocity"], SL["age"], SL["life"]};
		for (const auto& x : datagen::particle_curve({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}))
			w.push_back(x);
		w.push_back(row.over_system ? 1u : 0u);
		w.push_back(row.variable);
		datagen::ParticleEffectDesc e = test::one_cloud(cloud_with({particle_operator(2, w)}));
		e.variables = {{"k", {2.0f, 7.0f, 7.0f}}};
		CloudFixture f(e, {{2.0f, 7.0f, 7.0f}});
		f.set_vectors(SL["velocity"], {{1, 0, 0, 0}});
		f.set_vectors(SL["position"], {{0, 0, 0, 0}});
		f.set_floats(SL["age"], {1.0f});
		f.set_floats(SL["life"], {2.0f});
		// The second argument is the system's relative age; at 1 it picks the curve's end value,
		// 9, for the row that runs over the system.
		f.simulate(1.0f, 1.0f);
		EXPECT_NEAR(row.expected_x, test::vectors(*f.cloud, SL["position"])[0].x, 1e-5f);
	}
}

TEST(ParticleSimulators, fast_forward_static_ages_slow_particles_up_to_its_end)
{
	CloudFixture f(test::one_cloud(
	    cloud_with({particle_operator(14, {SL["age"], SL["life"], SL["velocity"], 1.0f, 0.5f, 1.0f, 11.0f})})));
	// No other simulator ages these particles, so the gain is (11 - 1) * 0.1 = 1 s. Particle 1
	// would reach 9.5 but is held at 10 - 1 = 9. Particle 2 is too fast at speed 2, and particle 3
	// sits exactly on the start time of 0.5, which is not past it.
	f.set_vectors(SL["velocity"], {{0, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}});
	f.set_floats(SL["life"], {10.0f, 10.0f, 10.0f, 10.0f});
	f.set_floats(SL["age"], {1.0f, 8.5f, 1.0f, 0.5f});
	f.simulate(0.1f);
	// +1 s for the slow one; the second stops at life - end time; the fast one
	// and the one not past the start time are left alone.
	EXPECT_EQ((std::vector<float>{2.0f, 9.0f, 1.0f, 0.5f}), test::floats(*f.cloud, SL["age"]));
}

TEST(ParticleSimulators, ray_and_variable_copies_read_the_system_variables)
{
	datagen::ParticleEffectDesc e = test::one_cloud(cloud_with(
	    {particle_operator(17, {SL["position"], SL["velocity"], SL["spawn"], 0u, 1u}), particle_operator(18, {SL["frame"], 1u, 2u})}));
	e.variables = {{"from", {0, 0, 0}}, {"to", {0, 3, 4}}};
	CloudFixture f(e, {{0, 0, 0}, {0, 3, 4}});
	f.set_floats(SL["age"], {0, 0});
	f.simulate(0.1f);
	// Both particles get the same values, since these derive from the variables alone: half of (0,
	// 3, 4) gives y 1.5 and z 2, and the length is sqrt(9 + 16) = 5. The copy takes component 2 of
	// variable 1, which is 4.
	for (unsigned i = 0; i < 2; ++i) {
		EXPECT_EQ(1.5f, test::vectors(*f.cloud, SL["position"])[i].y);
		EXPECT_EQ(2.0f, test::vectors(*f.cloud, SL["velocity"])[i].z);
		EXPECT_EQ(5.0f, test::floats(*f.cloud, SL["spawn"])[i]);
		EXPECT_EQ(4.0f, test::floats(*f.cloud, SL["frame"])[i]);
	}
}

TEST(ParticleSimulators, debug_draw_sends_each_motion_and_keeps_the_position)
{
	CloudFixture f(test::one_cloud(cloud_with({particle_operator(15, {SL["position"], SL["last"]})})));
	f.simulate(0.1f);
	EXPECT_TRUE(f.events.empty());
	f.set_vectors(SL["position"], {{1, 2, 3, 0}, {4, 5, 6, 0}});
	f.set_vectors(SL["last"], {{0, 0, 0, 0}, {7, 8, 9, 0}});
	f.simulate(0.1f);
	// A type, a count, then 24 bytes per particle: where it was, then where it is. Asserted
	// because the copies below read that far.
	ASSERT_EQ(4u + 4u + 2u * 24u, f.events.size());
	EXPECT_EQ("03000000" "02000000", datagen::hex(datagen::Bytes(f.events.begin(), f.events.begin() + 8)));
	float line[12];
	memcpy(line, f.events.begin() + 8, sizeof(line));
	EXPECT_EQ((std::vector<float>{0, 0, 0, 1, 2, 3, 7, 8, 9, 4, 5, 6}), std::vector<float>(line, line + 12));
	// The position becomes the last one after it is sent, so the next frame's line starts where
	// this one ends.
	EXPECT_EQ(4.0f, test::vectors(*f.cloud, SL["last"])[1].x);
}

TEST(ParticleSimulators, vector_field_queries_send_the_bounds_and_positions)
{
	CloudFixture f(test::one_cloud(cloud_with({particle_operator(24, {SL["position"], SL["velocity"], datagen::id32("wind")})})));
	f.simulate(0.1f);
	EXPECT_TRUE(f.events.empty());
	f.set_vectors(SL["position"], {{0, 0, 0, 0}, {1, -2, 3, 0}, {-1, 5, 0, 0}});
	f.simulate(0.1f);
	ASSERT_EQ(4u + 40u + 48u, f.events.size());
	float bounds[6];
	// Past the type word the bounds lie at byte 12, the count at 36 and the positions after it, 16
	// bytes each. Bounds are taken per component: the minimum has x from the third particle and y
	// from the second.
	memcpy(bounds, f.events.begin() + 4 + 12, sizeof(bounds));
	EXPECT_EQ((std::vector<float>{-1, -2, 0, 1, 5, 3}), std::vector<float>(bounds, bounds + 6));
	unsigned n;
	memcpy(&n, f.events.begin() + 4 + 36, 4);
	EXPECT_EQ(3u, n);
}

TEST(ParticleSimulators, a_vector_program_sees_the_step_and_the_cloud_position)
{
	// Registers follow the record's channel list, so r0 is the position and r1 the velocity; r2 is
	// scratch with no channel behind it. Particle 0 gets z = 0 + 6 * 0.5 + 10 = 13.
	const vmasm::VectorProgram program = vmasm::vector_program(
	    "multiply r2, r1, $dt(0,0,0,0); add r0, r0, r2; add r0, r0, $tm_t(0,0,0,0); end");
	const std::vector<char> bytes = vmasm::vector_resource(program, 1, 3);
	datagen::ParticleCloudDesc c = cloud_with({datagen::particle_vector_program(26, {SL["position"], SL["velocity"]}, bytes),
	                                           particle_operator(23, {SL["spawn"], SL["life"]})});
	CloudFixture f(test::one_cloud(c));
	f.set_vectors(SL["velocity"], {{2, 4, 6, 0}, {1, 1, 1, 0}});
	f.set_vectors(SL["position"], {{0, 0, 0, 0}, {1, 0, 0, 0}});
	f.set_floats(SL["life"], {1.0f, 1.0f});
	f.set_floats(SL["spawn"], {0.0f, 0.0f});
	Matrix4x4 tm = matrix4x4_identity();
	set_translation(tm, {0, 0, 10});
	f.simulate(0.5f, 0.0f, 0.0f, tm);
	const std::vector<Vector3> p = test::vectors(*f.cloud, SL["position"]);
	EXPECT_EQ(1.0f, p[0].x);
	EXPECT_EQ(13.0f, p[0].z);
	EXPECT_EQ(1.5f, p[1].x);
	// The record after the program is read where the program ends.
	EXPECT_EQ((std::vector<float>{0.5f, 0.5f}), test::floats(*f.cloud, SL["spawn"]));
	// The effect's own bytes keep the program as written.
	const char* stream = reinterpret_cast<const char*>(&f.effect.resource()) + 28 + 196 + 4 + 72;
	// Compared after the run, so a step that altered the effect's bytes in place would fail here.
	// The 4 and 72 in the offset are the kind word and the fields ahead of a program in its
	// record.
	EXPECT_EQ(0, memcmp(stream, bytes.data(), bytes.size()));
}

TEST(ParticleSimulators, a_vector_program_sees_every_global_in_all_its_lanes)
{
	const vmasm::VectorProgram program =
	    vmasm::vector_program("copy r0, $dt(0,0,0,0); copy r1, $tm_t(0,0,0,0); copy r2, $t(0,0,0,0); end");
	const std::vector<char> bytes = vmasm::vector_resource(program, 1, 3);
	// The channel order decides where each global lands: dt in last, the cloud's position in
	// velocity and the time, 7.5, in position.
	CloudFixture f(test::one_cloud(cloud_with(
	    {datagen::particle_vector_program(26, {SL["last"], SL["velocity"], SL["position"]}, bytes)})));
	f.set_vectors(SL["velocity"], {{9, 9, 9, 9}, {9, 9, 9, 9}});
	Matrix4x4 tm = matrix4x4_identity();
	set_translation(tm, {1, 2, 3});
	f.simulate(0.25f, 0.0f, 7.5f, tm);
	Particles p(*f.cloud, 2);
	for (unsigned i = 0; i < 2; ++i) {
		// _mm_store_ps requires addresses aligned to 16 bytes, which a plain float array does not
		// promise.
		alignas(16) float dt[4], t[4], at[4];
		_mm_store_ps(dt, ParticlesVector4I(p, SL["last"])[i].v);
		_mm_store_ps(at, ParticlesVector4I(p, SL["velocity"])[i].v);
		_mm_store_ps(t, ParticlesVector4I(p, SL["position"])[i].v);
		EXPECT_EQ((std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}), std::vector<float>(dt, dt + 4));
		EXPECT_EQ((std::vector<float>{1, 2, 3, 0}), std::vector<float>(at, at + 4));
		// The cloud's bounds then set the position's w.
		EXPECT_EQ((std::vector<float>{7.5f, 7.5f, 7.5f}), std::vector<float>(t, t + 3));
	}
	// A program of no channels still runs, and the stream goes on after it.
	const std::vector<char> none = vmasm::vector_resource(vmasm::vector_program("copy r0, $dt(0,0,0,0); end"), 1, 1);
	// Even with an empty channel list the record keeps its full 72 bytes of fields, so the program
	// starts at the same place.
	const datagen::Bytes record = datagen::particle_vector_program(26, {}, none);
	EXPECT_EQ(4u + 72u + none.size(), record.size());
	CloudFixture g(test::one_cloud(cloud_with({record, particle_operator(23, {SL["spawn"], SL["life"]})})));
	g.set_floats(SL["life"], {2.0f});
	g.simulate(0.5f);
	EXPECT_EQ(1.0f, test::floats(*g.cloud, SL["spawn"])[0]);
}

TEST(ParticleSimulators, stateful_kinds_take_their_state_one_after_another_and_a_grid_its_heights)
{
	// wind (8 bytes of state), grid collision (its pointer, then from the next
	// 8 bytes the grid and 3 x 3 heights), local space (68), then a burst
	// emitter whose state comes after theirs.
	datagen::Bytes wind = particle_operator(9, datagen::ParticleWords(36, 0u));
	datagen::ParticleWords grid_fields(9, 0u);
	grid_fields[7] = 3u;
	datagen::Bytes grid = particle_operator(13, grid_fields);
	datagen::Bytes local = particle_operator(16, datagen::ParticleWords(4, 0u));
	for (bool with_rate_emitter : {false, true}) {
		SCOPED_TRACE(with_rate_emitter);
		// A rate emitter's 12 bytes first leave the grid's pointer at 20 and
		// the grid at 32.
		std::vector<datagen::Bytes> sims = {wind, grid, local, particle_operator(12, test::burst_fields({{0.0f, 2}}))};
		if (with_rate_emitter)
			sims.insert(sims.begin(), particle_operator(11, test::rate_emitter_fields(0.0f, 0.0f)));
		const unsigned before = with_rate_emitter ? 12 : 0;
		// Without the rate emitter, wind lies at 0, the grid's pointer at 8, the grid at 16, its
		// heights at 40, local space at 76 and the burst at 144, 152 bytes in all. With it the
		// pointer ends at 28, rounded up to 32 for the grid.
		const unsigned grid_at = with_rate_emitter ? 32 : 16;
		CloudFixture f(test::one_cloud(cloud_with(sims)));
		EXPECT_EQ(grid_at + 24u + 36u + 68u + 8u, f.cloud->resource.simulator_runtime_data_size);
		f.simulate(0.1f);
		char* state = cloud::simulator_data(*f.cloud);
		// The sample request names the grid, which lies in the state past the pointer.
		const char* p = f.events.begin();
		unsigned type;
		memcpy(&type, p, 4);
		ASSERT_EQ(2u, type);
		CollisionGrid* g;
		// Pointers can lie at offsets that are not multiples of 8, such as 4 here and 20 in the
		// state, so they are copied out and not read through a cast.
		memcpy(static_cast<void*>(&g), p + 4, sizeof(g));
		EXPECT_EQ(reinterpret_cast<CollisionGrid*>(state + grid_at), g);
		CollisionGrid* kept;
		memcpy(static_cast<void*>(&kept), state + before + 8, sizeof(kept));
		EXPECT_EQ(g, kept);
		EXPECT_EQ(reinterpret_cast<float*>(state + grid_at + 24), g->z);
		EXPECT_EQ(3u, g->cells);
		for (unsigned i = 0; i < 9; ++i)
			EXPECT_EQ(-10000.0f, collision_grid::height(*g, i));
		// The grid's request takes the first 20 bytes, ahead of the burst because the grid's
		// record comes first. It is cut off so that the rest begins with the burst's event.
		Array<char> rest(memory_globals::default_allocator());
		rest.resize(f.events.size() - 20);
		memcpy(rest.begin(), p + 20, rest.size());
		ASSERT_EQ(1u, test::emits(rest).size());
		unsigned fired;
		// The burst's state begins where the earlier ones end, so a 1 here shows that the offsets
		// of all states before it add up.
		memcpy(&fired, state + grid_at + 24 + 36 + 68, 4);
		EXPECT_EQ(1u, fired);
	}
}

}  // namespace kelvaron
