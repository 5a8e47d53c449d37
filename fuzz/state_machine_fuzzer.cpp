// "state_machine" resources from outside: the input is the resource itself, or
// (first byte odd) edits of a well-formed resource from our writer with every
// kind of state, transition, marker, program and constraint, so that the
// checks behind the counts are reached. A resource the loader keeps is then
// walked as a machine would: every program it names is run on the machines'
// 32-value stack and every constraint record it names is read as the
// constraints do.

#include "engine/animation/animation_state_machine_resource.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/utility/expression_language.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/state_machine_writer.h"

#include <cstdint>
#include <vector>

using namespace kelvaron;

namespace {

std::vector<uint8_t> whole()
{
	using namespace datagen::expression;
	datagen::StateMachineState walk;
	walk.name = "walk";
	walk.animations = {"a", "b"};
	walk.probabilities = {0.5f, 1.0f};
	walk.randomization = 2;
	walk.transitions = {{"go", 1, 0.25f, datagen::WAIT, ""}, {"beat", 2, 0.5f, datagen::BEAT_WAIT, "left"}};
	walk.timeline = {{0.0f, "in", datagen::ENTER_TRIGGER_MARKER}, {0.5f, "e", datagen::EVENT_MARKER}};
	walk.exit_event = "done";
	walk.constant_speed(1.0f);
	walk.blend_set = 0;
	datagen::StateMachineState mix;
	mix.type = datagen::MIX_STATE;
	mix.animations = {"a", "b"};
	mix.weights = {mix.add_program({variable(0)}), mix.add_program({literal(1.0f), variable(0), SUB})};
	mix.constant_speed(1.0f);
	mix.constraints = {0, 1};
	datagen::StateMachineState time;
	time.type = datagen::TIME_STATE;
	time.animations = {"a"};
	time.time_variable = 1;
	time.constant_speed(0.0f);
	datagen::StateMachineState fall;
	fall.type = datagen::RAGDOLL_STATE;
	fall.ragdoll = 0;
	fall.constant_speed(1.0f);
	datagen::StateMachineDesc d;
	d.layers = {{{walk, mix, time, fall}, 0}};
	d.events = {"go", "beat", "done", "e"};
	d.variable_names = {"w", "t"};
	d.variables = {0.5f, 0.0f};
	d.blend_sets = {{1.0f, 0.5f}};
	d.constraint_targets = {"t"};
	d.constraint_target_positions = {{1.0f, 2.0f, 3.0f}};
	d.constraints = {{0, 0, 0}, {1, 0, 0, 1}};
	d.ragdolls = {{{"arm"}, {"body"}}};
	return datagen::state_machine_resource(d);
}

float run(const AnimationState& s, uint32_t offset, const AnimationStateMachineResource& r)
{
	float stack_data[32];
	expression_language::Stack stack(stack_data, 32);
	expression_language::run(s.bytecode.begin() + offset, r.variables.begin(), stack);
	return stack.size == 1 ? stack_data[0] : 0.0f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	static const std::vector<uint8_t> well_formed = whole();
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, size, well_formed);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* r = static_cast<AnimationStateMachineResource*>(
	    animation_state_machine_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	float total = 0.0f;
	for (const AnimationLayer& l : r->layers) {
		for (const AnimationState& s : l.states) {
			total += run(s, s.speed, *r);
			if (s.state_type == AnimationState::MIX_STATE)
				for (uint32_t w : s.weights)
					total += run(s, w, *r);
			for (uint32_t c : s.constraints) {
				const ConstraintResource& cr = animation_state_machine_resource::constraint(r->constraints, c);
				// Records of other types are never applied.
				if (cr.type != ConstraintResource::POSITION && cr.type != ConstraintResource::AIM)
					continue;
				total += r->blend_sets[cr.blend_set_index].bone_weights.size();
				total += r->constraint_target_positions[cr.target_index].x;
			}
		}
	}
	animation_state_machine_resource::destroy(nullptr, r, a, nullptr);
	return total == -1.0f;
}
