#pragma once
// A budget for loops that do a little work per pass until a time limit, with a
// minimum and a maximum number of passes.

#include <cstdint>

namespace kelvaron {

class TimeSlice {
public:
	// The time starts now.
	TimeSlice(float seconds, int min_loops, int max_loops);
	// Counts one pass; true once the loop should stop: never within min_loops
	// passes, always after max_loops, in between when the time is up.
	bool done();

private:
	int64_t _stop_at;
	int32_t _n;
	int32_t _min_loops;
	int32_t _max_loops;
};

}  // namespace kelvaron
