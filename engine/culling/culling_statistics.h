#pragma once
// Named counters that culling and render jobs append from any thread while a
// frame is culled and drawn; collected and cleared when the frame is presented.

#include "foundation/collection/array.h"
#include "foundation/thread/critical_section.h"

#include <cstdint>

namespace kelvaron::culling {

class CullingStatistics {
public:
	// The name is kept as a pointer: callers pass texts that outlive the frame.
	struct Counter {
		const char* name;
		uint32_t value;
	};
	using Counters = Array<Counter>;

	explicit CullingStatistics(Allocator& a) : _counters(a) {}

	// Counters of equal name are kept apart, in the order they came.
	void add_counter(const char* name, uint32_t value)
	{
		CriticalSectionHolder holder(_cs);
		_counters.push_back(Counter{name, value});
	}
	void reset()
	{
		CriticalSectionHolder holder(_cs);
		_counters.resize(0);
	}
	void retrieve_counters(Counters* dest)
	{
		CriticalSectionHolder holder(_cs);
		*dest = _counters;
	}

	CullingStatistics(const CullingStatistics&) = delete;
	CullingStatistics& operator=(const CullingStatistics&) = delete;

private:
	CriticalSection _cs;
	Counters _counters;
};

}  // namespace kelvaron::culling
