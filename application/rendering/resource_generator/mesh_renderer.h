#pragma once
// "mesh_renderer": draws one mesh of a loaded unit resource with a material of
// the run's shading environment, through the run's camera, into named
// targets. The draw refers to the geometry the unit resource owns, so it is
// rebuilt whenever that resource is reloaded.

#include "application/rendering/resource_generator/generator_targets.h"
#include "application/rendering/resource_generator/modifier_base.h"
#include "application/rendering/resource_generator/resource_generator_io.h"
#include "engine/renderer/device/render_job.h"

namespace kelvaron {

class ConstConfigItem;
class RenderContext;
class ResourceManager;
class UnitResource;
struct MeshGeometry;

namespace resource_generator {

// The geometry of the unit's first mesh object (in stored order) named
// `mesh`; null when it has none.
const MeshGeometry* lookup_mesh_geometry(const UnitResource& ur, IdString32 mesh);
// Makes `job` draw the whole geometry once: resources vertex stream, index
// stream, declaration; a triangle list of indices / 3 triangles.
void job_from_geometry(RenderJob& job, const MeshGeometry& geometry);

class MeshRenderer : public ModifierBase {
public:
	explicit MeshRenderer(Allocator& a);

	// The unit resource must be loaded already; without a resource manager
	// there is nothing to draw.
	void load(const ConstConfigItem& cci, ResourceManager* rm);
	void render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io);
	void reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource) override;

	const RenderJob& batch() const { return _batch; }
	IdString32 output(unsigned slot) const { return _dest_rt[slot]; }

private:
	// Rebuilds the draw from the unit; a unit without the mesh leaves none.
	void build(const UnitResource* ur);

	IdString32 _dest_rt[generator_targets::MAX_RENDER_TARGETS];
	IdString32 _depth_stencil_target;
	IdString64 _unit_resource;
	IdString32 _material;
	IdString32 _mesh_name;
	RenderJob _batch;
	bool _missing_view_reported;
};

}  // namespace resource_generator

}  // namespace kelvaron
