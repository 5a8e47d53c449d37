#pragma once
// The render-side half of a terrain: each view it selects the quadtree nodes
// to draw, culls them (frustum, then occluders when there are any), sorts them
// front to back and draws them all with one instanced draw of a constant grid
// patch, one 32-byte instance record per patch.

#include "application/terrain/terrain_object.h"
#include "application/terrain/terrain_patch_selection.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/render_object.h"
#include "engine/renderer/resources/index_stream.h"
#include "engine/renderer/resources/raw_buffer.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/collection/sort_map.h"

#include <cstdint>

namespace kelvaron {

class JobManager;
class LineObject;
class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderInterface;
class RenderMaterial;
class RenderResourceContext;
class RenderResourceSet;
class WorldRenderInterface;
namespace shader_helper {
class ExternalVariableBinder;
}
namespace culling {
struct PrepareOccludersIO;
}

class RenderTerrainObject : public RenderObject {
public:
	static unsigned TYPE;

	union Material {
		unsigned handle;
		RenderMaterial* ptr;
	};

	struct ConstantPatchData {
		explicit ConstantPatchData(Allocator& a) : vertices(a), indices(a), instance_data(a) {}
		VertexStream vertex_stream;
		IndexStream index_stream;
		Array<char> vertices;
		Array<char> indices;
		VertexDeclaration vertex_declaration;
		Array<char> instance_data;
		RawBuffer instance_buffer;
	};

	struct RenderParams {
		RenderContext* rc = nullptr;
		RenderDevice* device = nullptr;
		RenderResourceSet* rrs = nullptr;
		RenderCamera* view_camera = nullptr;
		RenderCamera* cull_camera = nullptr;
		RenderCamera* lod_camera = nullptr;
		uint64_t sort_key = 0;
		const shader_helper::ExternalVariableBinder* external_constants = nullptr;
		JobManager* job_manager = nullptr;
		culling::PrepareOccludersIO* occlusion_culling = nullptr;
	};

	// The record each drawn patch gets in the instance buffer ("idata").
	struct InstanceData {
		float node_pos[2];
		float node_size[2];
		float start_morph;
		float morph_distance;
		float scale;
		float lod;
	};
	static_assert(sizeof(InstanceData) == 32);

	// Main thread, while the world render interface registers the terrain.
	RenderTerrainObject(TerrainObject& terrain, RenderInterface* ri, WorldRenderInterface* wri, Allocator& allocator);
	~RenderTerrainObject() override;

	// Render thread, when the CREATE record is applied. A handle that does not
	// name a render material leaves its entry without one.
	void patch_materials(RenderObjectLookup* lookup);
	void alloc_resources(RenderResourceContext* rrc) override;
	void dealloc_resources(RenderResourceContext* rrc) override;
	// LAYERS_DATA and SET_SHADER_PASS_FLAGS; every other package is ignored.
	void update(unsigned message, const RenderStatePackageHeader* package) override;

	// Records the terrain's draw for one view. Uses the object's instance data
	// as scratch: calls on one object must not overlap.
	void render(RenderParams* params);

	const Matrix4x4& world() const { return _node.world(); }
	RenderSceneGraph::Handle& node() { return _node; }
	unsigned flags() const { return _flags; }
	const BoundingVolume& bounding_volume() const { return _bounding_volume; }
	void set_debug_lines(LineObject* lines) { _debug_lines = lines; }
	// Whether the render world added the terrain to the lists of its flags.
	bool in_culling_lists() const { return _in_culling_lists; }
	void set_in_culling_lists(bool in) { _in_culling_lists = in; }
	const TerrainObject::LayersData& layers() const { return _layers; }
	uint64_t shader_pass_flags() const { return _shader_pass_flags; }
	const ConstantPatchData& patch() const { return _patch; }
	const RenderJob& job() const { return _job; }
	const SortMap<IdString32, Material>& materials() const { return _materials; }

	RenderTerrainObject(const RenderTerrainObject&) = delete;
	RenderTerrainObject& operator=(const RenderTerrainObject&) = delete;

private:
	// The patches to draw this view, culled and sorted; false for none.
	bool select_patches(const RenderParams& p, const Matrix4x4& wtm, const Vector3& lod_camera_pos,
	                    terrain::Patches& patches) const;

	Allocator& _allocator;
	RenderInterface* _ri;
	RenderSceneGraph::Handle _node;
	BoundingVolume _bounding_volume;
	unsigned _flags;
	const Vector<terrain::Node>* _nodes;
	TerrainObject::LayersData _layers;
	uint64_t _shader_pass_flags;
	SortMap<IdString32, Material> _materials;
	LineObject* _debug_lines;
	RenderJob _job;
	ConstantPatchData _patch;
	bool _in_culling_lists;
};

namespace render_terrain_object {

// clamp(average / far_range, 0, 1): the depth a terrain's draw sorts at.
float sort_depth(float average_depth, float far_range);

}  // namespace render_terrain_object

}  // namespace kelvaron
