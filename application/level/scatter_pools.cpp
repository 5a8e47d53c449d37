/*
 * Moves units between three holders: the live items in _spawned, the fades, and the detached list
 * that serves the next spawn. A fade-in only refers to the unit of a live item, and the two name
 * each other by index; a fade-out has taken the unit over, so its item is already free for another
 * placement. Fades progress with observer movement, not time. Pools picks the pool by index and
 * translates between item indices and packed ids.
 */
#include "application/level/scatter_pools.h"

#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "foundation/error/log.h"
#include "foundation/math/local_transform.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron::scatter {

Pool::Pool(Allocator& a, World& world, const Configuration& conf)
    : _world(world), _brush(conf), _count(0), _spawned(a), _update_start(0), _fades(a), _detached(a),
      _ending(a), _reported_full(false)
{
	// A pool size of NONE means no limit, which would give preheating no sensible count to stop
	// at.
	if (_brush.pool_size != NONE && _brush.preheat_pool)
		preheat_pool();
}

Pool::~Pool()
{
	// The order matters: unspawning at once drops the fade-ins and moves the units to _detached,
	// so only fade-outs remain in _fades, and the detached list is emptied last.
	for (unsigned i = _spawned.first(); i < _spawned.size(); i = _spawned.next(i))
		unspawn(i, true);
	for (const Fade& f : _fades)
		if (Unit* u = unit_reference::dereference(f.unit); u && f.owns_unit)
			_world.destroy_unit(*u);
	for (Unit* u : _detached)
		_world.destroy_detached_unit(*u);
}

void Pool::preheat_pool()
{
	for (unsigned i = 0; i < _brush.pool_size; ++i) {
		Unit* u = new_unit(matrix4x4_identity());
		if (!u)
			return;
		_world.detach_unit(*u);
		_detached.push_back(u);
	}
}

// A brush outlives the package of its unit: once the resource is gone the
// pool makes no more units, and its placements wait unspawned. So do those of
// a resource that was refused when it was loaded.
Unit* Pool::new_unit(const Matrix4x4& tm)
{
	ResourceManager& rm = _world.resource_manager();
	const IdString64 type("unit");
	if (!rm.can_get(type, _brush.unit) || !rm.get<UnitResource>(type, _brush.unit).valid())
		return nullptr;
	return _world.spawn_unit(_brush.unit, tm);
}

Unit* Pool::spawn_unit(const Matrix4x4& tm)
{
	if (_detached.empty())
		return new_unit(tm);
	Unit* u = _detached.back();
	_detached.pop_back();
	_world.recycle_unit(*u, tm);
	return u;
}

// Indices into _fades are not stable, so the item of a fade-in that moves must be told its new
// place. With five fades, removing 1 puts fade 4 there and its item's link becomes 1.
void Pool::remove_fade(unsigned i)
{
	if (_fades[i].direction == Fade::FADE_IN)
		_spawned[_fades[i].item].fade = NONE;
	_fades[i] = _fades.back();
	_fades.pop_back();
	if (i < _fades.size() && _fades[i].direction == Fade::FADE_IN)
		_spawned[_fades[i].item].fade = i;
}

void Pool::detach(Unit& u)
{
	_world.detach_unit(u);
	_detached.push_back(&u);
}

unsigned Pool::spawn(unsigned unit_id, const ScatterUnit& bu, bool immediate)
{
	// Fade-outs are not counted: unspawn() lowers _count at once, so units still fading out can
	// exist on top of pool_size.
	if (_count >= _brush.pool_size)
		return NONE;
	// Freed slots still serve when the table has reached MAX_ITEMS; only growth past the 22 index
	// bits is refused, and reported once per pool.
	if (_spawned.freelist() == NONE && _spawned.size() >= MAX_ITEMS) {
		if (!_reported_full)
			logging::error("ScatterSystem", "PoolItemId too high %u", _spawned.size());
		_reported_full = true;
		return NONE;
	}
	const Matrix4x4 pose = matrix4x4(bu.rot, bu.pos);
	Unit* u = spawn_unit(pose);
	if (!u)
		return NONE;
	const unsigned item = _spawned.allocate();
	_spawned[item] = Entry{u->reference(), unit_id, bu.pos, NONE};
	++_count;
	if (!immediate && _brush.fade_method != ScatterSystem::POP) {
		Fade f{u->reference(), false, Fade::FADE_IN, 0.0f, pose, item};
		// Applied before the first update, so that the unit starts out at fade_from.
		set_fade(f);
		_spawned[item].fade = _fades.size();
		_fades.push_back(f);
	}
	return item;
}

void Pool::unspawn(unsigned id, bool immediate)
{
	KV_ASSERT_TEXT(_spawned.live(id), "e.used", "Pool item %u is not spawned", id);
	if (!_spawned.live(id))
		return;
	// A fade-in still running goes: it must not act on the unit once it is
	// detached, nor on it serving another placement, nor fight a fade-out.
	if (_spawned[id].fade != NONE)
		remove_fade(_spawned[id].fade);
	const Entry e = _spawned[id];
	if (Unit* u = unit_reference::dereference(e.unit)) {
		if (immediate || _brush.fade_method == ScatterSystem::POP) {
			detach(*u);
		} else {
			// The fade-out works from where node 0 stands now, with the scale taken out so that
			// the pose keeps a plain rotation for set_fade() to scale.
			LocalTransform lt = u->scene_graph().local(0);
			lt.scale = {1.0f, 1.0f, 1.0f};
			_fades.push_back(Fade{e.unit, true, Fade::FADE_OUT, 0.0f, matrix4x4(lt), NONE});
		}
	}
	--_count;
	_spawned.remove(id);
}

void Pool::units_to_unspawn(const Vector3* observers, unsigned num_observers, Array<unsigned>& to_unspawn)
{
	const unsigned size = _spawned.size();
	if (size == 0)
		return;
	const float r2 = _brush.unspawn_distance * _brush.unspawn_distance;
	// At 90 slots k is 4: from a start of 88 the indices are 88, 89, 0 and 1. Free slots use up a
	// turn too.
	const unsigned k = size / 30 + 1;
	for (unsigned i = 0; i < k; ++i) {
		const unsigned index = (_update_start + i) % size;
		if (!_spawned.live(index))
			continue;
		// Without observers the loop below does not run and every live item examined counts as
		// far.
		bool far = true;
		for (unsigned o = 0; o < num_observers && far; ++o)
			far = !(r2 > distance_sq(_spawned[index].pos, observers[o]));
		if (far)
			to_unspawn.push_back(index);
	}
	_update_start += k;
}

void Pool::update_fades(const float* move, unsigned num_observers)
{
	float total = 0.0f;
	for (unsigned o = 0; o < num_observers; ++o)
		total += move[o];
	if (!(total > 0.0f))
		return;
	for (unsigned i = 0; i < _fades.size();) {
		Fade& f = _fades[i];
		// One unit of movement over a fade_range of 4 adds 0.25. A range of zero gives infinity,
		// which set_fade() cuts to 1, ending the fade.
		f.t += total / _brush.fade_range;
		set_fade(f);
		Unit* u = unit_reference::dereference(f.unit);
		if (u && f.t < 1.0f) {
			++i;
			continue;
		}
		// Read before remove_fade(), which overwrites the slot f refers to. i stays put because
		// the fade swapped in has yet to be advanced.
		const bool owns = f.owns_unit;
		remove_fade(i);
		if (u && owns)
			_ending.push_back(u);
	}
	_world.detach_units(_ending.begin(), _ending.size());
	for (Unit* u : _ending)
		_detached.push_back(u);
	_ending.resize(0);
}

void Pool::set_fade(Fade& f)
{
	Unit* u = unit_reference::dereference(f.unit);
	if (!u)
		return;
	LocalTransform lt = u->scene_graph().local(0);
	// A NaN progress (a fade range of NaN) ends the fade like a full one.
	if (!(f.t <= 1.0f))
		f.t = 1.0f;
	const float t = f.t;
	// With fade_from 0 and fade_to 1, a quarter of the way gives 0.25 for a fade-in and 0.75 for a
	// fade-out.
	const float v = f.direction == Fade::FADE_IN ? _brush.fade_from * (1.0f - t) + _brush.fade_to * t
	                                             : _brush.fade_to * (1.0f - t) + _brush.fade_from * t;
	switch (_brush.fade_method) {
	case ScatterSystem::SCALE:
		lt.rot = matrix3x3(f.pose);
		lt.scale = {v, v, v};
		u->scene_graph().set_local(0, lt);
		break;
	case ScatterSystem::SLIDE_Z:
		// Set from the stored pose rather than the current position, so offsets do not add up over
		// updates.
		lt.pos = translation(f.pose) + z_axis(f.pose) * v;
		u->scene_graph().set_local(0, lt);
		break;
	default: break;
	}
	_world.set_anim_moving(*u, 1);
}

unsigned Pools::join(unsigned pool, unsigned item)
{
	KV_ASSERT(pool < MAX_POOLS, "PoolId too high %u", pool);
	KV_ASSERT(item < Pool::MAX_ITEMS, "PoolItemId too high %u", item);
	// Pool 3 and item 5 give 3 * 4194304 + 5 = 12582917.
	const unsigned id = (pool << 22) + item;
	KV_ASSERT(split(id).pool == pool && split(id).item == item, "");
	return id;
}

unsigned Pools::add(const Configuration& conf)
{
	// The index allocate() will hand out, tested first so that a refusal leaves the table as it
	// was.
	const unsigned next = _pools.freelist() != NONE ? _pools.freelist() : _pools.size();
	if (next >= MAX_POOLS) {
		logging::error("ScatterSystem", "PoolId too high %u", next);
		return NONE;
	}
	const unsigned id = _pools.allocate();
	_pools[id] = _allocator.make_new<Pool>(_allocator, _world, conf);
	return id;
}

void Pools::remove(unsigned pool)
{
	if (!_pools.check(pool))
		return;
	_allocator.make_delete(_pools[pool]);
	_pools[pool] = nullptr;
	_pools.remove(pool);
}

void Pools::clear()
{
	for (unsigned i = _pools.first(); i < _pools.size(); i = _pools.next(i))
		_allocator.make_delete(_pools[i]);
	_pools.clear();
}

unsigned Pools::spawn(unsigned pool, unsigned unit_id, const ScatterUnit& bu, bool immediate)
{
	const unsigned item = _pools[pool]->spawn(unit_id, bu, immediate);
	return item == NONE ? NONE : join(pool, item);
}

void Pools::unspawn(unsigned id, bool immediate)
{
	const SplitId s = split(id);
	if (_pools.check(s.pool))
		_pools[s.pool]->unspawn(s.item, immediate);
}

unsigned Pools::unit_id(unsigned id) const
{
	const SplitId s = split(id);
	return _pools[s.pool]->unit_id(s.item);
}

void Pools::units_to_unspawn(const Vector3* observers, unsigned num_observers, Array<unsigned>& to_unspawn)
{
	for (unsigned p = _pools.first(); p < _pools.size(); p = _pools.next(p)) {
		// Marks where this pool's items begin: the entries before it are already packed ids and
		// must not be joined again.
		const unsigned from = to_unspawn.size();
		_pools[p]->units_to_unspawn(observers, num_observers, to_unspawn);
		for (unsigned i = from; i < to_unspawn.size(); ++i)
			to_unspawn[i] = join(p, to_unspawn[i]);
	}
}

void Pools::update_fades(const float* move, unsigned num_observers)
{
	for (unsigned p = _pools.first(); p < _pools.size(); p = _pools.next(p))
		_pools[p]->update_fades(move, num_observers);
}

}  // namespace kelvaron::scatter
