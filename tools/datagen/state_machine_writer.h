#pragma once
// Writer of "state_machine" resources, field after field with no padding,
// little-endian:
//   layers: u32 count, per layer its states (u32 count, each state below) and
//     u32 default_state
//   event_names, variable_names: u32 count, u32 ids; variables: u32 count, f32s
//   blend_sets: u32 count, per set u32 n and n f32 bone weights
//   constraint_targets: u32 count, u32 ids; their positions: u32 count, 3 x f32
//   constraints: u32 byte count, then the blob (u32 record count, u32 byte
//     offset per record, records of u32 fields: type 0 {type, blend set,
//     target}, type 1 {type, blend set, target, bone})
//   ragdolls: u32 count, per ragdoll u32 n, n u32 ids, u32 m, m u32 ids
// A state: u64 name, i32 type, animations (u32 count, u64 ids), probabilities
// (u32 count, f32s), i32 randomization, u8 loop, i32 blend type, transitions
// (u32 count, each {u32 event, u32 to, f32 blend, i32 mode, u32 on_beat}),
// timeline (u32 count, each {f32 time, u32 name, i32 type}), exit event
// {u32 name, f32 blend time}, bytecode (u32 count, u32 words), weights (u32
// count, u32 word offsets), u32 speed, i32 root driving, u32 blend set,
// constraints (u32 count, u32 indices), u32 time variable, u32 muted layers
// mask, u32 ragdoll. Empty names are written as id 0.
//
// Expression programs are postfix words: a float literal is its bits, a
// variable 0x7F900000 | index, a function 0x7F800000 | op, the end 0x7FA00000.

#include "tools/datagen/bytes.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace datagen {

constexpr uint32_t STATE_MACHINE_NONE = 0xFFFFFFFFu;

namespace expression {
constexpr uint32_t END = 0x7FA00000u;
constexpr uint32_t ADD = 0x7F800000u;
constexpr uint32_t SUB = 0x7F800001u;
constexpr uint32_t MUL = 0x7F800002u;
constexpr uint32_t DIV = 0x7F800003u;
uint32_t literal(float v);
inline uint32_t variable(uint32_t index) { return 0x7F900000u | index; }
}  // namespace expression

enum StateType : int32_t { REGULAR_STATE = 0, EMPTY_STATE = 1, MIX_STATE = 2, TIME_STATE = 3, RAGDOLL_STATE = 4 };
enum TransitionMode : int32_t {
	DIRECT = 0,
	WAIT = 1,
	BEAT_CLOSEST = 2,
	BEAT_WAIT = 3,
	PERCENT_SYNC = 4,
	INVERSE_PERCENT_SYNC = 5
};
enum MarkerType : int32_t { TRIGGER_MARKER = 0, EVENT_MARKER = 1, EXIT_TRIGGER_MARKER = 2, ENTER_TRIGGER_MARKER = 3 };

struct StateMachineTransition {
	std::string event;
	uint32_t to = STATE_MACHINE_NONE;
	float blend = 0.0f;
	int32_t mode = DIRECT;
	std::string on_beat;
};

struct StateMachineMarker {
	float time = 0.0f;
	std::string name;
	int32_t type = TRIGGER_MARKER;
};

struct StateMachineState {
	std::string name;
	int32_t type = REGULAR_STATE;
	std::vector<std::string> animations;
	std::vector<float> probabilities;
	int32_t randomization = 0;
	bool loop = false;
	int32_t blend_type = 0;
	std::vector<StateMachineTransition> transitions;
	std::vector<StateMachineMarker> timeline;
	std::string exit_event;
	float exit_blend_time = 0.0f;
	std::vector<uint32_t> bytecode;
	std::vector<uint32_t> weights;
	uint32_t speed = 0;
	int32_t root_driving = 0;
	uint32_t blend_set = STATE_MACHINE_NONE;
	std::vector<uint32_t> constraints;
	uint32_t time_variable = 0;
	uint32_t muted_layers_mask = 0;
	uint32_t ragdoll = STATE_MACHINE_NONE;

	// Appends a program to bytecode (with its end word when missing) and
	// returns the word index it starts at.
	uint32_t add_program(std::vector<uint32_t> words);
	// A constant program: speed = add_program({literal(v)}).
	StateMachineState& constant_speed(float v);
};

struct StateMachineLayer {
	std::vector<StateMachineState> states;
	uint32_t default_state = STATE_MACHINE_NONE;
};

struct StateMachineConstraint {
	uint32_t type = 0;
	uint32_t blend_set = 0;
	uint32_t target = 0;
	// Aim constraints (type 1) only.
	uint32_t bone = 0;
};

struct StateMachineRagdoll {
	std::vector<std::string> dynamic_actors;
	std::vector<std::string> keyframed_actors;
};

struct StateMachineDesc {
	std::vector<StateMachineLayer> layers;
	// Written sorted by id, as the reader expects.
	std::vector<std::string> events;
	std::vector<std::string> variable_names;
	std::vector<float> variables;
	std::vector<std::vector<float>> blend_sets;
	std::vector<std::string> constraint_targets;
	std::vector<std::array<float, 3>> constraint_target_positions;
	std::vector<StateMachineConstraint> constraints;
	// Replaces the blob built from constraints, for broken blobs.
	std::optional<Bytes> raw_constraints;
	std::vector<StateMachineRagdoll> ragdolls;
};

// The constraint blob alone: empty without constraints.
Bytes state_machine_constraints(const std::vector<StateMachineConstraint>& constraints);
Bytes state_machine_state(const StateMachineState& s);
Bytes state_machine_resource(const StateMachineDesc& d);

}  // namespace datagen
