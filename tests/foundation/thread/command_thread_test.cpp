#include "foundation/memory/memory_globals.h"
#include "foundation/thread/command_thread.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;
using test::eventually;

namespace {

const char* const stall_message =
    "Command thread stalling because the ring buffer size is too small. Increase the size.";

struct Record {
	std::mutex m;
	std::vector<std::string> events;
	std::atomic<int> destroyed{0};
	void add(std::string e)
	{
		std::lock_guard<std::mutex> hold(m);
		events.push_back(std::move(e));
	}
};

// A request whose result the owner polls by job id.
class SquareJob : public CommandThreadJob {
public:
	SquareJob(Record& r, unsigned id, int value, bool keep, Event* gate = nullptr)
	    : _record(r), _id(id), _value(value), _keep(keep), _gate(gate)
	{
	}
	~SquareJob() override { _record.destroyed.fetch_add(1); }
	void thread_execute() override
	{
		if (_gate) {
			_record.add("held");
			_gate->wait();
		}
		result = _value * _value;
		_record.add("run " + std::to_string(_id));
	}
	bool main_collect() override
	{
		_record.add("collect " + std::to_string(_id));
		return !_keep;
	}
	unsigned id() const { return _id; }
	int result = 0;

private:
	Record& _record;
	unsigned _id;
	int _value;
	bool _keep;
	Event* _gate;
};

}  // namespace

TEST(CommandThreadThreaded, jobs_run_in_order_and_results_are_polled_by_id)
{
	test::ThreadingSetup setup;
	Allocator& a = memory_globals::default_allocator();
	Record record;
	{
		CommandThread ct(a, *setup.manager, 16, "TestCommands");
		// The owner keeps the jobs whose collect answers false, by id.
		std::map<unsigned, SquareJob*> results;
		for (unsigned id = 1; id <= 3; ++id) {
			bool keep = id == 2;
			SquareJob* job = a.make_new<SquareJob>(record, id, static_cast<int>(id) + 1, keep);
			if (keep)
				results[id] = job;
			EXPECT_TRUE(ct.add_job(job));
		}
		// A job records its run before it reaches the output queue: pump until
		// every result has been collected.
		EXPECT_TRUE(eventually([&] {
			ct.update();
			std::lock_guard<std::mutex> hold(record.m);
			return record.events.size() == 6;
		}));
		// Pumping while the thread works may collect one job before the next runs:
		// runs keep their order, collects keep theirs, and each job runs before it is collected.
		std::vector<std::string> runs, collects;
		for (const std::string& e : record.events) {
			(e.rfind("run", 0) == 0 ? runs : collects).push_back(e);
			if (e.rfind("collect", 0) == 0) {
				std::string run = "run" + e.substr(7);
				EXPECT_NE(std::find(runs.begin(), runs.end(), run), runs.end()) << e;
			}
		}
		EXPECT_EQ((std::vector<std::string>{"run 1", "run 2", "run 3"}), runs);
		EXPECT_EQ((std::vector<std::string>{"collect 1", "collect 2", "collect 3"}), collects);
		EXPECT_EQ(2, record.destroyed.load());
		ASSERT_EQ(1u, results.count(2));
		EXPECT_EQ(9, results[2]->result);
		a.make_delete(results[2]);

		// A job handed straight to collection never runs on the thread.
		EXPECT_TRUE(ct.add_collect(a.make_new<SquareJob>(record, 4, 5, false)));
		ct.update();
		EXPECT_EQ("collect 4", record.events.back());
		EXPECT_EQ(7u, record.events.size());
	}
	EXPECT_EQ(4, record.destroyed.load());
}

TEST(CommandThreadThreaded, stop_and_start)
{
	test::ThreadingSetup setup;
	Allocator& a = memory_globals::default_allocator();
	Record record;
	CommandThread ct(a, *setup.manager, 16, "TestCommands");
	ct.add_job(a.make_new<SquareJob>(record, 1, 1, false));
	// Jobs queued before the stop run first.
	ct.stop_thread();
	EXPECT_EQ(1u, record.events.size());
	ct.stop_thread();
	ct.start_thread("TestCommands");
	ct.add_job(a.make_new<SquareJob>(record, 2, 2, false));
	EXPECT_TRUE(eventually([&] {
		ct.update();
		return record.destroyed.load() == 2;
	}));
	EXPECT_EQ(2, record.destroyed.load());
}

TEST(CommandThreadThreaded, a_thread_that_looks_for_its_next_job_before_sleeping_runs_every_job)
{
	test::ThreadingSetup setup;
	Allocator& a = memory_globals::default_allocator();
	Record record;
	CommandThread ct(a, *setup.manager, 16, "TestCommands");
	ct.set_idle_spin_microseconds(2000);
	auto run = [&](unsigned id) {
		ct.add_job(a.make_new<SquareJob>(record, id, 1, false));
		EXPECT_TRUE(eventually([&] {
			ct.update();
			return record.destroyed.load() == static_cast<int>(id);
		}));
	};
	// Back to back, found while the thread looks; then after it has gone to sleep.
	for (unsigned id = 1; id <= 20; ++id)
		run(id);
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	run(21);
	// Stopping while it looks still lets it finish.
	ct.stop_thread();
	EXPECT_EQ(21, record.destroyed.load());
}

TEST(CommandThreadThreaded, a_job_handed_over_as_the_thread_goes_to_sleep_still_wakes_it)
{
	test::ThreadingSetup setup;
	Allocator& a = memory_globals::default_allocator();
	// Without looking, for less time than a hand-over takes, and for longer:
	// each round's job reaches the thread at another point of its way to sleep.
	for (unsigned spin : {0u, 1u, 50u}) {
		Record record;
		CommandThread ct(a, *setup.manager, 16, "TestCommands");
		ct.set_idle_spin_microseconds(spin);
		for (int id = 1; id <= 300; ++id) {
			ASSERT_TRUE(ct.add_job(a.make_new<SquareJob>(record, static_cast<unsigned>(id), 1, false)));
			ASSERT_TRUE(eventually([&] {
				ct.update();
				return record.destroyed.load() == id;
			})) << "spin " << spin << ", job " << id;
		}
	}
}

TEST(CommandThreadThreaded, a_full_input_queue_refuses_the_job_with_the_stall_message)
{
	test::ThreadingSetup setup;
	Allocator& a = memory_globals::default_allocator();
	Record record;
	Event gate(true, false, "gate");
	{
		CommandThread ct(a, *setup.manager, 16, "TestCommands");
		// The first job holds the thread, so nothing more is taken from the queue.
		ct.add_job(a.make_new<SquareJob>(record, 0, 0, false, &gate));
		EXPECT_TRUE(eventually([&] {
			std::lock_guard<std::mutex> hold(record.m);
			return !record.events.empty();
		}));
		// 16 slots of 16 bytes hold 15 jobs; the slot of the job the thread took is
		// reused only once the writer wraps, so 14 more fit behind it.
		for (unsigned id = 1; id <= 14; ++id)
			EXPECT_TRUE(ct.add_job(a.make_new<SquareJob>(record, id, 1, false))) << id;
		SquareJob* refused = a.make_new<SquareJob>(record, 15, 1, false);
		testing::internal::CaptureStderr();
		EXPECT_FALSE(ct.add_job(refused));
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_NE(std::string::npos, err.find(stall_message)) << err;
		// The caller still owns the refused job and may try again later.
		gate.set();
		EXPECT_TRUE(eventually([&] {
			ct.update();
			return ct.add_job(refused);
		}));
		EXPECT_TRUE(eventually([&] {
			ct.update();
			return record.destroyed.load() == 16;
		}));
	}
	EXPECT_EQ(16, record.destroyed.load());
}

TEST(CommandThreadThreaded, a_thread_stalled_on_a_full_output_queue_never_deadlocks_the_owner)
{
	test::ThreadingSetup setup;
	Allocator& a = memory_globals::default_allocator();
	Record record;
	testing::internal::CaptureStderr();
	{
		// Each queue holds 3 jobs: the thread runs 3, hands them back, runs a fourth
		// and then waits for the owner to collect.
		CommandThread ct(a, *setup.manager, 4, "TestCommands");
		for (unsigned id = 1; id <= 6; ++id) {
			// A refused job stays ours; offer the same one again.
			SquareJob* job = a.make_new<SquareJob>(record, id, 1, false);
			EXPECT_TRUE(eventually([&] { return ct.add_job(job); }));
		}
		EXPECT_TRUE(eventually([&] {
			std::lock_guard<std::mutex> hold(record.m);
			return record.events.size() >= 4;
		}));
		// Stopping collects what blocks the thread, so it can reach the stop request.
		ct.stop_thread();
		ct.update();
		EXPECT_EQ(6, record.destroyed.load());
		std::vector<std::string> collected;
		for (const std::string& e : record.events)
			if (e.rfind("collect", 0) == 0)
				collected.push_back(e);
		EXPECT_EQ((std::vector<std::string>{"collect 1", "collect 2", "collect 3", "collect 4", "collect 5",
		                                    "collect 6"}),
		          collected);

		// Destruction drops jobs without collecting them, also from a stalled thread.
		ct.start_thread("TestCommands");
		for (unsigned id = 7; id <= 12; ++id) {
			// A refused job stays ours; offer the same one again.
			SquareJob* job = a.make_new<SquareJob>(record, id, 1, false);
			EXPECT_TRUE(eventually([&] { return ct.add_job(job); }));
		}
	}
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(std::string::npos, err.find(stall_message));
	EXPECT_EQ(12, record.destroyed.load());
}

TEST(CommandThreadThreaded, destruction_deletes_jobs_waiting_in_either_queue)
{
	test::ThreadingSetup setup;
	Allocator& a = memory_globals::default_allocator();
	Record record;
	{
		CommandThread ct(a, *setup.manager, 16, "TestCommands");
		for (unsigned id = 1; id <= 5; ++id)
			ct.add_job(a.make_new<SquareJob>(record, id, 1, false));
		ct.add_collect(a.make_new<SquareJob>(record, 6, 1, false));
	}
	EXPECT_EQ(6, record.destroyed.load());
	for (const std::string& e : record.events)
		EXPECT_EQ(0u, e.rfind("run", 0)) << "nothing is collected at destruction";
}

TEST(CommandThreadDeathTest, starting_a_running_thread_asserts)
{
	test::ThreadingSetup setup;
	CommandThread ct(memory_globals::default_allocator(), *setup.manager, 16, "TestCommands");
	EXPECT_EXIT(ct.start_thread("again"), testing::ExitedWithCode(1), "Assertion failed: !_thread_is_running");
}
