#include "engine/mover/vehicle.h"

#include "foundation/error/error.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/shape.h"

#include <atomic>

namespace kelvaron {

namespace vehicle_internal {

std::atomic<unsigned> init_calls{0};
std::atomic<unsigned> close_calls{0};
std::atomic<platform::physics::Physics*> library_physics{nullptr};

}  // namespace vehicle_internal

void Vehicle::create(const VehicleResource& vr, SceneGraph&, const platform::physics::Transform& start_transform,
                     platform::physics::RigidDynamic* actor, const Vector3& chassis_pos,
                     unsigned chassis_pxshape_index, Array<WheelInfo>& wheel_infos, platform::physics::Scene&,
                     platform::physics::Physics&, bool auto_gears_enabled)
{
	KV_ASSERT(actor != nullptr, "");
	if (!actor)
		return;
	const unsigned num_shapes = actor->get_nb_shapes();
	for (WheelInfo& w : wheel_infos) {
		KV_ASSERT_TEXT(w.pxshape_index < num_shapes, "shape_index < numShapes", "Wheel index out of range ");
		w.pxshape = nullptr;
		if (w.pxshape_index < num_shapes)
			actor->get_shapes(&w.pxshape, 1, w.pxshape_index);
	}
	_resource = &vr;
	_actor = actor;
	_chassis_position = chassis_pos;
	_chassis_shape_index = chassis_pxshape_index;
	_wheel_infos = wheel_infos;
	_auto_gears_enabled = auto_gears_enabled;
	const float pose[7] = {start_transform.q.x, start_transform.q.y, start_transform.q.z, start_transform.q.w,
	                       start_transform.p.x, start_transform.p.y, start_transform.p.z};
	for (unsigned i = 0; i < 7; ++i)
		_start_transform[i] = pose[i];
}

void Vehicle::physx_init(platform::physics::Physics& physics)
{
	vehicle_internal::library_physics = &physics;
	++vehicle_internal::init_calls;
}

void Vehicle::physx_close()
{
	vehicle_internal::library_physics = nullptr;
	++vehicle_internal::close_calls;
}

unsigned Vehicle::physx_init_calls() { return vehicle_internal::init_calls; }
unsigned Vehicle::physx_close_calls() { return vehicle_internal::close_calls; }
platform::physics::Physics* Vehicle::physics() { return vehicle_internal::library_physics; }

void Vehicle::debug_draw(LineObject&, const Matrix4x4&) {}

}  // namespace kelvaron
