#pragma once
// Shared cooked physics resources: the materials and cooked geometry of a
// unit's physics scene data, deserialized once per physics world as one kit
// collection and shared by every instance of that scene data in the world.
// The manager counts the users of each and frees it with the last one.

#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"

#include <cstdint>

namespace platform::physics {
class Base;
class Collection;
class Physics;
class Scene;
class UserReferences;
}  // namespace platform::physics

namespace kelvaron {

class Allocator;

namespace px = platform::physics;

// All null when clear; all set when valid.
struct SharedResources {
	px::Collection* collection = nullptr;
	// The block the collection was deserialized in: 128-byte aligned, owned.
	void* collection_memory = nullptr;
	// The names the collection exports to the scene objects that refer to it.
	px::UserReferences* import_names = nullptr;
};

namespace shared_resources {

// Both false for a null record.
bool is_valid(const SharedResources* resources);
bool is_clear(const SharedResources* resources);
// Deserializes `size` bytes at `data` into `resources`, which must be clear.
void create(const void* data, unsigned size, SharedResources& resources, Allocator& allocator, px::Physics& physics);
// Releases the objects, runs their destructors in place, frees the block.
void destroy(SharedResources& resources, Allocator& allocator, px::Physics& physics);
void add_to_scene(const SharedResources& resources, px::Physics& physics, px::Scene& scene);
// The shared collection holds no scene members: only checks.
void remove_from_scene(const SharedResources& resources, px::Physics& physics, px::Scene& scene);

}  // namespace shared_resources

// Height fields, convex and triangle meshes, cloth fabrics and materials.
bool is_ref_counted_object(const px::Base& object);
// The kit's count of users of the object; 0 for kinds without one.
uint32_t ref_count_of_object(const px::Base& object);
bool collection_contains_only_ref_counted_objects(px::Collection& collection);
bool ref_count_is_one_for_all_objects_in_collection(px::Collection& collection);
void release_ref_counted_object(px::Base& object);

class PhysxResourceManager {
public:
	PhysxResourceManager(Allocator& allocator, px::Physics& physics, px::Scene& scene);
	// Fatal when a blob's shared resources are still retained.
	~PhysxResourceManager();

	// The names to deserialize the blob's scene objects against. The first
	// retain of a blob in this world deserializes its shared resources and
	// applies its material overrides; later ones only count.
	px::UserReferences* retain_shared_resources(const Array<char>& physics_scene_data);
	// The last release frees them.
	void release_shared_resources(const Array<char>& physics_scene_data);

	// Users of the blob's shared resources in this world; 0 when none.
	uint32_t ref_count(const Array<char>& physics_scene_data) const;
	// Users of every blob's shared resources in this world: one for each
	// scene-object instance the world holds.
	unsigned num_retains() const;
	// The blob's shared collection, or null when it is not retained.
	px::Collection* shared_collection(const Array<char>& physics_scene_data) const;
	unsigned num_shared_resources() const { return _shared_resources_by_shared_resources_data.size(); }

	PhysxResourceManager(const PhysxResourceManager&) = delete;
	PhysxResourceManager& operator=(const PhysxResourceManager&) = delete;

private:
	void apply_material_overrides(const Array<char>& physics_scene_data, SharedResources& resources);

	Allocator& _allocator;
	px::Physics& _physics;
	px::Scene& _scene;
	// Keyed by the address of the shared-resources bytes inside a loaded
	// blob: instances of one loaded blob share an entry.
	HashMap<const void*, SharedResources> _shared_resources_by_shared_resources_data;
	HashMap<const void*, uint32_t> _ref_count_by_shared_resources_data;
};

}  // namespace kelvaron
