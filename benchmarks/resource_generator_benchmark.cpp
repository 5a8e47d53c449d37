// A resource generator tree against recording the same commands directly:
// 8 dynamic branches on render settings, each with 4 mip generations (40
// nodes, 32 commands), run into one render context, against a loop that
// records the 32 commands with the keys the tree gives them. The ratio is the
// tree's time over the direct loop's. A third run does, without the tree, the
// work a run that tests the settings again asks beside the recording: the two
// distinct settings tests are made once against the render settings and every
// branch reads their answers, every leaf takes its key, opens its
// "generate_mips" profiler scope and has the device resolve its target. The
// tree tests them again only when the settings change, so it may run below it.

#include "application/rendering/resource_generator/resource_generator_manager.h"
#include "benchmarks/benchmark_support.h"
#include "engine/renderer/device/null_render_device.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "foundation/profiler/profile.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/make_const_config.h"
#include "foundation/config/sjson.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace kelvaron;

namespace {

constexpr unsigned BRANCHES = 8;
constexpr unsigned LEAVES = 4;
constexpr uint64_t LAYER_KEY = 3ull << 55;

std::string tree_text()
{
	std::string leaves;
	for (unsigned l = 0; l < LEAVES; ++l)
		leaves += "{ type = \"generate_mips\" target = \"t" + std::to_string(l) + "\" }";
	std::string branches;
	for (unsigned b = 0; b < BRANCHES; ++b)
		branches += "{ type = \"dynamic_branch\" render_settings = { bloom = true hdr = true } pass = [" + leaves +
		            "] fail = [] }";
	return "resource_generators = { post = { modifiers = [" + branches + "] } }";
}

// The render globals, a null device, four targets and the frozen tree.
struct Setup {
	Setup() : a(memory_globals::default_allocator()), set(a), layers(a), shaders(nullptr)
	{
		render_globals::init();
		render_globals::render_settings()->set("bloom", true);
		render_globals::render_settings()->set("hdr", true);
		shaders = a.make_new<ShaderManager>(a, 0);
		for (unsigned i = 0; i < LEAVES; ++i) {
			targets[i] = a.make_new<RenderTarget>(RenderResource::RENDER_TARGET);
			targets[i]->render_resource_handle = 0x01000000u | i;
			set.register_external(IdString32(("t" + std::to_string(i)).c_str()), targets[i]);
		}
		const std::string text = tree_text();
		DynamicConfigValue parsed(a);
		sjson::parse(Buffer(text.data(), static_cast<unsigned>(text.size())), parsed);
		blob = make_const_config::make_const_config(a, parsed, false);
	}
	~Setup()
	{
		a.deallocate(blob.p);
		for (RenderTarget* t : targets)
			a.make_delete(t);
		a.make_delete(shaders);
		render_globals::shutdown();
	}
	ConstConfigItem config() const { return ConstConfigItem(*reinterpret_cast<const ConstConfigRoot*>(blob.p)); }

	Allocator& a;
	NullRenderDevice device;
	RenderResourceSet set;
	LayerConfiguration layers;
	ShaderManager* shaders;
	RenderTarget* targets[LEAVES];
	Buffer blob;
};

// With `write_settings`, a setting is written before every run (to the value
// it holds), so that every run tests the settings again and walks the tree.
void run_generator_tree(benchmark::State& state, bool write_settings)
{
	Setup s;
	ResourceGeneratorManager manager(s.a);
	resource_generator::LoadServices services;
	services.shader_manager = s.shaders;
	services.device = &s.device;
	manager.load(s.config()["resource_generators"], nullptr, services);
	Vector<RenderContext*> output(s.a);
	RenderContext* rc = s.device.new_context();
	rc->set_shader_context(0);
	rc->setup(s.layers, s.set);
	output.push_back(rc);
	ResourceGeneratorIO io;
	io.device = &s.device;
	io.output = &output;
	io.resource_set = &s.set;
	io.layer_config = &s.layers;
	io.shader_manager = s.shaders;
	const IdString32 post("post");
	RenderSettings::Variable& bloom = (*render_globals::render_settings())["bloom"];
	for (auto _ : state) {
		rc->reset();
		rc->set_shader_context(0);
		if (write_settings)
			bloom = true;
		benchmark::DoNotOptimize(manager.render(post, LAYER_KEY, io));
	}
	if (rc->commands().size() != BRANCHES * LEAVES)
		state.SkipWithError("the tree recorded another number of commands");
	state.SetItemsProcessed(state.iterations() * BRANCHES * LEAVES);
	s.device.release_context(rc);
	manager.unload(nullptr, nullptr, &s.device);
}

void BM_generator_tree(benchmark::State& state) { run_generator_tree(state, false); }
void BM_generator_tree_settings_written(benchmark::State& state) { run_generator_tree(state, true); }

void BM_direct_recording(benchmark::State& state)
{
	Setup s;
	RenderContext* rc = s.device.new_context();
	rc->setup(s.layers, s.set);
	// The keys the tree gives its leaves: each branch takes one index, each
	// leaf the next.
	uint64_t keys[BRANCHES * LEAVES];
	RenderTarget* leaf_targets[BRANCHES * LEAVES];
	for (unsigned b = 0, index = 1; b < BRANCHES; ++b, ++index)
		for (unsigned l = 0; l < LEAVES; ++l, ++index) {
			keys[b * LEAVES + l] = LAYER_KEY | (uint64_t(index) << resource_generator::MODIFIER_START_BIT);
			leaf_targets[b * LEAVES + l] = static_cast<RenderTarget*>(s.set.resource(IdString32(("t" + std::to_string(l)).c_str())));
		}
	for (auto _ : state) {
		rc->reset();
		for (unsigned i = 0; i < BRANCHES * LEAVES; ++i)
			rc->generate_mips(leaf_targets[i], keys[i]);
		benchmark::DoNotOptimize(rc->commands().begin());
	}
	state.SetItemsProcessed(state.iterations() * BRANCHES * LEAVES);
	s.device.release_context(rc);
}

void BM_design_floor(benchmark::State& state)
{
	Setup s;
	RenderContext* rc = s.device.new_context();
	rc->setup(s.layers, s.set);
	const render_globals::SettingTest tests[] = {{IdString32("bloom"), render_globals::SettingTest::BOOL, true},
	                                             {IdString32("hdr"), render_globals::SettingTest::BOOL, true}};
	RenderTarget* leaf_targets[LEAVES];
	for (unsigned l = 0; l < LEAVES; ++l)
		leaf_targets[l] = static_cast<RenderTarget*>(s.set.resource(IdString32(("t" + std::to_string(l)).c_str())));
	const RenderSettings& settings = *render_globals::render_settings();
	for (auto _ : state) {
		rc->reset();
		bool answers[2];
		for (unsigned t = 0; t < 2; ++t)
			answers[t] = render_globals::setting_matches(settings, tests[t]);
		benchmark::DoNotOptimize(answers);
		uint32_t index = 1;
		for (unsigned b = 0; b < BRANCHES; ++b, ++index) {
			if (!(answers[0] && answers[1]))
				continue;
			for (unsigned l = 0; l < LEAVES; ++l, ++index) {
				Profile p("generate_mips");
				const uint64_t key = LAYER_KEY | (uint64_t(index) << resource_generator::MODIFIER_START_BIT);
				rc->generate_mips(s.device.render_target(leaf_targets[l], 0xFFFFFFFFu), key);
			}
		}
		benchmark::DoNotOptimize(rc->commands().begin());
	}
	if (rc->commands().size() != BRANCHES * LEAVES)
		state.SkipWithError("the floor recorded another number of commands");
	state.SetItemsProcessed(state.iterations() * BRANCHES * LEAVES);
	s.device.release_context(rc);
}

BENCHMARK(BM_generator_tree);
BENCHMARK(BM_generator_tree_settings_written);
BENCHMARK(BM_direct_recording);
BENCHMARK(BM_design_floor);

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nours / theirs, time:\n");
	printf("  40-node generator tree / direct recording of its 32 commands  %6.3f (goal 1.2)\n",
	       r.ratio("BM_generator_tree", "BM_direct_recording"));
	printf("  floor: the distinct settings tests, scopes and target resolution alone  %6.3f\n",
	       r.ratio("BM_design_floor", "BM_direct_recording"));
	printf("  the tree with a setting written before every run / direct recording  %6.3f\n",
	       r.ratio("BM_generator_tree_settings_written", "BM_direct_recording"));
}

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
