/*
 * Multiplies three matrices per bone with SSE and stores the transposed product. The public
 * functions differ in which bones they visit: the entries of one set or the whole skin. Each loads
 * the shared transform once, then calls blend_matrix per bone. Indices are used as they come, so
 * the skin must have passed skin_data::check and world must reach past its largest node index.
 */
#include "engine/geometry/skinning.h"

#include "engine/geometry/skin_data.h"

#include <xmmintrin.h>

namespace kelvaron::skinning {

namespace skinning_internal {

struct Rows {
	__m128 r[4];
};

inline Rows load(const Matrix4x4& m)
{
	// Unaligned loads, so a Matrix4x4 needs no 16-byte alignment.
	return {{_mm_loadu_ps(m.v), _mm_loadu_ps(m.v + 4), _mm_loadu_ps(m.v + 8), _mm_loadu_ps(m.v + 12)}};
}

// Row i of a x b is the sum over k of a[i][k] x row k of b.
inline __m128 row_times(const float* a_row, const Rows& b)
{
	__m128 s = _mm_mul_ps(_mm_set1_ps(a_row[0]), b.r[0]);
	s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(a_row[1]), b.r[1]));
	s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(a_row[2]), b.r[2]));
	return _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(a_row[3]), b.r[3]));
}

inline __m128 row_times(__m128 a_row, const Rows& b)
{
	// The shuffle constants copy one lane into all four: 0x00 lane 0, 0x55 lane 1, 0xAA lane 2,
	// 0xFF lane 3.
	__m128 s = _mm_mul_ps(_mm_shuffle_ps(a_row, a_row, 0x00), b.r[0]);
	s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(a_row, a_row, 0x55), b.r[1]));
	s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(a_row, a_row, 0xAA), b.r[2]));
	return _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(a_row, a_row, 0xFF), b.r[3]));
}

// out = transpose(inv_bind x world x transform).
inline void blend_matrix(Matrix4x4& out, const Matrix4x4& inv_bind, const Matrix4x4& world, const Rows& transform)
{
	Rows wt;
	for (unsigned i = 0; i < 4; ++i)
		wt.r[i] = row_times(world.v + 4 * i, transform);
	__m128 r0 = row_times(inv_bind.v, wt);
	__m128 r1 = row_times(inv_bind.v + 4, wt);
	__m128 r2 = row_times(inv_bind.v + 8, wt);
	__m128 r3 = row_times(inv_bind.v + 12, wt);
	// Row 3 becomes the last column: with the other two matrices identity and a world row 3 of (5,
	// 6, 7, 1), out.v[3], v[7] and v[11] get 5, 6 and 7.
	_MM_TRANSPOSE4_PS(r0, r1, r2, r3);
	_mm_storeu_ps(out.v, r0);
	_mm_storeu_ps(out.v + 4, r1);
	_mm_storeu_ps(out.v + 8, r2);
	_mm_storeu_ps(out.v + 12, r3);
}

}  // namespace skinning_internal

using namespace skinning_internal;

void calc_blend_matrices(Matrix4x4* out, const Matrix4x4& transform, const Vector<Matrix4x4>& world,
                         const SkinData& skin, unsigned bone_set, unsigned n)
{
	const Rows t = load(transform);
	const Vector<unsigned>& set = skin.matrix_index_sets[bone_set];
	for (unsigned j = 0; j < n; ++j) {
		// out follows the set, not the bone number: for a set {4, 9}, out[1] belongs to bone 9.
		unsigned b = set[j];
		blend_matrix(out[j], skin.inv_bind_matrices[b], world[skin.node_indices[b]], t);
	}
}

void calc_blend_matrices(Matrix4x4* out, const Matrix4x4& transform, const Vector<Matrix4x4>& world,
                         const SkinData& skin, unsigned bone_set)
{
	calc_blend_matrices(out, transform, world, skin, bone_set, skin.matrix_index_sets[bone_set].size());
}

void calc_blend_matrices(Matrix4x4* out, const Matrix4x4& transform, const Vector<Matrix4x4>& world,
                         const SkinData& skin)
{
	const Rows t = load(transform);
	for (unsigned b = 0; b < skin.inv_bind_matrices.size(); ++b)
		blend_matrix(out[b], skin.inv_bind_matrices[b], world[skin.node_indices[b]], t);
}

}  // namespace kelvaron::skinning
