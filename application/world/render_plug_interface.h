#pragma once
// A render-side object of a feature the renderer has no class for: the
// feature fills a table of plain functions and registers it with a world; the
// render world then calls them for creation, state packages, culling, drawing
// and destruction as it does for its own object kinds. Every function may be
// null.

#include "engine/geometry/bounding_volume.h"
#include "engine/renderer/render_object.h"
#include "engine/scene/render_scene_graph.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class JobManager;
class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderInterface;
class RenderResourceContext;
class RenderResourceSet;
class RenderViewport;
class RenderWorld;
namespace shader_helper {
class ExternalVariableBinder;
}
namespace culling {
struct PrepareOccludersIO;
}

struct RenderPlugInterface : RenderStateObject {
	static uint32_t TYPE;

	struct CreateParameters {
		// The render world's allocator: what the plug allocates here lives and
		// dies with the render side.
		Allocator* render_allocator;
		RenderInterface* ri;
		void* user_data;
	};

	struct UpdateParameters {
		UpdateParameters() : rol(nullptr), rrc(nullptr), rc(nullptr) {}
		RenderObjectLookup* rol;
		RenderResourceContext* rrc;
		RenderContext* rc;
	};

	struct RenderParameters {
		RenderParameters()
		    : rc(nullptr), camera(nullptr), cull_camera(nullptr), viewport(nullptr), world(nullptr), device(nullptr),
		      rrs(nullptr), occlusion_culling(nullptr), sort_key(0), external_constants(nullptr), job_manager(nullptr)
		{
		}
		RenderContext* rc;
		RenderCamera* camera;
		RenderCamera* cull_camera;
		RenderViewport* viewport;
		RenderWorld* world;
		RenderDevice* device;
		RenderResourceSet* rrs;
		culling::PrepareOccludersIO* occlusion_culling;
		uint64_t sort_key;
		shader_helper::ExternalVariableBinder* external_constants;
		JobManager* job_manager;
	};

	// What the plug's culling function reports. The render world hands it in
	// zeroed: a function that leaves sg_handle unset keeps the plug out of the
	// culling lists rather than placing it by a stray pointer.
	struct CullingProperties {
		uint32_t flags;
		BoundingVolume bounding_volume;
		RenderSceneGraph::Handle* sg_handle;
	};

	RenderPlugInterface()
	    : create(nullptr), destroy(nullptr), alloc_resources(nullptr), dealloc_resources(nullptr),
	      lookup_render_objects(nullptr), render(nullptr), update(nullptr), culling(nullptr)
	{
	}

	// Main thread, at registration; returns the plug's user data.
	void* (*create)(CreateParameters* params);
	// Render thread, when the plug or its world goes.
	void (*destroy)(void* user_data, Allocator* allocator);
	void (*alloc_resources)(void* user_data, RenderResourceContext* rrc);
	void (*dealloc_resources)(void* user_data, RenderResourceContext* rrc);
	// Resolves handles of other objects, after alloc_resources.
	void (*lookup_render_objects)(void* user_data, RenderWorld* world);
	// Render jobs, once per pass that draws the plug.
	void (*render)(void* user_data, RenderParameters* params);
	// Every state package addressed to the plug.
	void (*update)(void* user_data, uint32_t type, const RenderStatePackageHeader* package, UpdateParameters* params);
	// Null keeps the plug out of every culling list.
	void (*culling)(void* user_data, CullingProperties* properties);
};

// What the render world keeps in a plug's slot.
struct RenderPlug {
	RenderPlugInterface plug_interface;
	uint32_t flags;
	void* user_data;
};

}  // namespace kelvaron
