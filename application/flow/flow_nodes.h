#pragma once
// The node kinds of flow graphs and the payloads of the kinds this build runs.
// A payload follows its node's 8-byte header; every field is 4 bytes unless
// noted, and a field named ..._offset or slot is a byte offset into the
// instance's dynamic data (0xFFFFFFFF: not connected, the input reads its
// default).

#include "application/flow/flow_resource.h"
#include "application/world/unit_reference.h"
#include "foundation/math/vector3.h"

#include <cstddef>
#include <cstdint>

namespace kelvaron {
class ActorConnector;
class Mover;
}  // namespace kelvaron

namespace kelvaron::flow_nodes {

enum NodeKind : uint32_t {
	EVENT_NODE = 0,
	DEBUG_PRINT_NODE = 1,
	SPAWN_UNIT_NODE = 2,
	RELAY_UNIT_NODE = 3,
	SET_UNIT_POSITION_NODE = 4,
	SCRIPT_CALL_NODE = 5,
	DELAY_NODE = 6,
	UNIT_SPAWNED_NODE = 7,
	SIMPLE_ANIMATION_NODE = 8,
	ANIMATION_EVENT_NODE = 9,
	LEVEL_UNIT_NODE = 10,
	PARTICLE_EFFECT_NODE = 11,
	PHYSICS_TRIGGER_NODE = 12,
	PHYSICS_COLLISION_NODE = 13,
	MOVER_ACTOR_COLLISION_NODE = 14,
	MOVER_MOVER_COLLISION_NODE = 15,
	SCRIPT_CALL_GLOBAL_NODE = 16,
	CUSTOM_SCRIPT_NODE = 17,
	SCRIPT_DO_STRING_NODE = 18,
	ONCE_NODE = 19,
	RELAY_NODE = 20,
	UNSPAWN_UNIT_NODE = 21,
	SOUND_EFFECT_NODE = 22,
	UNIT_FLOW_EVENT_NODE = 23,
	EXTERNAL_OUT_EVENT_NODE = 24,
	TOGGLE_NODE = 25,
	RANDOMIZE_NODE = 26,
	GET_UNIT_POSITION_NODE = 27,
	SET_UNIT_VISIBILITY_NODE = 28,
	SPAWN_UNIT_POSITION_ROTATION_NODE = 29,
	SIMPLE_ANIMATION_PLAY_FROM_CURRENT_NODE = 30,
	COUNTER_NODE = 31,
	COMPARE_NODE = 32,
	LEVEL_PARTICLE_EFFECT_NODE = 33,
	ZOZAZED_EVENT_NODE = 34,
	UNIT_VARIABLE_NODE = 35,
	LEVEL_TRIGGER_NODE = 36,
	COMPARE_OBJECTS_NODE = 37,
	LEVEL_EVENT_NODE = 38,
	ZOZAZED_SET_PARAMETER_NODE = 39,
	FLOW_SUBROUTINE_NODE = 40,
	ZOZAZED_SET_PARAMETER_STRING_NODE = 41,
	LINK_UNIT_NODE = 42,
	RANDOM_NUMERIC_NODE = 43,
	PUSH_ACTOR_NODE = 44,
	SEQUENCE_NODE = 45,
	LEVEL_SOUND_NODE = 46,
	LEVEL_STORY_NODE = 47,
	STRING_TO_ID_NODE = 48,
	RANDOM_UNIT_VECTOR_NODE = 49,
	VECTOR_TO_STRING_NODE = 50,
	VECTOR_COMPONENTS_NODE = 51,
	VECTOR_PLUS_VECTOR_NODE = 52,
	VECTOR_TIMES_NUMERIC_NODE = 53,
	NUMERIC_PLUS_NUMERIC_NODE = 54,
	NUMERIC_TIMES_NUMERIC_NODE = 55,
	BRANCH_NODE = 56,
	FOR_LOOP_NODE = 57,
	SET_ACTOR_VELOCITY_NODE = 58,
	SET_ACTOR_POSITION_NODE = 59,
	SET_ACTOR_ROTATION_NODE = 60,
	SET_WORLD_GRAVITY_NODE = 61,
	GET_UNIT_ACTOR = 62,
	VECTOR_FROM_COMPONENTS_NODE = 63,
	NUMERIC_TO_STRING_NODE = 64,
	KEYBOARD_BUTTON_NODE = 65,
	GET_ACTOR_POSITION_NODE = 66,
	GET_LAST_DELTA_TIME_NODE = 67,
	MAX_NODE = 68,
	MIN_NODE = 69,
	GET_ACTOR_ROTATION_NODE = 70,
	ROTATION_FROM_COMPONENTS_NODE = 71,
	ROTATION_COMPONENTS_NODE = 72,
	RANDOM_VECTOR_NODE = 73,
	VECTOR_MINUS_VECTOR_NODE = 74,
	NORMALIZE_NODE = 75,
	UNIT_IS_OF_TYPE = 76,
	CLAMP_NODE = 77,
	SET_ACTOR_ANGULAR_VELOCITY_NODE = 78,
	CEIL_NODE = 79,
	FLOOR_NODE = 80,
	FRACTION_NODE = 81,
	ROUND_NODE = 82,
	SIGN_NODE = 83,
	SQRT_NODE = 84,
	SQUARE_NODE = 85,
	NUMERIC_MINUS_NUMERIC = 86,
	NUMERIC_EQUALS_NUMERIC_NODE = 87,
	NUMERIC_NOT_EQUAL_NUMERIC_NODE = 88,
	NUMERIC_LESS_THAN_NUMERIC_NODE = 89,
	NUMERIC_LESS_THAN_OR_EQUAL_NUMERIC_NODE = 90,
	NUMERIC_GREATER_THAN_NUMERIC_NODE = 91,
	NUMERIC_GREATER_THAN_OR_EQUAL_NUMERIC_NODE = 92,
	POWER_NODE = 93,
	LERP_NODE = 94,
	MODULUS_NODE = 95,
	NORMALIZE_TO_RANGE_NODE = 96,
	GET_UNIT_CAMERA_NODE = 97,
	SET_UNIT_ROTATION_NODE = 98,
	GET_UNIT_ROTATION_NODE = 99,
	GET_ACTOR_VELOCITY_NODE = 100,
	SET_UNIT_POSITION_NEW_NODE = 101,
	NUM_NODE_KINDS = 102,
};

constexpr uint32_t EVENT_NODE_IN_ENABLE = 0;
constexpr uint32_t EVENT_NODE_IN_DISABLE = 1;

// The most iterations a for loop runs past the first.
constexpr unsigned MAX_FOR_LOOP_ITERATIONS = 16384;
// A string variable copied between flows, terminator included, is shorter than this.
constexpr unsigned FLOW_STRING_VARIABLE_LENGTH = 128;

// --- payloads the dispatcher and the control nodes read ---------------------------

struct EventNode {
	uint32_t disabled;
	OutEventArray out_events;
};
struct DelayNode {
	uint32_t delay_dd;
	OutEvent out;
};
// Unit spawned, mover-actor and mover-mover collision: a record slot, then one list.
struct SlotAndOutNode {
	uint32_t dynamic_data_offset;
	OutEvent out;
};
// Physics trigger, physics collision and level trigger: a record slot, then one
// slot per kind of contact (enter, leave, stay / start, stay, end).
struct SlotAndOutArrayNode {
	uint32_t dynamic_data;
	OutEventArray out_events;
};
struct OnceNode {
	uint32_t dynamic_data_offset;
	OutEvent out_event;
};
using RelayNode = OnceNode;
struct UnitFlowEventNode {
	uint32_t unit_dynamic_offset;
	uint32_t event;
};
struct ExternalOutEventNode {
	uint32_t event;
};
struct ToggleNode {
	uint32_t dynamic_data_offset;
	OutEventArray out_events;
};
struct RandomizeNode {
	uint32_t last_pick;
	OutEventArray out_events;
};
struct CounterNode {
	float start_value;
	uint32_t increment;
	uint32_t value;
	OutEvent changed;
};
struct CompareNode {
	uint32_t a;
	uint32_t b;
	OutEventArray events;
};
struct UnitVariableNode {
	uint32_t unit_in;
	uint32_t unit_out;
};
struct CompareObjects {
	uint32_t a_type;
	uint32_t a;
	uint32_t b_type;
	uint32_t b;
	OutEventArray events;
};
struct LevelEventNode {
	uint32_t event;
};
struct SequenceNode {
	OutEventArray out_events;
};
struct BranchNode {
	uint32_t condition;
	OutEventArray out_events;
};
struct ForLoopNode {
	uint32_t start_value;
	uint32_t end_value;
	uint32_t increment;
	uint32_t current_value;
	OutEventArray out_events;
};
struct KeyboardButtonNode {
	uint32_t key_value;
	OutEventArray out_events;
};

// How a nested flow (a subroutine or a level's unit) meets its owner.
struct NestedFlowNode {
	uint32_t num_in_events;
	uint32_t in_events_offset;
	uint32_t num_out_events;
	uint32_t out_events_offset;
	uint32_t num_in_variables;
	uint32_t in_variables_offset;
	uint32_t num_out_variables;
	uint32_t out_variables_offset;
	OutEventArray out_events;
};
struct NestedVariable {
	uint32_t id;
	uint32_t offset;
	uint32_t size;
};
// The 64-bit fields are pairs of words (low first), so that a node needs only
// 4-byte alignment; they are read and written with memcpy.
struct FlowSubroutineNode {
	uint32_t sub_flow_name[2];
	// Written when an instance is built: the sub-flow, and the offset of its
	// block in the owner's dynamic data.
	uint32_t sub_flow_resource[2];
	uint32_t sub_flow_dynamic_data;
	uint32_t enabled;
	NestedFlowNode nested;
};
static_assert(offsetof(FlowSubroutineNode, nested) == 24 && alignof(FlowSubroutineNode) == 4);
struct LevelUnitNode {
	uint32_t unit;
	NestedFlowNode nested;
};

// The records the source nodes keep of the event that fired them; pointers
// take 8 bytes.
struct PhysicsTriggerNodeDynamic {
	UnitReference unit;
	uint32_t pad;
	ActorConnector* actor;
};
struct PhysicsCollisionNodeDynamic {
	ActorConnector* touched_actor;
	ActorConnector* touching_actor;
	UnitReference touching_unit;
	Vector3 position;
	Vector3 normal;
	float separation;
	Vector3 impulse_force;
	uint32_t pad;
};
struct MoverActorCollisionNodeDynamic {
	UnitReference unit;
	uint32_t pad;
	ActorConnector* actor;
	Vector3 position;
	Vector3 normal;
	Vector3 motion_direction;
	float motion_length;
};
struct MoverMoverCollisionNodeDynamic {
	UnitReference unit;
	uint32_t pad;
	Mover* mover;
};
struct LevelTriggerNodeDynamic {
	UnitReference unit;
	uint32_t pad;
	ActorConnector* actor;
	ActorConnector* trigger_actor;
};
static_assert(sizeof(PhysicsTriggerNodeDynamic) == 16 && sizeof(PhysicsCollisionNodeDynamic) == 64 &&
              offsetof(PhysicsCollisionNodeDynamic, impulse_force) == 48 &&
              sizeof(MoverActorCollisionNodeDynamic) == 56 &&
              offsetof(MoverActorCollisionNodeDynamic, motion_length) == 52 &&
              sizeof(MoverMoverCollisionNodeDynamic) == 16 && sizeof(LevelTriggerNodeDynamic) == 24);

// --- payloads of the scene kinds; 64-bit fields are pairs of words ---

struct SpawnUnitNode {
	uint32_t unit_type[2];
	float tm[16];
	uint32_t dynamic_data_offset;
	OutEventArray out_events;
};
struct SpawnUnitPositionRotationNode {
	uint32_t unit_type[2];
	uint32_t position;
	uint32_t rotation;
	uint32_t unit;
	OutEventArray out_events;
};
struct UnspawnUnitNode {
	uint32_t dynamic_data_offset;
	OutEvent out;
};
struct SetUnitPositionNode {
	float tm[16];
	uint32_t dynamic_data_offset;
	OutEvent out;
};
// Set unit position (second form) and set unit rotation: the value, the unit.
struct SetUnitValueNode {
	uint32_t value;
	uint32_t dynamic_data_offset;
	OutEvent out;
};
// Get unit position and rotation: the unit, the node's name (an id), the output.
struct GetUnitTransformNode {
	uint32_t unit_offset;
	uint32_t object_offset;
	uint32_t output_offset;
};
struct SetUnitVisibilityNode {
	uint32_t unit;
	uint32_t group;
	uint32_t visible;
	OutEvent out;
};
struct LinkUnitNode {
	uint32_t child_unit;
	uint32_t child_node;
	uint32_t parent_unit;
	uint32_t parent_node;
	OutEventArray out_events;
};
struct UnitIsOfTypeNode {
	uint32_t unit;
	uint32_t type;
	uint32_t value;
};
struct GetUnitCameraNode {
	uint32_t unit;
	uint32_t camera_name;
	uint32_t dynamic_data;
};
// `actor_index` is the index itself, not a slot.
struct GetUnitActorNode {
	uint32_t unit;
	uint32_t actor_index;
	uint32_t actor_name;
	uint32_t dynamic_data;
};
struct PushActorNode {
	uint32_t unit;
	uint32_t actor;
	uint32_t velocity;
	uint32_t mass;
	uint32_t at;
	OutEvent out;
};
// Set actor velocity, position, rotation and angular velocity.
struct SetActorValueNode {
	uint32_t unit;
	uint32_t actor;
	uint32_t value;
	OutEvent out;
};
// Get actor position, rotation and velocity.
struct GetActorValueNode {
	uint32_t actor;
	uint32_t output;
};
struct SetWorldGravityNode {
	uint32_t gravity;
	OutEvent out;
};

// --- payloads of the kinds that play over time ---

struct SimpleAnimationNode {
	uint32_t from_dd;
	uint32_t to_dd;
	uint32_t speed_dd;
	int32_t loop;
	uint32_t unit_dd;
	uint32_t group_dd;
	OutEventArray out_events;
};
struct SimpleAnimationPlayFromCurrentNode {
	uint32_t from_dd;
	uint32_t to_dd;
	uint32_t speed_dd;
	int32_t loop;
	uint32_t unit_dd;
	uint32_t group_dd;
	uint32_t time_dd;
	OutEventArray out_events;
};
struct AnimationEventNode {
	uint32_t event_id;
	uint32_t dynamic_data_offset;
	OutEvent out;
};
struct ParticleEffectNode {
	uint32_t effect[2];
	uint32_t object;
	int32_t linked;
	int32_t orphaned_policy;
	uint32_t position;
	uint32_t rotation;
	uint32_t unit;
	uint32_t effect_id;
};
// Level particle effect and level sound: an index of the level's records.
struct LevelIndexNode {
	uint32_t index;
};
struct SoundEffectNode {
	uint32_t sound[2];
	uint32_t loop;
	float range;
	float volume;
	uint32_t unit_dynamic_offset;
	uint32_t object;
	uint32_t linked;
	uint32_t position_dynamic_offset;
	uint32_t sound_id_dynamic_offset;
};
struct ZozazedEventNode {
	uint32_t event_id;
	uint32_t unit;
	uint32_t object_id;
	uint32_t position;
	uint32_t playing_event_id;
	OutEventArray out_events;
};
struct ZozazedSetParameterNode {
	uint32_t playing_event_id;
	uint32_t parameter;
	uint32_t value;
};
// Out slots: played, stopped, then one per story event.
struct LevelStoryNode {
	uint32_t index;
	uint32_t time;
	uint32_t speed;
	uint32_t loop_mode;
	uint32_t loop_start;
	uint32_t loop_end;
	uint32_t story_id;
	uint32_t num_events;
	uint32_t event_ids;
	OutEventArray out_events;
};

// --- script nodes: texts and records are byte offsets into the resource blob ---

// The most values a custom script node passes in either direction.
constexpr unsigned MAX_SCRIPT_PARAMS = 16;
// A Lua reference slot before its first compile, and after a failed one.
constexpr int32_t SCRIPT_REF_UNCOMPILED = -2;
constexpr int32_t SCRIPT_REF_FAILED = -1;

// A typed argument: its script type and its slot.
struct ScriptArgument {
	uint32_t type;
	uint32_t offset;
};
struct ScriptCallNode {
	uint32_t function_offset;
	uint32_t dynamic_data_offset;
	OutEvent out;
};
struct ScriptCallGlobalNode {
	uint32_t table_offset;  // 0: a global function
	uint32_t function_offset;
	ScriptArgument args[5];
	OutEvent out;
};
struct ScriptDoStringNode {
	uint32_t string_offset;
	uint32_t dynamic_ref_offset;
	ScriptArgument args[5];
	OutEvent out;
};
struct CustomScriptNode {
	uint32_t dynamic_start;
	uint32_t dynamic_ref_table;
	uint32_t num_functions;
	uint32_t functions;
	uint32_t num_args;
	uint32_t args;
	uint32_t num_return_values;
	uint32_t return_values;
	uint32_t num_out_events;
	uint32_t out_events;
	OutEventArray out_event_array;
};
// One per function of a custom script node, in the dynamic data.
struct CustomScriptCompileEntry {
	int32_t ref;
	uint32_t compiled_version;
};
// The kinds of a custom script node's function records.
enum CustomScriptFunctionKind : uint8_t { GLOBAL_FUNCTION = 0, TABLE_FUNCTION = 1, LUA_CHUNK = 2 };

// The value nodes' payloads are runs of slot offsets, the outputs last.
struct SlotsNode {
	uint32_t slot[4];
};

// Out-event slots of the kinds that fire an array, by kind; 0 for the others.
unsigned out_event_slots(uint32_t kind);

}  // namespace kelvaron::flow_nodes
