/*
 * Loads mesh geometry from an archive, validates it and connects it to render resources. Loading
 * ends in a check of the sizes, indices and batch ranges against each other, and geometry that
 * fails is emptied, so later code does not meet half-valid data. The vertex and index bytes stay
 * in the geometry's own arrays, and the streams are pointed at them before render resources are
 * allocated. Position and normal lookups work on the same vertex bytes.
 */
#include "engine/geometry/mesh_geometry.h"

#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/error/error.h"
#include "foundation/io/archive_containers.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

namespace mesh_geometry_internal {

// Start of the first channel of that component, declaration taken as one
// interleaved stream (the channels' stream and set are not consulted).
const char* vertex_component_data(const MeshGeometry& g, geometry::VertexComponent component)
{
	unsigned offset = 0;
	const VertexDeclaration& d = g.vertex_declaration;
	for (unsigned i = 0; i < d.n_channels; ++i) {
		// The pointer is to the component in vertex 0; later vertices follow at the vertex
		// stream's stride, not at the component's size.
		if (d.channels[i].component == component)
			return g.vertex_data.empty() ? nullptr : g.vertex_data.begin() + offset;
		offset += geometry::channel_size(d.channels[i].type);
	}
	return nullptr;
}

unsigned declaration_size(const VertexDeclaration& d)
{
	unsigned size = 0;
	for (unsigned i = 0; i < d.n_channels; ++i)
		size += geometry::channel_size(d.channels[i].type);
	return size;
}

unsigned index_at(const MeshGeometry& g, unsigned i)
{
	if (g.index_stream.format == IndexStream::INDEX32) {
		// The indices sit in a byte array, so they are copied out instead of being read through a
		// cast pointer.
		uint32_t v;
		memcpy(&v, g.triangle_indices.begin() + size_t(i) * 4, 4);
		return v;
	}
	uint16_t v;
	memcpy(&v, g.triangle_indices.begin() + size_t(i) * 2, 2);
	return v;
}

}  // namespace mesh_geometry_internal

using namespace mesh_geometry_internal;

// The order of the fields is the archive's order; changing it misreads every range.
void MeshGeometry::BatchRange::serialize(InputArchive& a) { a & material_index & start & size & bone_set; }

MeshGeometry::MeshGeometry(Allocator& a)
    : vertex_data(a), triangle_indices(a), bounding_volume(bounding_volume_empty()), materials(a), batch_ranges(a),
      triangle_finder(nullptr), triangle_boxes(a)
{
}

MeshGeometry::~MeshGeometry() {}

void MeshGeometry::serialize(InputArchive& a)
{
	// Boxes left from earlier contents would not match the triangles about to be read.
	triangle_boxes.clear();
	a & vertex_data;
	vertex_stream.serialize(a);
	vertex_declaration.serialize(a);
	index_stream.serialize(a);
	a & triangle_indices;
	a & batch_ranges;
	bounding_volume.serialize(a);
	a & materials;
	const char* problem = mesh_geometry::check(*this);
	if (problem) {
		// When the assertion returns, the clear below still replaces the broken contents with an
		// empty geometry.
		KV_ASSERT(problem == nullptr, "Broken mesh geometry: %s", problem);
		mesh_geometry::clear(*this);
	}
}

namespace mesh_geometry {

// Returns the first problem found, or null. The order matters: the index format and byte count are
// verified before index_at reads any index.
const char* check(const MeshGeometry& g)
{
	const VertexStream& vs = g.vertex_stream;
	const IndexStream& is = g.index_stream;
	// The product is taken in 64 bits: 65536 vertices of 65536 bytes would wrap to 0 in 32 bits
	// and pass.
	if (uint64_t(vs.vertices) * vs.stride > g.vertex_data.size())
		return "vertex bytes fewer than vertices x stride";
	if (vs.vertices > 0 && declaration_size(g.vertex_declaration) > vs.stride)
		return "vertex declaration wider than the stride";
	if (is.indices > 0 && is.format != IndexStream::INDEX16 && is.format != IndexStream::INDEX32)
		return "unknown index format";
	if (uint64_t(is.indices) * is.index_size() > g.triangle_indices.size())
		return "index bytes fewer than the indices";
	for (unsigned i = 0; i < is.indices; ++i)
		if (index_at(g, i) >= vs.vertices)
			return "an index names a vertex the geometry does not have";
	for (const MeshGeometry::BatchRange& r : g.batch_ranges) {
		if (r.material_index >= g.materials.size())
			return "a batch range names a material slot the geometry does not have";
		// Ranges count triangles, not indices: start 2 and size 3 need (2 + 3) * 3 = 15 indices.
		if ((uint64_t(r.start) + r.size) * 3 > is.indices)
			return "a batch range reaches past the triangles";
	}
	return nullptr;
}

void clear(MeshGeometry& g)
{
	g.vertex_data.clear();
	g.triangle_indices.clear();
	g.batch_ranges.clear();
	g.materials.clear();
	// Zero counts with empty arrays and no ranges satisfy every test in check, whatever stride and
	// format remain.
	g.vertex_stream.vertices = 0;
	g.index_stream.indices = 0;
	g.vertex_declaration.n_channels = 0;
	g.bounding_volume = bounding_volume_empty();
	g.triangle_boxes.clear();
}

void load_render_resources(MeshGeometry* g, RenderResourceContext* rrc)
{
	// The streams keep pointers to arrays inside g, so g must stay at its address while they are
	// in use.
	g->vertex_stream.stream_type = geometry::ARRAY;
	g->vertex_stream.vertex_data = &g->vertex_data;
	g->index_stream.stream_type = geometry::ARRAY;
	g->index_stream.index_data = &g->triangle_indices;
	if (!rrc) {
		// Without a context the handles are set to 0 instead of keeping values from earlier use or
		// loading.
		g->vertex_stream.render_resource_handle = 0;
		g->vertex_declaration.render_resource_handle = 0;
		g->index_stream.render_resource_handle = 0;
		return;
	}
	rrc->alloc_vertex_stream(&g->vertex_stream);
	rrc->alloc_vertex_declaration(&g->vertex_declaration);
	rrc->alloc_index_stream(&g->index_stream);
}

void unload_render_resources(MeshGeometry* g, RenderResourceContext* rrc)
{
	// Loading without a context allocated nothing, so there is nothing to release.
	if (!rrc)
		return;
	rrc->dealloc(&g->vertex_stream);
	rrc->dealloc(&g->vertex_declaration);
	rrc->dealloc(&g->index_stream);
}

const char* vertex_positions(const MeshGeometry& g) { return vertex_component_data(g, geometry::VC_POSITION); }
const char* vertex_normals(const MeshGeometry& g) { return vertex_component_data(g, geometry::VC_NORMAL); }

unsigned num_skin_weights(const MeshGeometry& g)
{
	const VertexDeclaration& d = g.vertex_declaration;
	// The first blend weight channel decides, and a mesh without one reports 0 weights.
	for (unsigned i = 0; i < d.n_channels; ++i)
		if (d.channels[i].component == geometry::VC_BLENDWEIGHTS)
			return geometry::channel_elements(d.channels[i].type);
	return 0;
}

}  // namespace mesh_geometry

}  // namespace kelvaron
