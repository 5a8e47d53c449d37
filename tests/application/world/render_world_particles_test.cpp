// A world's particle effects as its render world sees them: the render-side
// particle world that the world render interface builds plays the effects
// the game side's packages start, and each view culls its systems and its
// lights with the world's own, looking the records up in the particle world,
// and draws their debug lines when asked; shadow passes take its shadow
// casters.

#include "application/particle/particle_system.h"
#include "application/particle/particle_world.h"
#include "application/particle/particle_world_packages.h"
#include "application/particle/render_particle_world.h"
#include "application/rendering/resource_generator/shadow_mapping.h"
#include "application/world/render_world.h"
#include "engine/culling/culling_statistics.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/line_object.h"
#include "engine/scene/render_light.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/application/world/render_world_pair.h"
#include "tools/datagen/mesh_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace kelvaron;

namespace render_world_particles_test {

using datagen::particle_operator;

// Four particles on the first update that stay where they are born, each
// with a white light of its own when `lit`.
datagen::ParticleEffectDesc still_burst(bool casts_shadows, bool lit)
{
	datagen::ParticleCloudDesc c;
	c.capacity = 8;
	c.channels = {{"position", 16}, {"age", 4}, {"life", 4}};
	c.position_channel = "position";
	const datagen::ParticleLayout l = c.layout();
	c.initializers = {particle_operator(15, {l["life"], 1000.0f}),
	                  particle_operator(4, {l["position"], -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f})};
	c.simulators = {particle_operator(0, {l["age"], l["life"]}), particle_operator(12, test::burst_fields({{-1.0f, 4}}))};
	if (lit)
		c.visualizers = {datagen::light_visualizer({{datagen::VC_POSITION, datagen::CT_FLOAT3},
		                                            {datagen::VC_TEXCOORD, datagen::CT_FLOAT2, 7}},
		                                           {particle_operator(0, {l["position"], 0u}),
		                                            particle_operator(1, {1.0f, 12u, 0u}),
		                                            particle_operator(1, {2.0f, 12u, 1u})})};
	datagen::ParticleEffectDesc e;
	e.life_time = 100.0f;
	e.casts_shadows = casts_shadows ? 1u : 0u;
	e.clouds = {c};
	return e;
}

Matrix4x4 at(float y)
{
	Matrix4x4 m = matrix4x4_identity();
	set_translation(m, {0, y, 0});
	return m;
}

uint32_t counter(culling::CullingStatistics& stats, const std::string& name)
{
	for (const auto& [n, v] : test::culling_counters(stats))
		if (n == name)
			return v;
	return 0xFFFFFFFFu;
}

// A game-side particle world in the pair's world, whose render side the
// interface builds, and the effects it plays: systems are started by writing
// their CREATE packages as the game side does once it has the resource.
struct ParticlePair {
	ParticlePair()
	    : pair(booted), lit(still_burst(true, true)), plain(still_burst(false, false)),
	      game(ParticleWorld::make(pair.allocator, *booted.app->resource_manager(), *booted.app->job_manager(),
	                               pair.wri))
	{
		pair.wri.create(*game);
		pair.apply();
	}
	~ParticlePair()
	{
		// As a world goes: the render side's destruction is queued, the game
		// side goes, then the render side with the frame, and with it the
		// systems, before their effects.
		pair.wri.destroy(*game);
		ParticleWorld::destroy(pair.allocator, game);
		pair.apply();
	}

	void play(const test::ParticleEffect& effect, unsigned id, float y)
	{
		particle_world_packages::create(pair.wri.srs()->create_package_stream(),
		                                {RenderParticleWorld::TYPE, game->render_handle}, &effect.resource(), at(y), id,
		                                IdString64("fx/still"));
	}

	RenderParticleWorld& render_side() { return *pair.rw.particle_world(); }

	test::BootedRenderer booted;
	test::RenderWorldPair pair;
	test::ParticleEffect lit;
	test::ParticleEffect plain;
	ParticleWorld* game;
};

}  // namespace render_world_particles_test

using namespace render_world_particles_test;

TEST(RenderWorldParticles, a_view_draws_the_effects_and_particle_lights_its_camera_sees_and_their_debug_lines_when_asked)
{
	ParticlePair p;
	ASSERT_NE(nullptr, p.pair.rw.particle_world());
	// The default camera looks along +y from the origin.
	p.play(p.lit, 1, 10.0f);
	p.play(p.plain, 2, -10.0f);
	p.play(p.plain, 3, 20.0f);
	// The first update emits, the second boxes what it emitted.
	p.pair.apply();
	p.pair.apply();
	ASSERT_EQ(3u, p.render_side().culling_objects().count);
	ASSERT_EQ(4u, p.render_side().light_culling_objects().count);

	test::DebugView view(p.pair);
	p.pair.apply();
	culling::CullingStatistics stats(p.pair.allocator);
	view.params.culling_stats = &stats;
	p.pair.rw.render(view.params);

	EXPECT_EQ(2u, counter(stats, "Visible Objects")) << "the two effects ahead of the camera, none of the world's own";
	// The lights are the particle world's own records, not the world's slots.
	const Array<RenderLight*>& lights = p.pair.rw.visible_lights();
	ASSERT_EQ(4u, lights.size());
	const RenderLight* first = p.render_side().lookup_light();
	for (const RenderLight* l : lights) {
		EXPECT_GE(l, first);
		EXPECT_LT(l, first + 4);
		EXPECT_NEAR(10.0f, translation(l->world()).y, 0.51f);
	}
	EXPECT_TRUE(p.pair.rw.frame_lines()->line_segments().empty());

	// With the particles' debug drawing on, the view's lines show the systems.
	particle_global::set_debug_drawing(true);
	p.pair.rw.render(view.params);
	particle_global::set_debug_drawing(false);
	EXPECT_FALSE(p.pair.rw.frame_lines()->line_segments().empty());
}

TEST(RenderWorldParticles, a_shadow_pass_takes_the_effects_that_cast_shadows_only_when_asked)
{
	ParticlePair p;
	p.play(p.lit, 1, 10.0f);
	p.play(p.plain, 2, 10.0f);
	p.play(p.lit, 3, -10.0f);
	p.pair.apply();
	p.pair.apply();
	ASSERT_EQ(2u, p.render_side().shadow_culling_objects().count);

	RenderCamera light(CameraData{0.1f, 100.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION},
	                   matrix4x4_identity());
	light.update(1.0f, 1.0f, 1.0f);
	Vector<RenderContext*> output(p.pair.allocator);
	LayerConfiguration lc(p.pair.allocator);
	Layer layer{};
	layer.sort_key = 1ull << 55;
	lc.layers.push_back(layer);
	RenderResourceSet rrs(p.pair.allocator);
	Array<culling::Object> scratch(p.pair.allocator);
	for (const bool particles : {true, false}) {
		SCOPED_TRACE(particles ? "with particles" : "without particles");
		culling::CullingStatistics stats(p.pair.allocator);
		ResourceGeneratorIO io;
		io.device = p.pair.ri.device();
		io.job_manager = p.booted.app->job_manager();
		io.output = &output;
		io.resource_set = &rrs;
		io.layer_config = &lc;
		io.world = &p.pair.rw;
		io.cull_camera = &light;
		io.shader_manager = &p.pair.ri.shader_manager();
		io.culling_stats = &stats;
		p.pair.ri.wait_until_idle();
		shadow_mapping::render_shadows(1ull << 55, &light, &light, io, vector2(512.0f, 512.0f), particles, false,
		                               scratch);
		// The one ahead of the light survives; the one behind it does not.
		EXPECT_EQ(particles ? 2u : 0u, counter(stats, "SC Total: "));
		EXPECT_EQ(particles ? 1u : 0u, counter(stats, "SC Survived VFC:"));
		EXPECT_EQ(particles ? 1u : 0u, output.size()) << "one chunk's context for the effect";
		for (RenderContext* rc : output)
			p.pair.ri.device()->release_context(rc);
		output.clear();
	}
}
