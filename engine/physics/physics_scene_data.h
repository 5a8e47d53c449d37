#pragma once
// A serialized collection of actors that a unit resource carries and a physics
// world instantiates once per unit, and the handle of one such instance.
//
// The bytes: u32 actor count, then per actor {u32 name, u32 node name, u32
// flags} with the flags below (enabled, dynamic, kinematic, no collision).
// The buffer starts on BLOCK_ALIGNMENT because the kit
// instantiates it in place.

#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

class PhysicsWorld;

namespace physics_scene_data {

constexpr unsigned BLOCK_ALIGNMENT = 128;
constexpr unsigned HEADER_BYTES = 4;
constexpr unsigned ACTOR_BYTES = 12;
enum ActorFlags : unsigned { ENABLED = 1, DYNAMIC = 2, KINEMATIC = 4, NO_COLLISION = 8 };

// True when the bytes hold a whole collection (an empty buffer is none).
bool is_valid(const char* data, unsigned size);
// The getters expect a valid collection and an index below actor_count.
unsigned actor_count(const char* data);
IdString32 actor_name(const char* data, unsigned i);
IdString32 actor_node_name(const char* data, unsigned i);
unsigned actor_flags(const char* data, unsigned i);
bool is_actor_enabled(const char* data, unsigned i);

}  // namespace physics_scene_data

namespace physics_scene_objects {

struct Instance {
	const char* collection = nullptr;
	void* collection_memory = nullptr;
	const char* physics_scene_data = nullptr;

	bool is_instantiated() const { return collection != nullptr; }
	unsigned actor_count() const { return collection ? physics_scene_data::actor_count(collection) : 0; }
	// 4294967295 when no actor has the name.
	unsigned actor_index(IdString32 name) const;
	IdString32 actor_node_name(unsigned i) const { return physics_scene_data::actor_node_name(collection, i); }
	// Where the collection's own space sits relative to the unit's root node.
	Matrix4x4 scene_to_root_point_tm() const;
};

}  // namespace physics_scene_objects

}  // namespace kelvaron
