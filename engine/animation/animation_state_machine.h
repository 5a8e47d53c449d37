#pragma once
// The per-unit instance of a "state_machine" resource. It holds no animation
// data: it drives the unit's blender, one blender layer per resource layer,
// starting crossfades as states are entered, setting speeds, times, mix
// weights, trigger and root modes, and attaching constraints. Each layer keeps
// its current state and a small runtime record. Events (from scripts, flow,
// timeline markers and exit events) move layers along their transitions;
// `update` advances the layers once per frame.
//
// Main thread only. Constraint callbacks attached to blender entries run later
// in the blender job and read the machine's targets there.

#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/animation_state_machine_resource.h"
#include "engine/event/event_stream.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/random.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class BonesResource;
class ResourceManager;
class SceneGraph;
class Unit;
struct ConstraintRig;

// What a ragdoll state asks of its unit: the named actors become simulated
// (dynamic) or kinematic (keyframed), and back. The unit layer installs the
// calls; without them ragdoll states only freeze the layer's pose.
struct AnimationStateMachineRagdollCalls {
	void (*enable)(Unit* unit, const IdString32* dynamic_begin, const IdString32* dynamic_end,
	               const IdString32* keyframed_begin, const IdString32* keyframed_end) = nullptr;
	void (*disable)(Unit* unit, const IdString32* dynamic_begin, const IdString32* dynamic_end,
	                const IdString32* keyframed_begin, const IdString32* keyframed_end) = nullptr;
};

class AnimationStateMachine;

// The constraints' view of their machine.
struct AnimationStateMachine_ConstraintInterface {
	AnimationStateMachine* _machine;

	const SceneGraph& scene_graph() const;
	const AnimationStateMachineResource& resource() const;
	Matrix4x4& get_target(uint32_t i) const;
};

class AnimationStateMachine {
public:
	static constexpr unsigned STACK_SIZE = 32;
	// The length of an empty state: its exit event never fires and it never loops.
	static constexpr float EMPTY_STATE_LENGTH = 1e37f;

	// A beat passed by a layer with logging on.
	struct LogEvent {
		static constexpr unsigned type = 0xDBB08AE1u;
		const char* event_type;
		IdString32 beat;
	};
	// A trigger for the flow of the unit the machine animates. The blenders'
	// trigger records share the type.
	struct TriggerEvent {
		static constexpr unsigned type = 0x15B691B2u;
		IdString32 trigger;
		Unit* unit;
	};
	static_assert(sizeof(LogEvent) == 16 && sizeof(TriggerEvent) == 16);

	// A transition waiting for its time.
	struct QueuedTransition {
		QueuedTransition() = default;
		QueuedTransition(double t, int32_t to, float blend) : t(t), to(to), blend(blend), beat_id(0), active(true) {}
		QueuedTransition(double t, int32_t to, float blend, uint32_t beat_id)
		    : t(t), to(to), blend(blend), beat_id(beat_id), active(true)
		{
		}
		// Seconds left.
		double t = 0.0;
		int32_t to = 0;
		float blend = 0.0f;
		// 0: none; else the beat the target clip starts at.
		uint32_t beat_id = 0;
		bool active = false;
	};

	// The runtime record of one layer.
	struct AnimationData {
		// The blender entry the state plays; none for empty and ragdoll states.
		uint32_t id = STATE_MACHINE_NONE;
		// Of the clip playing (the first clip of a mix).
		float length = 3.4028235e38f;
		double t = 0.0;
		// The entry's loop count last seen.
		int32_t loops = 0;
		uint32_t next_marker = 0;
		bool exit_event_taken = false;
		// The clip playing's length over the state's first clip's: markers are on
		// the first clip's time base.
		float time_scale = 1.0f;
		// Never negative.
		float speed = 1.0f;
		QueuedTransition queued;
	};

	struct EventParameters {
		uint32_t n = 0;
		uint32_t keys[1] = {0};
		float values[1] = {0.0f};
	};

	struct LayerInfo {
		float length;
		double t;
	};

	AnimationStateMachine(ResourceManager& resource_manager, const AnimationStateMachineResource& resource,
	                      AnimationBlender& blender, Unit* unit, const SceneGraph& scene_graph,
	                      const BonesResource& bones);
	~AnimationStateMachine();

	void blend_in_state(uint32_t layer, const AnimationState& state, float blend_time);
	void exit_state(uint32_t layer);
	const AnimationResource* pick_animation(const AnimationState& state, float& time_scale,
	                                        const AnimationResource* current);
	const AnimationResource* animation(IdString64 name) const;
	float run_bytecode(const uint32_t* program);
	// A mix weight or a speed that a program gave: below zero, not a number
	// or infinite, it counts as 0, so that no clock runs backwards or without end.
	static float usable_rate(float v) { return v >= 0.0f && v <= 3.4028235e38f ? v : 0.0f; }

	uint32_t find_variable(IdString32 name) const;
	float get_variable(uint32_t i) const;
	void set_variable(uint32_t i, float value);
	uint32_t find_constraint_target(IdString32 name) const;
	Matrix4x4& get_constraint_target(uint32_t i);
	void set_constraint_target(uint32_t i, const Matrix4x4& m);

	// The index of each layer's current state within its layer, none for a
	// layer without one, for the first min(layers, max) layers; returns the
	// layer count.
	uint32_t get_state(uint32_t* states, uint32_t max) const;
	// Enters states[i] on every layer i < n whose entry is not none.
	void set_state(const uint32_t* states, uint32_t n);
	LayerInfo layer_info(uint32_t layer) const;
	uint32_t num_layers() const { return _data.size(); }
	void set_logging(bool logging) { _logging = logging; }
	void set_timescale(float timescale) { _timescale = timescale; }

	// Events and the update.
	bool has_event(IdString32 name) const;
	// Whether sending the event now would stop on one of the reports `event`
	// makes (an event the machine lacks, a beat condition no clip can answer
	// or no beat meets, a transition its states cannot take); true with the
	// report's message in `text`. Reads and changes nothing.
	bool event_refusal(IdString32 name, char* text, unsigned size) const;
	void event(IdString32 name, const EventParameters* params);
	void update(float dt, EventStream& stream);
	// Moves the layer's clock to t without firing the markers it jumps over.
	void skip(uint32_t layer, float t);

	static BeatTime closest_beat(const AnimationResource* clip, float t, float time_scale, bool loop);
	static BeatTime next_beat(const AnimationResource* clip, float t, float time_scale, bool loop);
	static BeatTime next_beat(const AnimationResource* clip, uint32_t beat_id, float t, float time_scale, bool loop);
	static double event_parameter(const EventParameters* params, uint32_t key, double default_value);

	// The ragdoll calls of every machine; set once by the unit layer.
	static void set_ragdoll_calls(const AnimationStateMachineRagdollCalls& calls);

	// For tests and tools.
	const AnimationState* state(uint32_t layer) const { return _states[layer]; }
	const AnimationData& data(uint32_t layer) const { return _data[layer]; }
	const AnimationStateMachineResource& resource() const { return _resource; }
	const SceneGraph& scene_graph() const { return _scene_graph; }
	Unit* unit() const { return _unit; }
	AnimationBlender& blender() { return _blender; }
	const Random& random() const { return _random; }
	const EventStream& pending_events() const { return _events; }

	AnimationStateMachine(const AnimationStateMachine&) = delete;
	AnimationStateMachine& operator=(const AnimationStateMachine&) = delete;

private:
	// The transition of a layer that answers an event: `answering` counts the
	// transitions of the event, `sourceless` tells that one of them has a beat
	// condition and no clip to take the beat from.
	struct TransitionChoice {
		const AnimationTransition* taken = nullptr;
		unsigned answering = 0;
		bool sourceless = false;
	};
	// A report that a taken transition stops on: its condition and message.
	struct TransitionFault {
		const char* condition = nullptr;
		char message[192] = {};
	};
	// `logged`: the beats it compares go to the machine's log.
	TransitionChoice choose_transition(uint32_t layer, IdString32 name, bool logged) const;
	bool transition_fault(uint32_t layer, const AnimationTransition& tr, TransitionFault& fault) const;
	uint32_t state_index(uint32_t layer, const AnimationState& s) const;
	// The state's blend set as one weight per bone, or null for every bone at 1.
	const float* bone_weights(const AnimationState& s) const;
	void capture_pose_and_freeze(uint32_t layer, const AnimationState& s, const float* bone_weights);
	void log(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
	void push_trigger(EventStream& stream, IdString32 name);
	void take_transition(uint32_t layer, IdString32 name, const EventParameters* params);
	void report_beats(uint32_t layer, double t0, double t1, EventStream& stream);

	Unit* _unit;
	const SceneGraph& _scene_graph;
	const BonesResource& _bones;
	ConstraintRig* _constraint_rig;
	ResourceManager& _resource_manager;
	const AnimationStateMachineResource& _resource;
	AnimationBlender& _blender;
	TraceAllocator _allocator;
	Vector<const AnimationState*> _states;
	Vector<float> _variables;
	Vector<Matrix4x4> _constraint_targets;
	Vector<float> _vm_stack;
	Random _random;
	float _timescale;
	EventStream _events;
	Vector<AnimationData> _data;
	bool _logging;
	// False when a blend set holds fewer weights than the unit has bones (a
	// reported fault): no state then hands one to the blender.
	bool _blend_sets_fit;
};

}  // namespace kelvaron
