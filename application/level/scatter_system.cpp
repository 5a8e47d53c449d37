// The scatter system's one implementation: placements, brushes and observers
// in slot tables, spawn candidates found through the grids, units from the
// brushes' pools, and the levels' scatter sections turned into brushes and
// placements.

#include "application/level/scatter_system.h"

#include "application/level/scatter_grids.h"
#include "application/level/scatter_pools.h"
#include "application/level/scatter_resource.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/profiler/profile.h"

#include <cmath>
#include <cstring>

namespace kelvaron {

namespace scatter_system_internal {

using namespace scatter;

// The brushes one spawned scatter section made.
struct SpawnedResource {
	unsigned num_brushes;
	// Allocated from the system's _allocator and released by free_brush_list(); null when no brush
	// was made.
	unsigned* brushes;
};

// A placement waits in _units until an observer is within its spawn distance, found by the grid
// scan in update() or tested at once in place(). Its brush's pool then supplies the unit, and the
// placement keeps the SpawnId in `spawned`, NONE meaning no unit. The pool item holds the
// placement id in turn, so both links have to change together. A brush ties the tables: it names
// one grid, perhaps shared, and one pool of its own.
class BrushSystemImplementation final : public ScatterSystem {
public:
	explicit BrushSystemImplementation(World& world)
	    : _allocator("brush_system", memory_globals::default_allocator(), true), _units(_allocator),
	      _brushes(_allocator), _pools(_allocator, world), _grids(_allocator), _observers(_allocator),
	      _spawned_resources(_allocator)
	{
	}
	~BrushSystemImplementation() override
	{
		// Walks free slots as well: their lists were nulled when the section was removed, so
		// nothing is freed twice.
		for (unsigned i = 0; i < _spawned_resources.size(); ++i)
			free_brush_list(_spawned_resources[i]);
	}

	ScatterBrushId make_brush(const ScatterBrushConfiguration& conf) override;
	void destroy_brush(ScatterBrushId id) override;
	void destroy_all_brushes() override;
	UnitId spawn(ScatterBrushId brush_id, const Vector3& pos, const Quaternion& rot) override;
	void unspawn(UnitId id) override;
	void respawn(ScatterBrushId brush_id, const Vector3& pos, const Quaternion& rot, UnitId unit_id) override;
	ObserverId make_observer(const Vector3& pos, const Quaternion& rot) override;
	void destroy_observer(ObserverId id) override;
	void move_observer(ObserverId id, const Vector3& pos, const Quaternion& rot) override;
	SpawnedResourceId spawn_resource(const Matrix4x4& offset, const ScatterResource& bsr,
	                                 const HashSet<unsigned>& excluded_groups, float user_setting_density) override;
	void unspawn_resource(SpawnedResourceId id) override;
	void update(float dt) override;
	bool has_brush(ScatterBrushId id) const override { return _brushes.live(id); }
	bool has_unit(UnitId id) const override { return _units.live(id); }
	bool has_observer(ObserverId id) const override { return _observers.live(id); }
	// Ids come back in reverse order: after unspawning 4 and then 7 only 7 qualifies, and 4 once 7
	// has been taken back.
	bool can_respawn(UnitId id) const override { return id != NONE && id == _units.freelist(); }

private:
	// Fills the placement `id`, lists it in its brush's grid and, when an
	// observer is within reach, spawns it at once.
	void place(unsigned id, unsigned brush_id, const Vector3& pos, const Quaternion& rot);
	void check_visibility(unsigned brush_id, const Vector3& pos, unsigned unit_id);
	void spawn_units(const unsigned* units, unsigned count, bool immediate);
	void unspawn_units(const unsigned* units, unsigned count, bool immediate);
	void update_observers(Array<Vector3>& observers, Array<float>& move, Allocator& ta);
	void update_unspawn(const Array<Vector3>& observers, Allocator& ta);
	void update_fades(const Array<float>& move);
	void destroy_brush_and_placements(unsigned b);
	void free_brush_list(SpawnedResource& r);

	// Declared first so that it is built before the tables that allocate from it and destroyed
	// after them.
	TraceAllocator _allocator;
	ScatterUnits _units;
	Brushes _brushes;
	Pools _pools;
	Grids _grids;
	Observers _observers;
	Slots<SpawnedResource> _spawned_resources;
};

ScatterSystem::ScatterBrushId BrushSystemImplementation::make_brush(const ScatterBrushConfiguration& conf)
{
	const unsigned grid = _grids.make(conf.spawn_distance);
	if (grid == NONE)
		return NONE;
	const unsigned pool = _pools.add(conf);
	if (pool == NONE)
		return NONE;
	const unsigned id = _brushes.allocate();
	_brushes[id] = Brush{conf, grid, pool};
	return id;
}

// The pool goes first and destroys the units, which leaves outdated SpawnIds in the placements
// until the loop below frees them. The grid is purged while _units still tells which placements
// belong to b, and the brush slot goes last because `brush` refers into it. The grid itself stays,
// as other brushes may share it.
void BrushSystemImplementation::destroy_brush_and_placements(unsigned b)
{
	const Brush& brush = _brushes[b];
	_pools.remove(brush.pool);
	_grids[brush.grid]->remove_all_from_brush(b, _units);
	for (unsigned i = _units.first(); i < _units.size(); i = _units.next(i))
		if (_units[i].brush == b)
			_units.remove(i);
	_brushes.remove(b);
}

// A section's record forgets a brush destroyed from outside, so that the
// section's removal never reaches a later brush that reuses its id.
void BrushSystemImplementation::destroy_brush(ScatterBrushId id)
{
	if (!_brushes.check(id))
		return;
	for (unsigned r = _spawned_resources.first(); r < _spawned_resources.size(); r = _spawned_resources.next(r)) {
		SpawnedResource& s = _spawned_resources[r];
		for (unsigned k = 0; k < s.num_brushes;) {
			// The last id fills the gap and k stays to test it: taking 5 out of {5, 8, 9} leaves
			// {9, 8}.
			if (s.brushes[k] == id)
				s.brushes[k] = s.brushes[--s.num_brushes];
			else
				++k;
		}
	}
	destroy_brush_and_placements(id);
}

// The sections' records stay, without brushes, until their levels remove them:
// their ids must not be handed to another section meanwhile.
void BrushSystemImplementation::destroy_all_brushes()
{
	_units.clear();
	_pools.clear();
	_grids.clear();
	_brushes.clear();
	for (unsigned r = _spawned_resources.first(); r < _spawned_resources.size(); r = _spawned_resources.next(r))
		free_brush_list(_spawned_resources[r]);
}

void BrushSystemImplementation::place(unsigned id, unsigned brush_id, const Vector3& pos, const Quaternion& rot)
{
	const Brush& b = _brushes[brush_id];
	const float d = b.conf.spawn_distance;
	// Filled before the visibility test, which reads the spawn distance and may set `spawned`;
	// filling the slot later would lose the SpawnId.
	_units[id] = ScatterUnit{brush_id, pos, rot, d * d, NONE};
	_grids[b.grid]->insert(id, pos, d);
	check_visibility(brush_id, pos, id);
}

ScatterSystem::UnitId BrushSystemImplementation::spawn(ScatterBrushId brush_id, const Vector3& pos,
                                                        const Quaternion& rot)
{
	if (!_brushes.check(brush_id))
		return NONE;
	const unsigned id = _units.allocate();
	place(id, brush_id, pos, rot);
	return id;
}

void BrushSystemImplementation::check_visibility(unsigned brush_id, const Vector3& pos, unsigned unit_id)
{
	float nearest = NEW_OBSERVER;
	for (unsigned o = _observers.first(); o < _observers.size(); o = _observers.next(o)) {
		const float d = distance_sq(pos, _observers[o].position);
		if (d < nearest)
			nearest = d;
	}
	// Compared squared and strictly: with a spawn distance of 10, an observer at 9 (81 < 100)
	// spawns the unit, one at exactly 10 does not.
	if (_units[unit_id].spawn_distance_sq > nearest)
		spawn_units(&unit_id, 1, true);
}

void BrushSystemImplementation::unspawn(UnitId id)
{
	if (!_units.check(id))
		return;
	const ScatterUnit u = _units[id];
	if (u.spawned != NONE)
		_pools.unspawn(u.spawned, true);
	const Brush& b = _brushes[u.brush];
	// Position and distance must be those given to insert(), or the entry would be looked for in
	// other cells.
	_grids[b.grid]->remove(id, u.pos, b.conf.spawn_distance);
	_units.remove(id);
}

void BrushSystemImplementation::respawn(ScatterBrushId brush_id, const Vector3& pos, const Quaternion& rot,
                                        UnitId unit_id)
{
	// The brush is tested first: add_back() already takes the id off the free list, and a refusal
	// after it would leave a live slot without a placement.
	if (!_brushes.check(brush_id) || !_units.add_back(unit_id))
		return;
	place(unit_id, brush_id, pos, rot);
}

ScatterSystem::ObserverId BrushSystemImplementation::make_observer(const Vector3& pos, const Quaternion& rot)
{
	const unsigned id = _observers.allocate();
	Observer& o = _observers[id];
	memset(static_cast<void*>(&o), 0, sizeof(o));
	// Set ahead of move_observer(), which would otherwise count the way from the zeroed position
	// to `pos` as movement.
	o.move_distance = NEW_OBSERVER;
	move_observer(id, pos, rot);
	return id;
}

void BrushSystemImplementation::destroy_observer(ObserverId id)
{
	if (_observers.check(id))
		_observers.remove(id);
}

void BrushSystemImplementation::move_observer(ObserverId id, const Vector3& pos, const Quaternion&)
{
	if (!_observers.check(id))
		return;
	Observer& o = _observers[id];
	// Movement adds up as path length between updates, so 3 out and 3 back count as 6. A new
	// observer keeps its marker until its first update.
	if (o.move_distance != NEW_OBSERVER)
		o.move_distance += std::sqrt(distance_sq(o.position, pos));
	o.position = pos;
}

// Makes a brush per record and lists its placements without testing each against the observers.
// The section is expected to have passed check(), as its counts and offsets are used as they
// stand. A record whose brush cannot be made is skipped, and an id is returned even when no brush
// was made.
ScatterSystem::SpawnedResourceId BrushSystemImplementation::spawn_resource(const Matrix4x4& offset,
                                                                          const ScatterResource& bsr,
                                                                          const HashSet<unsigned>& excluded_groups,
                                                                          float user_setting_density)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> made(ta);
	// A state of this call only: the same section and settings always give the same placements.
	unsigned s = 0;
	const unsigned n = scatter_resource::num_brushes(&bsr);
	for (unsigned i = 0; i < n; ++i) {
		const ResourceBrush rb = scatter_resource::brush(&bsr, i);
		const ScatterBrushConfiguration conf = scatter_resource::configuration(rb);
		const unsigned b = make_brush(conf);
		if (b == NONE)
			continue;
		made.push_back(b);
		const Brush& brush = _brushes[b];
		Grid* grid = _grids[brush.grid];
		const float d = conf.spawn_distance;
		const char* records = scatter_resource::resource_units(&bsr, rb);
		for (unsigned k = 0; k < rb.num_units; ++k) {
			const ResourceUnit ru = scatter_resource::unit(records, k);
			if (excluded_groups.has(ru.group))
				continue;
			if (!conf.user_setting_density) {
				// The state runs on through all brushes, and an excluded group takes no draw, so
				// excluding one shifts the draws of later placements. The first draw is
				// 1013904223, scaled to about 0.236: kept at a density of 0.5, dropped at 0.2.
				s = s * 1664525u + 1013904223u;
				if (static_cast<float>(s) * 2.3283064e-10f >= user_setting_density)
					continue;
			}
			const Matrix4x4 world = matrix4x4(ru.rot, ru.pos) * offset;
			const unsigned id = _units.allocate();
			_units[id] = ScatterUnit{b, translation(world), quaternion(world), d * d, NONE};
			grid->insert(id, _units[id].pos, d);
		}
	}
	// Makes every observer new again: the next update scans with FIRST_UPDATE_MOVE and spawns what
	// it finds without a fade. Movement gathered so far is dropped.
	for (unsigned o = _observers.first(); o < _observers.size(); o = _observers.next(o))
		_observers[o].move_distance = NEW_OBSERVER;
	const unsigned id = _spawned_resources.allocate();
	SpawnedResource& r = _spawned_resources[id];
	r.num_brushes = made.size();
	r.brushes = nullptr;
	if (made.size()) {
		r.brushes = static_cast<unsigned*>(_allocator.allocate(sizeof(unsigned) * made.size(), alignof(unsigned)));
		memcpy(r.brushes, made.begin(), sizeof(unsigned) * made.size());
	}
	return id;
}

// Leaves an empty record that can be freed again without effect, as happens when a section is
// removed after destroy_all_brushes().
void BrushSystemImplementation::free_brush_list(SpawnedResource& r)
{
	if (r.brushes)
		_allocator.deallocate(r.brushes);
	r.brushes = nullptr;
	r.num_brushes = 0;
}

void BrushSystemImplementation::unspawn_resource(SpawnedResourceId id)
{
	if (!_spawned_resources.check(id))
		return;
	SpawnedResource& r = _spawned_resources[id];
	// Calls the inner function because destroy_brush() would shrink this same list during the walk
	// and make it skip ids.
	for (unsigned k = 0; k < r.num_brushes; ++k)
		destroy_brush_and_placements(r.brushes[k]);
	free_brush_list(r);
	_spawned_resources.remove(id);
}

// The placements must be without a unit, since a SpawnId already held would be overwritten.
void BrushSystemImplementation::spawn_units(const unsigned* units, unsigned count, bool immediate)
{
	Profile profile("ScatterSystem::spawn_units");
	// The placements lie anywhere in a table far larger than the caches: every
	// load is started before the first is needed.
	for (unsigned i = 0; i < count; ++i)
		__builtin_prefetch(&_units[units[i]]);
	for (unsigned i = 0; i < count; ++i) {
		const ScatterUnit& u = _units[units[i]];
		// A full pool gives NONE, which leaves the placement unspawned for a later scan to offer
		// again.
		_units.set_spawned(units[i], _pools.spawn(_brushes[u.brush].pool, units[i], u, immediate));
	}
}

// `units` holds SpawnIds here, not placement ids as in spawn_units().
void BrushSystemImplementation::unspawn_units(const unsigned* units, unsigned count, bool immediate)
{
	Profile profile("ScatterSystem::unspawn_units");
	for (unsigned i = 0; i < count; ++i)
		__builtin_prefetch(&_units[_pools.unit_id(units[i])]);
	for (unsigned i = 0; i < count; ++i) {
		// The placement is found through the pool item, so this comes before the item is freed.
		// Once marked NONE it can spawn again while its old unit still fades out.
		_units.set_spawned(_pools.unit_id(units[i]), NONE);
		_pools.unspawn(units[i], immediate);
	}
}

void BrushSystemImplementation::update_observers(Array<Vector3>& observers, Array<float>& move, Allocator& ta)
{
	Profile profile("ScatterSystem::update_observers");
	Array<unsigned> to_spawn(ta);
	for (unsigned i = _observers.first(); i < _observers.size(); i = _observers.next(i)) {
		Observer& o = _observers[i];
		observers.push_back(o.position);
		const bool first = o.move_distance == NEW_OBSERVER;
		const float d = first ? FIRST_UPDATE_MOVE : o.move_distance;
		move.push_back(d);
		to_spawn.resize(0);
		_grids.units_to_spawn(o.position, d, o.grid_iterators, o.grid_update_accumulators, Observer::MAX_GRIDS,
		                      _units, to_spawn);
		// Done before the next observer is scanned, so that a placement within reach of both is
		// already marked as spawned and not offered twice.
		spawn_units(to_spawn.begin(), to_spawn.size(), first);
		o.move_distance = 0.0f;
	}
}

void BrushSystemImplementation::update_unspawn(const Array<Vector3>& observers, Allocator& ta)
{
	Profile profile("ScatterSystem::update_unspawn");
	Array<unsigned> to_unspawn(ta);
	_pools.units_to_unspawn(observers.begin(), observers.size(), to_unspawn);
	unspawn_units(to_unspawn.begin(), to_unspawn.size(), false);
}

void BrushSystemImplementation::update_fades(const Array<float>& move)
{
	Profile profile("ScatterSystem::update_fades");
	_pools.update_fades(move.begin(), move.size());
}

// The time step is unused: fades advance by observer movement and stand still without it. The
// first step fills both arrays the other two read, and unspawning precedes the fades, so a
// fade-out begun here already advances by this update's movement.
void BrushSystemImplementation::update(float)
{
	Profile profile("ScatterSystem::update");
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<Vector3> observers(ta);
	Array<float> move(ta);
	update_observers(observers, move, ta);
	update_unspawn(observers, ta);
	update_fades(move);
}

}  // namespace scatter_system_internal

ScatterSystem* ScatterSystem::make_new(Allocator& a, World& world)
{
	return a.make_new<scatter_system_internal::BrushSystemImplementation>(world);
}

void ScatterSystem::make_delete(Allocator& a, ScatterSystem* s) { a.make_delete(s); }

}  // namespace kelvaron
