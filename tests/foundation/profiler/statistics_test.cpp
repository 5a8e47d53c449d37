/*
 * Exercises the statistics store from end to end. Samples handed over in a batch update a field's
 * latest value, extremes and bounded history, and the tests read the field back through a key. Two
 * other routes feed the same fields: profiler counters, which are copied in when polled, and
 * per-thread buffers, which must be made before recording and reach the store when submitted. The
 * last tests cover the assertions around those buffers and two threads submitting to one store.
 */
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "tests/foundation/thread/threading_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

// Members are built in the order written and each needs the one above it: the profiler takes the
// threading manager, and the statistics take the profiler. Destruction runs the other way, so the
// statistics go first. Keep this order.
struct StatisticsSetup {
	test::ThreadingSetup threading;
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
	Statistics statistics{memory_globals::default_allocator(), profiler};
};

// Copies the history into a vector so that a test can compare the whole sequence at once, oldest
// sample first.
std::vector<float> history(Statistics::Data& d)
{
	std::vector<float> v;
	for (unsigned i = 0; i < d.history.size(); ++i)
		v.push_back(d.history[i]);
	return v;
}

// Fields are keyed by address, so submitting and looking up share this one pointer.
const char* const frame = "test.frame";

}  // namespace

TEST(Statistics, values_and_extremes)
{
	StatisticsSetup setup;
	Statistics& s = setup.statistics;
	Vector<StatisticsDataItem> items(memory_globals::default_allocator());
	// The smallest sample comes in the middle, so the minimum is neither the first nor the last
	// one. The value is the latest sample: after 5, 3, 7 it is 7, with minimum 3 and maximum 7.
	for (float v : {5.0f, 3.0f, 7.0f})
		items.push_back(StatisticsDataItem{frame, v});
	items.push_back(StatisticsDataItem{"test.negative", -2.0f});
	s.submit(items);
	Statistics::Data& d = s.data(Statistics::Key(frame));
	EXPECT_EQ(7.0f, d.value);
	EXPECT_EQ(3.0f, d.min);
	EXPECT_EQ(7.0f, d.max);
	Statistics::Data& n = s.data(s.find("test.negative"));
	EXPECT_EQ(-2.0f, n.min);
	EXPECT_EQ(1.17549435e-38f, n.max);

	// Asking for a key that had no samples gives a field with value 0. Its minimum starts at the
	// largest float, so whatever sample comes first replaces it.
	Statistics::Data& fresh = s.data(Statistics::Key("test.never"));
	EXPECT_EQ(0.0f, fresh.value);
	EXPECT_EQ(3.40282347e38f, fresh.min);
}

TEST(Statistics, history_is_bounded_and_frozen_at_zero)
{
	StatisticsSetup setup;
	Statistics& s = setup.statistics;
	Statistics::Key k(frame);
	s.set_num_history_items(k, 3);
	Vector<StatisticsDataItem> items(memory_globals::default_allocator());
	for (float v : {1.0f, 2.0f, 3.0f, 4.0f})
		items.push_back(StatisticsDataItem{frame, v});
	s.submit(items);
	EXPECT_EQ((std::vector<float>{2, 3, 4}), history(s.data(k)));

	// Lowering the limit keeps the newest samples: {2, 3, 4} with 5 added and a limit of two
	// leaves {4, 5}.
	s.set_num_history_items(k, 2);
	items.clear();
	items.push_back(StatisticsDataItem{frame, 5.0f});
	s.submit(items);
	EXPECT_EQ((std::vector<float>{4, 5}), history(s.data(k)));

	// A limit of zero stops recording but keeps what is there. The batch still holds 5, so a
	// history still recording two items would have become {5, 5}.
	s.set_num_history_items(k, 0);
	s.submit(items);
	EXPECT_EQ((std::vector<float>{4, 5}), history(s.data(k)));

	s.reset(k);
	EXPECT_TRUE(history(s.data(k)).empty());
	EXPECT_EQ(0.0f, s.data(k).value);
}

TEST(Statistics, fields_are_keyed_by_pointer_and_found_by_text)
{
	StatisticsSetup setup;
	Statistics& s = setup.statistics;
	// Two arrays, not two literals: a compiler may merge equal literals into one address, and then
	// there would be only one field.
	char copy_a[] = "test.twin";
	char copy_b[] = "test.twin";
	Vector<StatisticsDataItem> items(memory_globals::default_allocator());
	items.push_back(StatisticsDataItem{copy_a, 1.0f});
	items.push_back(StatisticsDataItem{copy_b, 2.0f});
	s.submit(items);
	EXPECT_EQ(1.0f, s.data(Statistics::Key(copy_a)).value);
	EXPECT_EQ(2.0f, s.data(Statistics::Key(copy_b)).value);
	Statistics::Key found = s.find("test.twin");
	// Both fields match the text, and which one is found is left open.
	EXPECT_TRUE(found.s == copy_a || found.s == copy_b);
	EXPECT_FALSE(s.find("test.none").exists());

	// Interned names are one permanent copy per text.
	const char* interned = s.intern(copy_a);
	EXPECT_NE(copy_a, interned);
	EXPECT_STREQ("test.twin", interned);
	// The second array has another address but equal text, so it gets the pointer made for the
	// first.
	EXPECT_EQ(interned, s.intern(copy_b));
	EXPECT_EQ(interned, s.name(Statistics::Key(interned)));
}

TEST(Statistics, profiler_counters_become_fields_in_milliseconds)
{
	StatisticsSetup setup;
	Statistics& s = setup.statistics;
	Profiler& p = setup.profiler;
	const char* counter = "test.scope";
	Statistics::Key k = s.add_profile_counter(counter);
	EXPECT_EQ(counter, k.s);
	// Polling before the profiler has seen the scope gives 0, not an error.
	s.poll_profile_counters();
	EXPECT_EQ(0.0f, s.data(k).value);

	Array<ProfilerEvent> events(memory_globals::default_allocator());
	ProfilerEvent e;
	e.name = counter;
	e.type = ProfilerEvent::START;
	e.time = 1000;
	events.push_back(e);
	e.type = ProfilerEvent::STOP;
	// Four milliseconds in profiler ticks: at a frequency of 1,000,000 the scope lasts 4,000
	// ticks. The tolerance below allows for rounding.
	e.time = 1000 + p.frequency() * 4 / 1000;
	events.push_back(e);
	// The order matters: the profiler takes the events, its update works them into the counter,
	// and only then can the poll copy the time into the field.
	p.submit(events);
	p.update();
	s.poll_profile_counters();
	EXPECT_NEAR(4.0f, s.data(k).value, 1e-4f);

	// A name that already has a field watches nothing new.
	Statistics::Key existing = s.add_profile_counter("test.scope");
	EXPECT_EQ(counter, existing.s);
	// Removing the counter takes its field along, and the poll that follows must not bring it
	// back.
	s.remove_profiler_counter(k);
	s.poll_profile_counters();
	EXPECT_FALSE(s.find("test.scope").exists());
}

TEST(Statistics, thread_buffers_reach_the_fields_only_at_submit)
{
	StatisticsSetup setup;
	Statistics& s = setup.statistics;
	Allocator& a = memory_globals::default_allocator();
	statistics::make_thread_statistics(a, s);
	record_statistics(statistics::application_fps, 30.0f);
	record_statistics(statistics::application_fps, 60.0f);
	EXPECT_EQ(0.0f, s.data(Statistics::Key(statistics::application_fps)).value);
	submit_statistics();
	EXPECT_EQ(60.0f, s.data(Statistics::Key(statistics::application_fps)).value);
	// The value alone would pass if only the last sample were kept; the minimum of 30 shows that
	// both buffered samples arrived.
	EXPECT_EQ(30.0f, s.data(Statistics::Key(statistics::application_fps)).min);
	statistics::delete_thread_statistics(a);
	EXPECT_EQ(nullptr, statistics::thread_statistics());
	// The thread's slot can be used again after a delete.
	statistics::make_thread_statistics(a, s);
	statistics::delete_thread_statistics(a);
	EXPECT_STREQ("application.fps", statistics::application_fps);
	EXPECT_STREQ("lua.gc.collection_ms", statistics::lua_gc_collection_ms);
	EXPECT_STREQ("lua.frame_alloc_bytes", statistics::lua_frame_alloc_bytes);
}

TEST(Statistics, console_lists_one_line_per_field)
{
	StatisticsSetup setup;
	Statistics& s = setup.statistics;
	Vector<StatisticsDataItem> items(memory_globals::default_allocator());
	items.push_back(StatisticsDataItem{"test.a", 1.5f});
	items.push_back(StatisticsDataItem{"test.b", 2.0f});
	s.submit(items);
	testing::internal::CaptureStdout();
	s.console_list_fields();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("test.a = 1.500000"));
	EXPECT_NE(std::string::npos, out.find("test.b = 2.000000"));
}

TEST(StatisticsDeathTest, thread_statistics_assertions)
{
	StatisticsSetup setup;
	Allocator& a = memory_globals::default_allocator();
	// Each dying statement runs in a child process, so the test itself goes on. These first three
	// need a thread that has no buffer yet.
	EXPECT_EXIT(record_statistics("x", 1.0f), testing::ExitedWithCode(1), "Assertion failed: statistics::thread_statistics\\(\\)");
	EXPECT_EXIT(submit_statistics(), testing::ExitedWithCode(1), "Assertion failed: statistics::thread_statistics\\(\\)");
	EXPECT_EXIT(statistics::delete_thread_statistics(a), testing::ExitedWithCode(1), "Assertion failed: _thread_statistics");
	// Made outside the dying statement, so the second make finds a buffer in place, and the parent
	// still has its own to delete.
	statistics::make_thread_statistics(a, setup.statistics);
	EXPECT_EXIT(statistics::make_thread_statistics(a, setup.statistics), testing::ExitedWithCode(1),
	            "Assertion failed: !_thread_statistics");
	statistics::delete_thread_statistics(a);
}

TEST(StatisticsThreaded, threads_record_without_locks_and_submit_in_batches)
{
	StatisticsSetup setup;
	Statistics& s = setup.statistics;
	auto work = [&](const char* field) {
		// The buffer belongs to the calling thread, so it is made and deleted inside the worker.
		// The store is shared, and the batches of both threads may arrive at the same time.
		statistics::make_thread_statistics(memory_globals::default_allocator(), s);
		for (int frame_index = 0; frame_index < 50; ++frame_index) {
			// Ten samples per batch and fifty batches count from 0 up to 49 * 10 + 9 = 499.
			for (int i = 0; i < 10; ++i)
				record_statistics(field, static_cast<float>(frame_index * 10 + i));
			submit_statistics();
		}
		statistics::delete_thread_statistics(memory_globals::default_allocator());
	};
	std::thread a(work, "test.thread_a"), b(work, "test.thread_b");
	// Both threads must be finished before the fields are read.
	a.join();
	b.join();
	EXPECT_EQ(499.0f, s.data(s.find("test.thread_a")).value);
	EXPECT_EQ(0.0f, s.data(s.find("test.thread_b")).min);
	EXPECT_EQ(499.0f, s.data(s.find("test.thread_b")).max);
}
