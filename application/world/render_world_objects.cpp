// The render world's creation and destruction of render-side objects: the
// CREATE and DESTROY records of the world render interface, applied on the
// render thread before and after the frame's state packages.

#include "application/gui/render_gui.h"
#include "application/particle/render_particle_world.h"
#include "application/rendering/render_lod_object.h"
#include "application/rendering/render_shading_environment.h"
#include "application/terrain/render_terrain_object.h"
#include "application/world/render_plug_interface.h"
#include "application/world/render_world.h"
#include "engine/scene/renderable.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/render_light.h"
#include "engine/scene/render_line_object_drawer.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_flags.h"
#include "foundation/collection/swap_erase.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix4x4i.h"

namespace kelvaron {

namespace render_world_objects_internal {

// Sets w to 1, so the box corner transforms as a position and takes the matrix's translation.
Vector4I point(const Vector3& v) { return vector4i(v.x, v.y, v.z, 1.0f); }

// A record drawn every frame without a test.
culling::Object always_visible(uint32_t type, uint32_t slot)
{
	// The matrix, box and screen extents stay zero. too_small_on_screen would measure such extents
	// as 0 pixels and drop the record; ALWAYS_VISIBLE makes it return false before it looks at
	// them.
	culling::Object o{};
	o.type = type;
	o.id = slot;
	o.visibility_flag = culling::VISIBLE | culling::PASSED_CULLING | culling::ALWAYS_VISIBLE;
	return o;
}

// An object flagged always visible passes every culling test from the start.
uint8_t initial_visibility(uint32_t flags)
{
	// An ordinary record starts without PASSED_CULLING, and compact drops it unless a culling pass
	// has set that bit.
	return flags & renderable::CULLING_ALWAYS_VISIBLE
	           ? static_cast<uint8_t>(culling::VISIBLE | culling::PASSED_CULLING | culling::ALWAYS_VISIBLE)
	           : static_cast<uint8_t>(culling::VISIBLE);
}

}  // namespace render_world_objects_internal

using namespace render_world_objects_internal;

// The three tests are independent: a mesh that is both viewport visible and a shadow caster joins
// two lists under the same slot. With none of the flags set, it joins nothing.
void RenderWorld::join_by_flags(const culling::Object& o, RenderSceneGraph::Handle& node, uint32_t flags)
{
	if (flags & renderable::VIEWPORT_VISIBLE)
		_cullable_objects.add(o, node);
	if (flags & renderable::SHADOW_CASTER)
		_cullable_shadow_casters.add(o, node);
	if (flags & renderable::OCCLUDER)
		_occluders.add(o, node);
}

// Must be given the flags the object joined with. A flag missing here would leave a record behind
// whose slot no longer holds an object.
void RenderWorld::leave_by_flags(uint32_t slot, uint32_t flags)
{
	if (flags & renderable::VIEWPORT_VISIBLE)
		_cullable_objects.remove(slot);
	if (flags & renderable::SHADOW_CASTER)
		_cullable_shadow_casters.remove(slot);
	if (flags & renderable::OCCLUDER)
		_occluders.remove(slot);
}

// Stops at the first match, which is enough because an object adds at most one record to each such
// list. A slot that is not in the list changes nothing.
void RenderWorld::erase_non_cullable(culling::Objects& list, uint32_t slot)
{
	for (uint32_t i = 0; i < list.size(); ++i) {
		if (list[i].id == slot) {
			swap_erase(list, i);
			return;
		}
	}
}

// Takes the object by its RenderObject base, so only types derived from it may come here. Plugs
// and particle worlds have their own way of being destroyed and never reach this method.
void RenderWorld::delete_object(uint32_t type, void* object)
{
	_allocator.make_delete(static_cast<RenderObject*>(object));
}

// Sets up the object by its type, then enters it in the slot tables. The helpers receive the slot
// before the tables hold it, so they must work from the object pointer and not look it up by slot.
void RenderWorld::create_object(const WorldRenderInterface::ObjectManagementPackage* omp, RenderResourceContext* rrc)
{
	// The slot is the index the push at the end will fill, so nothing in between may append to
	// _objects. Destruction empties slots without removing them, so the ids in culling records
	// stay valid as objects come and go.
	const uint32_t slot = _objects.size();
	void* object = omp->user_data;
	const uint32_t type = omp->type;
	if (type == RenderSceneGraph::TYPE) {
		// Nothing to do: its nodes are found through its handle.
	} else if (type == RenderMeshObject::TYPE) {
		create_mesh(static_cast<RenderMeshObject*>(object), slot, rrc);
	} else if (type == RenderLight::TYPE) {
		create_light(static_cast<RenderLight*>(object), slot);
	} else if (type == RenderCamera::TYPE) {
		RenderCamera* camera = static_cast<RenderCamera*>(object);
		// A camera may have no node. Its handle is resolved only when one was given, and the
		// camera joins no culling list either way.
		if (camera->node().scene_graph_handle() != RenderStateObject::NOT_INITIALIZED)
			patch_scene_graph_handle(camera->node());
	} else if (type == RenderViewport::TYPE) {
		static_cast<RenderViewport*>(object)->alloc_resources(rrc);
	} else if (type == RenderLineObjectDrawer::TYPE) {
		// Drawn in every view, whatever it holds.
		if (rrc)
			static_cast<RenderLineObjectDrawer*>(object)->alloc_resources(rrc);
		// Joins even when there is no resource context and the allocation above was skipped;
		// destroy_object likewise removes the record regardless of rrc.
		_non_cullable_objects.push_back(always_visible(RenderLineObjectDrawer::TYPE, slot));
	} else if (type == RenderShadingEnvironment::TYPE) {
		static_cast<RenderShadingEnvironment*>(object)->patch_handles(_object_lookup);
	} else if (type == RenderPlugInterface::TYPE) {
		create_plug(static_cast<RenderPlug*>(object), slot, rrc);
	} else if (type == RenderLODObject::TYPE) {
		create_lod_object(static_cast<RenderLODObject*>(object), slot);
	} else if (type == RenderTerrainObject::TYPE) {
		create_terrain(static_cast<RenderTerrainObject*>(object), slot, rrc);
	} else if (type == RenderGui::TYPE) {
		create_gui(static_cast<RenderGui*>(object), slot, rrc);
	} else if (type == RenderParticleWorld::TYPE) {
		auto* pw = static_cast<RenderParticleWorld*>(object);
		KV_ASSERT_TEXT(!_particle_world, "_particle_world == 0", "A render world holds one particle world");
		_particle_world = pw;
		// The particle world learns its render world before it allocates its resources.
		pw->set_render_world(*this);
		pw->alloc_resources(rrc);
	}
	_objects.push_back(object);
	_object_types.push_back(type);
	// Handles index this table directly, so it grows to fit the largest seen: handle 7 on a table
	// of 4 entries resizes it to 8. A handle used again simply points to its newer slot.
	if (omp->header.handle >= _object_lut.size())
		_object_lut.resize(omp->header.handle + 1);
	_object_lut[omp->header.handle] = slot;
}

// The plug is driven through optional callbacks, each tested before its call. The flags stored on
// the plug record what it joined, and destroy_plug relies on them to undo exactly that, which is
// why the paths that join nothing for want of a callback or a node set CULLING_DISABLED.
void RenderWorld::create_plug(RenderPlug* plug, uint32_t slot, RenderResourceContext* rrc)
{
	RenderPlugInterface& pi = plug->plug_interface;
	if (pi.alloc_resources)
		pi.alloc_resources(plug->user_data, rrc);
	if (pi.lookup_render_objects)
		pi.lookup_render_objects(plug->user_data, this);
	if (!pi.culling) {
		plug->flags = renderable::CULLING_DISABLED;
		return;
	}
	RenderPlugInterface::CullingProperties properties{};
	pi.culling(plug->user_data, &properties);
	plug->flags = properties.flags;
	if (plug->flags & renderable::CULLING_DISABLED)
		return;
	// Decided ahead of the node check because such a plug needs neither node nor bounds. It goes
	// into the one uncullable list and skips the flag lists, even if it also has their flags.
	if (plug->flags & renderable::CULLING_ALWAYS_VISIBLE) {
		_non_cullable_objects.push_back(always_visible(RenderPlugInterface::TYPE, slot));
		return;
	}
	const bool joins = plug->flags & (renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER | renderable::OCCLUDER);
	if (joins && !properties.sg_handle) {
		logging::error("RenderWorld", "Render plug culled without a node: it joins no culling list");
		plug->flags = renderable::CULLING_DISABLED;
		return;
	}
	if (!joins)
		return;
	RenderSceneGraph::Handle& node = *properties.sg_handle;
	// Resolved before node.world() is read below for the record's matrix. A handle that already
	// has its scene graph is left as it is.
	if (!node.scene_graph())
		patch_scene_graph_handle(node);
	culling::Object o{};
	o.m = matrix4x4i(node.world());
	o.min = point(properties.bounding_volume.min);
	o.max = point(properties.bounding_volume.max);
	o.type = RenderPlugInterface::TYPE;
	o.id = slot;
	o.visibility_flag = culling::VISIBLE;
	join_by_flags(o, node, plug->flags);
}

// Resolves the mesh's node and materials and allocates its resources, then enters it for culling.
void RenderWorld::create_mesh(RenderMeshObject* mesh, uint32_t slot, RenderResourceContext* rrc)
{
	RenderSceneGraph::Handle& node = mesh->node();
	patch_scene_graph_handle(node);
	mesh->lookup_materials(&_object_lookup);
	mesh->alloc_resources(rrc);
	const unsigned flags = mesh->flags();
	// The return comes after the allocation on purpose: a mesh outside the culling lists can still
	// be selected and drawn by a LOD object through draw_lod_object, and needs its resources for
	// that.
	if (flags & renderable::CULLING_DISABLED)
		return;
	culling::Object o{};
	o.m = matrix4x4i(mesh->world());
	// A mesh without geometry draws nothing; its box is the point at its node.
	const MeshGeometry* g = mesh->geometry();
	o.min = point(g ? g->bounding_volume.min : Vector3{0.0f, 0.0f, 0.0f});
	o.max = point(g ? g->bounding_volume.max : Vector3{0.0f, 0.0f, 0.0f});
	o.type = RenderMeshObject::TYPE;
	o.id = slot;
	// Unlike a plug, an always visible mesh still joins the lists of its flags and only starts
	// with its culling bits set. That lets destroy_mesh undo both cases with leave_by_flags alone.
	o.visibility_flag = initial_visibility(flags);
	join_by_flags(o, node, flags);
}

void RenderWorld::destroy_mesh(RenderMeshObject* mesh, uint32_t slot, RenderResourceContext* rrc)
{
	mesh->dealloc_resources(rrc);
	if (!(mesh->flags() & renderable::CULLING_DISABLED))
		leave_by_flags(slot, mesh->flags());
	delete_object(RenderMeshObject::TYPE, mesh);
}

// Lights have a list of their own and join it without any flag test, so destroy_object removes
// every light from it unconditionally.
void RenderWorld::create_light(RenderLight* light, uint32_t slot)
{
	RenderSceneGraph::Handle& node = light->node();
	patch_scene_graph_handle(node);
	light->lookup_material(&_object_lookup);
	culling::Object o{};
	o.m = matrix4x4i(light->world());
	// Directional lights have no bounds: their box stays empty.
	RenderLight::bounding_box_from_light_data(&o.min, &o.max, light->light_data());
	o.type = RenderLight::TYPE;
	o.id = slot;
	o.visibility_flag = culling::VISIBLE;
	_cullable_lights.add(o, node);
}

// A LOD object joins the lists of its flags whether or not they hold
// CULLING_DISABLED: that flag is for the meshes drawn only through it.
void RenderWorld::create_lod_object(RenderLODObject* lod, uint32_t slot)
{
	lod->patch_render_handles(&_object_lookup);
	// Checked only after the handles are patched, since patching is what can resolve the node. On
	// failure the object never gets its in-lists mark, and destroy_object consults that mark
	// before removing anything.
	if (!lod->node_resolved()) {
		logging::error("RenderWorld", "LOD object without a node: it joins no culling list");
		return;
	}
	culling::Object o{};
	o.m = matrix4x4i(lod->node().world());
	o.min = lod->bv_min();
	o.max = lod->bv_max();
	o.type = RenderLODObject::TYPE;
	o.id = slot;
	o.visibility_flag = initial_visibility(lod->flags());
	join_by_flags(o, lod->node(), lod->flags());
	lod->set_in_culling_lists(true);
}

// Terrain is never an occluder: it joins the view and shadow lists only.
void RenderWorld::create_terrain(RenderTerrainObject* terrain, uint32_t slot, RenderResourceContext* rrc)
{
	// A terrain may come without a node, so the handle is resolved only if set; the scene graph
	// test further down then catches the unresolved case before a record is built.
	if (terrain->node().scene_graph_handle() != RenderStateObject::NOT_INITIALIZED)
		patch_scene_graph_handle(terrain->node());
	terrain->patch_materials(&_object_lookup);
	terrain->alloc_resources(rrc);
	terrain->set_debug_lines(_frame_lines);
	if (terrain->flags() & renderable::CULLING_DISABLED)
		return;
	if (!terrain->node().scene_graph()) {
		logging::error("RenderWorld", "Terrain without a node: it joins no culling list");
		terrain->set_in_culling_lists(false);
		return;
	}
	culling::Object o{};
	o.m = matrix4x4i(terrain->world());
	o.min = point(terrain->bounding_volume().min);
	o.max = point(terrain->bounding_volume().max);
	o.type = RenderTerrainObject::TYPE;
	o.id = slot;
	o.visibility_flag = initial_visibility(terrain->flags());
	// The mask strips OCCLUDER from the flags. destroy_terrain applies the same mask, and the two
	// must stay alike or joining and leaving would touch different lists.
	join_by_flags(o, terrain->node(), terrain->flags() & (renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER));
	terrain->set_in_culling_lists(true);
}

// GUIs are drawn in every view without culling, and into the shadow maps
// when they cast shadows.
void RenderWorld::create_gui(RenderGui* gui, uint32_t slot, RenderResourceContext* rrc)
{
	gui->alloc_resources(rrc);
	_non_cullable_objects.push_back(always_visible(RenderGui::TYPE, slot));
	// A shadow-casting GUI has a record in both uncullable lists under one slot, and destroy_gui
	// asks shadow_caster() again to know whether to erase the second.
	if (gui->shadow_caster())
		_non_cullable_shadow_casters.push_back(always_visible(RenderGui::TYPE, slot));
	_guis.push_back(gui);
}

void RenderWorld::destroy_gui(RenderGui* gui, uint32_t slot, RenderResourceContext* rrc)
{
	erase_non_cullable(_non_cullable_objects, slot);
	if (gui->shadow_caster())
		erase_non_cullable(_non_cullable_shadow_casters, slot);
	gui->dealloc_resources(rrc);
	// _guis holds plain pointers, so the entry has to go before the GUI is deleted below.
	for (uint32_t i = 0; i < _guis.size(); ++i) {
		if (_guis[i] == gui) {
			_guis.erase(_guis.begin() + i);
			break;
		}
	}
	delete_object(RenderGui::TYPE, gui);
}

void RenderWorld::destroy_plug(RenderPlug* plug, uint32_t slot, RenderResourceContext* rrc)
{
	RenderPlugInterface& pi = plug->plug_interface;
	if (!(plug->flags & renderable::CULLING_DISABLED)) {
		if (plug->flags & renderable::CULLING_ALWAYS_VISIBLE)
			erase_non_cullable(_non_cullable_objects, slot);
		else
			leave_by_flags(slot, plug->flags);
	}
	if (pi.dealloc_resources)
		pi.dealloc_resources(plug->user_data, rrc);
	if (pi.destroy)
		pi.destroy(plug->user_data, &_allocator);
	// The plug goes last: pi refers to a member inside it, and the callbacks above still read its
	// user_data.
	_allocator.make_delete(plug);
}

// Only releases resources and leaves the lists; destroy_object deletes the terrain afterwards.
void RenderWorld::destroy_terrain(RenderTerrainObject* terrain, uint32_t slot, RenderResourceContext* rrc)
{
	terrain->dealloc_resources(rrc);
	if (terrain->in_culling_lists())
		leave_by_flags(slot, terrain->flags() & (renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER));
}

// Undoes create_object for the object behind a handle. Plugs, meshes, GUIs and particle worlds are
// freed inside their own branches, while the last branch cleans up by type and then deletes
// through one shared call. The handle and the slot are given up only after that.
void RenderWorld::destroy_object(const WorldRenderInterface::ObjectManagementPackage* omp, RenderResourceContext* rrc)
{
	const uint32_t handle = omp->header.handle;
	const uint32_t slot = lookup_id(handle);
	KV_ASSERT_TEXT(slot < _objects.size() && _objects[slot], "_objects[slot]", "No live object for handle %u", handle);
	// Repeats the asserted condition so that, should execution continue, destroying the same
	// handle twice finds a null slot and frees nothing.
	if (slot >= _objects.size() || !_objects[slot])
		return;
	void* object = _objects[slot];
	const uint32_t type = _object_types[slot];
	if (type == RenderPlugInterface::TYPE) {
		destroy_plug(static_cast<RenderPlug*>(object), slot, rrc);
	} else if (type == RenderMeshObject::TYPE) {
		destroy_mesh(static_cast<RenderMeshObject*>(object), slot, rrc);
	} else if (type == RenderGui::TYPE) {
		destroy_gui(static_cast<RenderGui*>(object), slot, rrc);
	} else if (type == RenderParticleWorld::TYPE) {
		auto* pw = static_cast<RenderParticleWorld*>(object);
		KV_ASSERT_TEXT(_particle_world == pw, "_particle_world == (RenderParticleWorld *)ro",
		               "A render world destroys only its own particle world");
		pw->dealloc_resources(rrc);
		// Cleared before the object is freed, so draw_particle_system finds null and draws nothing
		// instead of following a dead pointer.
		if (_particle_world == pw)
			_particle_world = nullptr;
		RenderParticleWorld::destroy(_allocator, pw);
	} else {
		// The particle world hears of the scene graph while the graph still exists; the delete
		// comes at the end of this branch.
		if (type == RenderSceneGraph::TYPE && _particle_world)
			_particle_world->destroyed_scene_graph(static_cast<RenderSceneGraph*>(object));
		if (type == RenderLight::TYPE)
			_cullable_lights.remove(slot);
		if (type == RenderViewport::TYPE) {
			static_cast<RenderViewport*>(object)->dealloc_resources(rrc);
		} else if (type == RenderLineObjectDrawer::TYPE) {
			if (rrc)
				static_cast<RenderLineObjectDrawer*>(object)->dealloc_resources(rrc);
			erase_non_cullable(_non_cullable_objects, slot);
		} else if (type == RenderLODObject::TYPE && static_cast<RenderLODObject*>(object)->in_culling_lists()) {
			leave_by_flags(slot, static_cast<RenderLODObject*>(object)->flags());
		} else if (type == RenderTerrainObject::TYPE) {
			destroy_terrain(static_cast<RenderTerrainObject*>(object), slot, rrc);
		}
		delete_object(type, object);
	}
	if (_world_render_interface)
		_world_render_interface->release_rso_handle(handle);
	// The slot is emptied, not erased, because erasing would shift every later slot.
	// draw_lod_object checks both the type and the pointer, so a LOD object still naming this slot
	// skips it.
	_objects[slot] = nullptr;
	_object_types[slot] = 0xFFFFFFFFu;
}

}  // namespace kelvaron
