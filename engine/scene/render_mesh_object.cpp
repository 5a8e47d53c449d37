/*
 * Turns one mesh instance into render jobs, one per batch range of its geometry, and records them
 * for a camera. Construction makes the jobs and notes material handles; lookup_materials then
 * resolves the handles, and shader set-up and drawing both skip a batch whose material is still
 * unresolved. State packages change the stored flags, keys and resources between draws. When
 * rendering, the mesh gets one depth and one set of shared shader inputs, and each batch then adds
 * its material, a small depth step and, for skinned meshes, its bone matrices.
 */
#include "engine/scene/render_mesh_object.h"

#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/skin_data.h"
#include "engine/geometry/skinning.h"
#include "engine/material/material.h"
#include "engine/material/material_template.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/renderer_environment.h"
#include "engine/renderer/resources/shader.h"
#include "engine/scene/camera_frustum.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_camera.h"
#include "foundation/collection/murmur_hash.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

unsigned RenderMeshObject::TYPE = RenderObject::NOT_INITIALIZED;

namespace render_mesh_object_internal {

// One batch of a mesh sorts this far behind the one before it.
constexpr float BATCH_DEPTH_STEP = 1.52587890625e-05f;  // 2^-16

const IdString32 BONES_NAME("bones");
const IdString32 LAST_BONES_NAME("last_bones");

// The package is copied out, so P need not be aligned in the stream. P has to begin with the
// header and be copyable byte by byte.
template <class P>
P read(const RenderStatePackageHeader* package)
{
	P p;
	memcpy(static_cast<void*>(&p), package, sizeof(P));
	return p;
}

// How many matrices the variable at `offset` of the shader's data block holds
// (its elements, cut to the block's end); 0 when the shader has no such variable.
unsigned matrices_room(const Shader& shader, IdString32 name, unsigned offset)
{
	for (const ShaderConstantBufferReflection& cb : shader.cbuffer_reflections()) {
		for (const ShaderVariable& v : cb.variables) {
			// Variable offsets count from their constant buffer and buffer offsets from the data
			// block, so the sum is what compares with `offset`. A variable of the same name at
			// another place is passed over.
			if (v.name != name || cb.offset + v.offset != offset)
				continue;
			uint64_t n = v.elements ? v.elements : 1;
			uint64_t block = shader.resource_reflection().size;
			// With a block of 4096 bytes, offset 256 and 100 elements, (4096 - 256) / 64 leaves
			// room for 60 matrices, so 60 is returned. The test before the subtraction keeps an
			// offset beyond the block from wrapping round to a huge count.
			uint64_t fit = block > offset ? (block - offset) / sizeof(Matrix4x4) : 0;
			return static_cast<unsigned>(n < fit ? n : fit);
		}
	}
	return 0;
}

}  // namespace render_mesh_object_internal

using namespace render_mesh_object_internal;

RenderMeshObject::RenderMeshObject(Allocator& a, MeshObject& mesh, IdString64 resource_name)
    : RenderObject(TYPE), _allocator(a),
      _node(mesh.node().index(),
            mesh.node().valid() ? mesh.node().scene_graph().render_handle : RenderStateObject::NOT_INITIALIZED),
      _geometry(mesh.geometry()), _skin_data(mesh.skin()), _batches(a), _flags(mesh.flags()),
      _visibility_contexts(mesh.visibility_contexts()), _shader_pass_flags(mesh.shader_pass_flags()), _uid_modifier(0),
      _explicit_sort_key(0), _max_bone_node(_skin_data ? skin_data::max_node_index(*_skin_data) : -1)
{
	// A mesh without geometry gets no batches, which turns the loops over them into no-ops.
	const unsigned n = _geometry ? _geometry->batch_ranges.size() : 0;
	_batches.resize(n);
	for (unsigned i = 0; i < n; ++i) {
		const MeshGeometry::BatchRange& r = _geometry->batch_ranges[i];
		// Ranges start at a triangle while the job wants an index: start 20 becomes index 60.
		BatchInfo info(BatchInfo::TRIANGLE_LIST, 0, r.size, 3 * r.start, 0);
		RenderResource resources[3] = {_geometry->vertex_stream, _geometry->vertex_declaration, _geometry->index_stream};
		Batch& b = _batches[i];
		b.render_job = render_job::create(_allocator, info, resources, 3);
		Material* m = r.material_index < mesh.materials().size() ? mesh.materials()[r.material_index] : nullptr;
		render_job::set_debug_info(b.render_job, resource_name, mesh.name(),
		                           IdString32(_geometry->materials[r.material_index].c_str()));
		// Only the handle is known at this point. A slot without a material keeps its batch, so
		// batches and batch_ranges still share their indices.
		b.material.handle = m ? m->render_handle : RenderStateObject::NOT_INITIALIZED;
		b.bone_set = r.bone_set;
	}
	// Requests the shader set-up without extra intrinsics. Materials have to be looked up before
	// the UPDATE_SHADERS package is handled, because initialize_shaders passes over batches
	// without a resolved one.
	mesh.update_shaders(nullptr, 0);
}

RenderMeshObject::~RenderMeshObject()
{
	for (Batch& b : _batches)
		render_job::destroy(_allocator, b.render_job);
}

void RenderMeshObject::lookup_materials(RenderObjectLookup* lookup)
{
	for (Batch& b : _batches) {
		b.material.render_material = b.material.handle == RenderStateObject::NOT_INITIALIZED
		                                 ? nullptr
		                                 : static_cast<RenderMaterial*>(lookup->lookup_object(b.material.handle));
		// The uid hashes the material's resources and shader name, so it is renewed once the
		// pointer has changed.
		b.render_job->uid = render_mesh_object::generate_uid(b, _uid_modifier);
	}
}

void RenderMeshObject::set_material_handles(const RenderStatePackageHeader* package)
{
	auto p = read<MeshObject::UpdateMaterialsPackage>(package);
	const char* handles = reinterpret_cast<const char*>(package) + p.handle_offset;
	// The package lists handles by slot, and several batches may share one: slots 0, 1, 0 with
	// handles 7 and 9 give the batches 7, 9 and 7. A slot beyond the list keeps its handle. The
	// pointers still refer to the former materials until lookup_materials is called.
	for (unsigned i = 0; i < _batches.size(); ++i) {
		unsigned slot = _geometry->batch_ranges[i].material_index;
		if (slot < p.num_handles)
			memcpy(&_batches[i].material.handle, handles + 4 * slot, 4);
	}
}

void RenderMeshObject::set_render_job_uid_modifier(unsigned modifier)
{
	// Kept as well as applied, so that a later material lookup hashes the same modifier.
	_uid_modifier = modifier;
	for (Batch& b : _batches)
		b.render_job->uid = render_mesh_object::generate_uid(b, modifier);
}

// UPDATE_MATERIALS is not handled here, since resolving handles needs an object lookup that this
// method does not receive; set_material_handles followed by lookup_materials does that work.
void RenderMeshObject::update(unsigned type, const RenderStatePackageHeader* package, ShaderManager& shader_manager)
{
	switch (type) {
	case MeshObject::SET_VISIBILITY:
		_visibility_contexts = read<MeshObject::SetVisibilityPackage>(package).contexts;
		return;
	case MeshObject::SET_SHADER_PASS_FLAGS:
		_shader_pass_flags = read<MeshObject::SetShaderPassFlagsPackage>(package).flags;
		return;
	case MeshObject::UPDATE_RENDER_JOB_UID_MODIFIER:
		set_render_job_uid_modifier(read<MeshObject::UpdateRenderJobUidModifierPackage>(package).uid_modifier);
		return;
	case MeshObject::ADD_RESOURCE:
	case MeshObject::REMOVE_RESOURCE: {
		unsigned handle = read<MeshObject::AddRemoveResourcePackage>(package).resource_handle;
		RenderResource r(render_resource::handle_type(handle), handle);
		// Both calls return the job to use from now on, so the stored pointer has to be replaced
		// by the result.
		for (Batch& b : _batches)
			b.render_job = type == MeshObject::ADD_RESOURCE ? render_job::add_resource(_allocator, b.render_job, r)
			                                                : render_job::remove_resource(b.render_job, r);
		return;
	}
	case MeshObject::SET_EXPLICIT_SORT_VALUE:
		_explicit_sort_key = read<MeshObject::SetExplicitSortValuePackage>(package).sort_value;
		return;
	case MeshObject::UPDATE_SHADERS:
		initialize_shaders(package, shader_manager);
		return;
	default:
		return;
	}
}

void RenderMeshObject::initialize_shaders(const RenderStatePackageHeader* package, ShaderManager& shader_manager)
{
	auto p = read<MeshObject::UpdateShadersPackage>(package);
	const char* data = reinterpret_cast<const char*>(package) + p.data_offset;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	renderer::Environment env(ta);
	renderer::environment::setup_runtime(env, *render_globals::render_settings(), *render_globals::render_caps(),
	                                     *render_globals::supported_profiles());
	// num_skin_weights_intrinsic finds the geometry through this field and reads it as const
	// again. It has to be set before a shader is initialized with env.
	env.user_data = const_cast<MeshGeometry*>(_geometry);
	env.intrinsics.push_back(
	    condition_language::Intrinsic(IdString32("num_skin_weights"), &condition_intrinsics::num_skin_weights_intrinsic));
	// The intrinsics follow the template pointers directly: with 3 templates and 8-byte pointers
	// they begin 24 bytes into the data.
	const char* intrinsics = data + size_t(p.num_material_templates) * sizeof(void*);
	for (unsigned i = 0; i < p.num_intrinsics; ++i) {
		condition_language::Intrinsic in(IdString32(), nullptr);
		memcpy(static_cast<void*>(&in), intrinsics + i * sizeof(condition_language::Intrinsic), sizeof(in));
		env.intrinsics.push_back(in);
	}
	// One mark per slot, because batches sharing a slot also share its material: slots 0, 1, 0
	// lead to two initializations, not three. A slot is marked only once a batch with a resolved
	// material is found.
	Array<unsigned char> done(ta);
	done.resize(p.num_material_templates);
	// A mesh without materials has an empty list (and no storage to clear).
	if (!done.empty())
		memset(done.begin(), 0, done.size());
	for (unsigned i = 0; i < _batches.size(); ++i) {
		unsigned slot = _geometry->batch_ranges[i].material_index;
		RenderMaterial* m = _batches[i].material.render_material;
		if (slot >= p.num_material_templates || done[slot] || !m)
			continue;
		done[slot] = 1;
		const MaterialTemplate* t;
		memcpy(&t, data + size_t(slot) * sizeof(void*), sizeof(t));
		m->initialize_shader(shader_manager, t, env);
	}
}

void RenderMeshObject::write_bones(void* data, unsigned offset, const Shader& shader, const Matrix4x4& transform,
                                   const Vector<Matrix4x4>& world, unsigned bone_set, const char* variable) const
{
	// The highest bone node must be a valid index into the world matrices: node 40 needs at least
	// 41 of them. If it is not, or the bone set does not exist, the variable is left unwritten.
	if (bone_set >= _skin_data->matrix_index_sets.size() || _max_bone_node >= int(world.size()))
		return;
	// The smaller of the shader's room and the set's size wins, so a set of 75 bones in a variable
	// with room for 60 writes 60 matrices and stays inside the data block.
	unsigned n = matrices_room(shader, IdString32(variable), offset);
	unsigned set = _skin_data->matrix_index_sets[bone_set].size();
	if (set < n)
		n = set;
	skinning::calc_blend_matrices(reinterpret_cast<Matrix4x4*>(static_cast<char*>(data) + offset), transform, world,
	                              *_skin_data, bone_set, n);
}

void RenderMeshObject::render(RenderContext* rc, RenderCamera* camera, RenderDevice& device,
                              RenderResourceSet& resource_set, uint64_t sort_key,
                              const shader_helper::ExternalVariableBinder* external) const
{
	const Matrix4x4& w = _node.world();
	const Matrix4x4& lw = _node.last_world();

	const CameraFrustum::Plane& near_plane = camera->frustum().planes[CameraFrustum::NEAR_PLANE];
	// The distance of the mesh's origin from the near plane, as a fraction of the far range: 50
	// units at a far range of 1000 give 0.05.
	float sort_depth = (dot(near_plane.n, translation(w)) - near_plane.d) / camera->camera_data().far_range;
	// A camera whose projection collapses depth (equal near and far ranges,
	// ranges whose difference overflows, a flattening post-projection
	// transform: all of them a script can set) has no near plane to measure
	// from. Its draws sort as the nearest; the check below is left to a
	// depth that is not a number because of the mesh's own matrix.
	if (!camera::finite_plane(near_plane))
		sort_depth = 0.0f;
	// Moving the base forward by all the steps leaves room to add them back per batch. With 4
	// batches at depth 1 the base is 1 - 4/65536 and the last batch lands at 1 - 1/65536.
	sort_depth -= float(_batches.size()) * BATCH_DEPTH_STEP;
	// Both comparisons are false for a value that is not a number, so it passes through the clamps
	// unchanged and reaches the assertion.
	sort_depth = sort_depth > 1.0f ? 1.0f : sort_depth;
	sort_depth = sort_depth < 0.0f ? 0.0f : sort_depth;
	KV_ASSERT_TEXT(sort_depth >= 0.f && sort_depth <= 1.f, "sort_depth >= 0.f && sort_depth <= 1.f", "");

	shader_pass_branching::Flags no_branch = 0;
	// Filled once for the whole mesh; inside the loop only the resources and the material change.
	// It points at locals, so it must not outlive the call.
	shader_helper::ObjectVariableBinder::Context c;
	c.device = &device;
	c.resource_set = &resource_set;
	c.external_constants = external;
	c.bv = &_geometry->bounding_volume;
	c.branch_key = &no_branch;
	c.forward_light_flag = 0;
	c.world = w;
	c.view = camera->view();
	c.proj = camera->projection();
	c.last_world = lw;

	Matrix4x4 inv_world, inv_last_world;
	const Vector<Matrix4x4>* world_matrices = nullptr;
	const Vector<Matrix4x4>* last_world_matrices = nullptr;
	// The inverses and matrix lists are needed for bones alone, so a mesh without a skin skips the
	// cost and leaves the pointers null. The later uses are guarded by the same test.
	if (_skin_data) {
		inv_world = inverse(w);
		inv_last_world = inverse(lw);
		world_matrices = &_node.scene_graph()->world_matrices();
		last_world_matrices = &_node.scene_graph()->last_world_matrices();
	}

	const unsigned context_id = rc->shader_context();
	for (unsigned i = 0; i < _batches.size(); ++i) {
		const Batch& b = _batches[i];
		RenderMaterial* m = b.material.render_material;
		if (!m)
			continue;
		if (m->shader().n_contexts() == 0)
			return;
		ErrorContext ec_resource("When rendering resource", b.render_job->resource_tag);
		ErrorContext ec_mesh("and mesh", b.render_job->object_tag);
		ErrorContext ec_material("with material", b.render_job->batch_tag);
		if (!m->shader().has_context(context_id))
			continue;
		const ShaderTemplate::Context& sc = m->shader().context_entry(context_id);
		if (!sc.shader || !sc.resources)
			continue;
		// A local copy, because each draw points `data` at its own memory and the shader context's
		// resources are shared with other draws.
		ShaderResources resources = *sc.resources;
		c.resources = &resources;
		c.material = m;
		const float depth = sort_depth + float(i) * BATCH_DEPTH_STEP;
		// A pass flag set by either the object or the material counts.
		const shader_pass_branching::Flags pass_flags = _shader_pass_flags | m->shader_pass_flags();
		// The draw is recorded first since it returns the memory that the variables are then
		// written to. An explicit key of 0, the initial value, leaves sort_key as it was.
		void* data = rc->render(b.render_job, sc, sort_key | _explicit_sort_key, pass_flags, depth);
		if (!data)
			continue;
		resources.data = data;
		const shader_helper::ObjectVariableBinder& binder = sc.shader->object_variable_binder();
		binder.update(c);
		if (_skin_data) {
			// An offset of ~0u means that the shader does not have the variable.
			unsigned bones = binder.variable(shader_helper::BONES);
			if (bones != ~0u)
				write_bones(data, bones, *sc.shader, inv_world, *world_matrices, b.bone_set, "bones");
			unsigned last_bones = binder.variable(shader_helper::LAST_BONES);
			// The last frame's bones go with the inverse of the last world matrix; mixing in the
			// current one would add the mesh's own movement to them.
			if (last_bones != ~0u)
				write_bones(data, last_bones, *sc.shader, inv_last_world, *last_world_matrices, b.bone_set, "last_bones");
		}
	}
}

namespace render_mesh_object {

// Equal inputs in equal order give equal uids. A job with 3 resources and a material with 2
// channels hashes 4 + 3 + 2 + 1 + 1 = 11 words, or 44 bytes; without a material it is 8 words.
uint64_t generate_uid(const RenderMeshObject::Batch& batch, unsigned modifier)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> words(ta);
	const RenderJobPackage* job = batch.render_job;
	words.push_back(job->batch_info.index_offset);
	words.push_back(job->batch_info.primitives);
	words.push_back(job->batch_info.vertex_offset);
	words.push_back(job->batch_info.vertices);
	const RenderResource* resources = render_job::resources(const_cast<RenderJobPackage*>(job));
	for (unsigned i = 0; i < job->n_resources; ++i)
		words.push_back(resources[i].render_resource_handle);
	if (const RenderMaterial* m = batch.material.render_material) {
		for (const RenderMaterial::ResourceChannel& channel : m->resources())
			words.push_back(channel.resource.render_resource_handle);
		words.push_back(m->shader_name().id());
	}
	// Added with or without a material, so the modifier can tell apart draws that otherwise match.
	words.push_back(modifier);
	return murmur_hash_64(words.begin(), static_cast<int>(words.size() * sizeof(unsigned)), 0);
}

}  // namespace render_mesh_object

namespace condition_intrinsics {

// Takes no arguments from the condition. The geometry is the one initialize_shaders stored in the
// environment, and without one the answer is 0 weights.
condition_language::Value num_skin_weights_intrinsic(IdString32*, unsigned, const void* user_data)
{
	const renderer::Environment& env = renderer::intrinsics::environment(user_data);
	const MeshGeometry* g = static_cast<const MeshGeometry*>(env.user_data);
	return g ? mesh_geometry::num_skin_weights(*g) : 0;
}

}  // namespace condition_intrinsics

}  // namespace kelvaron
