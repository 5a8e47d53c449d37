// Animation state machines against what a user would otherwise write: 1000
// machines of two layers, each layer in one of two mix states whose clip
// weights and speed come from a variable, a trigger marker half way and a
// transition on an event that every machine gets once a second, updated
// through AnimationStateMachines::update; against the same states and
// transitions written as a plain switch in C++ that drives the same kind of
// blenders with the same calls. Only the machines' update (and the events
// sent before it) is timed; the player's evaluation and the blenders' update
// between frames are not. Reported in microseconds per machine, ours over
// theirs.
//
// And the position constraint on a unit of 100 nodes (the constraint copies
// and transforms the whole graph on each call): nanoseconds per call.

#include "benchmarks/benchmark_support.h"
#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_constraints.h"
#include "engine/animation/animation_player.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/animation_state_machine.h"
#include "engine/animation/animation_state_machine_resource.h"
#include "engine/animation/animation_state_machines.h"
#include "engine/animation/bones_resource.h"
#include "engine/event/event_stream.h"
#include "engine/scene/scene_graph.h"
#include "foundation/io/file_queue.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/local_transform.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/thread_pool.h"
#include "tools/datagen/animation_writer.h"
#include "tools/datagen/bones_resource_writer.h"
#include "tools/datagen/loose_database_writer.h"
#include "tools/datagen/state_machine_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned MACHINES = 1000;
constexpr unsigned LAYERS = 2;
constexpr unsigned BONES = 16;
constexpr float FRAME = 1.0f / 30.0f;
// Every machine gets the event once in this many frames, a thirtieth of them
// in each frame.
constexpr unsigned EVENT_PERIOD = 30;
constexpr float BLEND = 0.2f;
constexpr float MARKER = 0.5f;
constexpr float LEAN = 0.3f;
const char* const CLIPS[2] = {"bench/walk", "bench/run"};
const float CLIP_LENGTHS[2] = {1.0f, 1.5f};

template <class T>
T* load(void* (*loader)(void*, const IdString64&, InputArchive&, Allocator&, RenderResourceContext*),
        datagen::Bytes bytes)
{
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	return static_cast<T*>(loader(nullptr, IdString64("bench"), archive, a, nullptr));
}

std::vector<std::string> bone_names(unsigned n)
{
	std::vector<std::string> names;
	for (unsigned b = 0; b < n; ++b)
		names.push_back("bone" + std::to_string(b));
	return names;
}

// The services a machine needs, made once: a job system, the clips in a
// resource manager over a loose database of our writer, a skeleton.
struct Services {
	Services() : pool(1, *threading.manager, *threading.profiler), jobs(pool), graph(1u)
	{
		init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
		file_queue::init(memory_globals::default_allocator(), *threading.manager);
		char pattern[] = "/tmp/kv_state_machine_benchmark_XXXXXX";
		dir = mkdtemp(pattern);
		datagen::LooseDatabase db;
		for (unsigned c = 0; c < 2; ++c) {
			std::vector<datagen::AnimationTrack> tracks(BONES);
			for (unsigned b = 0; b < BONES; ++b)
				tracks[b].start_position = {0.1f * static_cast<float>(b + c), 1.0f, 0.0f};
			db.resources.push_back({datagen::id64("animation"), datagen::id64(CLIPS[c]),
			                        {{0, datagen::animation_from_tracks(CLIP_LENGTHS[c], tracks, false), {}}}});
		}
		datagen::write_loose_database(dir, db);
		Allocator& a = memory_globals::default_allocator();
		database = make_exploded_database(a, dir.c_str(), a);
		loader = std::make_unique<ResourceLoader>(*threading.manager, database);
		rm = std::make_unique<ResourceManager>(*loader);
		rm->register_type(IdString64("animation")).load(&animation_resource::load, &animation_resource::destroy);
		for (const char* c : CLIPS)
			rm->load(IdString32(), IdString64("animation"), IdString64(c), nullptr);
		rm->flush();
		bones = load<BonesResource>(&bones_resource::load, datagen::bones_resource(bone_names(BONES)));
		for (const char* c : CLIPS)
			clips.push_back(static_cast<const AnimationResource*>(
			    rm->get_void_ptr(IdString64("animation"), IdString64(c))));
		graph.data()._parent[0] = {SceneGraphData::Parent::NONE, 0};
		graph.set_local(0, local_transform_identity());
		graph.transform_with_external(nullptr);
	}
	bench::Threading threading;
	ThreadPool pool;
	JobManager jobs;
	std::string dir;
	IExplodedDatabase* database;
	std::unique_ptr<ResourceLoader> loader;
	std::unique_ptr<ResourceManager> rm;
	BonesResource* bones;
	std::vector<const AnimationResource*> clips;
	// The units' root, which the machines read only when they have targets.
	SceneGraph graph;
};

// Made once and kept to the end: the loader's thread and the loaded clips
// outlive every benchmark.
Services& services()
{
	static Services* s = new Services;
	return *s;
}

// --- the data-driven machine --------------------------------------------------------

// State "a" mixes walk and run by (1 - lean, lean) at speed 1 + lean / 2;
// state "b" by (lean, 1 - lean) at speed 1 + lean. "switch" goes from either
// to the other. Each has a trigger half way.
datagen::StateMachineState mix_state(const char* name, bool lean_on_run, float lean_speed, uint32_t to)
{
	using namespace datagen::expression;
	datagen::StateMachineState s;
	s.name = name;
	s.type = datagen::MIX_STATE;
	s.animations = {CLIPS[0], CLIPS[1]};
	s.loop = true;
	const uint32_t lean = s.add_program({variable(0)});
	const uint32_t rest = s.add_program({literal(1.0f), variable(0), SUB});
	s.weights = lean_on_run ? std::vector<uint32_t>{rest, lean} : std::vector<uint32_t>{lean, rest};
	s.speed = s.add_program({literal(1.0f), variable(0), literal(lean_speed), MUL, ADD});
	s.timeline = {{MARKER, "step", datagen::TRIGGER_MARKER}};
	s.transitions = {{"switch", to, BLEND, datagen::DIRECT, ""}};
	return s;
}

datagen::Bytes machine_resource()
{
	datagen::StateMachineDesc d;
	for (unsigned l = 0; l < LAYERS; ++l)
		d.layers.push_back({{mix_state("a", true, 0.5f, 1), mix_state("b", false, 1.0f, 0)}, 0});
	d.events = {"switch"};
	d.variable_names = {"lean"};
	d.variables = {LEAN};
	return datagen::state_machine_resource(d);
}

// A crowd of blenders over one player: what both kinds of machine drive.
struct Crowd {
	Crowd() : player(services().jobs)
	{
		for (unsigned i = 0; i < MACHINES; ++i)
			blenders.push_back(std::make_unique<AnimationBlender>(player, *services().bones, nullptr));
	}
	~Crowd()
	{
		for (auto& b : blenders)
			b->clear();
	}
	// What a frame does between the machines' updates.
	void rest_of_frame()
	{
		player.update(SizedCallback<24>());
		for (auto& b : blenders)
			b->update(FRAME);
	}
	AnimationPlayer player;
	std::vector<std::unique_ptr<AnimationBlender>> blenders;
};

void machines_ours(benchmark::State& state)
{
	Services& s = services();
	AnimationStateMachineResource* resource =
	    load<AnimationStateMachineResource>(&animation_state_machine_resource::load, machine_resource());
	Crowd crowd;
	AnimationStateMachines machines(*s.rm);
	for (unsigned i = 0; i < MACHINES; ++i)
		machines.new_machine(*resource, *crowd.blenders[i], nullptr, s.graph, *s.bones);
	const IdString32 event("switch");
	unsigned frame = 0;
	for (auto _ : state) {
		for (unsigned i = frame % EVENT_PERIOD; i < MACHINES; i += EVENT_PERIOD)
			machines.machine(i)->event(event, nullptr);
		machines.update(FRAME);
		benchmark::DoNotOptimize(machines.events().begin());
		state.PauseTiming();
		machines.events().clear();
		crowd.rest_of_frame();
		++frame;
		state.ResumeTiming();
	}
	state.counters["us_per_machine"] = benchmark::Counter(static_cast<double>(state.iterations()) * MACHINES,
	                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	while (machines.num_machines())
		machines.release_machine(*machines.machine(0));
	animation_state_machine_resource::destroy(nullptr, resource, memory_globals::default_allocator(), nullptr);
}

// --- the same machine as a switch ------------------------------------------------------

// What a user writes instead: the two states of each layer as an enum, their
// weights and speeds as expressions, the marker and the loop by hand, the
// same calls on the blender.
class SwitchMachine {
public:
	SwitchMachine(AnimationBlender& blender, const std::vector<const AnimationResource*>& clips)
	    : _blender(blender), _clips(clips)
	{
		for (unsigned l = 0; l < LAYERS; ++l)
			enter(l, A, 0.0f);
	}

	void event_switch()
	{
		for (unsigned l = 0; l < LAYERS; ++l) {
			switch (_layers[l].state) {
			case A: enter(l, B, BLEND); break;
			case B: enter(l, A, BLEND); break;
			}
		}
	}

	void update(float dt, EventStream& stream)
	{
		for (unsigned l = 0; l < LAYERS; ++l) {
			Layer& d = _layers[l];
			float w[2];
			weights(d.state, w);
			_blender.set_weights(d.id, w);
			const float ts = _blender.mixed_time_scale(d.id);
			if (ts > 0.0f)
				d.t += dt * d.speed / ts;
			if (d.next_marker == 0 && d.t >= MARKER) {
				push(stream, IdString32("step"));
				d.next_marker = 1;
			}
			if (d.t > d.length) {
				double t1 = 0.0;
				int loops1 = 0;
				_blender.get_time(d.id, t1, loops1);
				if (loops1 != d.loops) {
					d.t = t1;
					d.loops = loops1;
					d.next_marker = 0;
				}
			}
			d.speed = speed(d.state);
			_blender.set_speed(d.id, d.speed);
		}
		for (unsigned id : _blender.triggers())
			push(stream, IdString32(id));
		_blender.triggers().clear();
	}

private:
	enum StateId { A, B };
	struct Layer {
		StateId state = A;
		uint32_t id = 0;
		float length = 0.0f;
		double t = 0.0;
		int loops = 0;
		unsigned next_marker = 0;
		float speed = 1.0f;
	};

	static void weights(StateId s, float* w)
	{
		switch (s) {
		case A:
			w[0] = 1.0f - LEAN;
			w[1] = LEAN;
			break;
		case B:
			w[0] = LEAN;
			w[1] = 1.0f - LEAN;
			break;
		}
	}
	static float speed(StateId s)
	{
		switch (s) {
		case A: return 1.0f + LEAN * 0.5f;
		case B: return 1.0f + LEAN * 1.0f;
		}
		return 1.0f;
	}
	void push(EventStream& stream, IdString32 trigger)
	{
		AnimationStateMachine::TriggerEvent e;
		memset(static_cast<void*>(&e), 0, sizeof(e));
		e.trigger = trigger;
		event::push(stream, e);
	}
	void enter(unsigned l, StateId s, float blend)
	{
		Layer& d = _layers[l];
		d = Layer();
		d.state = s;
		const AnimationResource* clips[2] = {_clips[0], _clips[1]};
		float w[2];
		weights(s, w);
		float scales[2] = {1.0f, _clips[1]->length / _clips[0]->length};
		d.length = _clips[0]->length;
		d.id = _blender.crossfade_mix(2, clips, w, scales, l, blend, true, AnimationBlender::BT_NORMAL, nullptr, 0);
		d.speed = speed(s);
		_blender.set_speed(d.id, d.speed);
	}

	AnimationBlender& _blender;
	const std::vector<const AnimationResource*>& _clips;
	Layer _layers[LAYERS];
};

void machines_switch(benchmark::State& state)
{
	Services& s = services();
	Crowd crowd;
	std::vector<std::unique_ptr<SwitchMachine>> machines;
	for (unsigned i = 0; i < MACHINES; ++i)
		machines.push_back(std::make_unique<SwitchMachine>(*crowd.blenders[i], s.clips));
	EventStream stream(memory_globals::default_allocator());
	unsigned frame = 0;
	for (auto _ : state) {
		for (unsigned i = frame % EVENT_PERIOD; i < MACHINES; i += EVENT_PERIOD)
			machines[i]->event_switch();
		for (auto& m : machines)
			m->update(FRAME, stream);
		benchmark::DoNotOptimize(stream.begin());
		state.PauseTiming();
		stream.clear();
		crowd.rest_of_frame();
		++frame;
		state.ResumeTiming();
	}
	state.counters["us_per_machine"] = benchmark::Counter(static_cast<double>(state.iterations()) * MACHINES,
	                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// --- the position constraint --------------------------------------------------------------

constexpr unsigned NODES = 100;

// A unit of 100 nodes, each the child of the one before, named after the
// bones; a machine whose resource holds one position constraint of every bone
// at half weight, and no layers.
void position_constraint(benchmark::State& state)
{
	Services& s = services();
	Allocator& a = memory_globals::default_allocator();
	BonesResource* bones = load<BonesResource>(&bones_resource::load, datagen::bones_resource(bone_names(NODES)));
	SceneGraph graph(NODES);
	for (unsigned i = 0; i < NODES; ++i) {
		graph.data()._parent[i] = i == 0 ? SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0}
		                                 : SceneGraphData::Parent{SceneGraphData::Parent::INTERNAL, static_cast<uint16_t>(i - 1)};
		graph.data()._names[i] = IdString32(("bone" + std::to_string(i)).c_str());
		graph.set_local(static_cast<int>(i), local_transform(matrix3x3_identity(), {0.0f, 0.1f, 0.0f}));
	}
	graph.transform_with_external(nullptr);
	datagen::StateMachineDesc d;
	d.blend_sets = {std::vector<float>(NODES, 0.5f)};
	d.constraint_targets = {"target"};
	d.constraint_target_positions = {{1.0f, 2.0f, 3.0f}};
	d.constraints = {{0, 0, 0, 0}};
	AnimationStateMachineResource* resource =
	    load<AnimationStateMachineResource>(&animation_state_machine_resource::load, datagen::state_machine_resource(d));
	AnimationPlayer player(s.jobs);
	AnimationBlender blender(player, *bones, nullptr);
	AnimationStateMachine machine(*s.rm, *resource, blender, nullptr, graph, *bones);
	ConstraintRig* rig = make_constraint_rig(a, graph.data(), *bones);
	const ConstraintData data{&animation_state_machine_resource::constraint(resource->constraints, 0), rig, {&machine}};
	Pose pose(a, static_cast<int>(NODES));
	const PoseInterface view = pose.pose_interface();
	for (unsigned i = 0; i < NODES; ++i) {
		view.q[i] = {0.0f, 0.0f, 0.0f, 1.0f};
		view.p[i] = {0.0f, 0.1f, 0.0f};
	}
	for (auto _ : state) {
		apply_position_constraint(&data, view, view, 1.0f);
		benchmark::DoNotOptimize(view.p[NODES - 1].x);
	}
	state.SetItemsProcessed(state.iterations());
	destroy_constraint_rig(a, rig);
	animation_state_machine_resource::destroy(nullptr, resource, a, nullptr);
	bones_resource::destroy(nullptr, bones, a, nullptr);
}

}  // namespace

BENCHMARK(machines_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(machines_switch)->Unit(benchmark::kMicrosecond);
BENCHMARK(position_constraint)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	return bench::run_with_ratios(argc, argv, [](const bench::RatioReporter& reporter) {
		printf("\nState machines, time, ours / a switch (below 1: ours faster): %.2f (%.3f us against %.3f us per machine)\n",
		       reporter.ratio("machines_ours", "machines_switch"), reporter.time("machines_ours") / MACHINES,
		       reporter.time("machines_switch") / MACHINES);
		printf("Position constraint on %u nodes: %.0f ns per call\n", NODES, reporter.time("position_constraint"));
		std::filesystem::remove_all(services().dir);
	});
}
