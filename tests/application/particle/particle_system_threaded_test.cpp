#include "application/particle/particle_system.h"

#include "tests/application/particle/particle_test_support.h"
#include "tools/vmasm/vector_assembler.h"

#include <gtest/gtest.h>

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
	c.channels = {{"position", 16}, {"velocity", 16}, {"age", 4}, {"life", 4}};
	c.position_channel = "position";
	const auto l = c.layout();
	const std::vector<char> place = vmasm::vector_resource(vmasm::vector_program("copy r0, $tm_t(0,0,0,0); end"), 1, 1);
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
	set_translation(tm, {float(i), float(i % 7), 0.0f});
	return tm;
}

std::string state_of(ParticleSystem& s)
{
	Cloud& c = s.cloud(0);
	return std::to_string(c.n) + ":" +
	       std::string(cloud::particle_data(c),
	                   c.simulator_data_offset - c.particle_data_offset + c.resource.simulator_runtime_data_size);
}

}  // namespace particle_system_threaded_test_file

using namespace particle_system_threaded_test_file;

TEST(ParticleSystemThreaded, systems_of_one_effect_on_six_workers_match_a_serial_run)
{
	test::ParticleEffect effect(busy_effect());
	test::ParticleHarness h;
	constexpr unsigned N = 64;
	constexpr int FRAMES = 12;
	// Both runs start from the same seed chain.
	const unsigned chain = particle_system_globals::seed_chain();
	const unsigned global = global_random().seed();
	std::vector<std::unique_ptr<ParticleSystem>> serial;
	for (unsigned i = 0; i < N; ++i)
		serial.push_back(h.make(effect, i + 1, placed(i)));
	particle_system_globals::seed_chain() = chain;
	global_random().set_seed(global);
	test::ParticleWorkers w;
	test::ParticlePlayer player(w.jobs, h.external, h.cs);
	std::vector<ParticleSystem*> parallel;
	for (unsigned i = 0; i < N; ++i)
		parallel.push_back(&player.play(effect, placed(i)));

	for (int f = 0; f < FRAMES; ++f)
		for (auto& s : serial)
			s->update(1.0f / 30.0f);
	for (int f = 0; f < FRAMES; ++f)
		player.frame(1.0f / 30.0f);
	unsigned particles = 0;
	for (unsigned i = 0; i < N; ++i) {
		EXPECT_EQ(serial[i]->random().seed(), parallel[i]->random().seed()) << i;
		EXPECT_TRUE(state_of(*serial[i]) == state_of(*parallel[i])) << "system " << i;
		particles += parallel[i]->num_particles();
	}
	EXPECT_GT(particles, N * 10);
	// The systems' positions came from their own transforms.
	EXPECT_NE(test::vectors(parallel[3]->cloud(0), 0)[0].x, test::vectors(parallel[4]->cloud(0), 0)[0].x);
}

}  // namespace kelvaron
