/*
 * Runs one particle operator at a time on a small cloud and compares the channels it leaves with
 * values worked out by hand. field_cloud lays out the channels and WF holds where they sit, so the
 * operator's words and the test's reads and writes agree. A test fills channels, calls simulate
 * and reads them back. The noise functions are checked directly, while the operators run with
 * noise amplitudes of 0 so that their results can be predicted.
 */
#include "application/particle/simulators.h"

#include "application/particle/cloud.h"
#include "tests/application/particle/particle_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvaron {

namespace particle_field_simulators_test_file {

using datagen::particle_operator;
using test::CloudFixture;

// The channel list has to be the same for each cloud here: WF is taken from a cloud without
// simulators, and its offsets are then used in the others.
datagen::ParticleCloudDesc field_cloud(std::vector<datagen::Bytes> simulators)
{
	datagen::ParticleCloudDesc c;
	c.capacity = 8;
	c.channels = {{"position", 16}, {"velocity", 16}, {"wind", 16},   {"tangent", 16},
	              {"age", 4},       {"life", 4},      {"rotation", 4}, {"speed", 4}};
	c.position_channel = "position";
	c.simulators = std::move(simulators);
	return c;
}

const datagen::ParticleLayout WF = field_cloud({}).layout();

void expect_field_near(const Vector3& want, const Vector3& got, float eps = 1e-6f)
{
	EXPECT_NEAR(want.x, got.x, eps);
	EXPECT_NEAR(want.y, got.y, eps);
	EXPECT_NEAR(want.z, got.z, eps);
}

// Builds the wind operator's words in the order of its record: channels, pull, four amplitudes,
// four frequencies, jitter, base wind, curve. One amplitude serves all four octaves, so 0 silences
// them whatever their frequencies.
datagen::ParticleWords wind_fields(float coefficient, float amplitude, float jitter, const Vector3& base, float scale)
{
	datagen::ParticleWords w = {WF["velocity"], WF["age"], WF["life"], coefficient};
	for (int i = 0; i < 4; ++i)
		w.push_back(amplitude);
	for (float f : {1.0f, 2.0f, 4.0f, 8.0f})
		w.push_back(f);
	w.push_back(jitter);
	for (float f : {base.x, base.y, base.z})
		w.push_back(f);
	for (const datagen::ParticleWord& x : datagen::particle_flat_curve(scale))
		w.push_back(x);
	return w;
}

// Turns x to +y and y to -x, so a direction of (1, 0, 2) becomes (0, 1, 2).
Matrix4x4 quarter_turn_at(const Vector3& t)
{
	Matrix4x4 tm = matrix4x4_identity();
	tm.v[0] = 0, tm.v[1] = 1, tm.v[4] = -1, tm.v[5] = 0;
	set_translation(tm, t);
	return tm;
}

}  // namespace particle_field_simulators_test_file

using namespace particle_field_simulators_test_file;

TEST(ParticleFieldSimulators, the_noise_follows_its_generator_in_f32)
{
	expect_field_near({-0.5278641f, -0.4428662f, 0}, particle_simulators::wind::noise(0, 0));
	expect_field_near({-0.5270889f, -0.2614586f, 0}, particle_simulators::wind::noise(1, 0));
	// The key is a XOR b.
	EXPECT_EQ(particle_simulators::wind::noise(6, 3), particle_simulators::wind::noise(5, 0));
	EXPECT_EQ(particle_simulators::wind::noise(3, 7), particle_simulators::wind::smooth_noise(3.0f, 7));
	// Halfway between times 0 and 1 the result is the mean of the two values above: (-0.5278641 -
	// 0.5270889) / 2 = -0.5274765.
	expect_field_near({-0.5274765f, -0.3521624f, 0}, particle_simulators::wind::smooth_noise(0.5f, 0));
	// Times far out of an int's range, and NaN, are taken as the processor's
	// conversion leaves them rather than converted undefined.
	for (float t : {3e9f, -3e9f, NAN})
		(void)particle_simulators::wind::smooth_noise(t, 0);
	// Only the two octaves asked for are summed. The second samples at 0.25 × 2 = 0.5 under key 8
	// instead of 9, and its amplitude halves it.
	const float amplitude[4] = {1, 0.5f, 0, 0}, frequency[4] = {1, 2, 0, 0};
	const Vector3 w = particle_simulators::wind::wind(0.25f, 2, amplitude, frequency, 9);
	expect_field_near(particle_simulators::wind::smooth_noise(0.25f, 9) + particle_simulators::wind::smooth_noise(0.5f, 8) * 0.5f,
	            w);
	EXPECT_EQ((Vector3{0, 0, 0}), particle_simulators::wind::wind(0.25f, 0, amplitude, frequency, 9));

	// The last field is the period: with 0.5, the times 0.2 and 0.49 share one sample and 0.5
	// starts the next.
	particle_simulators::air_resistance::Resource r{0, 0, 1.0f, 1.0f, 0.5f};
	const Vector4I n = particle_simulators::air_resistance::noise(r, 0.2f, 0);
	expect_field_near({-0.4428662f, 0.6390675f, 0}, vector3(n));
	EXPECT_EQ(0.0f, get_w(n));
	// It holds for a period, and its key changes with the seed (the slot).
	EXPECT_EQ(vector3(n), vector3(particle_simulators::air_resistance::noise(r, 0.49f, 0)));
	EXPECT_NE(vector3(n), vector3(particle_simulators::air_resistance::noise(r, 0.5f, 0)));
	EXPECT_NE(vector3(n), vector3(particle_simulators::air_resistance::noise(r, 0.2f, 1)));
	r.noise_period = 0.0f;
	(void)particle_simulators::air_resistance::noise(r, 0.2f, 0);
}

TEST(ParticleFieldSimulators, wind_pulls_velocities_toward_its_field_at_most_all_the_way)
{
	// No noise and no base wind: the target is 0, pulled at k × curve.
	CloudFixture f(test::one_cloud(field_cloud({particle_operator(9, wind_fields(2.0f, 0.0f, 0.0f, {0, 0, 0}, 0.5f))})));
	f.set_floats(WF["life"], {1.0f, 1.0f});
	f.set_vectors(WF["velocity"], {{4, 0, 0, 0}, {0, -2, 8, 0}});
	const unsigned before = global_random().seed();
	f.simulate(0.25f);
	EXPECT_NE(before, global_random().seed());
	std::vector<Vector3> v = test::vectors(*f.cloud, WF["velocity"]);
	// The pull is 2 × 0.5 × 0.25 = 0.25, so each velocity loses a quarter: 4 becomes 3 and 8
	// becomes 6.
	expect_field_near({3, 0, 0}, v[0]);
	expect_field_near({0, -1.5f, 6}, v[1]);
	// Above 1 the pull is 1: a curve of 1 sets the target at once; here the
	// base wind, turned into the cloud's axes.
	CloudFixture g(test::one_cloud(field_cloud({particle_operator(9, wind_fields(10.0f, 0.0f, 0.0f, {1, 0, 2}, 1.0f))})));
	g.set_floats(WF["life"], {1.0f});
	g.set_vectors(WF["velocity"], {{4, 4, 4, 4}});
	g.simulate(0.5f, 0, 0, quarter_turn_at({7, 7, 7}));
	// The raw pull is 10 × 1 × 0.5 = 5; without the limit x would go from 4 to 4 - 4 × 5 = -16
	// instead of stopping at 0.
	expect_field_near({0, 1, 2}, test::vectors(*g.cloud, WF["velocity"])[0]);
	Particles p(*g.cloud, 1);
	EXPECT_EQ(0.0f, get_w(ParticlesVector4I(p, WF["velocity"])[0]));
	// The seed is drawn once: the clock has moved.
	const unsigned after = global_random().seed();
	g.simulate(0.5f);
	EXPECT_EQ(after, global_random().seed());
}

TEST(ParticleFieldSimulators, air_resistance_is_not_limited_and_overshoots)
{
	struct Case {
		float k;
		float want;
	};
	// Target (1, 0, 0) from 0 with no noise: k of 1.5 overshoots, 2 mirrors, 3 grows.
	const Case cases[] = {{0.5f, 0.5f}, {1.5f, 1.5f}, {2.0f, 2.0f}, {3.0f, 3.0f}};
	for (const Case& c : cases) {
		CloudFixture f(test::one_cloud(field_cloud({particle_operator(25, {WF["wind"], WF["velocity"], c.k, 0.0f, 1.0f})})));
		f.set_vectors(WF["wind"], {{1, 0, 0, 0}});
		f.set_vectors(WF["velocity"], {{0, 0, 0, 0}});
		f.simulate(1.0f);
		EXPECT_FLOAT_EQ(c.want, test::vectors(*f.cloud, WF["velocity"])[0].x) << c.k;
		f.simulate(1.0f);
		// The second step pulls from where the first ended: 1.5 comes back to 0.75, 2 returns to
		// 0, and 3 swings out to -3.
		EXPECT_FLOAT_EQ(c.want + (1.0f - c.want) * c.k, test::vectors(*f.cloud, WF["velocity"])[0].x) << c.k;
	}
}

TEST(ParticleFieldSimulators, spirals_turn_about_the_cloud_axis_and_boxes_wrap)
{
	datagen::ParticleWords spiral = {WF["position"], WF["velocity"], WF["rotation"], WF["speed"], WF["life"], WF["age"]};
	for (const datagen::ParticleWord& x : datagen::particle_flat_curve(1.0f))
		spiral.push_back(x);
	// The closing word picks the age at which the curve is read: 0 for the particle's own, 1 for
	// the system's.
	spiral.push_back(0);
	{
		CloudFixture f(test::one_cloud(field_cloud({particle_operator(20, spiral)})));
		f.set_floats(WF["life"], {1.0f, 1.0f});
		f.set_floats(WF["speed"], {2.0f, 0.0f});
		f.set_floats(WF["rotation"], {0.0f, 1.0f});
		f.set_vectors(WF["position"], {{2, 0, 0, 5}, {0, 0, 3, 0}});
		f.set_vectors(WF["velocity"], {{0, 1, 0, 5}, {1, 0, 0, 0}});
		f.simulate(0.5f);
		const std::vector<Vector3> p = test::vectors(*f.cloud, WF["position"]);
		// Speed 2 at distance 2 is 1 radian a second, so half a second turns by 0.5: 2 cos 0.5 =
		// 1.7551651 and 2 sin 0.5 = 0.9588511.
		expect_field_near({1.7551651f, 0.9588511f, 0}, p[0]);
		const std::vector<Vector3> v = test::vectors(*f.cloud, WF["velocity"]);
		expect_field_near({-0.4794255f, 0.8775826f, 0}, v[0]);
		// On the axis the distance is taken as 1.
		expect_field_near({0, 0, 3}, p[1]);
		// With a speed of 0 the turn comes from the rotation channel alone, 1 × 0.5. The velocity
		// still turns although the position on the axis cannot move.
		expect_field_near({std::cos(0.5f), std::sin(0.5f), 0}, v[1]);
		Particles q(*f.cloud, 1);
		EXPECT_EQ(0.0f, get_w(ParticlesVector4I(q, WF["velocity"])[0]));
	}
	{
		datagen::ParticleWords by_system = spiral;
		by_system.back() = 1;
		CloudFixture f(test::one_cloud(field_cloud({particle_operator(20, by_system)})));
		// The curve at the system's age: the particles' own (a life of 0) is not read.
		f.set_floats(WF["life"], {0.0f});
		f.set_floats(WF["speed"], {2.0f});
		f.set_vectors(WF["position"], {{2, 0, 0, 0}});
		f.simulate(0.5f, 0.3f);
		expect_field_near({1.7551651f, 0.9588511f, 0}, test::vectors(*f.cloud, WF["position"])[0]);
	}
	{
		CloudFixture f(test::one_cloud(field_cloud({particle_operator(10, {WF["position"], -1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f})})));
		f.set_vectors(WF["position"], {{-1.2f, 0, 0, 3}, {1.2f, 0.5f, -1, 0}, {5.5f, 0, 0, 0}});
		f.simulate(0.1f);
		const std::vector<Vector3> p = test::vectors(*f.cloud, WF["position"]);
		// A particle outside lands on the opposite face and its overshoot is dropped: -1.2 goes to
		// 1, not 0.8, and 5.5 reaches -1 in one step. A coordinate already on a face, like the
		// second particle's z of -1, stays.
		EXPECT_EQ((Vector3{1, 0, 0}), p[0]);
		EXPECT_EQ((Vector3{-1, 0.5f, -1}), p[1]);
		EXPECT_EQ(-1.0f, p[2].x);
		// The box moves with the cloud.
		f.set_vectors(WF["position"], {{5.5f, 0, 0, 0}});
		// Centred on x = 5 the box spans 4 to 6, so 5.5 is now inside and stays put.
		Matrix4x4 tm = matrix4x4_identity();
		set_translation(tm, {5, 0, 0});
		f.simulate(0.1f, 0, 0, tm);
		EXPECT_EQ((Vector3{5.5f, 0, 0}), test::vectors(*f.cloud, WF["position"])[0]);
	}
}

TEST(ParticleFieldSimulators, local_space_carries_the_particles_with_the_cloud)
{
	CloudFixture f(test::one_cloud(field_cloud({particle_operator(
	    16, {WF["position"], WF["tangent"], datagen::PARTICLE_NONE, WF["velocity"]})})));
	f.set_vectors(WF["tangent"], {{1, 0, 0, 0}});
	f.set_vectors(WF["velocity"], {{0, 2, 0, 0}});
	f.set_vectors(WF["position"], {{1, 2, 3, 0}});
	Matrix4x4 tm = matrix4x4_identity();
	// Starting from the identity leaves the position alone; the later steps apply the change from
	// the pose before.
	f.simulate(0.1f, 0, 0, tm);
	EXPECT_EQ((Vector3{1, 2, 3}), test::vectors(*f.cloud, WF["position"])[0]);
	set_translation(tm, {1, 0, 0});
	f.simulate(0.1f, 0, 0, tm);
	expect_field_near({2, 2, 3}, test::vectors(*f.cloud, WF["position"])[0]);
	expect_field_near({0, 2, 0}, test::vectors(*f.cloud, WF["velocity"])[0]);
	// A quarter turn about the cloud's position.
	f.simulate(0.1f, 0, 0, quarter_turn_at({1, 0, 0}));
	// Relative to (1, 0, 0) the particle is at (1, 2, 3), which turns to (-2, 1, 3); adding the
	// cloud's position back gives (-1, 1, 3).
	expect_field_near({-1, 1, 3}, test::vectors(*f.cloud, WF["position"])[0]);
	expect_field_near({-2, 0, 0}, test::vectors(*f.cloud, WF["velocity"])[0]);
	expect_field_near({0, 1, 0}, test::vectors(*f.cloud, WF["tangent"])[0]);
}

}  // namespace kelvaron
