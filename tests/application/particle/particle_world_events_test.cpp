#include "application/particle/particle_system.h"

#include "application/particle/particle_system_events.h"
#include "application/particle/particle_world.h"
#include "application/world/world.h"
#include "engine/scene/line_object.h"
#include "engine/vector_field/vector_fields.h"
#include "foundation/collection/stream.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/engine/physics/test_actors.h"
#include "tests/engine/support/near.h"

#include <gtest/gtest.h>

namespace kelvaron {

namespace particle_world_events_test_file {

using datagen::particle_operator;

datagen::ParticleCloudDesc asking_cloud()
{
	datagen::ParticleCloudDesc c;
	c.capacity = 8;
	c.channels = {{"position", 16}, {"last", 16}, {"wind", 16}, {"plane", 16}, {"age", 4}, {"life", 4}, {"offset", 4}};
	c.position_channel = "position";
	c.collision_plane_normal_channel = "plane";
	c.collision_plane_offset_channel = "offset";
	return c;
}

const datagen::ParticleLayout AL = asking_cloud().layout();

// Two particles 2 m up that draw their motion and ask for the "wind" field.
datagen::ParticleEffectDesc asking_effect()
{
	datagen::ParticleCloudDesc c = asking_cloud();
	c.initializers = {particle_operator(15, {AL["life"], 10.0f}), particle_operator(16, {AL["position"], 0.0f, 0.0f, 2.0f})};
	c.simulators = {particle_operator(15, {AL["position"], AL["last"]}),
	                particle_operator(24, {AL["position"], AL["wind"], datagen::id32("wind")}),
	                particle_operator(12, test::burst_fields({{-1.0f, 2}}))};
	datagen::ParticleEffectDesc e;
	e.life_time = 10.0f;
	e.clouds = {c};
	return e;
}

}  // namespace particle_world_events_test_file

using namespace particle_world_events_test_file;

TEST(ParticleWorldEvents, a_system_gets_its_answers_from_the_world_update_and_its_lines_reach_the_world)
{
	test::WorldServices services;
	test::TestWorld w(services);
	ParticleWorld& pw = *w->particle_world();
	w->vector_fields()->add(IdString32("wind"));
	// A ball of radius 0.5 at the origin for the particles to fall on; the kit
	// wraps shapes in a skin of 0.025.
	ASSERT_NE(nullptr, test::make_test_actor(*w->physics_world(), nullptr, nullptr, IdString32("ball")));
	test::ParticleEffect effect(asking_effect());
	test::ParticlePlayer player(services.jobs, test::render_owned(pw).external_events, test::render_owned(pw).external_events_cs);
	ParticleSystem& s = player.play(effect);
	player.frame(0.1f);  // the particles are born
	player.frame(0.1f);  // and draw their motion and ask for the wind
	// Particle 1 asks where it lands falling, particle 0 where it goes sideways.
	Array<char> asks(memory_globals::default_allocator());
	stream::pack(asks, static_cast<unsigned>(QUERY_COLLISION_EVENT));
	stream::pack(asks, QueryCollisionEvent(0, 1, {0, 0, 2}, {0, 0, -1}));
	stream::pack(asks, static_cast<unsigned>(QUERY_COLLISION_EVENT));
	stream::pack(asks, QueryCollisionEvent(0, 0, {0, 0, 2}, {1, 0, 0}));
	ASSERT_TRUE(s.handle_events(asks));

	w->update(0.1f, 0.1f);
	EXPECT_TRUE(test::render_owned(pw).external_events.empty());
	const LineSegments& lines = w->permanent_lines()->line_segments();
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ(2.0f, lines[0].p1.z);
	EXPECT_EQ(0xFFFFFF00u, lines[0].c);
	// The answers reach the particles that asked, and the cache learns the
	// plane; only the falling particle hits: the top of the ball, skin included.
	player.take_replies(w.srs, pw);
	EXPECT_EQ(1u, player.vector_field_replies);
	ASSERT_EQ(1u, player.collision_replies);
	EXPECT_NEAR(0.525f, test::floats(s.cloud(0), AL["offset"])[1], 1e-4f);
	EXPECT_NEAR(1.0f, test::vectors(s.cloud(0), AL["plane"])[1].z, 1e-4f);
	EXPECT_EQ(0.0f, test::floats(s.cloud(0), AL["offset"])[0]);
	EXPECT_TRUE(query_cache(player.cache(), {0, 0, 2}, {0, 0, -1}).hit);
	EXPECT_FALSE(query_cache(player.cache(), {0, 0, 2}, {1, 0, 0}).hit);
	// Taken once.
	player.take_replies(w.srs, pw);
	EXPECT_EQ(1u, player.collision_replies);
}

TEST(ParticleCollisionQuery, one_ray_along_the_motion_covers_two_metres_and_five_seconds)
{
	test::WorldServices services;
	test::TestWorld w(services);
	PhysicsWorld& physics = *w->physics_world();
	// The ball's surface, skin included, lies 0.525 from the origin.
	ASSERT_NE(nullptr, test::make_test_actor(physics, nullptr, nullptr, IdString32("ball")));
	w->update(0.1f, 0.1f);
	struct Row {
		const char* what;
		Vector3 pos, vel;
		bool hit;
		Vector3 normal;
	};
	const Row rows[] = {
	    {"at rest, 2 m down reaches", {0, 0, 2.4f}, {0, 0, 0}, true, {0, 0, 1}},
	    {"at rest, 2 m down falls short", {0, 0, 2.6f}, {0, 0, 0}, false, {}},
	    {"0.0009 m/s up is at rest", {0, 0, 2.4f}, {0, 0, 0.0009f}, true, {0, 0, 1}},
	    {"0.002 m/s up looks up", {0, 0, 2.4f}, {0, 0, 0.002f}, false, {}},
	    {"2 m/s: 12 m reaches", {12.4f, 0, 0}, {-2, 0, 0}, true, {1, 0, 0}},
	    {"2 m/s: 12 m falls short", {12.6f, 0, 0}, {-2, 0, 0}, false, {}},
	    // What the kit would refuse with an error that stops the engine asks
	    // no ray: a position or a speed that is not finite, and a speed whose
	    // square is not (the length of the ray would be infinite).
	    {"at infinity", {INFINITY, 0, 0}, {0, 0, 0}, false, {}},
	    {"at NaN", {0, 0, NAN}, {0, 0, 0}, false, {}},
	    {"infinitely fast", {0, 0, 2.4f}, {0, 0, -INFINITY}, false, {}},
	    {"1e20 m/s", {0, 0, 2.4f}, {0, 0, -1e20f}, false, {}},
	    {"a NaN velocity", {0, 0, 2.4f}, {NAN, 0, 0}, false, {}},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		const QueryResult r = query_collision(physics, row.pos, row.vel);
		ASSERT_EQ(row.hit, r.hit);
		if (row.hit) {
			EXPECT_TRUE(test::vectors_near(row.normal, r.normal, 1e-4f));
			EXPECT_NEAR(0.525f, r.offset, 1e-4f);
		}
	}
}

}  // namespace kelvaron
