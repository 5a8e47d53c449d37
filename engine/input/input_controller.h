#pragma once
// InputController: the base of every input device. Named buttons with values
// from 0 to 1 and per-frame edges, named axes read through dead zones, named
// rumble motors driven by a base level plus timed envelope effects, and a
// connection state with one-frame edges.

#include "engine/input/input_utility.h"
#include "foundation/collection/bit_mask.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_functors.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

class InputController {
public:
	enum Category : int32_t { GAMEPAD = 0, TOUCH_PANEL = 1, MOUSE = 2, KEYBOARD = 3 };

	// One envelope of a motor: rise to attack_level, move to sustain_level, hold,
	// fall to 0; optionally oscillating. Times in seconds.
	struct RumbleMotorEffect {
		uint32_t id = 0;
		float frequency = 0.0f;
		float offset = 0.0f;
		float attack_level = 1.0f;
		float sustain_level = 1.0f;
		float attack = 0.0f;
		float decay = 0.0f;
		float sustain = 0.0f;
		float release = 0.0f;
		float t = 0.0f;

		bool done() const { return t > attack + decay + sustain + release; }
		// The level the effect adds at its age t.
		float value() const;
	};

	struct RumbleMotor {
		explicit RumbleMotor(Allocator& a) : effects(a), base_value(0.0f), value(0.0f) {}
		Vector<RumbleMotorEffect> effects;
		float base_value;
		float value;
	};

	explicit InputController(Allocator& a);
	virtual ~InputController();

	// One frame: edges cleared, the device polled, rumble advanced and sent.
	virtual void update(float dt);
	virtual void poll() = 0;
	// Sends the motor levels to the device.
	virtual void rumble() {}

	const char* type() const { return _type; }
	const char* name() const { return _name; }
	Category category() const { return _category; }

	unsigned num_buttons() const { return _buttons.size(); }
	float button(unsigned i) const { return _buttons[i]; }
	const BitMask& pressed() const { return _pressed_mask; }
	const BitMask& released() const { return _released_mask; }
	const char* button_name(unsigned i) const { return _button_names[i].c_str(); }
	const char* button_locale_name(unsigned i) const { return _button_locale_names[i].c_str(); }
	bool has_button(IdString32 s) const { return _button_indices.has(s); }
	unsigned button_index(IdString32 s) const;
	void set_down_threshold(float t) { _down_threshold = t; }
	float down_threshold() const { return _down_threshold; }

	unsigned num_axes() const { return _axes.size(); }
	Vector3 axis(unsigned i) const { return handle_dead_zone(_axes[i], _axis_dead_zones[i]); }
	Vector3 axis(unsigned i, DeadZoneSetting dz) const { return handle_dead_zone(_axes[i], dz); }
	const char* axis_name(unsigned i) const { return _axis_names[i].c_str(); }
	bool has_axis(const char* name) const { return _axis_indices.has(IdString32(name)); }
	unsigned axis_index(const char* name) const;
	DeadZoneSetting dead_zone(unsigned i) const { return _axis_dead_zones[i]; }
	void set_dead_zone(unsigned i, DeadZoneSetting dz) { _axis_dead_zones[i] = dz; }

	unsigned num_rumble_motors() const { return _rumble_motors.size(); }
	const char* rumble_motor_name(unsigned i) const { return _rumble_motor_names[i].c_str(); }
	bool has_rumble_motor(const char* name) const { return _rumble_motor_indices.has(IdString32(name)); }
	unsigned rumble_motor_index(const char* name) const;
	void set_rumble_enabled(bool enabled) { _rumble_enabled = enabled; }
	// A value that is not a finite number counts as 0.
	void set_rumble(unsigned motor, float value);
	// Starts an effect and returns its id (ids count up per controller, from 1).
	// Parameters that are not finite numbers count as 0.
	uint32_t rumble_effect(unsigned motor, float frequency, float offset, float attack_level, float sustain_level,
	                       float attack, float decay, float sustain, float release);
	void stop_rumble_effect(unsigned motor, unsigned id);
	bool is_rumble_effect_playing(unsigned motor, unsigned id) const;
	void stop_all_rumble_effects(unsigned motor);
	// Pausing an active controller silences its motors at once; while paused
	// effects do not age.
	void set_rumble_paused(bool paused);
	bool is_rumble_paused() const { return _rumble_paused; }

	bool active() const { return _connected; }
	bool connected() const { return _connected && !_last_connected; }
	bool disconnected() const { return _last_connected && !_connected; }

	InputController(const InputController&) = delete;
	InputController& operator=(const InputController&) = delete;

protected:
	// Layout, fixed by the concrete constructor.
	void resize_buttons(unsigned n);
	void name_button(unsigned i, const char* name);
	void resize_axes(unsigned n);
	void name_axis(unsigned i, const char* name, DeadZoneSetting dz);
	void resize_rumble_motors(unsigned n);
	void name_rumble_motor(unsigned i, const char* name);

	// What the poll stores.
	void set_connected(bool connected) { _connected = connected; }
	void set_button(unsigned i, float value);
	void set_axis_value(unsigned i, const Vector3& v) { _axes[i] = v; }
	// The level to send to motor i: 0 while rumble is disabled, else the
	// motor's level clamped to [0, 1] (a level that is no number gives 0).
	float rumble_value(unsigned i) const;
	void flush_state();

	Allocator& _allocator;
	const char* _type;
	const char* _name;
	Category _category;

private:
	void update_rumble(float dt);

	Vector<float> _buttons;
	Vector<DynamicString> _button_locale_names;
	Vector<DynamicString> _button_names;
	HashMap<IdString32, unsigned, idstring_hash> _button_indices;
	BitMask _pressed_mask;
	BitMask _released_mask;
	bool _last_connected;
	bool _connected;
	float _down_threshold;
	Vector<Vector3> _axes;
	Vector<DynamicString> _axis_names;
	Vector<DeadZoneSetting> _axis_dead_zones;
	HashMap<IdString32, unsigned, idstring_hash> _axis_indices;
	uint32_t _rumble_effect_id;
	bool _rumble_enabled;
	bool _rumble_paused;
	Vector<RumbleMotor> _rumble_motors;
	Vector<DynamicString> _rumble_motor_names;
	HashMap<IdString32, unsigned, idstring_hash> _rumble_motor_indices;
};

}  // namespace kelvaron
