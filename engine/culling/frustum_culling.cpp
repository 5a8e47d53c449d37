#include "engine/culling/frustum_culling.h"

#include "foundation/thread/job_manager.h"

#include <cstring>

namespace kelvaron::culling {

namespace frustum_culling_internal {

// Added to W before the perspective divide of the screen extents; W is not clamped.
constexpr float epsilon = 0.0001f;

template <int I>
inline __m128 splat(__m128 v)
{
	return _mm_shuffle_ps(v, v, _MM_SHUFFLE(I, I, I, I));
}

// One clip-space component of four corners that share z: lanes hold the corners
// (min.x, min.y), (max.x, min.y), (min.x, max.y), (max.x, max.y).
struct Corners4 {
	__m128 x, y, z, w;
};

template <int C>
inline __m128 xy_part(const Matrix4x4I& clip, __m128 xs, __m128 ys)
{
	return _mm_add_ps(_mm_mul_ps(xs, splat<C>(clip.x.v)), _mm_mul_ps(ys, splat<C>(clip.y.v)));
}

// The eight corners of the box transformed to clip space, as two groups of four
// (z = min.z and z = max.z).
inline void transform_points_4(const Matrix4x4I& clip, const Vector4I& min, const Vector4I& max, Corners4& g0, Corners4& g1)
{
	const __m128 t = _mm_shuffle_ps(min.v, max.v, _MM_SHUFFLE(0, 0, 0, 0));
	const __m128 xs = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 2, 0));
	const __m128 ys = _mm_shuffle_ps(min.v, max.v, _MM_SHUFFLE(1, 1, 1, 1));
	// z times the z row plus the translation row: the same for all four lanes of a group.
	const __m128 zt0 = _mm_add_ps(_mm_mul_ps(splat<2>(min.v), clip.z.v), clip.t.v);
	const __m128 zt1 = _mm_add_ps(_mm_mul_ps(splat<2>(max.v), clip.z.v), clip.t.v);
	const __m128 px = xy_part<0>(clip, xs, ys), py = xy_part<1>(clip, xs, ys), pz = xy_part<2>(clip, xs, ys),
	             pw = xy_part<3>(clip, xs, ys);
	g0 = {_mm_add_ps(px, splat<0>(zt0)), _mm_add_ps(py, splat<1>(zt0)), _mm_add_ps(pz, splat<2>(zt0)),
	      _mm_add_ps(pw, splat<3>(zt0))};
	g1 = {_mm_add_ps(px, splat<0>(zt1)), _mm_add_ps(py, splat<1>(zt1)), _mm_add_ps(pz, splat<2>(zt1)),
	      _mm_add_ps(pw, splat<3>(zt1))};
}

// Lane masks of corners with a < b, over both groups.
inline int any_less(__m128 a0, __m128 b0, __m128 a1, __m128 b1)
{
	return _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(a0, b0), _mm_cmplt_ps(a1, b1)));
}

// Six plane tests, each passed when at least one of the eight corners is on the
// inner side; without branches, since whether a box is in view is anyone's guess.
inline bool in_clip_volume(const Corners4& g0, const Corners4& g1)
{
	const __m128 zero = _mm_setzero_ps();
	const __m128 sign = _mm_set1_ps(-0.0f);
	const __m128 nw0 = _mm_xor_ps(g0.w, sign), nw1 = _mm_xor_ps(g1.w, sign);
	const int left = any_less(nw0, g0.x, nw1, g1.x), right = any_less(g0.x, g0.w, g1.x, g1.w);
	const int bottom = any_less(nw0, g0.y, nw1, g1.y), top = any_less(g0.y, g0.w, g1.y, g1.w);
	const int near = any_less(zero, g0.z, zero, g1.z), far = any_less(g0.z, g0.w, g1.z, g1.w);
	return (left != 0) & (right != 0) & (bottom != 0) & (top != 0) & (near != 0) & (far != 0);
}

// (smallest x, smallest y, largest x, largest y) of X / (W + epsilon), Y / (W + epsilon).
inline __m128 screen_extents(const Corners4& g0, const Corners4& g1)
{
	const __m128 e = _mm_set1_ps(epsilon);
	const __m128 d0 = _mm_add_ps(g0.w, e), d1 = _mm_add_ps(g1.w, e);
	const __m128 x0 = _mm_div_ps(g0.x, d0), y0 = _mm_div_ps(g0.y, d0);
	const __m128 x1 = _mm_div_ps(g1.x, d1), y1 = _mm_div_ps(g1.y, d1);
	__m128 a = _mm_min_ps(x0, x1), b = _mm_min_ps(y0, y1), c = _mm_max_ps(x0, x1), d = _mm_max_ps(y0, y1);
	_MM_TRANSPOSE4_PS(a, b, c, d);
	// Each of a..d now holds one corner pair's (min x, min y, max x, max y).
	const __m128 lo = _mm_min_ps(_mm_min_ps(a, b), _mm_min_ps(c, d));
	const __m128 hi = _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d));
	return _mm_blend_ps(lo, hi, 0xC);
}

constexpr unsigned CULL_CHUNK_OBJECTS = 512;
// Streams of the packing cull beside the frustum kernel's own three.
enum PackedCullStreams : unsigned { PACKED_CULL_KERNEL = 3, PACKED_CHUNKS = 4 };

// The packing happens on the chunk's thread while its objects are still in
// its cache.
void packing_cull_kernel(KernelWorkload workload)
{
	const Kernel cull = workload.inline_constant<Kernel>(PACKED_CULL_KERNEL);
	CulledChunk* chunk = workload.per_chunk<CulledChunk>(PACKED_CHUNKS);
	Object* output = workload.output<Object>(1);
	if (!cull || !chunk || !output)
		return;
	cull(workload);
	const Object* end = remove_culled_objects(output, output + workload.count());
	*chunk = CulledChunk{workload.offset(), static_cast<uint32_t>(end - output)};
}

}  // namespace frustum_culling_internal

using namespace frustum_culling_internal;

void vfc_oobb_cull(Object* output, const Object* input, uint32_t n_objects, const Matrix4x4I& view_proj)
{
	for (uint32_t i = 0; i < n_objects; ++i) {
		const Object& in = input[i];
		const Matrix4x4I clip = multiply(in.m, view_proj);
		Corners4 g0, g1;
		transform_points_4(clip, in.min, in.max, g0, g1);
		const bool passed = in_clip_volume(g0, g1);
		const __m128 extents = screen_extents(g0, g1);
		// Everything else is copied unchanged; in place there is nothing to copy.
		Object& out = output[i];
		if (&out != &in)
			out = in;
		out.screen_extents_ndc.v = extents;
		out.visibility_flag |= static_cast<uint8_t>(passed ? PASSED_CULLING : 0);
	}
}

void vfc_kernel(KernelWorkload workload)
{
	const Object* input = workload.input<Object>(0);
	Object* output = workload.output<Object>(1);
	const Matrix4x4I* view_projection = workload.inline_constant<const Matrix4x4I*>(2);
	if (!input || !output || !view_projection)
		return;
	const Matrix4x4I vp = *view_projection;
	vfc_oobb_cull(output, input, workload.count(), vp);
}

TaskId camera_frustum_cull(Object* dest, const Object* src, uint32_t n_objects, const Matrix4x4I* view_projection,
                           JobManager& job_manager, Kernel cull_kernel)
{
	if (n_objects == 0)
		return NO_TASK;
	Job job("culling");
	job.set_kernel(cull_kernel);
	job.set_input(0, src, n_objects);
	job.set_output(1, dest, n_objects);
	job.set_inline_constant(2, view_projection);
	job.set_count(n_objects);
	return job_manager.run_job(job, slice_settings(0, CULL_CHUNK_OBJECTS, 1));
}

unsigned cull_chunks(uint32_t n_objects) { return num_chunks(n_objects, slice_settings(0, CULL_CHUNK_OBJECTS, 1)); }

TaskId camera_frustum_cull_packed(Object* dest, const Object* src, uint32_t n_objects,
                                  const Matrix4x4I* view_projection, JobManager& job_manager, Kernel cull_kernel,
                                  CulledChunk* chunks)
{
	if (n_objects == 0)
		return NO_TASK;
	Job job("culling");
	job.set_kernel(&packing_cull_kernel);
	job.set_input(0, src, n_objects);
	job.set_output(1, dest, n_objects);
	job.set_inline_constant(2, view_projection);
	job.set_inline_constant(PACKED_CULL_KERNEL, cull_kernel);
	job.set_per_chunk_data(PACKED_CHUNKS, chunks, cull_chunks(n_objects));
	job.set_count(n_objects);
	return job_manager.run_job(job, slice_settings(0, CULL_CHUNK_OBJECTS, 1));
}

Object* remove_culled_objects(Object* begin, Object* end)
{
	Object* out = begin;
	for (Object* o = begin; o != end; ++o) {
		if ((o->visibility_flag & 3) != 3)
			continue;
		if (out != o)
			*out = *o;
		++out;
	}
	return out;
}

}  // namespace kelvaron::culling
