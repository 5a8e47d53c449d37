#pragma once
// The physics scene a unit resource may carry: actors, shapes and joints
// compiled ahead of time into two kit collections (the scene objects, and the
// shared materials and cooked geometry they refer to), with tables that name
// the actors and say how to place and start them.
//
// The blob, little-endian, offsets from its start (which is 128-byte aligned,
// as the kit deserializes in place): the collections and tables anywhere
// before the header, which is the last 128 bytes (Header below). Every
// accessor reads the header through header(), which checks it; check() also
// walks the actors' free-joint lists, for data read from outside.

#include "engine/physics/actor_resource.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"

#include <cstddef>
#include <cstdint>

namespace kelvaron {

class PhysicsWorld;

namespace physics_scene_data {

constexpr unsigned BLOCK_ALIGNMENT = 128;
constexpr unsigned NO_ACTOR = 0xFFFFFFFFu;

struct Header {
	static constexpr uint32_t MARKER = 0x7E2C;
	static constexpr uint32_t DEFAULT_FLAGS = 0;

	uint32_t marker;
	uint32_t flags;
	uint32_t shared_resources_offset;
	uint32_t shared_resources_size;
	Matrix4x4 scene_to_root_point_tm;
	uint32_t scene_objects_offset;
	uint32_t scene_objects_size;
	uint32_t actor_lookup_table_offset;
	uint32_t actor_count;
	uint32_t free_joint_lookup_table_offset;
	uint32_t free_joint_count;
	uint32_t initial_shape_state_table_offset;
	uint32_t initial_shape_state_count;
	uint32_t shape_override_table_offset;
	uint32_t shape_override_count;
	uint32_t material_override_table_offset;
	uint32_t material_override_count;
};
static_assert(sizeof(Header) == 128, "the header is the blob's last 128 bytes");

// The flow event ids an actor's contacts and triggers raise.
struct EventData {
	uint32_t on_start_touch;
	uint32_t on_stay_touching;
	uint32_t on_end_touch;
	uint32_t on_trigger_enter;
	uint32_t on_trigger_leave;
	uint32_t on_trigger_stay;
};

struct ActorLookupTableEntry {
	enum Flags : uint32_t { ENABLED = 1 };
	static constexpr uint32_t DEFAULT_FLAGS = ENABLED;

	uint32_t object_index;
	IdString32 actor_name;
	IdString32 node_name;
	uint32_t flags;
	Vector3 initial_linear_velocity;
	Vector3 initial_angular_velocity;
	uint32_t free_joint_indices_offset;
	uint32_t free_joint_count;
	EventData event_data;
};
static_assert(sizeof(ActorLookupTableEntry) == 72, "");

// A joint with one end on an actor of the scene and the other free in the world.
struct FreeJointLookupTableEntry {
	Matrix4x4 unattached_end_pose;
	uint32_t object_index;
};
static_assert(sizeof(FreeJointLookupTableEntry) == 68, "");

// Sorted by actor, then shape; one for every shape of every actor.
struct InitialShapeStateTableEntry {
	enum Flags : uint32_t { TRIGGER_SHAPE = 1, SIMULATION_SHAPE = 2, SCENE_QUERY_SHAPE = 4 };
	static constexpr uint32_t DEFAULT_FLAGS = SIMULATION_SHAPE | SCENE_QUERY_SHAPE;

	uint32_t actor_index;
	uint32_t shape_index;
	uint32_t object_index;
	uint32_t flags;
};
static_assert(sizeof(InitialShapeStateTableEntry) == 16, "");

// A shape and the shape template that overrides it, or a shared kit material
// and the material template that overrides it.
struct OverrideTableEntry {
	uint32_t object_index;
	IdString32 template_name;
};
static_assert(sizeof(OverrideTableEntry) == 8, "");

// Null when the bytes hold a whole blob (header, both collections strictly
// before the header's end, tables within the bytes, each actor's free-joint
// list within the bytes and naming free joints that exist); else the check
// that fails, in the words header() asserts with.
const char* check(const char* data, size_t size);

// The checked header; a fatal assertion when check() fails (a zeroed header,
// with no actors, joints or tables, when the report returns).
Header header(const Array<char>& blob);
Matrix4x4 scene_to_root_point_tm(const Array<char>& blob);
unsigned actor_count(const Array<char>& blob);
unsigned free_joint_count(const Array<char>& blob);

// Actor i below actor_count (a fatal assertion; zeroes when it returns).
bool is_actor_enabled(const Array<char>& blob, unsigned i);
IdString32 actor_name(const Array<char>& blob, unsigned i);
IdString32 actor_node_name(const Array<char>& blob, unsigned i);
Vector3 actor_initial_linear_velocity(const Array<char>& blob, unsigned i);
Vector3 actor_initial_angular_velocity(const Array<char>& blob, unsigned i);
unsigned actor_index_to_collection_object_index(const Array<char>& blob, unsigned i);
unsigned actor_free_joint_count(const Array<char>& blob, unsigned i);
EventData actor_event_data(const Array<char>& blob, unsigned i);
// Entry j of the actor's free-joint list: a free-joint index.
unsigned actor_free_joint_index(const Array<char>& blob, unsigned i, unsigned j);
// The first actor with the name, or NO_ACTOR.
unsigned actor_index(const Array<char>& blob, IdString32 name);

Matrix4x4 free_joint_unattached_end_pose(const Array<char>& blob, unsigned free_joint_index);
unsigned free_joint_index_to_collection_object_index(const Array<char>& blob, unsigned free_joint_index);

unsigned shape_override_count(const Array<char>& blob);
OverrideTableEntry shape_override(const Array<char>& blob, unsigned k);
unsigned material_override_count(const Array<char>& blob);
OverrideTableEntry material_override(const Array<char>& blob, unsigned k);

// The start of the shared-resources collection inside the blob: the key its
// shared kit objects are counted by in a world.
const void* shared_resources_data(const Array<char>& blob);

// How shape s of a scene actor starts: from its shape override's template
// when it has one, else from its initial shape state entry.
class InitialShapeState : public IInitialShapeState {
public:
	InitialShapeState(const Array<char>& physics_scene_data, unsigned actor_index);
	bool is_trigger_shape(unsigned shape_index) const override;
	bool is_simulation_shape(unsigned shape_index) const override;
	bool is_scene_query_shape(unsigned shape_index) const override;
	bool is_collision_response_enabled(unsigned shape_index) const override;

private:
	struct State {
		bool trigger, simulation, scene_query, collision_response;
	};
	State state(unsigned shape_index) const;
	const Array<char>& _physics_scene_data;
	unsigned _actor_index;
};

}  // namespace physics_scene_data

namespace physics_scene_objects {

// A blob instantiated in one physics world: its scene-objects collection
// (the kit's, opaque here) deserialized in a block of the world's allocator,
// against the blob's shared resources. Empty (all null) or instantiated (all
// set). Copied by value; the world's create and destroy change it.
struct Instance {
	void* collection = nullptr;
	void* collection_memory = nullptr;
	const Array<char>* physics_scene_data = nullptr;

	// Each asserts that the instance is valid.
	bool is_instantiated() const;
	bool is_empty() const;

	// Each asserts that the instance is instantiated, then reads the blob.
	Matrix4x4 scene_to_root_point_tm() const;
	unsigned actor_count() const;
	IdString32 actor_name(unsigned i) const;
	IdString32 actor_node_name(unsigned i) const;
	physics_scene_data::EventData actor_event_data(unsigned i) const;
	Vector3 actor_initial_linear_velocity(unsigned i) const;
	Vector3 actor_initial_angular_velocity(unsigned i) const;
	// physics_scene_data::NO_ACTOR when no actor has the name.
	unsigned actor_index(IdString32 name) const;
	unsigned actor_free_joint_count(unsigned i) const;
	unsigned actor_free_joint_index(unsigned i, unsigned j) const;
	Matrix4x4 free_joint_unattached_end_pose(unsigned free_joint_index) const;
};

bool is_valid(const Instance& instance);

}  // namespace physics_scene_objects

}  // namespace kelvaron
