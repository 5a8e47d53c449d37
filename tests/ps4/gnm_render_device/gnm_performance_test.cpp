/*
 * Checks the arithmetic behind GPU timing and counters, then a whole profiler report. Counter
 * snapshots are paired by name from start to stop and summed, GPU ticks are converted to processor
 * time, and timestamps written to labels become profiler events. The report test needs threads, a
 * profiler and GNM heaps set up before the GNMProfiler that uses them.
 */
#include "ps4/gnm_render_device/gnm_performance.h"

#include "foundation/profiler/profiler.h"
#include "platform/gnm/gpu.h"
#include "platform/kernel/kernel.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvaron;

namespace {

GNMStatistics draws(uint32_t n)
{
	GNMStatistics s;
	s.draw = n;
	return s;
}

}  // namespace

TEST(GnmStatistics, a_scope_sums_its_complete_pairs)
{
	GNMScopedStatistics s(memory_globals::default_allocator());
	s.add("a", draws(1), GNMStatisticsEvent::START);
	s.add("b", draws(2), GNMStatisticsEvent::START);
	s.add("a", draws(5), GNMStatisticsEvent::STOP);
	s.add("a", draws(7), GNMStatisticsEvent::START);
	s.add("a", draws(8), GNMStatisticsEvent::STOP);
	// The two pairs of "a" give (5 - 1) + (8 - 7) = 5; the start of "b" between them does not
	// disturb the pairing.
	EXPECT_EQ(5u, s.scope("a").draw);
	EXPECT_EQ(0u, s.scope("b").draw) << "no complete pair";
	EXPECT_EQ(0u, s.scope("c").draw);

	// A scope across two chunks: the second chunk's counters start at zero and
	// are merged with the first chunk's total added.
	GNMScopedStatistics first(memory_globals::default_allocator());
	first.add("x", draws(6), GNMStatisticsEvent::START);
	GNMScopedStatistics second(memory_globals::default_allocator());
	second.add("x", draws(4), GNMStatisticsEvent::STOP);
	GNMScopedStatistics frame(memory_globals::default_allocator());
	frame.merge(first, GNMStatistics());
	// The stop counts as 4 + 8 = 12, so the pair gives 12 - 6 = 6.
	frame.merge(second, draws(8));
	EXPECT_EQ(6u, frame.scope("x").draw);
}

TEST(GnmProfiler, gpu_ticks_become_processor_time)
{
	uint64_t f = platform::kernel::get_tsc_frequency();
	// 800000000 ticks make one second, so the result is the base of 1000 plus f. Multiplying a
	// minute of ticks by f first would pass 64 bits once f is above about 384 million.
	EXPECT_EQ(1000 + f, gpu_to_cpu_time(800000000, 1000, f));
	EXPECT_EQ(1000u, gpu_to_cpu_time(0, 1000, f));
	// A minute of GPU time does not overflow.
	EXPECT_EQ(60 * f, gpu_to_cpu_time(60ull * 800000000, 0, f));
}

TEST(GnmProfiler, a_frame_is_reported_with_an_open_scope_closed)
{
	test::ThreadingSetup threading;
	Profiler profiler(memory_globals::debug_allocator(), *threading.manager);
	test::GnmHeaps heaps;
	GNMProfiler p(3, memory_globals::default_allocator());
	uint64_t* stamps = p.allocate_timestamps(3);
	ASSERT_NE(nullptr, stamps);
	const char* names[3] = {"GNM", "pass", "GNM"};
	const uint32_t types[3] = {GNMProfiler::Event::START, GNMProfiler::Event::START, GNMProfiler::Event::STOP};
	for (uint32_t i = 0; i < 3; ++i) {
		platform::gnm::write_label(stamps + i, 1000 + 800000000ull * i);
		GNMProfiler::Event e{types[i], names[i], stamps + i};
		p.append_events(&e, 1);
	}
	// The oldest frame kept is reported: two flips on, frame 0 is it.
	p.flip();
	p.flip();
	// Drops what was recorded so far, so the list read below starts with the report.
	profiler.clear_events();
	p.report(profiler);
	std::vector<std::string> seen;
	{
		CriticalSectionHolder hold(profiler.events_cs());
		for (const ProfilerEvent& e : profiler.events())
			if (e.thread_hash.value == 0xF1000)
				seen.push_back(std::to_string(e.type) + e.name);
	}
	// Type 0 is a start and 1 a stop. The nameless stop at the end evens out two starts against
	// one recorded stop.
	EXPECT_EQ((std::vector<std::string>{"0GNM", "0pass", "1GNM", "1"}), seen);
	EXPECT_TRUE(p.events(0).empty());
}
