#pragma once
// Which quadtree nodes of a terrain are drawn this view: nodes outside the
// cull camera's frustum are dropped with their subtrees, nodes far enough
// from the level-of-detail camera are drawn whole, nearer ones split.

#include "application/terrain/terrain_data.h"
#include "engine/culling/culling_object.h"
#include "engine/scene/camera_data.h"
#include "foundation/collection/array.h"
#include "foundation/math/matrix4x4i.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron::terrain {

struct Patch {
	Vector2 scale;   // node size in terrain space
	Vector2 offset;  // node centre in terrain space
	uint32_t indirection_subd_level;
	uint32_t subd_level;  // depth in the quadtree, root 0
	float height_min;
	float height_max;
	float start_morph;
	float morph_distance;
	// Signed distance of the node centre from the view camera's near plane.
	float camera_distance;
	culling::Object cullable_object;
};

using Patches = Array<Patch>;

// Appends the patches of node `index` and its descendants, depth first. The
// quadtree must have passed the load checks (children after their parent).
void select_nodes(Patches* output, const Node* input, uint32_t index, Vector3 origo, Vector2 size, uint32_t subd,
                  const Matrix4x4I& view_proj, const Vector3& lod_camera_pos,
                  const CameraFrustum::Plane& view_near_plane, float terrain_size);

// The eight-corner frustum test of the object's box under view_proj: sets
// PASSED_CULLING when inside, and the screen extents in every case.
bool inside_view_frustum(culling::Object& object, const Matrix4x4I& view_proj);

// Front to back by camera distance.
struct DepthSortPredicate {
	bool operator()(const Patch& a, const Patch& b) const { return a.camera_distance < b.camera_distance; }
};

}  // namespace kelvaron::terrain
