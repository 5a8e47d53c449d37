/*
 * Prepares a draw of one mesh when the configuration loads and records it on each run. load reads
 * the names, finds the unit resource and lets build turn the mesh's geometry into a render job;
 * reload_resource builds that job again from the new unit. render binds the targets first and then
 * draws, if the material, the job and the shader are all there. An empty resource list in the job
 * stands for having nothing to draw.
 */
#include "application/rendering/resource_generator/mesh_renderer.h"

#include "application/rendering/render_shading_environment.h"
#include "application/rendering/resource_generator/generator_config.h"
#include "application/rendering/resource_generator/generator_shader.h"
#include "application/world/unit_resource.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_context.h"
#include "engine/scene/mesh_object.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron::resource_generator {

namespace mesh_renderer_internal {

const IdString64 UNIT_TYPE("unit");

}  // namespace mesh_renderer_internal

using namespace mesh_renderer_internal;

const MeshGeometry* lookup_mesh_geometry(const UnitResource& ur, IdString32 mesh)
{
	for (const MeshObject* m : ur.meshes())
		if (m->name() == mesh)
			return m->geometry();
	return nullptr;
}

void job_from_geometry(RenderJob& job, const MeshGeometry& geometry)
{
	// The job is reused when the unit is reloaded, so the former streams must be dropped before
	// the new ones go in.
	job.resources.clear();
	job.resources.push_back(RenderResource(geometry.vertex_stream.type, geometry.vertex_stream.render_resource_handle));
	job.resources.push_back(RenderResource(geometry.index_stream.type, geometry.index_stream.render_resource_handle));
	job.resources.push_back(
	    RenderResource(geometry.vertex_declaration.type, geometry.vertex_declaration.render_resource_handle));
	// The division drops an incomplete last triangle: 36 indices give 12 triangles, and so do 38.
	job.batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, 0, geometry.index_stream.indices / 3, 0,
	                           geometry.vertex_stream.vertices);
}

MeshRenderer::MeshRenderer(Allocator& a) : ModifierBase(MESH_RENDERER), _batch(a), _missing_view_reported(false) {}

void MeshRenderer::load(const ConstConfigItem& cci, ResourceManager* rm)
{
	_unit_resource = required_name64(cci["unit_resource"]);
	const UnitResource* ur = nullptr;
	if (rm)
		ur = static_cast<const UnitResource*>(rm->get_void_ptr(UNIT_TYPE, _unit_resource));
	else
		logging::error("ResourceGenerator", "A mesh renderer loads without resources: it draws nothing");
	// The mesh name has to be read before build, which looks the geometry up by it.
	_mesh_name = required_name(cci["mesh"]);
	if (rm)
		build(ur);
	_material = required_name(cci["material"]);

	const ConstConfigItem output = cci["output"];
	if (!output.is_nil()) {
		// The split names are needed only until assign has made ids of them, so they can live in
		// temporary memory.
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Vector<DynamicString> names(ta);
		split_names(output, names);
		generator_targets::assign(names, _dest_rt);
	}
	_depth_stencil_target = optional_name(cci["depth_stencil_target"]);
}

// A null unit is treated like a unit without the mesh: the assertion is raised and the job is
// emptied.
void MeshRenderer::build(const UnitResource* ur)
{
	const MeshGeometry* geometry = ur ? lookup_mesh_geometry(*ur, _mesh_name) : nullptr;
	KV_ASSERT_TEXT(geometry, "geometry", "");
	if (geometry) {
		job_from_geometry(_batch, *geometry);
	} else {
		// The old draw names the old resource's streams, which go with it.
		_batch.resources.clear();
		_batch.batch_info = BatchInfo();
	}
}

void MeshRenderer::reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource)
{
	// Both type and name must match, since resources of different types may share a name.
	if (type != UNIT_TYPE || name != _unit_resource)
		return;
	build(static_cast<const UnitResource*>(new_resource));
}

void MeshRenderer::render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io)
{
	Profile p("mesh_renderer");
	if (!io.shading_environment || !io.camera) {
		// A run outside any world has neither; there is no view to draw into.
		report_missing_view(_missing_view_reported, "A mesh renderer runs without a %s: it draws nothing",
		                    io.camera ? "shading environment" : "camera");
		return;
	}
	rc->begin_state_command(sort_key);
	// The targets are bound even if no draw follows. The returned size is not used, as this
	// modifier sets no viewport.
	generator_targets::bind(rc, io, _dest_rt, _depth_stencil_target, 0);
	rc->end_state_command();

	RenderMaterial* material = io.shading_environment->material(_material);
	if (!material || _batch.resources.empty())
		return;
	// The variables must be bound before the draw is recorded; a null entry means the template has
	// no shader for this context.
	const ShaderTemplate::Context* sc = generator_shader::bind(rc, material->shader(), material, io, io.camera);
	if (sc)
		rc->render(_batch, *sc, sort_key, 0, 0.0f);
}

}  // namespace kelvaron::resource_generator
