#pragma once
// Puts culling counters in the order of their names' addresses, so that the
// counters of one name lie together. The renderer adds the same counters in
// the same order frame after frame: the order found for one frame's names is
// kept and used again while the names come as they came then, and a sort is
// needed only when they change.

#include "engine/culling/culling_statistics.h"
#include "foundation/collection/array.h"

#include <cstdint>

namespace kelvaron {

class Allocator;

namespace hud {

class CounterOrder {
public:
	using Counter = culling::CullingStatistics::Counter;

	explicit CounterOrder(Allocator& a) : _names(a), _order(a), _sorted(a) {}

	// Counters of one name keep no particular order among themselves.
	void sort(Array<Counter>& counters);

private:
	// The names of the counters last sorted, as they came, and where each went.
	Array<const char*> _names;
	Array<uint32_t> _order;
	Array<Counter> _sorted;
};

}  // namespace hud

}  // namespace kelvaron
