/*
 * Gives the render-side classes their type numbers by drawing on one counter. register_objects
 * fills the static TYPE fields line by line, so the order of its lines is the numbering. It has to
 * run before code that builds render objects or compares their types, such as the RenderLODObject
 * constructor.
 */
#include "application/rendering/render_object_manager.h"

#include "application/gui/render_gui.h"
#include "application/particle/particle_system.h"
#include "application/particle/render_particle_world.h"
#include "application/rendering/render_lod_object.h"
#include "application/rendering/render_shading_environment.h"
#include "application/terrain/render_terrain_object.h"
#include "application/world/render_plug_interface.h"
#include "application/world/render_world.h"
#include "engine/material/render_material.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "engine/scene/render_line_object_drawer.h"
#include "engine/scene/render_mesh_object.h"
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
	// The counter starts at 0, so this kind gets 0, Light gets 6 and ParticleSystem 14. A line
	// inserted before Light would make it 7 and shift the kinds after it.
	RenderWorld::TYPE = alloc_type("WorldRenderInterface");
	RenderSceneGraph::TYPE = alloc_type("SceneGraph");
	RenderMeshObject::TYPE = alloc_type("MeshObject");
	RenderCamera::TYPE = alloc_type("Camera");
	RenderLineObjectDrawer::TYPE = alloc_type("LineObjectDrawer");
	RenderMaterial::TYPE = alloc_type("Material");
	RenderLight::TYPE = alloc_type("Light");
	RenderParticleWorld::TYPE = alloc_type("ParticleWorld");
	RenderGui::TYPE = alloc_type("Gui");
	RenderViewport::TYPE = alloc_type("Viewport");
	RenderShadingEnvironment::TYPE = alloc_type("ShadingEnvironment");
	RenderLODObject::TYPE = alloc_type("LODObject");
	RenderTerrainObject::TYPE = alloc_type("Terrain");
	RenderPlugInterface::TYPE = alloc_type("RenderPlug");
	// A second call would go on from 15, and objects built before it would keep the old numbers.
	ParticleSystem::TYPE = alloc_type("ParticleSystem");
}

}  // namespace kelvaron
