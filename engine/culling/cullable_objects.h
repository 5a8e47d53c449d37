#pragma once
// One set of cullable objects of a render-side world: the visible list that
// culling runs over, a hidden list, a lookup from object id to place, and per
// render scene graph the ids bound to its nodes so moved nodes refresh matrices.

#include "engine/culling/culling_object.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron::culling {

class CullableObjects {
public:
	struct ObjectLookup {
		uint32_t object_idx;
		uint32_t node_idx;
		uint32_t sg_handle;
		bool visible;
	};
	using ObjectLUT = Array<ObjectLookup>;
	using ObjectLUTIndices = Array<uint32_t>;
	using SceneGraphLUT = Vector<ObjectLUTIndices>;

	explicit CullableObjects(Allocator& a);
	~CullableObjects();

	// Adds o to the visible list, bound to the node (index and graph render handle).
	void add(const Object& o, RenderSceneGraph::Handle& node);
	void remove(uint32_t object_id);
	// Moves the object between the lists and sets or clears VISIBLE.
	void set_visibility(uint32_t object_id, bool visible);
	void set_bounding_box(uint32_t object_id, Vector4I min, Vector4I max);
	// Copies the world matrices of the graph's dirty nodes into the objects bound to them.
	void update(uint32_t sg_handle, RenderSceneGraph* rsg);
	const Objects& objects() const { return _visible_objects; }

	CullableObjects(const CullableObjects&) = delete;
	CullableObjects& operator=(const CullableObjects&) = delete;

private:
	Objects& list(bool visible) { return visible ? _visible_objects : _hidden_objects; }
	// Swap-erases element i of the list and repoints the object moved into the hole.
	void erase_from(Objects& objects, uint32_t i);

	TraceAllocator _allocator;
	Objects _visible_objects;
	Objects _hidden_objects;
	ObjectLUT _object_lut;
	SceneGraphLUT _scene_graph_lut;
};

}  // namespace kelvaron::culling
