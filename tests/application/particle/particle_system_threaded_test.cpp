/*
 * Checks that particle systems updated by a job on several workers end up with the same bytes as
 * systems updated one after another on a single thread. Two effects are built in memory, and both
 * sides of a comparison get the same seeds, ids and transforms. In the colliding tests the systems
 * push their questions into the world's own stream, the world update answers them, and
 * take_replies hands the answers back before the next frame. The seeds are global state, so they
 * have to be put back before the second set of systems is built.
 */
#include "application/particle/particle_system.h"

#include "application/particle/particle_world.h"
#include "application/world/world.h"
#include "engine/physics/physics_world.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/application/particle/particle_world_support.h"
#include "tests/application/world/world_test_support.h"
#include "tools/vmasm/vector_assembler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kelvaron {

namespace particle_system_threaded_test_file {

using datagen::particle_operator;

// Random rates, random ages and vector programs that read each system's own
// position: a run that mixed up two systems' draws or globals would show.
datagen::ParticleEffectDesc busy_effect()
{
	datagen::ParticleCloudDesc c;
	c.capacity = 200;
	// Position stays first in this list, because the serial comparison test reads channel 0 as
	// positions.
	c.channels = {{"position", 16}, {"velocity", 16}, {"age", 4}, {"life", 4}};
	c.position_channel = "position";
	// Taken only once the channels are filled in: the operators below refer to channels by the
	// layout's numbers, not by name.
	const auto l = c.layout();
	const std::vector<char> place = vmasm::vector_resource(vmasm::vector_program("copy r0, $tm_t(0,0,0,0); end"), 1, 1);
	// Here r0 is the position and r1 the velocity, in the order of the channel list passed with
	// the program below, and r2 is scratch. Velocity gains the offset to the system times dt: a
	// particle at x = 1 in a system at x = 3 gains 2/30, about 0.067, in a frame of 1/30 s.
	const std::vector<char> pull = vmasm::vector_resource(
	    vmasm::vector_program("subtract r2, $tm_t(0,0,0,0), r0; multiply r2, r2, $dt(0,0,0,0); add r1, r1, r2; end"), 1, 3);
	c.initializers = {datagen::particle_vector_program(17, {l["position"]}, place),
	                  particle_operator(1, {l["life"], 0.2f, 1.0f}), particle_operator(15, {l["age"], 0.0f}),
	                  particle_operator(16, {l["velocity"], 0.0f, 0.0f, 2.0f})};
	c.simulators = {particle_operator(0, {l["age"], l["life"]}),
	                datagen::particle_vector_program(26, {l["position"], l["velocity"]}, pull),
	                particle_operator(1, {l["position"], l["velocity"]}),
	                particle_operator(11, test::rate_emitter_fields(50.0f, 400.0f))};
	datagen::ParticleEffectDesc e;
	e.life_time = 2.0f;
	e.use_random_seed = 1;
	e.clouds = {c};
	return e;
}

Matrix4x4 placed(unsigned i)
{
	Matrix4x4 tm = matrix4x4_identity();
	// x alone tells the systems apart, while y repeats every seven: system 8 stands at (8, 1, 0).
	set_translation(tm, {float(i), float(i % 7), 0.0f});
	return tm;
}

// The live count, then raw bytes from the start of the particle data to the end of the simulators'
// runtime data. The explicit length keeps zero bytes from cutting the string short.
std::string state_of(ParticleSystem& s)
{
	Cloud& c = s.cloud(0);
	return std::to_string(c.n) + ":" +
	       std::string(cloud::particle_data(c),
	                   c.simulator_data_offset - c.particle_data_offset + c.resource.simulator_runtime_data_size);
}

// Shapes, directions, fields and every way of colliding, with the world's
// answers: a run that mixed up two systems' draws, grids, planes or
// channels would show.
datagen::ParticleEffectDesc colliding_effect()
{
	datagen::ParticleCloudDesc c;
	c.capacity = 120;
	c.channels = {{"position", 16}, {"velocity", 16}, {"plane", 16}, {"field", 16}, {"tangent", 16}, {"binormal", 16},
	              {"age", 4},       {"life", 4},      {"bounces", 4}, {"offset", 4}, {"size", 4},    {"spin", 4},
	              {"rotation", 4},  {"speed", 4}};
	c.position_channel = "position";
	c.collision_plane_normal_channel = "plane";
	c.collision_plane_offset_channel = "offset";
	const auto l = c.layout();
	// The offset starts at -10000 as a marker: the colliding test counts the live particles whose
	// offset has changed from it, so the two values must stay equal.
	c.initializers = {particle_operator(1, {l["life"], 0.5f, 2.0f}),
	                  particle_operator(3, {l["position"], 0.0f, 0.5f}),
	                  particle_operator(2, {l["velocity"], 1.0f, 3.0f, 0.0f, 0.6f, 0.0f, 0.0f, 1.0f}),
	                  particle_operator(9, {l["tangent"], l["binormal"], -1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f}),
	                  particle_operator(15, {l["offset"], -10000.0f}), particle_operator(15, {l["size"], 0.2f}),
	                  particle_operator(1, {l["rotation"], -1.0f, 1.0f}), particle_operator(1, {l["speed"], 0.0f, 1.0f})};
	// Built up separately because the curve expands into a run of words that has to sit between
	// the channels and the last field.
	datagen::ParticleWords spiral = {l["position"], l["velocity"], l["rotation"], l["speed"], l["life"], l["age"]};
	for (const datagen::ParticleWord& x : datagen::particle_curve({1, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f}))
		spiral.push_back(x);
	spiral.push_back(0);
	c.simulators = {particle_operator(0, {l["age"], l["life"]}),
	                particle_operator(3, {l["velocity"], 0.0f, 0.0f, -9.8f}),
	                particle_operator(25, {l["field"], l["velocity"], 0.5f, 0.2f, 0.25f}),
	                particle_operator(20, spiral),
	                particle_operator(21, {l["position"], l["velocity"], l["plane"], l["offset"], 2.5f}),
	                particle_operator(22, {l["position"], l["velocity"], l["plane"], l["offset"], l["spin"], l["size"], 1u,
	                                       0.5f, 0.2f}),
	                particle_operator(13, {l["position"], l["velocity"], l["bounces"], 0.5f, 0.2f, 0.3f, 4.0f, 5u, 3}),
	                particle_operator(1, {l["position"], l["velocity"]}),
	                particle_operator(10, {l["position"], -3.0f, -3.0f, -3.0f, 3.0f, 3.0f, 3.0f}),
	                particle_operator(16, {l["position"], l["tangent"], l["binormal"], l["velocity"]}),
	                particle_operator(24, {l["position"], l["field"], datagen::id32("wind")}),
	                particle_operator(11, test::rate_emitter_fields(50.0f, 200.0f))};
	datagen::ParticleEffectDesc e;
	e.life_time = 3.0f;
	e.use_random_seed = 1;
	e.clouds = {c};
	return e;
}

// A floor box under the systems and a constant "wind" field.
void furnish(World& w)
{
	test::add_ground_box(*w.physics_world(), {40, 40, 0.5f}, -3.0f);
	// The name has to match the one colliding_effect passes through id32.
	test::add_constant_field(w, IdString32("wind"), {1, 0.5f, 0});
}

// Covers the channel data of the whole capacity, so slots past the live count must match as well.
// Unlike state_of, it leaves out the simulators' runtime data.
std::string particles_of(ParticleSystem& s)
{
	Cloud& c = s.cloud(0);
	return std::to_string(c.n) + ":" +
	       std::string(cloud::particle_data(c), size_t(c.resource.capacity) * c.resource.channels.total_size);
}

Matrix4x4 moving(unsigned i, int frame)
{
	Matrix4x4 tm = matrix4x4_identity();
	// The turn is about z and grows by 0.05 radians a frame, reaching 0.95 at frame 19.
	const float a = 0.05f * float(frame);
	tm.v[0] = std::cos(a), tm.v[1] = std::sin(a), tm.v[4] = -std::sin(a), tm.v[5] = std::cos(a);
	// Eight systems to a row, four units apart, rising slowly: system 9 at frame 0 is in column 1
	// of row 1, at (-10, -2, -2).
	set_translation(tm, {float(i % 8) * 4.0f - 14.0f, float(i / 8) * 4.0f - 6.0f, -2.0f + 0.01f * float(frame)});
	return tm;
}

}  // namespace particle_system_threaded_test_file

using namespace particle_system_threaded_test_file;

TEST(ParticleSystemThreaded, systems_of_one_effect_on_six_workers_match_a_serial_run)
{
	test::ParticleEffect effect(busy_effect());
	// Declared before the player, which keeps references to this stream and lock.
	test::ParticleHarness h;
	constexpr unsigned N = 64;
	constexpr int FRAMES = 12;
	// Both runs start from the same seed chain.
	const unsigned chain = particle_system_globals::seed_chain();
	const unsigned global = global_random().seed();
	std::vector<std::unique_ptr<ParticleSystem>> serial;
	for (unsigned i = 0; i < N; ++i)
		serial.push_back(h.make(effect, i + 1, placed(i)));
	// Building the serial systems can advance both generators. Without this reset, system i of the
	// second set could start from other numbers than its twin.
	particle_system_globals::seed_chain() = chain;
	global_random().set_seed(global);
	test::ParticleWorkers w;
	test::ParticlePlayer player(w.jobs, h.external, h.cs);
	// The player owns each system through a unique_ptr, so these pointers stay valid while its
	// list grows. Its ids count from 1, like the i + 1 given to the serial ones.
	std::vector<ParticleSystem*> parallel;
	for (unsigned i = 0; i < N; ++i)
		parallel.push_back(&player.play(effect, placed(i)));

	for (int f = 0; f < FRAMES; ++f)
		for (auto& s : serial)
			s->update(1.0f / 30.0f);
	// The player drops systems that are done and the serial loop does not, so the run is kept
	// short: 12 frames of 1/30 s are 0.4 s of a 2 s life_time.
	for (int f = 0; f < FRAMES; ++f)
		player.frame(1.0f / 30.0f);
	unsigned particles = 0;
	for (unsigned i = 0; i < N; ++i) {
		// Equal seeds at the end show that neither twin drew more numbers than the other.
		EXPECT_EQ(serial[i]->random().seed(), parallel[i]->random().seed()) << i;
		// Compared inside EXPECT_TRUE so that a failure prints the system's index instead of
		// kilobytes of binary data.
		EXPECT_TRUE(state_of(*serial[i]) == state_of(*parallel[i])) << "system " << i;
		particles += parallel[i]->num_particles();
	}
	// Empty clouds would match trivially, so the 64 systems together must hold more than 640
	// particles.
	EXPECT_GT(particles, N * 10);
	// The systems' positions came from their own transforms.
	EXPECT_NE(test::vectors(parallel[3]->cloud(0), 0)[0].x, test::vectors(parallel[4]->cloud(0), 0)[0].x);
}

TEST(ParticleSystemThreaded, colliding_systems_answered_by_the_world_on_six_workers_match_a_serial_run)
{
	test::WorldServices services(6);
	constexpr unsigned N = 32;
	constexpr int FRAMES = 20;
	test::ParticleEffect effect(colliding_effect());
	const unsigned chain = particle_system_globals::seed_chain();
	const unsigned global = global_random().seed();
	const uint32_t offset_channel = colliding_effect().clouds[0].layout()["offset"];
	// Copies of the bytes, since each run's world and systems are gone by the time the runs are
	// compared.
	std::vector<std::string> runs[2];
	unsigned particles = 0, planes = 0;
	for (int run = 0; run < 2; ++run) {
		particle_system_globals::seed_chain() = chain;
		global_random().set_seed(global);
		// A fresh world and player for each run, so no cached answer or unread reply carries over
		// from the first to the second.
		test::TestWorld w(services);
		furnish(*w);
		ParticleWorld& pw = *w->particle_world();
		// The systems push into the world's own stream under its lock, which is how their
		// questions reach w->update.
		test::ParticlePlayer player(services.jobs, test::render_owned(pw).external_events, test::render_owned(pw).external_events_cs);
		std::vector<ParticleSystem*> systems;
		for (unsigned i = 0; i < N; ++i)
			systems.push_back(&player.play(effect, moving(i, 0)));
		for (int f = 0; f < FRAMES; ++f) {
			for (unsigned i = 0; i < N; ++i)
				systems[i]->move(moving(i, f));
			if (run == 0)
				player.frame_here(1.0f / 30.0f);
			else
				player.frame(1.0f / 30.0f);
			// The order matters: the systems ask during their update, the world answers here, and
			// the replies are written into the systems while no update job is running.
			w->update(1.0f / 30.0f, 1.0f / 30.0f);
			player.take_replies(w.srs, pw);
		}
		for (ParticleSystem* s : systems) {
			runs[run].push_back(particles_of(*s));
			// Counting one run is enough, as the comparison below ties the other to it.
			if (run == 1) {
				particles += s->num_particles();
				for (float o : test::floats(s->cloud(0), offset_channel))
					planes += o != -10000.0f;
			}
		}
	}
	for (unsigned i = 0; i < N; ++i)
		EXPECT_TRUE(runs[0][i] == runs[1][i]) << "system " << i;
	EXPECT_GT(particles, N * 20);
	// Shows that collision answers really reached particles; otherwise two runs without a single
	// hit would pass.
	EXPECT_GT(planes, 0u);
}

TEST(ParticleSystemThreaded, the_world_samples_grids_while_the_systems_that_own_them_run)
{
	test::WorldServices services(6);
	test::TestWorld w(services);
	furnish(*w);
	ParticleWorld& pw = *w->particle_world();
	test::ParticleEffect effect(colliding_effect());
	test::ParticlePlayer player(services.jobs, test::render_owned(pw).external_events, test::render_owned(pw).external_events_cs);
	// New systems keep asking for grids while the older ones read theirs.
	for (int f = 0; f < 24; ++f) {
		// Must come before start_frame: the job works directly on the player's list of playing
		// systems, and adding to it could move that list.
		player.play(effect, moving(unsigned(f), 0));
		player.start_frame(1.0f / 30.0f);
		// Runs on this thread while the workers are still updating the systems, which is the
		// overlap under test.
		w->update(1.0f / 30.0f, 1.0f / 30.0f);
		// The job has to be over before take_replies, which writes planes, channels and grid
		// heights into the same systems.
		player.finish_frame();
		player.take_replies(w.srs, pw);
	}
	// The oldest system has run 24 frames, 0.8 s of its 3 s life_time, so none should have been
	// dropped as done.
	EXPECT_EQ(24u, player.num_playing());
}

}  // namespace kelvaron
