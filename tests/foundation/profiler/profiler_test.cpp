/*
 * Tests the profiler in two ways: with made-up events at exact times, built by Batch and passed to
 * submit(), and with real scopes recorded through thread profilers on the test's own thread, on
 * plain threads and on pool workers. Submitting drops tiny scopes and prints stall warnings;
 * update() sums the gathered events into counters and empties the list. Tests compare that list as
 * text, in which "+" opens a scope and "-" closes it. Whoever reads the list holds the profiler's
 * critical section, as other threads may be submitting.
 */
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/thread_profiler.h"
#include "foundation/thread/thread_pool.h"
#include "platform/kernel/kernel.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

const char* const top = "top";
const char* const child = "child";
const char* const grandchild = "grandchild";

// Builds events on a made-up timeline through chained calls. The profiler sees none of them before
// submit().
struct Batch {
	explicit Batch(Profiler& p) : profiler(p), events(memory_globals::default_allocator()) {}
	Batch& start(const char* name, double seconds) { return add(ProfilerEvent::START, name, seconds); }
	Batch& stop(const char* name, double seconds) { return add(ProfilerEvent::STOP, name, seconds); }
	Batch& add(int type, const char* name, double seconds)
	{
		ProfilerEvent e;
		e.type = type;
		e.name = name;
		// Seconds become counter ticks on top of a fixed base: at a frequency of 1000000000, 0.002
		// gives 1002000000.
		e.time = base + static_cast<int64_t>(seconds * static_cast<double>(profiler.frequency()));
		e.rdtsc = e.time;
		// All events share one hash, so they count as the work of a single thread and nest by
		// their order.
		e.thread_hash = ThreadHash{7};
		events.push_back(e);
		return *this;
	}
	void submit() { profiler.submit(events); }

	Profiler& profiler;
	Array<ProfilerEvent> events;
	int64_t base = 1000000000;
};

// The member order matters: the profiler is built from the thread manager, so threading must be
// made before it and destroyed after it.
struct ProfilerSetup {
	test::ThreadingSetup threading;
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
};

// Each event gives its sign, its name and a space, so one closed scope reads "+top -top " with a
// space at the end, and no events give an empty string.
std::string gathered(Profiler& p)
{
	std::string s;
	// Held over the whole loop, so that the list can't change while it is walked.
	CriticalSectionHolder hold(p.events_cs());
	for (const ProfilerEvent& e : p.events())
		s += std::string(e.type == ProfilerEvent::START ? "+" : "-") + e.name + " ";
	return s;
}

}  // namespace

TEST(Profiler, scopes_shorter_than_a_microsecond_vanish_at_submit)
{
	ProfilerSetup setup;
	Profiler& p = setup.profiler;
	Batch(p).start(top, 0).stop(top, 0.0000005).submit();
	EXPECT_EQ("", gathered(p));

	// The child lasts 0.4 microseconds and loses both its events, while the 2 ms scope around it
	// is kept.
	Batch(p).start(top, 0).start(child, 0.001).stop(child, 0.0010004).stop(top, 0.002).submit();
	EXPECT_EQ("+top -top ", gathered(p));
	p.clear_events();
	EXPECT_EQ("", gathered(p));
}

TEST(Profiler, stall_warning_lists_the_long_scopes_by_depth)
{
	ProfilerSetup setup;
	Profiler& p = setup.profiler;
	Batch batch(p);
	batch.start(top, 0)
	    .start(child, 0.1)
	    .stop(child, 0.3)
	    .start("short", 0.4)
	    .stop("short", 0.45)
	    .start("middle", 1.0)
	    .start(grandchild, 1.1)
	    .stop(grandchild, 1.5)
	    .stop("middle", 1.9)
	    .stop(top, 2.0);
	// The warning is printed during submit(), so the capture has to begin before it.
	testing::internal::CaptureStdout();
	batch.submit();
	std::string out = testing::internal::GetCapturedStdout();
	// Scopes are listed in the order in which they close, so children come before their parent,
	// indented by four more spaces a level. The 50 ms scope is too short to be listed.
	EXPECT_NE(std::string::npos, out.find("[Profiler] Stall:\n        child 200 ms\n            grandchild 400 ms\n"
	                                      "        middle 900 ms\n    top 2000 ms"))
	    << out;

	// Below the threshold, or with warnings off, nothing is logged.
	testing::internal::CaptureStdout();
	Batch(p).start(top, 0).stop(top, 0.05).submit();
	p.set_stall_warnings_enabled(false);
	batch.submit();
	EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(Profiler, counters_sum_the_scopes_of_the_last_update)
{
	ProfilerSetup setup;
	Profiler& p = setup.profiler;
	unsigned calls = 99;
	// The first ask starts the watch on this counter. It has no figures yet, so calls goes from 99
	// to 0.
	EXPECT_EQ(0.0f, p.counter(child, calls));
	EXPECT_EQ(0u, calls);

	Batch(p).start(top, 0).start(child, 0.1).stop(child, 0.102).start(child, 0.2).stop(child, 0.203).stop(top, 0.3).submit();
	p.update();
	// The two child scopes last 2 ms and 3 ms, which makes 0.005 seconds in two calls.
	EXPECT_NEAR(0.005f, p.counter(child, calls), 1e-6f);
	EXPECT_EQ(2u, calls);
	EXPECT_EQ("", gathered(p));

	// A frame without such scopes reports 0 while the counter is still watched.
	p.update();
	EXPECT_EQ(0.0f, p.counter(child, calls));
	EXPECT_EQ(0u, calls);

	// Not asked for during 11 updates: forgotten, and the first ask returns 0.
	for (int i = 0; i < 11; ++i)
		p.update();
	Batch(p).start(child, 0).stop(child, 0.004).submit();
	p.update();
	// This ask only renews the watch. The scope submitted before it isn't counted, so a second
	// batch and another update are needed to get a figure.
	EXPECT_EQ(0.0f, p.counter(child, calls));
	Batch(p).start(child, 0).stop(child, 0.004).submit();
	p.update();
	EXPECT_NEAR(0.004f, p.counter(child, calls), 1e-6f);
	EXPECT_EQ(1u, calls);
}

// Every record reads the counter twice, time first and rdtsc right after; a
// step that ends and the step that begins take readings of their own.
TEST(Profiler, each_record_reads_the_counter_for_time_and_again_for_rdtsc)
{
	ProfilerSetup setup;
	Profiler& p = setup.profiler;
	p.set_stall_warnings_enabled(false);
	profiler::make_thread_profiler(memory_globals::debug_allocator(), p);
	// From here on the counter moves by a fixed step at each reading instead of with time, which
	// makes every timestamp predictable.
	platform::kernel::set_manual_tsc(true);
	// A microsecond a reading: no scope is short enough to be dropped.
	constexpr int64_t STEP = 1000;
	platform::kernel::set_manual_tsc_step(STEP);
	{
		Profile outer(top);
		// Each step() closes the step before it. As steps is declared after outer, it is destroyed
		// first, so the last step closes before the outer scope does.
		StepProfile steps;
		steps.step(child);
		steps.step(grandchild);
	}
	// Switched back only after the block, because the closing records must read the manual counter
	// too.
	platform::kernel::set_manual_tsc(false);
	profiler::delete_thread_profiler(memory_globals::debug_allocator());

	EXPECT_EQ("+top +child -child +grandchild -grandchild -top ", gathered(p));
	CriticalSectionHolder hold(p.events_cs());
	const Array<ProfilerEvent>& events = p.events();
	ASSERT_EQ(6u, events.size());
	for (unsigned i = 0; i < events.size(); ++i) {
		// If the first time is t, its rdtsc is t + 1000, the next event's time t + 2000, and the
		// sixth event's rdtsc t + 11000. An extra reading anywhere would leave a gap.
		EXPECT_EQ(events[i].time + STEP, events[i].rdtsc) << i;
		if (i > 0)
			EXPECT_EQ(events[i - 1].rdtsc + STEP, events[i].time) << i;
	}
}

TEST(Profiler, thread_profilers_are_counted_saved_and_restored)
{
	ProfilerSetup setup;
	Allocator& a = memory_globals::debug_allocator();
	EXPECT_FALSE(profiler::has_thread_profiler());
	profiler::make_thread_profiler(a, setup.profiler);
	// A second make on the same thread keeps the existing object and only raises its count.
	profiler::make_thread_profiler(a, setup.profiler);
	EXPECT_EQ(2u, profiler::thread_profiler()->reference_count());
	ThreadProfiler* first = profiler::thread_profiler();

	// Saving takes the current thread profiler off the thread, count and all, and puts a new one
	// with a count of 1 in its place.
	ThreadProfiler* saved = profiler::save_thread_profiler(a, setup.profiler);
	EXPECT_EQ(first, saved);
	EXPECT_NE(first, profiler::thread_profiler());
	EXPECT_EQ(1u, profiler::thread_profiler()->reference_count());
	profiler::restore_thread_profiler(a, saved);
	EXPECT_EQ(first, profiler::thread_profiler());

	// The restored profiler still has its count of 2, so it takes two deletes to remove it.
	profiler::delete_thread_profiler(a);
	EXPECT_TRUE(profiler::has_thread_profiler());
	profiler::delete_thread_profiler(a);
	EXPECT_FALSE(profiler::has_thread_profiler());
}

// A scope closes what was opened inside it and left open, so that the outer
// scopes still close and the thread's events still go to the profiler.
TEST(Profiler, a_scope_closes_the_scopes_left_open_inside_it)
{
	ProfilerSetup setup;
	Profiler& p = setup.profiler;
	profiler::make_thread_profiler(memory_globals::debug_allocator(), p);
	ThreadProfiler& tp = *profiler::thread_profiler();
	const char* const left = "left open";
	const char* const step = "step";
	{
		Profile outer(top);
		{
			Profile inner(child);
			// The real counter runs here, so the sleeps keep each scope longer than the
			// microsecond below which submit() would drop it.
			std::this_thread::sleep_for(std::chrono::microseconds(50));
			profiler_start_c(left);
			std::this_thread::sleep_for(std::chrono::microseconds(50));
			profiler_start_c(grandchild);
			std::this_thread::sleep_for(std::chrono::microseconds(50));
		}
		// Closing the inner scope also closed the two left open in it, which leaves only the outer
		// one.
		EXPECT_EQ(1u, tp.stack_depth());
		StepProfile steps;
		steps.step(step);
		std::this_thread::sleep_for(std::chrono::microseconds(50));
		profiler_start_c(left);
		std::this_thread::sleep_for(std::chrono::microseconds(50));
		// The next step ends the open one with what it left.
		steps.step(step);
		// The outer scope and the new step remain; the earlier step and the scope left open in it
		// are closed.
		EXPECT_EQ(2u, tp.stack_depth());
		std::this_thread::sleep_for(std::chrono::microseconds(50));
	}
	EXPECT_EQ(0u, tp.stack_depth());
	// Scopes left open are closed from the innermost outwards, so the grandchild ends before "left
	// open", and that before the child.
	EXPECT_EQ("+top +child +left open +grandchild -grandchild -left open -child +step +left open -left open -step +step "
	          "-step -top ",
	          gathered(p));
	profiler::delete_thread_profiler(memory_globals::debug_allocator());
}

TEST(ProfilerDeathTest, thread_profiler_assertions)
{
	ProfilerSetup setup;
	Allocator& a = memory_globals::debug_allocator();
	// No thread profiler has been made in this test, so deleting and saving both fail their check.
	// Each statement runs in a child process, which the assertion ends with exit code 1.
	EXPECT_EXIT(profiler::delete_thread_profiler(a), testing::ExitedWithCode(1), "Assertion failed: has_thread_profiler\\(\\)");
	EXPECT_EXIT(profiler::save_thread_profiler(a, setup.profiler), testing::ExitedWithCode(1),
	            "Assertion failed: has_thread_profiler\\(\\)");
	EXPECT_EXIT(profiler::restore_thread_profiler(a, nullptr), testing::ExitedWithCode(1), "Assertion failed: profiler");
}

TEST(ProfilerThreaded, each_thread_records_its_own_scopes_and_submits_when_the_outermost_closes)
{
	ProfilerSetup setup;
	Profiler& p = setup.profiler;
	std::set<uint32_t> hashes;
	std::mutex m;
	auto work = [&] {
		// Thread profilers belong to the thread that makes them, so each thread makes and deletes
		// its own.
		profiler::make_thread_profiler(memory_globals::debug_allocator(), p);
		{
			Profile outer(top);
			{
				StepProfile steps;
				steps.step(child);
				std::this_thread::sleep_for(std::chrono::microseconds(50));
				steps.step(grandchild);
				std::this_thread::sleep_for(std::chrono::microseconds(50));
			}
			EXPECT_EQ(1u, profiler::thread_profiler()->stack_depth());
		}
		// With no scope open, this one is outermost again, and closing it submits a second batch.
		profiler_start_c(child);
		std::this_thread::sleep_for(std::chrono::microseconds(50));
		profiler_stop_c();
		// Both threads insert into the set, so the mutex guards it.
		std::lock_guard<std::mutex> hold(m);
		hashes.insert(thread_hash(ThreadManager::current_thread_id()).value);
		profiler::delete_thread_profiler(memory_globals::debug_allocator());
	};
	std::thread a(work), b(work);
	a.join();
	b.join();

	CriticalSectionHolder hold(p.events_cs());
	// Each thread records four scopes, the outer one, two steps and the one opened by hand, with
	// two events each.
	ASSERT_EQ(2u * 8u, p.events().size());
	std::set<uint32_t> seen;
	for (const ProfilerEvent& e : p.events())
		seen.insert(e.thread_hash.value);
	EXPECT_EQ(hashes, seen);
	// Each thread's scopes arrive in its own order, in two batches: one per
	// outermost scope.
	for (uint32_t h : hashes) {
		// Batches of the two threads may alternate in the shared list, so the events are picked
		// out by hash before their order is compared.
		std::string sequence;
		for (const ProfilerEvent& e : p.events())
			if (e.thread_hash.value == h)
				sequence += std::string(e.type == ProfilerEvent::START ? "+" : "-") + e.name + " ";
		EXPECT_EQ("+top +child -child +grandchild -grandchild -top +child -child ", sequence);
	}
}

TEST(ProfilerThreaded, pool_workers_profile_their_tasks_under_their_names)
{
	ProfilerSetup setup;
	Profiler& p = setup.profiler;
	{
		ThreadPool pool(2, *setup.threading.manager, p);
		std::atomic<int> done{0};
		TaskDefinition tasks[4];
		for (TaskDefinition& t : tasks)
			t = {[](void* d) {
				     std::this_thread::sleep_for(std::chrono::microseconds(100));
				     static_cast<std::atomic<int>*>(d)->fetch_add(1);
			     },
			     &done, "sleepy task"};
		pool.add_tasks(tasks, 4);
		// Each worker submits right after its task's scope closes, which may
		// come a while after the task counted itself done.
		auto task_scopes = [&] {
			CriticalSectionHolder hold(p.events_cs());
			std::vector<std::string> names;
			// Names are compared by their text, so the check doesn't depend on two equal literals
			// sharing an address.
			for (const ProfilerEvent& e : p.events())
				if (e.type == ProfilerEvent::START && strcmp(e.name, "sleepy task") == 0)
					names.push_back(threads::name(e.thread_hash));
			return names;
		};
		EXPECT_TRUE(test::eventually([&] { return done.load() == 4 && task_scopes().size() >= 4; }));
		std::vector<std::string> names = task_scopes();
		EXPECT_EQ(4u, names.size());
		// A search from position 0 backwards can match only at the very start, so a result of 0
		// means that the name begins with this prefix.
		for (const std::string& name : names)
			EXPECT_EQ(0u, name.rfind("thread_pool worker", 0)) << name;
	}
}

// A worker takes a long queue's tasks a few at once; each task still gets a
// scope of its own, closed before the next one opens, in queue order.
TEST(ProfilerThreaded, a_worker_taking_tasks_in_batches_closes_each_task_s_scope_before_the_next)
{
	ProfilerSetup setup;
	Profiler& p = setup.profiler;
	constexpr int TASKS = 48;
	// Neighbouring tasks have different names, so a scope that ran on into the next task would
	// show in the sequence.
	const char* const names[2] = {"even task", "odd task"};
	std::atomic<int> done{0};
	std::vector<std::string> sequence;
	std::vector<int64_t> times;
	{
		// Longer than the shortest scope the profiler keeps.
		auto spin = [](void* d) {
			const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
			while (std::chrono::steady_clock::now() < end) {
			}
			static_cast<std::atomic<int>*>(d)->fetch_add(1);
		};
		ThreadPool pool(1, *setup.threading.manager, p);
		std::vector<TaskDefinition> tasks(TASKS);
		for (int i = 0; i < TASKS; ++i)
			tasks[i] = {spin, &done, names[i % 2]};
		// Queued together, so that the worker finds a long queue.
		pool.add_tasks(tasks.data(), TASKS);
		// May be called many times while waiting, so it starts both lists afresh. They are
		// declared outside the block, so that the last result can be checked after the pool is
		// gone.
		auto worker_events = [&] {
			sequence.clear();
			times.clear();
			CriticalSectionHolder hold(p.events_cs());
			for (const ProfilerEvent& e : p.events()) {
				if (std::string(threads::name(e.thread_hash)).rfind("thread_pool worker", 0) != 0)
					continue;
				sequence.push_back(std::string(e.type == ProfilerEvent::START ? "+" : "-") + e.name);
				times.push_back(e.time);
			}
			return sequence.size();
		};
		// Waits for 96 events as well as 48 finished tasks, because a task counts itself done
		// before its scope closes.
		ASSERT_TRUE(test::eventually([&] { return done.load() == TASKS && worker_events() >= 2u * TASKS; }));
	}
	ASSERT_EQ(2u * TASKS, sequence.size());
	for (int i = 0; i < TASKS; ++i) {
		// Task i owns entries 2i and 2i + 1: for task 5, entries 10 and 11 must be "+odd task" and
		// "-odd task".
		EXPECT_EQ(std::string("+") + names[i % 2], sequence[2 * i]) << i;
		EXPECT_EQ(std::string("-") + names[i % 2], sequence[2 * i + 1]) << i;
	}
	// Times may be equal but never go back, within a task or from one task to the next.
	for (size_t i = 1; i < times.size(); ++i)
		EXPECT_LE(times[i - 1], times[i]) << i;
}
