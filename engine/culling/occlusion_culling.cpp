#include "engine/culling/occlusion_culling.h"

#include "engine/culling/culling_debug_draw.h"
#include "engine/culling/frustum_culling.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/thread/job_manager.h"

#include <algorithm>
#include <cmath>

namespace kelvaron::culling {

namespace occlusion_culling_internal {

const unsigned GREEN = 0xFF00FF00u;
const unsigned RED = 0xFFFF0000u;

struct OccluderAreaIdx {
	float area;
	uint32_t idx;
	// Larger area first; equal areas by larger index.
	bool operator<(const OccluderAreaIdx& o) const
	{
		if (area != o.area)
			return area > o.area;
		return idx > o.idx;
	}
};

// Corner indices of the six faces; cross(c1 - c0, c2 - c0) points into the box.
const unsigned char plane_indices[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {0, 3, 7, 4},
                                           {1, 5, 6, 2}, {3, 2, 6, 7}, {1, 0, 4, 5}};

struct Sphere {
	__m128 centre;
	float r;
};

inline float length4(__m128 v) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_dp_ps(v, v, 0xF1))); }

// centre.x n.x + centre.y n.y + centre.z n.z - centre.w d >= r on all five planes.
inline bool contains(const Occluder& o, const Sphere& s)
{
	const __m128 one_one_one_minus_one = _mm_setr_ps(1.0f, 1.0f, 1.0f, -1.0f);
	const __m128 c = _mm_mul_ps(s.centre, one_one_one_minus_one);
	for (const Vector4I& plane : o.planes) {
		__m128 p = _mm_mul_ps(c, plane.v);
		p = _mm_hadd_ps(p, p);
		p = _mm_hadd_ps(p, p);
		if (_mm_cvtss_f32(p) < s.r)
			return false;
	}
	return true;
}

// The candidate's sphere: half the object-space diagonal (scale is not applied),
// centred on the box centre placed in the world.
inline Sphere candidate_sphere(const Object& o)
{
	const __m128 half = _mm_set1_ps(0.5f);
	__m128 centre = _mm_mul_ps(_mm_add_ps(o.min.v, o.max.v), half);
	const float r = length4(_mm_sub_ps(centre, o.min.v));
	centre = _mm_insert_ps(centre, _mm_set_ss(1.0f), 0x30);
	return Sphere{transform(o.m, Vector4I{centre}).v, r};
}

// The world sphere of an occludee: around its two box corners placed in the world.
inline Sphere world_sphere(const Object& o)
{
	const __m128 half = _mm_set1_ps(0.5f);
	const __m128 wmin = transform(o.m, o.min).v;
	const __m128 wmax = transform(o.m, o.max).v;
	const __m128 centre = _mm_mul_ps(_mm_add_ps(wmin, wmax), half);
	return Sphere{centre, length4(_mm_sub_ps(centre, wmin))};
}

inline Vector4I plane(const Vector3& n, float d) { return vector4i(n.x, n.y, n.z, d); }

// Turns the camera-facing faces of one candidate into occluders, while room is left.
void add_faces(const Object& obj, const Vector3& camera, float min_edge_sqr, PrepareOccludersIO* io,
               uint32_t& occluder_idx)
{
	const Vector3 a = vector3(obj.min), b = vector3(obj.max);
	const Vector3 local[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z},
	                          {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}};
	Vector3 corners[8];
	for (unsigned i = 0; i < 8; ++i)
		corners[i] = vector3(transform(obj.m, vector4i(local[i].x, local[i].y, local[i].z, 1.0f)));
	const bool draw = io->debug_draw_occluders && io->debug_lines;
	for (unsigned f = 0; f < 6 && occluder_idx < io->n_wanted_occluders; ++f) {
		const Vector3 q[4] = {corners[plane_indices[f][0]], corners[plane_indices[f][1]],
		                      corners[plane_indices[f][2]], corners[plane_indices[f][3]]};
		const Vector3 e0 = q[1] - q[0];
		const Vector3 e1 = q[2] - q[0];
		if (math::min(length_squared(e0), length_squared(e1)) < min_edge_sqr)
			continue;
		const Vector3 n = normalize(cross(e0, e1));
		const Vector3 v = normalize(camera - q[0]);
		if (dot(n, v) > 0.0f)
			continue;
		const float d = dot(n, q[0]);
		if (dot(n, camera) - d > 0.0f)
			continue;
		Occluder& occluder = io->occluders[occluder_idx++];
		occluder.planes[0] = plane(n, d);
		if (draw) {
			const Vector3 mid = (q[0] + q[1] + q[2] + q[3]) * 0.25f;
			line_object::line(*io->debug_lines, GREEN, mid, mid + n);
		}
		for (unsigned j = 0; j < 4; ++j) {
			const Vector3& p0 = q[j];
			const Vector3& p1 = q[(j + 1) % 4];
			const Vector3 nj = normalize(cross(p0 - camera, p1 - camera));
			occluder.planes[j + 1] = plane(nj, dot(nj, p0));
			if (draw) {
				line_object::line(*io->debug_lines, GREEN, p0, p1);
				const Vector3 side_mid = (p0 + p1) * 0.5f;
				line_object::line(*io->debug_lines, GREEN, side_mid, side_mid + nj);
			}
		}
	}
}

void find_occluders(KernelWorkload workload)
{
	Object* candidates = workload.inline_constant<Object*>(0);
	PrepareOccludersIO* io = workload.inline_constant<PrepareOccludersIO*>(1);
	if (!io)
		return;
	Object* end = remove_culled_objects(candidates, candidates + io->n_src_occluders);
	std::sort(candidates, end);
	const uint32_t n_visible = static_cast<uint32_t>(end - candidates);

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<OccluderAreaIdx> areas(ta);
	areas.reserve(n_visible);
	for (uint32_t idx = 0; idx < n_visible; ++idx) {
		alignas(16) float e[4];
		_mm_store_ps(e, candidates[idx].screen_extents_ndc.v);
		float c[4];
		// On-screen part only: the unit square of the screen, clamped.
		for (unsigned k = 0; k < 4; ++k)
			c[k] = math::max(math::min(e[k] * 0.5f + 0.5f, 1.0f), 0.0f);
		areas.push_back(OccluderAreaIdx{(c[2] - c[0]) * (c[3] - c[1]), idx});
	}
	std::sort(areas.begin(), areas.end());

	const Vector3 camera = vector3(io->camera_world.t);
	const float min_edge_sqr = io->min_edge_length * io->min_edge_length;
	uint32_t occluder_idx = 0;
	for (uint32_t o = 0; occluder_idx < io->n_wanted_occluders && o != n_visible; ++o) {
		const Object& obj = candidates[areas[o].idx];
		const Sphere s = candidate_sphere(obj);
		bool hidden = false;
		for (uint32_t i = 0; i < occluder_idx && !hidden; ++i)
			hidden = contains(io->occluders[i], s);
		if (hidden) {
			if (io->debug_draw_occluders && io->debug_lines)
				debug_draw_box(*io->debug_lines, obj.m, obj.min, obj.max, RED);
			continue;
		}
		add_faces(obj, camera, min_edge_sqr, io, occluder_idx);
	}
	KV_ASSERT(occluder_idx <= io->n_wanted_occluders, "");
	io->n_occluders = occluder_idx;
}

// Four occluders laid out for the occludee test: plane j of each of them
// transposed into four lanes, so that one four-lane product gives a sphere's
// distance to that plane of all four. Lanes without an occluder hold NaN
// planes, which never compare as holding a sphere.
struct OccluderGroup {
	struct Planes {
		__m128 nx, ny, nz, d;
	};
	Planes planes[5];
};

// Lane k set when the sphere lies on the inner side of plane k by at least r:
// centre.x n.x + centre.y n.y + centre.z n.z - centre.w d >= r.
inline __m128 inside_by(const OccluderGroup::Planes& p, __m128 cx, __m128 cy, __m128 cz, __m128 cw, __m128 r)
{
	const __m128 dist = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, p.nx), _mm_mul_ps(cy, p.ny)), _mm_mul_ps(cz, p.nz)),
	                               _mm_mul_ps(cw, p.d));
	return _mm_cmpge_ps(dist, r);
}

// Up to 32 occluders at a time, as many as the stack holds.
struct OccluderBatch {
	static constexpr uint32_t SIZE = 32;

	void set(const Occluder* occluders, uint32_t n)
	{
		n_groups = (n + 3) / 4;
		const __m128 none = _mm_set1_ps(NAN);
		for (uint32_t g = 0; g < n_groups; ++g) {
			for (unsigned j = 0; j < 5; ++j) {
				__m128 p[4];
				for (uint32_t k = 0; k < 4; ++k)
					p[k] = 4 * g + k < n ? occluders[4 * g + k].planes[j].v : none;
				_MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
				groups[g].planes[j] = {p[0], p[1], p[2], p[3]};
			}
		}
	}
	// Whether some occluder of the batch holds the sphere inside all five planes;
	// every plane of every occluder is measured, as guessing costs more.
	bool hides(const Sphere& s) const
	{
		const __m128 cx = _mm_shuffle_ps(s.centre, s.centre, _MM_SHUFFLE(0, 0, 0, 0));
		const __m128 cy = _mm_shuffle_ps(s.centre, s.centre, _MM_SHUFFLE(1, 1, 1, 1));
		const __m128 cz = _mm_shuffle_ps(s.centre, s.centre, _MM_SHUFFLE(2, 2, 2, 2));
		const __m128 cw = _mm_shuffle_ps(s.centre, s.centre, _MM_SHUFFLE(3, 3, 3, 3));
		const __m128 r = _mm_set1_ps(s.r);
		__m128 any = _mm_setzero_ps();
		for (uint32_t g = 0; g < n_groups; ++g) {
			const OccluderGroup& group = groups[g];
			__m128 all = inside_by(group.planes[0], cx, cy, cz, cw, r);
			for (unsigned j = 1; j < 5; ++j)
				all = _mm_and_ps(all, inside_by(group.planes[j], cx, cy, cz, cw, r));
			any = _mm_or_ps(any, all);
		}
		return _mm_movemask_ps(any) != 0;
	}

	uint32_t n_groups;
	OccluderGroup groups[SIZE / 4];
};

void cull_with_occluders(KernelWorkload workload)
{
	const Object* input = workload.input<Object>(0);
	Object* output = workload.output<Object>(1);
	const Occluder* occluders = workload.inline_constant<const Occluder*>(2);
	const uint32_t n_occluders = workload.inline_constant<uint32_t>(3);
	if (!input || !output)
		return;
	const unsigned n = workload.count();
	for (unsigned i = 0; i < n; ++i)
		if (&output[i] != &input[i])
			output[i] = input[i];
	OccluderBatch batch;
	for (uint32_t first = 0; first < n_occluders; first += OccluderBatch::SIZE) {
		batch.set(occluders + first, math::min(OccluderBatch::SIZE, n_occluders - first));
		for (unsigned i = 0; i < n; ++i) {
			Object& o = output[i];
			// Objects hidden by an earlier batch have nothing more to lose.
			if ((o.visibility_flag & ALWAYS_VISIBLE) || !(o.visibility_flag & PASSED_CULLING))
				continue;
			// Which objects are hidden is anyone's guess: no branch on it.
			o.visibility_flag &= static_cast<uint8_t>(~(batch.hides(world_sphere(o)) ? PASSED_CULLING : 0));
		}
	}
}

void debug_draw_occludees(KernelWorkload workload)
{
	const Object* objects = workload.input<Object>(0);
	LineObject* lines = workload.inline_constant<LineObject*>(1);
	if (!objects || !lines)
		return;
	const unsigned n = workload.count();
	for (unsigned i = 0; i < n; ++i) {
		const Object& o = objects[i];
		if (o.visibility_flag & ALWAYS_VISIBLE)
			continue;
		const Sphere s = world_sphere(o);
		const unsigned colour = (o.visibility_flag & PASSED_CULLING) ? GREEN : RED;
		line_object::sphere(*lines, colour, vector3(Vector4I{s.centre}), s.r, 20, 2);
	}
}

}  // namespace occlusion_culling_internal

using namespace occlusion_culling_internal;

TaskId prepare_occluders(PrepareOccludersIO* io, JobManager& job_manager)
{
	Array<char>& pad = *io->scratch_pad;
	pad.resize(0);
	// Room for every candidate from the pad's first 16-byte aligned byte on.
	pad.resize(io->n_src_occluders * static_cast<uint32_t>(sizeof(Object)) + 15);
	Object* scratch = static_cast<Object*>(memory_utilities::round_up_to_aligned_address(pad.begin(), 16));

	const TaskId vfc = camera_frustum_cull(scratch, io->src_occluders, io->n_src_occluders,
	                                       &io->camera_view_projection, job_manager, io->vfc_cull_kernel);
	Job job("find_occluders");
	job.set_kernel(find_occluders);
	job.set_inline_constant(0, scratch);
	job.set_inline_constant(1, io);
	job.set_count(1);
	job.set_dependent_task(vfc);
	return job_manager.run_job(job, slice_settings(0, 1, 1));
}

TaskId occlusion_cull(OcclusionCullIO* io, JobManager& job_manager)
{
	if (io->n_objects == 0)
		return NO_TASK;
	const unsigned slice_chunk_size = 512;
	Job job("occlusion_culling");
	job.set_kernel(cull_with_occluders);
	job.set_input(0, io->src, io->n_objects);
	job.set_output(1, io->dest, io->n_objects);
	job.set_inline_constant(2, io->occluders);
	job.set_inline_constant(3, io->n_occluders);
	job.set_count(io->n_objects);
	if (!io->debug_draw_occludees)
		return job_manager.run_job(job, slice_settings(0, slice_chunk_size, 1));

	Job draw("debug_draw_occludees");
	draw.set_kernel(debug_draw_occludees);
	draw.set_input(0, const_cast<const Object*>(io->dest), io->n_objects);
	draw.set_inline_constant(1, io->debug_lines);
	draw.set_count(io->n_objects);
	draw.set_dependent_task(job_manager.run_job(job, slice_settings(0, slice_chunk_size, 1)));
	return job_manager.run_job(draw, slice_settings(1, 1, 1));
}

}  // namespace kelvaron::culling
