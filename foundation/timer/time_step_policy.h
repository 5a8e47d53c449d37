#pragma once
// Turns the measured frame time into the time step the game simulates: clamping,
// scaling, smoothing, debt payback, blending and optional fixed steps; also tells
// the frame loop how long to wait to throttle the frame rate.

namespace kelvaron {

class TimeStepPolicy {
public:
	enum Mode { VARIABLE = 0, FIXED = 1 };
	static constexpr unsigned HISTORY_ITEM_BUFFER_SIZE = 31;

	// Variable steps, no throttle, smoothing over 11 frames dropping 2 outliers,
	// both step ranges [0, 0.2] seconds.
	TimeStepPolicy();

	void set_variable();
	// fps at least 1.
	void set_fixed(unsigned fps);
	void set_throttle(unsigned fps);
	void set_no_throttle();
	// The window keeps its samples across these two.
	void set_smoothing(unsigned frames, unsigned outliers, float lerp);
	void set_no_smoothing();
	// Drift between measured and simulated time is paid back over this many frames.
	void set_debt_payback(unsigned frames);
	void set_no_debt_payback();
	// Clamps the measured time (seconds), before scaling.
	void set_external_step_range(float min, float max);
	void set_external_multiplier(float multiplier);
	// Clamps the step the game gets (seconds).
	void set_system_step_range(float min, float max);
	// Empties the smoothing window and the accumulators.
	void clear_history();
	// The next step is longer by t, once.
	void jump(float t);

	// One frame's measured time in seconds; sets delta, steps and interpolation.
	void tick(float external_delta);
	// Seconds still to wait before the frame may start; 0 without a throttle.
	float throttle_wait(float elapsed) const;

	// The time to simulate this frame: with fixed steps, steps() steps of 1/fps.
	float delta() const { return _delta; }
	// With fixed steps: how many to simulate this frame (1 otherwise), and the
	// fraction of a step left over (0 to 1; 0 otherwise).
	unsigned steps() const { return _steps; }
	float interpolation() const { return _interpolation; }
	Mode mode() const { return _mode; }
	unsigned fixed_fps() const { return _fixed_fps; }
	// 0 without a throttle.
	unsigned throttle_fps() const { return _throttle_fps; }
	bool smoothing() const { return _smoothing; }

private:
	float smoothed(float d);

	Mode _mode;
	unsigned _fixed_fps;
	unsigned _throttle_fps;
	bool _smoothing;
	unsigned _smoothing_frames;
	unsigned _smoothing_outliers;
	float _smoothing_lerp;
	unsigned _debt_payback_frames;
	float _external_min_step, _external_max_step;
	float _external_multiplier;
	float _system_min_step, _system_max_step;
	unsigned _num_history;
	unsigned _history_cursor;
	float _history[HISTORY_ITEM_BUFFER_SIZE];
	float _debt_accumulator;
	float _fixed_step_accumulator;
	float _last_step;
	float _delta;
	unsigned _steps;
	float _interpolation;
	float _jump;
};

}  // namespace kelvaron
