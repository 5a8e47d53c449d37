/*
 * Draws a mesh once for each drawn particle, in two stages that share the particle records. The
 * update stage runs the vertex writers into those records, and render later turns each record into
 * a world matrix, so update has to come first in a frame. Render finds the mesh and its materials
 * by name, prepares one job per batch range, then submits every job for every instance with a sort
 * depth measured from the camera's near plane. The cloud and the mesh database are held by
 * reference and must outlive the visualizer.
 */
#include "application/particle/mesh_visualizer.h"

#include "application/particle/cloud.h"
#include "application/particle/vertex_writers.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/shader.h"
#include "engine/scene/camera_frustum.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_camera.h"
#include "foundation/error/error.h"
#include "foundation/math/math.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace mesh_visualizer_internal {

using particle_system_resource::NONE;
using particle_system_resource::read;

// Sort depth step between neighbouring batches of one instance. It keeps their depths distinct and
// in batch order.
constexpr float MATERIAL_EPSILON = 1.0f / 65536.0f;

// The first half holds the low 32 bits: {2, 1} becomes 0x0000000100000002. The widening cast must
// come before the shift, because shifting a 32-bit value by 32 is undefined.
IdString64 id64_of(const unsigned (&halves)[2]) { return IdString64(uint64_t(halves[1]) << 32 | halves[0]); }

}  // namespace mesh_visualizer_internal

using namespace mesh_visualizer_internal;

// A linear scan that skips null entries. The result points at an entry the database refers to, so
// the caller must not free it.
const RenderMeshDatabaseEntry* mesh_database_lookup(const RenderMeshDatabase& md, IdString64 unit, IdString32 mesh,
                                                    IdString64 material)
{
	for (const RenderMeshDatabaseEntry* e : md)
		if (e && e->unit == unit && e->mesh == mesh && e->material == material)
			return e;
	return nullptr;
}

// The record pointer is kept beside the copied fixed part, and update reads the vertex writers
// through it, so the record must stay in place while the visualizer is in use.
MeshVisualizer::MeshVisualizer(const char* record, Allocator& a, RenderWorld*, const RenderMeshDatabase& md,
                               const Cloud& cloud)
    : _resource(read<MeshVisualizerResource>(record)), _record(record), _allocator(a), _cloud(cloud), _particles(a),
      _mesh_database(md), _batches(a), _storage_data(a)
{
	// Both buffers hold a slot for each particle the cloud can have, so draw_n must not exceed
	// capacity in update or render.
	const size_t capacity = cloud.resource.capacity;
	visualizer_records::zeroed(_particles, _resource.stride * capacity);
	visualizer_records::zeroed(_storage_data, _resource.storage_stride * capacity);
	_offsets = visualizer_records::vertex_offsets(_resource.channels, _resource.num_vertex_channels);
}

void MeshVisualizer::update(float system_t, const Matrix4x4& camera_tm)
{
	Particles view(_cloud, _cloud.draw_n);
	vertex_writers::write_all(_record + _resource.vertex_writers_offset, _resource.num_vertex_writers, view,
	                          _particles.begin(), _resource.stride, _storage_data.begin(), _resource.storage_stride,
	                          system_t, camera_tm);
}

// Reads what the last update left in slot i. There is no range check, so i must be below the
// cloud's capacity.
Matrix4x4 MeshVisualizer::instance_transform(unsigned i) const
{
	const char* record = _particles.begin() + size_t(i) * _resource.stride;
	Matrix4x4 tm = matrix4x4_identity();
	if (_offsets.position != NONE)
		set_translation(tm, read<Vector3>(record + _offsets.position));
	visualizer_records::orient(record, _offsets, tm);
	// Size is a factor here, so a record without a size channel keeps the mesh at its own scale.
	float size[2] = {1.0f, 1.0f};
	if (_offsets.size != NONE)
		memcpy(size, record + _offsets.size, 8);
	// The z axis takes the first size component too.
	const float scale[3] = {size[0], size[1], size[0]};
	// Scaling whole rows after orienting stretches the mesh along its own axes. Size (2, 3)
	// multiplies elements 0 to 2 by 2, 4 to 6 by 3 and 8 to 10 by 2; the last row, 12 to 15, is
	// not touched.
	for (unsigned row = 0; row < 3; ++row)
		for (unsigned k = 0; k < 3; ++k)
			tm.v[4 * row + k] *= scale[row];
	return tm;
}

void MeshVisualizer::render(RenderContext* rc, RenderCamera* camera, RenderDevice& device, RenderResourceSet& rrs,
                            uint64_t sort_key, const shader_helper::ExternalVariableBinder* external_constants)
{
	// Looked up on each call and not cached, so entries added to or removed from the database take
	// effect at the next render.
	const RenderMeshDatabaseEntry* entry =
	    mesh_database_lookup(_mesh_database, id64_of(_resource.unit_name), IdString32(_resource.mesh_name),
	                         id64_of(_resource.material_name));
	const unsigned n = _cloud.draw_n;
	// A mesh the particle world does not hold draws nothing.
	if (!entry || !entry->mesh_object || !entry->mesh_object->geometry() || n == 0)
		return;
	const MeshGeometry& geometry = *entry->mesh_object->geometry();
	const unsigned n_batches = geometry.batch_ranges.size();
	// The batches are a member reused between calls; the loop below assigns each one's resources,
	// tags, range and material again, so nothing of these carries over from another mesh.
	_batches.resize(n_batches);

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	RenderJob templ(ta);
	templ.resources.push_back(geometry.vertex_stream);
	templ.resources.push_back(geometry.vertex_declaration);
	templ.resources.push_back(geometry.index_stream);
	templ.object_tag = IdString32(_resource.mesh_name);
	for (unsigned b = 0; b < n_batches; ++b) {
		const MeshGeometry::BatchRange& range = geometry.batch_ranges[b];
		// An entry may list fewer materials than the geometry has batch ranges; the batches beyond
		// the list get null and are skipped when drawing.
		const RenderMaterial* material = b < entry->materials.size() ? entry->materials[b] : nullptr;
		Batch& batch = _batches[b];
		batch.render_job.resources = templ.resources;
		batch.render_job.object_tag = templ.object_tag;
		batch.render_job.batch_tag = material ? material->name() : IdString32();
		// A range starts at a triangle number, while the job takes an index position: triangle 10
		// starts at index 30. The size is passed without that factor.
		batch.render_job.batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, 0, range.size, range.start * 3, 0);
		batch.material = material;
	}

	// Each matrix is built once here and then shared by all batches of its instance. The array
	// comes from the temporary allocator and must not be kept after this call.
	Matrix4x4* instances = static_cast<Matrix4x4*>(ta.allocate(sizeof(Matrix4x4) * n, 16));
	for (unsigned i = 0; i < n; ++i)
		instances[i] = instance_transform(i);

	shader_pass_branching::Flags no_branch = 0;
	shader_helper::ObjectVariableBinder::Context c;
	c.device = &device;
	c.resource_set = &rrs;
	c.external_constants = external_constants;
	c.bv = &geometry.bounding_volume;
	c.branch_key = &no_branch;
	c.forward_light_flag = 0;
	c.view = camera->view();
	c.proj = camera->projection();
	c.last_world = matrix4x4_identity();

	const CameraFrustum::Plane& near_plane = camera->frustum().planes[CameraFrustum::NEAR_PLANE];
	const float far_range = camera->camera_data().far_range;
	// A camera whose projection collapses depth (equal near and far ranges,
	// ranges whose difference overflows, a flattening post-projection
	// transform: all of them a script can set) has no near plane to measure
	// from: its instances sort as the nearest, as mesh objects do.
	const bool measured = camera::finite_plane(near_plane);
	const unsigned context_id = rc->shader_context();
	for (unsigned i = 0; i < n; ++i) {
		const Matrix4x4& tm = instances[i];
		// Distance past the near plane as a share of the far range: 25 units with a far range of
		// 100 gives 0.25. Instances behind the plane clamp to 0, those beyond the range to 1.
		float sort_depth =
		    measured ? math::clamp((dot(translation(tm), near_plane.n) - near_plane.d) / far_range, 0.0f, 1.0f) : 0.0f;
		// Makes room for the batch steps added below, so the last batch stays under 1. With three
		// batches at depth 1 the base becomes 1 - 3/65536 and the last batch gets 1 - 1/65536. At
		// depth 0 the base clamps back to 0 and the batches get 0, 1/65536 and 2/65536.
		sort_depth = math::clamp(sort_depth - float(n_batches) * MATERIAL_EPSILON, 0.0f, 1.0f);
		KV_ASSERT_TEXT(sort_depth >= 0.f && sort_depth <= 1.f, "sort_depth >= 0.f && sort_depth <= 1.f", "");
		c.world = tm;
		for (unsigned b = 0; b < n_batches; ++b) {
			const Batch& batch = _batches[b];
			const ShaderTemplate::Context* sc = nullptr;
			if (batch.material && batch.material->shader().has_context(context_id))
				sc = &batch.material->shader().context_entry(context_id);
			KV_ASSERT_TEXT(sc, "&c", "Shader template not found for material");
			// Where assertions do not stop the program, a batch with no usable shader context is
			// left out and the instance's other batches are still drawn.
			if (!sc || !sc->shader || !sc->resources)
				continue;
			void* data = rc->render(batch.render_job, *sc, sort_key, 0, sort_depth + float(b) * MATERIAL_EPSILON);
			// Without a block for this draw there is nowhere to write the object variables, so the
			// update is skipped.
			if (!data)
				continue;
			// The per-object values go into this draw's own copy of the block.
			ShaderResources resources = *sc->resources;
			// Only the local copy is redirected. The material's own resources are shared by the
			// draws of every instance and must keep their data pointer.
			resources.data = data;
			c.resources = &resources;
			c.material = batch.material;
			sc->shader->object_variable_binder().update(c);
		}
	}
}

}  // namespace kelvaron
