// A unit's terrains and LOD objects: made from the resource's records at spawn,
// bound to the unit's own hierarchy, registered with the world's render
// interface, and unregistered and deleted with the unit's other objects.

#include "application/world/unit.h"

#include "application/rendering/lod_object.h"
#include "application/terrain/terrain_object.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/material/material_manager.h"

namespace kelvaron {

void Unit::create_terrains()
{
	WorldRenderInterface& wri = _world->render_interface();
	const Vector<TerrainData*>& records = _resource->terrains();
	_terrains.resize(records.size());
	if (records.empty())
		return;
	// A unit spawned without a material manager has no materials to clone: its
	// terrains then report each name they miss, as for a manager lacking it.
	// The stand-in is made only for units that have terrains, as it registers
	// an allocator of its own.
	MaterialManager none(_allocator);
	const MaterialManager& materials = _material_manager ? *_material_manager : none;
	for (unsigned i = 0; i < records.size(); ++i) {
		TerrainObject* t = _allocator.make_new<TerrainObject>(_allocator, *records[i], materials, *_world);
		t->set_scene_graph(_scene_graph);
		_terrains[i] = t;
		// Only a viewport-visible or shadow-casting terrain gets a render side.
		wri.create(*t);
	}
}

void Unit::destroy_terrains()
{
	WorldRenderInterface& wri = _world->render_interface();
	for (TerrainObject*& t : _terrains) {
		if (!t)
			continue;
		wri.destroy(*t);
		// Its material clones leave the render interface with it.
		_allocator.make_delete(t);
		t = nullptr;
	}
}

void Unit::create_lod_objects()
{
	WorldRenderInterface& wri = _world->render_interface();
	for (const LODObjectData* record : _resource->lod_objects()) {
		LODObject* l = _allocator.make_new<LODObject>(*record);
		l->set_scene_graph(_scene_graph);
		_lod_objects.push_back(l);
		// Its steps name meshes by index in this unit's list, which the
		// resource checked at load.
		wri.create(*l, _meshes);
	}
}

void Unit::destroy_lod_objects()
{
	WorldRenderInterface& wri = _world->render_interface();
	for (LODObject*& l : _lod_objects) {
		if (!l)
			continue;
		wri.destroy(*l);
		_allocator.make_delete(l);
		l = nullptr;
	}
}

}  // namespace kelvaron
