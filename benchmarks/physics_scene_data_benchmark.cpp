// Units whose physics comes as scene data against the same actors made one
// by one: 1000 units spawned and destroyed, each with 20 box actors (15
// dynamic) and 5 joints holding dynamic boxes to a free end.
// - scene data: one blob for all of them; each unit instantiates it (its
//   scene objects deserialized against the shared material, which the world
//   deserializes once) and adds its 20 actors at their nodes, then removes
//   them and destroys the instance, as a unit's physics objects do;
// - one by one: each unit makes the 20 actors through create_actor from a
//   description and the 5 joints through create_joint, then releases them,
//   as a unit with actor records and joint records does.

#include "benchmarks/benchmark_support.h"
#include "benchmarks/physics_kit_services.h"
#include "engine/physics/actor_desc.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/joint.h"
#include "engine/physics/physics_scene_data.h"
#include "engine/physics/physx/physx_physics_world.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/physics_scene_data_writer.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

constexpr int UNITS = 1000;
constexpr int ACTORS = 20;
constexpr int DYNAMIC = 15;
constexpr int JOINTS = 5;
constexpr float HALF = 0.25f;

using bench::KitServices;

std::string node_name(int i) { return "node_" + std::to_string(i); }

// Blocks on a 128-byte boundary, as unit resources keep their scene data.
class BlockAllocator final : public Allocator {
public:
	BlockAllocator() : Allocator(nullptr) {}
	AllocateResult allocate_with_result(size_t size, unsigned align) override
	{
		return memory_globals::default_allocator().allocate_with_result(size, align < 128 ? 128 : align);
	}
	size_t deallocate(void* p) override { return memory_globals::default_allocator().deallocate(p); }
	size_t allocated_size(void* p) override { return memory_globals::default_allocator().allocated_size(p); }
};

// A unit's nodes, a metre apart in a row; each unit has a row of its own,
// so that the units' boxes do not overlap.
struct Nodes {
	Nodes() : graph(ACTORS)
	{
		for (int i = 0; i < ACTORS; ++i) {
			graph.data()._parent[i] = SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0};
			graph.data()._world[i] = matrix4x4_identity();
			graph.data()._names[i] = IdString32(node_name(i).c_str());
		}
	}
	SceneGraph& of_unit(int u)
	{
		for (int i = 0; i < ACTORS; ++i)
			translation(graph.data()._world[i]) = {float(i), 2.0f * float(u % 40), 2.0f + 2.0f * float(u / 40)};
		return graph;
	}
	SceneGraph graph;
};

void scene_data_units(benchmark::State& state)
{
	std::vector<datagen::SceneBox> boxes(ACTORS);
	for (int i = 0; i < ACTORS; ++i) {
		boxes[i].name = datagen::id32("box_" + std::to_string(i));
		boxes[i].node = datagen::id32(node_name(i));
		boxes[i].dynamic = i < DYNAMIC;
		boxes[i].half_extent = HALF;
		boxes[i].free_joint = i < JOINTS;
	}
	const datagen::Bytes bytes = datagen::physics_scene_boxes(boxes);
	BlockAllocator block;
	Array<char> blob(block);
	blob.resize(static_cast<unsigned>(bytes.size()));
	memcpy(blob.begin(), bytes.data(), bytes.size());

	KitServices kit;
	PhysicsWorld* w = kit.sdk.create_world(kit.drawer, PhysicsWorldSettings());
	Nodes nodes;
	std::vector<physics_scene_objects::Instance> instances(UNITS);
	std::vector<ActorConnector*> actors(UNITS * ACTORS);
	for (auto _ : state) {
		for (int u = 0; u < UNITS; ++u) {
			instances[u] = physics_scene_objects::create(*w, blob, IdString64("bench"));
			SceneGraph& graph = nodes.of_unit(u);
			for (int i = 0; i < ACTORS; ++i)
				actors[u * ACTORS + i] = w->add_actor_from_scene_objects(instances[u], i, graph, nullptr, nullptr);
		}
		for (int u = 0; u < UNITS; ++u) {
			for (int i = 0; i < ACTORS; ++i)
				w->remove_scene_object_actor(*actors[u * ACTORS + i]);
			physics_scene_objects::destroy(*w, instances[u]);
		}
	}
	kit.sdk.release_world(w);
}

void one_by_one_units(benchmark::State& state)
{
	KitServices kit;
	PhysicsWorld* w = kit.sdk.create_world(kit.drawer, PhysicsWorldSettings());
	Nodes nodes;
	MaterialProperties material;
	material.static_friction = material.dynamic_friction = 0.5f;
	material.restitution = 0.0f;
	ShapeProperties solid;
	std::vector<ActorConnector*> actors(UNITS * ACTORS);
	std::vector<JointConnector*> joints(UNITS * JOINTS);
	std::vector<IdString32> names(ACTORS);
	for (int i = 0; i < ACTORS; ++i)
		names[i] = IdString32(("box_" + std::to_string(i)).c_str());
	JointDesc joint;
	{
		// The descriptions are the world's: gone before the world.
		ActorDesc dynamic(w->allocator()), fixed(w->allocator());
		dynamic.actor().flags = 1u << ActorProperties::DYNAMIC;
		dynamic.actor().mass = 1.0f;
		dynamic.add_box({HALF, HALF, HALF}, material, solid);
		fixed.add_box({HALF, HALF, HALF}, material, solid);
		for (auto _ : state) {
			for (int u = 0; u < UNITS; ++u) {
				SceneGraph& graph = nodes.of_unit(u);
				for (int i = 0; i < ACTORS; ++i)
					actors[u * ACTORS + i] = w->create_actor(
					    i < DYNAMIC ? dynamic : fixed, w->allocator().make_new<DefaultInitialShapeState>(),
					    graph.world(i), nullptr, nullptr, names[i], IdString64("bench"));
				for (int j = 0; j < JOINTS; ++j)
					joints[u * JOINTS + j] = w->create_joint(joint, actors[u * ACTORS + j], nullptr);
			}
			for (int u = 0; u < UNITS; ++u) {
				for (int j = 0; j < JOINTS; ++j)
					w->release_joint(*joints[u * JOINTS + j]);
				for (int i = 0; i < ACTORS; ++i)
					w->release_actor(*actors[u * ACTORS + i]);
			}
		}
	}
	kit.sdk.release_world(w);
}

void print_ratios(const bench::RatioReporter& reporter)
{
	printf("\n1000 units of 20 actors and 5 joints, time, scene data / one by one (below 1: scene data faster): %.2f\n",
	       reporter.ratio("scene_data_units", "one_by_one_units"));
}

}  // namespace

BENCHMARK(scene_data_units)->Unit(benchmark::kMillisecond);
BENCHMARK(one_by_one_units)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	const int result = bench::run_with_ratios(argc, argv, print_ratios);
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
	return result;
}
