// The cost of the animation bindings from Lua, in the started application's
// own Lua state, against the same calls made from C++:
//
// - animation_event_binding: 10k Unit.animation_event calls in one top-level
//   call, as one frame of a script makes them, alternating "lift" and
//   "swing" over 100 skinned units; animation_event_native: the same 10k
//   AnimationStateMachine::event calls after the same event-name hash.
// - crossfade_binding: 10k Unit.crossfade_animation calls of the swing clip
//   over the same units; crossfade_native: the same resource lookup and
//   AnimationBlender::crossfade. Between iterations (outside the timing) the
//   world steps once, so that the crossfades of one frame do not pile up.
// - curves_sample_binding: 10k AnimationCurves.sample calls of a curve of a
//   FLOAT3 and a QUATERNION channel; curves_sample_native: 10k
//   animation_curve::sample calls into the same vectors;
//   curves_sample_native_in_place: the work the binding does, the curve
//   found once a call and sampled in place, the fair peer the goal holds
//   against. The C++ rows sample at the times the binding reads: Lua makes
//   them in doubles, and a time that falls on a key is cheaper to sample.
// - curves_sample_floor: the same script loop calling a C function of a
//   module table with the same arguments, which reads them through the Lua
//   C API as any binding must (the curves pointer, the two names, the time,
//   the argument count) and returns the same four values (three numbers and a
//   temporary Quaternion) without sampling.
// - curves_sample_floor_sampling: the least a binding costs, timed as one:
//   the floor's C function also finds the curve and samples it in place as
//   the fair peer does, and returns the sampled values. It is given the
//   names' ids (a binding keeps them by their Lua strings) and checks
//   nothing: what any binding of the call must do at least. The floor plus
//   the in-place peer timed apart would count the loop and the names'
//   hashing twice.
// - curves_sample_binding_by_turns, curves_sample_floor_sampling_by_turns:
//   the binding's loop or the floor's with sampling, and the in-place peer's,
//   by turns within each iteration; their counter "ratio" is the median of
//   the iterations' ratios.
//
// The machines these run on are shared and their speed drifts over seconds:
// rows timed one after another put a busy moment on one side of a ratio
// only. Each curves row runs a dozen times instead, the repetitions of all
// rows in a random order, and the ratios are taken from the medians; the rows
// by turns put every busy moment on both sides.

#include "application/application.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/booted_lua_program.h"
#include "benchmarks/lua_game_data.h"
#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_curve.h"
#include "engine/animation/animation_curves_resource.h"
#include "engine/animation/animation_state_machine.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/utility/script_handles.h"
#include "tools/datagen/animation_curves_writer.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/skinned_sample.h"
#include "tools/datagen/unit_resource_writer.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

constexpr int UNITS = 100;
constexpr int CALLS = 10000;

std::string data_directory;

const char* const BOOT = R"(
function init() end
function update(dt) end
function render() end
function shutdown() end
)";

const char* const SCRIPT = R"(
w = Application.new_world()
units = {}
for i = 1, 100 do units[i] = World.spawn_unit(w, 'units/skinned_sample', Vector3(i, 0, 0)) end
curves = AnimationCurves('curves/lamp')
function events_binding(n)
	local events = {'lift', 'swing'}
	for i = 1, n do Unit.animation_event(units[(i % 100) + 1], events[(i % 2) + 1]) end
end
function crossfades_binding(n)
	for i = 1, n do Unit.crossfade_animation(units[(i % 100) + 1], 'animations/skinned_sample_swing', 0, 0.2) end
end
function samples_binding(n)
	local sum = 0
	for i = 1, n do
		local x = AnimationCurves.sample(curves, 'lamp', 'glow', (i % 100) * 0.02)
		sum = sum + x
	end
	return sum
end
Floor = {sample = floor_sample, sample_in_place = floor_sample_in_place}
function samples_floor(n)
	local sum = 0
	for i = 1, n do
		local x = Floor.sample(curves, 'lamp', 'glow', (i % 100) * 0.02)
		sum = sum + x
	end
	return sum
end
function samples_floor_sampling(n)
	local sum = 0
	for i = 1, n do
		local x = Floor.sample_in_place(curves, 'lamp', 'glow', (i % 100) * 0.02)
		sum = sum + x
	end
	return sum
end
)";

int floor_sample(lua_State* L)
{
	size_t length = 0;
	benchmark::DoNotOptimize(lua_touserdata(L, 1));
	benchmark::DoNotOptimize(lua_tolstring(L, 2, &length));
	benchmark::DoNotOptimize(lua_tolstring(L, 3, &length));
	benchmark::DoNotOptimize(lua_tonumber(L, 4));
	benchmark::DoNotOptimize(lua_gettop(L));
	LuaStack stack(L);
	stack.push_float(1);
	stack.push_float(2);
	stack.push_float(3);
	stack.push_quaternion({0, 0, 0, 1});
	return 4;
}

// The curve floor_sample_in_place samples, by the ids of its names.
IdString32 floor_object, floor_parameter;

int floor_sample_in_place(lua_State* L)
{
	size_t length = 0;
	const auto* curves = static_cast<const AnimationCurvesResource*>(script_handles::target(lua_touserdata(L, 1)).object);
	if (!curves)
		return 0;
	benchmark::DoNotOptimize(lua_tolstring(L, 2, &length));
	benchmark::DoNotOptimize(lua_tolstring(L, 3, &length));
	const float time = static_cast<float>(lua_tonumber(L, 4));
	benchmark::DoNotOptimize(lua_gettop(L));
	const AnimationCurveHeader* header = animation_curve::find_curve_header(*curves, floor_object, floor_parameter);
	if (!header)
		return 0;
	animation_curve::CurveSample sampled;
	animation_curve::sample(*curves, *header, time, true, sampled);
	if (sampled.num_floats != 7)
		return 0;
	LuaStack stack(L);
	stack.push_float(sampled.floats[0]);
	stack.push_float(sampled.floats[1]);
	stack.push_float(sampled.floats[2]);
	stack.push_quaternion({sampled.floats[3], sampled.floats[4], sampled.floats[5], sampled.floats[6]});
	return 4;
}

std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

void build_data()
{
	using namespace datagen;
	AnimationCurve glow;
	glow.object = "lamp";
	glow.parameter = "glow";
	glow.duration = 2.0f;
	glow.channel_types = {2, 5};
	for (int k = 0; k <= 20; ++k)
		glow.keys.push_back({0.1f * float(k), float(k), 2.0f * float(k), 0, 0, 0, 0, 1});
	data_directory = bench::write_lua_game(
	    "lua_animation_benchmark",
	    std::string("unit ") + SKINNED_SAMPLE_UNIT + "\nbones " + SKINNED_SAMPLE_SKELETON + "\nanimation " +
	        SKINNED_SAMPLE_SWING + "\nanimation " + SKINNED_SAMPLE_LIFT + "\nstate_machine " + SKINNED_SAMPLE_MACHINE +
	        "\nanimation_curves curves/lamp\n",
	    BOOT,
	    {
	        {std::string(SKINNED_SAMPLE_UNIT) + ".unit", text(unit_resource(skinned_sample_unit(false, true)))},
	        {std::string(SKINNED_SAMPLE_SKELETON) + ".bones", text(skinned_sample_skeleton())},
	        {std::string(SKINNED_SAMPLE_SWING) + ".animation", text(skinned_sample_swing())},
	        {std::string(SKINNED_SAMPLE_LIFT) + ".animation", text(skinned_sample_lift())},
	        {std::string(SKINNED_SAMPLE_MACHINE) + ".state_machine", text(skinned_sample_machine())},
	        {"curves/lamp.animation_curves", text(animation_curves({glow}))},
	    });
}

struct Program : bench::BootedLuaProgram {
	Program()
	    : BootedLuaProgram(data_directory + "/loose", SCRIPT,
	                       {{"floor_sample", floor_sample}, {"floor_sample_in_place", floor_sample_in_place}})
	{
		world = first_world();
		if (world)
			for (unsigned i = 0; i < world->num_units(); ++i)
				if (world->unit(static_cast<int>(i))->animation_state_machine())
					units.push_back(world->unit(static_cast<int>(i)));
	}
	bool ready() const { return world && units.size() == UNITS; }
	World* world = nullptr;
	std::vector<Unit*> units;
};

void animation_event_binding(benchmark::State& state)
{
	Program p;
	if (!p.ready()) {
		state.SkipWithError("no units");
		return;
	}
	for (auto _ : state)
		if (!p.call("events_binding", CALLS))
			state.SkipWithError("events_binding");
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void animation_event_native(benchmark::State& state)
{
	Program p;
	if (!p.ready()) {
		state.SkipWithError("no units");
		return;
	}
	const char* const events[2] = {"lift", "swing"};
	for (auto _ : state)
		for (int i = 0; i < CALLS; ++i) {
			AnimationStateMachine& m = *p.units[i % UNITS]->animation_state_machine();
			const IdString32 event(events[i % 2]);
			if (m.has_event(event))
				m.event(event, nullptr);
		}
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void crossfade_binding(benchmark::State& state)
{
	Program p;
	if (!p.ready()) {
		state.SkipWithError("no units");
		return;
	}
	for (auto _ : state) {
		if (!p.call("crossfades_binding", CALLS))
			state.SkipWithError("crossfades_binding");
		state.PauseTiming();
		p.world->update(1.0f / 30.0f, 1.0f / 30.0f);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void crossfade_native(benchmark::State& state)
{
	Program p;
	if (!p.ready()) {
		state.SkipWithError("no units");
		return;
	}
	ResourceManager& rm = *p.app().resource_manager();
	const IdString64 type("animation");
	for (auto _ : state) {
		for (int i = 0; i < CALLS; ++i) {
			const IdString64 name(datagen::SKINNED_SAMPLE_SWING);
			if (!rm.can_get(type, name))
				continue;
			const auto* clip = static_cast<const AnimationResource*>(rm.get_void_ptr(type, name));
			benchmark::DoNotOptimize(p.units[i % UNITS]->animation_blender()->crossfade(
			    clip, 0, 0.2f, true, AnimationBlender::BT_NORMAL, nullptr, 0));
		}
		state.PauseTiming();
		p.world->update(1.0f / 30.0f, 1.0f / 30.0f);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void curves_sample_binding(benchmark::State& state)
{
	Program p;
	for (auto _ : state)
		if (!p.call("samples_binding", CALLS))
			state.SkipWithError("samples_binding");
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void curves_sample_floor(benchmark::State& state)
{
	Program p;
	for (auto _ : state)
		if (!p.call("samples_floor", CALLS))
			state.SkipWithError("samples_floor");
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void curves_sample_floor_sampling(benchmark::State& state)
{
	Program p;
	floor_object = IdString32("lamp");
	floor_parameter = IdString32("glow");
	for (auto _ : state)
		if (!p.call("samples_floor_sampling", CALLS))
			state.SkipWithError("samples_floor_sampling");
	state.SetItemsProcessed(state.iterations() * CALLS);
}

// The lamp's curves in p's application, or null (after marking the run) when
// they are not loaded.
const AnimationCurvesResource* lamp_curves(Program& p, benchmark::State& state)
{
	ResourceManager& rm = *p.app().resource_manager();
	const IdString64 type("animation_curves"), name("curves/lamp");
	if (!rm.can_get(type, name)) {
		state.SkipWithError("no curves");
		return nullptr;
	}
	return static_cast<const AnimationCurvesResource*>(rm.get_void_ptr(type, name));
}

// 10k samples of the lamp's glow from C++, each by sample_one(curves, object,
// parameter, time, first), which is false when it finds no curve; the times
// are those the script loops pass, as the binding reads them. The sum of the
// first values. Inlined into each row, as the rows' loops were before they
// shared it.
template <class SampleOne>
[[gnu::always_inline]] inline float native_samples(const AnimationCurvesResource& curves, SampleOne& sample_one)
{
	float sum = 0;
	for (int i = 0; i < CALLS; ++i) {
		const IdString32 object("lamp"), parameter("glow");
		float first = 0;
		if (sample_one(curves, object, parameter, static_cast<float>(double(i % 100) * 0.02), first))
			sum += first;
	}
	return sum;
}

template <class SampleOne>
void time_native_samples(benchmark::State& state, SampleOne sample_one)
{
	Program p;
	const AnimationCurvesResource* curves = lamp_curves(p, state);
	if (!curves)
		return;
	for (auto _ : state)
		benchmark::DoNotOptimize(native_samples(*curves, sample_one));
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void curves_sample_native(benchmark::State& state)
{
	Vector<animation::ChannelType> types(memory_globals::default_allocator());
	Vector<float> floats(memory_globals::default_allocator());
	time_native_samples(state, [&](const AnimationCurvesResource& curves, IdString32 object, IdString32 parameter,
	                               float time, float& first) {
		if (!animation_curve::curve_exists(curves, object, parameter))
			return false;
		animation_curve::sample(curves, object, parameter, time, true, types, floats);
		first = floats[0];
		return true;
	});
}

// The in-place peer's sample: the curve found, then sampled in place.
struct SampleInPlace {
	animation_curve::CurveSample sampled;

	bool operator()(const AnimationCurvesResource& curves, IdString32 object, IdString32 parameter, float time,
	                float& first)
	{
		const AnimationCurveHeader* header = animation_curve::find_curve_header(curves, object, parameter);
		if (!header)
			return false;
		animation_curve::sample(curves, *header, time, true, sampled);
		first = sampled.floats[0];
		return true;
	}
};

void curves_sample_native_in_place(benchmark::State& state)
{
	SampleInPlace sample;
	time_native_samples(state, sample);
}

// The script's loop `function` and the in-place peer by turns, a call of each
// an iteration, each timed on its own and the one first in turn: a busy moment
// of the machine falls on both sides of the ratio, which the row gives as its
// counter "ratio", the median of the iterations' ratios.
void time_by_turns(benchmark::State& state, const char* function)
{
	Program p;
	floor_object = IdString32("lamp");
	floor_parameter = IdString32("glow");
	const AnimationCurvesResource* curves = lamp_curves(p, state);
	if (!curves)
		return;
	SampleInPlace sample;
	std::vector<double> ratios;
	using Clock = std::chrono::steady_clock;
	for (auto _ : state) {
		const bool script_first = ratios.size() % 2 == 0;
		Clock::duration script{}, native{};
		for (int turn = 0; turn < 2; ++turn) {
			const Clock::time_point start = Clock::now();
			if ((turn == 0) == script_first) {
				if (!p.call(function, CALLS))
					state.SkipWithError(function);
				script = Clock::now() - start;
			} else {
				benchmark::DoNotOptimize(native_samples(*curves, sample));
				native = Clock::now() - start;
			}
		}
		ratios.push_back(std::chrono::duration<double>(script) / std::chrono::duration<double>(native));
	}
	if (ratios.empty())
		return;
	std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
	state.counters["ratio"] = ratios[ratios.size() / 2];
	state.SetItemsProcessed(state.iterations() * CALLS * 2);
}

void curves_sample_binding_by_turns(benchmark::State& state) { time_by_turns(state, "samples_binding"); }
void curves_sample_floor_sampling_by_turns(benchmark::State& state) { time_by_turns(state, "samples_floor_sampling"); }

// The curves rows' repetitions and time, set on each row below, and the
// name a row reports under with them.
constexpr int CURVES_REPETITIONS = 12;
constexpr double CURVES_MIN_TIME = 0.1;
std::string curves_row(const char* row)
{
	char suffix[64];
	snprintf(suffix, sizeof(suffix), "/min_time:%.3f/repeats:%d", CURVES_MIN_TIME, CURVES_REPETITIONS);
	return row + std::string(suffix);
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nTime, the binding / C++ (below 1: the binding faster)\n");
	printf("Unit.animation_event / C++: %.2f (goal: within 2)\n",
	       r.ratio("animation_event_binding", "animation_event_native"));
	printf("Unit.crossfade_animation / C++: %.2f (goal: within 2)\n", r.ratio("crossfade_binding", "crossfade_native"));
	const std::string binding = curves_row("curves_sample_binding"), native = curves_row("curves_sample_native"),
	                  in_place = curves_row("curves_sample_native_in_place");
	printf("AnimationCurves.sample / C++ sample into vectors: %.2f\n", r.ratio(binding, native));
	printf("AnimationCurves.sample / C++ sample in place: %.2f (goal: within 2)\n", r.ratio(binding, in_place));
	printf("Floor: a C function reading the arguments and returning the four values / C++ sample in place: %.2f\n",
	       r.ratio(curves_row("curves_sample_floor"), in_place));
	printf("The least the binding can cost (the floor sampling in place) / C++ sample in place: %.2f\n",
	       r.ratio(curves_row("curves_sample_floor_sampling"), in_place));
	printf("By turns, AnimationCurves.sample / C++ sample in place: %.2f (goal: within 2)\n",
	       r.counter(curves_row("curves_sample_binding_by_turns"), "ratio"));
	printf("By turns, the least the binding can cost / C++ sample in place: %.2f\n",
	       r.counter(curves_row("curves_sample_floor_sampling_by_turns"), "ratio"));
}

}  // namespace

BENCHMARK(animation_event_binding)->Unit(benchmark::kMillisecond);
BENCHMARK(animation_event_native)->Unit(benchmark::kMillisecond);
BENCHMARK(crossfade_binding)->Unit(benchmark::kMillisecond);
BENCHMARK(crossfade_native)->Unit(benchmark::kMillisecond);
// The curves rows run their own repetitions, whatever the command line asks:
// the other rows' times grow with their iterations (their units' state piles
// up), and keep the command line's count and time.
#define CURVES_BENCHMARK(row) \
	BENCHMARK(row)->Unit(benchmark::kMillisecond)->Repetitions(CURVES_REPETITIONS)->MinTime(CURVES_MIN_TIME)
CURVES_BENCHMARK(curves_sample_binding);
CURVES_BENCHMARK(curves_sample_floor);
CURVES_BENCHMARK(curves_sample_floor_sampling);
CURVES_BENCHMARK(curves_sample_native);
CURVES_BENCHMARK(curves_sample_native_in_place);
CURVES_BENCHMARK(curves_sample_binding_by_turns);
CURVES_BENCHMARK(curves_sample_floor_sampling_by_turns);

int main(int argc, char** argv)
{
	// Repetitions of all rows in a random order; a flag given on the command
	// line comes later and wins.
	static char interleaving[] = "--benchmark_enable_random_interleaving=true";
	std::vector<char*> args(argv, argv + argc);
	args.insert(args.begin() + (argc > 0 ? 1 : 0), interleaving);
	int count = static_cast<int>(args.size());
	args.push_back(nullptr);
	return bench::run_booting_the_application(count, args.data(), build_data, data_directory, print_ratios);
}
