/*
 * Serialises a state machine by walking its description and appending each field in turn. Lists
 * carry their count first and have varying lengths, so a reader reaches a field only by parsing
 * what precedes it. state_machine_resource appends state_machine_state for each state and embeds
 * the blob from state_machine_constraints. Expression programs must already sit in a state's
 * bytecode, put there by add_program, whose returned index goes into weights or speed.
 */
#include "tools/datagen/state_machine_writer.h"

#include <algorithm>
#include <cstring>

namespace datagen {

namespace state_machine_writer_internal {

uint32_t name32(const std::string& s) { return s.empty() ? 0 : id32(s); }
uint64_t name64(const std::string& s) { return s.empty() ? 0 : id64(s); }

void put_i32(Bytes& out, int32_t v) { put_u32(out, static_cast<uint32_t>(v)); }

void put_u32s(Bytes& out, const std::vector<uint32_t>& v)
{
	put_u32(out, static_cast<uint32_t>(v.size()));
	for (uint32_t x : v)
		put_u32(out, x);
}

void put_f32s(Bytes& out, const std::vector<float>& v)
{
	put_u32(out, static_cast<uint32_t>(v.size()));
	for (float x : v)
		put_f32(out, x);
}

void put_names32(Bytes& out, const std::vector<std::string>& v)
{
	put_u32(out, static_cast<uint32_t>(v.size()));
	for (const std::string& s : v)
		put_u32(out, name32(s));
}

}  // namespace state_machine_writer_internal

using namespace state_machine_writer_internal;

namespace expression {
uint32_t literal(float v)
{
	// Copies the bit pattern, as the words of a program need; a cast would convert the value and
	// turn 1.0f into 1 instead of 0x3F800000.
	uint32_t bits = 0;
	memcpy(&bits, &v, sizeof(bits));
	return bits;
}
}  // namespace expression

uint32_t StateMachineState::add_program(std::vector<uint32_t> words)
{
	// Programs share one bytecode vector, so each needs an end word to separate it from the next.
	// An empty program becomes the end word alone.
	if (words.empty() || words.back() != expression::END)
		words.push_back(expression::END);
	const uint32_t at = static_cast<uint32_t>(bytecode.size());
	bytecode.insert(bytecode.end(), words.begin(), words.end());
	return at;
}

// Each call appends a new program and points speed at it. Earlier programs stay in bytecode, so
// indices already handed out remain valid.
StateMachineState& StateMachineState::constant_speed(float v)
{
	speed = add_program({expression::literal(v)});
	return *this;
}

Bytes state_machine_constraints(const std::vector<StateMachineConstraint>& constraints)
{
	Bytes out;
	if (constraints.empty())
		return out;
	put_u32(out, static_cast<uint32_t>(constraints.size()));
	// Offsets count from the start of the blob, past the count and the offset table. Two
	// constraints put the first record at 4 + 8 = 12; if it is of type 0, the second starts at 24.
	uint32_t offset = 4 + 4 * static_cast<uint32_t>(constraints.size());
	for (const StateMachineConstraint& c : constraints) {
		put_u32(out, offset);
		offset += c.type == 1 ? 16 : 12;
	}
	for (const StateMachineConstraint& c : constraints) {
		put_u32(out, c.type);
		put_u32(out, c.blend_set);
		put_u32(out, c.target);
		// The extra word makes a type 1 record 16 bytes; this must agree with the sizes added up
		// in the offset loop.
		if (c.type == 1)
			put_u32(out, c.bone);
	}
	return out;
}

Bytes state_machine_state(const StateMachineState& s)
{
	Bytes out;
	put_u64(out, name64(s.name));
	put_i32(out, s.type);
	put_u32(out, static_cast<uint32_t>(s.animations.size()));
	for (const std::string& a : s.animations)
		put_u64(out, name64(a));
	put_f32s(out, s.probabilities);
	put_i32(out, s.randomization);
	// A single byte with no padding after it, so later fields can lie off 4-byte boundaries.
	put_u8(out, s.loop ? 1 : 0);
	put_i32(out, s.blend_type);
	put_u32(out, static_cast<uint32_t>(s.transitions.size()));
	for (const StateMachineTransition& t : s.transitions) {
		put_u32(out, name32(t.event));
		put_u32(out, t.to);
		put_f32(out, t.blend);
		put_i32(out, t.mode);
		put_u32(out, name32(t.on_beat));
	}
	put_u32(out, static_cast<uint32_t>(s.timeline.size()));
	for (const StateMachineMarker& m : s.timeline) {
		put_f32(out, m.time);
		put_u32(out, name32(m.name));
		put_i32(out, m.type);
	}
	put_u32(out, name32(s.exit_event));
	put_f32(out, s.exit_blend_time);
	put_u32s(out, s.bytecode);
	put_u32s(out, s.weights);
	put_u32(out, s.speed);
	put_i32(out, s.root_driving);
	put_u32(out, s.blend_set);
	put_u32s(out, s.constraints);
	put_u32(out, s.time_variable);
	put_u32(out, s.muted_layers_mask);
	put_u32(out, s.ragdoll);
	return out;
}

Bytes state_machine_resource(const StateMachineDesc& d)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(d.layers.size()));
	for (const StateMachineLayer& l : d.layers) {
		put_u32(out, static_cast<uint32_t>(l.states.size()));
		for (const StateMachineState& s : l.states)
			put_bytes(out, state_machine_state(s));
		put_u32(out, l.default_state);
	}
	// Hashed before sorting, because the order is by id and not by text. Variable names keep the
	// caller's order, since expression::variable refers to variables by index.
	std::vector<uint32_t> events;
	for (const std::string& e : d.events)
		events.push_back(name32(e));
	std::sort(events.begin(), events.end());
	put_u32s(out, events);
	put_names32(out, d.variable_names);
	put_f32s(out, d.variables);
	put_u32(out, static_cast<uint32_t>(d.blend_sets.size()));
	for (const std::vector<float>& b : d.blend_sets)
		put_f32s(out, b);
	put_names32(out, d.constraint_targets);
	put_u32(out, static_cast<uint32_t>(d.constraint_target_positions.size()));
	for (const std::array<float, 3>& p : d.constraint_target_positions)
		for (float f : p)
			put_f32(out, f);
	// A raw blob wins even when it is empty. The byte count is taken from whichever blob is
	// chosen, so the ragdolls after it can be found even if its contents are broken.
	const Bytes blob = d.raw_constraints ? *d.raw_constraints : state_machine_constraints(d.constraints);
	put_u32(out, static_cast<uint32_t>(blob.size()));
	put_bytes(out, blob);
	put_u32(out, static_cast<uint32_t>(d.ragdolls.size()));
	for (const StateMachineRagdoll& r : d.ragdolls) {
		put_names32(out, r.dynamic_actors);
		put_names32(out, r.keyframed_actors);
	}
	return out;
}

}  // namespace datagen
