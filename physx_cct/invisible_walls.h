#pragma once
// The slope test of the character controller, and the walls it raises on
// triangles too steep to walk: the triangle's three edges extruded along up.

#include "platform/physics/geometry_utils.h"
#include "platform/physics/kit_support.h"

#include <cstdint>

namespace kelvaron::cct {

namespace px = platform::physics;

using TriArray = px::detail::KitArray<px::Triangle>;

struct WallGenerationParams {
	px::Vec3 up_direction;
	// Cosine of the steepest walkable slope.
	float slope_limit;
	// Height of the walls along up; 0 raises none.
	float height;
};

// True when the surface faces away from up (a ceiling) or is at least as flat
// as the limit; false for a normal that is not a number.
bool walkable(const px::Vec3& normal, const px::Vec3& up_direction, float slope_limit);

// Appends the six wall triangles of a triangle that is not walkable and
// answers 6; answers 0, appending nothing, otherwise.
uint32_t create_invisible_walls(const WallGenerationParams& params, const px::Triangle& triangle,
                                TriArray& world_triangles);

}  // namespace kelvaron::cct
