// Full-screen passes, mip levels drawn with a shader, compute kernels and
// plug-in injections as the commands and package bytes a run records.

#include "application/plugin/plugin_manager.h"
#include "application/rendering/resource_generator/compute_kernel.h"
#include "application/rendering/resource_generator/fullscreen_pass.h"
#include "application/rendering/resource_generator/generate_mips_modifier.h"
#include "tests/application/rendering/resource_generator/resource_generator_support.h"
#include "tests/engine/support/golden_bytes.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using resource_generator::FullscreenPass;
using resource_generator::FullscreenRenderHelper;
using test::generator;
using test::RunCommand;

namespace fullscreen_pass_test {

// The helpers read what the latest run recorded, so a test calls load, then run, then a helper. A
// second run replaces the packages of the first, and values needed from both have to be taken in
// between.
class Passes : public test::GeneratorFixture {
protected:
	// The cast is unchecked: modifier i of generator "g" has to be a fullscreen_pass, or the
	// reference points into an object of another type.
	const FullscreenRenderHelper& helper(unsigned i = 0)
	{
		return static_cast<const FullscreenPass*>(generators->resource_generator(IdString32("g"))->modifiers()[i])
		    ->helper();
	}
	// Flattens the vertex buffer to u, v pairs in vertex order: a triangle gives 6 floats and a
	// quad 12. Positions are left out because the viewport tests compare just the coordinates.
	std::vector<float> texcoords(const FullscreenRenderHelper& h)
	{
		std::vector<float> out;
		const auto* v = reinterpret_cast<const resource_generator::FullscreenVertex*>(h.vertex_data().begin());
		for (unsigned i = 0; i < h.vertex_data().size() / sizeof(*v); ++i) {
			out.push_back(v[i].t.x);
			out.push_back(v[i].t.y);
		}
		return out;
	}
	// The value of a fill_shader variable in the shader data of RENDER package i.
	std::vector<float> constant(const test::TestRenderDevice::Package& render, const char* name, unsigned n)
	{
		const RenderJobPackage job = render.as<RenderJobPackage>();
		// Two offsets add up here: where the job's shader data starts in the package payload, and
		// where the variable lies inside that data. The result is a byte position from the start
		// of the payload, as floats_at expects.
		const unsigned at = job.shader_resource_data_offset + test::variable_offset(test::fill_shader(), 0, test::id(name));
		return test::floats_at(render.payload.data(), at, n);
	}
	// Reads the resource handle bound as the shader's input. The entry is taken by position,
	// resources[1] of the fill shader's reflection, so reordering the resources of that shader
	// changes what this returns.
	unsigned input_slot(const test::TestRenderDevice::Package& render)
	{
		const RenderJobPackage job = render.as<RenderJobPackage>();
		return test::u32_at(render.payload.data(),
		                    job.shader_resource_data_offset + fill_data->resource_reflection.resources[1].offset);
	}
	// Keeps recording order across all passes of a run. A pass binds eight slots, so slot s of
	// pass p is element 8 * p + s; the first slot of the third pass is element 16.
	std::vector<RenderContext::SetRenderTargetMessage> bound_targets()
	{
		std::vector<RenderContext::SetRenderTargetMessage> out;
		for (const auto& p : packages(RenderContext::SET_RENDER_TARGET))
			out.push_back(p.as<RenderContext::SetRenderTargetMessage>());
		return out;
	}
	// Position and size are fractions of the target, not pixels: 0.5 is half its width or height.
	// The depth range stays 0 to 1.
	ResourceGeneratorIO viewport_io(float x, float y, float w, float h)
	{
		ResourceGeneratorIO r = io();
		r.viewport = {x, y, w, h, 0.0f, 1.0f};
		return r;
	}
};

using PassesDeathTest = Passes;

// The state a pass sets before it draws, in order: eight colour slots, the depth target, then the
// viewport. The viewport has to stay last, because the clear test inserts CLEAR just before the
// final element.
const std::vector<std::string> STATE = {"SET_RENDER_TARGET",        "SET_RENDER_TARGET", "SET_RENDER_TARGET",
                                        "SET_RENDER_TARGET",        "SET_RENDER_TARGET", "SET_RENDER_TARGET",
                                        "SET_RENDER_TARGET",        "SET_RENDER_TARGET", "SET_DEPTH_STENCIL_TARGET",
                                        "SET_VIEWPORTS"};

// A plug-in whose render callback counts its calls and keeps its argument.
struct InjectedPlugin {
	// The members are static because PluginApi takes plain function pointers, which carry no
	// object. The same id is what the generator names as plugin_name = "painter".
	static unsigned id() { return IdString32("painter").id(); }
	static void* env() { return &environment; }
	static void render(void* e) { last_argument = e; }
	// Just the address matters: the test compares it with the user_data of the recorded callback.
	static inline int environment = 0;
	static inline void* last_argument = nullptr;
};

}  // namespace fullscreen_pass_test

using namespace fullscreen_pass_test;

// A pass without keys is a single triangle, while draw_as_quad or a dest_rect turns it into two
// triangles. Vertices are not shared, so the buffers hold 3 * 20 = 60 and 6 * 20 = 120 bytes.
TEST_F(Passes, the_primitives_have_their_vertex_bytes)
{
	struct Row {
		const char* keys;
		const char* golden;
		unsigned primitives;
	};
	const Row rows[] = {
	    {"",
	     "000080bf 000040c0 00000000 00000000 00000040"
	     "00004040 0000803f 00000000 00000040 00000000"
	     "000080bf 0000803f 00000000 00000000 00000000",
	     1},
	    {"draw_as_quad = true",
	     "0000803f 000080bf 00000000 0000803f 0000803f"
	     "0000803f 0000803f 00000000 0000803f 00000000"
	     "000080bf 0000803f 00000000 00000000 00000000"
	     "000080bf 0000803f 00000000 00000000 00000000"
	     "000080bf 000080bf 00000000 00000000 0000803f"
	     "0000803f 000080bf 00000000 0000803f 0000803f",
	     2},
	    // The top-left quarter: x from -1 to 0, y from 0 to 1 in clip space.
	    {"dest_rect = [0 0 0.5 0.5]",
	     "00000000 00000000 00000000 0000803f 0000803f"
	     "00000000 0000803f 00000000 0000803f 00000000"
	     "000080bf 0000803f 00000000 00000000 00000000"
	     "000080bf 0000803f 00000000 00000000 00000000"
	     "000080bf 00000000 00000000 00000000 0000803f"
	     "00000000 00000000 00000000 0000803f 0000803f",
	     2},
	};
	for (const Row& r : rows) {
		load(generator(std::string("{ type = \"fullscreen_pass\" shader = \"fill\" ") + r.keys + " }"));
		const FullscreenRenderHelper& h = helper();
		// The byte comparison gets a start pointer and no length for the actual data, so the sizes
		// have to agree first. Two hex digits make one byte, hence the division by 2.
		ASSERT_EQ(test::compact_hex(r.golden).size() / 2, h.vertex_data().size()) << r.keys;
		EXPECT_GOLDEN_BYTES(r.golden, h.vertex_data().begin()) << r.keys;
		EXPECT_EQ(r.primitives, h.job().batch_info.primitives) << r.keys;
		EXPECT_EQ(r.primitives * 3, h.job().batch_info.vertices) << r.keys;
		// Three position floats and two texture coordinate floats: 12 + 8 = 20 bytes, matching the
		// two channels checked below.
		EXPECT_EQ(20u, h.vertices()->stride);
		ASSERT_EQ(2u, h.vertex_declaration()->n_channels);
		EXPECT_EQ(geometry::VC_POSITION, h.vertex_declaration()->channels[0].component);
		EXPECT_EQ(geometry::CT_FLOAT3, h.vertex_declaration()->channels[0].type);
		EXPECT_EQ(geometry::VC_TEXCOORD, h.vertex_declaration()->channels[1].component);
		EXPECT_EQ(geometry::CT_FLOAT2, h.vertex_declaration()->channels[1].type);
		// The order is part of the check: the vertex stream comes first and its declaration
		// second.
		ASSERT_EQ(2u, h.job().resources.size());
		EXPECT_EQ(unsigned(RenderResource::VERTEX_STREAM), h.job().resources[0].type);
		EXPECT_EQ(h.vertices()->render_resource_handle, h.job().resources[0].render_resource_handle);
		EXPECT_EQ(unsigned(RenderResource::VERTEX_DECLARATION), h.job().resources[1].type);
	}
}

// A triangle reaches twice the viewport's size from its corner, so that the visible part covers
// exactly the viewport. With x = 0.3 and width 0.5 the far u is 0.3 + 2 * 0.5 = 1.3. A quad ends
// at the viewport's edge instead: 0.5 + 0.5 = 1.
TEST_F(Passes, texture_coordinates_follow_the_viewport_in_whole_pixels_and_upload_on_change)
{
	target("wide", 1920, 1080, 1, 1);
	struct Row {
		const char* keys;
		ResourceGeneratorViewport viewport;
		std::vector<float> uv;
	};
	const Row rows[] = {
	    {"", {0, 0, 0.5f, 1, 0, 1}, {0, 2, 1, 0, 0, 0}},
	    {"", {0, 0, 1, 1, 0, 1}, {0, 2, 2, 0, 0, 0}},
	    // 0.3 x 1920 = 576 and 0.25 x 1080 = 270 whole pixels.
	    {"", {0.3f, 0.25f, 0.5f, 0.5f, 0, 1}, {0.3f, 1.25f, 1.3f, 0.25f, 0.3f, 0.25f}},
	    {"draw_as_quad = true", {0.5f, 0, 0.5f, 0.5f, 0, 1}, {1, 0.5f, 1, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0.5f, 1, 0.5f}},
	};
	for (const Row& r : rows) {
		load(generator(std::string("{ type = \"fullscreen_pass\" shader = \"fill\" output = \"wide\" ") + r.keys +
		               " }"));
		unsigned updates = 0;
		// The first run uploads and the second finds the coordinates unchanged. The full viewport
		// also expects one upload, although its coordinates equal those a pass with
		// respect_src_viewport = false has without uploading.
		for (int pass = 0; pass < 2; ++pass) {
			ResourceGeneratorIO in = io();
			in.viewport = r.viewport;
			run("g", in);
			// Added up inside the loop because packages sees just the run that has finished last.
			updates += unsigned(packages(RenderContext::UPDATE_VERTEX_BUFFER).size());
		}
		EXPECT_EQ(1u, updates) << "one upload for two runs with the same viewport";
		const std::vector<float> uv = texcoords(helper());
		// Stops before the loop below indexes past the shorter vector.
		ASSERT_EQ(r.uv.size(), uv.size());
		for (size_t i = 0; i < uv.size(); ++i)
			EXPECT_NEAR(r.uv[i], uv[i], 1e-6f) << i;
	}
	// With respect_src_viewport off, the half-width viewport is ignored: the coordinates span the
	// whole source and no vertex data is sent.
	load(generator("{ type = \"fullscreen_pass\" shader = \"fill\" output = \"wide\" respect_src_viewport = false }"));
	run("g", viewport_io(0, 0, 0.5f, 1));
	EXPECT_TRUE(packages(RenderContext::UPDATE_VERTEX_BUFFER).empty());
	EXPECT_EQ((std::vector<float>{0, 2, 2, 0, 0, 0}), texcoords(helper()));
}

TEST_F(Passes, a_pass_binds_its_targets_clears_draws_and_restores_the_viewport)
{
	// Two outputs fill slots 0 and 1 in the order they are named. The other six slots are bound to
	// null, so targets left from an earlier pass do not stay bound.
	load(generator("{ type = \"fullscreen_pass\" shader = \"fill\" output = \"hdr half\" depth_stencil_target = "
	               "\"depth\" clear_flags = \"SURFACE|DEPTH\" }"));
	run("g", viewport_io(0.25f, 0, 0.5f, 1));
	std::vector<std::string> state = STATE;
	// end() - 1 is the place before SET_VIEWPORTS: the clear is recorded after the targets it
	// applies to are bound and before the viewport is set.
	state.insert(state.end() - 1, "CLEAR");
	// State and draw are two separate commands that share modifier index 1.
	EXPECT_EQ((std::vector<RunCommand>{{1, state}, {1, {"RENDER"}}}), commands());
	const auto bound = bound_targets();
	ASSERT_EQ(8u, bound.size());
	EXPECT_EQ(targets[0].get(), bound[0].target);
	EXPECT_EQ(targets[1].get(), bound[1].target);
	for (unsigned i = 2; i < 8; ++i)
		EXPECT_EQ(nullptr, bound[i].target) << i;
	EXPECT_EQ(3u, unsigned(packages(RenderContext::CLEAR)[0].as<RenderContext::ClearMessage>().flags));
	EXPECT_EQ(targets[2].get(), packages(RenderContext::SET_DEPTH_STENCIL_TARGET)[0]
	                                .as<RenderContext::SetDepthStencilTargetMessage>()
	                                .target);
	const auto vp = packages(RenderContext::SET_VIEWPORTS)[0];
	// The viewport's six floats start at byte 8 of the payload, x first, so this reads the 0.25
	// passed to viewport_io.
	EXPECT_EQ(0.25f, test::float_at(vp.payload.data(), 8)) << "the run's viewport";

	// With a dest_rect the rectangle is already in the vertices, so the pass draws under a full
	// viewport. A third command then puts the run's viewport back for whatever follows; without it
	// later draws would cover the whole target.
	load(generator("{ type = \"fullscreen_pass\" shader = \"fill\" output = \"hdr\" dest_rect = [0 0 0.5 0.5] }"));
	run("g", viewport_io(0.25f, 0, 0.5f, 1));
	EXPECT_EQ((std::vector<RunCommand>{{1, STATE}, {1, {"RENDER"}}, {1, {"SET_VIEWPORTS"}}}), commands());
	// back() is the restoring command. Its key is pinned exactly because the order of execution
	// depends on it.
	EXPECT_EQ((1ull << 55 | 1ull << 46) + 1, device.frame().back().sort_key);
	const auto viewports = packages(RenderContext::SET_VIEWPORTS);
	EXPECT_EQ((std::vector<float>{0, 0, 1, 1, 0, 1}), test::floats_at(viewports[0].payload.data(), 8, 6));
	EXPECT_EQ((std::vector<float>{0.25f, 0, 0.5f, 1, 0, 1}), test::floats_at(viewports[1].payload.data(), 8, 6));

	load(generator("{ type = \"fullscreen_pass\" shader = \"fill\" output = \"a b c d e f g\" }"));
	// The targets are registered after load, so the output names have to be resolved when the
	// generator runs. Seven names fill slots 0 to 6 and leave slot 7 null.
	for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
		target(name, 64, 64, 1, 1);
	run("g", io());
	const auto seven = bound_targets();
	for (unsigned i = 0; i < 7; ++i)
		EXPECT_NE(nullptr, seven[i].target) << i;
	EXPECT_EQ(nullptr, seven[7].target);
}

TEST_F(Passes, inputs_bind_their_handle_and_sizes_at_the_mip_level)
{
	// Three modifiers give three RENDER packages in the same order: a render target as input, a
	// plain texture as input, and a mip level drawn from its own target.
	load(generator("{ type = \"fullscreen_pass\" shader = \"fill\" output = \"half\" input = \"hdr\" }"
	               "{ type = \"fullscreen_pass\" shader = \"fill\" output = \"half\" input = \"lut\" }"
	               "{ type = \"generate_mips\" target = \"hdr\" shader = \"fill\" target_mip_level = 3 }"));
	run("g", io());
	const auto renders = packages(RenderContext::RENDER);
	ASSERT_EQ(3u, renders.size());
	EXPECT_EQ(targets[0]->render_resource_handle, input_slot(renders[0]));
	EXPECT_EQ((std::vector<float>{1920, 1080}), constant(renders[0], "input_texture0_size", 2));
	EXPECT_EQ((std::vector<float>{1.0f / 1920, 1.0f / 1080}), constant(renders[0], "inv_input_texture0_size", 2));
	EXPECT_EQ(0x77u, input_slot(renders[1])) << "a texture binds its own handle";
	EXPECT_EQ((std::vector<float>{256, 128}), constant(renders[1], "input_texture0_size", 2));
	// The mip modifier reads and writes the same target, at level 3.
	EXPECT_EQ(targets[0]->render_resource_handle, input_slot(renders[2]));
	// Each level halves the size: 1920 >> 3 = 240 and 1080 >> 3 = 135. The shader needs the size
	// of the level it handles, not that of level 0, or its texel steps would be eight times too
	// small.
	EXPECT_EQ((std::vector<float>{240, 135}), constant(renders[2], "input_texture0_size", 2));
	EXPECT_EQ((std::vector<float>{1.0f / 240, 1.0f / 135}), constant(renders[2], "inv_input_texture0_size", 2));
	EXPECT_EQ((std::vector<float>{3}), constant(renders[2], "target_mip_level", 1));
	const auto bound = bound_targets();
	// Element 16 is slot 0 of the third pass, after the eight slots of each of the two before it.
	EXPECT_EQ(targets[0].get(), bound[16].target);
	EXPECT_EQ(3u, bound[16].surface_info.mip_level);

	// A level smaller than one texel on an axis stays one texel: no division by zero.
	target("thin", 4, 1, 3, 1);
	// The target is 4 by 1, so at level 2 the width is 4 >> 2 = 1, while the height 1 >> 2 = 0 is
	// raised to 1. Its reciprocal is then 1 as well.
	load(generator("{ type = \"generate_mips\" target = \"thin\" shader = \"fill\" target_mip_level = 2 }"));
	run("g", io());
	ASSERT_EQ(1u, packages(RenderContext::RENDER).size());
	EXPECT_EQ((std::vector<float>{1, 1}), constant(packages(RenderContext::RENDER)[0], "input_texture0_size", 2));
	EXPECT_EQ((std::vector<float>{1, 1}), constant(packages(RenderContext::RENDER)[0], "inv_input_texture0_size", 2));

	testing::internal::CaptureStdout();
	// The sibling after the skipped modifier shows that the run goes on. It records with index 2,
	// so the modifier that drew nothing still used up index 1.
	load(generator("{ type = \"generate_mips\" target = \"half\" shader = \"fill\" target_mip_level = 1 }" +
	               test::mips("half")));
	run("g", io());
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("generate_mips draws level 1 of")) << out;
	EXPECT_EQ((std::vector<RunCommand>{{2, {"GENERATE_MIPS"}}}), commands()) << "a level past the target draws nothing";
}

TEST_F(Passes, instances_come_from_the_count_or_the_registry)
{
	ModifierRegistry registry(test::heap());
	// The registry stores void pointers, and an instance count is kept in the pointer value
	// itself. It is not the address of a counter and must not be dereferenced.
	registry[IdString32("n_particles")] = reinterpret_cast<void*>(uintptr_t(2));
	struct Row {
		const char* instances;
		bool with_registry;
		std::vector<unsigned> drawn;
	};
	// A number needs no registry and a missing key means one instance. A name depends on the
	// registry: if the registry is null or lacks the name, the pass is left out.
	const Row rows[] = {
	    {"", true, {1}},
	    {"instances = 4", true, {4}},
	    {"instances = 4", false, {4}},
	    {"instances = \"n_particles\"", true, {2}},
	    {"instances = \"missing\"", true, {}},
	    {"instances = \"n_particles\"", false, {}},
	};
	for (const Row& r : rows) {
		load(generator(std::string("{ type = \"fullscreen_pass\" shader = \"fill\" output = \"half\" ") + r.instances +
		               " }"));
		ResourceGeneratorIO in = io();
		in.modifier_registry = r.with_registry ? &registry : nullptr;
		run("g", in);
		// One entry per RENDER package, so an empty list means no draw was recorded at all, which
		// differs from a draw with zero instances.
		std::vector<unsigned> drawn;
		for (const auto& p : packages(RenderContext::RENDER))
			drawn.push_back(p.as<RenderJobPackage>().batch_info.instances);
		EXPECT_EQ(r.drawn, drawn) << r.instances << " " << r.with_registry;
	}
}

TEST_F(Passes, a_material_the_run_cannot_supply_draws_nothing_and_is_reported_once)
{
	load(generator("{ type = \"fullscreen_pass\" material = \"tonemap\" output = \"half\" }"));
	// Each run is captured on its own, because the first has to print the warning and the second
	// has to stay silent.
	testing::internal::CaptureStdout();
	run("g", io());
	const std::string first = testing::internal::GetCapturedStdout();
	testing::internal::CaptureStdout();
	run("g", io());
	const std::string second = testing::internal::GetCapturedStdout();
	// Not even the target bindings are recorded: the check for the material's needs comes before
	// any state is set.
	EXPECT_TRUE(device.frame().empty());
	EXPECT_NE(std::string::npos, first.find("runs without a shading environment")) << first;
	EXPECT_EQ(std::string::npos, second.find("runs without")) << "once: " << second;
}

TEST_F(Passes, compute_kernels_dispatch_thread_groups_rounded_up)
{
	struct Row {
		const char* keys;
		std::vector<unsigned> groups;
	};
	// Counts are divided per axis and rounded up so that the remainder still gets a group: 1080 /
	// 16 = 67.5 gives 68, 1920 / 7 = 274.3 gives 275, and 9 / 2 = 4.5 gives 5. Without a divider
	// the count is used as it is. A resource name supplies its size on that axis.
	const Row rows[] = {
	    {"thread_count_x = \"hdr\" thread_count_y = \"hdr\" thread_count_z = \"hdr\" thread_count_divider = [16 16 1]",
	     {120, 68, 6}},
	    {"thread_count_x = \"hdr\" thread_count_y = 9 thread_count_z = 1 thread_count_divider = [7 2 1]", {275, 5, 1}},
	    {"thread_count_x = 64 thread_count_y = \"half\" thread_count_z = 2", {64, 540, 2}},
	};
	for (const Row& r : rows) {
		load(generator(std::string("{ type = \"compute_kernel\" shader = \"fill\" input = \"hdr lut\" ") + r.keys +
		               " }"));
		run("g", io());
		const auto renders = packages(RenderContext::RENDER);
		ASSERT_EQ(1u, renders.size()) << r.keys;
		const ComputeInfo info = renders[0].as<RenderJobPackage>().compute_info;
		EXPECT_EQ(r.groups, (std::vector<unsigned>{info.thread_count[0], info.thread_count[1], info.thread_count[2]}))
		    << r.keys;
		EXPECT_EQ(targets[0]->render_resource_handle, input_slot(renders[0]));
		EXPECT_EQ((std::vector<float>{1920, 1080}), constant(renders[0], "input_texture0_size", 2));
		EXPECT_EQ((std::vector<float>{0, 0}), constant(renders[0], "inv_input_texture0_size", 2))
		    << "no reciprocal for a kernel";
		const auto bound = bound_targets();
		ASSERT_EQ(8u, bound.size());
		for (const auto& b : bound)
			EXPECT_EQ(nullptr, b.target) << "every slot is unbound for the kernel";
	}
	// Sizes are read again on every run.
	load(generator("{ type = \"compute_kernel\" shader = \"fill\" thread_count_x = \"hdr\" thread_count_y = 1 "
	               "thread_count_z = 1 thread_count_divider = [16 1 1] }"));
	// Changes the target behind the loaded generator without loading again: 3840 / 16 = 240
	// groups, where a size remembered from load would give 120.
	targets[0]->format.width = 3840;
	run("g", io());
	EXPECT_EQ(240u, packages(RenderContext::RENDER)[0].as<RenderJobPackage>().compute_info.thread_count[0]);
	targets[0]->format.width = 1920;
}

TEST_F(Passes, a_plugin_draws_when_it_is_registered_and_gets_its_environment)
{
	plugin_manager::load_plugins(nullptr);
	testing::internal::CaptureStdout();
	// The generator is loaded while the plug-in is still unknown. That is logged and not fatal,
	// and this one loaded generator serves the whole test, so the plug-in has to be found again at
	// run time.
	load(generator("{ type = \"plugin\" plugin_name = \"painter\" render_target = \"hdr\" depth_stencil = \"depth\" }"));
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("Failed looking up resource generator plugin: #ID[")) << out;
	run("g", io());
	EXPECT_TRUE(device.frame().empty()) << "nothing without the plug-in";

	// Value-initialization makes every callback null, so the test can add them one at a time and
	// see what each one enables.
	PluginApi api{};
	api.get_id = &InjectedPlugin::id;
	// The plug-in holds the address of api and not a copy, which is why callbacks assigned after
	// this call take effect in later runs.
	plugin_manager_internal::load_plugin(Plugin{&api});
	run("g", io());
	EXPECT_TRUE(device.frame().empty()) << "nothing without a render callback";
	api.render = &InjectedPlugin::render;
	run("g", viewport_io(0, 0, 0.5f, 0.5f));
	EXPECT_EQ((std::vector<RunCommand>{{1, STATE}, {1, {"RENDER_INJECT"}}}), commands());
	const auto inject = packages(RenderContext::RENDER_INJECT)[0].as<RenderContext::CallbackMessage>();
	EXPECT_EQ(&InjectedPlugin::render, inject.callback_function);
	EXPECT_EQ(nullptr, inject.user_data) << "no environment without get_render_env";
	EXPECT_EQ(targets[0].get(), bound_targets()[0].target);
	api.get_render_env = &InjectedPlugin::env;
	run("g", io());
	EXPECT_EQ(&InjectedPlugin::environment,
	          packages(RenderContext::RENDER_INJECT)[0].as<RenderContext::CallbackMessage>().user_data);
	// Has to come while api is still in scope, since the manager was handed a pointer to this
	// local.
	plugin_manager::unload_plugins();
}

// EXPECT_EXIT runs its block in a child process, so nothing loaded or registered there reaches the
// next case. The pattern is matched against what the child writes to stderr.
TEST_F(PassesDeathTest, a_missing_shader_or_resource_is_reported)
{
	EXPECT_EXIT(
	    {
		    load(generator("{ type = \"fullscreen_pass\" shader = \"fill\" output = \"nowhere\" }"));
		    run("g", io());
	    },
	    testing::ExitedWithCode(1), "Resource set does not contain the resource named #ID\\[[0-9a-f]{8}\\]");
	// The empty registry matters: it lets the pass get as far as looking up the material, and a
	// failed lookup ends the process. The same pass without a registry is skipped with a warning.
	EXPECT_EXIT(
	    {
		    ModifierRegistry registry(test::heap());
		    load(generator("{ type = \"fullscreen_pass\" material = \"tonemap\" output = \"half\" }"));
		    ResourceGeneratorIO in = io();
		    in.modifier_registry = &registry;
		    run("g", in);
	    },
	    testing::ExitedWithCode(1), "\n\nFailed looking up material: #ID\\[[0-9a-f]{8}\\]");
	EXPECT_EXIT(
	    {
		    load(generator("{ type = \"fullscreen_pass\" shader = \"nothing\" output = \"half\" }"));
		    run("g", io());
	    },
	    testing::ExitedWithCode(1), "\n\nFailed looking up shader: #ID\\[[0-9a-f]{8}\\] in context: 0");
	// A stream is registered under a name that resolves, so the lookup succeeds and it is the type
	// check on the input that fails.
	EXPECT_EXIT(
	    {
		    VertexStream stream;
		    resource_set.register_external(IdString32("stream"), &stream);
		    load(generator("{ type = \"fullscreen_pass\" shader = \"fill\" output = \"half\" input = \"stream\" }"));
		    run("g", io());
	    },
	    testing::ExitedWithCode(1), "Assertion failed: rr_input->type == RenderResource::TEXTURE");
	// Just the load is inside, without a run: target_mip_level is required, and its absence is
	// caught while the generator is read.
	EXPECT_EXIT(load(generator("{ type = \"generate_mips\" target = \"hdr\" shader = \"fill\" }")),
	            testing::ExitedWithCode(1), "Assertion failed: is_integer\\(\\)");
}
