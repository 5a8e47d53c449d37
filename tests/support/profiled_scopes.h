#pragma once
// The names of the profiler scopes that a piece of work opens on the calling
// thread, however short they are: a profiler whose stall threshold is 0 reports
// every scope of the batch, and its report is read back from the log.

#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/thread_profiler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kelvaron::test {

// Innermost scopes first, as the stall report lists them (by the order they
// closed); the scope the helper opens around the work is the last one.
template <class F>
std::vector<std::string> profiled_scopes(ThreadManager& tm, F work)
{
	Profiler profiler(memory_globals::debug_allocator(), tm);
	profiler.set_stall_warning_threshold(0.0f);
	profiler::make_thread_profiler(memory_globals::debug_allocator(), profiler);
	testing::internal::CaptureStdout();
	{
		Profile around("profiled_scopes");
		work();
	}
	std::string out = testing::internal::GetCapturedStdout();
	profiler::delete_thread_profiler(memory_globals::debug_allocator());

	// Each scope is a line of its own, "<indent><name> <duration> ms", after the
	// report's first line.
	std::vector<std::string> names;
	std::istringstream lines(out.substr(out.find("[Profiler] Stall:") == std::string::npos ? out.size()
	                                                                                         : out.find("Stall:")));
	std::string line;
	std::getline(lines, line);
	while (std::getline(lines, line)) {
		size_t start = line.find_first_not_of(' ');
		if (start == 0 || start == std::string::npos || line.size() < 3 || line.compare(line.size() - 3, 3, " ms"))
			break;
		std::string scope = line.substr(start, line.size() - 3 - start);
		names.push_back(scope.substr(0, scope.rfind(' ')));
	}
	return names;
}

}  // namespace kelvaron::test
