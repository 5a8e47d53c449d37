// Spawning and destroying units of a 30-node resource with three meshes,
// against the floor a user would otherwise pay: new and delete of the same
// node arrays and mesh objects, and against what the unit's layout cannot do
// without (its blocks through the world's allocators, its placed nodes). Also
// the memory one live unit holds in the world's unit allocator.
//
// The meshes' geometry has no material slots: units spawned by the world
// without a material resource have no manager to copy materials from.

#include "application/sound/sound_device.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "benchmarks/benchmark_support.h"
#include "engine/input/input_manager.h"
#include "engine/input/ps4_pad.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/local_transform.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/thread_pool.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace kelvaron;

namespace {

constexpr unsigned NODES = 30;
constexpr unsigned OBJECTS = 3;

bench::Threading& threading()
{
	static bench::Threading t;
	return t;
}

datagen::Bytes resource_bytes()
{
	datagen::UnitResourceDesc d;
	for (unsigned i = 0; i < NODES; ++i)
		d.nodes.push_back(datagen::scene_node({i ? 0.5f : 0.0f, 0, 0}, {0.5f * i, 0, 0},
		                                      i ? datagen::LINK_INTERNAL : datagen::LINK_NONE,
		                                      static_cast<uint16_t>(i ? i - 1 : 0), 1000 + i));
	// No material slots: see above.
	datagen::MeshGeometryRecord g = datagen::one_triangle_geometry("");
	g.batches.clear();
	g.materials.clear();
	g.max[0] = g.max[1] = 1;
	d.mesh_geometries = {datagen::mesh_geometry_record(g)};
	for (unsigned i = 0; i < OBJECTS; ++i)
		d.mesh_objects.push_back(datagen::mesh_object_record(1 + i, static_cast<int32_t>(i * 10), 1, 0, 1));
	return datagen::unit_resource(d);
}

struct Scene {
	Scene()
	    : pool(0, *threading().manager, *threading().profiler), jobs(pool), loader(*threading().manager, nullptr),
	      rm(loader), sdk(jobs, PhysicsSDKSettings()), sound(*threading().manager), input(ConstConfigItem()),
	      render_allocator("render objects", memory_globals::default_allocator(), true), srs(render_allocator),
	      wri(render_allocator, true), bytes(resource_bytes())
	{
		srs.set_object_allocator(&render_allocator);
		wri.set_srs(&srs);
		world = std::make_unique<World>(rm, jobs, wri, sdk, sound, nullptr, input, nullptr, nullptr, WorldConfig());
		Allocator& a = memory_globals::default_allocator();
		SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())),
		                              a);
		InputArchive archive(buffer);
		ur = static_cast<UnitResource*>(unit_resource::load(nullptr, IdString64("bench"), archive, a, nullptr));
	}
	~Scene()
	{
		world.reset();
		unit_resource::destroy(nullptr, ur, memory_globals::default_allocator(), nullptr);
	}

	ThreadPool pool;
	JobManager jobs;
	ResourceLoader loader;
	ResourceManager rm;
	PhysicsSDK sdk;
	SoundDevice sound;
	InputManager input;
	TraceAllocator render_allocator;
	StateReflectionStream srs;
	WorldRenderInterface wri;
	datagen::Bytes bytes;
	UnitResource* ur;
	std::unique_ptr<World> world;
};

void unit_spawn_destroy(benchmark::State& state)
{
	Scene scene;
	for (auto _ : state) {
		Unit* u = scene.world->spawn_unit(*scene.ur, IdString64(), matrix4x4_identity(), 0, nullptr, false);
		benchmark::DoNotOptimize(u);
		scene.world->destroy_unit(*u);
		scene.world->destroy_deferred_units();
		scene.srs.reset();
	}
	state.SetItemsProcessed(state.iterations());
}

// The floor: the arrays a unit of this resource holds (local and world
// transforms, parents, names) and its objects, made and freed with the global
// heap.
void plain_arrays_new_delete(benchmark::State& state)
{
	for (auto _ : state) {
		auto* local = new LocalTransform[NODES];
		auto* world = new Matrix4x4[NODES];
		auto* parents = new SceneGraphData::Parent[NODES];
		auto* names = new IdString32[NODES];
		MeshObject* objects[OBJECTS];
		for (MeshObject*& m : objects)
			m = new MeshObject(memory_globals::default_allocator());
		benchmark::DoNotOptimize(local);
		benchmark::DoNotOptimize(objects);
		for (MeshObject* m : objects)
			delete m;
		delete[] names;
		delete[] parents;
		delete[] world;
		delete[] local;
	}
	state.SetItemsProcessed(state.iterations());
}

// What a spawn and destroy of this unit cannot do without, as the unit's own
// layout asks: its blocks (the unit, its three mesh objects, the mesh list and
// the script data's root table) from an allocator named for the world's units,
// thread-safe, over the world's, thread-safe, over the default allocator; the
// four node arrays, separate blocks of the default allocator, copied from the
// resource's hierarchy; every node placed at the pose; and the world matrices
// computed once more after the objects are made. Nothing is drawn, listed or
// locked for the render side.
void required_blocks_and_placement(benchmark::State& state)
{
	Allocator& heap = memory_globals::default_allocator();
	TraceAllocator world_allocator("world", heap, true);
	TraceAllocator units("units", world_allocator, true);
	SceneGraph mold(NODES);
	for (unsigned i = 0; i < NODES; ++i) {
		mold.data()._parent[i] = SceneGraphData::Parent{
		    static_cast<uint16_t>(i ? SceneGraph::INTERNAL : SceneGraph::NONE), static_cast<uint16_t>(i ? i - 1 : 0)};
		mold.data()._names[i] = IdString32(1000 + i);
		mold.set_local(int(i), local_transform(matrix3x3_identity(), {i ? 0.5f : 0.0f, 0, 0}));
	}
	mold.transform_with_external(nullptr);
	for (auto _ : state) {
		void* unit = units.allocate(sizeof(Unit), alignof(Unit));
		void* meshes[OBJECTS];
		for (void*& m : meshes)
			m = units.allocate(sizeof(MeshObject), alignof(MeshObject));
		void* mesh_list = units.allocate(OBJECTS * sizeof(MeshObject*), alignof(MeshObject*));
		void* script_root = units.allocate(8, 4);
		{
			SceneGraph graph(0);
			graph = mold;
			graph.place(matrix4x4_identity());
			graph.transform_with_external(nullptr);
			benchmark::DoNotOptimize(graph.data()._world);
		}
		benchmark::DoNotOptimize(unit);
		units.deallocate(script_root);
		units.deallocate(mesh_list);
		for (void* m : meshes)
			units.deallocate(m);
		units.deallocate(unit);
	}
	state.SetItemsProcessed(state.iterations());
}

// Bytes a live unit holds (its own block, its objects, its node arrays and its
// share of the world's lists), over 1000 live units, against the bytes of the
// floor's arrays.
void unit_memory_per_live_unit(benchmark::State& state)
{
	Scene scene;
	constexpr unsigned N = 1000;
	Unit* units[N];
	double per_unit = 0;
	for (auto _ : state) {
		Allocator& heap = memory_globals::default_allocator();
		const size_t before = heap.total_allocated();
		for (Unit*& u : units)
			u = scene.world->spawn_unit(*scene.ur, IdString64(), matrix4x4_identity(), 0, nullptr, false);
		per_unit = static_cast<double>(heap.total_allocated() - before) / N;
		for (Unit* u : units)
			scene.world->destroy_unit(*u);
		scene.world->destroy_deferred_units();
		scene.srs.reset();
	}
	state.counters["bytes_per_unit"] = per_unit;
	state.counters["floor_bytes"] = static_cast<double>(NODES * (sizeof(LocalTransform) + sizeof(Matrix4x4) +
	                                                             sizeof(SceneGraphData::Parent) + sizeof(IdString32)) +
	                                                    OBJECTS * sizeof(MeshObject));
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nTime, ours / the peer (below 1: ours faster)\n");
	printf("unit spawn + destroy / plain new + delete of the same arrays: %.2f  (goal <= 4)\n",
	       r.ratio("unit_spawn_destroy", "plain_arrays_new_delete"));
	printf("the blocks and placement a unit requires / plain new + delete: %.2f\n",
	       r.ratio("required_blocks_and_placement", "plain_arrays_new_delete"));
	printf("unit spawn + destroy / the blocks and placement it requires:   %.2f\n",
	       r.ratio("unit_spawn_destroy", "required_blocks_and_placement"));
}

}  // namespace

BENCHMARK(unit_spawn_destroy);
BENCHMARK(plain_arrays_new_delete);
BENCHMARK(required_blocks_and_placement);
BENCHMARK(unit_memory_per_live_unit)->Iterations(3);

int main(int argc, char** argv)
{
	memory_globals::init();
	init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	init_ps4pad();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
