/*
 * Keeps the state shared by input devices and advances it once a frame. A concrete constructor
 * sizes and names the layout first; after that, update() clears the old edges, lets poll() store
 * new values through the protected setters, and mixes the rumble effects into one level per motor.
 * The device's rumble() then sends those levels, which rumble_value() limits on the way out. Names
 * are hashed to indices, and the other calls work by index.
 */
#include "engine/input/input_controller.h"

#include "foundation/error/error.h"

#include <cmath>

namespace kelvaron {

namespace input_controller_internal {

// 2π as a 32-bit float.
constexpr float TWO_PI = 6.2831855f;

// The share of a phase of the given length that has passed; a phase of no
// length is already over, so it gives its end level instead of 0/0.
float phase_fraction(float elapsed, float length) { return length > 0.0f ? elapsed / length : 1.0f; }

// Guards the envelope arithmetic: with a NaN or infinite phase length, done() would never become
// true and the effect would stay on its motor.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace input_controller_internal

float InputController::RumbleMotorEffect::value() const
{
	using input_controller_internal::phase_fraction;
	const float a = attack, d = decay, s = sustain, r = release;
	float e;
	if (t > a + d + s + r) {
		e = 0.0f;
	} else if (t > a + d + s) {
		float u = phase_fraction(t - (a + d + s), r);
		e = sustain_level * (1.0f - u);
	} else if (t > a + d) {
		e = sustain_level;
	} else if (t > a) {
		float u = phase_fraction(t - a, d);
		e = attack_level * (1.0f - u) + sustain_level * u;
	} else {
		float u = phase_fraction(t, a);
		e = attack_level * u;
	}
	// Frequency 0 means a steady level. Otherwise the sine scales the envelope between 0 and 1,
	// and the quarter-turn shift makes it start at 0 when offset is 0. At frequency 2, t = 0.25
	// gives a phase of 0.25, where the factor peaks at 1.
	if (frequency == 0.0f)
		return e;
	return e * (0.5f + std::sin(input_controller_internal::TWO_PI * (t * frequency + offset - 0.25f)) / 2.0f);
}

InputController::InputController(Allocator& a)
    : _allocator(a), _type(""), _name(""), _category(GAMEPAD), _buttons(a), _button_locale_names(a),
      _button_names(a), _button_indices(a), _pressed_mask(a), _released_mask(a), _last_connected(false),
      _connected(false), _down_threshold(0.5f), _axes(a), _axis_names(a), _axis_dead_zones(a), _axis_indices(a),
      _rumble_effect_id(0), _rumble_enabled(true), _rumble_paused(false), _rumble_motors(a),
      _rumble_motor_names(a), _rumble_motor_indices(a)
{
}

InputController::~InputController() {}

void InputController::update(float dt)
{
	_pressed_mask.clear();
	_released_mask.clear();
	// Must be copied before the poll, so that a connection change made by poll() shows as an edge
	// until the next update.
	_last_connected = _connected;
	poll();
	if (!_rumble_paused) {
		update_rumble(dt);
		// Effects age even while the device is disconnected; only the sending is skipped.
		if (active())
			rumble();
	}
}

void InputController::update_rumble(float dt)
{
	for (RumbleMotor& m : _rumble_motors) {
		float level = m.base_value;
		for (unsigned i = 0; i < m.effects.size();) {
			RumbleMotorEffect& e = m.effects[i];
			e.t += dt;
			if (e.done()) {
				// The next effect moves into position i, so i is not advanced, and e must not be
				// used after this.
				m.effects.erase(m.effects.begin() + i);
				continue;
			}
			level += e.value();
			++i;
		}
		m.value = level;
	}
}

unsigned InputController::button_index(IdString32 s) const
{
	KV_ASSERT_TEXT(has_button(s), "has_button(s)", "");
	// If execution continues past the assert, an unknown name yields 0, which is also a valid
	// index, so callers should ask has_button first.
	return _button_indices.get(s, 0u);
}

unsigned InputController::axis_index(const char* s) const
{
	KV_ASSERT_TEXT(has_axis(s), "has_axis(s)", "");
	return _axis_indices.get(IdString32(s), 0u);
}

unsigned InputController::rumble_motor_index(const char* s) const
{
	KV_ASSERT_TEXT(has_rumble_motor(s), "has_rumble_motor(s)", "");
	return _rumble_motor_indices.get(IdString32(s), 0u);
}

void InputController::set_rumble(unsigned motor, float value)
{
	_rumble_motors[motor].base_value = input_controller_internal::finite_or_zero(value);
}

uint32_t InputController::rumble_effect(unsigned motor, float frequency, float offset, float attack_level,
                                        float sustain_level, float attack, float decay, float sustain, float release)
{
	using input_controller_internal::finite_or_zero;
	RumbleMotorEffect e;
	// One counter serves all motors of the controller, but stopping or querying an effect searches
	// only the motor given.
	e.id = ++_rumble_effect_id;
	e.frequency = finite_or_zero(frequency);
	e.offset = finite_or_zero(offset);
	e.attack_level = finite_or_zero(attack_level);
	e.sustain_level = finite_or_zero(sustain_level);
	e.attack = finite_or_zero(attack);
	e.decay = finite_or_zero(decay);
	e.sustain = finite_or_zero(sustain);
	e.release = finite_or_zero(release);
	e.t = 0.0f;
	_rumble_motors[motor].effects.push_back(e);
	return e.id;
}

void InputController::stop_rumble_effect(unsigned motor, unsigned id)
{
	Vector<RumbleMotorEffect>& effects = _rumble_motors[motor].effects;
	for (unsigned i = 0; i < effects.size(); ++i) {
		if (effects[i].id == id) {
			effects.erase(effects.begin() + i);
			return;
		}
	}
}

bool InputController::is_rumble_effect_playing(unsigned motor, unsigned id) const
{
	for (const RumbleMotorEffect& e : _rumble_motors[motor].effects)
		if (e.id == id)
			return true;
	return false;
}

void InputController::stop_all_rumble_effects(unsigned motor) { _rumble_motors[motor].effects.clear(); }

void InputController::set_rumble_paused(bool paused)
{
	_rumble_paused = paused;
	// The zeros are sent here because update() skips rumble() while paused. Base values and
	// effects are kept, so the first update after resuming rebuilds the levels.
	if (paused && active()) {
		for (RumbleMotor& m : _rumble_motors)
			m.value = 0.0f;
		rumble();
	}
}

void InputController::resize_buttons(unsigned n)
{
	_buttons.resize(n);
	for (float& b : _buttons)
		b = 0.0f;
	_button_locale_names.resize(n);
	_button_names.resize(n);
	// The masks need one bit per button, since set_button marks edges by the same index.
	_pressed_mask.resize(n);
	_released_mask.resize(n);
}

void InputController::name_button(unsigned i, const char* name)
{
	_button_names[i] = name;
	_button_indices[IdString32(name)] = i;
}

void InputController::resize_axes(unsigned n)
{
	_axes.resize(n);
	for (Vector3& v : _axes)
		v = vector3(0.0f, 0.0f, 0.0f);
	_axis_names.resize(n);
	_axis_dead_zones.resize(n);
}

void InputController::name_axis(unsigned i, const char* name, DeadZoneSetting dz)
{
	_axis_names[i] = name;
	_axis_indices[IdString32(name)] = i;
	_axis_dead_zones[i] = dz;
}

void InputController::resize_rumble_motors(unsigned n)
{
	_rumble_motors.resize(n);
	_rumble_motor_names.resize(n);
}

void InputController::name_rumble_motor(unsigned i, const char* name)
{
	_rumble_motor_names[i] = name;
	_rumble_motor_indices[IdString32(name)] = i;
}

void InputController::set_button(unsigned i, float value)
{
	// An edge is a crossing of the threshold between the stored and the new value. At 0.5, going
	// from 0.4 to 0.7 marks a press, and 0.7 to 0.9 marks nothing.
	bool down_now = value >= _down_threshold;
	bool down_before = _buttons[i] >= _down_threshold;
	_buttons[i] = value;
	if (down_now && !down_before)
		_pressed_mask.set(i);
	if (down_before && !down_now)
		_released_mask.set(i);
}

float InputController::rumble_value(unsigned i) const
{
	if (!_rumble_enabled)
		return 0.0f;
	float v = _rumble_motors[i].value;
	// Written as a negated comparison so that NaN, which fails every ordering test, also ends up
	// as 0.
	if (!(v > 0.0f))
		return 0.0f;
	return v < 1.0f ? v : 1.0f;
}

// Drops the input without marking releases. A button still held at the next poll then counts as
// newly pressed, because its stored value is 0.
void InputController::flush_state()
{
	for (float& b : _buttons)
		b = 0.0f;
	for (Vector3& v : _axes)
		v = vector3(0.0f, 0.0f, 0.0f);
	_pressed_mask.clear();
	_released_mask.clear();
}

}  // namespace kelvaron
