#pragma once
// The render-side half of a LOD object: culled as one object, and asked each
// time it is visible which of its steps' meshes to draw for the height its
// node's cube projects to on screen.

#include "engine/renderer/render_object.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4i.h"

#include <cstdint>

namespace kelvaron {

class LODObject;
class MeshObject;
struct BoundingVolume;

class RenderLODObject : public RenderObject {
public:
	static unsigned TYPE;
	static constexpr unsigned NO_STATIC_SELECT = 0xFFFFFFFFu;

	struct Object {
		unsigned type;
		// The mesh's render handle until patch_render_handles, its object-table slot after.
		unsigned id;
	};
	struct Step {
		explicit Step(Allocator& a) : objects(a) {}
		float visible_height_range[2] = {0.0f, 0.0f};
		Vector<Object> objects;
	};

	// Main thread, while the world render interface registers the object; the
	// step meshes must be registered already.
	RenderLODObject(LODObject& lod, Vector<MeshObject*>& meshes, Allocator& a);
	~RenderLODObject() override = default;

	// Render thread, when the CREATE record is applied: the node's scene graph
	// and every step mesh's slot in the object table.
	void patch_render_handles(RenderObjectLookup* rol);
	// SET_STATIC_SELECT, SET_BOUNDING_VOLUME and SET_NODE; visibility is the
	// render world's.
	void update(unsigned message, const RenderStatePackageHeader* package, RenderObjectLookup* rol);
	void set_bounding_volume(const BoundingVolume& bv);

	// Appends the object-table slots of the meshes to draw. Keeps no state, so
	// jobs may call it at once on one object.
	void select(const Matrix4x4I* view_proj, Array<unsigned>& output, float lod_scale) const;

	const Vector4I& bv_min() const { return _bv_min; }
	const Vector4I& bv_max() const { return _bv_max; }
	float radius() const { return _radius; }
	RenderSceneGraph::Handle& node() { return _node; }
	const RenderSceneGraph::Handle& node() const { return _node; }
	unsigned flags() const { return _flags; }
	bool has_static_select() const { return _static_select != NO_STATIC_SELECT; }
	// Whether the node names a matrix of a resolved scene graph.
	bool node_resolved() const;
	// Whether the render world added the object to the culling lists of its
	// flags: it cannot without a node to follow.
	bool in_culling_lists() const { return _in_culling_lists; }
	void set_in_culling_lists(bool in) { _in_culling_lists = in; }
	unsigned static_select() const { return _static_select; }
	const Vector<Step>& steps() const { return _steps; }

	RenderLODObject(const RenderLODObject&) = delete;
	RenderLODObject& operator=(const RenderLODObject&) = delete;

private:
	RenderSceneGraph::Handle _node;
	Vector4I _bv_min;
	Vector4I _bv_max;
	float _radius;
	unsigned _flags;
	unsigned _static_select;
	Vector<Step> _steps;
	bool _in_culling_lists;
};

namespace lod_object {

// The height, as a fraction of the screen's, of a cube of half-size r around
// the origin of a node at world matrix tm, projected by view_proj; at most 1.
// No corner is clipped against the camera.
float screen_height(const Matrix4x4I& view_proj, const Matrix4x4I& tm, float r);

}  // namespace lod_object

}  // namespace kelvaron
