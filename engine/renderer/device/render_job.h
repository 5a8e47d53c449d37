#pragma once
// One batch to draw (or one compute dispatch): the geometry range, the
// resources to bind and platform data. RenderJob is the caller-owned form with
// a growable resource list; RenderJobPackage the flat form that objects drawing
// every frame keep ready and that starts every RENDER package:
//
//   0   batch_info (24)        64  resource_tag (u64)
//   24  compute_info (12)      72  object_tag, batch_tag (u32 each)
//   36  (4)                    80  shader_resource_data_offset
//   40  uid (u64)              84  platform_data_offset
//   48  n_resources            88  resource_bind_offsets_offset
//   52  resource_offset (104)  92  shader (handle)
//   56  size (bytes, spare     96  shader_resource (pointer)
//       capacity included)     104 n_resources RenderResource entries, then spare ones
//   60  (4)

#include "engine/renderer/resources/render_resource.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

struct ShaderResources;

struct BatchInfo {
	enum PrimitiveType : unsigned { TRIANGLE_LIST = 0, LINE_LIST = 1 };

	BatchInfo() : primitive_type(TRIANGLE_LIST), vertex_offset(0), primitives(0), index_offset(0), vertices(0), instances(1)
	{
	}
	BatchInfo(PrimitiveType type, unsigned vertex_offset, unsigned primitives, unsigned index_offset,
	          unsigned vertices)
	    : primitive_type(type), vertex_offset(vertex_offset), primitives(primitives), index_offset(index_offset),
	      vertices(vertices), instances(1)
	{
	}

	PrimitiveType primitive_type;
	unsigned vertex_offset;  // first vertex
	unsigned primitives;
	unsigned index_offset;  // first index
	unsigned vertices;
	unsigned instances;
};
static_assert(sizeof(BatchInfo) == 24);

struct ComputeInfo {
	unsigned thread_count[3];  // thread groups in x, y, z
};

struct PlatformData {
	PlatformData() : size(0), data(nullptr) {}

	unsigned size;  // bytes
	void* data;
};

struct RenderJob {
	explicit RenderJob(Allocator& allocator) : resources(allocator), uid(0), compute_info{} {}

	Vector<RenderResource> resources;  // type and handle of each resource to bind, in binding order
	BatchInfo batch_info;
	PlatformData platform_data;
	uint64_t uid;  // the job's identity for the device
	ComputeInfo compute_info;
	// For diagnostics: the resource, object and batch the job comes from.
	IdString64 resource_tag;
	IdString32 object_tag;
	IdString32 batch_tag;
};

struct RenderJobPackage {
	BatchInfo batch_info;
	ComputeInfo compute_info;
	unsigned _align0;
	uint64_t uid;
	unsigned n_resources;
	unsigned resource_offset;
	unsigned size;
	unsigned _align1;
	IdString64 resource_tag;
	IdString32 object_tag;
	IdString32 batch_tag;
	// Filled in RENDER packages; 0 otherwise.
	unsigned shader_resource_data_offset;
	unsigned platform_data_offset;
	unsigned resource_bind_offsets_offset;
	unsigned shader;
	ShaderResources* shader_resource;
};
static_assert(sizeof(RenderJobPackage) == 104);

namespace render_job {

// A zeroed package with the batch and the n resources, exactly big enough.
RenderJobPackage* create(Allocator& allocator, const BatchInfo& batch_info, RenderResource* resources, unsigned n);
void destroy(Allocator& allocator, RenderJobPackage* package);
// Appends an entry. Returns the package to use from now on: a new block with
// room for one more entry when the old one was full (the old one is freed).
RenderJobPackage* add_resource(Allocator& allocator, RenderJobPackage* package, const RenderResource& resource);
// Removes every entry with the resource's handle (the type is not compared);
// the freed entries become spare capacity.
RenderJobPackage* remove_resource(RenderJobPackage* package, const RenderResource& resource);
void set_debug_info(RenderJobPackage* package, IdString64 resource_tag, IdString32 object_tag, IdString32 batch_tag);
inline unsigned size(const RenderJobPackage* package) { return package->size; }
inline RenderResource* resources(RenderJobPackage* package)
{
	return reinterpret_cast<RenderResource*>(reinterpret_cast<char*>(package) + package->resource_offset);
}

}  // namespace render_job

}  // namespace kelvaron
