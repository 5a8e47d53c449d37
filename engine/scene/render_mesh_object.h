#pragma once
// The render-side half of a mesh object: one render job per batch range of
// the geometry with the render material of its slot, the state mirrored from
// the main thread, and the recording of the mesh's draws (sort depth,
// per-object constants and, for skinned meshes, the skinning matrices
// written straight into each draw's constants).

#include "engine/renderer/device/render_job.h"
#include "engine/renderer/render_object.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/collection/vector.h"
#include "foundation/utility/condition_language.h"

#include <cstdint>

namespace kelvaron {

class MeshObject;
class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderMaterial;
class RenderResourceSet;
class Shader;
class ShaderManager;
struct MeshGeometry;
struct SkinData;

namespace shader_helper {
class ExternalVariableBinder;
}

class RenderMeshObject : public RenderObject {
public:
	// The render object type of mesh objects, given when types are registered.
	static unsigned TYPE;

	struct Batch {
		Batch() : render_job(nullptr) {}

		RenderJobPackage* render_job;  // owned
		// The main-thread material's render handle, and the render material
		// that lookup_materials finds for it (null until then).
		struct {
			unsigned handle = RenderStateObject::NOT_INITIALIZED;
			RenderMaterial* render_material = nullptr;
		} material;
		unsigned bone_set = 0;
	};

	// Built on the main thread when the mesh object is attached, after its
	// materials have render handles; queues the mesh's first UPDATE_SHADERS.
	RenderMeshObject(Allocator& a, MeshObject& mesh, IdString64 resource_name);
	~RenderMeshObject() override;

	// Each batch's material handle becomes the render material the lookup
	// finds, and the batch's uid is computed again.
	void lookup_materials(RenderObjectLookup* lookup);
	// Each batch takes the handle of its slot from an UPDATE_MATERIALS
	// package; lookup_materials must follow.
	void set_material_handles(const RenderStatePackageHeader* update_materials);
	void set_render_job_uid_modifier(unsigned modifier);
	using RenderObject::update;
	// Applies one mesh object package (UPDATE_MATERIALS is the render world's).
	void update(unsigned type, const RenderStatePackageHeader* package, ShaderManager& shader_manager);
	void set_shader_pass_flags(const uint64_t& flags) { _shader_pass_flags = flags; }

	// Records one draw per batch (and applicable pass) into rc. Changes
	// nothing in the object, so several jobs may record it at once.
	void render(RenderContext* rc, RenderCamera* camera, RenderDevice& device, RenderResourceSet& resource_set,
	            uint64_t sort_key, const shader_helper::ExternalVariableBinder* external) const;

	unsigned flags() const { return _flags; }
	uint8_t visibility_contexts() const { return _visibility_contexts; }
	uint64_t shader_pass_flags() const { return _shader_pass_flags; }
	uint64_t explicit_sort_key() const { return _explicit_sort_key; }
	RenderSceneGraph::Handle& node() { return _node; }
	const RenderSceneGraph::Handle& node() const { return _node; }
	const MeshGeometry* geometry() const { return _geometry; }
	const SkinData* skin_data() const { return _skin_data; }
	const Vector<Batch>& batches() const { return _batches; }
	// For render plugs that extend the mesh's draws (render thread).
	Vector<Batch>& batches() { return _batches; }
	const Matrix4x4& world() const { return _node.world(); }
	const Matrix4x4& last_world() const { return _node.last_world(); }

	RenderMeshObject(const RenderMeshObject&) = delete;
	RenderMeshObject& operator=(const RenderMeshObject&) = delete;

private:
	void initialize_shaders(const RenderStatePackageHeader* package, ShaderManager& shader_manager);
	void write_bones(void* data, unsigned offset, const Shader& shader, const Matrix4x4& transform,
	                 const Vector<Matrix4x4>& world, unsigned bone_set, const char* variable) const;

	Allocator& _allocator;
	RenderSceneGraph::Handle _node;
	const MeshGeometry* _geometry;
	const SkinData* _skin_data;
	Vector<Batch> _batches;
	unsigned _flags;
	uint8_t _visibility_contexts;
	uint64_t _shader_pass_flags;
	unsigned _uid_modifier;
	uint64_t _explicit_sort_key;
	// The largest node index the skin names: skinning is skipped when the
	// render scene graph holds fewer matrices.
	int _max_bone_node;
};

namespace render_mesh_object {

// The identity of a batch's draw for the device: its triangle range, its
// resources, its material's resources and shader, and the modifier.
uint64_t generate_uid(const RenderMeshObject::Batch& batch, unsigned modifier);

}  // namespace render_mesh_object

namespace condition_intrinsics {

// "num_skin_weights": the blend weights per vertex of the mesh geometry that
// the environment's user data points at.
condition_language::Value num_skin_weights_intrinsic(IdString32* args, unsigned n_args, const void* user_data);

}  // namespace condition_intrinsics

}  // namespace kelvaron
