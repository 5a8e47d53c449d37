#pragma once
// A surface material: frictions, restitution and how two materials combine.
// When the two materials of a contact combine differently, the mode with the
// larger number wins (AVERAGE < MIN < MULTIPLY < MAX). The solver underneath
// has one friction coefficient: contacts use the combined dynamic friction;
// the static friction is kept and read back.

#include "platform/physics/base.h"

namespace platform::physics {

class Physics;

struct CombineMode {
	enum Enum : int { AVERAGE = 0, MIN = 1, MULTIPLY = 2, MAX = 3 };
};

class Material : public RefCounted {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t == ConcreteType::MATERIAL; }

	// Values that are not finite, negative, or a restitution above 1 are
	// reported as invalid parameters and not applied.
	void set_dynamic_friction(float v);
	float get_dynamic_friction() const { return _dynamic_friction; }
	void set_static_friction(float v);
	float get_static_friction() const { return _static_friction; }
	void set_restitution(float v);
	float get_restitution() const { return _restitution; }
	void set_friction_combine_mode(CombineMode::Enum mode);
	CombineMode::Enum get_friction_combine_mode() const { return _friction_combine; }
	void set_restitution_combine_mode(CombineMode::Enum mode);
	CombineMode::Enum get_restitution_combine_mode() const { return _restitution_combine; }

	void* user_data = nullptr;

	Material(Physics& physics, float static_friction, float dynamic_friction, float restitution);

protected:
	void on_last_reference() override;

private:
	Physics& _physics;
	float _static_friction;
	float _dynamic_friction;
	float _restitution;
	CombineMode::Enum _friction_combine = CombineMode::AVERAGE;
	CombineMode::Enum _restitution_combine = CombineMode::AVERAGE;
};

// The value of two materials' values a and b combined by the winning mode.
float combine_material_values(CombineMode::Enum mode_a, CombineMode::Enum mode_b, float a, float b);

}  // namespace platform::physics
