/*
 * Runs particle systems against a real physics world and particle world to check how collision
 * grids and vector field queries get answered. A system's update only queues requests in event
 * streams owned by the particle world's render side; the world update that follows consumes them
 * and puts the answers in a reflection stream, from which they are handed back to the system. The
 * tests therefore depend on that order: system first, world second, replies last. The layout built
 * from the shared cloud description supplies the channel references used both to set up operators
 * and to read results.
 */
#include "application/particle/particle_system.h"

#include "application/particle/collision.h"
#include "application/particle/particle_world.h"
#include "application/world/world.h"
#include "engine/physics/physics_world.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/application/particle/particle_world_support.h"
#include "tests/application/world/world_test_support.h"
#include "tools/datagen/sample_scene.h"
#include "tools/vmasm/vector_assembler.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {

namespace particle_world_collision_test_file {

using datagen::particle_operator;

// The sample scene's floor box, static, as the only ground.
void add_floor(PhysicsWorld& pw)
{
	const float* h = datagen::SCENE_FLOOR_HALF_SIZE;
	test::add_ground_box(pw, {h[0], h[1], h[2]}, datagen::SCENE_FLOOR_TOP);
}

datagen::ParticleCloudDesc world_cloud(uint32_t capacity = 64)
{
	datagen::ParticleCloudDesc c;
	c.capacity = capacity;
	// The 16-byte channels hold vectors and are read back with test::vectors; the 4-byte ones hold
	// single floats, read with test::floats.
	c.channels = {{"position", 16}, {"velocity", 16}, {"plane", 16}, {"field", 16}, {"tangent", 16}, {"binormal", 16},
	              {"age", 4},       {"life", 4},      {"bounces", 4}, {"offset", 4}, {"size", 4},    {"spin", 4},
	              {"rotation", 4},  {"speed", 4}};
	// These refer to channels by name, so renaming an entry in the list above means renaming it
	// here and in the GL lookups too.
	c.position_channel = "position";
	c.collision_plane_normal_channel = "plane";
	c.collision_plane_offset_channel = "offset";
	return c;
}

// Built with the default capacity but also used for a cloud of 8 below, so channel references must
// not come to depend on the capacity.
const datagen::ParticleLayout GL = world_cloud().layout();

// Particles dropped 1 m above the floor's top that bounce on a grid of its
// heights, 0.1 above them.
datagen::ParticleEffectDesc grid_bouncing_effect()
{
	datagen::ParticleCloudDesc c = world_cloud();
	// A life of 100 s far outlasts the 5 s the bouncing test simulates, so no particle dies of age
	// and the final count can be compared with the burst of 40.
	c.initializers = {particle_operator(15, {GL["life"], 100.0f}),
	                  particle_operator(4, {GL["position"], -0.5f, -0.5f, -0.2f, 0.5f, 0.5f, 0.2f}),
	                  particle_operator(8, {GL["velocity"], -0.3f, -0.3f, -1.0f, 0.3f, 0.3f, 1.0f})};
	c.simulators = {particle_operator(0, {GL["age"], GL["life"]}),
	                particle_operator(3, {GL["velocity"], 0.0f, 0.0f, -9.8f}),
	                particle_operator(13, {GL["position"], GL["velocity"], GL["bounces"], 0.5f, 0.2f, 0.1f, 6.0f, 9u, 1000}),
	                particle_operator(1, {GL["position"], GL["velocity"]}),
	                particle_operator(12, test::burst_fields({{-1.0f, 40}}))};
	datagen::ParticleEffectDesc e;
	e.life_time = 100.0f;
	e.clouds = {c};
	return e;
}

Matrix4x4 at(const Vector3& p)
{
	Matrix4x4 tm = matrix4x4_identity();
	set_translation(tm, p);
	return tm;
}

}  // namespace particle_world_collision_test_file

using namespace particle_world_collision_test_file;

TEST(ParticleWorldCollision, grid_colliding_particles_stay_above_the_floor_for_300_frames)
{
	test::WorldServices services;
	test::TestWorld w(services);
	add_floor(*w->physics_world());
	ParticleWorld& pw = *w->particle_world();
	test::ParticleEffect effect(grid_bouncing_effect());
	// The player writes its requests straight into the world's own streams, which is how w->update
	// finds them.
	test::ParticlePlayer player(services.jobs, test::render_owned(pw).external_events, test::render_owned(pw).external_events_cs);
	ParticleSystem& s = player.play(effect, at({0, 0, datagen::SCENE_FLOOR_TOP + 1.0f}));
	const float dt = 1.0f / 60.0f;
	// Starts far above any real height so that the first particle seen replaces it.
	float lowest = 1e9f, highest_bounces = 0;
	// 300 steps of 1/60 s make 5 s, time enough to fall 1 m, bounce several times and settle.
	for (int frame = 0; frame < 300; ++frame) {
		player.frame(dt);
		w->update(dt, dt);
		player.take_replies(w.srs, pw);
		// Sampled in every frame, since a particle that dipped below the floor and came back would
		// not show in the final positions.
		for (const Vector3& p : test::vectors(s.cloud(0), GL["position"]))
			lowest = std::min(lowest, p.z);
		for (float b : test::floats(s.cloud(0), GL["bounces"]))
			highest_bounces = std::max(highest_bounces, b);
	}
	// Without this count an empty cloud would pass: lowest would still be 1e9 and the last loop
	// would check nothing.
	ASSERT_EQ(40u, s.num_particles());
	EXPECT_GT(lowest, datagen::SCENE_FLOOR_TOP);
	// Proves that the particles really met the grid; a height check alone could not tell bouncing
	// from hovering.
	EXPECT_GT(highest_bounces, 2.0f);
	// They have come to lie on the floor, not fallen through it.
	for (const Vector3& p : test::vectors(s.cloud(0), GL["position"]))
		EXPECT_LT(p.z, datagen::SCENE_FLOOR_TOP + 0.3f);
}

TEST(ParticleWorldCollision, a_system_gone_before_the_world_samples_its_grid_is_not_written)
{
	test::WorldServices services;
	test::TestWorld w(services);
	add_floor(*w->physics_world());
	ParticleWorld& pw = *w->particle_world();
	test::ParticleEffect effect(grid_bouncing_effect());
	RenderMeshDatabase meshes(memory_globals::default_allocator());
	CollisionCache cache(memory_globals::default_allocator());
	// Systems are built by hand here rather than through a player, so that the test decides when
	// each is destroyed. Both borrow the same effect, mesh database and cache, which are declared
	// earlier and so outlive them.
	auto make = [&](unsigned id) {
		return std::make_unique<ParticleSystem>(memory_globals::default_allocator(), effect.resource(), at({0, 0, -2}), id,
		                                        nullptr, nullptr, nullptr, test::render_owned(pw).external_events, test::render_owned(pw).external_events_cs,
		                                        meshes, cache, IdString64("fx/test"));
	};
	std::unique_ptr<ParticleSystem> kept = make(1), gone = make(2);
	kept->update(0.1f);
	gone->update(0.1f);
	// Both asked for their grids; one goes away before the world takes them.
	gone.reset();
	// Counted before the world update, which empties the stream. The destroyed system's request
	// stays queued but its grid pointer is nulled, giving two requests of which one is void.
	unsigned voided = 0, asked = 0;
	event::for_each(test::render_owned(pw).external_events, [&](const char* r) {
		if (event::type(r) != ExternalSampleParticleCollisionEvent::type)
			return;
		++asked;
		voided += event::event<ExternalSampleParticleCollisionEvent>(r).grid == nullptr;
	});
	EXPECT_EQ(2u, asked);
	EXPECT_EQ(1u, voided);
	// The update has to step over the request with the null grid and still answer the other.
	w->update(0.1f, 0.1f);
	EXPECT_TRUE(test::render_owned(pw).external_events.empty());
	// The heights come back as a package, for the one that is still there.
	EXPECT_EQ(1u, test::apply_grid_replies(w.srs, *kept));
	// The other's grid has the floor's heights.
	CollisionGrid* g;
	// The simulator data starts with the pointer to the grid, so the pointer itself is copied out
	// of the raw bytes, not the grid.
	memcpy(static_cast<void*>(&g), cloud::simulator_data(kept->cloud(0)), sizeof(g));
	EXPECT_NEAR(datagen::SCENE_FLOOR_TOP, collision_grid::height(*g, 40), 0.05f);
}

TEST(ParticleWorldCollision, a_field_query_fills_its_channel_once_the_world_has_the_field)
{
	test::WorldServices services;
	test::TestWorld w(services);
	ParticleWorld& pw = *w->particle_world();
	datagen::ParticleCloudDesc c = world_cloud(8);
	// The field channel starts at (1, 1, 1), which differs from both zero and the (3, 0, 0) added
	// later, so an unwanted write and a real answer can be told apart.
	c.initializers = {particle_operator(15, {GL["life"], 100.0f}), particle_operator(16, {GL["field"], 1.0f, 1.0f, 1.0f})};
	c.simulators = {particle_operator(24, {GL["position"], GL["field"], datagen::id32("wind")}),
	                particle_operator(12, test::burst_fields({{-1.0f, 3}}))};
	datagen::ParticleEffectDesc e;
	e.life_time = 100.0f;
	e.clouds = {c};
	test::ParticleEffect effect(e);
	test::ParticlePlayer player(services.jobs, test::render_owned(pw).external_events, test::render_owned(pw).external_events_cs);
	ParticleSystem& s = player.play(effect);
	// One whole round of asking, answering and taking replies. The end of the test spells out the
	// same steps to look at the channel between them.
	auto frame = [&] {
		player.frame(0.1f);
		w->update(0.1f, 0.1f);
		player.take_replies(w.srs, pw);
	};
	for (int i = 0; i < 3; ++i)
		frame();
	// No field of that name: no answer, the channel keeps its first values.
	ASSERT_EQ(3u, s.num_particles());
	for (const Vector3& v : test::vectors(s.cloud(0), GL["field"]))
		EXPECT_EQ((Vector3{1, 1, 1}), v);
	test::add_constant_field(*w, IdString32("wind"), {3, 0, 0});
	// The query of the next frame is answered by the world update after it.
	player.frame(0.1f);
	// The system has only asked at this point, so the old value must still be there although the
	// field already exists.
	EXPECT_EQ((Vector3{1, 1, 1}), test::vectors(s.cloud(0), GL["field"])[0]);
	w->update(0.1f, 0.1f);
	player.take_replies(w.srs, pw);
	for (const Vector3& v : test::vectors(s.cloud(0), GL["field"]))
		EXPECT_EQ((Vector3{3, 0, 0}), v);
}

}  // namespace kelvaron
