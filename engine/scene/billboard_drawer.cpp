/*
 * Expands each particle record into six vertices, with a quad corner in front of every copy of the
 * record, and draws them as two triangles. A batch is allocated with a material and the particle
 * system's declaration, which fixes the stride that the later steps share. Each update then runs
 * begin_update_particles, lets the caller fill the scratch pad, and runs end_update_particles to
 * copy the records into the mapped stream. render_billboard_batch takes its triangle count from
 * the vertex count left by the update, so it comes last.
 */
#include "engine/scene/billboard_drawer.h"

#include "engine/material/render_material.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/shader.h"
#include "engine/scene/render_camera.h"
#include "foundation/error/error.h"

#include <cstring>

namespace kelvaron::billboard_drawer {

namespace billboard_drawer_internal {

constexpr unsigned N_CORNERS = 6;

// For every particle the six corners in order, each followed by the record.
void insert_corner_info(char* dest, const char* records, unsigned stride, unsigned n)
{
	// With a stride of 32 a record has 24 bytes: particle 1 is read from byte 24 of the records,
	// and its six vertices fill bytes 192 to 383 of dest. dest must therefore hold 6 * n * stride
	// bytes.
	const float* corners = quad_corners();
	const unsigned record_size = stride - CORNER_SIZE;
	for (unsigned i = 0; i < n; ++i) {
		const char* record = records + uint64_t(i) * record_size;
		for (unsigned k = 0; k < N_CORNERS; ++k) {
			memcpy(dest, corners + 2 * k, CORNER_SIZE);
			memcpy(dest + CORNER_SIZE, record, record_size);
			dest += stride;
		}
	}
}

// Channels 1 onwards from the particle system's declaration, and the stride
// over all of its channels.
void set_particle_channels(BillboardBatch& batch, const VertexDeclaration& particle_declaration)
{
	// Expects channels[0] to hold the corner already, as its size starts the stride. With an
	// 8-byte corner and particle channels of 12 and 4 bytes the stride becomes 24, which leaves
	// records of 16 bytes.
	const unsigned n = particle_declaration.n_channels;
	KV_ASSERT_TEXT(n <= MAX_PARTICLE_CHANNELS, "particle_declaration.n_channels <= MAX_PARTICLE_CHANNELS",
	               "A billboard vertex holds its corner and at most %u particle channels, not %u.",
	               MAX_PARTICLE_CHANNELS, n);
	VertexDeclaration& decl = batch.vertex_declaration;
	// Going back to the corner alone lets a second call replace the particle channels instead of
	// appending to those of the last call.
	decl.n_channels = 1;
	unsigned stride = geometry::channel_size(decl.channels[0].type);
	// A declaration read from data may say more channels than it holds.
	const unsigned held = n < VertexDeclaration::MAX_CHANNELS ? n : VertexDeclaration::MAX_CHANNELS;
	for (unsigned i = 0; i < held; ++i) {
		VertexDeclaration::Channel c = particle_declaration.channels[i];
		// The record is repeated in every vertex right behind the corner, so all channels are read
		// per vertex from the one stream, whatever the particle declaration said.
		c.stream = 0;
		c.instance = false;
		// Added even when the channel no longer fits the declaration. insert_corner_info derives
		// the record size from this stride, so leaving a channel out would shift every record
		// after the first.
		stride += geometry::channel_size(c.type);
		if (decl.n_channels < VertexDeclaration::MAX_CHANNELS)
			decl.channels[decl.n_channels++] = c;
	}
	batch.particles.stride = stride;
}

// Null means that the batch has no material, or that its shader has nothing for the current shader
// context. The update passes that null on to map_write, while the draw is skipped.
const ShaderTemplate::Context* material_context(const RenderContext* rc, const BillboardBatch& batch)
{
	if (!batch.material)
		return nullptr;
	const ShaderTemplate::Context& c = batch.material->shader().context(rc->shader_context());
	return c.shader ? &c : nullptr;
}

}  // namespace billboard_drawer_internal

using namespace billboard_drawer_internal;

const float* quad_corners()
{
	// Two triangles, (-1,-1) (1,-1) (1,1) and (1,1) (-1,1) (-1,-1), share a diagonal and run in
	// the same winding direction, so culling treats both halves alike.
	static const float corners[2 * N_CORNERS] = {-1, -1, 1, -1, 1, 1, 1, 1, -1, 1, -1, -1};
	return corners;
}

ConstantData::ConstantData(Allocator& a) : vertices(a), indices(a) {}

ConstantData::~ConstantData() = default;

BillboardBatch::BillboardBatch(Allocator& a) : render_job(a), material(nullptr), scratch_pad(a) {}

BillboardBatch::~BillboardBatch() = default;

void alloc_constant_data(RenderResourceContext* rrc, ConstantData& cd)
{
	cd.vertices.resize(N_CORNERS * CORNER_SIZE);
	// The corners are in place before the stream that refers to this array is allocated.
	memcpy(cd.vertices.begin(), quad_corners(), N_CORNERS * CORNER_SIZE);
	cd.vertex_stream = VertexStream(geometry::STATIC, N_CORNERS, CORNER_SIZE, &cd.vertices);
	rrc->alloc_vertex_stream(&cd.vertex_stream);
}

void dealloc_constant_data(RenderResourceContext* rrc, ConstantData& cd) { rrc->dealloc(&cd.vertex_stream); }

void alloc_billboard_batch(RenderResourceContext* rrc, BillboardBatch& batch, RenderMaterial* material,
                           VertexDeclaration& particle_declaration, ConstantData&)
{
	batch.material = material;
	// Zero vertices keep render_billboard_batch from drawing until a first update. The stride is
	// also a placeholder, which set_particle_channels replaces before the stream is allocated.
	batch.particles = VertexStream(geometry::DYNAMIC, 0, 0, nullptr);
	batch.vertex_declaration = VertexDeclaration();
	batch.vertex_declaration.channels[0] = {geometry::VC_POSITION, geometry::CT_FLOAT2, 1, 0, false};
	set_particle_channels(batch, particle_declaration);
	rrc->alloc_vertex_stream(&batch.particles);
	rrc->alloc_vertex_declaration(&batch.vertex_declaration);
	batch.render_job.batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, 0, 2, 0, 6);
	// Without this, allocating a batch again would leave the resources of its earlier use in the
	// job.
	batch.render_job.resources.clear();
	batch.render_job.resources.push_back(*static_cast<RenderResource*>(&batch.vertex_declaration));
	batch.render_job.resources.push_back(*static_cast<RenderResource*>(&batch.particles));
}

void dealloc_billboard_batch(RenderResourceContext* rrc, BillboardBatch& batch)
{
	rrc->dealloc(&batch.particles);
	rrc->dealloc(&batch.vertex_declaration);
}

// Must not fall between begin_update_particles and end_update_particles: the records would have
// been written with the old stride and would be read with the new one.
void update_vertex_declaration(RenderContext* rc, BillboardBatch& batch, VertexDeclaration& particle_declaration)
{
	set_particle_channels(batch, particle_declaration);
	rc->update(&batch.vertex_declaration);
}

void* begin_update_particles(RenderContext*, BillboardBatch& batch, unsigned n, render_sorting::SortKey)
{
	batch.particles.vertices = N_CORNERS * n;
	// More than the records need, since the corner is counted too: 100 particles at a stride of 32
	// get 3200 bytes and fill 2400. The pad is reused, so a returned pointer is good only until
	// the next begin on this batch.
	batch.scratch_pad.resize(n * batch.particles.stride);
	return batch.scratch_pad.begin();
}

void end_update_particles(RenderContext* rc, BillboardBatch& batch, void* records, unsigned n,
                          render_sorting::SortKey sort_key)
{
	// Set again because n may differ from the count given at the start, for instance when fewer
	// particles were written. It precedes the mapping, so the stream already has its new size by
	// then.
	batch.particles.vertices = N_CORNERS * n;
	const ShaderTemplate::Context* context = material_context(rc, batch);
	void* dest = rc->map_write(&batch.particles, sort_key, context, 0);
	// A context out of map slots has reported it and has no room to give.
	if (!dest)
		return;
	insert_corner_info(static_cast<char*>(dest), static_cast<const char*>(records), batch.particles.stride, n);
	rc->unmap(dest);
}

void render_billboard_batch(RenderContext* rc, BillboardBatch& batch, RenderCamera* camera, RenderDevice& device,
                            RenderResourceSet& resource_set, float sort_depth, render_sorting::SortKey sort_key,
                            const shader_helper::ExternalVariableBinder* external)
{
	if (batch.particles.vertices == 0)
		return;
	const ShaderTemplate::Context* context = material_context(rc, batch);
	if (!context)
		return;
	// 100 particles give 600 vertices and so 200 triangles.
	batch.render_job.batch_info.primitives = batch.particles.vertices / 3;
	void* data = rc->render(batch.render_job, *context, sort_key, 0, sort_depth);
	if (!data)
		return;
	// The camera goes into this draw's own copy of the block: the material's
	// block is shared by every batch drawn with it, perhaps at the same time.
	ShaderResources block = *context->resources;
	// Only the local copy is pointed at the draw's data, so the binder writes there.
	block.data = data;
	shader_helper::ObjectVariableBinder::Context binder;
	binder.device = &device;
	binder.resources = &block;
	binder.material = batch.material;
	binder.resource_set = &resource_set;
	binder.external_constants = external;
	// Records go to the shader untransformed by any object matrix, and equal current and last
	// matrices add no object motion.
	binder.world = matrix4x4_identity();
	binder.last_world = matrix4x4_identity();
	binder.view = camera->view();
	binder.proj = camera->projection();
	context->shader->object_variable_binder().update(binder);
}

}  // namespace kelvaron::billboard_drawer
