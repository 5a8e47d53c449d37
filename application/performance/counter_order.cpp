/*
 * Sorts counters by name address, reusing the last permutation while the names arrive unchanged.
 */
#include "application/performance/counter_order.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace kelvaron::hud {

void CounterOrder::sort(Array<Counter>& counters)
{
	// std::less gives a total order even for pointers into unrelated strings, which a plain < does
	// not promise.
	const auto by_name = [](const Counter& a, const Counter& b) { return std::less<const char*>()(a.name, b.name); };
	if (std::is_sorted(counters.begin(), counters.end(), by_name))
		return;
	const uint32_t n = counters.size();
	bool same = _names.size() == n;
	for (uint32_t i = 0; same && i < n; ++i)
		same = _names[i] == counters[i].name;
	if (!same) {
		_names.resize(n);
		_order.resize(n);
		for (uint32_t i = 0; i < n; ++i) {
			_names[i] = counters[i].name;
			_order[i] = i;
		}
		std::sort(_order.begin(), _order.end(),
		          [this](uint32_t a, uint32_t b) { return std::less<const char*>()(_names[a], _names[b]); });
	}
	_sorted.resize(n);
	// _order[i] is the index a counter comes from: names at addresses 30, 10, 20 give 1, 2, 0.
	for (uint32_t i = 0; i < n; ++i)
		_sorted[i] = counters[_order[i]];
	memcpy(static_cast<void*>(counters.begin()), _sorted.begin(), sizeof(Counter) * n);
}

}  // namespace kelvaron::hud
