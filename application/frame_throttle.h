#pragma once
// Holds a frame back until the time-step policy's throttle frame time has
// passed, sleeping in whole milliseconds and re-measuring after each sleep.

#include "foundation/timer/time_step_policy.h"
#include "foundation/timer/timer.h"

namespace kelvaron {

using SleepMicrosecondsF = void (*)(unsigned microseconds);

// `dt` is the frame time measured so far; `time` the stamp it was measured up
// to, renewed by every measurement. Returns the frame time including the wait,
// never below the throttle's target when one is set.
float throttle_frame_time(const TimeStepPolicy& policy, float dt, OpaqueTime& time, SleepMicrosecondsF sleep);

}  // namespace kelvaron
