// A lost wake-up shows as a hang: every stress run here is bounded by a watchdog
// that ends the test program with a message instead.

#include "foundation/memory/memory_globals.h"
#include "foundation/thread/event.h"
#include "foundation/thread/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

// Runs a thread that sleeps on the condition variable until the destructor reports completion or
// 60 seconds pass. Declare it first in a test: it is then destroyed last, so the limit covers the
// joins too.
class Watchdog {
public:
	explicit Watchdog(const char* what) : _what(what)
	{
		_thread = std::thread([this] {
			std::unique_lock<std::mutex> lock(_m);
			// The predicate ignores spurious wake-ups and returns at once if _done was set before
			// this thread got here.
			if (!_cv.wait_for(lock, std::chrono::seconds(60), [this] { return _done; })) {
				fprintf(stderr, "Lost wake-up: %s did not finish in time\n", _what);
				std::abort();
			}
		});
	}
	~Watchdog()
	{
		{
			// Setting _done under the mutex keeps the change from falling between the waiter's
			// check and its sleep, where the notification would be missed.
			std::lock_guard<std::mutex> lock(_m);
			_done = true;
		}
		_cv.notify_all();
		_thread.join();
	}

private:
	const char* _what;
	std::mutex _m;
	std::condition_variable _cv;
	bool _done = false;
	std::thread _thread;
};

}  // namespace

TEST(WakeUpThreaded, auto_reset_events_ping_pong)
{
	Watchdog dog("event ping-pong");
	Event ping(false, false, "ping"), pong(false, false, "pong");
	constexpr int rounds = 20000;
	std::thread other([&] {
		for (int i = 0; i < rounds; ++i) {
			// The two threads alternate strictly, so no signal is set on top of an unconsumed one,
			// and both events end unset.
			ping.wait();
			pong.set();
		}
	});
	for (int i = 0; i < rounds; ++i) {
		ping.set();
		pong.wait();
	}
	other.join();
	EXPECT_FALSE(ping.is_set());
	EXPECT_FALSE(pong.is_set());
}

TEST(WakeUpThreaded, timed_waits_see_every_signal_eventually)
{
	Watchdog dog("timed waits");
	Event e(false, false, "timed");
	constexpr int rounds = 5000;
	std::atomic<int> received{0};
	std::thread consumer([&] {
		while (received.load() < rounds)
			if (e.wait(1u))
				received.fetch_add(1);
	});
	for (int i = 0; i < rounds; ++i) {
		// Read before set(): afterwards the consumer might already have counted this signal, and
		// the loop below would wait for a change that never comes.
		int before = received.load();
		e.set();
		while (received.load() == before)
			std::this_thread::yield();
	}
	consumer.join();
	EXPECT_EQ(rounds, received.load());
}

TEST(WakeUpThreaded, wait_for_either_returns_for_each_signal)
{
	Watchdog dog("wait_for_either");
	Event a(true, false, "a"), b(true, false, "b"), ack(false, false, "ack");
	constexpr int rounds = 5000;
	std::thread waiter([&] {
		for (int i = 0; i < rounds; ++i) {
			wait_for_either(a, b);
			// Both resets come before ack, which holds back the next set(); acknowledging first
			// could let a reset erase the new signal.
			a.reset();
			b.reset();
			ack.set();
		}
	});
	for (int i = 0; i < rounds; ++i) {
		(i % 2 ? a : b).set();
		ack.wait();
	}
	waiter.join();
}

TEST(WakeUpThreaded, semaphores_hand_every_unit_to_one_waiter)
{
	Watchdog dog("semaphore");
	init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
	{
		Semaphore s;
		EXPECT_FALSE(s.poll());
		s.add();
		EXPECT_TRUE(s.poll());
		EXPECT_FALSE(s.poll());

		constexpr int per_consumer = 5000, consumers = 4;
		std::atomic<int> taken{0};
		std::vector<std::thread> threads;
		for (int c = 0; c < consumers; ++c)
			threads.emplace_back([&] {
				for (int i = 0; i < per_consumer; ++i) {
					s.wait();
					taken.fetch_add(1);
				}
			});
		// Adds 5000 * 4 = 20000 units for exactly as many waits, so every consumer can finish and
		// the final poll finds none left.
		for (int i = 0; i < per_consumer * consumers; ++i)
			s.add();
		for (std::thread& t : threads)
			t.join();
		EXPECT_EQ(per_consumer * consumers, taken.load());
		EXPECT_FALSE(s.poll());
	}
	shutdown_global_waiting_queue_resource_pool(memory_globals::default_allocator());
}
