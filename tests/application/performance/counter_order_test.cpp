// The order culling counters are shown in: by their names' addresses, kept
// from frame to frame while the names come as before, found again when they
// change.

#include "application/performance/counter_order.h"

#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

using namespace kelvaron;

namespace counter_order_test {

using Counter = hud::CounterOrder::Counter;

// Each run of one name and its sum, in the order the runs lie: what the
// culling page makes its rows of.
std::vector<std::pair<const char*, uint32_t>> runs(const Array<Counter>& counters)
{
	std::vector<std::pair<const char*, uint32_t>> out;
	for (const Counter& c : counters) {
		if (out.empty() || out.back().first != c.name)
			out.push_back({c.name, 0});
		out.back().second += c.value;
	}
	return out;
}

// The runs a map of sums by name address gives.
std::vector<std::pair<const char*, uint32_t>> expected_runs(const std::vector<Counter>& counters)
{
	std::map<const char*, uint32_t, std::less<const char*>> sums;
	for (const Counter& c : counters)
		sums[c.name] += c.value;
	return {sums.begin(), sums.end()};
}

}  // namespace counter_order_test

using namespace counter_order_test;

TEST(CounterOrder, counters_of_a_name_lie_together_in_address_order_through_frames_whose_names_change)
{
	static const char names[5][4] = {"a", "b", "c", "d", "e"};
	const char* const a = names[0];
	const char* const b = names[1];
	const char* const c = names[2];
	const char* const d = names[3];
	const char* const e = names[4];
	// Frame after frame: the same names twice (the kept order), the same
	// names with other values, then names that moved, one more, one fewer,
	// none, and already in order.
	const std::vector<std::vector<Counter>> frames = {
	    {{d, 1}, {b, 2}, {d, 3}, {a, 4}, {e, 5}},
	    {{d, 1}, {b, 2}, {d, 3}, {a, 4}, {e, 5}},
	    {{d, 10}, {b, 20}, {d, 30}, {a, 40}, {e, 50}},
	    {{b, 1}, {d, 2}, {d, 3}, {a, 4}, {e, 5}},
	    {{b, 1}, {d, 2}, {d, 3}, {a, 4}, {e, 5}, {c, 6}},
	    {{b, 1}, {d, 2}, {d, 3}, {a, 4}, {e, 5}},
	    {},
	    {{a, 1}, {b, 2}, {b, 3}},
	    {{d, 1}, {b, 2}, {d, 3}, {a, 4}, {e, 5}},
	};
	hud::CounterOrder order(memory_globals::default_allocator());
	for (size_t f = 0; f < frames.size(); ++f) {
		Array<Counter> counters(memory_globals::default_allocator());
		for (const Counter& k : frames[f])
			counters.push_back(k);
		order.sort(counters);
		EXPECT_EQ(expected_runs(frames[f]), runs(counters)) << "frame " << f;
	}
}
