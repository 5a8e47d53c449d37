#pragma once
// The render-thread half of the decal drawers: one fixed ring of decal
// vertices per drawer, new decals overwriting the oldest, drawn each pass in
// runs of neighbouring surfaces that share one window of instance matrices.

#include "application/rendering/decal_drawer_packages.h"
#include "application/world/render_plug_interface.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "foundation/collection/array.h"
#include "foundation/collection/deque.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class RenderMaterial;

class RenderDecalDrawerManager {
public:
	// Instance matrices uploaded for one draw.
	static constexpr unsigned MAX_SURFACES_PER_BATCH = 50;
	// Ring bytes per vertex: the vertex and its instance id.
	static constexpr unsigned POOL_BYTES_PER_VERTEX = 48;

	// What the main side tells about each drawer, in drawer-handle order.
	struct DrawerSetup {
		unsigned material_handle;
		float sustain;
		float release;
		unsigned pool_size;
	};

	struct Surface {
		unsigned decal_handle;
		unsigned instance_id;
		RenderSceneGraph::Handle sg_handle;
		unsigned voffset;
		unsigned vertices;
		float time;
		Matrix4x4 projector_transform;
	};

	struct Drawer {
		explicit Drawer(Allocator& a);

		unsigned material_handle;
		RenderMaterial* material;
		float sustain;
		float release;
		RenderJob job;
		unsigned write_voffset;
		unsigned n_vertices;
		VertexStream vstream;
		Array<char> vdata;
		bool vdirty;
		VertexStream istream;
		Array<char> idata;
		bool idirty;
		Deque<Surface> surfaces;
		unsigned instance_id;
	};

	// One run of ring vertices drawn with the window of instance matrices
	// starting at `window` (a multiple of MAX_SURFACES_PER_BATCH).
	struct Draw {
		unsigned vertex_offset;
		unsigned vertices;
		unsigned window;
		unsigned first_matrix;  // index into the pass's matrices of the window's first
		float depth;
	};

	RenderDecalDrawerManager(Allocator& a, const DrawerSetup* drawers, unsigned n_drawers);
	~RenderDecalDrawerManager();

	void alloc_resources(RenderResourceContext* rrc);
	void dealloc_resources(RenderResourceContext* rrc);
	void lookup_renderables(RenderWorld* world);
	// `package` is the payload of one package of the main side; `params` may
	// lack an object lookup, which leaves decals without a resolved node.
	void update(unsigned type, const RenderStatePackageHeader* package, RenderPlugInterface::UpdateParameters* params);
	void render(RenderPlugInterface::RenderParameters* params);

	// One pass over drawer d, as render does it: ages the surfaces, pops the
	// hidden or expired ones at the front, fills `matrices` with the instance
	// matrices from the window of the oldest surface on and appends the runs to
	// draw, each at `depth`, which steps down by 2^-16 per draw.
	void plan(unsigned d, float* depth, Vector<Matrix4x4>& matrices, Vector<Draw>& draws);

	unsigned num_drawers() const { return _decal_drawers.size(); }
	Drawer& drawer(unsigned d) { return *_decal_drawers[d]; }
	const VertexDeclaration& vertex_declaration() const { return _vertex_declaration; }
	bool active(unsigned decal_handle) const
	{
		return decal_handle < _active_handles.size() && _active_handles[decal_handle];
	}
	const Vector3* custom_params(unsigned decal_handle) const
	{
		return decal_handle < _custom_params.size() ? &_custom_params[decal_handle] : nullptr;
	}
	float delta_time() const { return _delta_time; }

	RenderDecalDrawerManager(const RenderDecalDrawerManager&) = delete;
	RenderDecalDrawerManager& operator=(const RenderDecalDrawerManager&) = delete;

private:
	void add_decal(const decal::DecalPackage& p, RenderPlugInterface::UpdateParameters* params);

	Allocator& _allocator;
	Array<Drawer*> _decal_drawers;
	VertexDeclaration _vertex_declaration;
	Array<bool> _active_handles;
	float _delta_time;
	Array<Vector3> _custom_params;
};

}  // namespace kelvaron
