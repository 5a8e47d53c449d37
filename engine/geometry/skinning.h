#pragma once
// The skinning matrices that skinned draws carry in their shader constants:
// per bone, inverse bind x the bone node's world matrix x a transform (the
// inverse of the mesh's own world matrix), stored transposed as shader data
// holds matrices.

#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

struct SkinData;

namespace skinning {

// One matrix per entry of matrix index set `bone_set`, in set order. The set,
// its bones and their nodes must exist in the skin and in `world`.
void calc_blend_matrices(Matrix4x4* out, const Matrix4x4& transform, const Vector<Matrix4x4>& world,
                         const SkinData& skin, unsigned bone_set);
// The first n entries of the set only (n at most the set's size): for
// constant data with room for fewer matrices than the set holds.
void calc_blend_matrices(Matrix4x4* out, const Matrix4x4& transform, const Vector<Matrix4x4>& world,
                         const SkinData& skin, unsigned bone_set, unsigned n);
// One matrix per bone, in bone order.
void calc_blend_matrices(Matrix4x4* out, const Matrix4x4& transform, const Vector<Matrix4x4>& world,
                         const SkinData& skin);

}  // namespace skinning

}  // namespace kelvaron
