// Frozen units for the objects of a replayed session.

#include "application/network/replay/replay_unit_synchronizer.h"

#include "application/network/i_game_session.h"
#include "application/network/network_config.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"

#include <cstring>

namespace kelvaron {

// Looks up the field offsets of each object type once, so that callbacks and pose updates index
// `_fields` by type number and search no names. The configuration and the session are held by
// reference and must outlive this object.
ReplayUnitSynchronizer::ReplayUnitSynchronizer(Allocator& a, const NetworkConfig& nc, IGameSession& session,
                                               unsigned synchronizer_id)
    : _config(nc), _session(session), _world(nullptr), _synchronizer_id(synchronizer_id), _game_object_units(a),
      _fields(a)
{
	_fields.resize(nc.objects.size());
	for (unsigned t = 0; t < nc.objects.size(); ++t)
		_fields[t] = synchronized_fields(nc, nc.objects[t]);
}

void ReplayUnitSynchronizer::world_released(World& world)
{
	// Release of a world other than the one set here leaves the recorded units alone.
	if (_world != &world)
		return;
	_world = nullptr;
	// The units go with their world, so their records are dropped without destroying them one by
	// one.
	_game_object_units.clear();
}

Unit* ReplayUnitSynchronizer::spawn_unit(IdString64, const Matrix4x4&, unsigned)
{
	logging::error("Replay", "Not supported in replay session");
	return nullptr;
}

void ReplayUnitSynchronizer::destroy_unit(Unit&) { logging::error("Replay", "Not supported in replay session"); }

Unit* ReplayUnitSynchronizer::game_object_id_to_unit(unsigned id) { return _game_object_units.unit(id); }

unsigned ReplayUnitSynchronizer::unit_to_game_object_id(Unit& unit)
{
	unsigned id = 0;
	// A unit without a record gives 0, which is also a possible object id: the result alone does
	// not tell the two apart.
	return _game_object_units.find(&unit, id) ? id : 0u;
}

void ReplayUnitSynchronizer::game_object_callback(unsigned id, int status)
{
	if (!_session.has_game_object(id))
		return;
	unsigned type = 0;
	const char* data = _session.game_object(id, type);
	if (!data || type >= _fields.size())
		return;
	const SynchronizedFields& f = _fields[type];
	// Stays at 0xFFFFFFFF when the type has no synchronizer_id field; such a type is not usable,
	// so the test below turns its objects away.
	unsigned sid = 0xFFFFFFFFu;
	if (f.synchronizer_id != SynchronizedFields::NONE)
		memcpy(&sid, data + f.synchronizer_id, sizeof(sid));
	if (sid != _synchronizer_id || !f.usable)
		return;
	// Asked only for objects a unit stands for: a replay watched without a
	// world (a tool reading a dump) is not refused for objects that have none,
	// and one whose world went spawns nothing more.
	if (!_world) {
		logging::warning("Replay", "No world is set on the unit synchronizer: game object %u gets no unit", id);
		return;
	}
	switch (status) {
	case GAME_OBJECT_CREATED: {
		Unit* unit = spawn_unit_of_object(*_world, f, data);
		if (!unit)
			return;
		_game_object_units.record(id, *unit);
		immobilize(*unit);
		return;
	}
	case GAME_OBJECT_DESTROYED: {
		// Looked up before the record is forgotten, since the lookup needs the record. The unit is
		// null when none was spawned or it is already gone.
		Unit* unit = game_object_id_to_unit(id);
		_game_object_units.forget(id);
		if (unit)
			_world->destroy_unit(*unit);
		return;
	}
	case GAME_OBJECT_MIGRATED_TO_ME:
	case GAME_OBJECT_MIGRATED_AWAY: return;
	default: logging::error("Replay", "Unknown status %i", status); return;
	}
}

void ReplayUnitSynchronizer::update_interpolations(float, const unsigned* ids, unsigned count)
{
	for (unsigned i = 0; i < count; ++i)
		update_interpolation(ids[i]);
}

void ReplayUnitSynchronizer::update_interpolation(unsigned id)
{
	Unit* unit = game_object_id_to_unit(id);
	if (!unit || !_world || !_session.has_game_object(id))
		return;
	unsigned type = 0;
	const char* data = _session.game_object(id, type);
	// The replayed pose is applied as it stands: the time step goes unused and nothing is blended
	// between two poses.
	if (data && type < _fields.size())
		place_unit_root(*_world, *unit, _fields[type], data);
}

}  // namespace kelvaron
