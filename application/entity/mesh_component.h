#pragma once
// Visible entities: each instance is one mesh object drawn at its entity's
// transform, with a material manager of its own. An entity may have any number
// of meshes, chained newest first. One per world.

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/entity/entity_map.h"
#include "foundation/entity/instance_data.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class IEntitySpawner;
class MaterialManager;
class MeshObject;
class ResourceManager;
class TransformComponent;
class WorldRenderInterface;
struct MeshGeometry;

struct MeshOptions {
	MeshOptions() : flags(1) {}
	unsigned flags;  // renderable flags; visible in viewports by default
};

class MeshComponent {
public:
	MeshComponent(WorldRenderInterface& wri, ResourceManager& rm, TransformComponent& tc);
	~MeshComponent();

	Instance create(Entity e, const MeshGeometry& geometry, const MeshOptions& options, IdString64 name);
	// Takes ownership of the material manager.
	Instance create(Entity e, const MeshGeometry& geometry, const MeshOptions& options,
	                MaterialManager* material_manager, IdString64 name);
	// Appends the entity's instances, newest first.
	void instances(Entity e, Array<Instance>& out) const;
	void destroy(Instance i);
	void destroy(Entity e);
	void set_material(Instance i, IdString32 slot, const MaterialManager& manager, IdString32 material);
	void register_spawner(IEntitySpawner& spawner);

	MeshObject& mesh(Instance i) { return *_data.mesh[i.i]; }
	MaterialManager& materials(Instance i) { return *_data.materials[i.i]; }
	Entity entity(Instance i) const { return _data.entity[i.i]; }
	// Slots in use, counting the nil slot 0.
	unsigned size() const { return _data.size; }

	struct Internal {
		static void spawn(void* user, const Entity* entities, unsigned k, const uint32_t* entity_indices,
		                  const void* data);
		static MaterialManager* make_material_manager(MeshComponent& c, const char* entries, unsigned n);
		static void entity_destroyed(void* user, Entity e);
	};

	MeshComponent(const MeshComponent&) = delete;
	MeshComponent& operator=(const MeshComponent&) = delete;

private:
	struct InstanceData {
		unsigned size;
		unsigned capacity;
		void* buffer;
		Entity* entity;
		MeshObject** mesh;
		MaterialManager** materials;
		Instance* next_component;
	};

	void allocate(unsigned capacity);
	void change_references(Instance slot, Instance last);

	TraceAllocator _allocator;
	WorldRenderInterface& _world_render_interface;
	ResourceManager& _resource_manager;
	TransformComponent& _transform_component;
	EntityManager::CallbackHandler _callback_handler;
	EntityMap _map;
	InstanceData _data;
};

}  // namespace kelvaron
