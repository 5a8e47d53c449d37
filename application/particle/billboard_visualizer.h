#pragma once
// Draws the particles of one cloud as camera-facing quads: every time its
// system is drawn the visualizer runs its vertex writers over the cloud's
// drawn particles, one record each, sorts the records back to front when
// its record asks, and hands them to the billboard drawer, which writes six
// vertices per record and records the draw with the visualizer's material.

#include "application/particle/particle_system_resource.h"
#include "engine/scene/billboard_drawer.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/sort_map.h"

#include <cstdint>

namespace kelvaron {

class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderMaterial;
class RenderResourceContext;
class RenderResourceSet;
class RenderWorld;
struct Cloud;

namespace shader_helper {
class ExternalVariableBinder;
}

// An effect's materials by their ids; sorted before systems use it.
using RenderMaterialIndex = SortMap<unsigned, RenderMaterial*>;

class BillboardVisualizer {
public:
	// `record` is the visualizer record after its type word, wherever it lies
	// in the effect; it is copied, and its vertex writers are read from it.
	// Without a render world or a resource context (a system that is never
	// drawn) it allocates nothing and draws nothing.
	BillboardVisualizer(const char* record, Allocator& a, const Cloud& cloud, RenderResourceContext* rrc,
	                    RenderMaterialIndex* material_index, RenderWorld* render_world, IdString64 name);
	// The drawer's resources must have been released with destroy.
	~BillboardVisualizer();

	// Picks the effect's material or makes one of its own, and allocates the
	// drawer's resources.
	void init(const Cloud& cloud, RenderResourceContext* rrc, RenderMaterialIndex* material_index,
	          RenderWorld& render_world);
	void set_render_material_index(RenderResourceContext* rrc, RenderMaterialIndex* material_index);
	// Releases the material it made and the drawer's resources.
	void destroy(RenderResourceContext* rrc);

	// This frame's records, uploaded through rc. `system_t` is the effect's
	// age over its length; the billboards face the camera of `camera_tm`.
	void update(RenderContext* rc, float system_t, const Matrix4x4& camera_tm, uint64_t sort_key);
	// The records of update without the upload: the vertex writers run over
	// the cloud's drawn particles into `buffer` (room for that many records),
	// then, when the record asks, a copy sorted farthest first is made on
	// `temp`. Returns the records and sets n to how many the writers left.
	const char* write_records(char* buffer, float system_t, const Matrix4x4& camera_tm, Allocator& temp,
	                          unsigned& n);
	void render(RenderContext* rc, RenderCamera* camera, RenderDevice& device, RenderResourceSet& rrs, float sort_depth,
	            uint64_t sort_key, const shader_helper::ExternalVariableBinder* esc);

	const Cloud& cloud() const { return _cloud; }
	const BillboardVisualizerResource& resource() const { return _resource; }
	// The material drawn with: the effect's, the visualizer's own, or null.
	RenderMaterial* material() const { return _batch.material; }
	bool owns_material() const { return _material != nullptr; }
	const billboard_drawer::BillboardBatch& batch() const { return _batch; }
	// The shader a visualizer that makes its own material asks for.
	static IdString32 shader_name(const BillboardVisualizerResource& resource);

	BillboardVisualizer(const BillboardVisualizer&) = delete;
	BillboardVisualizer& operator=(const BillboardVisualizer&) = delete;

private:
	// The writers' per-particle state, zero.
	void clear_storage();

	BillboardVisualizerResource _resource;
	const char* _record;
	Allocator& _allocator;
	RenderMaterial* _material;
	billboard_drawer::ConstantData _cd;
	billboard_drawer::BillboardBatch _batch;
	unsigned _position_offset;
	const Cloud& _cloud;
	RenderWorld* _render_world;
	Array<char> _storage_data;
	IdString64 _name;
	bool _allocated;
};

namespace billboard_records {

// Copies n records of `stride` bytes into `sorted` in order of depth along
// the viewing direction of the camera at camera_tm, the farthest first (equal
// depths in any order); the depth is that of the three floats at
// position_offset of each record. The keys come from the calling thread's
// temporary memory.
void sort_back_to_front(const char* records, unsigned n, unsigned stride, unsigned position_offset,
                        const Matrix4x4& camera_tm, char* sorted);

}  // namespace billboard_records

}  // namespace kelvaron
