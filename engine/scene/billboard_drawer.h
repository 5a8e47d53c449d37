#pragma once
// Camera-facing quads for particle systems: every particle becomes six
// vertices (two triangles), each a corner offset of plus or minus one followed
// by the particle's own record, drawn with the billboard material's shader.

#include "engine/renderer/device/render_job.h"
#include "engine/renderer/render_sorting.h"
#include "engine/renderer/resources/index_stream.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "foundation/collection/array.h"

#include <cstdint>

namespace kelvaron {

class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderMaterial;
class RenderResourceContext;
class RenderResourceSet;

namespace shader_helper {
class ExternalVariableBinder;
}

namespace billboard_drawer {

// Bytes of the corner that starts every emitted vertex.
constexpr unsigned CORNER_SIZE = 8;
// The most particle channels a batch declares: the corner takes the first slot.
constexpr unsigned MAX_PARTICLE_CHANNELS = VertexDeclaration::MAX_CHANNELS - 1;

// The six corners of a quad in a static stream.
struct ConstantData {
	explicit ConstantData(Allocator& a);
	~ConstantData();

	VertexStream vertex_stream;
	IndexStream index_stream;
	Array<char> vertices;
	Array<char> indices;
};

// One visualizer's draw: the particle stream, its declaration, the job and
// the scratch pad the particle system writes its records to.
struct BillboardBatch {
	explicit BillboardBatch(Allocator& a);
	~BillboardBatch();

	VertexStream particles;
	VertexDeclaration vertex_declaration;
	RenderJob render_job;
	RenderMaterial* material;  // not owned
	Array<char> scratch_pad;
};

void alloc_constant_data(RenderResourceContext* rrc, ConstantData& cd);
void dealloc_constant_data(RenderResourceContext* rrc, ConstantData& cd);

// The stride is the corner plus every particle channel. A declaration with more
// than MAX_PARTICLE_CHANNELS channels is reported; the batch declares the first
// ones only but keeps the stride of them all, so that records stay whole.
void alloc_billboard_batch(RenderResourceContext* rrc, BillboardBatch& batch, RenderMaterial* material,
                           VertexDeclaration& particle_declaration, ConstantData& cd);
void dealloc_billboard_batch(RenderResourceContext* rrc, BillboardBatch& batch);
// Rebuilds the particle channels and the stride from a changed declaration and
// records the update of the declaration.
void update_vertex_declaration(RenderContext* rc, BillboardBatch& batch, VertexDeclaration& particle_declaration);

// Returns room for n records of stride - 8 bytes each, back to back.
void* begin_update_particles(RenderContext* rc, BillboardBatch& batch, unsigned n, render_sorting::SortKey sort_key);
// Writes six vertices per record into the mapped particle stream.
void end_update_particles(RenderContext* rc, BillboardBatch& batch, void* records, unsigned n,
                          render_sorting::SortKey sort_key);
// Records the draw; nothing without particles or without a shader for the
// render context's shader context.
void render_billboard_batch(RenderContext* rc, BillboardBatch& batch, RenderCamera* camera, RenderDevice& device,
                            RenderResourceSet& resource_set, float sort_depth, render_sorting::SortKey sort_key,
                            const shader_helper::ExternalVariableBinder* external);

// The corner of each of the six vertices of a quad, in vertex order.
const float* quad_corners();

}  // namespace billboard_drawer

}  // namespace kelvaron
