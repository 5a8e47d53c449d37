#include "application/rendering/render_object_manager.h"

#include "engine/scene/render_camera.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

RenderObjectManager::RenderObjectManager(JobManager*)
    : _allocator("RenderObjectManager", memory_globals::default_allocator(), true), _type(0)
{
}

// Kinds whose render-side class is not part of this program yet still take
// their number, so that every kind keeps the number of the full set.
void RenderObjectManager::register_objects()
{
	alloc_type("WorldRenderInterface");
	RenderSceneGraph::TYPE = alloc_type("SceneGraph");
	alloc_type("MeshObject");
	RenderCamera::TYPE = alloc_type("Camera");
	alloc_type("LineObjectDrawer");
	alloc_type("Material");
	alloc_type("Light");
	alloc_type("ParticleWorld");
	alloc_type("Gui");
	alloc_type("Viewport");
	alloc_type("ShadingEnvironment");
	alloc_type("LODObject");
	alloc_type("Terrain");
	alloc_type("RenderPlug");
	alloc_type("ParticleSystem");
}

}  // namespace kelvaron
