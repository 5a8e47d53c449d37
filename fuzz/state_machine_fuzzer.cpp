// "state_machine" resources from outside: the input is the resource itself, or
// (first byte odd) edits of a well-formed resource from our writer with every
// kind of state, transition, marker, program and constraint, so that the
// checks behind the counts are reached. A resource the loader keeps is then
// walked as a machine would: every program it names is run on the machines'
// 32-value stack and every constraint record it names is read as the
// constraints do. Then a machine is made from it on a blender of a two-bone
// unit whose clips "a" and "b" are loaded, gets the events it knows, and runs
// ten updates with the player and the blender between them, as a world's
// frames do.

#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_player.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/animation_state_machine.h"
#include "engine/animation/animation_state_machine_resource.h"
#include "engine/animation/bones_resource.h"
#include "engine/event/event_stream.h"
#include "engine/scene/scene_graph.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/local_transform.h"
#include "foundation/profiler/profiler.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "foundation/utility/expression_language.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/animation_writer.h"
#include "tools/datagen/bones_resource_writer.h"
#include "tools/datagen/loose_database_writer.h"
#include "tools/datagen/state_machine_writer.h"

#include <cstdint>
#include <string>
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

// What a machine needs around it, made once: the clips in a resource manager,
// a player on a job system, the unit's skeleton and scene graph.
struct MachineUnit {
	MachineUnit()
	{
		ResourceManager& resources = fuzz::init_resources_returning_once();
		(void)resources;
		Allocator& a = memory_globals::default_allocator();
		const std::string dir = fuzz::scratch_directory("state_machine");
		datagen::LooseDatabase db;
		for (const char* name : {"a", "b"}) {
			std::vector<datagen::AnimationTrack> tracks(2);
			tracks[1].start_position = {0.0f, 1.0f, 0.0f};
			tracks[1].rotations.push_back({0.5f, {0.0f, 0.0f, 0.38268343f, 0.92387953f}});
			db.resources.push_back({datagen::id64("animation"), datagen::id64(name),
			                        {{0, datagen::animation_from_tracks(name[0] == 'a' ? 1.0f : 2.0f, tracks, false,
			                                                           {{"hit", 0.25f}}, {{"left", 0.5f}}),
			                          {}}}});
		}
		datagen::write_loose_database(dir, db);
		IExplodedDatabase* database = make_exploded_database(a, dir.c_str(), a);
		loader = a.make_new<ResourceLoader>(*threads::_thread_manager, database);
		rm = a.make_new<ResourceManager>(*loader);
		rm->register_type(IdString64("animation")).load(&animation_resource::load, &animation_resource::destroy);
		rm->load(IdString32(), IdString64("animation"), IdString64("a"), nullptr);
		rm->load(IdString32(), IdString64("animation"), IdString64("b"), nullptr);
		rm->flush();
		profiler = a.make_new<Profiler>(memory_globals::debug_allocator(), *threads::_thread_manager);
		pool = a.make_new<ThreadPool>(1, *threads::_thread_manager, *profiler);
		jobs = a.make_new<JobManager>(*pool);
		player = a.make_new<AnimationPlayer>(*jobs);
		datagen::Bytes bones_bytes = datagen::bones_resource({"root", "arm"});
		SharedPtr<InputBuffer> buffer(
		    a.make_new<MemoryInputBuffer>(bones_bytes.data(), static_cast<unsigned>(bones_bytes.size())), a);
		InputArchive archive(buffer);
		bones = static_cast<BonesResource*>(bones_resource::load(nullptr, IdString64("bones"), archive, a, nullptr));
		graph = a.make_new<SceneGraph>(2u);
		graph->data()._parent[0] = {SceneGraphData::Parent::NONE, 0};
		graph->data()._parent[1] = {SceneGraphData::Parent::INTERNAL, 0};
		graph->data()._names[0] = IdString32("root");
		graph->data()._names[1] = IdString32("arm");
		for (int i = 0; i < 2; ++i)
			graph->set_local(i, local_transform_identity());
		graph->transform_with_external(nullptr);
	}
	ResourceLoader* loader;
	ResourceManager* rm;
	Profiler* profiler;
	ThreadPool* pool;
	JobManager* jobs;
	AnimationPlayer* player;
	BonesResource* bones;
	SceneGraph* graph;
};

// The machine of the resource over ten frames, every event it names sent
// between them.
float run_machine(const AnimationStateMachineResource& r)
{
	static MachineUnit unit;
	AnimationBlender blender(*unit.player, *unit.bones, nullptr);
	EventStream stream(memory_globals::default_allocator());
	float total = 0.0f;
	{
		AnimationStateMachine machine(*unit.rm, r, blender, nullptr, *unit.graph, *unit.bones);
		machine.set_logging(false);
		for (unsigned f = 0; f < 10; ++f) {
			machine.update(0.1f, stream);
			unit.player->update(SizedCallback<24>());
			blender.update(0.1f);
			if (f < r.event_names.size())
				machine.event(r.event_names[f], nullptr);
			for (unsigned v = 0; v < r.variables.size(); ++v)
				machine.set_variable(v, 0.3f * static_cast<float>(f) - 0.5f);
			stream.clear();
		}
		for (unsigned l = 0; l < machine.num_layers(); ++l)
			total += machine.layer_info(l).length;
	}
	blender.clear();
	return total;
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
	total += run_machine(*r);
	animation_state_machine_resource::destroy(nullptr, r, a, nullptr);
	return total == -1.0f;
}
