// Animation against what a user would otherwise write: the animation player
// evaluating 1000 animations of 60 bones (every animation on its own, and in
// groups of 50 sharing a player) on 1, 2 and 4 threads, against a glm keyframe
// sampler (binary search per track, lerp and slerp) over the same keys, run on
// the same job system; the bytes each key takes in both. And event streams: 1M
// pushes of mixed kinds and a walk over them, against std::vector of
// std::variant. Ratios are ours over theirs.

#include "benchmarks/benchmark_support.h"
#include "engine/animation/animation_player.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/animation_state_machines.h"
#include "engine/event/event_stream.h"
#include "engine/physics/physics_events.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tools/datagen/animation_writer.h"

#include <benchmark/benchmark.h>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

using namespace kelvaron;

namespace {

// Pits engine code against a hand-written counterpart in pairs that do the same work on the same
// input. For poses, tracks() is the single source of keys: clips() packs it into engine resources
// for player_update, and glm_clip() unpacks it into plain vectors for glm_sampler. For events,
// for_kind() feeds an identical sequence to both containers. engine() lends both pose benchmarks
// the same job manager for a given thread count. The shared data is built on first use, so a
// benchmark can run alone, but main must set up the memory globals first. Timings are found again
// by name, so register_benchmarks() and print_ratios() have to agree on the strings.
constexpr unsigned ANIMATIONS = 1000;
constexpr unsigned BONES = 60;
constexpr unsigned KEYS = 60;
constexpr float LENGTH = 2.0f;
// Must divide ANIMATIONS. 1000 / 50 gives 20 groups; with 30 the division would truncate to 33
// groups, or 990 handles, while the item counts would still claim 1000.
constexpr unsigned GROUP = 50;
constexpr float FRAME = 1.0f / 60.0f;

// A job manager whose pool has threads - 1 workers: the waiting thread runs chunks too.
struct Jobs {
	// Needs threads of at least 1, since the unsigned subtraction would wrap at 0. With 1 the pool
	// gets no workers and the waiting thread does all the work.
	Jobs(ThreadManager& manager, Profiler& profiler, unsigned threads) : pool(threads - 1, manager, profiler), jobs(pool) {}
	// Declared before jobs, which is built on it and has to be destroyed first.
	ThreadPool pool;
	JobManager jobs;
};

struct Engine {
	JobManager& jobs(unsigned threads)
	{
		// The first request for a thread count inserts a null pointer, which is then filled. Later
		// requests reuse that pool, so thread start-up is paid once, outside the timed loops.
		std::unique_ptr<Jobs>& j = by_threads[threads];
		if (!j)
			j = std::make_unique<Jobs>(*threading.manager, *threading.profiler, threads);
		return j->jobs;
	}
	// Called inside the timed loop of both pose benchmarks, so its cost weighs on each side alike.
	void end_frame() { threading.profiler->update(); }
	bench::Threading threading;
	// Declared after threading so that the pools are destroyed before the thread manager and
	// profiler they refer to.
	std::map<unsigned, std::unique_ptr<Jobs>> by_threads;
};

Engine& engine()
{
	static Engine e;
	return e;
}

// Every bone of the walk cycle keyed at 30 Hz, positions within the packed
// range and rotations about a bone's own axis.
std::vector<datagen::AnimationTrack> tracks()
{
	std::vector<datagen::AnimationTrack> out(BONES);
	for (unsigned b = 0; b < BONES; ++b) {
		const float phase = 0.37f * static_cast<float>(b);
		const glm::vec3 axis = glm::normalize(glm::vec3(std::sin(phase), std::cos(phase), 0.5f));
		// Keys start at k = 1, so time 0 is covered by the track's start pose and not by a key.
		// The last key falls at 2 * 60 / 60 = 2.0, exactly LENGTH.
		for (unsigned k = 1; k <= KEYS; ++k) {
			const float t = LENGTH * static_cast<float>(k) / KEYS;
			out[b].positions.push_back({t, {std::sin(t * 3 + phase), 0.5f * std::cos(t * 2 + phase), 0.1f * b}});
			// The angle swings within one radian either way. For bone 0 at k = 15, t is 0.5, the
			// angle is sin(1.57) = 1 and w is cos(0.5) = 0.878. As w never drops below that,
			// neighbouring keys lie in the same hemisphere and interpolation takes the short way.
			const float angle = std::sin(t * 3.14159f + phase);
			const glm::vec3 v = axis * std::sin(angle / 2);
			out[b].rotations.push_back({t, {v.x, v.y, v.z, std::cos(angle / 2)}});
		}
	}
	return out;
}

struct Clip {
	Clip() : bytes(datagen::animation_from_tracks(LENGTH, tracks(), true))
	{
		// The resource is used in place through a cast, so the bytes are copied into an engine
		// allocation with 8-byte alignment. The Clip owns this block and frees it in its
		// destructor.
		block = memory_globals::default_allocator().allocate(bytes.size(), 8);
		memcpy(block, bytes.data(), bytes.size());
	}
	~Clip() { memory_globals::default_allocator().deallocate(block); }
	const AnimationResource* resource() const { return static_cast<const AnimationResource*>(block); }
	datagen::Bytes bytes;
	void* block;
};

// The clips: one per group, byte for byte the same, so a group shares only
// among itself.
std::vector<std::unique_ptr<Clip>>& clips()
{
	// Held by pointer so that growing the vector moves pointers and not Clips: each block keeps
	// one owner, and the resource addresses given to players stay put.
	static std::vector<std::unique_ptr<Clip>> c;
	if (c.empty())
		for (unsigned i = 0; i < ANIMATIONS / GROUP; ++i)
			c.push_back(std::make_unique<Clip>());
	return c;
}

void player_update(benchmark::State& state)
{
	const unsigned threads = static_cast<unsigned>(state.range(0));
	const bool shared = state.range(1) != 0;
	AnimationPlayer player(engine().jobs(threads));
	std::vector<AnimationHandle> handles;
	const AnimationPlayer::MergeOptions options =
	    shared ? AnimationPlayer::MergeOptions{0.5f, 0.25f, 1.0f} : AnimationPlayer::MergeOptions();
	for (unsigned g = 0; g < ANIMATIONS / GROUP; ++g) {
		const AnimationResource* clip = clips()[g]->resource();
		const AnimationHandle leader = player.new_animation(clip, true, options);
		handles.push_back(leader);
		if (shared) {
			// Followers join a player that has started.
			player.advance_time(leader, 0.1f);
			player.update(SizedCallback<24>());
		}
		// Unshared animations are spread over the clip, the last of a group starting at 0.013 * 49
		// = 0.637 s, so they do not all sample the same keys. Shared ones keep the time they were
		// created with, because setting it would pull them away from their leader.
		for (unsigned i = 1; i < GROUP; ++i) {
			handles.push_back(player.new_animation(clip, true, options));
			if (!shared)
				player.set_time(handles.back(), 0.013 * i);
		}
	}
	// Brings the new animations through a first update before timing starts.
	player.update(SizedCallback<24>());
	for (auto _ : state) {
		for (AnimationHandle h : handles)
			player.advance_time(h, FRAME);
		player.update(SizedCallback<24>());
		engine().end_frame();
		benchmark::DoNotOptimize(player.pose(handles.back()).q);
	}
	const AnimationResource* clip = clips()[0]->resource();
	// Read while the handles are still alive. It shows how far the animations really were merged,
	// which the timing alone does not tell.
	state.counters["players"] = player.num_players();
	// Divides by 60 position and 60 rotation keys per bone, 7200 in all. Whatever else the size
	// covers is spread over the keys as well.
	state.counters["bytes_per_key"] = static_cast<double>(clip->size) / (2.0 * BONES * KEYS);
	state.SetItemsProcessed(state.iterations() * ANIMATIONS * BONES);
	for (AnimationHandle h : handles)
		player.delete_animation(h);
}

// What a user writes with glm: per track the key times and values, and per
// sample a binary search for the keys around the time.
struct GlmClip {
	std::vector<std::vector<float>> position_times, rotation_times;
	std::vector<std::vector<glm::vec3>> positions;
	std::vector<std::vector<glm::quat>> rotations;
	// Counts times and values but not the vectors' own headers or spare capacity. With 4-byte
	// floats a position key takes 16 bytes and a rotation key 20, so the mean is 18.
	size_t bytes() const
	{
		size_t n = 0;
		for (unsigned b = 0; b < BONES; ++b)
			n += position_times[b].size() * (sizeof(float) + sizeof(glm::vec3)) +
			     rotation_times[b].size() * (sizeof(float) + sizeof(glm::quat));
		return n;
	}
};

GlmClip& glm_clip()
{
	// Filled on the calling thread before any job is started; the kernels then only read it, so
	// they need no lock.
	static GlmClip c;
	if (c.positions.empty()) {
		for (const datagen::AnimationTrack& t : tracks()) {
			// The start pose becomes an explicit key at time 0, giving 61 keys per track. No track
			// is ever empty, and every time from 0 on has a key at or before it.
			std::vector<float> pt = {0.0f}, rt = {0.0f};
			std::vector<glm::vec3> p = {glm::vec3(t.start_position[0], t.start_position[1], t.start_position[2])};
			// The tracks store x, y, z, w while the glm constructor takes w first, hence index 3
			// in front. The same reordering applies to the keys below.
			std::vector<glm::quat> r = {glm::quat(t.start_rotation[3], t.start_rotation[0], t.start_rotation[1], t.start_rotation[2])};
			for (const auto& [time, v] : t.positions) {
				pt.push_back(time);
				p.push_back(glm::vec3(v[0], v[1], v[2]));
			}
			for (const auto& [time, q] : t.rotations) {
				rt.push_back(time);
				r.push_back(glm::quat(q[3], q[0], q[1], q[2]));
			}
			c.position_times.push_back(pt);
			c.rotation_times.push_back(rt);
			c.positions.push_back(p);
			c.rotations.push_back(r);
		}
	}
	return c;
}

// Index of the last key at or before t, and the fraction towards the next.
inline unsigned bracket(const std::vector<float>& times, float t, float& f)
{
	// Finds the first key strictly after t, so the one before it is at or before t. With keys at
	// 0, 0.033 and 0.067, t = 0.05 finds index 2 and yields key 1 with a fraction of 0.5.
	const auto it = std::upper_bound(times.begin(), times.end(), t);
	if (it == times.begin()) {
		f = 0.0f;
		return 0;
	}
	const unsigned i = static_cast<unsigned>(it - times.begin()) - 1;
	if (i + 1 >= times.size()) {
		f = 0.0f;
		return i;
	}
	// The divisor cannot be zero: times[i] is at or before t and times[i + 1] is strictly after
	// it, even if key times repeat.
	f = (t - times[i]) / (times[i + 1] - times[i]);
	return i;
}

struct GlmAnimation {
	float t;
	glm::quat q[BONES];
	glm::vec3 p[BONES];
};

void glm_kernel(KernelWorkload wl)
{
	GlmAnimation* animations = wl.inout<GlmAnimation>(0);
	// The inline constant holds the pointer, not the clip, so the type named here must match what
	// glm_sampler stores in slot 1.
	const GlmClip& c = *wl.inline_constant<const GlmClip*>(1);
	for (unsigned i = 0; i < wl.count(); ++i) {
		GlmAnimation& a = animations[i];
		// Wrapping keeps the time below LENGTH, so the animation loops like the player's.
		a.t = std::fmod(a.t + FRAME, LENGTH);
		for (unsigned b = 0; b < BONES; ++b) {
			float f;
			unsigned k = bracket(c.position_times[b], a.t, f);
			// On the last key the next index stays on the same key. bracket() returns a fraction
			// of 0 there, so the mix gives that key unchanged.
			const unsigned kp = std::min<unsigned>(k + 1, static_cast<unsigned>(c.positions[b].size()) - 1);
			a.p[b] = glm::mix(c.positions[b][k], c.positions[b][kp], f);
			k = bracket(c.rotation_times[b], a.t, f);
			const unsigned kr = std::min<unsigned>(k + 1, static_cast<unsigned>(c.rotations[b].size()) - 1);
			a.q[b] = glm::slerp(c.rotations[b][k], c.rotations[b][kr], f);
		}
	}
}

void glm_sampler(benchmark::State& state)
{
	const unsigned threads = static_cast<unsigned>(state.range(0));
	JobManager& jobs = engine().jobs(threads);
	const GlmClip& c = glm_clip();
	std::vector<GlmAnimation> animations(ANIMATIONS);
	// The same spread of start times as the unshared player case, repeated for each group of 50.
	for (unsigned i = 0; i < ANIMATIONS; ++i)
		animations[i].t = 0.013f * static_cast<float>(i % GROUP);
	Job job("glm_sampler");
	job.set_kernel(&glm_kernel);
	// The job keeps a raw pointer to the vector's storage and is run again each iteration, so the
	// vector must not be resized from here on.
	job.set_inout(0, animations.data(), ANIMATIONS);
	job.set_inline_constant(1, &c);
	job.set_count(ANIMATIONS);
	for (auto _ : state) {
		jobs.wait(jobs.run_job(job, default_slice_settings()));
		engine().end_frame();
		benchmark::DoNotOptimize(animations.back().q[0]);
	}
	// Divides by KEYS + 1 because this side stores time 0 as a key of its own.
	state.counters["bytes_per_key"] = static_cast<double>(c.bytes()) / (2.0 * BONES * (KEYS + 1));
	state.SetItemsProcessed(state.iterations() * ANIMATIONS * BONES);
}

// --- event streams --------------------------------------------------------------

constexpr unsigned EVENTS = 1000000;

using SmTrigger = AnimationStateMachine::TriggerEvent;

// Calls f with one of four event types chosen by the low two bits, so each kind makes up a quarter
// of the stream. For example i = 5 gives a TriggerEvent whose event is 5. f has to accept all four
// types, which is why callers pass generic lambdas.
template <class F>
void for_kind(unsigned i, F&& f)
{
	switch (i & 3) {
	case 0: {
		ContactEvent e = {};
		// Whole numbers up to 16777216 are exact in a float, so value_of() gets i back unchanged
		// for all EVENTS indices.
		e.separation = static_cast<float>(i);
		f(e);
		break;
	}
	case 1: {
		TriggerEvent e = {};
		e.event = i;
		f(e);
		break;
	}
	case 2: f(ActorWakeEvent{ActorConnectorReference{nullptr, i}}); break;
	default: f(SmTrigger{IdString32(i), nullptr}); break;
	}
}

// One overload per event kind, shared by both walks, so each side reads the same field and adds
// the same number for a given event.
uint64_t value_of(const ContactEvent& e) { return static_cast<uint64_t>(e.separation); }
uint64_t value_of(const TriggerEvent& e) { return e.event; }
uint64_t value_of(const ActorWakeEvent& e) { return e.actor.id; }
uint64_t value_of(const SmTrigger& e) { return e.trigger.id(); }

// Streams are cleared once a frame and keep their memory: both sides push into
// storage grown by a first fill.
void events_push_ours(benchmark::State& state)
{
	EventStream s(memory_globals::default_allocator());
	for (unsigned i = 0; i < EVENTS; ++i)
		for_kind(i, [&](const auto& e) { event::push(s, e); });
	for (auto _ : state) {
		s.resize(0);
		for (unsigned i = 0; i < EVENTS; ++i)
			for_kind(i, [&](const auto& e) { event::push(s, e); });
		benchmark::DoNotOptimize(s.begin());
	}
	// After the loop the stream holds one complete fill, so its byte size over EVENTS is the mean
	// record size.
	state.counters["bytes_per_record"] = static_cast<double>(s.size()) / EVENTS;
	state.SetItemsProcessed(state.iterations() * EVENTS);
}

using Variant = std::variant<ContactEvent, TriggerEvent, ActorWakeEvent, SmTrigger>;

void events_push_variant(benchmark::State& state)
{
	std::vector<Variant> v;
	for (unsigned i = 0; i < EVENTS; ++i)
		for_kind(i, [&](const auto& e) { v.push_back(e); });
	for (auto _ : state) {
		v.clear();
		for (unsigned i = 0; i < EVENTS; ++i)
			for_kind(i, [&](const auto& e) { v.push_back(e); });
		benchmark::DoNotOptimize(v.data());
	}
	// Each element takes the size of the largest event plus the variant's tag, whichever kind it
	// holds.
	state.counters["bytes_per_record"] = static_cast<double>(sizeof(Variant));
	state.SetItemsProcessed(state.iterations() * EVENTS);
}

void events_walk_ours(benchmark::State& state)
{
	EventStream s(memory_globals::default_allocator());
	for (unsigned i = 0; i < EVENTS; ++i)
		for_kind(i, [&](const auto& e) { event::push(s, e); });
	for (auto _ : state) {
		uint64_t sum = 0;
		event::for_each(s, [&](const char* r) {
			// A kind added to for_kind() needs a case here too. Without one its records fall to
			// the default and silently drop out of the sum, whereas the variant walk would fail to
			// compile until value_of() covers it.
			switch (event::type(r)) {
			case ContactEvent::type: sum += value_of(event::event<ContactEvent>(r)); break;
			case TriggerEvent::type: sum += value_of(event::event<TriggerEvent>(r)); break;
			case ActorWakeEvent::type: sum += value_of(event::event<ActorWakeEvent>(r)); break;
			case SmTrigger::type: sum += value_of(event::event<SmTrigger>(r)); break;
			default: break;
			}
		});
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * EVENTS);
}

void events_walk_variant(benchmark::State& state)
{
	std::vector<Variant> v;
	for (unsigned i = 0; i < EVENTS; ++i)
		for_kind(i, [&](const auto& e) { v.push_back(e); });
	for (auto _ : state) {
		uint64_t sum = 0;
		for (const Variant& e : v)
			sum += std::visit([](const auto& x) { return value_of(x); }, e);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * EVENTS);
}

void register_benchmarks()
{
	// The order of the arguments matters: threads is read as range(0) and shared as range(1). Real
	// time is used because much of the work runs on pool threads, which the main thread's CPU time
	// would not include.
	for (int threads : {1, 2, 4}) {
		for (int shared : {0, 1})
			benchmark::RegisterBenchmark("player/ours", player_update)
			    ->Args({threads, shared})
			    ->Unit(benchmark::kMicrosecond)
			    ->UseRealTime();
		benchmark::RegisterBenchmark("player/glm", glm_sampler)->Arg(threads)->Unit(benchmark::kMicrosecond)->UseRealTime();
	}
	benchmark::RegisterBenchmark("events/push/ours", events_push_ours)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("events/push/variant", events_push_variant)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("events/walk/ours", events_walk_ours)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("events/walk/variant", events_walk_variant)->Unit(benchmark::kMillisecond);
}

void print_ratios(const bench::RatioReporter& reporter)
{
	auto ratio = [&](const std::string& a, const std::string& b) { return reporter.ratio(a, b); };
	printf("\nTime ratios (ours / theirs; below 1 means ours is faster); both sides on the same pool, %s\n",
	       bench::cores_text().c_str());
	for (int threads : {1, 2, 4}) {
		const std::string t = std::to_string(threads);
		// The library appends the arguments and then "/real_time" to the registered name, so 2
		// threads with sharing becomes "player/ours/2/1/real_time". Changing the arguments or
		// dropping UseRealTime() breaks these lookups.
		const std::string glm = "player/glm/" + t + "/real_time";
		const std::string shared = bench::shared_note(unsigned(threads));
		printf("player, 1000 x 60 bones, %d thread(s), unshared     / glm: %6.3f%s\n", threads,
		       ratio("player/ours/" + t + "/0/real_time", glm), shared.c_str());
		printf("player, 1000 x 60 bones, %d thread(s), groups of 50 / glm: %6.3f%s\n", threads,
		       ratio("player/ours/" + t + "/1/real_time", glm), shared.c_str());
	}
	// Both clips are built here if no benchmark has needed them yet, so the size line does not
	// depend on which ones ran.
	const GlmClip& c = glm_clip();
	const double ours = static_cast<double>(clips()[0]->resource()->size) / (2.0 * BONES * KEYS);
	const double theirs = static_cast<double>(c.bytes()) / (2.0 * BONES * (KEYS + 1));
	printf("bytes per key (size, not time), ours %.2f / glm %.2f:   %6.3f\n", ours, theirs, ours / theirs);
	printf("events, 1M pushes                 / vector<variant>: %6.3f\n", ratio("events/push/ours", "events/push/variant"));
	printf("events, walk of 1M                / vector<variant>: %6.3f\n", ratio("events/walk/ours", "events/walk/variant"));
	// Our figure is worked out by hand as 152 / 4 + 8 = 46 bytes and has to follow any change to
	// the event structs or to the mix in for_kind(). The measured value is the bytes_per_record
	// counter of events_push_ours.
	printf("event bytes per record (size), ours %.1f / variant %zu: %6.3f\n",
	       (80.0 + 40 + 16 + 16) / 4 + 8, sizeof(Variant), ((80.0 + 40 + 16 + 16) / 4 + 8) / sizeof(Variant));
}

}  // namespace

// The memory system is built in main, as in the program.
int main(int argc, char** argv)
{
	// Comes before anything that allocates through the globals. They are left up at the end
	// because the Clips are function statics, destroyed after main returns, and still hand their
	// blocks back to the default allocator.
	memory_globals::init();
	register_benchmarks();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
