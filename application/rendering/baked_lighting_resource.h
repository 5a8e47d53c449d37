#pragma once
// The "baked_lighting" resource: lighting computed offline for the meshes of a
// set of units, as per-vertex colour streams or as light-map textures and
// shader variables, kept whole in memory and read in place.

#include "engine/renderer/resources/vertex_stream.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

namespace baked_lighting {

// The vertex stream records are the in-memory form of VertexStream: the data
// was compiled for its alignment and size.
struct BakedLightHeader {
	uint8_t vs_aligned;
	uint8_t vs_size;
};

struct MappedUnit {
	uint64_t uid;
	uint32_t n_meshes;
	uint32_t reserved;
};
static_assert(sizeof(MappedUnit) == 16);

enum MeshType : uint32_t { VERTEX = 0, TEXTURE = 1 };

struct MappedMesh {
	IdString32 name;
	uint32_t type;  // anything but VERTEX is a texture mesh
};
static_assert(sizeof(MappedMesh) == 8);

struct TextureMappedMesh {
	uint32_t n_resources;
	uint32_t n_variables;
};

struct LightmapTexture {
	IdString32 resource_slot;  // the texture channel
	uint32_t reserved;
	uint64_t resource;  // a "texture" resource name
};
static_assert(sizeof(LightmapTexture) == 16);

struct LightmapVariable {
	IdString32 variable_name;
	float x, y;
};
static_assert(sizeof(LightmapVariable) == 12);

// What a walk over the records sees, in file order. Pointers point into the blob.
class Visitor {
public:
	virtual ~Visitor() {}
	virtual void unit(const MappedUnit&) {}
	virtual void texture_mesh(const MappedMesh&, const LightmapTexture* slots, uint32_t n_slots, const LightmapVariable* variables,
	                          uint32_t n_variables)
	{
	}
	// `vertices` points at the record's vertices x stride bytes.
	virtual void vertex_mesh(const MappedMesh&, VertexStream& stream, char* vertices) {}
};

// Walks the blob, each step checked against its size: null when every record
// and every vertex range lies inside, else what is wrong (the walk stops
// there; what was visited before stays visited). A vertex stream record must
// be a RAW vertex stream.
const char* walk(char* blob, uint64_t size, Visitor* visitor);

}  // namespace baked_lighting

// The loaded resource: the blob and whether it passed its walk. A broken blob
// is kept but never walked again.
struct BakedLightingResource {
	char* blob;
	uint32_t size;
	bool usable;
};

namespace baked_lighting_resource {

// Reads the whole archive, checks it and allocates every vertex stream.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
// Deallocates the vertex streams of a usable resource, then frees it.
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace baked_lighting_resource

}  // namespace kelvaron
