#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/thread_platform.h"
#include "foundation/thread/thread_pool.h"
#include "platform/kernel/pthread.h"
#include "tests/foundation/thread/threading_setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

struct PoolSetup {
	test::ThreadingSetup threading;
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
};

struct Log {
	std::mutex m;
	std::vector<int> order;
	void add(int v)
	{
		std::lock_guard<std::mutex> hold(m);
		order.push_back(v);
	}
};

struct Item {
	Log* log;
	int value;
};

void log_item(void* data)
{
	Item& i = *static_cast<Item*>(data);
	i.log->add(i.value);
}

}  // namespace

TEST(ThreadPool, tasks_start_in_queue_order_and_a_pool_ends_without_running_the_rest)
{
	PoolSetup setup;
	Log log;
	Item items[5] = {{&log, 0}, {&log, 1}, {&log, 2}, {&log, 3}, {&log, 4}};
	{
		// No workers: only this thread takes tasks, so the order is observable.
		ThreadPool pool(0, *setup.threading.manager, setup.profiler);
		EXPECT_FALSE(pool.do_work());
		EXPECT_TRUE(pool.queue_is_empty());
		TaskDefinition tasks[5];
		for (int i = 0; i < 5; ++i)
			tasks[i] = {&log_item, &items[i], "log"};
		pool.add_tasks(tasks, 3);
		pool.add_tasks(tasks + 3, 2);
		EXPECT_FALSE(pool.queue_is_empty());
		EXPECT_TRUE(pool.do_work());
		EXPECT_TRUE(pool.do_work());
		TaskDefinition popped;
		EXPECT_TRUE(pool.pop_task(popped));
		EXPECT_EQ(&items[2], popped.user_data);
		EXPECT_STREQ("log", popped.name);
	}
	EXPECT_EQ((std::vector<int>{0, 1}), log.order);
}

TEST(ThreadPool, do_work_while_waiting_runs_tasks_until_the_event_is_set)
{
	PoolSetup setup;
	ThreadPool pool(0, *setup.threading.manager, setup.profiler);
	Event done(true, false, "done");
	std::atomic<int> ran{0};
	struct Step {
		std::atomic<int>* ran;
		Event* done;
		bool last;
	};
	Step steps[4] = {{&ran, &done, false}, {&ran, &done, false}, {&ran, &done, true}, {&ran, &done, false}};
	TaskDefinition tasks[4];
	for (int i = 0; i < 4; ++i)
		tasks[i] = {[](void* d) {
			            Step& s = *static_cast<Step*>(d);
			            s.ran->fetch_add(1);
			            if (s.last)
				            s.done->set();
		            },
		            &steps[i], "step"};
	pool.add_tasks(tasks, 4);
	pool.do_work_while_waiting_for(done);
	EXPECT_EQ(3, ran.load());
	EXPECT_FALSE(pool.queue_is_empty());
}

TEST(ThreadPoolThreaded, six_workers_are_named_and_may_run_on_every_allowed_processor)
{
	PoolSetup setup;
	ThreadManager& tm = *setup.threading.manager;
	ThreadPool pool(6, tm, setup.profiler);
	ASSERT_EQ(6u, pool.num_threads());
	for (unsigned i = 0; i < 6; ++i) {
		char name[64];
		snprintf(name, sizeof(name), "thread_pool worker%u", i);
		EXPECT_STREQ(name, tm.name(pool.thread_id(i)));
		EXPECT_TRUE(tm.is_alive(pool.thread_id(i)));
		uint64_t mask = 0;
		thread_platform::affinity(pool.thread_id(i), &mask);
		EXPECT_EQ(platform::kernel::clip_affinity_mask(~0ull), mask);
	}
}

TEST(ThreadPoolThreaded, workers_run_every_task_once_also_after_sleeping)
{
	PoolSetup setup;
	ThreadPool pool(4, *setup.threading.manager, setup.profiler);
	constexpr unsigned n = 2000;
	std::vector<std::atomic<unsigned>> hits(n);
	struct Hit {
		std::atomic<unsigned>* counter;
	};
	std::vector<Hit> data(n);
	std::vector<TaskDefinition> tasks(n);
	for (unsigned i = 0; i < n; ++i) {
		data[i].counter = &hits[i];
		tasks[i] = {[](void* d) { static_cast<Hit*>(d)->counter->fetch_add(1); }, &data[i], "hit"};
	}
	// Half now, half after the workers have been idle long enough to block.
	pool.add_tasks(tasks.data(), n / 2);
	auto wait_all = [&](unsigned upto) {
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		for (unsigned i = 0; i < upto; ++i)
			while (hits[i].load() == 0 && std::chrono::steady_clock::now() < until)
				std::this_thread::yield();
	};
	wait_all(n / 2);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	pool.add_tasks(tasks.data() + n / 2, n / 2);
	wait_all(n);
	for (unsigned i = 0; i < n; ++i)
		EXPECT_EQ(1u, hits[i].load()) << i;
}

// Workers asleep are woken one by another: the adder wakes one, and each that
// takes a task while more wait wakes the next. Every task here waits for all
// of its job to be running at once, so a wake-up that is not passed on leaves
// the job stuck; the adding thread does not help.
TEST(ThreadPoolThreaded, a_job_of_one_task_per_worker_runs_at_once_on_a_sleeping_pool)
{
	PoolSetup setup;
	constexpr unsigned workers = 4;
	ThreadPool pool(workers, *setup.threading.manager, setup.profiler);
	struct Meeting {
		unsigned expected = 0;
		std::atomic<unsigned> arrived{0};
		std::atomic<unsigned> met{0};
		std::atomic<unsigned> left{0};
	};
	auto meet = [](void* d) {
		Meeting& m = *static_cast<Meeting*>(d);
		m.arrived.fetch_add(1);
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (m.arrived.load() < m.expected && std::chrono::steady_clock::now() < until)
			std::this_thread::yield();
		if (m.arrived.load() == m.expected)
			m.met.fetch_add(1);
		m.left.fetch_add(1);
	};
	for (unsigned round = 0; round < 3; ++round) {
		for (unsigned n = 1; n <= workers; ++n) {
			// Long past the workers' idle spin: they are asleep on their events.
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			Meeting m;
			m.expected = n;
			std::vector<TaskDefinition> tasks(n, TaskDefinition{meet, &m, "meet"});
			pool.add_tasks(tasks.data(), n);
			auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
			while (m.left.load() < n && std::chrono::steady_clock::now() < until)
				std::this_thread::yield();
			ASSERT_EQ(n, m.left.load()) << "round " << round << ", " << n << " tasks";
			EXPECT_EQ(n, m.met.load()) << "round " << round << ", " << n << " tasks";
		}
	}
}

// More tasks than the ring holds wait behind it and keep their places in line,
// also when tasks are taken and added in between.
TEST(ThreadPool, tasks_beyond_the_ring_keep_their_order)
{
	PoolSetup setup;
	ThreadPool pool(0, *setup.threading.manager, setup.profiler);
	constexpr unsigned n = ThreadPool::RING_SIZE * 2 + 37;
	std::vector<TaskDefinition> tasks(n);
	for (unsigned i = 0; i < n; ++i)
		tasks[i] = {&log_item, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)), "order"};
	unsigned added = ThreadPool::RING_SIZE + 5;
	pool.add_tasks(tasks.data(), added);
	std::vector<uintptr_t> taken;
	TaskDefinition t;
	for (unsigned i = 0; i < 100; ++i) {
		ASSERT_TRUE(pool.pop_task(t));
		taken.push_back(reinterpret_cast<uintptr_t>(t.user_data));
	}
	pool.add_tasks(tasks.data() + added, n - added);
	while (pool.pop_task(t))
		taken.push_back(reinterpret_cast<uintptr_t>(t.user_data));
	EXPECT_TRUE(pool.queue_is_empty());
	ASSERT_EQ(n, taken.size());
	for (unsigned i = 0; i < n; ++i)
		ASSERT_EQ(i + 1, taken[i]) << i;
}

TEST(ThreadPoolThreaded, a_burst_larger_than_the_ring_runs_every_task_once)
{
	PoolSetup setup;
	ThreadPool pool(3, *setup.threading.manager, setup.profiler);
	constexpr unsigned n = ThreadPool::RING_SIZE * 3;
	std::vector<std::atomic<unsigned>> hits(n);
	std::vector<TaskDefinition> tasks(n);
	for (unsigned i = 0; i < n; ++i)
		tasks[i] = {[](void* d) { static_cast<std::atomic<unsigned>*>(d)->fetch_add(1); }, &hits[i], "hit"};
	pool.add_tasks(tasks.data(), n / 2);
	pool.add_tasks(tasks.data() + n / 2, n - n / 2);
	// This thread helps as a waiting thread does, until the queue has drained.
	while (pool.do_work() || !pool.queue_is_empty()) {
	}
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	for (unsigned i = 0; i < n; ++i)
		while (hits[i].load() == 0 && std::chrono::steady_clock::now() < until)
			std::this_thread::yield();
	for (unsigned i = 0; i < n; ++i)
		ASSERT_EQ(1u, hits[i].load()) << i;
}

// Workers take the oldest task one at a time: a task that runs long keeps no
// later task of its call waiting while another worker is free. The first task
// here runs until every task after it has run, or gives up after a while.
TEST(ThreadPoolThreaded, a_long_task_holds_back_none_of_the_tasks_queued_after_it)
{
	PoolSetup setup;
	ThreadPool pool(2, *setup.threading.manager, setup.profiler);
	constexpr unsigned n = 64;
	struct Line {
		std::atomic<unsigned> quick_done{0};
		std::atomic<unsigned> seen_by_long{0};
		std::atomic<bool> long_done{false};
	};
	Line line;
	auto long_task = [](void* d) {
		Line& l = *static_cast<Line*>(d);
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (l.quick_done.load() < n - 1 && std::chrono::steady_clock::now() < until)
			std::this_thread::yield();
		l.seen_by_long.store(l.quick_done.load());
		l.long_done.store(true);
	};
	auto quick_task = [](void* d) { static_cast<Line*>(d)->quick_done.fetch_add(1); };
	std::vector<TaskDefinition> tasks(n, TaskDefinition{quick_task, &line, "quick"});
	tasks[0] = TaskDefinition{long_task, &line, "long"};
	pool.add_tasks(tasks.data(), n);
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while ((!line.long_done.load() || line.quick_done.load() < n - 1) && std::chrono::steady_clock::now() < until)
		std::this_thread::yield();
	EXPECT_EQ(n - 1, line.seen_by_long.load()) << "tasks that ran while the first one ran";
	EXPECT_EQ(n - 1, line.quick_done.load());
}
