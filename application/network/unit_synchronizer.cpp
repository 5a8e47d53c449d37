// Units tied to game objects through the four named fields, and the frozen
// copies other peers' units become here.

#include "application/network/unit_synchronizer.h"

#include "application/network/i_game_session.h"
#include "application/network/network_log.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/physics/actor_connector.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

namespace unit_synchronizer_internal {

// A remote unit's root is set by animation: this keeps the world updating its
// nodes for a few frames after each new pose.
constexpr int ANIM_MOVING_FRAMES = 5;
// The least size of the scratch buffer; the constructor raises it to the largest object type's
// data size.
constexpr unsigned SCRATCH_BYTES = 1200;

// The index and data offset of a named field when its parameter has the
// given type (either of two); NONE otherwise.
void find_field(const NetworkConfig& nc, const GameObjectConfig& goc, const char* name, uint8_t type_a,
                uint8_t type_b, unsigned& index, unsigned& offset)
{
	// Both outputs start as NONE and are set together at the end, so an early return marks the
	// field absent in both.
	index = SynchronizedFields::NONE;
	offset = SynchronizedFields::NONE;
	const unsigned i = field_index(goc, IdString32(name));
	// A type's field list holds parameter numbers; one past the end of the parameter table counts
	// as no field.
	if (i == SynchronizedFields::NONE || goc.fields[i] >= nc.parameters.size())
		return;
	const uint8_t t = nc.parameters[goc.fields[i]].type;
	if (t != type_a && t != type_b)
		return;
	index = i;
	offset = field_offset(nc, goc, i);
}

}  // namespace unit_synchronizer_internal

using namespace unit_synchronizer_internal;

SynchronizedFields synchronized_fields(const NetworkConfig& nc, const GameObjectConfig& goc)
{
	SynchronizedFields f;
	find_field(nc, goc, "position", Parameter::VECTOR3_TYPE, Parameter::VECTOR3_TYPE, f.position_field, f.position);
	find_field(nc, goc, "rotation", Parameter::QUATERNION_TYPE, Parameter::QUATERNION_TYPE, f.rotation_field,
	           f.rotation);
	// The one field with two accepted types: both hold the 64-bit id that is read from here when a
	// unit is spawned.
	find_field(nc, goc, "unit_name", Parameter::RESOURCE_ID_TYPE, Parameter::UINT_64_TYPE, f.unit_name_field,
	           f.unit_name);
	find_field(nc, goc, "synchronizer_id", Parameter::INT_TYPE, Parameter::INT_TYPE, f.synchronizer_id_field,
	           f.synchronizer_id);
	// All four are needed for a unit. The offsets found are kept even when one is missing, so the
	// constructor below can still recognise a type that has a synchronizer_id and report what it
	// lacks.
	f.usable = f.position != SynchronizedFields::NONE && f.rotation != SynchronizedFields::NONE &&
	           f.unit_name != SynchronizedFields::NONE && f.synchronizer_id != SynchronizedFields::NONE;
	return f;
}

// Searches the type's fields by name on each call; code that handles many objects keeps a
// `SynchronizedFields` instead. The result points into `data` and lives no longer than it.
Vector3* position(const NetworkConfig& nc, const GameObjectConfig& goc, char* data)
{
	const unsigned at = synchronized_fields(nc, goc).position;
	KV_ASSERT_TEXT(at != SynchronizedFields::NONE, "index != UINT_MAX", "The object type has no position field");
	return at == SynchronizedFields::NONE ? nullptr : reinterpret_cast<Vector3*>(data + at);
}

Quaternion* rotation(const NetworkConfig& nc, const GameObjectConfig& goc, char* data)
{
	const unsigned at = synchronized_fields(nc, goc).rotation;
	KV_ASSERT_TEXT(at != SynchronizedFields::NONE, "index != UINT_MAX", "The object type has no rotation field");
	return at == SynchronizedFields::NONE ? nullptr : reinterpret_cast<Quaternion*>(data + at);
}

uint64_t* unit_name(const NetworkConfig& nc, const GameObjectConfig& goc, char* data)
{
	const unsigned at = synchronized_fields(nc, goc).unit_name;
	KV_ASSERT_TEXT(at != SynchronizedFields::NONE, "index != UINT_MAX", "The object type has no unit_name field");
	return at == SynchronizedFields::NONE ? nullptr : reinterpret_cast<uint64_t*>(data + at);
}

unsigned synchronizer_id(const NetworkConfig& nc, const GameObjectConfig& goc, const char* data)
{
	const unsigned at = synchronized_fields(nc, goc).synchronizer_id;
	// A missing field is an ordinary answer here, not an assertion: 0xFFFFFFFF means that the
	// object names no synchronizer.
	if (at == SynchronizedFields::NONE)
		return 0xFFFFFFFFu;
	unsigned id = 0;
	memcpy(&id, data + at, sizeof(id));
	return id;
}

void set_synchronizer_id(const NetworkConfig& nc, const GameObjectConfig& goc, char* data, unsigned id)
{
	const unsigned at = synchronized_fields(nc, goc).synchronizer_id;
	KV_ASSERT_TEXT(at != SynchronizedFields::NONE, "index != UINT_MAX", "The object type has no synchronizer_id field");
	if (at != SynchronizedFields::NONE)
		memcpy(data + at, &id, sizeof(id));
}

// Needs a usable `f`: the three offsets are applied without a test. Null means that no unit was
// spawned, and callers then record nothing.
Unit* spawn_unit_of_object(World& world, const SynchronizedFields& f, const char* data)
{
	Vector3 p;
	Quaternion q;
	uint64_t name = 0;
	memcpy(&p, data + f.position, sizeof(p));
	memcpy(&q, data + f.rotation, sizeof(q));
	memcpy(&name, data + f.unit_name, sizeof(name));
	// The name comes from another peer: a unit this peer has not loaded is
	// reported, not spawned.
	if (!world.resource_manager().can_get(IdString64("unit"), IdString64(name))) {
		if (network_log(NETWORK_LOG_WARNINGS))
			logging::info("GameSession", "Cannot spawn unit %016llx of a game object: it is not loaded",
			              static_cast<unsigned long long>(name));
		return nullptr;
	}
	return world.spawn_unit(IdString64(name), matrix4x4(q, p));
}

void place_unit_root(World& world, Unit& unit, const SynchronizedFields& f, const char* data)
{
	Vector3 p;
	Quaternion q;
	memcpy(&p, data + f.position, sizeof(p));
	memcpy(&q, data + f.rotation, sizeof(q));
	SceneGraph& sg = unit.scene_graph();
	// Starts from the root's current local transform, so whatever it holds besides rotation and
	// position is kept.
	LocalTransform t = sg.local(0);
	t.rot = matrix3x3(q);
	t.pos = p;
	sg.set_local(0, t);
	world.set_anim_moving(unit, ANIM_MOVING_FRAMES);
}

// Makes a unit follow poses set from outside: kinematic actors are no longer moved by the
// simulation, and nodes without a parent are tied to the root.
void immobilize(Unit& unit)
{
	for (unsigned i = 0; i < unit.num_actors(); ++i) {
		ActorConnector* a = unit.actor(static_cast<int>(i));
		if (a && a->is_physical())
			a->set_kinematic(true);
	}
	SceneGraph& sg = unit.scene_graph();
	// Starts at 1 because node 0 is the root the others are linked to. `place_unit_root` sets only
	// node 0, so a node left unlinked would stay behind when the unit moves.
	for (unsigned i = 1; i < sg.num_nodes(); ++i) {
		const SceneGraphData::Parent p = sg.parent(static_cast<int>(i));
		if (p.type == SceneGraph::NONE || p.type == SceneGraph::UNLINKED)
			sg.link_internal(static_cast<int>(i), 0);
	}
}

void SynchronizedUnits::record(unsigned id, Unit& unit)
{
	// Removes the id's earlier entries in both maps first. If id 7 passes from unit A to unit B, A
	// would otherwise still lead to 7 in `_ids`.
	forget(id);
	// The reference is stored beside the pointer so that a later lookup can tell whether the unit
	// still exists.
	_units[id] = Entry{&unit, unit.reference()};
	_ids[&unit] = id;
}

Unit* SynchronizedUnits::unit(unsigned id) const
{
	static const Entry none;
	const Entry& e = _units.get(id, none);
	// The stored pointer may outlive its unit, so it is returned only when the reference still
	// resolves to that same unit. The pointer is compared here, not followed.
	return e.unit && unit_reference::dereference(e.ref) == e.unit ? e.unit : nullptr;
}

// Gives the stored pointer without asking whether the unit still exists. It serves as a key to
// compare with and must not be dereferenced.
const Unit* SynchronizedUnits::recorded(unsigned id) const
{
	static const Entry none;
	return _units.get(id, none).unit;
}

bool SynchronizedUnits::find(const Unit* unit, unsigned& id) const
{
	if (!_ids.has(unit))
		return false;
	id = _ids.get(unit, 0u);
	// A new unit may sit at the address of a destroyed one and match its old key; resolving the id
	// again through the reference rejects it. `id` has been written even when this returns false.
	return this->unit(id) == unit;
}

void SynchronizedUnits::forget(unsigned id)
{
	// The reverse entry goes only while it still names this id. A unit recorded under 3 and then
	// under 5 has 5 in `_ids`, so forgetting 3 leaves that entry in place. `recorded` is used so
	// that entries of units already destroyed are removed too.
	if (const Unit* u = recorded(id))
		if (_ids.has(u) && _ids.get(u, 0u) == id)
			_ids.erase(u);
	_units.erase(id);
}

void SynchronizedUnits::clear()
{
	_units.clear();
	_ids.clear();
}

UnitSynchronizer::UnitSynchronizer(IGameSession& session, unsigned synchronizer_id)
    : _allocator("unit_synchronizer", memory_globals::default_allocator(), true), _session(session),
      _config(session.config()), _no_config(_allocator), _world(nullptr), _synchronizer_id(synchronizer_id),
      _game_object_units(_allocator), _units(_allocator),
      _fields(_allocator), _working_memory(_allocator)
{
	unsigned largest = SCRATCH_BYTES;
	// Without a configuration `_fields` stays empty, so each later test of a type number fails and
	// no object gets a unit.
	if (_config) {
		_fields.resize(_config->objects.size());
		for (unsigned t = 0; t < _config->objects.size(); ++t) {
			const SynchronizedFields f = synchronized_fields(*_config, _config->objects[t]);
			_fields[t] = f;
			if (f.synchronizer_id != SynchronizedFields::NONE && !f.usable && network_log(NETWORK_LOG_WARNINGS))
				logging::info("GameSession",
				              "Object type %s has a synchronizer_id but lacks a vector3 position, a quaternion rotation or "
				              "a 64-bit unit_name: its objects get no units",
				              game_object_index_to_name(*_config, t));
			// `spawn_unit` builds an object's data in this buffer. Types of 300 and 2000 bytes
			// give 2000; one of 300 alone leaves the minimum of 1200.
			largest = std::max(largest, _config->objects[t].data_size);
		}
	}
	_working_memory.resize(largest);
}

UnitSynchronizer::~UnitSynchronizer() {}

void UnitSynchronizer::world_released(World& world)
{
	if (_world != &world)
		return;
	_world = nullptr;
	// Only the records are dropped: the units go with their world, and their game objects are left
	// to the session.
	_game_object_units.clear();
	_units.clear();
}

// Picks out the objects this synchronizer handles: known to the session, of a configured and
// usable type, and carrying its id. Others give null and leave `fields` unset. The pointer handed
// out leads into `_fields`, which the constructor sizes once.
char* UnitSynchronizer::synchronized_object(unsigned id, const SynchronizedFields*& fields)
{
	unsigned type = 0;
	char* data = _session.game_object(id, type);
	if (!data || type >= _fields.size())
		return nullptr;
	const SynchronizedFields& f = _fields[type];
	unsigned sid = 0xFFFFFFFFu;
	if (f.synchronizer_id != SynchronizedFields::NONE)
		memcpy(&sid, data + f.synchronizer_id, sizeof(sid));
	// A type without the other three fields has no unit to spawn: the
	// constructor reported it once, its objects are left alone.
	if (sid != _synchronizer_id || !f.usable)
		return nullptr;
	fields = &f;
	return data;
}

// Compares addresses only, so it also works for a unit that no longer exists, and does nothing for
// null or a unit not in the list. The last entry fills the gap, so the list keeps no order.
void UnitSynchronizer::remove_owned(const Unit* unit)
{
	for (unsigned i = 0; i < _units.size(); ++i)
		if (_units[i] == unit) {
			_units[i] = _units.back();
			_units.pop_back();
			return;
		}
}

// Makes the unit first and its game object second, and takes the unit back if the object is
// refused. A caller gets either both or null.
Unit* UnitSynchronizer::spawn_unit(IdString64 name, const Matrix4x4& transform, unsigned type)
{
	KV_ASSERT_TEXT(_world, "_world", "Must set world before spawning units");
	KV_ASSERT_TEXT(type < _fields.size(), "type < objects.size()", "No object type %u", type);
	if (!_world || type >= _fields.size())
		return nullptr;
	const SynchronizedFields& f = _fields[type];
	KV_ASSERT_TEXT(f.synchronizer_id != SynchronizedFields::NONE, "index != UINT_MAX",
	               "Object type %u has no synchronizer_id field", type);
	KV_ASSERT_TEXT(f.usable, "index != UINT_MAX", "Object type %u lacks position, rotation or unit_name", type);
	if (!f.usable)
		return nullptr;
	Unit* unit = _world->spawn_unit(name, transform);
	if (!unit)
		return nullptr;
	const GameObjectConfig& goc = _config->objects[type];
	char* data = _working_memory.begin();
	// The buffer still holds the last object built in it; clearing it makes fields other than the
	// four start at zero.
	memset(data, 0, goc.data_size);
	const Vector3 p = translation(transform);
	const Quaternion q = quaternion(transform);
	const uint64_t n = name.id();
	memcpy(data + f.position, &p, sizeof(p));
	memcpy(data + f.rotation, &q, sizeof(q));
	memcpy(data + f.unit_name, &n, sizeof(n));
	memcpy(data + f.synchronizer_id, &_synchronizer_id, sizeof(_synchronizer_id));
	const unsigned id = _session.create_game_object(type, data);
	// No object stands for the unit: it is not kept.
	if (id == IGameSession::NO_GAME_OBJECT) {
		_world->destroy_unit(*unit);
		return nullptr;
	}
	// The record ties the id to the unit, and membership in `_units` marks it as this peer's own:
	// `synchronize` sends such units and `destroy_unit` accepts no others. The unit is not
	// immobilized, since it is driven here.
	_game_object_units.record(id, *unit);
	_units.push_back(unit);
	return unit;
}

void UnitSynchronizer::destroy_unit(Unit& unit)
{
	KV_ASSERT_TEXT(_world, "_world", "Must set world before destroying units");
	if (!_world)
		return;
	// Only an owner destroys its object; another peer's unit goes with the
	// owner's destruction. Id 0 is a real object's, so membership decides.
	unsigned id = 0;
	// The id is fetched while the unit is alive, because `find` fails once its reference no longer
	// resolves. The clean-up after the destruction uses just the id and the address.
	if (!_game_object_units.find(&unit, id) || std::find(_units.begin(), _units.end(), &unit) == _units.end()) {
		if (network_log(NETWORK_LOG_WARNINGS))
			logging::info("GameSession", "destroy_unit of a unit this peer does not own through the synchronizer");
		return;
	}
	_world->destroy_unit(unit);
	_session.destroy_game_object(id);
	remove_owned(&unit);
	_game_object_units.forget(id);
}

// Removes what an id holds here, owned or frozen, and does nothing for an id without a record. It
// needs a world to be set, which the callback tests before any handler runs.
void UnitSynchronizer::drop_unit(unsigned id)
{
	// `recorded` instead of `unit`: a unit destroyed directly in its world must leave the owned
	// list as well.
	remove_owned(_game_object_units.recorded(id));
	// Resolved before `forget` erases the entry it depends on; null when the unit is already gone,
	// which must not be destroyed twice.
	Unit* unit = _game_object_units.unit(id);
	_game_object_units.forget(id);
	if (unit)
		_world->destroy_unit(*unit);
}

Unit* UnitSynchronizer::game_object_id_to_unit(unsigned id) { return _game_object_units.unit(id); }

unsigned UnitSynchronizer::unit_to_game_object_id(Unit& unit)
{
	unsigned id = 0;
	return _game_object_units.find(&unit, id) ? id : 0u;
}

void UnitSynchronizer::game_object_callback(unsigned id, int status)
{
	const SynchronizedFields* f = nullptr;
	char* data = synchronized_object(id, f);
	if (!data)
		return;
	// Peers create objects whenever they like: before a world is set, or once
	// the one set went, their objects get no units here.
	if (!_world) {
		if (network_log(NETWORK_LOG_WARNINGS))
			logging::info("GameSession", "No world is set on the unit synchronizer: game object %u gets no unit", id);
		return;
	}
	switch (status) {
	case GAME_OBJECT_CREATED: game_object_created(id, *f, data); break;
	case GAME_OBJECT_DESTROYED: game_object_destroyed(id); break;
	case GAME_OBJECT_MIGRATED_TO_ME: game_object_migrated_to_me(id, *f, data); break;
	case GAME_OBJECT_MIGRATED_AWAY: game_object_migrated_away(id, *f, data); break;
	default: logging::info("GameSession", "unknown status"); break;
	}
}

void UnitSynchronizer::game_object_created(unsigned id, const SynchronizedFields& f, char* data)
{
	// An object made again under an id still holding a unit: the old unit goes.
	drop_unit(id);
	Unit* unit = spawn_unit_of_object(*_world, f, data);
	if (!unit)
		return;
	// Recorded but not added to `_units`: the object belongs to another peer, so its pose is taken
	// from the fields and not sent.
	_game_object_units.record(id, *unit);
	immobilize(*unit);
}

void UnitSynchronizer::game_object_destroyed(unsigned id) { drop_unit(id); }

void UnitSynchronizer::game_object_migrated_to_me(unsigned id, const SynchronizedFields& f, char* data)
{
	// The frozen copy is replaced by a fresh unit placed at the object's current fields, because
	// nothing here undoes what `immobilize` did to its actors and nodes.
	drop_unit(id);
	Unit* unit = spawn_unit_of_object(*_world, f, data);
	if (!unit)
		return;
	_game_object_units.record(id, *unit);
	// From here on the unit counts as owned: it stays free to move, and `synchronize` writes its
	// pose to the object.
	_units.push_back(unit);
}

void UnitSynchronizer::game_object_migrated_away(unsigned id, const SynchronizedFields& f, char* data)
{
	// Also takes the unit out of `_units`, which ends the sending of its pose. The frozen
	// replacement then follows the new owner's fields.
	drop_unit(id);
	Unit* unit = spawn_unit_of_object(*_world, f, data);
	if (!unit)
		return;
	_game_object_units.record(id, *unit);
	immobilize(*unit);
}

void UnitSynchronizer::synchronize(float)
{
	// The index advances only past a unit that is kept: a removal moves the last unit into slot i,
	// and that one has to be looked at next.
	for (unsigned i = 0; i < _units.size();) {
		Unit* unit = _units[i];
		unsigned id = 0;
		// Destroyed in its world without the synchronizer: its object stays
		// without a unit here, as the script left it.
		if (!_game_object_units.find(unit, id)) {
			_units[i] = _units.back();
			_units.pop_back();
			continue;
		}
		++i;
		// A unit at rest writes no fields; the object keeps the last pose written.
		if (!unit->is_moving())
			continue;
		unsigned type = 0;
		// The session may have ended under the unit: its object is gone.
		if (!_session.game_object(id, type) || type >= _fields.size())
			continue;
		const SynchronizedFields& f = _fields[type];
		const Matrix4x4& m = unit->scene_graph().world(0);
		const Vector3 p = translation(m);
		const Quaternion q = quaternion(m);
		// The session takes the field's index here, not its byte offset. Recorded units come from
		// usable types, so both indices exist.
		_session.set_game_object_field(id, f.position_field, reinterpret_cast<const char*>(&p));
		_session.set_game_object_field(id, f.rotation_field, reinterpret_cast<const char*>(&q));
	}
}

void UnitSynchronizer::update_interpolations(float, const unsigned* ids, unsigned count)
{
	if (!_world)
		return;
	for (unsigned i = 0; i < count; ++i) {
		// Ids without a living unit are passed over, such as objects of other synchronizers or
		// ones whose unit was not loaded.
		Unit* unit = game_object_id_to_unit(ids[i]);
		if (!unit)
			continue;
		unsigned type = 0;
		const char* data = _session.game_object(ids[i], type);
		if (!data || type >= _fields.size())
			continue;
		place_unit_root(*_world, *unit, _fields[type], data);
	}
}

}  // namespace kelvaron
