/*
 * Keeps each object in one of two dense arrays, visible or hidden, and finds it through a table
 * indexed by object id. A second table, indexed by scene graph handle, lists the ids to visit when
 * that graph's nodes move. Erasing shifts places, so each change to the arrays is matched in the
 * id table.
 */
#include "engine/culling/cullable_objects.h"

#include "foundation/collection/swap_erase.h"

namespace kelvaron::culling {

CullableObjects::CullableObjects(Allocator& a)
    : _allocator("CullableObjects", a, true), _visible_objects(_allocator), _hidden_objects(_allocator),
      _object_lut(_allocator), _scene_graph_lut(_allocator)
{
}

// Members go in reverse order: the containers, then the trace allocator that checks them.
CullableObjects::~CullableObjects() = default;

void CullableObjects::add(const Object& o, RenderSceneGraph::Handle& node)
{
	const uint32_t index = _visible_objects.size();
	// Ids index the table directly, so its size follows the largest id, not the object count: a
	// first id of 9 makes ten entries.
	if (o.id >= _object_lut.size())
		_object_lut.resize(o.id + 1);
	ObjectLookup& ol = _object_lut[o.id];
	ol.object_idx = index;
	ol.node_idx = static_cast<uint32_t>(node.index());
	ol.sg_handle = node.scene_graph_handle();
	ol.visible = true;
	_visible_objects.push_back(o);
	if (ol.sg_handle >= _scene_graph_lut.size())
		_scene_graph_lut.resize(ol.sg_handle + 1);
	_scene_graph_lut[ol.sg_handle].push_back(o.id);
}

void CullableObjects::erase_from(Objects& objects, uint32_t i)
{
	swap_erase(objects, i);
	// With five objects, erasing place 1 brings the one from place 4 there and its entry becomes
	// 1; erasing place 4 moves nothing.
	if (i < objects.size())
		_object_lut[objects[i].id].object_idx = i;
}

void CullableObjects::remove(uint32_t object_id)
{
	const ObjectLookup ol = _object_lut[object_id];
	erase_from(list(ol.visible), ol.object_idx);
	ObjectLUTIndices& ids = _scene_graph_lut[ol.sg_handle];
	for (uint32_t k = 0; k < ids.size(); ++k) {
		if (ids[k] == object_id) {
			swap_erase(ids, k);
			break;
		}
	}
}

void CullableObjects::set_visibility(uint32_t object_id, bool visible)
{
	ObjectLookup& ol = _object_lut[object_id];
	if (ol.visible == visible)
		return;
	Objects& source = list(ol.visible);
	Objects& destination = list(visible);
	Object o = source[ol.object_idx];
	if (visible)
		o.visibility_flag |= VISIBLE;
	else
		o.visibility_flag &= static_cast<uint8_t>(~VISIBLE);
	ol.visible = visible;
	destination.push_back(o);
	// object_idx must still name the old place here; the new one, the end of the destination, is
	// stored only afterwards.
	erase_from(source, ol.object_idx);
	ol.object_idx = destination.size() - 1;
}

void CullableObjects::set_bounding_box(uint32_t object_id, Vector4I min, Vector4I max)
{
	const ObjectLookup& ol = _object_lut[object_id];
	Object& o = list(ol.visible)[ol.object_idx];
	o.min = min;
	o.max = max;
}

void CullableObjects::update(uint32_t sg_handle, RenderSceneGraph* rsg)
{
	if (sg_handle >= _scene_graph_lut.size())
		return;
	const SceneFlags dirty = rsg->dirty_flags();
	if (!dirty.is_any_set())
		return;
	const Vector<Matrix4x4>& world = rsg->world_matrices();
	for (uint32_t id : _scene_graph_lut[sg_handle]) {
		const ObjectLookup& ol = _object_lut[id];
		if (!dirty.is_set(static_cast<int>(ol.node_idx)))
			continue;
		// Hidden objects are refreshed too, so their matrices are current when they are shown
		// again.
		list(ol.visible)[ol.object_idx].m = matrix4x4i(world[ol.node_idx]);
	}
}

}  // namespace kelvaron::culling
