#pragma once
// An oriented bounding box: a pose plus a lower and upper corner in the box's
// own frame. Empty while min exceeds max on any axis.

#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

#include <cfloat>

namespace kelvaron {

struct OOBB {
	Matrix4x4 tm;
	Vector3 min;
	Vector3 max;
};

inline OOBB oobb(const Matrix4x4& tm, const Vector3& min, const Vector3& max) { return OOBB{tm, min, max}; }
// The empty box: extending it by any point yields exactly that point.
inline OOBB oobb(const Matrix4x4& tm)
{
	return OOBB{tm, {FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
}

inline bool empty(const OOBB& b) { return b.min.x > b.max.x || b.min.y > b.max.y || b.min.z > b.max.z; }

// Box-relative coordinates t (0 = min, 1 = max per axis) to world space.
inline Vector3 transform(const OOBB& b, const Vector3& t)
{
	Vector3 local = {(1.0f - t.x) * b.min.x + t.x * b.max.x, (1.0f - t.y) * b.min.y + t.y * b.max.y,
	                 (1.0f - t.z) * b.min.z + t.z * b.max.z};
	return transform(b.tm, local);
}

// Corner i: bit 0 picks max.x over min.x, bit 1 the y, bit 2 the z.
inline Vector3 corner(const OOBB& b, unsigned i)
{
	return transform(b, {float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
}

// m maps p into the box's frame; b.tm is left as it is.
inline OOBB extend(const OOBB& b, const Matrix4x4& m, const Vector3& p)
{
	Vector3 q = transform(m, p);
	return OOBB{b.tm, kelvaron::min(b.min, q), kelvaron::max(b.max, q)};
}

inline OOBB extend(const OOBB& a, const Matrix4x4& m, const OOBB& b)
{
	OOBB r = a;
	for (unsigned i = 0; i < 8; ++i)
		r = extend(r, m, corner(b, i));
	return r;
}

// The same box with its pose moved to its centre and symmetric extents.
inline OOBB center(const OOBB& b)
{
	Vector3 c = (b.min + b.max) / 2.0f;
	OOBB r;
	r.tm = b.tm;
	translation(r.tm) = transform(b.tm, c);
	r.max = (b.max - b.min) * 0.5f;
	r.min = -r.max;
	return r;
}

}  // namespace kelvaron
