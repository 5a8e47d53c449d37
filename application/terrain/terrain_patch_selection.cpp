/*
 * Walks the terrain quadtree from a given node and collects the patches to draw. Each node's box
 * is first tested against the frustum, then its distance to the level-of-detail camera decides
 * between emitting it and recursing into its four children. The culling result travels with the
 * patch, so the test has to run before the object is copied.
 */
#include "application/terrain/terrain_patch_selection.h"

#include <cmath>

namespace kelvaron::terrain {

namespace terrain_patch_selection_internal {

// Clip coordinates of the four corners (x0|x1, y0|y1) at height z, as four
// lanes each of x, y, z and w.
struct Corners {
	Vector4I x, y, z, w;
};

// Computes x * clip.x + y * clip.y + z * clip.z + clip.t for four corners at once, one output
// component per call of the lambda. Adding clip.t unscaled treats each corner as a point with w =
// 1.
Corners corners_at(const Matrix4x4I& clip, const Vector4I& xs, const Vector4I& ys, float z)
{
	const Vector4I zs = vector4i_splat(z);
	auto lane = [&](auto component) {
		return add(add(multiply(xs, component(clip.x)), multiply(ys, component(clip.y))),
		           add(multiply(zs, component(clip.z)), component(clip.t)));
	};
	return {lane([](const Vector4I& v) { return splat<0>(v); }), lane([](const Vector4I& v) { return splat<1>(v); }),
	        lane([](const Vector4I& v) { return splat<2>(v); }), lane([](const Vector4I& v) { return splat<3>(v); })};
}

// Whether any lane of a is below the same lane of b; a NaN satisfies nothing.
int lt_mask(const Vector4I& a, const Vector4I& b) { return _mm_movemask_ps(_mm_cmplt_ps(a.v, b.v)); }

}  // namespace terrain_patch_selection_internal

using namespace terrain_patch_selection_internal;

// For each of the six planes at least one corner must lie strictly on the inner side. If all eight
// corners have x below -w, tests[0] stays 0 and the box is rejected. The test is conservative: a
// box outside the frustum can still pass when no single plane has all its corners outside.
bool inside_view_frustum(culling::Object& object, const Matrix4x4I& view_proj)
{
	const Matrix4x4I clip = multiply(object.m, view_proj);
	const float x0 = get_x(object.min), y0 = get_y(object.min), z0 = get_z(object.min);
	const float x1 = get_x(object.max), y1 = get_y(object.max), z1 = get_z(object.max);
	const Vector4I xs = vector4i(x0, x1, x0, x1);
	const Vector4I ys = vector4i(y0, y0, y1, y1);
	const Corners c[2] = {corners_at(clip, xs, ys, z0), corners_at(clip, xs, ys, z1)};
	const Vector4I zero = vector4i_zero();
	int tests[6] = {};
	// The depth tests accept 0 < z < w, so view_proj must map depth to 0..1 and not to -1..1.
	for (const Corners& k : c) {
		tests[0] |= lt_mask(negate(k.w), k.x);
		tests[1] |= lt_mask(k.x, k.w);
		tests[2] |= lt_mask(negate(k.w), k.y);
		tests[3] |= lt_mask(k.y, k.w);
		tests[4] |= lt_mask(zero, k.z);
		tests[5] |= lt_mask(k.z, k.w);
	}
	bool inside = true;
	for (int t : tests)
		inside = inside && t != 0;
	if (inside)
		object.visibility_flag |= culling::PASSED_CULLING;
	// The small offset keeps a corner with w of exactly 0 from dividing by zero.
	const Vector4I eps = vector4i_splat(0.0001f);
	Vector4I lo_x = vector4i_splat(INFINITY), lo_y = lo_x, hi_x = vector4i_splat(-INFINITY), hi_y = hi_x;
	for (const Corners& k : c) {
		const Vector4I w = add(k.w, eps);
		const Vector4I px = divide(k.x, w), py = divide(k.y, w);
		lo_x = min(lo_x, px);
		lo_y = min(lo_y, py);
		hi_x = max(hi_x, px);
		hi_y = max(hi_y, py);
	}
	// Packed as minimum x, minimum y, maximum x, maximum y.
	object.screen_extents_ndc =
	    vector4i(min_component(lo_x), min_component(lo_y), max_component(hi_x), max_component(hi_y));
	return inside;
}

void select_nodes(Patches* output, const Node* input, uint32_t index, Vector3 origo, Vector2 size, uint32_t subd,
                  const Matrix4x4I& view_proj, const Vector3& lod_camera_pos,
                  const CameraFrustum::Plane& view_near_plane, float terrain_size)
{
	const Node& n = input[index];
	culling::Object o{};
	set_to_translation_matrix(o.m, vector4i(origo.x, origo.y, origo.z, 1.0f));
	// The box is relative to the node centre because the translation is in o.m; the height range
	// is therefore added to origo.z.
	o.min = vector4i(-size.x / 2, -size.y / 2, n.height_min, 0.0f);
	o.max = vector4i(size.x / 2, size.y / 2, n.height_max, 0.0f);
	o.visibility_flag = culling::VISIBLE;
	// Returning here drops the whole subtree, so a parent's height range must enclose those of its
	// children.
	if (!inside_view_frustum(o, view_proj))
		return;

	// The split distance halves with each level: a terrain size of 512 gives 1024 at the root, 512
	// at level 1 and 256 at level 2.
	const float ld = 2.0f * terrain_size / std::ldexp(1.0f, static_cast<int>(subd));
	const float lde = subd > 0 ? 2.0f * terrain_size / std::ldexp(1.0f, static_cast<int>(subd) - 1) : 0.0f;
	const float r = std::sqrt(size.x * size.x + size.y * size.y);
	const float dx = lod_camera_pos.x - origo.x, dy = lod_camera_pos.y - origo.y, dz = lod_camera_pos.z - origo.z;
	const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);

	// Only the first child is checked, so a node has either four children or none. A level 1 node
	// of 256 x 256 has r of about 362, and with a split distance of 512 it is drawn whole from a
	// distance of about 874.
	if (n.children[0] == -1 || dist - r >= ld) {
		Patch p;
		const float m = r <= ld - lde ? r : ld - lde;
		p.scale = size;
		p.offset = {origo.x, origo.y};
		p.indirection_subd_level = 0;
		p.subd_level = subd;
		p.height_min = n.height_min;
		p.height_max = n.height_max;
		p.start_morph = lde - m;
		p.morph_distance = m;
		const Vector3& pn = view_near_plane.n;
		p.camera_distance = pn.x * origo.x + pn.y * origo.y + pn.z * origo.z - view_near_plane.d;
		p.cullable_object = o;
		output->push_back(p);
		return;
	}
	const Vector2 half = {size.x / 2, size.y / 2};
	const float qx = size.x / 4, qy = size.y / 4;
	// The order must match the order of n.children. A 512 x 512 node at the origin puts its
	// children at -128 and 128 on each axis.
	const Vector3 centres[4] = {{origo.x - qx, origo.y - qy, origo.z},
	                            {origo.x + qx, origo.y - qy, origo.z},
	                            {origo.x + qx, origo.y + qy, origo.z},
	                            {origo.x - qx, origo.y + qy, origo.z}};
	for (int c = 0; c < 4; ++c)
		select_nodes(output, input, static_cast<uint32_t>(n.children[c]), centres[c], half, subd + 1, view_proj,
		             lod_camera_pos, view_near_plane, terrain_size);
}

}  // namespace kelvaron::terrain
