/*
 * Turns local transforms into world matrices in one forward sweep over the node arrays. A node is
 * recomputed when it or its internal parent is flagged dirty, and recomputing sets its own flag,
 * so a change travels down a chain without recursion. This relies on parents being stored before
 * their children. The three passes differ in how they treat external nodes and matrices written
 * from outside, and share one ending that hands the flags on and clears them.
 */
#include "engine/scene/scene_graph_transform.h"

namespace kelvaron {

namespace scene_graph_transform_internal {

using Parent = SceneGraphData::Parent;

// world = matrix4x4(local) * parent_world. The local matrix's last column is
// (0, 0, 0, 1), so its axis rows need only the parent's axes.
inline void compose(const LocalTransform& l, const Matrix4x4& p, Matrix4x4& out)
{
	const __m128 p0 = _mm_loadu_ps(p.v), p1 = _mm_loadu_ps(p.v + 4), p2 = _mm_loadu_ps(p.v + 8),
	             p3 = _mm_loadu_ps(p.v + 12);
	const Vector3* rows[3] = {&l.rot.x, &l.rot.y, &l.rot.z};
	const float s[3] = {l.scale.x, l.scale.y, l.scale.z};
	for (unsigned i = 0; i < 3; ++i) {
		const Vector3& r = *rows[i];
		__m128 sum = _mm_mul_ps(_mm_set1_ps(r.x * s[i]), p0);
		sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(r.y * s[i]), p1));
		sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(r.z * s[i]), p2));
		_mm_storeu_ps(out.v + 4 * i, sum);
	}
	__m128 t = _mm_mul_ps(_mm_set1_ps(l.pos.x), p0);
	t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(l.pos.y), p1));
	t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(l.pos.z), p2));
	// Only the position row takes the parent's translation: position (1, 2, 3) under unturned,
	// unscaled axes at (10, 0, 0) gives (11, 2, 3).
	_mm_storeu_ps(out.v + 12, _mm_add_ps(t, p3));
}

inline void recompute(SceneGraphData* data, LocalTransform* local, const Parent& p, Matrix4x4* world, unsigned i)
{
	data->_dirty_flags.set(static_cast<int>(i));
	if (p.is_internal())
		compose(local[i], world[p.index], world[i]);
	else
		world[i] = matrix4x4(local[i]);
}

inline bool needs_recompute(const SceneFlags& dirty, const Parent& p, unsigned i)
{
	// In a chain 0, 1, 2 with only 0 flagged, recomputing 0 lets 1 pass, and the flag then set on
	// 1 lets 2 pass. The link type is tested first because an external node's index counts in
	// another graph.
	return dirty.is_set(static_cast<int>(i)) || (p.is_internal() && dirty.is_set(p.index));
}

inline void finish(SceneGraphData* data, SceneFlags* dirty_export)
{
	if (dirty_export)
		dirty_export->merge(data->_dirty_flags);
	data->_dirty_flags.clear();
}

}  // namespace scene_graph_transform_internal

void scene_graph_transform(SceneGraphData* data, LocalTransform* local, SceneGraphData::Parent* parent,
                           Matrix4x4* world, SceneFlags* dirty_export)
{
	using namespace scene_graph_transform_internal;
	// Nothing flagged means nothing to recompute anywhere.
	if (data->_dirty_flags.is_any_set()) {
		const unsigned n = data->_n;
		for (unsigned i = 0; i < n; ++i) {
			const Parent p = parent[i];
			if (p.is_external())
				continue;
			if (needs_recompute(data->_dirty_flags, p, i))
				recompute(data, local, p, world, i);
		}
	}
	finish(data, dirty_export);
}

void scene_graph_transform_with_external(SceneGraphData* data, LocalTransform* local, SceneGraphData::Parent* parent,
                                         Matrix4x4* world, SceneFlags* dirty_export)
{
	using namespace scene_graph_transform_internal;
	const unsigned n = data->_n;
	for (unsigned i = 0; i < n; ++i) {
		const Parent p = parent[i];
		if (p.is_external()) {
			// These flags say nothing about movement in the other graph, so the node is flagged
			// unconditionally, which also carries its children along.
			data->_dirty_flags.set(static_cast<int>(i));
			compose(local[i], data->_external_world[p.index], world[i]);
		} else if (needs_recompute(data->_dirty_flags, p, i)) {
			recompute(data, local, p, world, i);
		}
	}
	finish(data, dirty_export);
}

void scene_graph_transform_with_world_transforms(SceneGraphData* data, LocalTransform* local,
                                                 SceneGraphData::Parent* parent, Matrix4x4* world, unsigned root,
                                                 SceneFlags* world_transforms, SceneFlags* dirty_export)
{
	using namespace scene_graph_transform_internal;
	const unsigned n = data->_n;
	for (unsigned i = root; i < n; ++i) {
		const Parent p = parent[i];
		if (world_transforms->is_set(static_cast<int>(i))) {
			data->_dirty_flags.set(static_cast<int>(i));
			// This is world = local * parent_world solved for local. The parent lies earlier in
			// the arrays, so its matrix is already settled.
			if (p.is_internal())
				local[i] = local_transform(world[i] * inverse(world[p.index]));
			else
				local[i] = local_transform(world[i]);
		} else if (!p.is_external() && needs_recompute(data->_dirty_flags, p, i)) {
			recompute(data, local, p, world, i);
		}
	}
	finish(data, dirty_export);
}

}  // namespace kelvaron
