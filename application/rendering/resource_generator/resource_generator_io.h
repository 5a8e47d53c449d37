#pragma once
// What one run of a resource generator works with: the device, the run's
// render contexts, the named targets and textures, the camera, world and
// shading environment of the view, and the viewport's registry through which
// modifiers hand each other values within and across frames.

#include "foundation/collection/id_string.h"
#include "foundation/collection/map.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class JobManager;
class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderResourceSet;
class RenderShadingEnvironment;
class RenderWorld;
class ShaderManager;
struct LayerConfiguration;
namespace culling {
class CullingStatistics;
}
namespace shader_helper {
class ExternalVariableBinder;
}

using ModifierRegistry = Map<IdString32, void*>;

struct ResourceGeneratorViewport {
	float x, y, width, height, min_depth, max_depth;
};

// A world's view fills every field; a run requested outside any world fills
// only the device, an empty output, the global resource set, the layer
// configuration, the whole-target viewport and the shader manager.
struct ResourceGeneratorIO {
	RenderDevice* device = nullptr;
	JobManager* job_manager = nullptr;
	// The first context receives every modifier's commands; the caller
	// dispatches them all afterwards.
	Vector<RenderContext*>* output = nullptr;
	RenderResourceSet* resource_set = nullptr;
	LayerConfiguration* layer_config = nullptr;
	RenderCamera* camera = nullptr;
	RenderCamera* cull_camera = nullptr;
	RenderWorld* world = nullptr;
	ResourceGeneratorViewport viewport = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
	RenderShadingEnvironment* shading_environment = nullptr;
	shader_helper::ExternalVariableBinder* external_shader_constants = nullptr;
	ModifierRegistry* modifier_registry = nullptr;
	ShaderManager* shader_manager = nullptr;
	culling::CullingStatistics* culling_stats = nullptr;
};

}  // namespace kelvaron
