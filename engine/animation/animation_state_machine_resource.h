#pragma once
// The "state_machine" resource: the compiled description of a unit's
// animation state machine. Layers of states with their transitions, timeline
// markers and expression programs (mix weights, speeds), the named variables
// and events scripts use, per-bone blend sets, constraint targets and records,
// and the actor lists ragdoll states switch. Immutable once loaded and shared
// by every machine made from it.

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

// Marks "none" in every index of the resource that may be absent.
constexpr uint32_t STATE_MACHINE_NONE = 0xFFFFFFFFu;

struct AnimationTransition {
	enum Mode : int32_t {
		DIRECT = 0,
		// Queued so that the crossfade ends as the clip ends.
		WAIT = 1,
		BEAT_CLOSEST = 2,
		BEAT_WAIT = 3,
		PERCENT_SYNC = 4,
		INVERSE_PERCENT_SYNC = 5,
	};

	// The event that triggers it.
	IdString32 event;
	// The target state in the same layer.
	uint32_t to = STATE_MACHINE_NONE;
	// Crossfade time in seconds.
	float blend = 0.0f;
	int32_t mode = DIRECT;
	// Empty: no beat condition; else the beat the source clip must be at.
	IdString32 on_beat;

	void serialize(InputArchive& a);
};

struct AnimationState {
	enum StateType : int32_t {
		REGULAR_STATE = 0,
		EMPTY_STATE = 1,
		MIX_STATE = 2,
		TIME_STATE = 3,
		RAGDOLL_STATE = 4,
	};
	enum RandomizationType : int32_t {
		RANDOMIZE_ON_ENTRY = 0,
		RANDOMIZE_EVERY_LOOP = 1,
		RANDOMIZE_EVERY_LOOP_DONT_REPEAT = 2,
	};

	struct Marker {
		enum Type : int32_t {
			// Sent to the unit when passed.
			TRIGGER = 0,
			// Fired as a state machine event when passed.
			EVENT = 1,
			// Sent when the state is left.
			EXIT_TRIGGER = 2,
			// Sent when the state is entered.
			ENTER_TRIGGER = 3,
		};
		// Seconds on the time base of the state's first clip.
		float time = 0.0f;
		IdString32 name;
		int32_t type = TRIGGER;

		void serialize(InputArchive& a);
	};

	// Fired when less than blend_time seconds of the clip remain.
	struct ExitEvent {
		IdString32 name;
		float blend_time = 0.0f;
	};

	explicit AnimationState(Allocator& a);

	IdString64 name;
	int32_t state_type = REGULAR_STATE;
	// "animation" resources.
	Vector<IdString64> animations;
	// A randomized regular state's cumulative thresholds, one per animation.
	Vector<float> probabilities;
	int32_t randomization_type = RANDOMIZE_ON_ENTRY;
	bool loop_animation = false;
	// The blender's BlendType.
	int32_t blend_type = 0;
	// In priority order.
	Vector<AnimationTransition> transitions;
	// Sorted by time, enter triggers first.
	Vector<Marker> timeline;
	ExitEvent exit_event;
	// Every expression program of the state, back to back.
	Vector<uint32_t> bytecode;
	// A mix state's weight program of each animation: word indices into bytecode.
	Vector<uint32_t> weights;
	// The speed program's word index.
	uint32_t speed = 0;
	// The blender's RootMode set on entry.
	int32_t root_driving = 0;
	// Into the resource's blend sets, or none (every bone weighs 1).
	uint32_t blend_set = 0;
	// Into the constraint blob's records; at most four.
	Vector<uint32_t> constraints;
	// A time state's variable.
	uint32_t time_variable = 0;
	uint32_t muted_layers_mask = 0;
	// Into the resource's ragdolls, or none.
	uint32_t ragdoll = 0;

	void serialize(InputArchive& a);
};

struct AnimationLayer {
	explicit AnimationLayer(Allocator& a) : states(a) {}

	Vector<AnimationState> states;
	// Entered when a machine is made; none leaves the layer empty.
	uint32_t default_state = STATE_MACHINE_NONE;

	void serialize(InputArchive& a);
};

struct BlendSet {
	explicit BlendSet(Allocator& a) : bone_weights(a) {}
	// One weight in [0, 1] per bone, bone 0 the root.
	Vector<float> bone_weights;

	void serialize(InputArchive& a);
};

struct Ragdoll {
	explicit Ragdoll(Allocator& a) : dynamic_actors(a), keyframed_actors(a) {}
	Vector<IdString32> dynamic_actors;
	Vector<IdString32> keyframed_actors;

	void serialize(InputArchive& a);
};

// The constraint records, read in place from the resource's blob: a u32
// count, a u32 byte offset per record from the blob's start, then the records
// of u32 fields. Stored in the reader's byte order, never swapped.
struct ConstraintsResource {
	uint32_t num_constraints;
	uint32_t constraint_offset[1];
};

struct ConstraintResource {
	enum Type : uint32_t { POSITION = 0, AIM = 1 };
	uint32_t type;
	// Into the resource's blend sets.
	uint32_t blend_set_index;
	// Into the resource's constraint targets.
	uint32_t target_index;
};

struct PositionConstraintResource : ConstraintResource {};

struct AimConstraintResource : ConstraintResource {
	// The bone whose position the aimed bones look from.
	uint32_t bone_index;
};

struct AnimationStateMachineResource {
	explicit AnimationStateMachineResource(Allocator& a);

	// Layer i drives blender layer i.
	Vector<AnimationLayer> layers;
	// Sorted ascending by id; empty accepts every event name.
	Vector<IdString32> event_names;
	Vector<IdString32> variable_names;
	// Initial values, parallel to variable_names.
	Vector<float> variables;
	Vector<BlendSet> blend_sets;
	Vector<IdString32> constraint_targets;
	// In the unit's root-node space, parallel to constraint_targets.
	Vector<Vector3> constraint_target_positions;
	// A ConstraintsResource (4-byte aligned).
	Array<char> constraints;
	Vector<Ragdoll> ragdolls;

	void serialize(InputArchive& a);
};

namespace animation_state_machine_resource {

// Whether the blob holds any constraint (an empty blob holds none).
bool any(const Array<char>& constraints);
// The blob's record number i; i below its count.
const ConstraintResource& constraint(const Array<char>& constraints, uint32_t i);

// What is wrong with a read resource, or null when every index, offset,
// program and constraint record it holds stays inside what it indexes, so that
// no machine reads past them. num_bones is not known here: a constraint's bone
// is checked against the unit's bones when a machine is made.
const char* check(const AnimationStateMachineResource& r);

// A resource that fails the check is reported as an error (fatal unless the
// error strategy returns) and replaced by one without layers or constraints.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace animation_state_machine_resource

}  // namespace kelvaron
