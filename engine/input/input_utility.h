#pragma once
// Dead zones of controller axes: the settings a controller keeps per axis and
// the filter that applies one to a raw axis value.

#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

namespace DeadZoneMode {
enum Enum : int32_t { CIRCULAR = 0, INDEPENDENT = 1, RAW = 2 };
}

struct DeadZoneSetting {
	DeadZoneMode::Enum mode;
	// The radius of the dead zone, in axis units.
	float size;
	// Set by game code: a device that takes its dead zones from the hardware
	// leaves a customised setting alone.
	bool customized;
};

DeadZoneSetting dead_zone_setting_raw();
DeadZoneSetting dead_zone_setting_circular(float size);

// The value of v seen through the dead zone dz. Values inside the zone read 0;
// outside it they rise continuously from 0 at its edge to ±1 at ±1. A circular
// zone keeps the raw direction and never gives a length above 1. Any mode
// other than the circular and independent ones leaves v as it is.
Vector3 handle_dead_zone(const Vector3& v, DeadZoneSetting dz);

}  // namespace kelvaron
