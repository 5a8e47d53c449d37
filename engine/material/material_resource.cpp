/*
 * Turns a material archive into a live MaterialManager and back into nothing. The manager travels
 * between the three callbacks as an untyped pointer: load returns it, resource_lookup initializes
 * it, destroy deletes it.
 */
#include "engine/material/material_resource.h"

#include "engine/material/material_editor.h"
#include "engine/material/material_manager.h"
#include "engine/renderer/render_globals.h"

namespace kelvaron::material_resource {

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	MaterialManager* manager = allocator.make_new<MaterialManager>(allocator);
	manager->serialize(archive);
	if (MaterialEditor* e = render_globals::material_editor())
		e->register_material_manager(name, manager);
	return manager;
}

void resource_lookup(void*, void* resource, ResourceManager& rm) { static_cast<MaterialManager*>(resource)->initialize(rm); }

void destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*)
{
	MaterialManager* manager = static_cast<MaterialManager*>(resource);
	// The editor was given this pointer in load, so it is told before the memory goes.
	if (MaterialEditor* e = render_globals::material_editor())
		e->unregister_material_manager(manager);
	allocator.make_delete(manager);
}

}  // namespace kelvaron::material_resource
