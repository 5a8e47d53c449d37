#pragma once
// What a session drives to keep something outside the network layer in step
// with its game objects: told of every object event, asked once per update of
// the owned objects to write them, and once per interpolation step to read the
// objects whose fields moved. The virtual order is part of the interface.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class Unit;
class World;
struct Matrix4x4;
struct NetworkConfig;

class ISynchronizer {
public:
	virtual ~ISynchronizer() {}
	// `status` is one of GAME_OBJECT_CREATED to GAME_OBJECT_MIGRATED_AWAY.
	virtual void game_object_callback(unsigned id, int status) = 0;
	virtual void synchronize(float dt) = 0;
	virtual void update_interpolations(float dt, const unsigned* ids, unsigned count) = 0;
};

// Ties units of one world to game objects of the types that carry the fields
// "unit_name", "position", "rotation" and "synchronizer_id".
class IUnitSynchronizer : public ISynchronizer {
public:
	virtual void set_world(World& world) = 0;
	// A unit owned by this peer, with its game object of type index `type`;
	// null when it could not be made.
	virtual Unit* spawn_unit(IdString64 unit_name, const Matrix4x4& transform, unsigned type) = 0;
	virtual void destroy_unit(Unit& unit) = 0;
	// Null when the object has no unit here.
	virtual Unit* game_object_id_to_unit(unsigned id) = 0;
	// 0 for a unit this synchronizer does not manage.
	virtual unsigned unit_to_game_object_id(Unit& unit) = 0;
	virtual const NetworkConfig& config() = 0;
	// The world set last; null before set_world and once that world went.
	virtual World* world() const = 0;
	// The world is going, and its units with it: a synchronizer set to it
	// forgets its units and spawns nothing more until it is set again.
	virtual void world_released(World& world) = 0;
};

}  // namespace kelvaron
