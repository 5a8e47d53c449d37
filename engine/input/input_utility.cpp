#include "engine/input/input_utility.h"

#include <cmath>

namespace kelvaron {

namespace input_utility_internal {

float dead_zone_1d(float v, float s)
{
	// A zone as wide as the axis (sizes come from game scripts) swallows it
	// whole: the ramp below would divide by zero or turn the sign.
	if (s >= 1.0f)
		return 0.0f;
	if (-s <= v && v <= s)
		return 0.0f;
	if (v > 0.0f)
		return (v - s) / (1.0f - s);
	return (v + s) / (1.0f - s);
}

}  // namespace input_utility_internal

DeadZoneSetting dead_zone_setting_raw() { return DeadZoneSetting{DeadZoneMode::RAW, 0.0f, false}; }

DeadZoneSetting dead_zone_setting_circular(float size) { return DeadZoneSetting{DeadZoneMode::CIRCULAR, size, false}; }

Vector3 handle_dead_zone(const Vector3& v, DeadZoneSetting dz)
{
	using input_utility_internal::dead_zone_1d;
	switch (dz.mode) {
	case DeadZoneMode::INDEPENDENT:
		return vector3(dead_zone_1d(v.x, dz.size), dead_zone_1d(v.y, dz.size), dead_zone_1d(v.z, dz.size));
	case DeadZoneMode::CIRCULAR: {
		float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
		Vector3 direction = length > 0.0f ? v / length : vector3(0.0f, 0.0f, 0.0f);
		float magnitude = dead_zone_1d(length < 1.0f ? length : 1.0f, dz.size);
		return direction * magnitude;
	}
	default: return v;
	}
}

}  // namespace kelvaron
