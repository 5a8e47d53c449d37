#pragma once
// Where the sample scene's cube must show in a frame drawn through the scene
// unit's camera: the silhouette of the cube, as it leans its top towards the
// camera, is the convex hull of its projected corners. Tests that draw the
// scene count the pixels inside and outside that outline (a band along its
// edge is left out) that do not look as they must, and find the faces' centres
// in the frame. The dropped cube's shadow on the floor is the hull of its
// corners projected from the light onto the floor's top, seen where neither
// the cube hides it nor the floor ends.

#include "tools/datagen/sample_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kelvaron::sample_scene {

struct MaskCount {
	unsigned inside = 0;
	unsigned outside = 0;
	unsigned wrong_inside = 0;
	unsigned wrong_outside = 0;
};

struct FramePoint {
	float x, y;  // pixels from the frame's top left
};

// Whether a pixel's red, green and blue bytes are each within 2 of a colour's.
inline bool near_colour(const uint8_t* rgb, const unsigned char* want)
{
	for (int c = 0; c < 3; ++c)
		if (std::abs(int(rgb[c]) - int(want[c])) > 2)
			return false;
	return true;
}

// Where a cube stands in front of the camera: its centre and how far it
// leans its top towards the camera (radians about the x axis).
struct CubePlacement {
	std::array<float, 3> centre;
	float pitch;
};

// The scene unit's cube.
inline CubePlacement scene_cube() { return {{0.0f, datagen::SCENE_CUBE_DISTANCE, 0.0f}, datagen::SCENE_CUBE_PITCH}; }

// The boot script's dropped cube where it starts, and where it comes to rest
// on the floor, SCENE_DROP_HEIGHT lower and pushed SCENE_DROP_PUSHED_ACROSS
// along x.
inline CubePlacement dropped_cube_at_start()
{
	return {{0.0f, datagen::SCENE_DROP_DISTANCE,
	         datagen::SCENE_FLOOR_TOP + datagen::SCENE_CUBE_HALF_SIZE + datagen::SCENE_DROP_HEIGHT},
	        0.0f};
}
inline CubePlacement dropped_cube_at_rest()
{
	return {{datagen::SCENE_DROP_PUSHED_ACROSS, datagen::SCENE_DROP_DISTANCE,
	         datagen::SCENE_FLOOR_TOP + datagen::SCENE_CUBE_HALF_SIZE},
	        0.0f};
}

// A point of a cube given in the cube's own frame (the corners at +-1), in
// the camera unit's space.
inline std::array<float, 3> on_cube(float x, float y, float z, const CubePlacement& cube = scene_cube())
{
	const float c = std::cos(cube.pitch), s = std::sin(cube.pitch);
	const float h = datagen::SCENE_CUBE_HALF_SIZE;
	return {cube.centre[0] + x * h, cube.centre[1] + (y * c - z * s) * h, cube.centre[2] + (y * s + z * c) * h};
}

// Where the unit's camera (at the origin, looking along +y, z up) shows a
// point in a w x h frame. The camera's field of view is vertical, so the
// scale follows the frame's height.
inline FramePoint project(const std::array<float, 3>& p, uint32_t w, uint32_t h)
{
	const float scale = h * 0.5f / (p[1] * std::tan(datagen::SCENE_CAMERA_FOV * 0.5f));
	return {w * 0.5f + p[0] * scale, h * 0.5f - p[2] * scale};
}

namespace sample_scene_mask_internal {

inline float cross(FramePoint o, FramePoint a, FramePoint b)
{
	return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The convex hull of points in the frame, each edge turning the same way.
inline std::vector<FramePoint> convex_hull(std::vector<FramePoint> points)
{
	std::sort(points.begin(), points.end(),
	          [](FramePoint a, FramePoint b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
	std::vector<FramePoint> hull;
	for (int half = 0; half < 2; ++half) {
		const size_t start = hull.size();
		for (const FramePoint& p : points) {
			while (hull.size() >= start + 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0)
				hull.pop_back();
			hull.push_back(p);
		}
		hull.pop_back();
		std::reverse(points.begin(), points.end());
	}
	return hull;
}

// The hull of the projected corners.
inline std::vector<FramePoint> silhouette(uint32_t w, uint32_t h, const CubePlacement& cube)
{
	std::vector<FramePoint> points;
	for (int k = 0; k < 8; ++k)
		points.push_back(project(on_cube(k & 1 ? 1 : -1, k & 2 ? 1 : -1, k & 4 ? 1 : -1, cube), w, h));
	return convex_hull(points);
}

// How far a point lies inside the hull (negative outside).
inline float inside_by(const std::vector<FramePoint>& hull, FramePoint p)
{
	float d = 1e9f;
	for (size_t i = 0; i < hull.size(); ++i) {
		const FramePoint a = hull[i], b = hull[(i + 1) % hull.size()];
		d = std::min(d, cross(a, b, p) / std::hypot(b.x - a.x, b.y - a.y));
	}
	return d;
}

}  // namespace sample_scene_mask_internal

// Where the boot script's light stands, in the camera unit's space.
inline std::array<float, 3> dropped_light()
{
	const float* o = datagen::SCENE_LIGHT_UNIT_OFFSET;
	return {o[0], datagen::SCENE_DROP_DISTANCE + o[1],
	        datagen::SCENE_FLOOR_TOP + datagen::SCENE_DROP_LIGHT_HEIGHT + o[2]};
}

// A floor point of red, green and blue bytes: grey, lit or not.
inline bool grey(const uint8_t* rgb)
{
	return std::abs(int(rgb[0]) - int(rgb[1])) <= 3 && std::abs(int(rgb[1]) - int(rgb[2])) <= 3;
}

namespace sample_scene_mask_internal {

// The dropped cube's shadow on the floor's top: its corners projected from
// the light.
inline std::vector<FramePoint> shadow_hull(uint32_t w, uint32_t h, const CubePlacement& cube,
                                           const std::array<float, 3>& light)
{
	std::vector<FramePoint> points;
	for (int k = 0; k < 8; ++k) {
		const std::array<float, 3> c = on_cube(k & 1 ? 1 : -1, k & 2 ? 1 : -1, k & 4 ? 1 : -1, cube);
		const float t = (datagen::SCENE_FLOOR_TOP - light[2]) / (c[2] - light[2]);
		points.push_back(project({light[0] + t * (c[0] - light[0]), light[1] + t * (c[1] - light[1]),
		                          datagen::SCENE_FLOOR_TOP},
		                         w, h));
	}
	return convex_hull(points);
}

// The floor's top as the camera sees it.
inline std::vector<FramePoint> floor_top(uint32_t w, uint32_t h)
{
	const float* f = datagen::SCENE_FLOOR_HALF_SIZE;
	std::vector<FramePoint> points;
	for (float x : {-f[0], f[0]})
		for (float y : {-f[1], f[1]})
			points.push_back(project({x, datagen::SCENE_DROP_DISTANCE + y, datagen::SCENE_FLOOR_TOP}, w, h));
	return convex_hull(points);
}

}  // namespace sample_scene_mask_internal

// Whether the floor point a pixel shows lies in the light's inner cone,
// where the spot shines in full.
inline bool in_full_light(FramePoint p, uint32_t w, uint32_t h)
{
	// The camera's ray through the pixel, met with the floor's top.
	const float scale = h * 0.5f / std::tan(datagen::SCENE_CAMERA_FOV * 0.5f);
	const std::array<float, 3> ray = {(p.x - w * 0.5f) / scale, 1.0f, -(p.y - h * 0.5f) / scale};
	if (ray[2] >= 0.0f)
		return false;
	const float t = datagen::SCENE_FLOOR_TOP / ray[2];
	const std::array<float, 3> light = dropped_light();
	const float d[3] = {ray[0] * t - light[0], ray[1] * t - light[1], ray[2] * t - light[2]};
	// The light looks straight down.
	const float cos_off_axis = -d[2] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
	return cos_off_axis > std::cos(datagen::SCENE_SPOT_ANGLES[0] * 0.5f);
}

// The pixels of a w x h frame (row by row) where the floor must show the
// dropped cube's shadow (1) and where it must show the floor lit by the
// light (0), each at least `band` pixels inside its region and in the spot's
// inner cone; the others are left out (-1): the cube, the background, the
// floor the light reaches only in part, and the bands along the edges.
inline std::vector<int> dropped_shadow_mask(uint32_t w, uint32_t h, const CubePlacement& cube, float band)
{
	using namespace sample_scene_mask_internal;
	const std::vector<FramePoint> shadow = shadow_hull(w, h, cube, dropped_light());
	const std::vector<FramePoint> floor = floor_top(w, h);
	const std::vector<FramePoint> cube_outline = silhouette(w, h, cube);
	std::vector<int> mask(size_t(w) * h, -1);
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) {
			const FramePoint p{x + 0.5f, y + 0.5f};
			if (inside_by(floor, p) < band || inside_by(cube_outline, p) > -band || !in_full_light(p, w, h))
				continue;
			const float in_shadow = inside_by(shadow, p);
			if (in_shadow > band)
				mask[size_t(y) * w + x] = 1;
			else if (in_shadow < -band)
				mask[size_t(y) * w + x] = 0;
		}
	return mask;
}

// Checks each pixel of a w x h frame of red, green and blue bytes with
// `inside_ok` or `outside_ok` by where it lies.
template <class Inside, class Outside>
MaskCount check_cube_mask(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, Inside inside_ok,
                          Outside outside_ok, const CubePlacement& cube = scene_cube(), float band = 2.5f)
{
	using namespace sample_scene_mask_internal;
	const std::vector<FramePoint> hull = silhouette(w, h, cube);
	const float TOLERANCE = band;
	// inside_by's arithmetic, with each edge's part worked out once for the
	// frame's million pixels instead of once a pixel: the same depths, bit for
	// bit, in a small part of the time of an unoptimised build.
	const size_t edges = hull.size();
	std::vector<float> edge(edges * 5);
	for (size_t i = 0; i < edges; ++i) {
		const FramePoint a = hull[i], b = hull[(i + 1) % edges];
		float* e = edge.data() + i * 5;
		e[0] = a.x;
		e[1] = a.y;
		e[2] = b.x - a.x;
		e[3] = b.y - a.y;
		e[4] = std::hypot(e[2], e[3]);
	}
	MaskCount n;
	for (uint32_t y = 0; y < h; ++y) {
		const float py = y + 0.5f;
		for (uint32_t x = 0; x < w; ++x) {
			const float px = x + 0.5f;
			float depth = 1e9f;
			for (const float* e = edge.data(); e != edge.data() + edges * 5; e += 5) {
				const float d = (e[2] * (py - e[1]) - e[3] * (px - e[0])) / e[4];
				if (d < depth)
					depth = d;
			}
			const uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
			if (depth > TOLERANCE) {
				++n.inside;
				n.wrong_inside += !inside_ok(p);
			} else if (depth < -TOLERANCE) {
				++n.outside;
				n.wrong_outside += !outside_ok(p);
			}
		}
	}
	return n;
}

// The checker of the cube's diffuse map seen across its top face: pixels
// along the face from one side to the other (through no corner of a square),
// each classed as the greener or the redder of the map's two colours by its
// green over red, which light leaves alone until it saturates. `spread` is the
// difference between the greenest and the reddest; the result counts the
// changes between the two classes.
inline unsigned checker_changes_across_top(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, float* spread,
                                           const CubePlacement& cube = scene_cube())
{
	std::vector<float> ratios;
	for (int i = 0; i <= 60; ++i) {
		const FramePoint p = project(on_cube(-0.9f + 1.8f * i / 60.0f, 0.3f, 1.0f, cube), w, h);
		const uint8_t* px = rgb.data() + (size_t(p.y) * w + size_t(p.x)) * 3;
		ratios.push_back(px[0] ? float(px[1]) / float(px[0]) : 0.0f);
	}
	const float lo = *std::min_element(ratios.begin(), ratios.end());
	const float hi = *std::max_element(ratios.begin(), ratios.end());
	*spread = hi - lo;
	const float mid = (lo + hi) * 0.5f, band = (hi - lo) * 0.2f;
	unsigned changes = 0;
	int side = 0;  // -1 redder, 1 greener, 0 not known yet
	for (float r : ratios) {
		const int now = r > mid + band ? 1 : (r < mid - band ? -1 : side);
		if (side && now != side)
			++changes;
		side = now;
	}
	return changes;
}

}  // namespace kelvaron::sample_scene
