#pragma once
// The loaded "scene" resource: named render meshes and cooked physics meshes
// that entity components and scripts look up by scene and mesh name. Render
// meshes live from load to destroy; physics meshes from bring-in to bring-out.

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;
class Unit;
struct MeshGeometry;

struct CompiledSceneResource {
	char scene_identifier[12];
	uint32_t scene_version;
	char resource_name[64];
	uint32_t num_meshes;
	uint32_t num_physics_triangle_meshes;
	uint32_t num_physics_convex_meshes;
};
static_assert(sizeof(CompiledSceneResource) == 92);

struct RuntimeSceneResource {
	struct Buffer {
		void* data;
		unsigned size;
	};

	explicit RuntimeSceneResource(Allocator& a);

	Allocator& allocator;
	Array<IdString32> mesh_names;
	Array<MeshGeometry*> meshes;
	Array<IdString32> physics_triangle_mesh_names;
	Array<Buffer> physics_triangle_mesh_data;
	Array<void*> physics_triangle_meshes;
	Array<IdString32> physics_convex_mesh_names;
	Array<Buffer> physics_convex_mesh_data;
	Array<void*> physics_convex_meshes;
	// Set when the data was refused at load: the resource then holds nothing.
	bool refused;
};

namespace scene_resource {

extern const IdString64 TYPE;

// Null when the `size` bytes at `data` hold every entry the header counts, else
// what is wrong.
const char* check(const void* data, uint64_t size);

// The user data of the bring callbacks is the address of the physics SDK
// pointer: the SDK is made after the resource types are registered.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& a, RenderResourceContext* rrc);
void bring_in(void* user_data, void* resource);
void bring_out(void* user_data, void* resource);

// Lookups return the first entry of that name, or null; physics meshes exist
// only between bring-in and bring-out.
MeshGeometry* get_mesh_geometry(const RuntimeSceneResource& r, IdString32 name);
void* get_physics_triangle_mesh(const RuntimeSceneResource& r, IdString32 name);
void* get_physics_convex_mesh(const RuntimeSceneResource& r, IdString32 name);

}  // namespace scene_resource

// The name of the unit's resource, or the empty id for a null unit.
IdString64 unit_name(const Unit* unit);

}  // namespace kelvaron
