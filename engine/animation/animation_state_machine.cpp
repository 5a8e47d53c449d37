// The machine's structure: creation, entering and leaving states, the clip a
// randomized state plays, expression programs and the accessors.

#include "engine/animation/animation_state_machine.h"

#include "engine/animation/animation_constraints.h"
#include "engine/animation/bones_resource.h"
#include "engine/animation/pose.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/utility/expression_language.h"

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace animation_state_machine_internal {

// One table serves all machines. Both pointers are null until set_ragdoll_calls installs them, so
// blend_in_state and exit_state test each pointer before the call.
AnimationStateMachineRagdollCalls ragdoll_calls;

const IdString64 ANIMATION_TYPE("animation");

// The names are read as consecutive 4-byte ids, so bone 3 starts at byte 12. The index is not
// checked here: i must be below num_bones().
IdString32 bone_name(const BonesResource& bones, unsigned i)
{
	uint32_t id = 0;
	memcpy(&id, bones.bones() + 4 * static_cast<size_t>(i), sizeof(id));
	return IdString32(id);
}

// A linear search in which the first of several equal names wins. The result is -1 both when the
// graph carries no names and when none matches; scene_graph_to_pose accepts that value as "no
// node".
int find_node(const SceneGraph& sg, IdString32 name)
{
	const SceneGraphData& d = sg.data();
	if (!d._names)
		return -1;
	for (unsigned i = 0; i < d._n; ++i)
		if (d._names[i] == name)
			return static_cast<int>(i);
	return -1;
}

// The bones' poses as the scene graph's world matrices show them, relative to
// their parents (the unit's pose a ragdoll leaves or takes over).
void scene_graph_to_pose(const SceneGraph& sg, const int* nodes, const PoseInterface& pose)
{
	const SceneGraphData& d = sg.data();
	for (unsigned i = 0; i < pose.n; ++i) {
		const int node = nodes[i];
		// Catches -1, a bone without a node, and also 0, the root. Both get the identity, so the
		// unit's placement in the world does not leak into the pose.
		if (node <= 0) {
			pose.q[i] = {0.0f, 0.0f, 0.0f, 1.0f};
			pose.p[i] = {0.0f, 0.0f, 0.0f};
			continue;
		}
		Matrix4x4 m = d._world[node];
		const SceneGraphData::Parent parent = d._parent[node];
		// Multiplying by the inverse of the parent's world matrix leaves the local transform. A
		// node whose parent is not internal keeps its world matrix, as there is no index in this
		// graph to look up.
		if (parent.is_internal())
			m = m * orthogonal_translation_inverse(d._world[parent.index]);
		pose.q[i] = quaternion(m);
		pose.p[i] = translation(m);
	}
}

}  // namespace animation_state_machine_internal

using namespace animation_state_machine_internal;

const SceneGraph& AnimationStateMachine_ConstraintInterface::scene_graph() const { return _machine->scene_graph(); }
const AnimationStateMachineResource& AnimationStateMachine_ConstraintInterface::resource() const
{
	return _machine->resource();
}
// Hands out the machine's own matrix by reference, so a callback that runs later sees the target
// as it stands then.
Matrix4x4& AnimationStateMachine_ConstraintInterface::get_target(uint32_t i) const
{
	return _machine->get_constraint_target(i);
}

void AnimationStateMachine::set_ragdoll_calls(const AnimationStateMachineRagdollCalls& calls) { ragdoll_calls = calls; }

AnimationStateMachine::AnimationStateMachine(ResourceManager& resource_manager,
                                             const AnimationStateMachineResource& resource, AnimationBlender& blender,
                                             Unit* unit, const SceneGraph& scene_graph, const BonesResource& bones)
    : _unit(unit), _scene_graph(scene_graph), _bones(bones), _constraint_rig(nullptr),
      _resource_manager(resource_manager), _resource(resource), _blender(blender),
      _allocator("AnimationStateMachine", memory_globals::default_allocator(), false), _states(_allocator),
      _variables(_allocator), _constraint_targets(_allocator), _vm_stack(_allocator),
      _random(global_random().next()), _timescale(1.0f), _events(_allocator), _data(_allocator), _logging(false)
{
	// run_bytecode lends this buffer to the evaluator with STACK_SIZE as its capacity, so it must
	// have its full size before the first state is entered at the end of the constructor.
	_vm_stack.resize(STACK_SIZE);
	const unsigned layers = resource.layers.size();
	_states.resize(layers);
	for (unsigned i = 0; i < layers; ++i) {
		// The null state makes the exit_state call inside the first blend_in_state return at once,
		// since there is nothing to leave.
		_states[i] = nullptr;
		_data.push_back(AnimationData());
	}
	// A copy for this instance: set_variable changes it and leaves the resource's defaults alone.
	_variables = resource.variables;

	const unsigned targets = resource.constraint_targets.size();
	const bool has_root = scene_graph.num_nodes() > 0;
	for (unsigned i = 0; i < targets; ++i) {
		Matrix4x4 m = matrix4x4_identity();
		const Vector3& p = resource.constraint_target_positions[i];
		// The resource's positions are relative to the root node, so they are taken through its
		// world matrix once, at creation. Only the translation is set; the rotation stays the
		// identity.
		translation(m) = has_root ? transform(scene_graph.world(0), p) : p;
		_constraint_targets.push_back(m);
	}

	// Blend sets are handed to the blender as one weight per bone: a shorter
	// one would be read past its end.
	_blend_sets_fit = true;
	for (unsigned i = 0; i < resource.blend_sets.size(); ++i)
		if (resource.blend_sets[i].bone_weights.size() < bones.num_bones()) {
			KV_ERROR("State machine blend set %u has %u weights for %u bones.", i,
			         resource.blend_sets[i].bone_weights.size(), bones.num_bones());
			// One short set turns off the blend sets of all states, since bone_weights then
			// returns null throughout. The loop carries on so that every short set is reported.
			_blend_sets_fit = false;
		}

	// Without constraints, or with a blend set that does not fit, the rig stays null and
	// blend_in_state attaches no constraints.
	if (animation_state_machine_resource::any(resource.constraints) && _blend_sets_fit)
		_constraint_rig = make_constraint_rig(_allocator, scene_graph.data(), bones);

	// Comes last because entering a state runs programs, reads variables and may attach
	// constraints, so the stack, variables, targets and rig must all be ready.
	for (unsigned layer = 0; layer < layers; ++layer) {
		const uint32_t s = resource.layers[layer].default_state;
		if (s != STATE_MACHINE_NONE)
			blend_in_state(layer, resource.layers[layer].states[s], 0.0f);
	}
}

AnimationStateMachine::~AnimationStateMachine()
{
	// The rig was made from _allocator, so it is given back in the destructor's body, while that
	// member is still alive.
	destroy_constraint_rig(_allocator, _constraint_rig);
	_data.reset();
	_events.reset();
	_vm_stack.reset();
	_constraint_targets.reset();
	_variables.reset();
	_states.reset();
}

void AnimationStateMachine::log(const char* fmt, ...) const
{
	if (!_logging)
		return;
	// vsnprintf cuts a longer message to 511 characters and always terminates it.
	char line[512];
	va_list args;
	va_start(args, fmt);
	vsnprintf(line, sizeof(line), fmt, args);
	va_end(args);
	logging::info_raw("Animation", line);
}

void AnimationStateMachine::push_trigger(EventStream& stream, IdString32 name)
{
	TriggerEvent e;
	// Clears the padding between the 4-byte trigger and the pointer too, so that the 16-byte
	// record has no indeterminate bytes when it is pushed.
	memset(static_cast<void*>(&e), 0, sizeof(e));
	e.trigger = name;
	e.unit = _unit;
	event::push(stream, e);
}

const float* AnimationStateMachine::bone_weights(const AnimationState& s) const
{
	if (s.blend_set == STATE_MACHINE_NONE || !_blend_sets_fit)
		return nullptr;
	const Vector<float>& w = _resource.blend_sets[s.blend_set].bone_weights;
	return w.size() ? w.begin() : nullptr;
}

// Rebuilds the pose from the scene graph's world matrices and crossfades the layer to it in zero
// seconds. Ragdoll states use it on the way in and on the way out. Node indices are looked up by
// name on each call, at a cost of bones times nodes.
void AnimationStateMachine::capture_pose_and_freeze(uint32_t layer, const AnimationState& s, const float* weights)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	const unsigned n = _bones.num_bones();
	Pose pose(ta, static_cast<int>(n));
	Vector<int> nodes(ta);
	nodes.resize(n);
	for (unsigned i = 0; i < n; ++i)
		nodes[i] = find_node(_scene_graph, bone_name(_bones, i));
	scene_graph_to_pose(_scene_graph, nodes.begin(), pose.pose_interface());
	_blender.crossfade_to_pose(pose.pose_interface(), layer, 0.0f, const_cast<float*>(weights), s.muted_layers_mask);
}

void AnimationStateMachine::blend_in_state(uint32_t layer, const AnimationState& state, float blend_time)
{
	// Must come before the record is replaced: exit_state needs the old state and its next_marker
	// to push the exit triggers still due. Entering the current state again therefore also exits
	// it first.
	exit_state(layer);
	_states[layer] = &state;
	_data[layer] = AnimationData();
	AnimationData& d = _data[layer];
	float* weights = const_cast<float*>(bone_weights(state));
	const AnimationBlender::BlendType blend_type = static_cast<AnimationBlender::BlendType>(state.blend_type);
	// Set only once a crossfade has yielded a blender entry, so that the root mode below is never
	// set for a state without a clip.
	bool drives = false;

	switch (state.state_type) {
	case AnimationState::EMPTY_STATE:
		_blender.crossfade_to_empty(layer, blend_time);
		d.length = EMPTY_STATE_LENGTH;
		break;
	case AnimationState::REGULAR_STATE:
	case AnimationState::TIME_STATE: {
		const AnimationResource* clip = nullptr;
		if (state.state_type == AnimationState::REGULAR_STATE) {
			// Passing no current clip forces a new draw even for RANDOMIZE_ON_ENTRY, and excludes
			// no clip from it.
			clip = pick_animation(state, d.time_scale, nullptr);
		} else {
			clip = animation(state.animations[0]);
			d.time_scale = 1.0f;
		}
		// The state still becomes the layer's current one; its record keeps no blender entry and
		// the huge default length.
		if (!clip)
			break;
		d.length = clip->length;
		d.id = _blender.crossfade(clip, layer, blend_time, state.loop_animation, blend_type, weights,
		                          state.muted_layers_mask);
		drives = true;
		if (state.state_type == AnimationState::TIME_STATE)
			_blender.set_trigger_mode(d.id, AnimationBlender::TriggerMode::DISABLED);
		break;
	}
	case AnimationState::MIX_STATE: {
		const unsigned count = state.animations.size();
		KV_ASSERT_TEXT(count <= AnimationBlender::MAX_MIX_COUNT, "s.animations.size() <= AnimationBlender::MAX_MIX_COUNT",
		               "");
		// Repeats the assertion's test because a report may return. The arrays below hold
		// MAX_MIX_COUNT entries, and a count of 0 has no first clip to measure against.
		if (count == 0 || count > AnimationBlender::MAX_MIX_COUNT)
			break;
		const AnimationResource* clips[AnimationBlender::MAX_MIX_COUNT];
		float mix_weights[AnimationBlender::MAX_MIX_COUNT];
		float time_scales[AnimationBlender::MAX_MIX_COUNT];
		const AnimationResource* first = animation(state.animations[0]);
		if (!first)
			break;
		bool all = true;
		for (unsigned i = 0; i < count; ++i) {
			clips[i] = animation(state.animations[i]);
			all = all && clips[i];
			// state.weights[i] is an offset in words into the state's shared bytecode, where the
			// program for this weight begins.
			mix_weights[i] = usable_rate(run_bytecode(state.bytecode.begin() + state.weights[i]));
			// Relates each clip's length to the first one's: a clip of 3 seconds beside a first
			// clip of 2 gets 1.5. The first clip's length is also the length of the layer.
			time_scales[i] = clips[i] ? clips[i]->length / first->length : 1.0f;
		}
		// A single missing clip drops the whole mix; the blender is not given a partial one.
		if (!all)
			break;
		d.length = first->length;
		d.id = _blender.crossfade_mix(count, clips, mix_weights, time_scales, layer, blend_time, state.loop_animation,
		                              blend_type, weights, state.muted_layers_mask);
		drives = true;
		break;
	}
	case AnimationState::RAGDOLL_STATE:
		log("LOG: blend_in_state(): enable ragdoll");
		if (state.ragdoll != STATE_MACHINE_NONE) {
			const Ragdoll& r = _resource.ragdolls[state.ragdoll];
			if (ragdoll_calls.enable)
				ragdoll_calls.enable(_unit, r.dynamic_actors.begin(), r.dynamic_actors.end(), r.keyframed_actors.begin(),
				                     r.keyframed_actors.end());
			capture_pose_and_freeze(layer, state, weights);
		}
		break;
	default:
		break;
	}
	// Root motion belongs to the state only when its blend set moves the root
	// in full.
	if (drives && (!weights || weights[0] == 1.0f))
		_blender.set_root_mode(static_cast<AnimationBlender::RootMode>(state.root_driving));

	// Evaluated with the variables as they are on entry. A program that yields -0.5 or a NaN gives
	// a speed of 0.
	d.speed = usable_rate(run_bytecode(state.bytecode.begin() + state.speed));
	_blender.set_speed(d.id, d.speed);

	for (uint32_t c : state.constraints) {
		AnimationStateMachine_ConstraintInterface machine{this};
		if (!_constraint_rig)
			break;
		const AnimationBlender::ConstraintCallback callback =
		    make_constraint_callback(_resource.constraints, c, _constraint_rig, machine);
		if (callback.exists())
			_blender.add_constraint(d.id, callback);
	}

	// Takes only the unbroken run of enter triggers at the head of the timeline. The loop stops at
	// the first marker of another type, and next_marker is left there.
	while (d.next_marker < state.timeline.size() &&
	       state.timeline[d.next_marker].type == AnimationState::Marker::ENTER_TRIGGER) {
		const IdString32 name = state.timeline[d.next_marker].name;
		log("LOG: blend_in_state(): taking enter trigger %s", name.to_string());
		push_trigger(_events, name);
		++d.next_marker;
	}
}

// Leaves _states[layer] pointing at the old state; blend_in_state puts the next one in its place
// right after.
void AnimationStateMachine::exit_state(uint32_t layer)
{
	const AnimationState* s = _states[layer];
	if (!s)
		return;
	AnimationData& d = _data[layer];
	if (s->state_type == AnimationState::RAGDOLL_STATE) {
		log("LOG: exit_state(): disable ragdoll");
		if (s->ragdoll != STATE_MACHINE_NONE) {
			const Ragdoll& r = _resource.ragdolls[s->ragdoll];
			if (ragdoll_calls.disable)
				ragdoll_calls.disable(_unit, r.dynamic_actors.begin(), r.dynamic_actors.end(),
				                      r.keyframed_actors.begin(), r.keyframed_actors.end());
			// The next state fades in from where the ragdoll left the bones.
			capture_pose_and_freeze(layer, *s, bone_weights(*s));
		}
	}
	// Begins at next_marker, so markers already passed are not looked at again. Of those left,
	// only exit triggers are pushed; the others are dropped.
	for (uint32_t i = d.next_marker; i < s->timeline.size(); ++i) {
		if (s->timeline[i].type != AnimationState::Marker::EXIT_TRIGGER)
			continue;
		log("LOG: exit_state(): taking exit trigger %s", s->timeline[i].name.to_string());
		push_trigger(_events, s->timeline[i].name);
	}
	// Marks the timeline as used up, so another exit of the same state pushes no trigger twice.
	d.next_marker = s->timeline.size();
}

// Which packages are loaded is the scripts' choice: a clip that is neither
// loaded nor stood in for leaves its state without a clip (the state then
// plays nothing) instead of stopping the program in the lookup.
const AnimationResource* AnimationStateMachine::animation(IdString64 name) const
{
	if (!_resource_manager.can_get(ANIMATION_TYPE, name)) {
		const IdString64 stand_in = _resource_manager.missing_resource(ANIMATION_TYPE);
		if (stand_in.empty() || stand_in == name || !_resource_manager.can_get(ANIMATION_TYPE, stand_in))
			return nullptr;
	}
	return static_cast<const AnimationResource*>(_resource_manager.get_void_ptr(ANIMATION_TYPE, name));
}

const AnimationResource* AnimationStateMachine::pick_animation(const AnimationState& as, float& time_scale,
                                                               const AnimationResource* current)
{
	KV_ASSERT(as.state_type == as.REGULAR_STATE, "");
	KV_ASSERT(as.animations.size() > 0, "");
	if (as.state_type != as.REGULAR_STATE || as.animations.size() == 0)
		return nullptr;
	// Returns before time_scale is written, so the caller's value for the clip already playing
	// stays valid.
	if (as.randomization_type == AnimationState::RANDOMIZE_ON_ENTRY && current)
		return current;
	time_scale = 1.0f;
	const unsigned n = as.animations.size();
	if (n == 1)
		return animation(as.animations[0]);

	// Equal bounds mean that nothing is skipped. If the current clip is not in the list, the loop
	// also ends with lo equal to hi, so w is 0 and the draw is over all clips.
	float lo = 0.0f, hi = 0.0f;
	if (current && as.randomization_type == AnimationState::RANDOMIZE_EVERY_LOOP_DONT_REPEAT) {
		for (unsigned i = 0; i < n; ++i) {
			hi = as.probabilities[i];
			if (animation(as.animations[i]) == current)
				break;
			lo = hi;
		}
	}
	const float w = hi - lo;
	// The factor is 2^-32, which takes a 32-bit draw to the range 0 to 1.
	const float u = static_cast<float>(_random.next()) * 2.3283064e-10f;
	float r = (1.0f - w) * u;
	// The current clip's interval is skipped: r lands above it instead.
	if (lo < r && r <= hi)
		r += w;
	const AnimationResource* chosen = nullptr;
	for (unsigned i = 0; i < n; ++i)
		if (as.probabilities[i] >= r) {
			chosen = animation(as.animations[i]);
			break;
		}
	// Reached when rounding leaves r above the last sum, or when the clip drawn is missing; either
	// way the last clip is tried.
	if (!chosen)
		chosen = animation(as.animations[n - 1]);
	const AnimationResource* first = animation(as.animations[0]);
	// A drawn clip of 3 seconds with a first clip of 2 gives 1.5. If the first clip is missing,
	// the scale stays 1.
	if (chosen && first)
		time_scale = chosen->length / first->length;
	return chosen;
}

// Each call evaluates on the same _vm_stack buffer, so a result must be taken out as a value
// before the next program runs, as the return does.
float AnimationStateMachine::run_bytecode(const uint32_t* program)
{
	expression_language::Stack stack(_vm_stack.begin(), STACK_SIZE);
	const bool res = expression_language::run(program, _variables.begin(), stack);
	KV_ASSERT_TEXT(res, "res", "Stack overflow in expression evaluation.");
	KV_ASSERT_TEXT(stack.size == 1, "stack.size == 1", "Multiple values returned by expression evaluation.");
	// If the reports above return, an empty stack counts as 0 and a stack with several values
	// yields the bottom one.
	return stack.size >= 1 ? stack.data[0] : 0.0f;
}

uint32_t AnimationStateMachine::find_variable(IdString32 name) const
{
	for (unsigned i = 0; i < _resource.variable_names.size(); ++i)
		if (_resource.variable_names[i] == name)
			return i;
	return STATE_MACHINE_NONE;
}

float AnimationStateMachine::get_variable(uint32_t i) const
{
	KV_ASSERT(i < _variables.size(), "Variable index %u out of range", i);
	// Covers a report that returns: a bad index, such as the STATE_MACHINE_NONE of a failed
	// find_variable, then reads as 0.
	return i < _variables.size() ? _variables[i] : 0.0f;
}

void AnimationStateMachine::set_variable(uint32_t i, float value)
{
	KV_ASSERT(i < _variables.size(), "Variable index %u out of range", i);
	if (i < _variables.size())
		_variables[i] = value;
}

uint32_t AnimationStateMachine::find_constraint_target(IdString32 name) const
{
	for (unsigned i = 0; i < _resource.constraint_targets.size(); ++i)
		if (_resource.constraint_targets[i] == name)
			return i;
	return STATE_MACHINE_NONE;
}

Matrix4x4& AnimationStateMachine::get_constraint_target(uint32_t i)
{
	KV_ASSERT(i < _constraint_targets.size(), "Constraint target index %u out of range", i);
	if (i < _constraint_targets.size())
		return _constraint_targets[i];
	// After a returning report: a scratch target, never one of the machine's.
	static thread_local Matrix4x4 none;
	// Reset on each request, so that what an earlier caller wrote through the reference does not
	// show up in this one.
	none = matrix4x4_identity();
	return none;
}

void AnimationStateMachine::set_constraint_target(uint32_t i, const Matrix4x4& m)
{
	KV_ASSERT(i < _constraint_targets.size(), "Constraint target index %u out of range", i);
	if (i < _constraint_targets.size())
		memcpy(static_cast<void*>(&_constraint_targets[i]), &m, sizeof(Matrix4x4));
}

// Plain pointer distance: s must be an element of this layer's own states vector, not a copy of
// one.
uint32_t AnimationStateMachine::state_index(uint32_t layer, const AnimationState& s) const
{
	return static_cast<uint32_t>(&s - _resource.layers[layer].states.begin());
}

// Returns the full layer count even when max is smaller: with 3 layers and a max of 2, two entries
// are written and 3 is returned. A max of 0 just asks for the count.
uint32_t AnimationStateMachine::get_state(uint32_t* states, uint32_t max) const
{
	const uint32_t n = _states.size();
	for (uint32_t i = 0; i < n && i < max; ++i)
		states[i] = _states[i] ? state_index(i, *_states[i]) : STATE_MACHINE_NONE;
	return n;
}

// Enters the states from their start without a blend. Each goes through blend_in_state, so exit
// and enter triggers are pushed as in a normal change, and a layer whose entry is none keeps what
// it is playing.
void AnimationStateMachine::set_state(const uint32_t* states, uint32_t n)
{
	KV_ASSERT(n <= _states.size(), "Too many layers: %u for %u", n, _states.size());
	for (uint32_t i = 0; i < n && i < _states.size(); ++i) {
		if (states[i] == STATE_MACHINE_NONE)
			continue;
		const Vector<AnimationState>& layer_states = _resource.layers[i].states;
		KV_ASSERT(states[i] < layer_states.size(), "State index %u out of range", states[i]);
		if (states[i] < layer_states.size())
			blend_in_state(i, layer_states[states[i]], 0.0f);
	}
}

AnimationStateMachine::LayerInfo AnimationStateMachine::layer_info(uint32_t layer) const
{
	KV_ASSERT(layer < _data.size(), "Layer index %u out of range", layer);
	// An index out of range gets the same values as a fresh record: the largest float as length,
	// and time 0.
	if (layer >= _data.size())
		return {FLT_MAX, 0.0};
	return {_data[layer].length, _data[layer].t};
}

}  // namespace kelvaron
