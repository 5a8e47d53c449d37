#include "application/frame_throttle.h"

namespace kelvaron {

// A wait of less than a millisecond sleeps 0 and spins on the counter, so the
// frame ends on its target rather than a whole millisecond early.
float throttle_frame_time(const TimeStepPolicy& policy, float dt, OpaqueTime& time, SleepMicrosecondsF sleep)
{
	for (float wait = policy.throttle_wait(dt); wait > 0.0f; wait = policy.throttle_wait(dt)) {
		unsigned milliseconds = static_cast<unsigned>(wait * 1000.0f);
		sleep(milliseconds * 1000);
		dt += static_cast<float>(timer::delta(time));
	}
	return dt;
}

}  // namespace kelvaron
