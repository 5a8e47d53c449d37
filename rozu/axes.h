#pragma once
// The one crossing between the engine's axes (x right, y forward, z up) and
// Detour's (y up): an engine point (x, y, z) is Detour's (-x, z, y). Every
// position the navigation layer hands over or gets back goes through these.

#include "foundation/math/vector3.h"

namespace kelvaron::rozu {

inline void to_detour(const Vector3& v, float out[3])
{
	out[0] = -v.x;
	out[1] = v.z;
	out[2] = v.y;
}

inline Vector3 from_detour(const float* v) { return Vector3{-v[0], v[2], v[1]}; }

// Half-extents and sizes have no sign: only the axes trade places.
inline void extents_to_detour(const Vector3& v, float out[3])
{
	out[0] = v.x;
	out[1] = v.z;
	out[2] = v.y;
}

}  // namespace kelvaron::rozu
