#pragma once
// A render world and its world render interface over a booted renderer, driven
// on the test's thread: the test registers objects, then applies the frame's
// stream as the render thread would, with contexts of the console device. The
// render thread is running too, so the pair waits until it is idle before each
// dispatch of its own: the device's resource tables are the render thread's.

#include "application/world/render_plug_interface.h"
#include "application/world/render_world.h"
#include "application/world/world_render_interface.h"
#include "engine/culling/culling_statistics.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/render_camera.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/application/rendering/booted_renderer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvaron::test {

class RenderWorldPair {
public:
	explicit RenderWorldPair(BootedRenderer& booted, bool enabled = true)
	    : ri(*booted.ri), allocator("render world test", memory_globals::default_allocator(), true),
	      rw(allocator, ri.shader_manager(), *booted.app->job_manager(), *booted.app->resource_manager()),
	      wri(allocator, enabled)
	{
		wri.set_render_interface(&ri);
		wri.set_srs(rw.new_srs());
		rw.set_world_render_interface(&wri);
		RenderResourceContext* rrc = ri.device()->new_resource_context();
		rw.setup(rrc);
		dispatch(1, &rrc);
		ri.device()->release_resource_context(rrc);
	}
	~RenderWorldPair()
	{
		// What the main thread queued last is applied, so nothing is left behind.
		apply();
		RenderResourceContext* rrc = ri.device()->new_resource_context();
		rw.shutdown(rrc);
		dispatch(1, &rrc);
		ri.device()->release_resource_context(rrc);
	}

	// Hands the current stream over and applies it, as one frame's update.
	void apply(unsigned extra_contexts = 0)
	{
		StateReflectionStream* srs = wri.srs();
		wri.set_srs(rw.new_srs());
		const unsigned n = srs->n_active_streams() + 1 + extra_contexts;
		Array<RenderResourceContext*> rrcs(allocator);
		Array<RenderContext*> rcs(allocator);
		for (unsigned i = 0; i < n; ++i) {
			rrcs.push_back(ri.device()->new_resource_context());
			rcs.push_back(ri.device()->new_context());
		}
		rw.update(1.0f, 0.5f, srs, rrcs, rcs);
		dispatch(n, rrcs.begin());
		for (unsigned i = 0; i < n; ++i) {
			ri.device()->release_resource_context(rrcs[i]);
			ri.device()->release_context(rcs[i]);
		}
		rw.release_srs(srs);
	}

	// On the test's thread, once the render thread has done what it was sent.
	void dispatch(unsigned n, RenderResourceContext** rrcs)
	{
		ri.wait_until_idle();
		ri.device()->dispatch(n, rrcs);
	}

	RenderInterface& ri;
	TraceAllocator allocator;
	RenderWorld rw;
	WorldRenderInterface wri;
};

// What a pass counted, by name, in the order it counted.
inline std::vector<std::pair<std::string, uint32_t>> culling_counters(culling::CullingStatistics& stats)
{
	Array<culling::CullingStatistics::Counter> all(memory_globals::default_allocator());
	stats.retrieve_counters(&all);
	std::vector<std::pair<std::string, uint32_t>> out;
	for (const culling::CullingStatistics::Counter& c : all)
		out.emplace_back(c.name, c.value);
	return out;
}

// The debug viewport registered in a pair's world (applied with the pair's
// next frame) and the parameters of a view through it on the renderer's device.
struct DebugView {
	explicit DebugView(RenderWorldPair& p)
	    : pair(p), viewport(p.ri.viewport_template(IdString32("drovik_debug")), p.allocator)
	{
		pair.wri.create(viewport);
		params.device = pair.ri.device();
		params.viewport_handle = viewport.render_handle;
		params.global_resources = &pair.ri.global_resource_set();
		params.layer_manager = &pair.ri.layer_manager();
		params.sm = &pair.ri.shader_manager();
	}
	~DebugView() { pair.wri.destroy(viewport); }

	DebugView(const DebugView&) = delete;
	DebugView& operator=(const DebugView&) = delete;

	RenderWorldPair& pair;
	Viewport viewport;
	RenderWorld::RenderParams params;
};

// A plug whose functions write what happens to it into a shared log.
struct LoggedPlug {
	std::vector<std::string>* log = nullptr;
	uint32_t flags = 0;
	BoundingVolume bv{{-1, -1, -1}, {1, 1, 1}, 2};
	RenderSceneGraph::Handle* node = nullptr;
	unsigned renders = 0;
	uint64_t last_sort_key = 0;  // of the last render
	RenderCamera* last_camera = nullptr;
	// Copies of that camera's placement and data, for cameras that live only
	// while they draw.
	Matrix4x4 last_camera_world = matrix4x4_identity();
	CameraData last_camera_data{};

	static LoggedPlug& of(void* user) { return *static_cast<LoggedPlug*>(user); }
	void note(const char* what) const
	{
		if (log)
			log->push_back(what);
	}

	// Every function set; `culling` only when asked.
	static RenderPlugInterface table(bool with_culling)
	{
		RenderPlugInterface p;
		p.create = [](RenderPlugInterface::CreateParameters* cp) -> void* {
			of(cp->user_data).note("create");
			return cp->user_data;
		};
		p.destroy = [](void* u, Allocator*) { of(u).note("destroy"); };
		p.alloc_resources = [](void* u, RenderResourceContext*) { of(u).note("alloc_resources"); };
		p.dealloc_resources = [](void* u, RenderResourceContext*) { of(u).note("dealloc_resources"); };
		p.lookup_render_objects = [](void* u, RenderWorld*) { of(u).note("lookup_render_objects"); };
		p.render = [](void* u, RenderPlugInterface::RenderParameters* rp) {
			LoggedPlug& plug = of(u);
			++plug.renders;
			plug.last_sort_key = rp->sort_key;
			plug.last_camera = rp->camera;
			if (rp->camera) {
				plug.last_camera_world = rp->camera->world();
				plug.last_camera_data = rp->camera->camera_data();
			}
		};
		p.update = [](void* u, uint32_t, const RenderStatePackageHeader*, RenderPlugInterface::UpdateParameters*) {
			of(u).note("update");
		};
		if (with_culling)
			p.culling = [](void* u, RenderPlugInterface::CullingProperties* cp) {
				LoggedPlug& plug = of(u);
				plug.note("culling");
				cp->flags = plug.flags;
				cp->bounding_volume = plug.bv;
				cp->sg_handle = plug.node;
			};
		return p;
	}
};

}  // namespace kelvaron::test
