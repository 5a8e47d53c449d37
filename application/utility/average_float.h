#pragma once
// A rate measured over time windows: the samples added during a window divided
// by the time that window really took (bytes per second and the like).

namespace kelvaron {

class AverageFloat {
public:
	explicit AverageFloat(float accumulation_time)
	    : _value(0.0f), _accumulator(0.0f), _accumulator_t(0.0f), _accumulation_time(accumulation_time)
	{
	}

	void add(float value) { _accumulator += value; }
	void add_time(float dt);
	void add(float value, float dt)
	{
		add(value);
		add_time(dt);
	}
	float value() const { return _value; }

private:
	float _value;
	float _accumulator;
	float _accumulator_t;
	float _accumulation_time;
};

}  // namespace kelvaron
