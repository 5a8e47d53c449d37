#pragma once
// What a world needs around it in tests: threads, a job system, a resource
// manager, the physics SDK, a sound device, input, and a world render interface
// writing into a state-reflection stream set the test can read. Also scene
// graphs to spawn units from, and flow graphs that show what reaches them.

#include "application/flow/flow.h"
#include "application/gui/video_player.h"
#include "tests/application/flow/flow_test_support.h"
#include "application/sound/sound_device.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/input/input_manager.h"
#include "engine/input/ps4_pad.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/physics/physx/physx_sdk.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/render_line_object_drawer.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/engine/physics/global_physics_properties.h"
#include "tests/engine/scene/scene_test_support.h"
#include "tests/foundation/resource/resource_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace kelvaron::test {

// The services every world is made with; `workers` pool threads, resources
// from the loose database `db` when one is given.
struct WorldServices {
	explicit WorldServices(unsigned workers = 3, const datagen::LooseDatabase* db = nullptr)
	    : entities(), resources(db != nullptr), database(db ? resource_test::open_loose(resources.dir.c_str(), *db) : nullptr),
	      profiler(memory_globals::debug_allocator(), resources.thread_manager()),
	      pool(workers, resources.thread_manager(), profiler), jobs(pool),
	      loader(resources.thread_manager(), database.get()), rm(loader), sdk(jobs, PhysicsSDKSettings()),
	      sound(resources.thread_manager()), input(ConstConfigItem()),
	      render_allocator("test render objects", memory_globals::default_allocator(), true)
	{
	}

	struct DeleteDatabase {
		void operator()(IExplodedDatabase* d) const { memory_globals::default_allocator().make_delete(d); }
	};

	// Worlds keep their entities in the process-wide entity manager, as the
	// application makes it before any world.
	struct Entities {
		Entities() { entity_manager::init(); }
		~Entities() { entity_manager::shutdown(); }
	} entities;
	resource_test::ResourceWorld resources;
	std::unique_ptr<IExplodedDatabase, DeleteDatabase> database;
	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
	ResourceLoader loader;
	ResourceManager rm;
	PhysicsSDK sdk;
	// Actor records name their templates in the global physics properties.
	GlobalPhysicsProperties physics_properties;
	SoundDevice sound;
	// The pad library starts before the input manager, as in the application.
	struct PadLibrary {
		PadLibrary() { init_ps4pad(); }
	} pad_library;
	InputManager input;
	TraceAllocator render_allocator;
};

// The cooked triangle and convex meshes alive on the service's kit.
inline unsigned num_cooked_meshes(PhysicsSDK& sdk)
{
	const platform::physics::Physics& physics = sdk.physx().physics();
	return physics.get_nb_triangle_meshes() + physics.get_nb_convex_meshes();
}

// A playing video as far as the world can tell: it holds back the physics
// step while it is in the GUI world's list. Take it out again before the
// world goes.
class FakeVideo : public VideoPlayer {
public:
	void update(float, RenderInterface&) override {}
	void set_playback_speed(float) override {}
	void set_loop(bool) override {}
	unsigned number_of_frames() const override { return 0; }
	unsigned current_frame() const override { return 0; }
	unsigned times_looped() const override { return 0; }
	bool has_audio() const override { return false; }
	Texture* texture_component(unsigned) override { return nullptr; }
	VideoType type() const override { return MP4_VIDEO; }
	unsigned trigger_zozazed_event(ZozazedWorldInterface&, IdString32, unsigned) override { return 0xFFFFFFFFu; }
};

// One world with its own render interface and stream set.
class TestWorld {
public:
	// `zozazed`: the application's zozazed system, if the world is to have one.
	TestWorld(WorldServices& s, const WorldConfig& config = WorldConfig(), Zozazed* zozazed = nullptr)
	    : srs(s.render_allocator), wri(s.render_allocator, !config.disable_rendering)
	{
		srs.set_object_allocator(&s.render_allocator);
		wri.set_srs(&srs);
		world = memory_globals::default_allocator().make_new<World>(s.rm, s.jobs, wri, s.sdk, s.sound, zozazed,
		                                                            s.input, nullptr, nullptr, config);
	}
	~TestWorld() { destroy(); }
	void destroy()
	{
		memory_globals::default_allocator().make_delete(world);
		world = nullptr;
	}
	World* operator->() { return world; }
	World& operator*() { return *world; }

	StateReflectionStream srs;
	WorldRenderInterface wri;
	World* world;
};

// A hierarchy of n nodes named "n0".."n<n-1>", node i at x = i, each the child
// of the one before when `chain` is set, with its world matrices computed.
inline std::unique_ptr<SceneGraph> mold(unsigned n, bool chain = false)
{
	auto g = std::make_unique<SceneGraph>(n);
	SceneGraphData& d = g->data();
	for (unsigned i = 0; i < n; ++i) {
		d._local[i] = translated(chain && i ? 1.0f : static_cast<float>(i), 0.0f, 0.0f);
		d._world[i] = matrix4x4_identity();
		d._parent[i] = {chain && i ? SceneGraphData::Parent::INTERNAL : SceneGraphData::Parent::NONE,
		                static_cast<uint16_t>(i ? i - 1 : 0)};
		char name[16];
		snprintf(name, sizeof(name), "n%u", i);
		d._names[i] = IdString32(name);
	}
	g->fill_dirty();
	g->transform_with_external(nullptr);
	return g;
}

}  // namespace kelvaron::test

namespace kelvaron::test {

// The scene-graph update packages of one stream set, by the graph's render handle.
struct ReflectedGraph {
	unsigned stream;
	std::vector<int> nodes;
	std::vector<Matrix4x4> matrices;
};

inline std::multimap<unsigned, ReflectedGraph> reflected_graphs(StateReflectionStream& srs)
{
	std::multimap<unsigned, ReflectedGraph> out;
	for (unsigned s = 0; s < srs.n_active_streams(); ++s) {
		RenderPackageStream& rps = srs.render_package_stream(s);
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		while (rps.get_message(&h, &data)) {
			render_scene_graph::UpdatePackage up;
			memcpy(&up, data, sizeof(up));
			if (h->type != 0 || up.header.object_type != RenderSceneGraph::TYPE)
				continue;
			ReflectedGraph g{s, {}, {}};
			const char* entries = static_cast<const char*>(data) + up.matrix_offset;
			for (unsigned i = 0; i < up.n_matrices; ++i) {
				render_scene_graph::UpdatePackage::Data d;
				memcpy(static_cast<void*>(&d), entries + i * sizeof(d), sizeof(d));
				g.nodes.push_back(d.index);
				g.matrices.push_back(d.m);
			}
			out.emplace(up.header.handle, g);
		}
	}
	return out;
}

// Render object type ids as the render object registry numbers them.
struct RenderTypes {
	RenderTypes()
	{
		RenderSceneGraph::TYPE = 1;
		RenderLineObjectDrawer::TYPE = 4;
	}
};

}  // namespace kelvaron::test
