#include "foundation/timer/timer.h"

#include "foundation/thread/thread_platform.h"

namespace kelvaron::timer {

double unsafe_delta(OpaqueTime& t)
{
	int64_t frequency = thread_platform::counter_frequency();
	int64_t now = thread_platform::read_counter();
	double seconds = static_cast<double>(now - t.QuadPart) / static_cast<double>(frequency);
	t.QuadPart = now;
	return seconds;
}

double delta(OpaqueTime& t) { return unsafe_delta(t); }

}  // namespace kelvaron::timer
