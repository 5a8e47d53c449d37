/*
 * Checks the locking and signalling primitives by running helper threads against the test's own
 * thread and looking at who gets in, who wakes and how often. Results come back through atomics,
 * and helpers are joined before the final counts are read. Lock ownership is probed from a second
 * thread, since the owner can enter again.
 */
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/event.h"
#include "foundation/thread/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kelvaron;

TEST(SyncThreaded, critical_section_is_recursive_and_try_mode_holds_nothing)
{
	CriticalSection cs;
	cs.enter();
	// Two enters need two leaves: after the first leave below, the depth is still one, so the
	// second thread's try fails and tried becomes 4.
	cs.enter();
	std::atomic<int> tried{0};
	std::thread other([&] {
		CriticalSectionHolder holder(cs, true);
		tried = holder.is_held() ? 2 : 1;
	});
	other.join();
	EXPECT_EQ(1, tried.load());
	cs.leave();
	std::thread still_held([&] { tried = cs.try_to_enter() ? 3 : 4; });
	still_held.join();
	EXPECT_EQ(4, tried.load());
	cs.leave();
	std::thread free_now([&] {
		CriticalSectionHolder holder(cs, true);
		tried = holder.is_held() ? 5 : 6;
	});
	free_now.join();
	EXPECT_EQ(5, tried.load());
}

// Threads that find the lock taken spin, then sleep; whichever way they get it,
// only one is inside at a time and none is left waiting.
TEST(SyncThreaded, critical_section_excludes_threads_that_contend_for_it)
{
	constexpr int THREADS = 4;
	constexpr int ENTRIES = 5000;
	CriticalSection cs;
	long long counter = 0;
	int inside = 0;
	std::atomic<int> overlaps{0};
	std::atomic<int> ready{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; ++t)
		threads.emplace_back([&] {
			// All start together, and each stays inside a while, so that most
			// entries find the lock taken.
			++ready;
			while (ready.load() < THREADS) {
			}
			for (int i = 0; i < ENTRIES; ++i) {
				CriticalSectionHolder hold(cs);
				// inside and counter are not atomic; the lock alone guards them. A second thread
				// let in can show up as inside == 2 or as lost increments, short of the expected
				// 20 * 4 * 5000 = 400000.
				if (++inside != 1)
					++overlaps;
				for (int k = 0; k < 20; ++k)
					++counter;
				--inside;
			}
		});
	for (std::thread& t : threads)
		t.join();
	EXPECT_EQ(0, overlaps.load());
	EXPECT_EQ(20LL * THREADS * ENTRIES, counter);
}

TEST(SyncThreaded, optional_holder_locks_only_when_asked)
{
	CriticalSection cs;
	{
		OptionalCriticalSectionHolder unlocked(cs, false);
		std::thread t([&] {
			EXPECT_TRUE(cs.try_to_enter());
			cs.leave();
		});
		t.join();
	}
	{
		OptionalCriticalSectionHolder locked(cs, true);
		std::thread t([&] { EXPECT_FALSE(cs.try_to_enter()); });
		t.join();
	}
}

TEST(SyncThreaded, event_reset_modes)
{
	Event automatic(false, true, "auto");
	EXPECT_TRUE(automatic.is_set());
	// Asking an auto-reset event whether it is set consumes the signal, so this second call sees
	// false. The manual event below stays set until reset().
	EXPECT_FALSE(automatic.is_set());
	automatic.set();
	automatic.wait();
	EXPECT_FALSE(automatic.wait(0u));

	Event manual(true, false, "manual");
	EXPECT_FALSE(manual.wait(0u));
	manual.set();
	EXPECT_TRUE(manual.is_set());
	EXPECT_TRUE(manual.is_set());
	manual.reset();
	EXPECT_FALSE(manual.is_set());
}

TEST(SyncThreaded, manual_event_wakes_every_waiter)
{
	Event go(true, false, "go");
	std::atomic<int> woken{0};
	std::thread waiters[4];
	for (std::thread& t : waiters)
		t = std::thread([&] {
			go.wait();
			++woken;
		});
	// Some waiters may not have reached wait() yet; the event stays set, so they pass through when
	// they do.
	go.set();
	for (std::thread& t : waiters)
		t.join();
	EXPECT_EQ(4, woken.load());
}

TEST(SyncThreaded, auto_event_hands_each_signal_to_one_waiter)
{
	// Ping-pong many times: a lost wake-up would hang, so the wait is bounded.
	Event ping(false, false, "ping");
	Event pong(false, false, "pong");
	constexpr int rounds = 2000;
	std::atomic<bool> ok{true};
	std::thread other([&] {
		for (int i = 0; i < rounds; ++i) {
			if (!ping.wait(5000u)) {
				ok = false;
				return;
			}
			pong.set();
		}
	});
	for (int i = 0; i < rounds && ok; ++i) {
		ping.set();
		// If this side times out, ok ends the loop, and the other thread's own bounded wait then
		// runs out, so join() returns.
		if (!pong.wait(5000u))
			ok = false;
	}
	other.join();
	EXPECT_TRUE(ok.load());
}

TEST(SyncThreaded, wait_for_either)
{
	Event a(false, false, "a");
	Event b(true, true, "b");
	wait_for_either(a, b);
	Event c(false, false, "c");
	std::thread setter([&] { c.set(); });
	wait_for_either(a, c);
	setter.join();
	auto forward_twice = [] {
		Event x(false, false, "x");
		Event y(false, false, "y");
		Event z(false, false, "z");
		x.set_forward_event(&y);
		x.set_forward_event(&z);
	};
	// x already forwards to y, so the second non-null event trips the assertion. The call runs in
	// a child process, which ends with code 1.
	EXPECT_EXIT(forward_twice(), testing::ExitedWithCode(1),
	    "Assertion failed: !\\(e != nullptr && _forward_event != nullptr\\)");
}

TEST(SyncThreaded, semaphore_counts_units)
{
	// The pool must exist before a Semaphore is constructed, and the inner scope destroys s before
	// shutdown. With the pool gone, the last check expects construction to assert.
	init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
	{
		Semaphore s;
		EXPECT_FALSE(s.poll());
		s.add();
		EXPECT_TRUE(s.poll());
		EXPECT_FALSE(s.poll());
		std::atomic<int> got{0};
		std::thread consumer([&] {
			for (int i = 0; i < 1000; ++i) {
				s.wait();
				++got;
			}
		});
		for (int i = 0; i < 1000; ++i)
			s.add();
		consumer.join();
		EXPECT_EQ(1000, got.load());
	}
	shutdown_global_waiting_queue_resource_pool(memory_globals::default_allocator());
	EXPECT_EXIT({ Semaphore s; }, testing::ExitedWithCode(1), "Assertion failed: _global_waiting_queue_resource_pool");
}
