#pragma once
// The records of the scatter system's tables: placements, brushes and
// observers, and the planar distance every spawn and unspawn test uses.

#include "application/level/scatter_slots.h"
#include "application/level/scatter_system.h"

#include <cstdint>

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
// The placements, with whether each is spawned kept apart in a bitset as
// well: a scan tests it for every placement within reach, without reaching
// for the placement itself. `spawned` is set through set_spawned.
class ScatterUnits : public Slots<ScatterUnit> {
public:
	explicit ScatterUnits(Allocator& a) : Slots<ScatterUnit>(a), _spawned_bits(a) {}

	unsigned allocate()
	{
		const unsigned id = Slots<ScatterUnit>::allocate();
		if (id / 64 >= _spawned_bits.size())
			_spawned_bits.push_back(0);
		(*this)[id].spawned = NONE;
		clear_bit(id);
		return id;
	}
	bool add_back(unsigned id)
	{
		if (!Slots<ScatterUnit>::add_back(id))
			return false;
		(*this)[id].spawned = NONE;
		clear_bit(id);
		return true;
	}
	void clear()
	{
		Slots<ScatterUnit>::clear();
		_spawned_bits.resize(0);
	}
	void set_spawned(unsigned id, unsigned spawn_id)
	{
		(*this)[id].spawned = spawn_id;
		if (spawn_id == NONE)
			clear_bit(id);
		else
			_spawned_bits[id / 64] |= uint64_t(1) << (id % 64);
	}
	bool is_spawned(unsigned id) const { return (_spawned_bits[id / 64] >> (id % 64)) & 1; }

private:
	void clear_bit(unsigned id) { _spawned_bits[id / 64] &= ~(uint64_t(1) << (id % 64)); }

	Array<uint64_t> _spawned_bits;
};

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
