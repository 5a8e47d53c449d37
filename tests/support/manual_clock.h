#pragma once
// The test's own clock: while one exists, the calling thread's time-stamp
// counter (and with it timer::delta and every time step taken from it) stands
// still and moves only when the test advances it. Other threads keep real time.

#include "platform/kernel/kernel.h"

#include <cstdint>

namespace kelvaron::test {

class ManualClock {
public:
	ManualClock() : _was_on(platform::kernel::manual_tsc()) { platform::kernel::set_manual_tsc(true); }
	~ManualClock() { platform::kernel::set_manual_tsc(_was_on); }

	// Rounded to whole counter ticks (nanoseconds).
	void advance(double seconds)
	{
		const double ticks = seconds * static_cast<double>(platform::kernel::get_tsc_frequency());
		platform::kernel::advance_manual_tsc(static_cast<uint64_t>(ticks + 0.5));
	}

	ManualClock(const ManualClock&) = delete;
	ManualClock& operator=(const ManualClock&) = delete;

private:
	bool _was_on;
};

}  // namespace kelvaron::test
