#pragma once
// A level's splines, read in place in its blob: a name and its points in
// level space, records back to back.

#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

struct LevelSpline {
	uint32_t name;
	uint32_t num_points;

	const Vector3* points() const { return reinterpret_cast<const Vector3*>(this + 1); }
};
static_assert(sizeof(LevelSpline) == 8 && sizeof(Vector3) == 12);

namespace level_spline {

inline uint32_t byte_size(const LevelSpline& s) { return 8 + 12 * s.num_points; }
inline Vector3 point(const LevelSpline& s, unsigned i) { return s.points()[i]; }

}  // namespace level_spline

}  // namespace kelvaron
