// A view of a world of 1k and 10k drawn objects: frustum culling, the render
// job with its chunks of 100 records recording into render contexts of their
// own, and the merge and sort of the frame's commands that the device does
// before it translates them, on the pool's threads as the console device does.
// The same frame runs with no pool worker (the render thread alone), one, 3
// and 7 (the render thread helps while it waits); scaling is the time with one
// worker over the time with more. Beside it, the part of the frame that runs on
// the render thread alone whatever the workers, and the best scaling it leaves.
//
// Two kinds of object: meshes (a lit shader, two material slots over three
// batches, each mesh on its own node), what a game's view is made of; and
// render plugs drawing one command each, where the frame is almost all the
// jobs' own overhead. Translation into the GPU's command buffer is measured on
// its own (gnm_translation_benchmark).

#include "application/rendering/render_object_manager.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/material/material_resource.h"
#include "engine/material/render_material.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_mesh_object.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/shader_records.h"
#include "application/world/render_plug_interface.h"
#include "application/world/render_world.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/mesh_world_assets.h"
#include "engine/renderer/device/null_render_device.h"
#include "engine/renderer/layer_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/scene/renderable.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/thread_profiler.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/thread_pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace kelvaron;

namespace {

const int WORKERS[] = {0, 1, 3, 7};
const int OBJECTS[] = {1000, 10000};
enum Kind : int { MESHES = 0, PLUGS = 1 };
const char* const KIND_NAMES[] = {"meshes", "plugs"};

using bench::MeshAssets;
constexpr unsigned NODES_PER_GRAPH = bench::MESH_NODES_PER_GRAPH;

Allocator& heap() { return bench::mesh_heap(); }

bench::Threading& threading()
{
	static bench::Threading t;
	return t;
}

// A device that does what the console device does with a frame's contexts
// before translation: merges their commands into one list sorted by key.
class SortingDevice : public NullRenderDevice {
public:
	explicit SortingDevice(JobManager& jobs)
	    : _jobs(jobs), _commands(memory_globals::default_allocator()), _scratch(memory_globals::default_allocator())
	{
	}
	void dispatch(unsigned n, RenderContext** contexts) override
	{
		const auto start = std::chrono::steady_clock::now();
		prepare_command_list(_commands, _scratch, n, contexts, &_jobs);
		commands += _commands.size();
		sort_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
	uint64_t commands = 0;
	// Wall time of the merge and sort, with the pool's threads as the
	// console device has them.
	double sort_seconds = 0.0;
	using NullRenderDevice::dispatch;

private:
	JobManager& _jobs;
	Commands _commands;
	Commands _scratch;
};

struct Drawn {
	RenderResource resource{RenderResource::RAW_BUFFER, 0};
	uint64_t key;
	RenderSceneGraph::Handle node;
};

void draw(void* user, RenderPlugInterface::RenderParameters* p)
{
	Drawn& d = *static_cast<Drawn*>(user);
	p->rc->render_inject(&d.resource, d.key, nullptr, nullptr);
}

void culling(void* user, RenderPlugInterface::CullingProperties* cp)
{
	Drawn& d = *static_cast<Drawn*>(user);
	cp->flags = renderable::VIEWPORT_VISIBLE;
	cp->bounding_volume = BoundingVolume{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, 0.9f};
	cp->sg_handle = &d.node;
}

// One world of `objects` drawn objects in front of the default camera, over a
// pool of `workers`.
struct Frame {
	Frame(unsigned workers, unsigned objects, Kind kind)
	    : pool(workers, *threading().manager, *threading().profiler), jobs(pool), loader(*threading().manager, nullptr),
	      rm(loader), allocator("render world benchmark", memory_globals::default_allocator(), true),
	      shaders(allocator, 0), device(jobs), world(allocator, shaders, jobs, rm), layers(allocator), globals(allocator),
	      viewport_template(allocator, viewport_data()), drawn(kind == PLUGS ? objects : 0),
	      back_buffer(RenderResource::RENDER_TARGET)
	{
		if (kind == MESHES) {
			assets = std::make_unique<MeshAssets>(rm);
			assets->add_to(shaders);
		}
		back_buffer.format.width = 1280;
		back_buffer.format.height = 720;
		globals.register_external(IdString32("back_buffer"), &back_buffer);
		LayerConfiguration config(allocator);
		Layer layer{};
		layer.name = IdString32("opaque");
		layer.sort_key = render_sorting::SortKey(1) << 55;
		layer.render_targets[0] = IdString32("back_buffer");
		config.layers.push_back(layer);
		layers.add_layer_config(IdString32("bench"), config);

		StateReflectionStream* srs = world.new_srs();
		viewport = std::make_unique<Viewport>(viewport_template, allocator);
		viewport->render_handle = handle++;
		queue(*srs, viewport->render_handle, RenderViewport::TYPE,
		      srs->object_allocator().make_new<RenderViewport>(*viewport, srs->object_allocator()));
		// Objects on a grid 10 to 60 units ahead, spread across the view.
		for (unsigned first = 0; first < objects; first += NODES_PER_GRAPH) {
			const unsigned n = std::min(NODES_PER_GRAPH, objects - first);
			auto graph = std::make_unique<SceneGraph>(n);
			for (unsigned i = 0; i < n; ++i) {
				const unsigned k = first + i;
				Matrix4x4 m = matrix4x4_identity();
				translation(m) = Vector3{static_cast<float>(k % 100) - 50.0f, 10.0f + static_cast<float>(k / 200),
				                         static_cast<float>((k / 100) % 2) * 2.0f - 1.0f};
				graph->data()._world[i] = m;
			}
			graph->render_handle = handle++;
			queue(*srs, graph->render_handle, RenderSceneGraph::TYPE,
			      srs->object_allocator().make_new<RenderSceneGraph>(srs->object_allocator(), *graph));
			if (kind == MESHES) {
				sri.srs = srs;
				for (unsigned i = 0; i < n; ++i)
					bench::queue_mesh(*srs, sri, shaders, *assets, *graph, i, handle, meshes);
				graphs.push_back(std::move(graph));
				continue;
			}
			for (unsigned i = 0; i < n; ++i) {
				Drawn& d = drawn[first + i];
				d.key = (render_sorting::SortKey(1) << 55) | ((first + i) * 2654435761u & 0xFFFFu);
				d.node = RenderSceneGraph::Handle(static_cast<int>(i), graph->render_handle);
				RenderPlugInterface plug;
				plug.render = &draw;
				plug.culling = &culling;
				plug.render_handle = handle++;
				RenderPlug* record = srs->object_allocator().make_new<RenderPlug>();
				record->plug_interface = plug;
				record->user_data = &d;
				queue(*srs, plug.render_handle, RenderPlugInterface::TYPE, record);
			}
			graphs.push_back(std::move(graph));
		}
		bench::make_queued_objects(world, device, srs, allocator);
		sri.srs = nullptr;
	}
	~Frame() { world.shutdown(nullptr); }

	static ViewportData viewport_data()
	{
		ViewportData d;
		d.layer_config = IdString32("bench");
		d.output_rt = IdString32("back_buffer");
		return d;
	}

	void queue(StateReflectionStream& srs, uint32_t h, uint32_t type, void* object)
	{
		bench::queue_creation(srs, h, type, object);
	}

	void render()
	{
		RenderWorld::RenderParams params;
		params.device = &device;
		params.viewport_handle = viewport->render_handle;
		params.global_resources = &globals;
		params.layer_manager = &layers;
		params.sm = &shaders;
		world.render(params);
	}

	ThreadPool pool;
	JobManager jobs;
	ResourceLoader loader;
	ResourceManager rm;
	TraceAllocator allocator;
	ShaderManager shaders;
	SortingDevice device;
	RenderWorld world;
	LayerManager layers;
	RenderResourceSet globals;
	ViewportTemplate viewport_template;
	std::unique_ptr<Viewport> viewport;
	std::vector<std::unique_ptr<SceneGraph>> graphs;
	std::vector<Drawn> drawn;
	RenderTarget back_buffer;
	uint32_t handle = 0;
	StateReflectionInterface sri{nullptr};
	std::unique_ptr<MeshAssets> assets;
	std::vector<std::unique_ptr<MeshObject>> meshes;
};

using FrameKey = std::tuple<int64_t, int64_t, int64_t>;

std::map<FrameKey, double>& cpu_ms_per_frame()
{
	static std::map<FrameKey, double> m;
	return m;
}

std::map<FrameKey, double>& serial_ms_per_frame()
{
	static std::map<FrameKey, double> m;
	return m;
}

// The frame's jobs that its threads share: culling, recording and the merge
// of the commands. With no workers the render thread runs every chunk of
// them under a profile scope of the job's name; what the frame takes besides
// (less the device's sort, which workers share as the merge job) is the part
// that no number of workers shortens.
const char* const SHARED_JOBS[] = {"culling", "render_kernel", "command_merge", "sort_contexts"};

double shared_job_seconds()
{
	double seconds = 0.0;
	for (const char* name : SHARED_JOBS) {
		unsigned calls = 0;
		seconds += threading().profiler->counter(name, calls);
	}
	return seconds;
}

void render_world_frame(benchmark::State& state)
{
	Frame frame(static_cast<unsigned>(state.range(2)), static_cast<unsigned>(state.range(1)),
	            static_cast<Kind>(state.range(0)));
	double cpu = 0.0, wall = 0.0, shared = 0.0;
	unsigned measured = 0;
	// Only the run without workers records the render thread's scopes.
	const bool timing_serial = state.range(2) == 0;
	if (timing_serial)
		profiler::make_thread_profiler(memory_globals::debug_allocator(), *threading().profiler);
	for (auto _ : state) {
		const double before = bench::process_seconds();
		const double sorted_before = frame.device.sort_seconds;
		const auto start = std::chrono::steady_clock::now();
		frame.render();
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		state.PauseTiming();
		cpu += bench::process_seconds() - before;
		threading().profiler->update();
		// The profiler knows a scope's name from the update after its first use.
		// Without workers the device sorts on this thread alone; with them the
		// same commands are merged in a shared job.
		const double in_jobs = shared_job_seconds() + (frame.device.sort_seconds - sorted_before);
		if (in_jobs > 0.0) {
			shared += in_jobs;
			wall += seconds;
			++measured;
		}
		state.ResumeTiming();
	}
	if (timing_serial)
		profiler::delete_thread_profiler(memory_globals::debug_allocator());
	state.SetItemsProcessed(state.iterations() * state.range(1));
	state.counters["commands_per_frame"] =
	    benchmark::Counter(static_cast<double>(frame.device.commands) / static_cast<double>(state.iterations()));
	const double cpu_ms = cpu * 1000.0 / static_cast<double>(state.iterations());
	state.counters["merge_sort_ms"] =
	    benchmark::Counter(frame.device.sort_seconds * 1000.0 / static_cast<double>(state.iterations()));
	state.counters["all_threads_cpu_ms"] = benchmark::Counter(cpu_ms);
	cpu_ms_per_frame()[{state.range(0), state.range(1), state.range(2)}] = cpu_ms;
	if (timing_serial && measured) {
		const double serial_ms = (wall - shared) * 1000.0 / measured;
		state.counters["serial_ms"] = benchmark::Counter(serial_ms);
		serial_ms_per_frame()[{state.range(0), state.range(1), 0}] = serial_ms;
	}
}

void register_benchmarks()
{
	for (int kind : {MESHES, PLUGS})
		for (int objects : OBJECTS)
			for (int workers : WORKERS)
				benchmark::RegisterBenchmark("render_world_frame", render_world_frame)
				    ->Args({kind, objects, workers})
				    ->Unit(benchmark::kMillisecond)
				    ->UseRealTime()
				    ->MinTime(1.0);
}

// Scaling: the time with one worker over the time with more (goal 0.6 x
// workers). The render thread works on the frame's jobs while it waits, so a
// frame with one worker runs on two threads; beside it therefore the time of
// the render thread alone (no workers) over the time with more. "Processors":
// processor time of all threads over wall time, what the frame got of the
// machine.
void print_ratios(const bench::RatioReporter& r)
{
	printf("\nrender world frame (cull + record + merge and sort), speed-ups: time over one worker's (above 1: faster;\n"
	       "goal: 0.6 x workers where the workers and the render thread have a core each), %s:\n",
	       bench::cores_text().c_str());
	auto name = [](int kind, int objects, int workers) {
		return "render_world_frame/" + std::to_string(kind) + "/" + std::to_string(objects) + "/" +
		       std::to_string(workers) + "/min_time:1.000/real_time";
	};
	for (int kind : {MESHES, PLUGS})
		for (int objects : OBJECTS)
			for (int workers : WORKERS) {
				const double ms = r.time(name(kind, objects, workers));
				const double cpu = cpu_ms_per_frame()[{kind, objects, workers}];
				printf("  %5d %-6s, %d workers: %8.3f ms per frame  over one worker %5.2f (goal %4.2f)  over the render "
				       "thread alone %5.2f  processors %4.2f%s\n",
				       objects, KIND_NAMES[kind], workers, ms,
				       r.ratio(name(kind, objects, 1), name(kind, objects, workers)), 0.6 * workers,
				       r.ratio(name(kind, objects, 0), name(kind, objects, workers)), ms > 0 ? cpu / ms : 0.0,
				       bench::shared_note(unsigned(workers) + 1).c_str());
			}
	// Its floor: the serial part s (timed with no workers) plus the shared
	// jobs p spread perfectly over the threads, one worker and the render
	// thread being two. The render thread alone takes more than twice the
	// one-worker frame's time (it also records the scopes this measure
	// needs), so beside p from its frame stands p from the one-worker frame
	// itself, 2 (t1 - s): the tighter floor.
	printf("\nthe part of the frame no worker shortens (timed with no workers), and the best scaling it leaves:\n");
	for (int kind : {MESHES, PLUGS})
		for (int objects : OBJECTS) {
			const double total = r.time(name(kind, objects, 0));
			const double t1 = r.time(name(kind, objects, 1));
			const double s = serial_ms_per_frame()[{kind, objects, 0}];
			if (total <= 0.0 || s <= 0.0)
				continue;
			const double p = total > s ? total - s : 0.0;
			const double p1 = t1 > s ? 2 * (t1 - s) : 0.0;
			printf("  %5d %-6s: serial %6.3f ms of %7.3f ms; at best over one worker: 3 workers %4.2f, 7 workers %4.2f "
			       "(the rest alone: 2.00, 4.00); from the one-worker frame's %7.3f ms: %4.2f, %4.2f\n",
			       objects, KIND_NAMES[kind], s, total, (s + p / 2) / (s + p / 4), (s + p / 2) / (s + p / 8), t1,
			       t1 > 0.0 ? t1 / (s + p1 / 4) : 0.0, t1 > 0.0 ? t1 / (s + p1 / 8) : 0.0);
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
