/*
 * Creates materials, guards their values and combines the values of two surfaces. Creation and the
 * setters share the same range checks, so a material made through create_material starts within
 * the limits that the setters keep. The physics object lists each material it creates, and the
 * material has itself forgotten there when its last reference goes.
 */
#include "platform/physics/material.h"

#include "platform/physics/kit_support.h"
#include "platform/physics/physics.h"

#include <algorithm>
#include <cmath>

namespace platform::physics {

namespace material_internal {

// Friction has no upper bound: 1.5 is accepted, while NaN and infinity are not.
bool valid_friction(float v) { return std::isfinite(v) && v >= 0; }
bool valid_restitution(float v) { return std::isfinite(v) && v >= 0 && v <= 1; }
// An enum can carry any integer through a cast, so the range is checked.
bool valid_mode(CombineMode::Enum m) { return m >= CombineMode::AVERAGE && m <= CombineMode::MAX; }

}  // namespace material_internal

// Stores the values unchecked; create_material checks them before it gets here.
Material::Material(Physics& physics, float static_friction, float dynamic_friction, float restitution)
    : RefCounted(ConcreteType::MATERIAL), _physics(physics), _static_friction(static_friction),
      _dynamic_friction(dynamic_friction), _restitution(restitution)
{
}

void Material::on_last_reference()
{
	// Comes before the destruction, while the pointer handed to the physics object still refers to
	// a live material.
	_physics.forget(this);
	detail::destroy(this);
}

void Material::set_dynamic_friction(float v)
{
	if (!material_internal::valid_friction(v)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Material::set_dynamic_friction: invalid value %g", v);
		return;
	}
	_dynamic_friction = v;
}

void Material::set_static_friction(float v)
{
	if (!material_internal::valid_friction(v)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Material::set_static_friction: invalid value %g", v);
		return;
	}
	_static_friction = v;
}

void Material::set_restitution(float v)
{
	if (!material_internal::valid_restitution(v)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Material::set_restitution: invalid value %g", v);
		return;
	}
	_restitution = v;
}

void Material::set_friction_combine_mode(CombineMode::Enum mode)
{
	if (!material_internal::valid_mode(mode)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Material::set_friction_combine_mode: invalid mode %d", mode);
		return;
	}
	_friction_combine = mode;
}

void Material::set_restitution_combine_mode(CombineMode::Enum mode)
{
	if (!material_internal::valid_mode(mode)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Material::set_restitution_combine_mode: invalid mode %d", mode);
		return;
	}
	_restitution_combine = mode;
}

float combine_material_values(CombineMode::Enum mode_a, CombineMode::Enum mode_b, float a, float b)
{
	// The larger mode number wins whichever side it comes from, so swapping the two materials
	// gives the same result. AVERAGE with MULTIPLY on 0.5 and 0.8 multiplies, giving 0.4; AVERAGE
	// on both sides would give 0.65.
	switch (std::max(mode_a, mode_b)) {
	case CombineMode::MIN: return std::min(a, b);
	case CombineMode::MULTIPLY: return a * b;
	case CombineMode::MAX: return std::max(a, b);
	// AVERAGE lands here, as does a number that matches no mode.
	default: return (a + b) * 0.5f;
	}
}

Material* Physics::create_material(float static_friction, float dynamic_friction, float restitution)
{
	using namespace material_internal;
	// One bad value refuses the whole material, before any memory is taken.
	if (!valid_friction(static_friction) || !valid_friction(dynamic_friction) || !valid_restitution(restitution)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
		                  "Physics::create_material: invalid values (static %g, dynamic %g, restitution %g)",
		                  static_friction, dynamic_friction, restitution);
		return nullptr;
	}
	Material* m = detail::make<Material>("Material", *this, static_friction, dynamic_friction, restitution);
	if (m)
		_materials.push_back(m);
	// Null here means that no memory was had; such a material is not put on the list.
	return m;
}

}  // namespace platform::physics
