#include "foundation/timer/time_slice.h"

#include "foundation/thread/thread_platform.h"

namespace kelvaron {

TimeSlice::TimeSlice(float seconds, int min_loops, int max_loops) : _n(0), _min_loops(min_loops), _max_loops(max_loops)
{
	float frequency = static_cast<float>(thread_platform::counter_frequency());
	_stop_at = thread_platform::read_counter() + static_cast<int64_t>(seconds * frequency);
}

bool TimeSlice::done()
{
	++_n;
	if (_n <= _min_loops)
		return false;
	if (_n > _max_loops)
		return true;
	return thread_platform::read_counter() > _stop_at;
}

}  // namespace kelvaron
