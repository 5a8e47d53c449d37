// A world's particle effects as its render world sees them: the render-side
// particle world that the world render interface builds plays the effects
// the game side's packages start, and each view culls its systems and its
// lights (ahead of the world's own), looking the records up in the particle
// world, draws the systems through the camera it is seen through and their
// debug lines when asked; shadow passes take its shadow casters.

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
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/scene/light.h"
#include "engine/scene/scene_graph.h"
#include "tests/application/particle/particle_render_support.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/application/world/render_world_test_support.h"
#include "tests/engine/renderer/resources/shader_library_support.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/shader_library_samples.h"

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

// Four particles as still_burst makes them, drawn as billboards sorted back
// to front: each record its centre (0), a size (12) and a colour (20).
datagen::ParticleEffectDesc sorted_billboards()
{
	datagen::ParticleEffectDesc e = still_burst(false, false);
	datagen::ParticleCloudDesc& c = e.clouds[0];
	const datagen::ParticleLayout l = c.layout();
	const std::vector<datagen::VertexChannelRecord> channels = {
	    {datagen::VC_POSITION, datagen::CT_FLOAT3}, {datagen::VC_TEXCOORD, datagen::CT_FLOAT2, 7},
	    {datagen::VC_COLOR, datagen::CT_UBYTE4}};
	const std::vector<datagen::Bytes> writers = {
	    particle_operator(0, {l["position"], 0u}), particle_operator(1, {0.5f, 12u, 0u}),
	    particle_operator(1, {0.25f, 12u, 1u}),
	    particle_operator(4, datagen::particle_color_fields(l["age"], l["life"], datagen::particle_curve({1.0f}),
	                                                        datagen::particle_vector3_curve({{255, 0, 0}}), 20,
	                                                        datagen::PARTICLE_NONE))};
	c.visualizers = {datagen::billboard_visualizer(channels, 0, true, writers)};
	return e;
}

// The billboard shaders of our data in a booted renderer's shader manager for
// as long as it lives.
struct BillboardShaders {
	explicit BillboardShaders(test::BootedRenderer& booted)
	    : ri(*booted.ri), manager(ri.shader_manager()), library(memory_globals::default_allocator())
	{
		const datagen::ShaderLibraryRecord lib = datagen::billboard_library("transparent");
		library.read_all(lib.shaders, lib.templates);
		ri.wait_until_idle();
		manager.add_shaders_and_templates(library.template_array->begin(), library.template_array->size(),
		                                  library.shader_array->begin(), library.shader_array->size(), nullptr);
	}
	~BillboardShaders()
	{
		ri.wait_until_idle();
		manager.remove_shaders(library.shader_array->begin(), library.shader_array->size());
		manager.remove_shader_templates(library.template_array->begin(), library.template_array->size());
	}

	RenderInterface& ri;
	ShaderManager& manager;
	test::Library library;
};

// A game-side particle world in the pair's world, whose render side the
// interface builds, and the effects it plays: systems are started by writing
// their CREATE packages as the game side does once it has the resource.
struct ParticlePair {
	ParticlePair()
	    : pair(booted), lit(still_burst(true, true)), plain(still_burst(false, false)), sorted(sorted_billboards()),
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
	test::ParticleEffect sorted;
	ParticleWorld* game;
	// Set by a test that draws billboards; removed once the effects are gone.
	std::unique_ptr<BillboardShaders> billboards;
};

// The y of each quad's centre in the vertex uploads of a context, in the
// order drawn: six vertices a record.
std::vector<float> uploaded_ys(RenderContext& rc)
{
	std::vector<float> ys;
	for (const test::MappedStream& m : test::mapped_streams(rc))
		for (unsigned v = 0; v < m.vertices; v += 6)
			ys.push_back(m.at(v, 3));
	return ys;
}

}  // namespace render_world_particles_test

using namespace render_world_particles_test;

TEST(RenderWorldParticles, billboards_face_and_sort_for_the_camera_the_view_is_seen_through)
{
	ParticlePair p;
	p.billboards = std::make_unique<BillboardShaders>(p.booted);
	p.play(p.sorted, 1, 10.0f);
	p.pair.apply();
	p.pair.apply();
	ASSERT_EQ(1u, p.render_side().culling_objects().count);

	// The view is seen from the origin along +y; the camera that culls stands
	// beyond the effect at y = 20, looking back.
	test::render_world_support::NonCullableView view(p.booted, p.pair);
	Matrix4x4 back = matrix4x4_identity();
	back.v[0] = -1.0f;
	back.v[5] = -1.0f;
	set_translation(back, {0, 20, 0});
	RenderCamera cull(CameraData{0.1f, 100.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION}, back);
	cull.update(1024, 512, -1);
	view.input.cull_camera = &cull;
	RenderResourceSet rrs(p.pair.allocator);
	LayerConfiguration layers(p.pair.allocator);
	view.input.rrs = &rrs;
	view.input.layer_config = &layers;
	culling::Object record = p.render_side().culling_objects().objects[0];
	record.visibility_flag = culling::VISIBLE | culling::PASSED_CULLING | culling::ALWAYS_VISIBLE;
	view.effects.push_back(record);

	Array<RenderContext*> rcs(p.pair.allocator);
	Array<RenderResourceContext*> rrcs(p.pair.allocator);
	rcs.push_back(p.pair.ri.device()->new_context());
	view.render(rcs, rrcs);
	ASSERT_EQ(2u, rcs.size());
	const std::vector<float> ys = uploaded_ys(*rcs[1]);
	ASSERT_EQ(4u, ys.size());
	// Farthest from the view camera first: the largest y.
	for (unsigned i = 1; i < ys.size(); ++i)
		EXPECT_GT(ys[i - 1], ys[i]) << i;
	for (RenderContext* rc : rcs)
		p.pair.ri.device()->release_context(rc);
	for (RenderResourceContext* rrc : rrcs)
		p.pair.ri.device()->release_resource_context(rrc);
}

TEST(RenderWorldParticles, a_view_lists_the_particle_world_s_lights_before_the_world_s_own)
{
	ParticlePair p;
	SceneGraph graph(2);
	test::render_world_support::ahead_and_behind(graph);
	p.pair.wri.create(graph);
	Light light(p.pair.allocator);
	light.set_light_data(test::render_world_support::light_data(LightData::OMNI));
	light.node() = graph.handle(0);
	p.pair.wri.create(light);
	p.play(p.lit, 1, 10.0f);
	p.pair.apply();
	p.pair.apply();
	ASSERT_EQ(4u, p.render_side().light_culling_objects().count);

	test::DebugView view(p.pair);
	p.pair.apply();
	p.pair.rw.render(view.params);
	const Array<RenderLight*>& lights = p.pair.rw.visible_lights();
	ASSERT_EQ(5u, lights.size());
	const RenderLight* first = p.render_side().lookup_light();
	for (unsigned i = 0; i < 4; ++i) {
		EXPECT_GE(lights[i], first) << i;
		EXPECT_LT(lights[i], first + 4) << i;
	}
	EXPECT_TRUE(lights[4] < first || lights[4] >= first + 4) << "the world's light comes last";
	p.pair.wri.destroy(light);
	p.pair.wri.destroy(graph);
}

TEST(RenderWorldParticlesDeathTest, a_second_particle_world_is_refused_by_the_assertion)
{
	ParticlePair p;
	ParticleWorld* second =
	    ParticleWorld::make(p.pair.allocator, *p.booted.app->resource_manager(), *p.booted.app->job_manager(), p.pair.wri);
	EXPECT_EXIT(
	    {
		    p.pair.wri.create(*second);
		    p.pair.apply();
	    },
	    testing::ExitedWithCode(1), "Assertion failed: _particle_world == 0\n");
	ParticleWorld::destroy(p.pair.allocator, second);
}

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
