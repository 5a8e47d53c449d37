/*
 * Runs collision simulators over small clouds and compares the results with values worked out by
 * hand. A step changes the channels in place and writes requests to the game side into an event
 * array, which the tests decode byte by byte. They also play the game side, filling grid heights
 * or the plane cache before a later step reads them. An offset or height of -10000 stands for no
 * plane or no ground. The last test covers where a grid lies in the cloud's state and which
 * effects the resource check refuses.
 */
#include "application/particle/simulators.h"

#include "application/particle/cloud.h"
#include "application/particle/collision.h"
#include "application/particle/particle_system_events.h"
#include "tests/application/particle/particle_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvaron {

namespace particle_collision_simulators_test_file {

using datagen::particle_operator;
using test::CloudFixture;

datagen::ParticleCloudDesc bouncing_cloud(std::vector<datagen::Bytes> simulators)
{
	datagen::ParticleCloudDesc c;
	c.capacity = 8;
	c.channels = {{"position", 16}, {"velocity", 16}, {"plane", 16}, {"bounces", 4},
	              {"offset", 4},    {"spin", 4},      {"size", 4}};
	c.position_channel = "position";
	c.collision_plane_normal_channel = "plane";
	c.collision_plane_offset_channel = "offset";
	c.simulators = std::move(simulators);
	return c;
}

// The records need these offsets before the cloud that holds them can be built. Simulators do not
// affect the layout, so an empty list is enough here.
const datagen::ParticleLayout BL = bouncing_cloud({}).layout();

// 0.5 scales the speed along the normal and 0.2 is taken off the speed along the ground. Channel
// offsets, floats and counts are all 4 byte words, so two swapped arguments would not change the
// record's size.
datagen::Bytes grid_collision(uint32_t cells, float size, int max_bounces, float offset = 0.0f)
{
	return particle_operator(13, {BL["position"], BL["velocity"], BL["bounces"], 0.5f, 0.2f, offset, size, cells, max_bounces});
}

// The plane comes from the particle's own normal and offset channels, so these must be set before
// the step. The size acts as a diameter: size 1 keeps the centre 0.5 off the plane, plus 0.001.
datagen::Bytes resolution(uint32_t rotation_mode)
{
	return particle_operator(22, {BL["position"], BL["velocity"], BL["plane"], BL["offset"], BL["spin"], BL["size"],
	                              rotation_mode, 0.5f, 0.2f});
}

void expect_vector_near(const Vector3& want, const Vector3& got, float eps = 1e-6f)
{
	EXPECT_NEAR(want.x, got.x, eps);
	EXPECT_NEAR(want.y, got.y, eps);
	EXPECT_NEAR(want.z, got.z, eps);
}

// The grid the sample request of the frame names, and its z.
CollisionGrid* requested_grid(const Array<char>& events, float* z = nullptr)
{
	// The type takes bytes 0 to 3, the pointer 4 to 11 and z 12 to 15. The fields are packed, so
	// they are copied out rather than read through a cast.
	unsigned type;
	memcpy(&type, events.begin(), 4);
	EXPECT_EQ(2u, type);
	CollisionGrid* g;
	memcpy(static_cast<void*>(&g), events.begin() + 4, sizeof(g));
	if (z)
		memcpy(z, events.begin() + 12, 4);
	// The grid lies inside the cloud's state, so the pointer must not outlive the fixture.
	return g;
}

}  // namespace particle_collision_simulators_test_file

using namespace particle_collision_simulators_test_file;

TEST(ParticleCollisionSimulators, planes_and_grids_reflect_falling_particles)
{
	{
		// The plane lies offset 1 above the cloud at z 2.
		CloudFixture f(test::one_cloud(bouncing_cloud(
		    {particle_operator(6, {BL["position"], BL["velocity"], 1.0f, 0.5f, 0.2f})})));
		// The plane is at 2 + 1 = 3. The particles are below and falling, below but rising, and
		// above but falling; the first alone meets both conditions.
		f.set_vectors(BL["position"], {{0, 0, 2.9f, 0}, {0, 0, 2.9f, 0}, {0, 0, 3.1f, 0}});
		f.set_vectors(BL["velocity"], {{1, 0, -2, 1}, {1, 0, 2, 0}, {1, 0, -2, 0}});
		Matrix4x4 tm = matrix4x4_identity();
		set_translation(tm, {0, 0, 2});
		f.simulate(0.1f, 0, 0, tm);
		const std::vector<Vector3> v = test::vectors(*f.cloud, BL["velocity"]);
		// Here 0.2 is taken off the whole reflected vector: (1, 0, -2) becomes (1, 0, 1), and
		// times 0.8 gives (0.8, 0, 0.8). The w goes the same way, from 1 to 0.8.
		expect_vector_near({0.8f, 0, 0.8f}, v[0]);
		EXPECT_EQ((Vector3{1, 0, 2}), v[1]);
		EXPECT_EQ((Vector3{1, 0, -2}), v[2]);
		Particles p(*f.cloud, 1);
		EXPECT_FLOAT_EQ(0.8f, get_w(ParticlesVector4I(p, BL["velocity"])[0]));
		// The bounce does not push the particle out; it stays below the plane.
		EXPECT_EQ(2.9f, test::vectors(*f.cloud, BL["position"])[0].z);
	}
	{
		// Three samples a side over 4 units lie 4 / (3 - 1) = 2 apart; centred on (1, 1) they run
		// from -1 to 3.
		CloudFixture f(test::one_cloud(bouncing_cloud({grid_collision(3, 4.0f, 2, 0.5f)})));
		f.set_vectors(BL["position"], {{0.5f, 0.5f, 0.2f, 0}, {0.5f, 0.5f, 0.2f, 0}, {9, 0, -50, 0}});
		f.set_vectors(BL["velocity"], {{1, 0, -2, 0}, {1, 0, -2, 0}, {1, 0, -2, 0}});
		f.set_floats(BL["bounces"], {0.0f, 2.0f, 0.0f});
		Matrix4x4 tm = matrix4x4_identity();
		set_translation(tm, {1, 1, 20});
		// Before the heights arrive the ground is empty: nothing collides.
		f.simulate(0.1f, 0, 0, tm);
		float z = 0;
		CollisionGrid* g = requested_grid(f.events, &z);
		EXPECT_EQ(20.0f, z);
		EXPECT_EQ(-1.0f, g->min_x);
		EXPECT_EQ(-1.0f, g->min_y);
		EXPECT_EQ(2.0f, g->cell_size);
		EXPECT_EQ((Vector3{1, 0, -2}), test::vectors(*f.cloud, BL["velocity"])[0]);
		// Flat ground at 0, and 0.5 above it by the offset.
		for (unsigned i = 0; i < 9; ++i)
			collision_grid::set_height(*g, i, 0.0f);
		// Cleared so that a second request would be seen. The cloud then moves away, so a grid
		// that followed it would no longer lie under the particles.
		f.events.clear();
		set_translation(tm, {30, 30, 30});
		f.simulate(0.1f, 0, 0, tm);
		// Asked once: the grid stays where it was made.
		EXPECT_TRUE(f.events.empty());
		const std::vector<Vector3> v = test::vectors(*f.cloud, BL["velocity"]);
		// At z 0.2 the particle is under the raised ground at 0.5. Speed 2 along the normal comes
		// back as 1, and 0.8 applies to x alone, unlike with the plane above.
		expect_vector_near({0.8f, 0, 1.0f}, v[0]);
		EXPECT_EQ((Vector3{1, 0, -2}), v[1]) << "a particle with max_bounces bounces is not tested";
		EXPECT_EQ((Vector3{1, 0, -2}), v[2]) << "outside the grid there is no ground";
		EXPECT_EQ((std::vector<float>{1.0f, 2.0f, 0.0f}), test::floats(*f.cloud, BL["bounces"]));
	}
	{
		CloudFixture f(test::one_cloud(bouncing_cloud({grid_collision(2, 4.0f, 0)})));
		f.set_vectors(BL["position"], {{0, 0, -1, 0}});
		f.set_vectors(BL["velocity"], {{1, 0, -2, 0}});
		// The first step makes the grid and asks for heights. Once they are 0, the particle at z
		// -1 would bounce in the second step if the limit allowed one.
		f.simulate(0.1f);
		CollisionGrid* g = requested_grid(f.events);
		for (unsigned i = 0; i < 4; ++i)
			collision_grid::set_height(*g, i, 0.0f);
		f.simulate(0.1f);
		EXPECT_EQ((Vector3{1, 0, -2}), test::vectors(*f.cloud, BL["velocity"])[0]) << "max_bounces 0 never collides";
	}
}

TEST(ParticleCollisionSimulators, queries_ask_for_random_particles_and_take_planes_from_the_cache)
{
	struct Case {
		float per_frame;
		unsigned particles;
		unsigned events;
	};
	// The count is capped by the live particles, so 10 gives 3. NaN has its own row because it
	// compares false with every bound, so a test such as rate <= 0 does not catch it.
	const Case cases[] = {{0.0f, 3, 0}, {2.0f, 3, 2}, {10.0f, 3, 3}, {1.0f, 0, 0}, {-5.0f, 3, 0}, {NAN, 3, 0}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.per_frame);
		CloudFixture f(test::one_cloud(bouncing_cloud({particle_operator(
		    21, {BL["position"], BL["velocity"], BL["plane"], BL["offset"], c.per_frame})})));
		std::vector<Vector4> positions, velocities;
		std::vector<float> offsets;
		for (unsigned i = 0; i < c.particles; ++i) {
			// Position x and velocity z carry the index, so an event shows which particle it was
			// copied from.
			positions.push_back({float(i), 0, 1, 0});
			velocities.push_back({0, 0, -float(i + 1), 0});
			offsets.push_back(-10000.0f);
		}
		f.set_vectors(BL["position"], positions);
		f.set_vectors(BL["velocity"], velocities);
		f.set_floats(BL["offset"], offsets);
		// A copy taken before the step repeats its draws. The step has to use the same number of
		// them, even when it asks for nothing.
		Random draws = f.random;
		f.simulate(0.1f);
		// One draw for the count, one for each event's particle.
		draws.next();
		const char* p = f.events.begin();
		for (unsigned k = 0; k < c.events; ++k, p += 36) {
			unsigned type;
			memcpy(&type, p, 4);
			ASSERT_EQ(4u, type);
			QueryCollisionEvent e(9, 9, {}, {});
			memcpy(static_cast<void*>(&e), p + 4, sizeof(e));
			// In double the scaled draw is exact and below 1, so the index stays under the count;
			// in float the largest draws would round to 1 and give index 3 of 3. The same particle
			// can come up twice.
			const unsigned want = static_cast<unsigned>(double(c.particles) * (double(draws.next()) * 0x1p-32));
			EXPECT_EQ(want, e.particle);
			EXPECT_EQ(0u, e.cloud);
			EXPECT_EQ(float(want), e.pos.x);
			EXPECT_EQ(-float(want + 1), e.vel.z);
		}
		EXPECT_EQ(size_t(36) * c.events, size_t(f.events.size()));
		EXPECT_EQ(draws.seed(), f.random.seed());
	}
	{
		// A fraction asks once more when its draw falls below it.
		CloudFixture f(test::one_cloud(bouncing_cloud({particle_operator(
		    21, {BL["position"], BL["velocity"], BL["plane"], BL["offset"], 1.25f})})));
		f.set_floats(BL["offset"], std::vector<float>(8, 0.0f));
		unsigned twice = 0;
		for (int frame = 0; frame < 200; ++frame) {
			f.events.clear();
			// Peeks at the step's first draw without advancing the fixture's generator. At 1.25 a
			// draw of 0.1 asks twice and one of 0.6 once.
			const float u = static_cast<float>(Random(f.random.seed()).next()) * 0x1p-32f;
			f.simulate(0.1f);
			const unsigned asked = static_cast<unsigned>(f.events.size() / 36);
			EXPECT_EQ(u < 0.25f ? 2u : 1u, asked);
			twice += asked == 2;
		}
		// 200 frames at a chance of 0.25 average 50 with a standard deviation near 6, so both
		// bounds lie about five of those away.
		EXPECT_LT(20u, twice);
		EXPECT_GT(80u, twice);
	}
	{
		// Particles without a plane take one from the cache; those with one keep it.
		CloudFixture f(test::one_cloud(bouncing_cloud({particle_operator(
		    21, {BL["position"], BL["velocity"], BL["plane"], BL["offset"], 0.0f})})));
		// The particle at (2, 2, 2) finds this entry too, so the lookup is coarser than equal
		// positions, while the one moving along x misses it.
		update_cache(f.cache, {1, 1, 1}, {0, 0, -1}, QueryResult{true, {0, 1, 0}, 4.0f});
		f.set_vectors(BL["position"], {{1, 1, 1, 0}, {2, 2, 2, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}});
		f.set_vectors(BL["velocity"], {{0, 0, -1, 0}, {0, 0, -1, 0}, {1, 0, 0, 0}, {0, 0, -1, 0}});
		f.set_floats(BL["offset"], {-10000.0f, -10000.0f, -10000.0f, 3.0f});
		f.simulate(0.1f);
		EXPECT_TRUE(f.events.empty());
		// The rate is 0, yet the cache is still read. The last particle matches the entry as well
		// but keeps 3, because it already has a plane.
		EXPECT_EQ((std::vector<float>{4.0f, 4.0f, -10000.0f, 3.0f}), test::floats(*f.cloud, BL["offset"]));
		EXPECT_EQ((Vector3{0, 1, 0}), test::vectors(*f.cloud, BL["plane"])[0]);
		EXPECT_EQ((Vector3{0, 0, 0}), test::vectors(*f.cloud, BL["plane"])[2]);
	}
}

TEST(ParticleCollisionSimulators, resolution_pushes_out_bounces_rests_and_uses_the_plane_up)
{
	struct Case {
		const char* what;
		Vector4 pos, vel;
		Vector3 normal;
		float offset;
		unsigned mode;
		Vector3 want_pos, want_vel;
		bool plane_kept;
		float want_spin;
	};
	// Contact sets the centre to 0.501. Speed 3 bounces at half, 1.5. Slow contact does not
	// bounce: at rest -0.5 is scaled to -0.4, and with sideways speed the normal part is dropped
	// and 2 becomes 1.6. Contact reaches slightly above 0.501: 0.5015 counts and is set down,
	// 0.503 does not.
	const Case cases[] = {
	    {"hard impact", {0, 0, 0.4f, 0}, {0, 0, -3, 0}, {0, 0, 1}, 0.0f, 0, {0, 0, 0.501f}, {0, 0, 1.5f}, false, 9.0f},
	    {"resting", {0, 0, 0.4f, 0}, {0, 0, -0.5f, 0}, {0, 0, 1}, 0.0f, 1, {0, 0, 0.501f}, {0, 0, -0.4f}, true, 0.0f},
	    {"soft impact drops the normal speed and spins", {0, 0, 0.4f, 0}, {2, 0, -0.5f, 0}, {0, 0, 1}, 0.0f, 1,
	     {0, 0, 0.501f}, {1.6f, 0, 0}, false, -0.4f},
	    {"moving away", {0, 0, 0.4f, 0}, {2, 0, 1, 0}, {0, 0, 1}, 0.0f, 1, {0, 0, 0.4f}, {2, 0, 1}, true, 9.0f},
	    {"inside the band", {0, 0, 0.5015f, 0}, {0, 0, -3, 0}, {0, 0, 1}, 0.0f, 0, {0, 0, 0.501f}, {0, 0, 1.5f}, false, 9.0f},
	    {"above the band", {0, 0, 0.503f, 0}, {0, 0, -3, 0}, {0, 0, 1}, 0.0f, 0, {0, 0, 0.503f}, {0, 0, -3}, true, 9.0f},
	    {"no plane", {0, 0, -500, 0}, {0, 0, -3, 0}, {0, 0, 1}, -10000.0f, 0, {0, 0, -500}, {0, 0, -3}, true, 9.0f},
	    {"a wall is no floor to rest on", {0.4f, 0, 0, 0}, {-0.5f, 0, 0, 0}, {1, 0, 0}, 0.0f, 2, {0.501f, 0, 0}, {0, 0, 0},
	     false, 9.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CloudFixture f(test::one_cloud(bouncing_cloud({resolution(c.mode)})));
		f.set_vectors(BL["plane"], {{c.normal.x, c.normal.y, c.normal.z, 0}});
		f.set_vectors(BL["velocity"], {c.vel});
		f.set_vectors(BL["position"], {c.pos});
		f.set_floats(BL["offset"], {c.offset});
		f.set_floats(BL["size"], {1.0f});
		// No rotation result below equals 9, so a 9 afterwards means the spin was left alone.
		f.set_floats(BL["spin"], {9.0f});
		f.simulate(0.1f);
		expect_vector_near(c.want_pos, test::vectors(*f.cloud, BL["position"])[0], 1e-6f);
		expect_vector_near(c.want_vel, test::vectors(*f.cloud, BL["velocity"])[0], 1e-6f);
		EXPECT_NEAR(c.want_spin, test::floats(*f.cloud, BL["spin"])[0], 1e-6f);
		// A bounce gives the plane up, which lets a query or the cache supply a new one; a resting
		// particle keeps its plane and stays in contact.
		if (c.plane_kept) {
			EXPECT_EQ(c.offset, test::floats(*f.cloud, BL["offset"])[0]);
			EXPECT_EQ(c.normal, test::vectors(*f.cloud, BL["plane"])[0]);
		} else {
			EXPECT_EQ(-10000.0f, test::floats(*f.cloud, BL["offset"])[0]);
			// The normal goes back to straight up, which shows in the wall case alone, as its
			// normal was (1, 0, 0).
			EXPECT_EQ((Vector3{0, 0, 1}), test::vectors(*f.cloud, BL["plane"])[0]);
		}
	}
}

TEST(ParticleCollisionSimulators, a_grid_takes_its_own_room_in_the_state_and_is_refused_when_it_cannot)
{
	// A local space record after the grid keeps its state past the heights:
	// its first-frame transform does not land on them.
	CloudFixture f(test::one_cloud(bouncing_cloud(
	    {grid_collision(4, 3.0f, 5), particle_operator(16, {BL["position"], datagen::PARTICLE_NONE, datagen::PARTICLE_NONE,
	                                                       datagen::PARTICLE_NONE})})));
	// 8 bytes ahead of the grid, its 24 byte header, 16 heights of 4 bytes, then 4 + 64 for the
	// local space record and its matrix: 164.
	EXPECT_EQ(8u + 24u + 64u + 68u, f.cloud->resource.simulator_runtime_data_size);
	Matrix4x4 tm = matrix4x4_identity();
	set_translation(tm, {7, 7, 7});
	f.simulate(0.1f, 0, 0, tm);
	CollisionGrid* g = requested_grid(f.events);
	EXPECT_EQ(reinterpret_cast<CollisionGrid*>(cloud::simulator_data(*f.cloud) + 8), g);
	for (unsigned i = 0; i < 16; ++i)
		ASSERT_EQ(-10000.0f, collision_grid::height(*g, i));
	EXPECT_EQ(4u, g->cells);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(g) % 8);
	Matrix4x4 kept;
	// The matrix starts 100 bytes into the state, and its element 12 is the x of the translation.
	memcpy(&kept, cloud::simulator_data(*f.cloud) + 8 + 24 + 64 + 4, sizeof(kept));
	EXPECT_EQ(7.0f, kept.v[12]);

	// The spacing is the size over cells - 1, which for 1 cell would divide by zero.
	for (uint32_t cells : {0u, 1u}) {
		datagen::ParticleEffectDesc d = test::one_cloud(bouncing_cloud({grid_collision(cells, 3.0f, 5)}));
		const datagen::Bytes bytes = datagen::particle_effect(d);
		EXPECT_STREQ("a collision grid has fewer than 2 cells a side",
		             particle_system_resource::check(bytes.data(), bytes.size()));
	}
	// The grid needs 8 + 24 + 64 = 96 bytes: 95 is one short, and 32 leaves no room for heights.
	for (uint32_t state : {8u + 24u + 63u, 8u + 24u}) {
		datagen::ParticleCloudDesc c = bouncing_cloud({grid_collision(4, 3.0f, 5)});
		c.simulator_runtime_data_size = state;
		const datagen::Bytes bytes = datagen::particle_effect(test::one_cloud(c));
		EXPECT_STREQ("the simulators keep more state than the cloud holds",
		             particle_system_resource::check(bytes.data(), bytes.size()));
	}
	// 65537 squared is 4295098369; a 32-bit count would wrap to 131073 and make the grid look far
	// smaller than it is.
	const datagen::Bytes huge = datagen::particle_effect(test::one_cloud(bouncing_cloud({grid_collision(0x10001u, 3.0f, 5)})));
	EXPECT_STREQ("the simulators keep more state than the cloud holds", particle_system_resource::check(huge.data(), huge.size()));
}

}  // namespace kelvaron
