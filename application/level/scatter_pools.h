#pragma once
// The scatter brushes' pools: each turns its brush's placements into units of
// the world and back, recycling the units it detached rather than destroying
// them, holds its brush to its pool size, finds a slice per frame of the units
// every observer has left, and runs the fades that show and hide its units.
// A pool index and an item index packed together (pool << 22 | item) are the
// SpawnId a spawned placement keeps.

#include "application/level/scatter_types.h"
#include "application/world/unit_reference.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {
class Unit;
class World;
}  // namespace kelvaron

namespace kelvaron::scatter {

class Pool {
public:
	struct Entry {
		UnitReference unit;
		// The placement, for the way back.
		unsigned unit_id;
		// The placement's world position, for the unspawn check.
		Vector3 pos;
		// Where its fade-in runs in the fades; NONE when none runs.
		unsigned fade;
	};
	struct Fade {
		enum FadeDirection : uint32_t { FADE_IN = 0, FADE_OUT = 1 };
		UnitReference unit;
		// A fade-out: the pool takes the unit back when the fade ends.
		bool owns_unit;
		FadeDirection direction;
		// 0 at the start, 1 at the end.
		float t;
		// The pose the fade works from.
		Matrix4x4 pose;
		// A fade-in's item, whose entry knows where the fade is.
		unsigned item;
	};
	// Items of one pool: item indices must fit in the SpawnId.
	static constexpr unsigned MAX_ITEMS = 1u << 22;

	Pool(Allocator& a, World& world, const Configuration& conf);
	~Pool();

	// The item index, or NONE when the pool is full or no unit could be made.
	unsigned spawn(unsigned unit_id, const ScatterUnit& bu, bool immediate);
	void unspawn(unsigned id, bool immediate);
	unsigned unit_id(unsigned id) const { return _spawned[id].unit_id; }
	// Appends the items at or beyond the unspawn distance from every observer,
	// examining about a thirtieth of the pool.
	void units_to_unspawn(const Vector3* observers, unsigned num_observers, Array<unsigned>& to_unspawn);
	// Advances every fade by the observers' summed movement over the fade range.
	void update_fades(const float* move, unsigned num_observers);
	void set_fade(Fade& f);

	// Spawned placements, compared with the pool size.
	unsigned count() const { return _count; }
	unsigned num_fades() const { return _fades.size(); }
	unsigned num_detached() const { return _detached.size(); }
	const Configuration& configuration() const { return _brush; }

	Pool(const Pool&) = delete;
	Pool& operator=(const Pool&) = delete;

private:
	// The unit source: a detached unit put back at tm, the last detached first,
	// else a new one.
	Unit* spawn_unit(const Matrix4x4& tm);
	// A new unit of the brush at tm; null when its resource is not loaded.
	Unit* new_unit(const Matrix4x4& tm);
	// Takes the unit out of the world for reuse.
	void detach(Unit& u);
	// Removes fade i, the last one taking its place.
	void remove_fade(unsigned i);
	void preheat_pool();

	World& _world;
	Configuration _brush;
	unsigned _count;
	Slots<Entry> _spawned;
	unsigned _update_start;
	Array<Fade> _fades;
	Array<Unit*> _detached;
	// The units whose fade-out ended this update, detached together.
	Array<Unit*> _ending;
	bool _reported_full;
};

class Pools {
public:
	static constexpr unsigned MAX_POOLS = 1024;
	struct SplitId {
		unsigned pool;
		unsigned item;
	};
	static SplitId split(unsigned id) { return {id >> 22, id & 0x3FFFFFu}; }
	static unsigned join(unsigned pool, unsigned item);

	Pools(Allocator& a, World& world) : _allocator(a), _world(world), _pools(a) {}
	~Pools() { clear(); }

	// NONE, after an error, when the pool's index would not fit in a SpawnId.
	unsigned add(const Configuration& conf);
	void remove(unsigned pool);
	void clear();

	// The SpawnId, or NONE when the pool is full.
	unsigned spawn(unsigned pool, unsigned unit_id, const ScatterUnit& bu, bool immediate);
	void unspawn(unsigned id, bool immediate);
	unsigned unit_id(unsigned id) const;
	void units_to_unspawn(const Vector3* observers, unsigned num_observers, Array<unsigned>& to_unspawn);
	void update_fades(const float* move, unsigned num_observers);

	Pool* operator[](unsigned pool) { return _pools[pool]; }
	unsigned size() const { return _pools.size(); }

	Pools(const Pools&) = delete;
	Pools& operator=(const Pools&) = delete;

private:
	Allocator& _allocator;
	World& _world;
	Slots<Pool*> _pools;
};

}  // namespace kelvaron::scatter
