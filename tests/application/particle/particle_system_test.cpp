/*
 * Runs whole particle systems and checks what shows from outside: particle counts, age, the
 * records sent on, billboard depths and debug lines. A test writes an effect from a description,
 * makes a system from it through a harness or a player, and steps it by fixed times, so that the
 * expected numbers can be worked out by hand. The system reads the effect's records where they
 * lie, so the effect has to outlive it. `fountain` and `tracer` share the channel offsets in `FL`.
 * The death tests at the end cover records and events that the system cannot read.
 */
#include "application/particle/particle_system.h"

#include "application/particle/particle_events.h"
#include "application/particle/particle_system_events.h"
#include "engine/scene/line_object.h"
#include "foundation/collection/stream.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace kelvaron {

namespace particle_system_test_file {

using datagen::particle_operator;
using test::ParticleEffect;
using test::ParticleHarness;

// Three vectors and two floats, 56 bytes a particle. The cloud has no operators, so it does
// nothing until a test adds some. Only the debug line of `tracer` uses `last`.
datagen::ParticleCloudDesc fountain_cloud()
{
	datagen::ParticleCloudDesc c;
	c.capacity = 64;
	c.channels = {{"position", 16}, {"velocity", 16}, {"last", 16}, {"age", 4}, {"life", 4}};
	c.position_channel = "position";
	return c;
}

// These offsets hold for exactly the channels above. A test that adds a channel needs a new
// layout, because one more vector pushes `age` and `life` back by 16 bytes.
const datagen::ParticleLayout FL = fountain_cloud().layout();

// 8 particles a second over an effect of 1 s; each lives 0.3 s.
datagen::ParticleEffectDesc fountain(float life_time = 1.0f, uint32_t use_random_seed = 0)
{
	datagen::ParticleEffectDesc e;
	e.life_time = life_time;
	e.use_random_seed = use_random_seed;
	datagen::ParticleCloudDesc c = fountain_cloud();
	c.initializers = {particle_operator(15, {FL["age"], 0.0f}), particle_operator(15, {FL["life"], 0.3f}),
	                  particle_operator(6, {FL["velocity"]})};
	// Equal lower and upper rates take chance out of the emitter: 8 a second is one particle for
	// each 0.125 s.
	c.simulators = {particle_operator(0, {FL["age"], FL["life"]}), particle_operator(1, {FL["position"], FL["velocity"]}),
	                particle_operator(11, test::rate_emitter_fields(8.0f, 8.0f))};
	e.clouds = {c};
	return e;
}

// One particle at once, moving 1 m/s along x, and a debug line per update.
datagen::ParticleEffectDesc tracer()
{
	datagen::ParticleEffectDesc e;
	e.life_time = 100.0f;
	datagen::ParticleCloudDesc c = fountain_cloud();
	c.initializers = {particle_operator(15, {FL["life"], 1000.0f}), particle_operator(16, {FL["velocity"], 1.0f, 0.0f, 0.0f})};
	// The burst is set at -1 s, before the effect's age of 0, so the first update emits it however
	// short that update is. The life of 1000 s keeps the particle alive through the longest
	// advance in these tests.
	c.simulators = {particle_operator(0, {FL["age"], FL["life"]}), particle_operator(1, {FL["position"], FL["velocity"]}),
	                particle_operator(15, {FL["position"], FL["last"]}),
	                particle_operator(12, test::burst_fields({{-1.0f, 1}}))};
	e.clouds = {c};
	return e;
}

// The external records' types and the start of each payload.
std::vector<std::pair<unsigned, const char*>> records(const EventStream& s)
{
	std::vector<std::pair<unsigned, const char*>> out;
	// The payload pointers lead into the stream, so they hold only as long as it is neither
	// changed nor resized.
	event::for_each(s, [&](const char* r) { out.push_back({event::type(r), event::event_pointer(r)}); });
	return out;
}

}  // namespace particle_system_test_file

using namespace particle_system_test_file;

TEST(ParticleSystem, an_emitter_counts_its_particles_frame_by_frame_until_done)
{
	ParticleEffect effect(fountain());
	test::ParticleWorkers workers;
	ParticleHarness h;
	test::ParticlePlayer player(workers.jobs, h.external, h.cs);
	// The test still reads `s` after the player has stopped counting it as playing, so the player
	// must keep a done system in memory.
	ParticleSystem& s = player.play(effect);
	std::vector<unsigned> counts;
	std::vector<bool> done;
	std::vector<unsigned> playing;
	for (int frame = 0; frame < 12; ++frame) {
		// 0.125 s is exact in binary, so frame 8 ends at exactly 1 s and still emits. A particle
		// from frame k is counted after frames k + 1 and k + 2, at ages 0.125 and 0.25, and dies
		// in k + 3 at 0.375, past its life of 0.3. The last one, from frame 8, is therefore gone
		// in frame 11.
		player.frame(0.125f);
		counts.push_back(s.num_particles());
		done.push_back(s.done());
		playing.push_back(player.num_playing());
	}
	// One particle a frame while the age is at most 1 s; each is simulated three
	// times and dies in the third. Particles emitted in a frame count from the next.
	EXPECT_EQ((std::vector<unsigned>{0, 1, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0}), counts);
	EXPECT_EQ((std::vector<bool>{false, false, false, false, false, false, false, false, false, false, true, true}), done);
	// A done system is updated no more.
	EXPECT_EQ((std::vector<unsigned>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}), playing);
	// Eleven of the twelve frames updated the system; it was done after the eleventh and left out
	// of the twelfth.
	EXPECT_NEAR(11 * 0.125f, s.age(), 1e-6f);
	EXPECT_FALSE(s.emitting());
	EXPECT_TRUE(h.external.empty());
}

TEST(ParticleSystem, seeds_are_shared_without_random_seeds_and_chained_with_them)
{
	// Rates between 1 and 100 show the draws in the counts and the ages.
	datagen::ParticleEffectDesc d = fountain();
	d.clouds[0].simulators[2] = particle_operator(11, test::rate_emitter_fields(1.0f, 100.0f));
	d.clouds[0].initializers[0] = particle_operator(1, {FL["age"], 0.0f, 0.2f});
	// Returns the count and the raw bytes from the first channel to the end of the simulators'
	// state, so one comparison covers both the particles and the emitter. The string is built with
	// a length because the bytes contain zeros.
	auto play = [](ParticleSystem& s) {
		for (int i = 0; i < 5; ++i)
			s.update(0.05f);
		Cloud& c = s.cloud(0);
		return std::to_string(c.n) + " " +
		       std::string(cloud::particle_data(c), c.simulator_data_offset - c.particle_data_offset +
		                                                c.resource.simulator_runtime_data_size);
	};
	ParticleEffect same(d);
	ParticleHarness h;
	auto a = h.make(same);
	auto b = h.make(same);
	EXPECT_EQ(0u, a->random().seed());
	const std::string bytes_a = play(*a);
	EXPECT_GT(a->num_particles(), 0u);
	EXPECT_EQ(bytes_a, play(*b));

	d.use_random_seed = 1;
	ParticleEffect seeded(d);
	// Both values are global and move on with each system that has a random seed, so the test
	// starts from what it finds and not from fixed numbers.
	unsigned chain = particle_system_globals::seed_chain();
	unsigned global = global_random().seed();
	for (int i = 0; i < 3; ++i) {
		// Making a system advances the global generator by one step, in unsigned arithmetic that
		// wraps at 2^32, and mixes the new value into the chain by exclusive or. A system's seed
		// thus depends on how many were made before it.
		global = global * Random::A + Random::B;
		chain ^= global;
		auto s = h.make(seeded);
		EXPECT_EQ(chain, s->random().seed());
		EXPECT_EQ(chain, particle_system_globals::seed_chain());
	}
}

TEST(ParticleSystem, advance_time_runs_at_most_fifty_fixed_steps)
{
	struct Row {
		float t;
		unsigned updates;
		float step;
		float aged;
	};
	// As a float, 1/30 is slightly more than a thirtieth, so 30 steps would exceed 1 s and 29 are
	// run; the rest is dropped. 2 s would need about 60 steps, so it is divided into 50 of 0.04 s.
	// 0.02 s is less than one step. Zero, negative and NaN times run nothing.
	const Row rows[] = {
	    {1.0f, 29, 1.0f / 30.0f, 29.0f / 30.0f}, {2.0f, 50, 0.04f, 2.0f}, {25.0f, 50, 0.2f, 25.0f},
	    {0.02f, 0, 0.0f, 0.0f},                  {0.0f, 0, 0.0f, 0.0f},   {-1.0f, 0, 0.0f, 0.0f},
	    {std::nanf(""), 0, 0.0f, 0.0f},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.t);
		ParticleEffect effect(tracer());
		ParticleHarness h;
		auto s = h.make(effect);
		s->update(0.001f);  // the tracer's particle is born
		// Clears what the birth update may have sent, so the count below belongs to `advance_time`
		// alone.
		h.external.resize(0);
		s->advance_time(row.t);
		const auto r = records(h.external);
		EXPECT_EQ(row.updates, r.size());
		EXPECT_NEAR(0.001f + row.aged, s->age(), 1e-4f);
		if (r.size() > 1) {
			// Each update's line is the particle's step: 1 m/s times the step.
			float line[6];
			// The payload is a line count of 4 bytes and then the start and end points as six
			// floats, so `line[3] - line[0]` is the distance along x. The second record is
			// measured because no initializer of the tracer sets `last`.
			memcpy(line, r[1].second + 4, sizeof(line));
			EXPECT_NEAR(row.step, line[3] - line[0], 1e-5f);
		}
	}
}

TEST(ParticleSystem, requests_become_external_records_with_golden_bytes)
{
	ParticleHarness h;
	datagen::ParticleEffectDesc d;
	d.clouds = {fountain_cloud()};
	ParticleEffect effect(d);
	auto s = h.make(effect, 0x2A);
	Array<char> events(memory_globals::default_allocator());
	CollisionGrid grid;
	// An event in this stream is a type word followed directly by its payload, with no size. The
	// reader has to know the length of each type, and an unknown type leaves it no way to find the
	// next event.
	stream::pack(events, 2u);
	stream::pack(events, SampleCollisionEvent(&grid, 1.5f));
	stream::pack(events, 3u);
	stream::pack(events, 1u);
	const Vector3 line[2] = {{1, 2, 3}, {4, 5, 6}};
	stream::pack(events, line);
	stream::pack(events, 0u);  // padding is skipped
	stream::pack(events, 4u);
	// The event names a cloud and a particle but no system. The system puts its own id in front,
	// 42 here, so that the answer can find its way back.
	stream::pack(events, QueryCollisionEvent(0, 7, {1, 0, 0}, {0, 0, -1}));
	stream::pack(events, 5u);
	stream::pack(events, QueryVectorFieldEvent(0, 16, IdString32(0x11223344u), {-1, -1, -1}, {1, 1, 1}, 1));
	const float position[4] = {0.5f, 0, 0, 0};
	stream::pack(events, position);
	EXPECT_TRUE(s->handle_events(events));

	const CollisionGrid* gp = &grid;
	uint8_t grid_bytes[8];
	// The address of the grid changes from run to run, so its 8 bytes are put into the expected
	// text at run time.
	memcpy(grid_bytes, &gp, 8);
	const std::string expected =
	    // sample collision: 16 bytes, the grid pointer, z 1.5, 4 filler bytes
	    "10000000" "91e1476b" + datagen::hex(datagen::Bytes(grid_bytes, grid_bytes + 8)) + "0000c03f" +
	    "00000000"
	    // debug lines: 4 + 24 bytes, one line
	    "1c000000" "eff7bf15" "01000000" "0000803f" "00000040" "00004040" "00008040" "0000a040" "0000c040"
	    // query collision: 40 bytes, system 42, cloud 0, particle 7, particle id 0, pos, vel
	    "28000000" "3147a534" "2a000000" "00000000" "07000000" "00000000" "0000803f00000000" "00000000"
	    "00000000" "00000000" "000080bf"
	    // vector field: 44 + 16 bytes, system 42, cloud 0, channel 16, field, min, max, n 1, one position
	    "3c000000" "7ddf17da" "2a000000" "00000000" "10000000" "44332211" "000080bf000080bf000080bf"
	    "0000803f0000803f0000803f" "01000000" "0000003f000000000000000000000000";
	EXPECT_EQ(expected, datagen::hex(datagen::Bytes(h.external.begin(), h.external.end())));
	// Five entries went in and the padding made no record of its own.
	EXPECT_EQ(4u, records(h.external).size());
}

TEST(ParticleSystem, an_emission_asked_for_as_the_effect_ends_is_dropped)
{
	// One burst in the first frame of an effect that lasts 0.05 s.
	datagen::ParticleEffectDesc d = fountain(0.05f);
	d.clouds[0].simulators = {particle_operator(12, test::burst_fields({{0.0f, 5}}))};
	ParticleEffect effect(d);
	ParticleHarness h;
	auto s = h.make(effect);
	// The burst is due at 0 s and the effect ends at 0.05 s, so both fall into this one update,
	// and the end wins.
	s->update(0.1f);
	EXPECT_EQ(0u, s->num_particles(0));
	EXPECT_TRUE(s->done());
	// Stopped by the world, the same.
	ParticleEffect longer(fountain(10.0f));
	auto t = h.make(longer);
	t->stop_emitting();
	// At 8 a second, 0.2 s would otherwise bring one whole particle.
	t->update(0.2f);
	EXPECT_EQ(0u, t->num_particles(0));
}

TEST(ParticleSystem, an_effect_without_clouds_is_done_once_its_age_passes_its_length)
{
	datagen::ParticleEffectDesc d;
	d.life_time = 0.25f;
	ParticleEffect effect(d);
	ParticleHarness h;
	auto s = h.make(effect);
	EXPECT_EQ(0u, s->num_clouds());
	// An age equal to the length is not yet past it; only the next 0.01 s ends the effect.
	s->update(0.25f);
	EXPECT_FALSE(s->done());
	s->update(0.01f);
	EXPECT_TRUE(s->done());
	EXPECT_EQ(0u, s->num_particles());
}

TEST(ParticleSystem, variables_are_found_by_name_and_set_by_index)
{
	datagen::ParticleEffectDesc d;
	d.variables = {{"from", {1, 2, 3}}, {"to", {4, 5, 6}}};
	ParticleEffect effect(d);
	EXPECT_EQ(1u, ParticleSystem::find_variable(effect.resource(), IdString32("to")));
	// A missing name gives this value, which must be tested for before it is used as an index,
	// because `set_variable` asserts its range.
	EXPECT_EQ(0xFFFFFFFFu, ParticleSystem::find_variable(effect.resource(), IdString32("nowhere")));
	ParticleHarness h;
	auto s = h.make(effect);
	EXPECT_EQ(6.0f, s->variables()[1].z);
	s->set_variable(0, {7, 8, 9});
	EXPECT_EQ(7.0f, s->variables()[0].x);
}

TEST(ParticleSystem, collision_planes_wait_for_the_first_update)
{
	datagen::ParticleEffectDesc d;
	datagen::ParticleCloudDesc c = fountain_cloud();
	c.channels.push_back({"plane", 16});
	c.channels.push_back({"offset", 4});
	c.collision_plane_normal_channel = "plane";
	c.collision_plane_offset_channel = "offset";
	// Uses a fresh layout and not `FL`, since the added `plane` vector has moved `life`.
	c.initializers = {particle_operator(15, {c.layout()["life"], 10.0f})};
	c.simulators = {particle_operator(12, test::burst_fields({{-1.0f, 2}}))};
	d.clouds = {c};
	ParticleEffect effect(d);
	ParticleHarness h;
	auto s = h.make(effect);
	// An update of no length still emits the burst, which is set before 0 s. Both particles exist
	// then, yet the plane set next is dropped and the offset stays 0 until an update that lasts
	// some time has run.
	s->update(0.0f);
	EXPECT_EQ(2u, s->cloud(0).n);
	const QueryResult qr{true, {0, 0, 1}, 4.0f};
	s->set_collision_plane(0, 1, 0, qr);
	EXPECT_EQ(0.0f, test::floats(s->cloud(0), c.layout()["offset"])[1]);
	s->update(0.1f);
	s->set_collision_plane(0, 1, 0, qr);
	EXPECT_EQ(4.0f, test::floats(s->cloud(0), c.layout()["offset"])[1]);
	// An answer for a cloud the system does not have is dropped.
	s->set_collision_plane(5, 0, 0, qr);
}

TEST(ParticleSystem, billboards_draw_from_the_system_depth_down_by_one_in_65536)
{
	datagen::ParticleEffectDesc d;
	datagen::ParticleCloudDesc c = fountain_cloud();
	c.visualizers = {datagen::billboard_visualizer({{0, 2}}), datagen::mesh_visualizer("u", "m", "mat", {{0, 2}}),
	                 datagen::billboard_visualizer({{0, 2}}), datagen::light_visualizer({{0, 2}}),
	                 datagen::billboard_visualizer({{0, 2}})};
	d.clouds = {c};
	ParticleEffect effect(d);
	ParticleHarness h;
	struct Row {
		float z;  // the system's height over a near plane z = 1 of a view 100 deep
		float first;
	};
	const float e = 1.0f / 65536.0f;
	// The depth is (z - 1) / 100 held between 0 and 1, plus one step for each of the three
	// billboards, and at most 1. At z = 51 that is 0.5 + 3e. The added steps keep the last of the
	// three above 0 even for a system behind the near plane.
	const Row rows[] = {{-5.0f, 3 * e}, {1.0f, 3 * e}, {51.0f, 0.5f + 3 * e}, {101.0f, 1.0f}, {500.0f, 1.0f}};
	for (const Row& row : rows) {
		Matrix4x4 tm = matrix4x4_identity();
		set_translation(tm, {0, 0, row.z});
		auto s = h.make(effect, 1, tm);
		ASSERT_EQ(3u, s->num_billboards());
		// The light and the mesh stand between the billboards in the list but take no depth step.
		EXPECT_TRUE(s->has_lights());
		EXPECT_EQ(1u, s->num_meshes());
		float depths[3];
		s->billboard_depths({0, 0, 1}, 1.0f, 100.0f, depths);
		EXPECT_FLOAT_EQ(row.first, depths[0]) << row.z;
		EXPECT_FLOAT_EQ(row.first - e, depths[1]) << row.z;
		EXPECT_FLOAT_EQ(row.first - 2 * e, depths[2]) << row.z;
	}
}

TEST(ParticleSystem, debug_drawing_marks_particles_and_the_box)
{
	ParticleEffect effect(tracer());
	ParticleHarness h;
	auto s = h.make(effect);
	s->update(0.1f);
	s->update(0.1f);
	LineObject lines(memory_globals::default_allocator(), 1);
	s->debug_draw(lines);
	// A cross of three lines and a box of twelve.
	EXPECT_EQ(3u + 12u, lines.line_segments().size());
	EXPECT_EQ(0xFFFFFFFFu, lines.line_segments().back().c);
	particle_global::set_debug_drawing(true);
	EXPECT_TRUE(particle_global::debug_drawing());
	// The switch is global to the process, so it is put back for the tests that follow.
	particle_global::set_debug_drawing(false);
}

// A skinned-mesh initializer whose record runs 3 bytes past a multiple of 4
// leaves every record after it, the visualizers and the next cloud off their
// alignment; they are read where they lie.
TEST(ParticleSystem, records_that_lie_off_their_alignment_are_read_where_they_lie)
{
	// One spawn point and one bone, then 3 bytes more: 139 bytes in all.
	datagen::ParticleWords skinned(10, 0u);
	// Words 5 and 6 are the count and offset of the spawn points, 7 and 8 those of the bones, and
	// 9 is the end of the record. The ten words take 40 bytes, a spawn point 32 and a bone 64, so
	// the bones begin at 72 and the record ends at 139.
	skinned[5] = 1u;
	skinned[6] = 40u;
	skinned[7] = 1u;
	skinned[8] = 72u;
	skinned[9] = 40u + 32u + 64u + 3u;
	datagen::ParticleCloudDesc c = fountain_cloud();
	c.initializers = {particle_operator(14, skinned, datagen::Bytes(32 + 64 + 3, 0)), particle_operator(15, {FL["life"], 0.3f}),
	                  particle_operator(16, {FL["velocity"], 0.0f, 0.0f, 2.0f})};
	c.simulators = {particle_operator(0, {FL["age"], FL["life"]}), particle_operator(1, {FL["position"], FL["velocity"]}),
	                particle_operator(12, test::burst_fields({{0.0f, 3}, {0.05f, 2}}, 1))};
	c.visualizers = {datagen::billboard_visualizer({{0, 2}}), datagen::light_visualizer({{0, 2}})};
	datagen::ParticleCloudDesc second = c;
	// The second cloud has no emitter of its own, so all its particles come from the first, whose
	// bursts name cloud 1 as their target.
	second.simulators = {particle_operator(0, {FL["age"], FL["life"]}), particle_operator(1, {FL["position"], FL["velocity"]})};
	datagen::ParticleEffectDesc d;
	d.life_time = 10.0f;
	d.clouds = {c, second};
	ParticleEffect effect(d);
	ParticleHarness h;
	auto s = h.make(effect);
	EXPECT_EQ(2u, s->num_billboards());
	EXPECT_TRUE(s->has_lights());
	for (int frame = 0; frame < 3; ++frame)
		s->update(0.1f);
	// Both bursts went into the second cloud, which moves them up at 2 m/s.
	ASSERT_EQ(5u, s->num_particles(1));
	EXPECT_EQ(0u, s->num_particles(0));
	// Both bursts are due within the first update, and their particles move in the second and
	// third: 2 * 0.1 s * 2 m/s = 0.4 m. Their age is then 0.2 s, under the life of 0.3, so all
	// five are still there.
	EXPECT_NEAR(0.4f, test::vectors(s->cloud(1), FL["position"])[0].z, 1e-6f);
	EXPECT_EQ(0.3f, test::floats(s->cloud(1), FL["life"])[4]);
}

TEST(ParticleSystemDeathTest, broken_effects_stop_with_the_engine_assertions)
{
	datagen::ParticleEffectDesc old = fountain();
	old.version = 44;
	ParticleEffect old_effect(old);
	EXPECT_DEATH(ParticleHarness().make(old_effect),
	             "Assertion failed: resource.version == particle_system_resource::VERSION\n\n"
	             "Particle system resource version mismatch, expected 45, found 44");

	datagen::ParticleEffectDesc bad_initializer = fountain();
	bad_initializer.clouds[0].initializers.push_back(particle_operator(18, {}));
	ParticleEffect bad_initializer_effect(bad_initializer);
	// Initializers run on emitted particles, so making the system does not reach the bad one. The
	// updates of 0.2 s at 8 a second give it a particle to work on.
	EXPECT_DEATH(
	    {
		    auto s = ParticleHarness().make(bad_initializer_effect);
		    s->update(0.2f);
		    s->update(0.2f);
	    },
	    "Assertion failed: type.id == type_id");

	datagen::ParticleEffectDesc bad_simulator = fountain();
	bad_simulator.clouds[0].simulators.push_back(particle_operator(27, {}));
	ParticleEffect bad_simulator_effect(bad_simulator);
	// Simulators run in each update, with or without particles, so one update is enough here.
	EXPECT_DEATH(ParticleHarness().make(bad_simulator_effect)->update(0.1f), "Assertion failed: type.id == type_id");

	EXPECT_DEATH(
	    {
		    ParticleEffect e(fountain());
		    auto s = ParticleHarness().make(e);
		    Array<char> events(memory_globals::default_allocator());
		    stream::pack(events, 9u);
		    s->handle_events(events);
	    },
	    "Bad event");

	datagen::ParticleEffectDesc bad_visualizer = fountain();
	bad_visualizer.clouds[0].visualizers = {datagen::raw_visualizer(3, {})};
	ParticleEffect bad_visualizer_effect(bad_visualizer);
	// The visualizers are walked while the system is being made, so this stops before an update.
	EXPECT_DEATH(ParticleHarness().make(bad_visualizer_effect), "Bad visualizer");

	ParticleEffect e(fountain());
	// `fountain` has no variables, so even index 0 is out of range. The expected text is a regular
	// expression, hence the escaped parentheses.
	EXPECT_DEATH(ParticleHarness().make(e)->set_variable(0, {}),
	             "Assertion failed: index < _variables.size\\(\\)\n\nParticle variable index out of range");
}

// Under reports that return, the system reads nothing after what it cannot
// read: the rest of a visualizer list, the rest of a frame's events.
TEST(ParticleSystemDeathTest, after_a_bad_record_nothing_after_it_is_read)
{
	auto run = [] {
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		datagen::ParticleEffectDesc d = fountain();
		// The unknown visualizer stands between two good ones, so a count of 1 shows that the walk
		// stopped at it and did not skip it.
		d.clouds[0].visualizers = {datagen::billboard_visualizer({{0, 2}}), datagen::raw_visualizer(3, {}),
		                           datagen::billboard_visualizer({{0, 2}})};
		ParticleEffect effect(d);
		ParticleHarness h;
		auto s = h.make(effect);
		Array<char> events(memory_globals::default_allocator());
		// Type 3 with a count of 0 is a debug-line event without lines, which still makes a
		// record. The same event stands before and after the unknown 77, so a single record shows
		// that reading ended there.
		stream::pack(events, 3u);
		stream::pack(events, 0u);
		stream::pack(events, 77u);
		stream::pack(events, 3u);
		stream::pack(events, 0u);
		const bool read_all = s->handle_events(events);
		fprintf(stderr, "billboards %u, records %zu, read all %d\n", s->num_billboards(), records(h.external).size(),
		        read_all);
		// The child leaves at once, without running destructors, and the parent compares what was
		// printed to stderr.
		_exit(0);
	};
	EXPECT_EXIT(run(), testing::ExitedWithCode(0), "billboards 1, records 1, read all 0");
}

}  // namespace kelvaron
