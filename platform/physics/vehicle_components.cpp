/*
 * Stores the per-wheel data a drive is set up from, and the table that gives tire friction by
 * ground surface. Every wheel setter goes through one index check, so a bad index is reported and
 * changes nothing. The friction table gets its size in allocate, its materials and surface types
 * in setup and its values in set_type_pair_friction. That order matters, because a friction is
 * filed under a surface type that setup must have stored first. Lookup runs from material to
 * surface type, then from type to row and tire column.
 */
#include "platform/physics/vehicle_components.h"

#include "platform/physics/kit_support.h"

namespace platform::physics {

VehicleWheelsSimData* VehicleWheelsSimData::allocate(uint32_t nb_wheels)
{
	// The wheels sit in a fixed array inside the object, so the count limits which entries the
	// setters accept, not how much memory is taken.
	if (nb_wheels == 0 || nb_wheels > MAX_NB_WHEELS) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "VehicleWheelsSimData::allocate: %u wheels", nb_wheels);
		return nullptr;
	}
	VehicleWheelsSimData* data = detail::make<VehicleWheelsSimData>("VehicleWheelsSimData");
	if (data)
		data->_nb_wheels = nb_wheels;
	return data;
}

void VehicleWheelsSimData::free() { detail::destroy(this); }

// The bound is the count given to allocate, not MAX_NB_WHEELS: with 4 wheels, id 3 passes and id 4
// is reported. `call` names the setter in the report.
bool VehicleWheelsSimData::check(uint32_t id, const char* call) const
{
	if (id < _nb_wheels)
		return true;
	KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "VehicleWheelsSimData::%s: wheel %u of %u", call, id, _nb_wheels);
	return false;
}

void VehicleWheelsSimData::set_wheel_data(uint32_t id, const VehicleWheelData& d)
{
	if (check(id, "set_wheel_data"))
		_wheels[id].wheel = d;
}

void VehicleWheelsSimData::set_tire_data(uint32_t id, const VehicleTireData& d)
{
	if (check(id, "set_tire_data"))
		_wheels[id].tire = d;
}

void VehicleWheelsSimData::set_suspension_data(uint32_t id, const VehicleSuspensionData& d)
{
	if (check(id, "set_suspension_data"))
		_wheels[id].suspension = d;
}

void VehicleWheelsSimData::set_susp_travel_direction(uint32_t id, const Vec3& dir)
{
	// Only the direction counts, not the length: (0, 0, -2) is stored as (0, 0, -1).
	if (check(id, "set_susp_travel_direction"))
		_wheels[id].susp_travel_direction = dir.get_normalized();
}

void VehicleWheelsSimData::set_wheel_centre_offset(uint32_t id, const Vec3& offset)
{
	if (check(id, "set_wheel_centre_offset"))
		_wheels[id].wheel_centre_offset = offset;
}

void VehicleWheelsSimData::set_susp_force_app_point_offset(uint32_t id, const Vec3& offset)
{
	if (check(id, "set_susp_force_app_point_offset"))
		_wheels[id].susp_force_app_point_offset = offset;
}

void VehicleWheelsSimData::set_tire_force_app_point_offset(uint32_t id, const Vec3& offset)
{
	if (check(id, "set_tire_force_app_point_offset"))
		_wheels[id].tire_force_app_point_offset = offset;
}

VehicleDrivableSurfaceToTireFrictionPairs* VehicleDrivableSurfaceToTireFrictionPairs::allocate(uint32_t nb_tire_types,
                                                                                               uint32_t nb_surface_types)
{
	if (nb_tire_types == 0 || nb_surface_types == 0) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
		                  "VehicleDrivableSurfaceToTireFrictionPairs::allocate: %u tire types, %u surfaces",
		                  nb_tire_types, nb_surface_types);
		return nullptr;
	}
	auto* pairs = detail::make<VehicleDrivableSurfaceToTireFrictionPairs>("VehicleDrivableSurfaceToTireFrictionPairs");
	if (!pairs)
		return nullptr;
	pairs->_nb_tire_types = nb_tire_types;
	pairs->_nb_surfaces = nb_surface_types;
	pairs->_materials = static_cast<const Material**>(detail::allocate(sizeof(Material*) * nb_surface_types, "FrictionPairs"));
	pairs->_surface_types = static_cast<uint32_t*>(detail::allocate(sizeof(uint32_t) * nb_surface_types, "FrictionPairs"));
	pairs->_frictions = static_cast<float*>(detail::allocate(sizeof(float) * nb_surface_types * nb_tire_types, "FrictionPairs"));
	// Until setup runs, surface_type answers UNKNOWN_SURFACE_TYPE for any material.
	for (uint32_t s = 0; s < nb_surface_types; ++s) {
		pairs->_materials[s] = nullptr;
		pairs->_surface_types[s] = UNKNOWN_SURFACE_TYPE;
	}
	for (uint32_t i = 0; i < nb_surface_types * nb_tire_types; ++i)
		pairs->_frictions[i] = 1.0f;
	return pairs;
}

void VehicleDrivableSurfaceToTireFrictionPairs::setup(uint32_t nb_tire_types, uint32_t nb_surface_types,
                                                      const Material* const* materials, const uint32_t* surface_types)
{
	// The arrays keep the size allocate gave them, so both counts must match it exactly; on a
	// mismatch the table keeps its old contents.
	if (nb_tire_types != _nb_tire_types || nb_surface_types != _nb_surfaces) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
		                  "VehicleDrivableSurfaceToTireFrictionPairs::setup: %u x %u for a table of %u x %u",
		                  nb_tire_types, nb_surface_types, _nb_tire_types, _nb_surfaces);
		return;
	}
	for (uint32_t s = 0; s < _nb_surfaces; ++s) {
		// Just the pointer is stored, as a key to compare by address; no reference is taken on the
		// material here.
		_materials[s] = materials[s];
		_surface_types[s] = surface_types[s];
	}
}

void VehicleDrivableSurfaceToTireFrictionPairs::release()
{
	// The arrays go first, since their pointers are members of the object destroyed last.
	detail::deallocate(_materials);
	detail::deallocate(_surface_types);
	detail::deallocate(_frictions);
	detail::destroy(this);
}

// The first match wins. Materials that share a surface type therefore share one row: with types
// {5, 5}, both reads and writes for type 5 use row 0.
uint32_t VehicleDrivableSurfaceToTireFrictionPairs::slot(uint32_t surface_type) const
{
	for (uint32_t s = 0; s < _nb_surfaces; ++s)
		if (_surface_types[s] == surface_type)
			return s;
	return UNKNOWN_SURFACE_TYPE;
}

void VehicleDrivableSurfaceToTireFrictionPairs::set_type_pair_friction(uint32_t surface_type, uint32_t tire_type,
                                                                       float friction)
{
	const uint32_t s = slot(surface_type);
	if (s == UNKNOWN_SURFACE_TYPE || tire_type >= _nb_tire_types) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
		                  "VehicleDrivableSurfaceToTireFrictionPairs::set_type_pair_friction: surface %u, tire %u",
		                  surface_type, tire_type);
		return;
	}
	// One row per surface, one column per tire type: with 3 tire types, slot 2 and tire 1 give
	// index 2 * 3 + 1 = 7.
	_frictions[s * _nb_tire_types + tire_type] = friction;
}

float VehicleDrivableSurfaceToTireFrictionPairs::get_type_pair_friction(uint32_t surface_type, uint32_t tire_type) const
{
	const uint32_t s = slot(surface_type);
	// Unlike the setter, a read outside the table is not reported, as ground of an unlisted
	// material ends up here in normal use.
	if (s == UNKNOWN_SURFACE_TYPE || tire_type >= _nb_tire_types)
		return 1.0f;
	return _frictions[s * _nb_tire_types + tire_type];
}

uint32_t VehicleDrivableSurfaceToTireFrictionPairs::surface_type(const Material* material) const
{
	for (uint32_t s = 0; s < _nb_surfaces; ++s)
		if (_materials[s] == material)
			return _surface_types[s];
	return UNKNOWN_SURFACE_TYPE;
}

}  // namespace platform::physics
