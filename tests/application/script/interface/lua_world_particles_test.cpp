// The World module's particle functions over a started application: ids,
// placement, links, variables, counts by argument count, the errors scripts
// get, and the "particles" console command.

#include "application/particle/particle_system.h"
#include "application/particle/particle_world.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/renderer/state_reflection_stream.h"
#include "tests/application/particle/particle_package_reading.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/particle_effect_writer.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {

namespace lua_world_particles_test_file {

std::string particles_bytes_text(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// One cloud that never emits, with the variables "size" (1, 2, 3) and "tint",
// drawn by the visualizers given.
std::string ring_effect(const std::vector<datagen::Bytes>& visualizers = {})
{
	datagen::ParticleEffectDesc e;
	e.life_time = 10.0f;
	datagen::ParticleCloudDesc c;
	c.channels = {{"position", 16}};
	c.position_channel = "position";
	c.visualizers = visualizers;
	e.clouds = {c};
	e.variables = {{"size", {1, 2, 3}}, {"tint", {0, 0, 0}}};
	return particles_bytes_text(datagen::particle_effect(e));
}

// One particle, burst at the start, that asks the physics what lies along
// its motion and is lit by a light whose frame faces its velocity: from the
// ray between the variables "from" and "to" when `ray`, else thrown at 1 m/s
// along x of the effect's frame.
std::string facing_light_effect(bool ray)
{
	using datagen::particle_operator;
	datagen::ParticleCloudDesc c;
	c.capacity = 4;
	c.channels = {{"position", 16}, {"velocity", 16}, {"plane", 16}, {"size", 4}, {"offset", 4}};
	c.position_channel = "position";
	c.collision_plane_normal_channel = "plane";
	c.collision_plane_offset_channel = "offset";
	const datagen::ParticleLayout l = c.layout();
	c.simulators = {particle_operator(12, test::burst_fields({{0.0f, 1}}))};
	if (ray)
		c.simulators.push_back(particle_operator(17, {l["position"], l["velocity"], l["size"], 0u, 1u}));
	else
		c.initializers = {particle_operator(8, {l["velocity"], 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f})};
	// Every particle asks the world's physics for what lies along its motion.
	c.simulators.push_back(particle_operator(21, {l["position"], l["velocity"], l["plane"], l["offset"], 4.0f}));
	// Records of the position (0), the tangent (12) and the binormal (24);
	// the writer keeps its last frame in 24 bytes a particle.
	const uint32_t POSITION = 0, TANGENT = 2, BINORMAL = 3, FLOAT3 = 2;
	c.visualizers = {datagen::light_visualizer(
	    {{POSITION, FLOAT3}, {TANGENT, FLOAT3}, {BINORMAL, FLOAT3}},
	    {particle_operator(0, {l["position"], 0u}), particle_operator(11, {l["velocity"], 12u, 24u, 0.01f, 0u, 12u})}, {},
	    24)};
	datagen::ParticleEffectDesc e;
	e.life_time = 10.0f;
	e.clouds = {c};
	e.variables = {{"from", {0, 0, 0}}, {"to", {0, 0, 2}}};
	return particles_bytes_text(datagen::particle_effect(e));
}

class LuaWorldParticles : public test::LuaApplication {
protected:
	void SetUp() override
	{
		start(test::lua_game({{"fx/ring.particles", ring_effect()},
		                      {"fx/bare.particles", ring_effect()},
		                      // Meshes "rock" of "units/none", which no package holds.
		                      {"fx/rocks.particles", ring_effect({datagen::mesh_visualizer("units/none", "rock", "fx/ring", {})})},
		                      {"fx/rocks.material", particles_bytes_text(datagen::material_resource({}))},
		                      {"fx/ring.material", particles_bytes_text(datagen::material_resource({}))},
		                      {"fx/ray.particles", facing_light_effect(true)},
		                      {"fx/thrown.particles", facing_light_effect(false)},
		                      {"fx/ray.material", particles_bytes_text(datagen::material_resource({}))},
		                      {"fx/thrown.material", particles_bytes_text(datagen::material_resource({}))},
		                      {"units/box.unit", particles_bytes_text(datagen::unit_resource(test::three_node_unit()))}},
		                     test::lua_settings(),
		                     "particles fx/ring\nmaterial fx/ring\nunit units/box\nparticles fx/bare\nparticles fx/rocks\n"
		                     "material fx/rocks\nparticles fx/ray\nmaterial fx/ray\nparticles fx/thrown\nmaterial fx/thrown\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run("w = Application.new_world()"));
		world = app->worlds()[0];
	}

	// The chunk fails with this message after its position prefix.
	void expect_error(const std::string& chunk, const std::string& error)
	{
		const std::string got = run(chunk);
		const std::string message = got.substr(0, got.find('\n'));
		const std::size_t at = message.find(error);
		EXPECT_TRUE(at != std::string::npos && at + error.size() == message.size()) << chunk << " gave \"" << message << "\"";
	}

	World* world = nullptr;
};

}  // namespace lua_world_particles_test_file

using namespace lua_world_particles_test_file;

TEST_F(LuaWorldParticles, effects_get_their_own_ids_and_placement)
{
	ASSERT_EQ("", run("a = World.create_particles(w, 'fx/ring', Vector3(1, 2, 3))"
	                  " b = World.create_particles(w, 'fx/ring', Vector3(0, 0, 0), nil, Vector3(2, 1, 1))"
	                  " c = World.create_particles(w, 'fx/ring', Vector3(0, 0, 0), Quaternion.from_elements(0, 0, 1, 1))"));
	EXPECT_EQ("true true", eval("tostring(a ~= b) .. ' ' .. tostring(b ~= c)"));
	EXPECT_EQ("true", eval("tostring(World.are_particles_playing(w, a))"));
	ParticleWorld& pw = *world->particle_world();
	StateReflectionStream& srs = *world->render_interface().srs();
	const unsigned a = unsigned(std::stoul(eval("a"))), b = unsigned(std::stoul(eval("b"))),
	               c = unsigned(std::stoul(eval("c")));
	EXPECT_EQ(3.0f, translation(test::effect_pose(srs, pw, a)).z);
	// Unrotated, its x axis twice as long.
	const Matrix4x4 scaled = test::effect_pose(srs, pw, b);
	EXPECT_FLOAT_EQ(2.0f, scaled.v[0]);
	EXPECT_FLOAT_EQ(1.0f, scaled.v[5]);
	EXPECT_FLOAT_EQ(0.0f, scaled.v[1]);
	// A quarter turn about z: x goes to y.
	const Matrix4x4 turned = test::effect_pose(srs, pw, c);
	EXPECT_NEAR(1.0f, turned.v[1], 1e-6f);
	ASSERT_EQ("", run("World.move_particles(w, a, Vector3(4, 5, 6))"));
	EXPECT_EQ(6.0f, translation(test::effect_pose(srs, pw, a)).z);
	ASSERT_EQ("", run("World.stop_spawning_particles(w, a)"));
	EXPECT_TRUE(test::stopped_spawning(srs, pw, a));
	ASSERT_EQ("", run("World.destroy_particles(w, a)"));
	if (!world->render_interface().rendering() || !app->render_interface())
		EXPECT_EQ("false", eval("tostring(World.are_particles_playing(w, a))"));
	EXPECT_EQ("true", eval("tostring(World.are_particles_playing(w, b))"));
}

// Requests to the effects wait in the world's render state for the render
// thread, whose streams cannot pass 4 GiB: past what the state may hold, each
// request is a Lua error that writes nothing, reads still answer, and once a
// world update has handed the state over requests go through again.
TEST_F(LuaWorldParticles, requests_past_what_the_worlds_render_state_may_hold_are_lua_errors)
{
	ASSERT_EQ("", run("a = World.create_particles(w, 'fx/ring', Vector3(0, 0, 0)) u = World.spawn_unit(w, 'units/box')"));
	StateReflectionStream* srs = world->render_interface().srs();
	ASSERT_NE(nullptr, srs);
	ParticleWorld& pw = *world->particle_world();
	const unsigned a = unsigned(std::stoul(eval("a")));
	while (srs->written_bytes() <= WorldRenderInterface::MAX_PENDING_BYTES)
		pw.move(a, matrix4x4_identity());
	const uint64_t held = srs->written_bytes();
	const std::string refused = "The world's render state would pass 64 MiB before Application.render_world sends it on";
	for (const char* call : {"World.create_particles(w, 'fx/ring', Vector3(0, 0, 0))",
	                         "World.move_particles(w, a, Vector3(1, 2, 3))",
	                         "World.link_particles(w, a, u, 0, Matrix4x4.identity(), 'destroy')",
	                         "World.set_particles_variable(w, a, 0, Vector3(5, 5, 5))",
	                         "World.advance_particles_time(w, a, 0.5)", "World.stop_spawning_particles(w, a)",
	                         "World.destroy_particles(w, a)"})
		EXPECT_NE(std::string::npos, run(call).find(refused)) << call;
	EXPECT_EQ(held, srs->written_bytes());
	EXPECT_EQ("true 0", eval("tostring(World.are_particles_playing(w, a)) .. ' ' .. World.num_particles(w, a)"));

	ASSERT_EQ("", run("World.update(w, 0.01)"));
	EXPECT_NE(srs, world->render_interface().srs()) << "the state went to the render thread";
	EXPECT_EQ("", run("World.move_particles(w, a, Vector3(1, 2, 3)) World.destroy_particles(w, a)"));
}

TEST_F(LuaWorldParticles, variables_are_found_by_name_and_set_by_index)
{
	EXPECT_EQ("1", eval("World.find_particles_variable(w, 'fx/ring', 'tint')"));
	ASSERT_EQ("", run("a = World.create_particles(w, 'fx/ring', Vector3(0, 0, 0))"
	                  " World.set_particles_variable(w, a, 0, Vector3(5, 5, 5))"
	                  " World.advance_particles_time(w, a, 0.5)"));
	// An index the effect has not is refused at the call, and so is an id
	// the world never handed out.
	for (const char* index : {"2", "-1", "4096"})
		expect_error(std::string("World.set_particles_variable(w, a, ") + index + ", Vector3(1, 1, 1))",
		             std::string("Particle variable index ") + index + " out of range: the effect has 2 variables");
	EXPECT_EQ("", run("World.set_particles_variable(w, a, 1, Vector3(1, 1, 1))"));
	expect_error("World.set_particles_variable(w, 999, 7, Vector3(1, 1, 1))", "No particle effect has the id 999");
	expect_error("World.find_particles_variable(w, 'fx/ring', 'nope')",
	             "Variable 'nope' does not exist in particle effect 'fx/ring'");
	expect_error("World.find_particles_variable(w, 'fx/none', 'size')", "Particle effect not loaded 'fx/none'");
	expect_error("World.create_particles(w, 'fx/none', Vector3(0, 0, 0))", "Effect not loaded: fx/none");
	// What an effect draws with must be loaded too.
	expect_error("World.create_particles(w, 'fx/bare', Vector3(0, 0, 0))",
	             std::string("Resource not loaded, type: `") + IdString64("material").to_string() + "`, name: `" +
	                 IdString64("fx/bare").to_string() + "`");
	expect_error("World.create_particles(w, 'fx/rocks', Vector3(0, 0, 0))",
	             std::string("Resource not loaded, type: `") + IdString64("unit").to_string() + "`, name: `" +
	                 IdString64("units/none").to_string() + "`");
	expect_error("World.advance_particles_time(w, a, -1)", "Particle time must be a number of seconds, 0 or more.");
	expect_error("World.advance_particles_time(w, a, 0 / 0)", "Particle time must be a number of seconds, 0 or more.");
}

// A value no effect can take is refused before the request leaves for the
// render side: there it would poison the effect for good.
TEST_F(LuaWorldParticles, values_that_are_not_finite_are_refused)
{
	ASSERT_EQ("", run("a = World.create_particles(w, 'fx/ring', Vector3(0, 0, 0)) u = World.spawn_unit(w, 'units/box')"
	                  " nan = 0 / 0"));
	const std::pair<const char*, const char*> cases[] = {
	    {"World.create_particles(w, 'fx/ring', Vector3(nan, 0, 0))", "(finite Vector3 expected, got (nan, 0, 0))"},
	    {"World.create_particles(w, 'fx/ring', Vector3(0, 0, 0), Quaternion.from_elements(0, 0, 0, 1 / 0))",
	     "(finite Quaternion expected, got (0, 0, 0, inf))"},
	    {"World.move_particles(w, a, Vector3(0, 0, 0), nil, Vector3(1, nan, 1))", "(finite Vector3 expected, got (1, nan, 1))"},
	    {"World.link_particles(w, a, u, 0, Matrix4x4(1, 0, 0, 0, 1, 0, 0, 0, 1, nan, 0, 0), 'destroy')", "(finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, nan, 0, 0, 1))"},
	    {"World.set_particles_variable(w, a, 0, Vector3(0, -1 / 0, 0))", "(finite Vector3 expected, got (0, -inf, 0))"},
	    {"World.advance_particles_time(w, a, math.huge)", "(time step from 0 to 1000000 seconds expected, got inf)"},
	};
	for (const auto& [chunk, error] : cases)
		expect_error(chunk, error);
}

// Finite values a script may give still make positions or velocities no
// length or direction can be taken of (a ray between variables of +-3e38 is
// infinite, one at 3e38 lies at infinity; a vast scale throws at 1e30 m/s,
// whose squared length is infinite): such a particle is killed before
// anything draws it, the game goes on, and sound values keep theirs.
TEST_F(LuaWorldParticles, particles_whose_motion_leaves_the_floats_are_killed_before_they_are_drawn)
{
	struct Case {
		const char* what;
		const char* lua;
		const char* particles;
	} cases[] = {
	    {"a ray of sound variables", "a = World.create_particles(w, 'fx/ray', Vector3(0, 0, 0))", "1"},
	    {"a ray of variables at +-3e38",
	     "a = World.create_particles(w, 'fx/ray', Vector3(0, 0, 0))"
	     " World.set_particles_variable(w, a, 0, Vector3(-3e38, 0, 0))"
	     " World.set_particles_variable(w, a, 1, Vector3(3e38, 0, 0))",
	     "0"},
	    {"a ray at 3e38, whose centre is infinite",
	     "a = World.create_particles(w, 'fx/ray', Vector3(0, 0, 0))"
	     " World.set_particles_variable(w, a, 0, Vector3(3e38, 0, 0))"
	     " World.set_particles_variable(w, a, 1, Vector3(3e38, 0, 0))",
	     "0"},
	    {"a ray whose length is finite but its square is not",
	     "a = World.create_particles(w, 'fx/ray', Vector3(0, 0, 0))"
	     " World.set_particles_variable(w, a, 1, Vector3(0, 0, 1e20))",
	     "0"},
	    {"a throw of scale 2", "a = World.create_particles(w, 'fx/thrown', Vector3(0, 0, 0), nil, Vector3(2, 2, 2))", "1"},
	    {"a throw of scale 1e30",
	     "a = World.create_particles(w, 'fx/thrown', Vector3(0, 0, 0), nil, Vector3(1e30, 1e30, 1e30))", "0"},
	};
	for (const Case& c : cases) {
		ASSERT_EQ("", run(c.lua)) << c.what;
		for (int frame = 0; frame < 3; ++frame) {
			ASSERT_EQ("", run("World.update(w, 0.1) Application.update_render_world(w)")) << c.what;
			app->render_interface()->wait_until_idle();
		}
		EXPECT_EQ(c.particles, eval("World.num_particles(w, a)")) << c.what;
		ASSERT_EQ("", run("World.destroy_particles(w, a)")) << c.what;
	}
}

TEST_F(LuaWorldParticles, links_take_a_policy_word_a_node_of_the_unit_and_a_live_unit)
{
	ASSERT_EQ("", run("a = World.create_particles(w, 'fx/ring', Vector3(0, 0, 0))"
	                  " u = World.spawn_unit(w, 'units/box')"
	                  " m = Matrix4x4.identity()"));
	for (const char* policy : {"destroy", "stop", "unlink"})
		EXPECT_EQ("", run(std::string("World.link_particles(w, a, u, 1, m, '") + policy + "')")) << policy;
	expect_error("World.link_particles(w, a, u, 1, m, 'Destroy')", "Unknown particle link policy.");
	const std::string out_of_range = run("World.link_particles(w, a, u, 3, m, 'destroy')");
	EXPECT_NE(std::string::npos, out_of_range.find("Node index 3 out of bounds in Unit")) << out_of_range;
	// Only the unit's own world tells its particles when the unit goes.
	ASSERT_EQ("", run("w2 = Application.new_world() stranger = World.spawn_unit(w2, 'units/box')"));
	expect_error("World.link_particles(w, a, stranger, 0, m, 'destroy')", "The unit belongs to another world");
	ASSERT_EQ("", run("World.destroy_unit(w, u)"));
	expect_error("World.link_particles(w, a, u, 0, m, 'destroy')", "Accessing a deleted unit.");
}

TEST_F(LuaWorldParticles, num_particles_reads_the_world_an_effect_or_a_cloud_by_argument_count)
{
	ASSERT_EQ("", run("a = World.create_particles(w, 'fx/ring', Vector3(0, 0, 0))"));
	EXPECT_EQ("0 0 0 0", eval("World.num_particles(w) .. ' ' .. World.num_particles(w, a) .. ' ' .. "
	                          "World.num_particles(w, a, 0) .. ' ' .. World.num_particles(w, 999)"));
	// Two arguments read the effect's count: a missing cloud is an error only
	// with three.
	expect_error("World.num_particles(w, a, nil)", "number expected, got nil)");
}

TEST_F(LuaWorldParticles, the_console_command_switches_debug_drawing)
{
	particle_global::set_debug_drawing(false);
	ASSERT_EQ("", run("Console.particles('debug')"));
	EXPECT_TRUE(particle_global::debug_drawing());
	ASSERT_EQ("", run("Console.particles('debug')"));
	EXPECT_FALSE(particle_global::debug_drawing());
	ASSERT_EQ("", run("Console.particles('debug', 'on') Console.particles('debug', 'on')"));
	EXPECT_TRUE(particle_global::debug_drawing());
	ASSERT_EQ("", run("Console.particles('debug', 'off')"));
	EXPECT_FALSE(particle_global::debug_drawing());
	test::ScopedConsole console;
	ASSERT_EQ("", run("Console.particles()"));
	ASSERT_EQ("", run("Console.particles('bogus')"));
	bool bare = false, bogus = false;
	for (const std::string& l : test::ConsoleRecorder::messages) {
		bare |= l.find("Bad arguments to command: particles ") != std::string::npos;
		bogus |= l.find("Bad arguments to command: particles bogus") != std::string::npos;
	}
	EXPECT_TRUE(bare);
	EXPECT_TRUE(bogus);
	EXPECT_FALSE(particle_global::debug_drawing());
}


}  // namespace kelvaron
