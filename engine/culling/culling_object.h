#pragma once
// The record that culling works on: an oriented box (object-space corners and
// an object-to-world matrix), its screen extent and its visibility flags. Flat,
// 16-byte aligned and bitwise copyable, so arrays of it go to jobs as they are.

#include "foundation/collection/array.h"
#include "foundation/math/matrix4x4i.h"
#include "foundation/math/vector4i.h"
#include "foundation/thread/workload.h"

#include <cstdint>

namespace kelvaron::culling {

enum {
	// The owner wants the object shown.
	VISIBLE = 1,
	// The box may be in view; ORed in by the frustum test, cleared by occlusion.
	PASSED_CULLING = 2,
	// Never culled: occlusion skips it, and the creator sets PASSED_CULLING with it.
	ALWAYS_VISIBLE = 4,
};

struct alignas(16) Object {
	Matrix4x4I m;
	Vector4I min;
	Vector4I max;
	// (smallest x, smallest y, largest x, largest y) of the projected corners, written by the frustum test.
	Vector4I screen_extents_ndc;
	uint32_t type;
	uint32_t id;
	uint8_t visibility_flag;
};

using Objects = Array<Object>;

// Larger type first, then larger id.
inline bool operator<(const Object& a, const Object& b)
{
	if (a.type != b.type)
		return a.type > b.type;
	return a.id > b.id;
}

// An object survives culling when it holds both VISIBLE and PASSED_CULLING.
inline bool failed_visibility_test(const Object& o) { return (o.visibility_flag & 3) != 3; }

// The frustum kernel callers hand to the culling jobs.
using Kernel = kelvaron::Kernel;

}  // namespace kelvaron::culling
