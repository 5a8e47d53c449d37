#include "foundation/timer/time_step_policy.h"

#include "foundation/error/error.h"

#include <algorithm>

namespace kelvaron {

namespace time_step_policy_internal {

// Above the maximum gives the maximum; otherwise below the minimum gives the minimum.
float clamp_step(float v, float min, float max)
{
	if (v > max)
		return max;
	if (v < min)
		return min;
	return v;
}

}  // namespace time_step_policy_internal

using namespace time_step_policy_internal;

TimeStepPolicy::TimeStepPolicy()
    : _mode(VARIABLE), _fixed_fps(0), _throttle_fps(0), _smoothing(true), _smoothing_frames(11),
      _smoothing_outliers(2), _smoothing_lerp(0.1f), _debt_payback_frames(0), _external_min_step(0.0f),
      _external_max_step(0.2f), _external_multiplier(1.0f), _system_min_step(0.0f), _system_max_step(0.2f),
      _num_history(0), _history_cursor(0), _history{}, _debt_accumulator(0.0f), _fixed_step_accumulator(0.0f),
      _last_step(0.0f), _delta(0.0f), _steps(0), _interpolation(0.0f), _jump(0.0f)
{
	set_variable();
	set_no_throttle();
	set_smoothing(11, 2, 0.1f);
	set_external_step_range(0.0f, 0.2f);
	set_external_multiplier(1.0f);
	set_system_step_range(0.0f, 0.2f);
	clear_history();
}

void TimeStepPolicy::set_variable() { _mode = VARIABLE; }

void TimeStepPolicy::set_fixed(unsigned fps)
{
	_mode = FIXED;
	// A rate of 0 would divide by zero in every tick and make the step NaN.
	_fixed_fps = fps < 1 ? 1 : fps;
}

void TimeStepPolicy::set_throttle(unsigned fps) { _throttle_fps = fps; }
void TimeStepPolicy::set_no_throttle() { _throttle_fps = 0; }

void TimeStepPolicy::set_smoothing(unsigned frames, unsigned outliers, float lerp)
{
	_smoothing = true;
	_smoothing_frames = frames;
	_smoothing_outliers = outliers;
	_smoothing_lerp = lerp;
	KV_ASSERT(_smoothing_frames >= 1 && _smoothing_frames <= HISTORY_ITEM_BUFFER_SIZE, "");
	KV_ASSERT(2*_smoothing_outliers + 1 <= _smoothing_frames, "");
	KV_ASSERT(_smoothing_lerp >= 0.0f && _smoothing_lerp <= 1.0f, "");
}

void TimeStepPolicy::set_no_smoothing() { _smoothing = false; }
void TimeStepPolicy::set_debt_payback(unsigned frames) { _debt_payback_frames = frames; }
void TimeStepPolicy::set_no_debt_payback() { _debt_payback_frames = 0; }

void TimeStepPolicy::set_external_step_range(float min, float max)
{
	_external_min_step = min;
	_external_max_step = max;
}

void TimeStepPolicy::set_external_multiplier(float multiplier) { _external_multiplier = multiplier; }

void TimeStepPolicy::set_system_step_range(float min, float max)
{
	_system_min_step = min;
	_system_max_step = max;
}

void TimeStepPolicy::clear_history()
{
	_num_history = 0;
	_history_cursor = 0;
	_debt_accumulator = 0.0f;
	_fixed_step_accumulator = 0.0f;
	_last_step = 0.0f;
}

void TimeStepPolicy::jump(float t) { _jump += t; }

float TimeStepPolicy::smoothed(float d)
{
	// A window that the settings left larger than the buffer after a failed check
	// is held to the buffer, so no sample is written outside it.
	unsigned frames = std::min(_smoothing_frames, HISTORY_ITEM_BUFFER_SIZE);
	if (frames == 0)
		return d;
	if (_num_history >= frames) {
		_history_cursor = (_history_cursor + 1) % frames;
		_history[_history_cursor] = d;
	} else {
		_history[_num_history] = d;
		++_num_history;
	}
	if (_num_history < frames)
		return d;

	float sorted[HISTORY_ITEM_BUFFER_SIZE];
	std::copy(_history, _history + frames, sorted);
	std::sort(sorted, sorted + frames);
	unsigned outliers = std::min(_smoothing_outliers, (frames - 1) / 2);
	float sum = 0.0f;
	for (unsigned i = outliers; i < frames - outliers; ++i)
		sum += sorted[i];
	return sum / static_cast<float>(frames - 2 * outliers);
}

void TimeStepPolicy::tick(float external_delta)
{
	float d = clamp_step(external_delta, _external_min_step, _external_max_step) * _external_multiplier;
	float step = d;
	if (_smoothing)
		step = smoothed(d);
	if (_debt_payback_frames != 0)
		step += _debt_accumulator / static_cast<float>(_debt_payback_frames);
	if (_smoothing && _last_step > 0.0f)
		step = _last_step * (1.0f - _smoothing_lerp) + step * _smoothing_lerp;
	step = clamp_step(step, _system_min_step, _system_max_step);
	_last_step = step;

	if (_mode == FIXED) {
		float fps = static_cast<float>(_fixed_fps);
		_fixed_step_accumulator += step;
		float whole = _fixed_step_accumulator * fps;
		// Limited before the conversion: a float beyond the integer range has no
		// defined conversion.
		unsigned n = 0;
		if (whole >= 2147483647.0f)
			n = 2147483647u;
		else if (whole > 0.0f)
			n = static_cast<unsigned>(static_cast<int>(whole));
		_steps = n;
		_delta = static_cast<float>(n) / fps;
		_fixed_step_accumulator -= _delta;
		_interpolation = std::clamp(_fixed_step_accumulator * fps, 0.0f, 1.0f);
	} else {
		_delta = step;
		_steps = 1;
		_interpolation = 0.0f;
	}

	if (_debt_payback_frames != 0)
		_debt_accumulator += d - _delta;
	_delta += _jump;
	_jump = 0.0f;
}

float TimeStepPolicy::throttle_wait(float elapsed) const
{
	if (_throttle_fps == 0)
		return 0.0f;
	float wait = 1.0f / static_cast<float>(_throttle_fps) - elapsed;
	return wait < 0.0f ? 0.0f : wait;
}

}  // namespace kelvaron
