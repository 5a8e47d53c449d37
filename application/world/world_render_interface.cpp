/*
 * Registers the world's objects with the render side and sends it their creation and destruction
 * as messages. A create() call goes through assign(), which gives the object a handle and says
 * whether a render object is to be built; if so, that object is made from the stream's allocator
 * and queue_create() writes it into the create packages. destroy() sends just the handle. With
 * rendering off or no stream set, objects still get handles and are counted, but nothing is built
 * or sent. The handle counter and the list of free handles are shared under one lock.
 */
#include "application/world/world_render_interface.h"

#include "application/gui/gui.h"
#include "application/gui/render_gui.h"
#include "application/particle/particle_world.h"
#include "application/particle/render_particle_world.h"
#include "application/rendering/lod_object.h"
#include "application/rendering/render_interface.h"
#include "application/rendering/render_lod_object.h"
#include "application/world/render_plug_interface.h"
#include "application/world/render_world.h"
#include "engine/renderer/state_reflection_stream.h"
#include "application/rendering/render_shading_environment.h"
#include "application/rendering/shading_environment.h"
#include "application/terrain/render_terrain_object.h"
#include "application/terrain/terrain_object.h"
#include "engine/renderer/viewport.h"
#include "engine/material/material.h"
#include "engine/material/render_material.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_light.h"
#include "engine/scene/render_line_object_drawer.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error.h"

namespace kelvaron {

WorldRenderInterface::WorldRenderInterface(Allocator& a, bool enabled)
    : _ri(nullptr), _enabled(enabled), _sri{nullptr}, _rso_handle(0), _free_rso_handles(a), _num_registered(0)
{
}

WorldRenderInterface::~WorldRenderInterface() {}

// Without a stream nothing can be waiting, so the answer is zero.
uint64_t WorldRenderInterface::pending_bytes() const { return _sri.srs ? _sri.srs->written_bytes() : 0; }

void WorldRenderInterface::set_render_interface(RenderInterface* ri)
{
	_ri = ri;
	// This can turn rendering off but never on again: a world made disabled, or once given an
	// interface that does not render, stays disabled whatever is passed later.
	_enabled = _enabled && ri && ri->rendering();
}

// Released handles are used again before new ones are counted out, the latest first: after
// releasing 3 and then 7, the next two calls return 7 and 3.
WorldRenderInterface::Handle WorldRenderInterface::new_rso_handle()
{
	CriticalSectionHolder hold(_free_rso_cs);
	if (!_free_rso_handles.empty()) {
		Handle h = _free_rso_handles.back();
		_free_rso_handles.pop_back();
		return h;
	}
	return _rso_handle++;
}

void WorldRenderInterface::release_rso_handle(Handle handle)
{
	CriticalSectionHolder hold(_free_rso_cs);
	_free_rso_handles.push_back(handle);
}

// Needs a stream to be set. The create() overloads call it after assign() has returned true, which
// includes that check.
Allocator& WorldRenderInterface::allocator() { return _sri.srs->object_allocator(); }

// False has two meanings: the object was registered already, or it has just been registered but no
// render object is to be built. A caller that must tell them apart has to look at render_handle
// beforehand, as the mesh overload does.
bool WorldRenderInterface::assign(RenderStateObject& o)
{
	if (o.render_handle != RenderStateObject::NOT_INITIALIZED)
		return false;
	o.render_handle = new_rso_handle();
	o.sri = &_sri;
	++_num_registered;
	return builds() && _sri.srs != nullptr;
}

void WorldRenderInterface::queue_create(const RenderStateObject& o, uint32_t type, void* render_object)
{
	// The message is allocated inside the stream and filled in place through p. The handle
	// identifies the object in later messages, while user_data carries the render object itself
	// across.
	ObjectManagementPackage* p;
	_sri.srs->create_package_stream().alloc_message(CREATE, &p);
	p->header.object_type = RenderWorld::TYPE;
	p->header.handle = o.render_handle;
	p->type = type;
	p->user_data = render_object;
}

void WorldRenderInterface::create(SceneGraph& scene_graph)
{
	if (assign(scene_graph))
		queue_create(scene_graph, RenderSceneGraph::TYPE, allocator().make_new<RenderSceneGraph>(allocator(), scene_graph));
}

void WorldRenderInterface::create(Camera& camera)
{
	if (assign(camera))
		queue_create(camera, RenderCamera::TYPE, allocator().make_new<RenderCamera>(camera));
}

void WorldRenderInterface::create(Light& light)
{
	if (assign(light))
		queue_create(light, RenderLight::TYPE, allocator().make_new<RenderLight>(light));
}

void WorldRenderInterface::create(LineObjectDrawer& drawer)
{
	if (assign(drawer))
		queue_create(drawer, RenderLineObjectDrawer::TYPE,
		             allocator().make_new<RenderLineObjectDrawer>(allocator(), drawer, &_ri->shader_manager()));
}

void WorldRenderInterface::create(Material& material)
{
	if (assign(material))
		queue_create(material, RenderMaterial::TYPE,
		             allocator().make_new<RenderMaterial>(allocator(), material, _ri->shader_manager()));
}

void WorldRenderInterface::create(MeshObject& mesh)
{
	// Checked ahead of assign() because its false would not show whether the mesh is new. A new
	// mesh must register its materials even when nothing is built, while a known one must leave
	// them alone.
	if (mesh.render_handle != RenderStateObject::NOT_INITIALIZED)
		return;
	const bool build = assign(mesh);
	// The materials come before the mesh, so they have handles by the time the render mesh is
	// constructed, and their packages precede its own. A material already registered, say through
	// another mesh, is passed over by assign().
	for (Material* m : mesh.materials())
		if (m)
			create(*m);
	if (build)
		queue_create(mesh, RenderMeshObject::TYPE, allocator().make_new<RenderMeshObject>(allocator(), mesh, _resource_tag));
}

void WorldRenderInterface::create(Gui& gui)
{
	if (assign(gui))
		queue_create(gui, RenderGui::TYPE, allocator().make_new<RenderGui>(allocator(), gui, &_ri->shader_manager()));
}

void WorldRenderInterface::create(ParticleWorld& pw)
{
	if (assign(pw))
		queue_create(pw, RenderParticleWorld::TYPE, RenderParticleWorld::make(allocator(), pw));
}

void WorldRenderInterface::create(Viewport& viewport)
{
	if (assign(viewport))
		queue_create(viewport, RenderViewport::TYPE, allocator().make_new<RenderViewport>(viewport, allocator()));
}

void WorldRenderInterface::create(ShadingEnvironment& se)
{
	// assign() runs first, so an environment without data is registered and counted too, but no
	// render object is made for it.
	if (assign(se) && se.se_data())
		queue_create(se, RenderShadingEnvironment::TYPE, allocator().make_new<RenderShadingEnvironment>(se, allocator()));
}

void WorldRenderInterface::create(LODObject& lod, Vector<MeshObject*>& meshes)
{
	if (assign(lod))
		queue_create(lod, RenderLODObject::TYPE, allocator().make_new<RenderLODObject>(lod, meshes, allocator()));
}

void WorldRenderInterface::create(TerrainObject& terrain)
{
	// Left before assign(), so such a terrain gets no handle and is not counted; destroy() then
	// returns at once for it.
	if (!terrain.renders())
		return;
	if (assign(terrain))
		queue_create(terrain, RenderTerrainObject::TYPE,
		             allocator().make_new<RenderTerrainObject>(terrain, _ri, this, allocator()));
}

// Chosen for objects whose static type has no overload of its own. A bare render object is queued
// under the placeholder type to go with the handle.
void WorldRenderInterface::create(RenderStateObject& o)
{
	if (assign(o))
		queue_create(o, PLACEHOLDER_TYPE, allocator().make_new<RenderObject>(PLACEHOLDER_TYPE));
}

void WorldRenderInterface::create(RenderPlugInterface& plug, void* user_data)
{
	if (!assign(plug))
		return;
	KV_ASSERT_TEXT(plug.create, "plug.create", "A render plug needs a create function");
	Allocator& a = allocator();
	RenderPlug* record = a.make_new<RenderPlug>();
	RenderPlugInterface::CreateParameters params{&a, _ri, user_data};
	// The plug's own create function runs here, during the call, and not when the package is read.
	// Its result travels in the record with the interface.
	record->user_data = plug.create ? plug.create(&params) : nullptr;
	record->plug_interface = plug;
	record->flags = 0;
	queue_create(plug, RenderPlugInterface::TYPE, record);
}

void WorldRenderInterface::destroy(RenderStateObject& o)
{
	if (o.render_handle == RenderStateObject::NOT_INITIALIZED)
		return;
	// Counted down before the check for rendering, just as assign() counts up without it, so the
	// number stays balanced in a disabled world.
	--_num_registered;
	if (!builds() || !_sri.srs)
		return;
	ObjectManagementPackage* p;
	_sri.srs->destroy_package_stream().alloc_message(DESTROY, &p);
	p->header.object_type = RenderWorld::TYPE;
	p->header.handle = o.render_handle;
	p->type = 0xFFFFFFFFu;
	p->user_data = nullptr;
}

void WorldRenderInterface::destroy(MeshObject& mesh)
{
	if (mesh.render_handle == RenderStateObject::NOT_INITIALIZED)
		return;
	for (Material* m : mesh.materials())
		if (m)
			destroy(*m);
	// The cast picks the general overload, which sends the mesh's own package; without it this
	// function would call itself.
	destroy(static_cast<RenderStateObject&>(mesh));
}

}  // namespace kelvaron
