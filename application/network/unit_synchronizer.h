#pragma once
// The live session's unit synchronizer: units of one world tied to game
// objects. On the owner a unit is simulated here and its root pose written
// into its object when it moves; on every other peer a copy of the unit is
// spawned with its physics frozen and its root driven by the object's
// (interpolated) "position" and "rotation". A change of owner replaces the
// unit by a fresh one of the other kind.

#include "application/network/i_synchronizer.h"
#include "application/network/network_config.h"
#include "application/world/unit_reference.h"
#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/vector.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class IGameSession;

// Where the four synchronized fields of one object type lie in its data
// block; `usable` when the type has all four in the forms the synchronizer
// reads (a vector3 position, a quaternion rotation, a 64-bit unit name and an
// int synchronizer id).
struct SynchronizedFields {
	static constexpr unsigned NONE = 0xFFFFFFFFu;
	unsigned position_field = NONE, rotation_field = NONE, unit_name_field = NONE, synchronizer_id_field = NONE;
	unsigned position = NONE, rotation = NONE, unit_name = NONE, synchronizer_id = NONE;
	bool usable = false;
};
SynchronizedFields synchronized_fields(const NetworkConfig& nc, const GameObjectConfig& goc);

// The address of a field in an object's data block; null (an assertion) when
// the type lacks it.
Vector3* position(const NetworkConfig& nc, const GameObjectConfig& goc, char* data);
Quaternion* rotation(const NetworkConfig& nc, const GameObjectConfig& goc, char* data);
uint64_t* unit_name(const NetworkConfig& nc, const GameObjectConfig& goc, char* data);
// UINT32_MAX when the type has no "synchronizer_id".
unsigned synchronizer_id(const NetworkConfig& nc, const GameObjectConfig& goc, const char* data);
void set_synchronizer_id(const NetworkConfig& nc, const GameObjectConfig& goc, char* data, unsigned id);
// A unit of the object's "unit_name" at its "position" and "rotation"; null,
// with a log line, when this peer has no such unit loaded.
Unit* spawn_unit_of_object(World& world, const SynchronizedFields& f, const char* data);
// Sets the unit's root to the object's pose (its scale kept) and keeps the
// world updating its nodes for a few frames.
void place_unit_root(World& world, Unit& unit, const SynchronizedFields& f, const char* data);
// Makes the unit's simulated bodies kinematic and links every parentless
// node but the root to the root, keeping its pose, so that the root alone
// moves the unit.
void immobilize(Unit& unit);

// The units of a synchronizer and their game objects, both ways. A unit its
// world destroyed without the synchronizer (a script, a flow) reads as none
// from then on: its reference no longer names it, and an address it had may
// be another unit's.
class SynchronizedUnits {
public:
	explicit SynchronizedUnits(Allocator& a) : _units(a), _ids(a) {}
	void record(unsigned id, Unit& unit);
	// The object's unit while it lives; null when it has none.
	Unit* unit(unsigned id) const;
	// What record was given for the object, gone or not: only to be compared.
	const Unit* recorded(unsigned id) const;
	// Whether the unit at the address is recorded and lives, and for which
	// object. The address is only compared: it may be a destroyed unit's.
	bool find(const Unit* unit, unsigned& id) const;
	void forget(unsigned id);
	void clear();

private:
	struct Entry {
		Unit* unit = nullptr;
		UnitReference ref = unit_reference::null_reference();
	};
	HashMap<unsigned, Entry> _units;
	HashMap<const Unit*, unsigned> _ids;
};

class UnitSynchronizer : public IUnitSynchronizer {
public:
	UnitSynchronizer(IGameSession& session, unsigned synchronizer_id);
	// Leaves the units in their world.
	~UnitSynchronizer() override;

	void game_object_callback(unsigned id, int status) override;
	void synchronize(float dt) override;
	void update_interpolations(float dt, const unsigned* ids, unsigned count) override;
	void set_world(World& world) override { _world = &world; }
	Unit* spawn_unit(IdString64 unit_name, const Matrix4x4& transform, unsigned type) override;
	void destroy_unit(Unit& unit) override;
	Unit* game_object_id_to_unit(unsigned id) override;
	unsigned unit_to_game_object_id(Unit& unit) override;
	const NetworkConfig& config() override { return _config ? *_config : _no_config; }
	World* world() const override { return _world; }
	void world_released(World& world) override;

	// The units this peer owns, in the order synchronize writes them; a unit
	// destroyed without the synchronizer leaves at the next synchronize.
	const Vector<Unit*>& owned_units() const { return _units; }

private:
	// The object's data and the fields of its type when it is one this
	// synchronizer handles; null otherwise.
	char* synchronized_object(unsigned id, const SynchronizedFields*& fields);
	void remove_owned(const Unit* unit);
	// The object's recorded unit leaves the owned units and the records, and
	// goes from the world if it still lives.
	void drop_unit(unsigned id);
	void game_object_created(unsigned id, const SynchronizedFields& f, char* data);
	void game_object_destroyed(unsigned id);
	void game_object_migrated_to_me(unsigned id, const SynchronizedFields& f, char* data);
	void game_object_migrated_away(unsigned id, const SynchronizedFields& f, char* data);

	TraceAllocator _allocator;
	IGameSession& _session;
	const NetworkConfig* _config;
	// What config() answers for a session without a configuration.
	NetworkConfig _no_config;
	World* _world;
	unsigned _synchronizer_id;
	SynchronizedUnits _game_object_units;
	Vector<Unit*> _units;
	// Per object type of the configuration, checked once.
	Array<SynchronizedFields> _fields;
	// Large enough for the data of any object type, at least 1200 bytes.
	Array<char> _working_memory;
};

}  // namespace kelvaron
