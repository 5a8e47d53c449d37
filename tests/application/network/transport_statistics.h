#pragma once
// The calling thread's statistics, as the application sets them up, for the
// tests of transports: their fields are read by name.

#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "tests/foundation/thread/threading_setup.h"

namespace kelvaron::test {

struct TransportStatistics {
	ThreadingSetup threading;
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
	Statistics statistics{memory_globals::default_allocator(), profiler};
	TransportStatistics() { statistics::make_thread_statistics(memory_globals::default_allocator(), statistics); }
	~TransportStatistics() { statistics::delete_thread_statistics(memory_globals::default_allocator()); }
	float value(const char* field)
	{
		submit_statistics();
		Statistics::Key k = statistics.find(field);
		return k.exists() ? statistics.data(k).value : -1.0f;
	}
};

}  // namespace kelvaron::test
