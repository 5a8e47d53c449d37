#pragma once
// Time-stamp-counter readings, the seconds between them, and a simulated clock
// advanced by explicit steps.

#include <cstdint>

namespace kelvaron {

// A time-stamp counter reading.
struct OpaqueTime {
	int64_t QuadPart = 0;
};

namespace timer {

// Seconds since the stamp `t`, which is renewed to now. A zero stamp measures from
// the counter's origin, so owners take one reading first.
double delta(OpaqueTime& t);
// The same (delta calls it).
double unsafe_delta(OpaqueTime& t);

}  // namespace timer

// Advances only by tick: t() is the sum of the steps given.
class Timer {
public:
	explicit Timer(float t = 0.0f) : _delta(0.0f), _t(t) {}
	void tick(float dt)
	{
		_delta = dt;
		_t += dt;
	}
	// Puts the clock at `t` with the last step `delta`, for a clock that follows another.
	void set(float delta, float t)
	{
		_delta = delta;
		_t = t;
	}
	float t() const { return _t; }
	float delta() const { return _delta; }

private:
	float _delta;
	float _t;
};

}  // namespace kelvaron
