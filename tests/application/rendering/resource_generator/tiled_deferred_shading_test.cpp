// Tiled deferred shading: the tile grid of the output, the light arrays the
// compute shader receives (count, positions, screen circles, colours), the
// dispatch without lights, and more lights than the shader's arrays hold.

#include "application/rendering/resource_generator/tiled_deferred_shading.h"
#include "application/world/render_world.h"
#include "engine/renderer/device/render_job.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "tests/application/rendering/resource_generator/resource_generator_support.h"
#include "tests/application/world/world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace kelvaron;
using resource_generator::CSTiledDeferredShading;
using test::generator;

namespace tiled_deferred_shading_test {

// Each array of tiled_shader(true) has this length, so the three lights of the order test fit,
// while the ARRAY + 3 = 7 lights of the overflow test do not.
constexpr unsigned ARRAY = 4;  // elements of each light array

// "tiled_shader": the constant buffer "Lights" with the count and three
// arrays of 16-byte elements (as constant buffers lay arrays out), or only
// the count.
datagen::ShaderDataRecord tiled_shader(bool arrays)
{
	using namespace datagen;
	std::vector<ShaderVariableRecord> variables = {test::var(SHADER_SCALAR, "n_lights")};
	if (arrays)
		for (const char* name : {"light_positions", "light_screen_spheres", "light_colors"}) {
			ShaderVariableRecord v = test::var(SHADER_VECTOR4, name);
			v.elements = ARRAY;
			variables.push_back(v);
		}
	ShaderDataRecord s = test::opaque_shader(arrays ? "tiled_shader" : "count_shader",
	                                         {test::res(SHADER_CONSTANT_BUFFER, "Lights")}, variables);
	return s;
}

class TiledShading : public test::GeneratorFixture {
protected:
	TiledShading()
	    : world_services(1), world(test::heap(), *manager, world_services.jobs, world_services.rm),
	      lights(test::heap())
	{
		for (bool arrays : {true, false}) {
			ShaderData* d = library.shader(tiled_shader(arrays));
			// render_tiles() passes this same bit to render(), so the two values change together.
			d->passes[0].sort_keys[0] = 1ull << 55;
			add(d);
			shaders.push_back(d);
			datagen::ShaderTemplateRecord t;
			t.name = test::id(arrays ? "tiled" : "count_only");
			t.contexts = {{test::id("default"), {{test::id(arrays ? "tiled_shader" : "count_shader"), ""}}}};
			manager->add_shader_templates(library.shader_template(t), 1);
		}
		// At sixteen pixels a tile this gives 1280 / 16 = 80 by 720 / 16 = 45 groups, the "hd" row
		// of the tile test.
		target("hd", 1280, 720, 1, 1);
		// Q[0][0] = Q[2][1] = 1: a quarter turn of view, square.
		camera = std::make_unique<RenderCamera>(
		    CameraData{0.1f, 100.0f, 1.5707964f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION}, matrix4x4_identity());
		camera->update(1.0f, 1.0f, 1.0f);
	}
	~TiledShading() override
	{
		// The modifiers release their templates before the templates go.
		generators->unload(rrc, nullptr, &device);
		manager->remove_shader_template(IdString32("tiled"));
		manager->remove_shader_template(IdString32("count_only"));
		// The shaders go last, after the templates that name them.
		for (ShaderData* d : shaders)
			manager->remove_shaders(d, 1);
	}

	void add_light(Vector3 at, Vector3 color)
	{
		LightData ld;
		init(ld);
		ld.type = LightData::OMNI;
		ld.color = color;
		Matrix4x4 m = matrix4x4_identity();
		translation(m) = at;
		owned.emplace_back(ld, m);
		// The list holds bare pointers into `owned`. A deque's emplace_back leaves the existing
		// elements where they are, so earlier pointers stay good; a vector would move its lights
		// as it grew.
		lights.push_back(&owned.back());
	}

	CSTiledDeferredShading& modifier()
	{
		// The cast is unchecked, so call this only after load() has brought in a generator "g"
		// whose first modifier is a tiled_deferred_shading.
		return *static_cast<CSTiledDeferredShading*>(generators->resource_generator(IdString32("g"))->modifiers()[0]);
	}

	// Runs the modifier over the test's lights into a context and dispatches.
	void render_tiles()
	{
		ResourceGeneratorIO r = io();
		r.world = &world;
		r.camera = camera.get();
		RenderContext* rc = device.new_context();
		rc->set_shader_context(0);
		rc->setup(lc, resource_set);
		output.push_back(rc);
		// Calling the modifier directly, not through run(), lets the test hand over its own list
		// of visible lights.
		modifier().render(rc, 1ull << 55, r, lights);
		dispatch();
	}

	// `n` floats of the dispatched job's variable, element `e` of an array.
	std::vector<float> value(const char* shader, const char* name, unsigned e, unsigned n)
	{
		const std::vector<test::TestRenderDevice::Package> jobs = packages(RenderContext::RENDER);
		EXPECT_EQ(1u, jobs.size());
		// EXPECT_EQ does not leave the function, so without this return jobs[0] would be read from
		// an empty vector. The empty result then fails the caller's comparison.
		if (jobs.empty())
			return {};
		const RenderJobPackage job = jobs[0].as<RenderJobPackage>();
		const bool arrays = strcmp(shader, "tiled") == 0;
		// The offset comes from a newly built record, so `shader` must name the template that was
		// loaded, or the lookup uses the other variant's layout.
		const unsigned at = job.shader_resource_data_offset + test::variable_offset(tiled_shader(arrays), 0, test::id(name));
		// Elements lie 16 bytes apart even when only three floats are read: element 2 of an array
		// starts 32 bytes after element 0.
		return test::floats_at(jobs[0].payload.data(), at + 16 * e, n);
	}

	// Must stay declared before `world`, whose constructor takes its jobs and rm: members are
	// built in the order of their declaration.
	test::WorldServices world_services;
	RenderWorld world;
	std::vector<ShaderData*> shaders;
	std::unique_ptr<RenderCamera> camera;
	std::deque<RenderLight> owned;
	Array<RenderLight*> lights;
};

TEST_F(TiledShading, one_thread_group_runs_per_sixteen_pixel_tile_of_the_output)
{
	struct Row {
		const char* output;
		unsigned x, y;
	};
	const Row rows[] = {{"hdr", 120, 68}, {"hd", 80, 45}, {"half", 60, 34}};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.output);
		generators->unload(rrc, nullptr, &device);
		// modifier() looks up the same name for each row, so the previous row's generators are
		// unloaded and their manager replaced before the next load.
		generators = std::make_unique<ResourceGeneratorManager>(test::heap());
		load(generator(std::string("{ type = \"tiled_deferred_shading\" shader = \"tiled\" output = \"") + row.output +
		               "\" }"));
		render_tiles();
		const unsigned* count = modifier().job().compute_info.thread_count;
		EXPECT_EQ(row.x, count[0]);
		EXPECT_EQ(row.y, count[1]);
		EXPECT_EQ(1u, count[2]);
	}
}

TEST_F(TiledShading, the_lights_fill_the_arrays_in_the_order_of_the_visible_list)
{
	load(generator("{ type = \"tiled_deferred_shading\" shader = \"tiled\" output = \"hdr\" }"));
	add_light({0, 10, 0}, {1, 0.5f, 0.25f});
	add_light({2, 20, 3}, {0, 1, 0});
	add_light({-1, 5, 0}, {0, 0, 2});
	render_tiles();
	// The count reaches the shader as a float, not as an integer, so it is read like the vectors.
	EXPECT_EQ((std::vector<float>{3.0f}), value("tiled", "n_lights", 0, 1));
	EXPECT_EQ((std::vector<float>{0, 10, 0}), value("tiled", "light_positions", 0, 3));
	EXPECT_EQ((std::vector<float>{2, 20, 3}), value("tiled", "light_positions", 1, 3));
	EXPECT_EQ((std::vector<float>{-1, 5, 0}), value("tiled", "light_positions", 2, 3));
	EXPECT_EQ((std::vector<float>{0, 0, 2}), value("tiled", "light_colors", 2, 3));
	// Straight ahead at depth 10: centred, its circle from the fixed 8-unit offset.
	const std::vector<float> sphere = value("tiled", "light_screen_spheres", 0, 3);
	ASSERT_EQ(3u, sphere.size());
	EXPECT_NEAR(0.0f, sphere[0], 1e-6f);
	EXPECT_NEAR(0.0f, sphere[1], 1e-6f);
	// Both projection scales are 1, so 8 units at depth 10 become 8 / 10 = 0.8 on each axis, and
	// the radius is the length of that diagonal, about 1.131.
	EXPECT_NEAR(std::sqrt(0.8f * 0.8f * 2.0f), sphere[2], 1e-5f);
}

TEST_F(TiledShading, without_lights_the_count_is_zero_and_the_dispatch_still_recorded)
{
	load(generator("{ type = \"tiled_deferred_shading\" shader = \"count_only\" output = \"hdr\" }"));
	add_light({0, 10, 0}, {1, 1, 1});
	render_tiles();
	EXPECT_EQ((std::vector<float>{1.0f}), value("count_only", "n_lights", 0, 1)) << "a shader with only the count";
	lights.resize(0);
	// value() wants exactly one job, so an empty list must still record its dispatch, with 0
	// written over the 1 of the first run's count.
	render_tiles();
	EXPECT_EQ((std::vector<float>{0.0f}), value("count_only", "n_lights", 0, 1));
}

TEST_F(TiledShading, more_lights_than_the_arrays_hold_are_left_out_and_the_count_says_so)
{
	load(generator("{ type = \"tiled_deferred_shading\" shader = \"tiled\" output = \"hdr\" }"));
	// Each light's x is its index, so x = 3 in the last element shows that it holds the fourth
	// light and not one of the three left over.
	for (unsigned i = 0; i < ARRAY + 3; ++i)
		add_light({float(i), 10, 0}, {1, 1, 1});
	render_tiles();
	EXPECT_EQ((std::vector<float>{float(ARRAY)}), value("tiled", "n_lights", 0, 1));
	EXPECT_EQ((std::vector<float>{float(ARRAY - 1), 10, 0}), value("tiled", "light_positions", ARRAY - 1, 3));
	EXPECT_EQ((std::vector<float>{1, 1, 1}), value("tiled", "light_colors", ARRAY - 1, 3));
}

TEST_F(TiledShading, a_run_without_a_world_dispatches_nothing)
{
	load(generator("{ type = \"tiled_deferred_shading\" shader = \"tiled\" output = \"hdr\" }"));
	run("g", io());
	EXPECT_TRUE(packages(RenderContext::RENDER).empty());
}

}  // namespace tiled_deferred_shading_test
