#include "application/particle/particle_system.h"

#include "application/particle/particle_world.h"
#include "application/world/world.h"
#include "engine/scene/line_object.h"
#include "engine/vector_field/vector_fields.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/application/world/world_test_support.h"

#include <gtest/gtest.h>

namespace kelvaron {

namespace particle_world_events_test_file {

using datagen::particle_operator;

// Two particles that draw their motion and ask for the "wind" field.
datagen::ParticleEffectDesc asking_effect()
{
	datagen::ParticleCloudDesc c;
	c.capacity = 8;
	c.channels = {{"position", 16}, {"last", 16}, {"wind", 16}, {"age", 4}, {"life", 4}};
	c.position_channel = "position";
	const auto l = c.layout();
	c.initializers = {particle_operator(15, {l["life"], 10.0f}), particle_operator(16, {l["position"], 0.5f, 0.5f, 0.0f})};
	c.simulators = {particle_operator(15, {l["position"], l["last"]}),
	                particle_operator(24, {l["position"], l["wind"], datagen::id32("wind")}),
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
	test::ParticleEffect effect(asking_effect());
	CollisionCache cache;
	ParticleSystem s(memory_globals::default_allocator(), effect.resource(), matrix4x4_identity(), 7,
	                 pw.external_events(), pw.external_events_cs(), cache, IdString64("fx/asking"));
	s.update(0.1f);  // the particles are born
	s.update(0.1f);  // and ask
	w->update(0.1f, 0.1f);
	EXPECT_TRUE(pw.external_events().empty());
	const LineSegments& lines = w->permanent_lines()->line_segments();
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ(0.5f, lines[0].p1.x);
	EXPECT_EQ(0xFFFFFF00u, lines[0].c);
	EXPECT_EQ(1u, pw.vector_field_replies());
	EXPECT_EQ(7u, pw.last_reply_id());
}

}  // namespace kelvaron
