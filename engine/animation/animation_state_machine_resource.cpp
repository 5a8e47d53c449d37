/*
 * Reads a state machine resource from an archive and refuses one whose indices, offsets or
 * programs reach outside what they refer to. load builds the object, lets the serialize methods
 * fill it in stream order, and hands it to check, which goes through the constraint blob, then
 * each layer and its states, and returns the first problem as text or null. A refused resource is
 * swapped for an empty one, so callers still get an object. Constraint records are never unpacked:
 * constraint points straight into the blob and depends on check having passed.
 */
#include "engine/animation/animation_state_machine_resource.h"

#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/archive_containers.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/utility/expression_language.h"

#include <cstring>

namespace kelvaron {

namespace animation_state_machine_resource_internal {

// The fewest bytes a record takes in the stream: counts read from data are
// checked against what is left before anything is allocated.
constexpr unsigned TRANSITION_BYTES = 20;
// Time, name and type at 4 bytes each.
constexpr unsigned MARKER_BYTES = 12;
// The name takes 8 bytes and the loop flag 1; the other 18 fields and element counts take 4 each,
// which makes 81. A field added to AnimationState::serialize must be added here too.
constexpr unsigned STATE_BYTES = 81;
// The count of states and the default state.
constexpr unsigned LAYER_BYTES = 8;
constexpr unsigned COUNT_BYTES = 4;
// Two element counts, as both actor lists may be empty.
constexpr unsigned RAGDOLL_BYTES = 8;

// The refusal texts in check_state spell out this limit and the next as words or digits, so they
// have to change together.
constexpr unsigned MAX_MIX_COUNT = 16;
constexpr unsigned MAX_STATE_CONSTRAINTS = 4;
// The machines run every program on a stack of this many floats.
constexpr unsigned STACK_SIZE = 32;

// Copies the bytes, so the offset need not be aligned. The caller makes sure that offset + 4 lies
// within the blob.
uint32_t u32_at(const Array<char>& blob, uint64_t offset)
{
	uint32_t v = 0;
	memcpy(&v, blob.begin() + offset, sizeof(v));
	return v;
}

// Whether the program at word `offset` of the state's bytecode ends inside it,
// reads only the machine's variables and leaves exactly one value on the
// machines' stack.
const char* check_program(const AnimationState& s, uint32_t offset, unsigned num_variables)
{
	// Must come first: with a larger offset the unsigned subtraction below would wrap to a huge
	// length.
	if (offset >= s.bytecode.size())
		return "a program starts past its state's bytecode";
	Error<expression_language::ProgramShape> shape = expression_language::verify(
	    s.bytecode.begin() + offset, s.bytecode.size() - offset, num_variables, "state_machine");
	if (shape.is_error())
		return shape.error();
	if (shape.value().max_depth > STACK_SIZE)
		return "a program needs more than 32 stack values";
	if (shape.value().results != 1)
		return "a program does not leave exactly one value";
	return nullptr;
}

// Checks the fields the state's type uses, then those common to all types. An index belonging to
// another type is not looked at, so a regular state passes whatever its time_variable holds.
const char* check_state(const AnimationStateMachineResource& r, const AnimationState& s, unsigned num_states)
{
	const unsigned num_animations = s.animations.size();
	switch (s.state_type) {
	case AnimationState::REGULAR_STATE:
		if (num_animations == 0)
			return "a regular state has no animation";
		// A single animation needs no thresholds, so its probabilities may be empty.
		if (num_animations > 1 && s.probabilities.size() < num_animations)
			return "a randomized state has fewer probabilities than animations";
		break;
	case AnimationState::TIME_STATE:
		if (num_animations == 0)
			return "a time state has no animation";
		if (s.time_variable >= r.variables.size())
			return "a time state's variable is out of range";
		break;
	case AnimationState::MIX_STATE:
		if (num_animations == 0 || num_animations > MAX_MIX_COUNT)
			return "a mix state has no animation or more than 16";
		if (s.weights.size() != num_animations)
			return "a mix state has not one weight program per animation";
		for (uint32_t w : s.weights)
			if (const char* problem = check_program(s, w, r.variables.size()))
				return problem;
		break;
	case AnimationState::RAGDOLL_STATE:
		if (s.ragdoll != STATE_MACHINE_NONE && s.ragdoll >= r.ragdolls.size())
			return "a ragdoll state's ragdoll is out of range";
		break;
	case AnimationState::EMPTY_STATE:
		break;
	default:
		return "a state type is unknown";
	}
	// Applies to every type, since update runs the speed program of all but time states.
	if (const char* problem = check_program(s, s.speed, r.variables.size()))
		return problem;
	if (s.blend_set != STATE_MACHINE_NONE && s.blend_set >= r.blend_sets.size())
		return "a state's blend set is out of range";
	// STATE_MACHINE_NONE is refused as well, being larger than any index into the layer.
	for (const AnimationTransition& t : s.transitions)
		if (t.to >= num_states)
			return "a transition's target state is out of range";
	if (s.constraints.size() > MAX_STATE_CONSTRAINTS)
		return "a state has more than four constraints";
	// With no constraints the count is 0, so a state that names one is refused.
	const uint32_t num_constraints = animation_state_machine_resource::any(r.constraints) ? u32_at(r.constraints, 0) : 0;
	for (uint32_t c : s.constraints)
		if (c >= num_constraints)
			return "a state's constraint is out of range";
	return nullptr;
}

// The blob is read in place: every record inside it, 4-aligned, of a known
// size, naming a blend set and a target that exist.
const char* check_constraints(const AnimationStateMachineResource& r)
{
	const Array<char>& blob = r.constraints;
	const uint64_t size = blob.size();
	if (size == 0)
		return nullptr;
	if (size < 4)
		return "the constraint blob is shorter than its count";
	const uint64_t n = u32_at(blob, 0);
	// Computed in 64 bits, so a huge count cannot wrap round and pass. Three records need 16 bytes
	// for the count and offsets.
	if (4 + 4 * n > size)
		return "the constraint offsets run past the blob";
	for (uint64_t i = 0; i < n; ++i) {
		const uint64_t offset = u32_at(blob, 4 + 4 * i);
		// constraint casts the address of the record to a struct of u32 fields, which needs this
		// alignment.
		if (offset % 4 != 0)
			return "a constraint record is not 4-aligned";
		if (offset + sizeof(ConstraintResource) > size)
			return "a constraint record runs past the blob";
		const uint32_t type = u32_at(blob, offset);
		// An aim record has one more u32 than the common part measured above.
		if (type == ConstraintResource::AIM && offset + sizeof(AimConstraintResource) > size)
			return "an aim constraint record runs past the blob";
		if (type != ConstraintResource::POSITION && type != ConstraintResource::AIM)
			continue;
		// Offsets 4 and 8 are blend_set_index and target_index in ConstraintResource.
		if (u32_at(blob, offset + 4) >= r.blend_sets.size())
			return "a constraint's blend set is out of range";
		if (u32_at(blob, offset + 8) >= r.constraint_targets.size())
			return "a constraint's target is out of range";
	}
	return nullptr;
}

}  // namespace animation_state_machine_resource_internal

using namespace animation_state_machine_resource_internal;

void AnimationTransition::serialize(InputArchive& a) { a & event & to & blend & mode & on_beat; }

void AnimationState::Marker::serialize(InputArchive& a) { a & time & name & type; }

AnimationState::AnimationState(Allocator& a)
    : animations(a), probabilities(a), transitions(a), timeline(a), bytecode(a), weights(a), constraints(a)
{
}

// The order of the reads is the stream's layout; moving one would shift everything read after it.
void AnimationState::serialize(InputArchive& a)
{
	a & name & state_type;
	a & animations & probabilities;
	a & randomization_type & loop_animation & blend_type;
	read_records(a, transitions, TRANSITION_BYTES);
	read_records(a, timeline, MARKER_BYTES);
	a & exit_event.name & exit_event.blend_time;
	a & bytecode & weights;
	a & speed & root_driving & blend_set;
	a & constraints;
	a & time_variable & muted_layers_mask & ragdoll;
}

void AnimationLayer::serialize(InputArchive& a)
{
	read_records(a, states, STATE_BYTES);
	a & default_state;
}

void BlendSet::serialize(InputArchive& a) { a & bone_weights; }

void Ragdoll::serialize(InputArchive& a) { a & dynamic_actors & keyframed_actors; }

AnimationStateMachineResource::AnimationStateMachineResource(Allocator& a)
    : layers(a), event_names(a), variable_names(a), variables(a), blend_sets(a), constraint_targets(a),
      constraint_target_positions(a), constraints(a), ragdolls(a)
{
}

void AnimationStateMachineResource::serialize(InputArchive& a)
{
	read_records(a, layers, LAYER_BYTES);
	a & event_names & variable_names & variables;
	read_records(a, blend_sets, COUNT_BYTES);
	a & constraint_targets;
	read_records(a, constraint_target_positions, 3 * sizeof(float));
	a & constraints;
	read_records(a, ragdolls, RAGDOLL_BYTES);
}

namespace animation_state_machine_resource {

// The size is tested first, so an empty blob is never read.
bool any(const Array<char>& constraints) { return constraints.size() >= 4 && u32_at(constraints, 0) > 0; }

// Needs i below the count and a blob that passed check, as nothing is tested here. Record 2 has
// its offset at byte 12. The reference points into the blob and lasts only as long as its storage.
const ConstraintResource& constraint(const Array<char>& constraints, uint32_t i)
{
	const uint32_t offset = u32_at(constraints, 4 + 4 * static_cast<uint64_t>(i));
	return *reinterpret_cast<const ConstraintResource*>(constraints.begin() + offset);
}

const char* check(const AnimationStateMachineResource& r)
{
	if (r.variables.size() != r.variable_names.size())
		return "variables and their names differ in number";
	if (r.constraint_target_positions.size() != r.constraint_targets.size())
		return "constraint targets and their positions differ in number";
	// Precedes the states so that the constraint count check_state reads is already known to fit
	// the blob.
	if (const char* problem = check_constraints(r))
		return problem;
	for (const AnimationLayer& l : r.layers) {
		// STATE_MACHINE_NONE is allowed here, unlike in a transition's target.
		if (l.default_state != STATE_MACHINE_NONE && l.default_state >= l.states.size())
			return "a layer's default state is out of range";
		for (const AnimationState& s : l.states)
			if (const char* problem = check_state(r, s, l.states.size()))
				return problem;
	}
	return nullptr;
}

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	ErrorContext ec("When loading state machine:", name);
	AnimationStateMachineResource* r = allocator.make_new<AnimationStateMachineResource>(allocator);
	r->serialize(archive);
	if (const char* problem = check(*r)) {
		KV_ERROR("State machine resource refused: %s", problem);
		allocator.make_delete(r);
		// A fresh object drops everything that was read, including the parts that were in order.
		r = allocator.make_new<AnimationStateMachineResource>(allocator);
	}
	return r;
}

void destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*)
{
	// Accepts null; otherwise the allocator has to be the one load was given.
	if (resource)
		allocator.make_delete(static_cast<AnimationStateMachineResource*>(resource));
}

}  // namespace animation_state_machine_resource

}  // namespace kelvaron
