#include "application/utility/average_float.h"

namespace kelvaron {

void AverageFloat::add_time(float dt)
{
	_accumulator_t += dt;
	// Dividing by the elapsed time rather than the nominal window keeps the rate
	// right when frames overshoot the window.
	if (_accumulator_t > _accumulation_time) {
		_value = _accumulator / _accumulator_t;
		_accumulator = 0.0f;
		_accumulator_t = 0.0f;
	}
}

}  // namespace kelvaron
