#pragma once
// Draws one mesh per drawn particle of a cloud: the vertex writers fill one
// record per particle, from which each instance is placed, oriented and
// scaled, and every batch range of the mesh is drawn for every instance with
// the material the particle world's mesh database holds for it.

#include "application/particle/visualizer_records.h"
#include "engine/renderer/device/render_job.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class MeshObject;
class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderMaterial;
class RenderResourceSet;
class RenderWorld;
struct Cloud;

namespace shader_helper {
class ExternalVariableBinder;
}

// A mesh of a unit with a material, as effects use it, kept by the particle
// world: the mesh object and one render material per batch range.
struct RenderMeshDatabaseEntry {
	explicit RenderMeshDatabaseEntry(Allocator& a) : mesh_object(nullptr), materials(a) {}
	IdString64 unit;
	IdString32 mesh;
	IdString64 material;
	const MeshObject* mesh_object;
	Array<const RenderMaterial*> materials;
};

using RenderMeshDatabase = Array<RenderMeshDatabaseEntry*>;

// The first entry whose three names match, or null.
const RenderMeshDatabaseEntry* mesh_database_lookup(const RenderMeshDatabase& md, IdString64 unit, IdString32 mesh,
                                                    IdString64 material);

class MeshVisualizer {
public:
	struct Batch {
		explicit Batch(Allocator& a) : render_job(a), material(nullptr) {}
		RenderJob render_job;
		const RenderMaterial* material;
	};

	// `record` is the visualizer record after its type word; it is copied.
	MeshVisualizer(const char* record, Allocator& a, RenderWorld* render_world, const RenderMeshDatabase& md,
	               const Cloud& cloud);

	// Runs the vertex writers over the cloud's drawn particles.
	void update(float system_t, const Matrix4x4& camera_tm);
	// One draw per batch range and drawn particle; nothing without a mesh
	// database entry for the record's unit, mesh and material.
	void render(RenderContext* rc, RenderCamera* camera, RenderDevice& device, RenderResourceSet& rrs,
	            uint64_t sort_key, const shader_helper::ExternalVariableBinder* external_constants);

	const Cloud& cloud() const { return _cloud; }
	const MeshVisualizerResource& resource() const { return _resource; }
	// The world transform of drawn particle i, from its record as the writers left it.
	Matrix4x4 instance_transform(unsigned i) const;

	MeshVisualizer(const MeshVisualizer&) = delete;
	MeshVisualizer& operator=(const MeshVisualizer&) = delete;

private:
	MeshVisualizerResource _resource;
	const char* _record;
	Allocator& _allocator;
	const Cloud& _cloud;
	Array<char> _particles;
	const RenderMeshDatabase& _mesh_database;
	visualizer_records::VertexOffsets _offsets;
	Vector<Batch> _batches;
	Array<char> _storage_data;
};

}  // namespace kelvaron
