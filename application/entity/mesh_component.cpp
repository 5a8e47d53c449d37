/*
 * Draws entities by giving each mesh instance a mesh object and a material manager that the
 * component owns. Spawning reads packed records, finds the geometry in a loaded scene, copies the
 * listed materials and passes both to create, which registers the mesh with the world's render
 * interface. Instances sit in parallel arrays indexed by slot, chained per entity from the head in
 * the map, with slot 0 as the end mark. Destroying an instance fills its slot with the last one,
 * so instances must not be kept across a destroy.
 */
#include "application/entity/mesh_component.h"

#include "application/entity/scene_resource.h"
#include "application/entity/transform_component.h"
#include "application/world/world_render_interface.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/scene/mesh_object.h"
#include "foundation/entity/entity_spawner.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron {

namespace mesh_component_internal {

// Hashed once at static initialisation instead of for each material entry.
const IdString64 MATERIAL_TYPE("material");

}  // namespace mesh_component_internal

using namespace mesh_component_internal;

MeshComponent::MeshComponent(WorldRenderInterface& wri, ResourceManager& rm, TransformComponent& tc)
    : _allocator("MeshComponent", memory_globals::default_allocator(), true), _world_render_interface(wri),
      _resource_manager(rm), _transform_component(tc), _callback_handler(), _map(_allocator), _data{}
{
	// Slot 0 is filled by hand below and never holds a mesh. Size starts at 1, so lookups that
	// give 0 can mean "none".
	allocate(instance_data::INITIAL_CAPACITY);
	_data.entity[0] = nil_entity();
	_data.mesh[0] = nullptr;
	_data.materials[0] = nullptr;
	_data.next_component[0] = nil_instance();
	_data.size = 1;
	_callback_handler = entity_manager::get().register_callback_handler(this);
}

MeshComponent::~MeshComponent()
{
	// Meshes leave the render interface before they are deleted, and the buffer goes last because
	// it holds the pointers being walked.
	for (unsigned i = 1; i < _data.size; ++i) {
		if (MeshObject* m = _data.mesh[i]) {
			_world_render_interface.destroy(*m);
			_allocator.make_delete(m);
		}
		_allocator.make_delete(_data.materials[i]);
	}
	_allocator.deallocate(_data.buffer);
	entity_manager::get().unregister_callback_handler(_callback_handler);
}

void MeshComponent::allocate(unsigned capacity)
{
	KV_ASSERT_TEXT(capacity >= _data.size, "sz >= _data.size", "");
	_data.buffer = instance_data::reallocate(_allocator, _data.buffer, _data.size, capacity, _data.entity, _data.mesh,
	                                         _data.materials, _data.next_component);
	_data.capacity = capacity;
}

// An empty manager is made for callers that bring no materials, so each instance owns one and
// destruction needs no special case.
Instance MeshComponent::create(Entity e, const MeshGeometry& geometry, const MeshOptions& options, IdString64 name)
{
	return create(e, geometry, options, _allocator.make_new<MaterialManager>(_allocator), name);
}

Instance MeshComponent::create(Entity e, const MeshGeometry& geometry, const MeshOptions& options,
                               MaterialManager* material_manager, IdString64 name)
{
	if (_data.size == _data.capacity)
		allocate(_data.capacity * 2);
	Instance transform = _transform_component.create(e);
	SceneGraph& graph = _transform_component.scene_graph(transform);

	MeshObject* mesh = _allocator.make_new<MeshObject>(_allocator);
	mesh->set_geometry(&geometry);
	mesh->set_materials(material_manager, name);
	mesh->set_scene_graph(graph);
	mesh->set_flags(options.flags);
	// The mesh is handed to the render interface once its geometry, materials, scene graph and
	// flags are all set.
	_world_render_interface.create(*mesh);

	unsigned i = _data.size++;
	_data.entity[i] = e;
	_data.mesh[i] = mesh;
	_data.materials[i] = material_manager;
	instance_chain::push_front(_map, _data.next_component, e, instance(i));
	// The callback ties the mesh's life to the entity's: when the entity goes, entity_destroyed
	// removes its whole chain.
	entity_manager::get().add_destruction_callback(e, _callback_handler, &Internal::entity_destroyed);
	return instance(i);
}

void MeshComponent::instances(Entity e, Array<Instance>& out) const
{
	for (Instance i = instance(_map.get(e, 0u)); is_valid(i); i = _data.next_component[i.i])
		out.push_back(i);
}

void MeshComponent::destroy(Instance i)
{
	if (!is_valid(i) || i.i >= _data.size)
		return;
	// Unlinking comes before the last slot is moved. If slot 4 is last and its next is 2,
	// destroying 2 first takes it out of 4's link; copying that link earlier would leave slot 2
	// pointing at itself.
	instance_chain::unlink(_map, _data.next_component, _data.entity[i.i], i);

	// The render interface needs the live mesh object to remove it, so deletion follows. The
	// manager goes after the mesh that was given its pointer.
	_world_render_interface.destroy(*_data.mesh[i.i]);
	_allocator.make_delete(_data.mesh[i.i]);
	_allocator.make_delete(_data.materials[i.i]);

	Instance last = instance(_data.size - 1);
	// When the destroyed slot is itself the last, there is nothing to move and lowering the size
	// is enough.
	if (i != last) {
		change_references(i, last);
		_data.entity[i.i] = _data.entity[last.i];
		_data.mesh[i.i] = _data.mesh[last.i];
		_data.materials[i.i] = _data.materials[last.i];
		_data.next_component[i.i] = _data.next_component[last.i];
	}
	--_data.size;
}

void MeshComponent::change_references(Instance slot, Instance last)
{
	instance_chain::redirect(_map, _data.next_component, _data.entity[last.i], slot, last);
}

void MeshComponent::destroy(Entity e)
{
	// Takes the current head each time instead of following next_component, as each destroy may
	// renumber the slots that remain.
	for (Instance i = instance(_map.get(e, 0u)); is_valid(i); i = instance(_map.get(e, 0u)))
		destroy(i);
}

void MeshComponent::set_material(Instance i, IdString32 slot, const MaterialManager& manager, IdString32 material)
{
	MeshObject& mesh = *_data.mesh[i.i];
	// Every slot of that name takes the new material, and the result names
	// only the last: each slot of the name has its old render half destroyed
	// and its new one made.
	Array<Material*>& slots = mesh.materials();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> before(ta);
	for (const Material* m : slots)
		before.push_back(m->render_handle);
	// `slots` refers to the mesh's own array, so after this call it shows the new materials. The
	// old render handles survive only in `before`, which is why they were collected first.
	MeshObject::SetMaterialResult r = mesh.set_material(slot, manager, material);
	const MeshGeometry* geometry = mesh.geometry();
	if (r.new_material && geometry) {
		// For slots named a, b, a and a change to a, indices 0 and 2 are renewed and 1 is passed
		// over. The loop stops at the shorter of the geometry's names and the mesh's materials.
		for (unsigned s = 0; s < geometry->materials.size() && s < slots.size(); ++s) {
			if (IdString32(geometry->materials[s].c_str()) != slot)
				continue;
			// A temporary object carries the old handle to the render interface, because slots[s]
			// already holds the new material.
			RenderStateObject replaced;
			replaced.render_handle = before[s];
			_world_render_interface.destroy(replaced);
			_world_render_interface.create(*slots[s]);
		}
	}
	mesh.update_materials();
	mesh.update_shaders(nullptr, 0);
}

void MeshComponent::register_spawner(IEntitySpawner& spawner)
{
	spawner.register_component_spawner("mesh", &Internal::spawn, nullptr, this);
}

void MeshComponent::Internal::entity_destroyed(void* user, Entity e)
{
	static_cast<MeshComponent*>(user)->destroy(e);
}

// Builds the material set of one spawned mesh; the caller owns the result. Entries whose resource
// or material is not found are skipped, so the manager may hold fewer than n materials.
MaterialManager* MeshComponent::Internal::make_material_manager(MeshComponent& c, const char* entries, unsigned n)
{
	MaterialManager* manager = c._allocator.make_new<MaterialManager>(c._allocator);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	MaterialManager::Materials taken(ta);
	for (unsigned i = 0; i < n; ++i) {
		// Each entry is 16 bytes: resource name at 0, the key to store it under at 8, and the
		// material's name within the resource at 12. Entry 2 thus starts at byte 32.
		const char* entry = entries + 16 * i;
		IdString64 resource(instance_data::read<uint64_t>(entry));
		IdString32 key(instance_data::read<uint32_t>(entry + 8));
		IdString32 name(instance_data::read<uint32_t>(entry + 12));
		if (!c._resource_manager.can_get(MATERIAL_TYPE, resource))
			continue;
		const MaterialManager& source = c._resource_manager.get<MaterialManager>(MATERIAL_TYPE, resource);
		const MaterialManager::MaterialData* data = nullptr;
		// A name id of 0 means that the entry names no material, and the resource's first one is
		// taken.
		if (name.id() != 0) {
			for (const auto& e : source.materials())
				if (e.first == name)
					data = &e.second;
		} else if (source.materials().size() > 0) {
			// Entries are kept sorted by name: the first has the lowest id.
			data = &source.materials().begin()->second;
		}
		if (!data || !data->material)
			continue;
		// Each mesh gets its own copy of the material, so changing it on one entity leaves the
		// shared resource alone. It is made on the manager's allocator because it must outlast the
		// temporary map.
		MaterialManager::MaterialData copy(manager->allocator());
		copy.material_template = data->material_template;
		copy.material = manager->allocator().make_new<Material>(manager->allocator(), *data->material,
		                                                        Material::INIT_IMMEDIATE);
		taken.insert(key, copy);
	}
	// Entries were inserted in record order, so they are sorted once here before the manager
	// receives them.
	taken.sort();
	manager->set_materials(taken);
	return manager;
}

void MeshComponent::Internal::spawn(void* user, const Entity* entities, unsigned k, const uint32_t* entity_indices,
                                    const void* data)
{
	MeshComponent& c = *static_cast<MeshComponent*>(user);
	const char* record = static_cast<const char*>(data);
	for (unsigned i = 0; i < k; ++i) {
		IdString64 scene_name(instance_data::read<uint64_t>(record));
		IdString32 mesh_name(instance_data::read<uint32_t>(record + 8));
		MeshOptions options;
		options.flags = instance_data::read<uint32_t>(record + 12);
		unsigned num_materials = instance_data::read<uint32_t>(record + 20);
		const char* materials = record + 24;
		// Moved on before the checks below, so that a skipped mesh does not leave the next record
		// misread. With 2 materials, the next record starts 24 + 32 = 56 bytes further on.
		record = materials + 16 * num_materials;

		// Which packages are loaded is the scripts' choice: an entity whose
		// scene is not loaded spawns without this mesh, after the report.
		if (!c._resource_manager.can_get(scene_resource::TYPE, scene_name)) {
			logging::error("MeshComponent", "Scene not found '%s'", scene_name.to_string());
			continue;
		}
		const RuntimeSceneResource& scene = c._resource_manager.get<RuntimeSceneResource>(scene_resource::TYPE, scene_name);
		const MeshGeometry* mg = scene_resource::get_mesh_geometry(scene, mesh_name);
		KV_ASSERT(mg, "Mesh '%s' not found in scene", mesh_name.to_string());
		if (!mg)
			continue;
		// The material manager is made only after the scene and geometry are found, so the early
		// exits above have nothing to free. create then takes ownership of it.
		c.create(entities[entity_indices[i]], *mg, options, make_material_manager(c, materials, num_materials),
		         scene_name);
	}
}

}  // namespace kelvaron
