#pragma once
// Shared pieces of the culling tests: a job manager with its workers, a
// camera's view-projection, boxes and random scenes of them.

#include "engine/culling/culling_object.h"
#include "engine/scene/render_camera.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/foundation/thread/job_setup.h"

#include <cmath>
#include <random>
#include <vector>

namespace kelvaron::test {

inline const Matrix4x4 I = matrix4x4_identity();

// The application's threading set-up with a pool of `workers` threads.
using CullingJobs = Jobs;

inline Matrix4x4 pose(float yaw, const Vector3& position)
{
	Matrix4x4 m = matrix4x4_identity();
	const float c = std::cos(yaw), s = std::sin(yaw);
	axis(m, 0) = {c, s, 0.0f};
	axis(m, 1) = {-s, c, 0.0f};
	translation(m) = position;
	return m;
}

// A perspective camera at `world` for a square target.
inline RenderCamera camera_at(const Matrix4x4& world, float fov = 1.2f, float near_range = 0.5f, float far_range = 200.0f)
{
	CameraData cd = {};
	cd.near_range = near_range;
	cd.far_range = far_range;
	cd.vertical_fov = fov;
	cd.type = CameraData::PERSPECTIVE_PROJECTION;
	RenderCamera c(cd, world);
	c.update(512, 512, -1);
	return c;
}

inline Matrix4x4I view_projection(const RenderCamera& c) { return matrix4x4i(c.view() * c.projection()); }

inline culling::Object box(const Matrix4x4& m, const Vector3& min, const Vector3& max, uint32_t id,
                           uint8_t flag = culling::VISIBLE, uint32_t type = 2)
{
	culling::Object o = {};
	o.m = matrix4x4i(m);
	o.min = vector4i(min.x, min.y, min.z, 1.0f);
	o.max = vector4i(max.x, max.y, max.z, 1.0f);
	o.screen_extents_ndc = vector4i_zero();
	o.type = type;
	o.id = id;
	o.visibility_flag = flag;
	return o;
}

// Boxes turned about z and placed around the origin, some of them large.
inline std::vector<culling::Object> random_boxes(unsigned seed, unsigned n, float spread = 120.0f)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> position(-spread, spread), height(-10.0f, 10.0f), angle(0.0f, 6.2831853f),
	    size(0.2f, 3.0f), large(3.0f, 15.0f), chance(0.0f, 1.0f);
	std::vector<culling::Object> out;
	out.reserve(n);
	for (unsigned i = 0; i < n; ++i) {
		const bool big = chance(rng) < 0.05f;
		const Vector3 half = big ? Vector3{large(rng), large(rng), large(rng)} : Vector3{size(rng), size(rng), size(rng)};
		const Vector3 offset = {size(rng) * 0.2f, 0.0f, 0.0f};
		const Matrix4x4 m = pose(angle(rng), {position(rng), position(rng), height(rng)});
		out.push_back(box(m, offset - half, offset + half, i));
	}
	return out;
}

// The eight corners of an object's box placed in the world.
inline void world_corners(const culling::Object& o, Vector3 (&corners)[8])
{
	const Vector3 a = vector3(o.min), b = vector3(o.max);
	const Matrix4x4 m = matrix4x4(o.m);
	for (unsigned i = 0; i < 8; ++i) {
		const Vector3 local = {(i & 1) ? b.x : a.x, (i & 2) ? b.y : a.y, (i & 4) ? b.z : a.z};
		corners[i] = transform(m, local);
	}
}

}  // namespace kelvaron::test
