#pragma once
// What a light is: colour and intensity, a falloff range, spot cone angles,
// flags and a type. It travels to the render side in packages as it is.

#include "foundation/collection/id_string.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

struct LightData {
	enum Type : uint32_t { OMNI = 0, SPOT = 1, DIRECTIONAL = 2 };
	enum Flags : uint32_t { CAST_SHADOWS = 1, DISABLED = 2 };

	// Only the material name is cleared; init() gives every default.
	LightData() : material() {}

	Vector3 color;
	float intensity;
	float falloff_start;
	// The range that the light's bounds and debug shape use.
	float falloff_end;
	float falloff_exponent;
	float spot_angle_start;
	// The full opening of the cone: the rim is at half of it from the axis (+y).
	float spot_angle_end;
	uint32_t flags;
	Type type;
	IdString32 material;  // name of the light's material in its unit; 0 for none
};
static_assert(sizeof(LightData) == 48, "light data travels in packages as it is");

void init(LightData& ld);

}  // namespace kelvaron
