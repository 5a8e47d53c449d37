#pragma once
// The compiled "entity" blob: a group of entities, their parents and blocks of
// component data, one block per component type. Checked once at load so that
// the spawner and the components can read it in place.

#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

constexpr unsigned ENTITY_IDENTIFIER_SIZE = 12;
extern const char ENTITY_IDENTIFIER[ENTITY_IDENTIFIER_SIZE];

struct EntityResource {
	char entity_identifier[ENTITY_IDENTIFIER_SIZE];
	uint32_t entity_version;
	char resource_name[64];
	uint32_t num_entities;
	uint32_t num_component_types;
};
static_assert(sizeof(EntityResource) == 88);

// The header of one block of component data; followed by `num_instances`
// entity indices and the component's own data, `size` bytes in all.
struct ComponentTypeResource {
	uint32_t type;
	uint32_t size;
	uint32_t num_instances;
};
static_assert(sizeof(ComponentTypeResource) == 12);

namespace entity_resource {

constexpr uint32_t VERSION = 8;
constexpr uint32_t NO_PARENT = 0xFFFFFFFFu;

// Byte sizes of the fixed records of the component formats the engine knows.
constexpr unsigned TRANSFORM_BYTES = 64;
constexpr unsigned DEBUG_NAME_BYTES = 32;
constexpr unsigned MESH_RECORD_BYTES = 24;
constexpr unsigned MESH_MATERIAL_BYTES = 16;
constexpr unsigned ACTOR_RECORD_BYTES = 80;
constexpr unsigned ACTOR_SHAPE_BYTES = 96;

inline const uint32_t* parents(const EntityResource& r) { return reinterpret_cast<const uint32_t*>(&r + 1); }
inline const ComponentTypeResource* first_component(const EntityResource& r)
{
	return reinterpret_cast<const ComponentTypeResource*>(parents(r) + r.num_entities);
}
inline const ComponentTypeResource* next_component(const ComponentTypeResource* c)
{
	return reinterpret_cast<const ComponentTypeResource*>(reinterpret_cast<const char*>(c) + c->size);
}
inline const uint32_t* entity_indices(const ComponentTypeResource* c) { return reinterpret_cast<const uint32_t*>(c + 1); }
inline const void* component_data(const ComponentTypeResource* c) { return entity_indices(c) + c->num_instances; }

// Null when the `size` bytes at `data` form a sound blob, else what is wrong.
// Besides the layout it checks the data of the component types it knows
// ("transform", "debug_name", "mesh", "actor") and that parents form no loop.
const char* check(const void* data, uint64_t size, Allocator& temp);

// A refused blob loads as a header without entities: spawning it is refused too.
bool refused(const EntityResource& r);

void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& a, RenderResourceContext* rrc);

}  // namespace entity_resource

}  // namespace kelvaron
