// The shadow casters of one light: 20k meshes (a lit shader drawn in the
// "shadow_caster" context, two materials over three batches, each mesh on its
// own node) culled against a spot light's camera and recorded by the caster
// kernel in chunks of 128 into render contexts of their own, as
// shadow_mapping::render_shadows does for every light, cascade and atlas map.
// Ours runs on the job manager with 1, 2, 4 and 8 pool workers (the render
// thread helps while it waits); the peer is TBB's parallel_for running the same
// two kernels (the world's frustum-culling kernel in chunks of 512, the caster
// kernel in chunks of 128 with the same contexts) in an arena of as many
// threads (workers plus the waiting thread). The ratio is ours over TBB's time.
// TBB gives an arena no more threads than the process has cores, so a row
// runs only when its threads have a core each (the first row always runs).

#include "application/rendering/render_object_manager.h"
#include "application/rendering/resource_generator/shadow_mapping.h"
#include "application/world/render_world.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/mesh_world_assets.h"
#include "engine/culling/frustum_culling.h"
#include "engine/material/material.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/null_render_device.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/renderable.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error_context.h"
#include "foundation/math/matrix4x4i.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/thread/job.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/thread_pool.h"

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

const int WORKERS[] = {1, 2, 4, 8};
constexpr unsigned CASTERS = 20000;
constexpr uint64_t KEY = (uint64_t(1) << 55) | (uint64_t(3) << 46) | (uint64_t(1) << 36);
constexpr unsigned CULL_CHUNK = 512;
constexpr unsigned CASTER_CHUNK = 128;
// The caster job's streams, as shadow_mapping.h lays them out.
enum CasterStreams : unsigned { OBJECTS = 0, CONSTANTS = 1, OBJECT_TABLE = 2, CHUNK_RC = 3, CHUNK_RRC = 4, ESC = 5 };

bench::Threading& threading()
{
	static bench::Threading t;
	return t;
}

// A world of CASTERS meshes on a grid 10 to 110 units ahead of a spot light
// at the origin that sees them all, over a pool of `workers`.
struct CasterWorld {
	explicit CasterWorld(unsigned workers)
	    : pool(workers, *threading().manager, *threading().profiler), jobs(pool), loader(*threading().manager, nullptr),
	      rm(loader), allocator("shadow casters benchmark", memory_globals::default_allocator(), true),
	      shaders(allocator, 0), world(allocator, shaders, jobs, rm), layers(allocator), resources(allocator),
	      output(allocator), scratch(allocator), assets(rm, renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER, true),
	      light(CameraData{0.1f, 200.0f, 1.5f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION}, matrix4x4_identity())
	{
		assets.add_to(shaders);
		Layer layer{};
		layer.name = IdString32("opaque");
		layer.sort_key = render_sorting::SortKey(1) << 55;
		layers.layers.push_back(layer);
		layers.layer_config_index = 0;
		light.update(1.0f, 1.0f, 1.0f);

		StateReflectionStream* srs = world.new_srs();
		sri.srs = srs;
		for (unsigned first = 0; first < CASTERS; first += bench::MESH_NODES_PER_GRAPH) {
			const unsigned n = std::min(bench::MESH_NODES_PER_GRAPH, CASTERS - first);
			auto graph = std::make_unique<SceneGraph>(n);
			for (unsigned i = 0; i < n; ++i) {
				const unsigned k = first + i;
				Matrix4x4 m = matrix4x4_identity();
				translation(m) = Vector3{float(k % 100) * 0.5f - 25.0f, 10.0f + float(k / 200),
				                         float((k / 100) % 2) * 2.0f - 1.0f};
				graph->data()._world[i] = m;
			}
			graph->render_handle = handle++;
			bench::queue_creation(*srs, graph->render_handle, RenderSceneGraph::TYPE,
			                      srs->object_allocator().make_new<RenderSceneGraph>(srs->object_allocator(), *graph));
			for (unsigned i = 0; i < n; ++i)
				bench::queue_mesh(*srs, sri, shaders, assets, *graph, i, handle, meshes);
			graphs.push_back(std::move(graph));
		}
		bench::make_queued_objects(world, device, srs, allocator);
		sri.srs = nullptr;
	}
	~CasterWorld() { world.shutdown(nullptr); }

	ResourceGeneratorIO io()
	{
		ResourceGeneratorIO r;
		r.device = &device;
		r.job_manager = &jobs;
		r.output = &output;
		r.resource_set = &resources;
		r.layer_config = &layers;
		r.world = &world;
		r.cull_camera = &light;
		r.shader_manager = &shaders;
		return r;
	}

	// What the contexts of one call hold, and them given back.
	unsigned release_output()
	{
		unsigned commands = 0;
		for (RenderContext* rc : output) {
			commands += rc->commands().size();
			device.release_context(rc);
		}
		output.clear();
		return commands;
	}

	ThreadPool pool;
	JobManager jobs;
	ResourceLoader loader;
	ResourceManager rm;
	TraceAllocator allocator;
	ShaderManager shaders;
	NullRenderDevice device;
	RenderWorld world;
	LayerConfiguration layers;
	RenderResourceSet resources;
	Vector<RenderContext*> output;
	Array<culling::Object> scratch;
	bench::MeshAssets assets;
	RenderCamera light;
	std::vector<std::unique_ptr<SceneGraph>> graphs;
	std::vector<std::unique_ptr<MeshObject>> meshes;
	StateReflectionInterface sri{nullptr};
	uint32_t handle = 0;
};

// Every chunk of the job through the kernel, on TBB's threads. The drawing
// code reports its errors with the context of the thread, as the pool's
// workers have it from their start.
void run_on_tbb(Job& job, const SliceSettings& slices)
{
	const unsigned chunks = num_chunks(job.workload().count, slices);
	tbb::parallel_for(
	    tbb::blocked_range<unsigned>(0, chunks, 1),
	    [&](const tbb::blocked_range<unsigned>& r) {
		    if (!error_context::has_thread_error_context_stack())
			    error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		    for (unsigned c = r.begin(); c != r.end(); ++c) {
			    Workload w = slice(job.workload(), slices, c);
			    job.kernel()(KernelWorkload(w));
		    }
	    },
	    tbb::simple_partitioner());
}

// The camera-pair call's work (no particles, no occluders) with TBB in place
// of the job manager: the same kernels, chunks, constants and contexts.
void tbb_render_shadows(CasterWorld& w)
{
	RenderWorld& world = w.world;
	const culling::Objects& casters = world.cullable_shadow_casters().objects();
	w.scratch.resize(casters.size());
	const Matrix4x4I view_proj = matrix4x4i(w.light.view() * w.light.projection());
	Job cull("culling");
	cull.set_kernel(world.vfc_kernel());
	cull.set_input(0, casters.begin(), casters.size());
	cull.set_output(1, w.scratch.begin(), casters.size());
	cull.set_inline_constant(2, &view_proj);
	cull.set_count(casters.size());
	run_on_tbb(cull, slice_settings(0, CULL_CHUNK, 1));
	w.scratch.resize(uint32_t(culling::remove_culled_objects(w.scratch.begin(), w.scratch.end()) - w.scratch.begin()));
	const uint32_t count = w.scratch.size();
	if (!count)
		return;
	shadow_mapping::RenderConstants constants{&w.light, &w.light, nullptr, &world, &w.device, &w.resources, KEY, 1.0f,
	                                          &w.jobs,  nullptr,  vector2(2048.0f, 2048.0f), vector2(4.0f, 4.0f),
	                                          nullptr};
	Job job("render_kernel");
	job.set_kernel(&shadow_mapping::render_world_kernel);
	job.set_count(count);
	job.set_input(OBJECTS, w.scratch.begin(), count);
	job.set_inline_constant(CONSTANTS, &constants);
	job.set_inline_constant(OBJECT_TABLE, const_cast<void**>(world.objects().begin()));
	job.set_inline_constant(ESC, static_cast<void*>(nullptr));
	const SliceSettings slices = slice_settings(0, CASTER_CHUNK, 1);
	const unsigned n_chunks = num_chunks(count, slices);
	const unsigned context = w.shaders.context_id(IdString32("shadow_caster"), true);
	const unsigned first = w.output.size();
	std::vector<RenderResourceContext*> rrcs;
	for (unsigned i = 0; i < n_chunks; ++i) {
		RenderContext* rc = w.device.new_context();
		rc->setup(w.layers, w.resources);
		rc->set_shader_context(context);
		w.output.push_back(rc);
		rrcs.push_back(w.device.new_resource_context());
	}
	job.set_per_chunk_data(CHUNK_RC, w.output.begin() + first, n_chunks);
	job.set_per_chunk_data(CHUNK_RRC, rrcs.data(), n_chunks);
	run_on_tbb(job, slices);
	w.device.dispatch(unsigned(rrcs.size()), rrcs.data());
	for (RenderResourceContext* rrc : rrcs)
		w.device.release_resource_context(rrc);
}

void caster_counters(benchmark::State& state, unsigned commands)
{
	state.SetItemsProcessed(state.iterations() * CASTERS);
	state.counters["commands"] = benchmark::Counter(double(commands));
}

void BM_ours(benchmark::State& state)
{
	CasterWorld w(unsigned(state.range(0)));
	ResourceGeneratorIO io = w.io();
	unsigned commands = 0;
	for (auto _ : state) {
		shadow_mapping::render_shadows(KEY, &w.light, &w.light, io, vector2(2048.0f, 2048.0f), false, false, w.scratch);
		state.PauseTiming();
		commands = w.release_output();
		threading().profiler->update();
		state.ResumeTiming();
	}
	caster_counters(state, commands);
}

void BM_tbb(benchmark::State& state)
{
	CasterWorld w(0);
	tbb::task_arena arena(int(state.range(0)) + 1);
	unsigned commands = 0;
	arena.execute([&] {
		for (auto _ : state) {
			tbb_render_shadows(w);
			state.PauseTiming();
			commands = w.release_output();
			state.ResumeTiming();
		}
	});
	caster_counters(state, commands);
}

// A row's threads, the waiting one counted, have a core each; the first row
// runs whatever the cores, marked as shared when they do not.
bool row_runs(int workers) { return workers == WORKERS[0] || unsigned(workers) + 1 <= bench::cores().allowed; }

void register_benchmarks()
{
	for (int workers : WORKERS) {
		if (!row_runs(workers))
			continue;
		benchmark::RegisterBenchmark("shadow_casters_ours", BM_ours)->Arg(workers)->Unit(benchmark::kMillisecond)->UseRealTime();
		benchmark::RegisterBenchmark("shadow_casters_tbb", BM_tbb)->Arg(workers)->Unit(benchmark::kMillisecond)->UseRealTime();
	}
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nshadow casters of one light, %u meshes: time, ours / TBB (below 1: ours faster; goal: at most 1.10), "
	       "%s:\n",
	       CASTERS, bench::cores_text().c_str());
	for (int workers : WORKERS) {
		if (!row_runs(workers)) {
			printf("  %d workers: not run, its %d threads would share the cores\n", workers, workers + 1);
			continue;
		}
		const std::string arg = "/" + std::to_string(workers) + "/real_time";
		printf("  %d workers: %8.3f ms, TBB %8.3f ms, ratio %5.2f%s\n", workers, r.time("shadow_casters_ours" + arg),
		       r.time("shadow_casters_tbb" + arg), r.ratio("shadow_casters_ours" + arg, "shadow_casters_tbb" + arg),
		       bench::shared_note(unsigned(workers) + 1).c_str());
	}
}

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
	render_globals::init();
	// The render object kinds take their numbers as in the program.
	RenderObjectManager(nullptr).register_objects();
	register_benchmarks();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
