#pragma once
// The records of the scatter system's tables: placements, brushes and
// observers, and the planar distance every spawn and unspawn test uses.

#include "application/level/scatter_slots.h"
#include "application/level/scatter_system.h"

namespace kelvaron::scatter {

using Configuration = ScatterSystem::ScatterBrushConfiguration;

// The largest finite float: an observer that has not been through an update yet.
constexpr float NEW_OBSERVER = 3.4028235e38f;
// The movement a new observer's first update scans and fades as.
constexpr float FIRST_UPDATE_MOVE = 1000.0f;

// Squared distance in the x-y plane.
inline float distance_sq(const Vector3& a, const Vector3& b)
{
	const float dx = a.x - b.x, dy = a.y - b.y;
	return dx * dx + dy * dy;
}

// One placement.
struct ScatterUnit {
	unsigned brush;
	Vector3 pos;
	Quaternion rot;
	// The brush's spawn distance squared, fixed when the placement is added.
	float spawn_distance_sq;
	// The pools' id of its live unit; NONE while not spawned.
	unsigned spawned;
};
using ScatterUnits = Slots<ScatterUnit>;

struct Brush {
	Configuration conf;
	unsigned grid;
	unsigned pool;
};
using Brushes = Slots<Brush>;

struct Observer {
	static constexpr unsigned MAX_GRIDS = 32;

	// Planar distance moved since the last update; NEW_OBSERVER before the first.
	float move_distance;
	Vector3 position;
	// Per grid: where the scan of the observer's cell stands, and the cell
	// entries owed to it.
	unsigned grid_iterators[MAX_GRIDS];
	float grid_update_accumulators[MAX_GRIDS];
};
using Observers = Slots<Observer>;

}  // namespace kelvaron::scatter
