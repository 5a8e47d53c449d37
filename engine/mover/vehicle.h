#pragma once
// A vehicle of the kit's vehicle library on a unit's chassis actor, and the
// library's start and stop as the physics SDK runs them.
//
// Driving is not built yet: create records what the physics world hands the
// set-up (the chassis actor and shape, each wheel's shape and centre), takes
// each wheel's kit shape from its index, and keeps its own copy of the wheel
// infos, so that the world's side of the set-up can be checked.

#include "foundation/collection/array.h"
#include "foundation/math/vector3.h"

namespace platform::physics {
class Physics;
class RigidDynamic;
class Scene;
class Shape;
struct Transform;
}  // namespace platform::physics

namespace kelvaron {

class LineObject;
struct Matrix4x4;
class SceneGraph;
class VehicleResource;

// What the set-up needs of one wheel: its shape in the chassis actor, and its
// centre relative to the chassis shape node as the vehicle resource places them.
struct WheelInfo {
	unsigned pxshape_index = 0;
	// Filled by the set-up from pxshape_index.
	platform::physics::Shape* pxshape = nullptr;
	Vector3 center_offset = {0.0f, 0.0f, 0.0f};
};

class Vehicle {
public:
	explicit Vehicle(Allocator& a) : _wheel_infos(a) {}

	// Sets the vehicle up on `actor`, whose shape chassis_pxshape_index sits on
	// the chassis node; a wheel's shape index at or past the actor's shape
	// count is fatal.
	void create(const VehicleResource& vr, SceneGraph& sg, const platform::physics::Transform& start_transform,
	            platform::physics::RigidDynamic* actor, const Vector3& chassis_pos, unsigned chassis_pxshape_index,
	            Array<WheelInfo>& wheel_infos, platform::physics::Scene& scene, platform::physics::Physics& physics,
	            bool auto_gears_enabled);

	// What create was given.
	bool is_created() const { return _actor != nullptr; }
	platform::physics::RigidDynamic* actor() const { return _actor; }
	const VehicleResource* resource() const { return _resource; }
	const Vector3& chassis_position() const { return _chassis_position; }
	unsigned chassis_shape_index() const { return _chassis_shape_index; }
	const Array<WheelInfo>& wheel_infos() const { return _wheel_infos; }
	bool auto_gears_enabled() const { return _auto_gears_enabled; }
	// The start pose: rotation x, y, z, w, then position x, y, z.
	const float* start_transform() const { return _start_transform; }

	// Once, after the kit's extensions, with the physics object.
	static void physx_init(platform::physics::Physics& physics);
	// First thing of the kit's shut-down.
	static void physx_close();

	// What was recorded: how often each was called, and the physics object of
	// the last physx_init (null once physx_close has run).
	static unsigned physx_init_calls();
	static unsigned physx_close_calls();
	static platform::physics::Physics* physics();

	// Appends the shapes of every vehicle of the program: none, until
	// vehicles drive on the kit's vehicle library.
	static void debug_draw(LineObject& lines, const Matrix4x4& camera);

	Vehicle(const Vehicle&) = delete;
	Vehicle& operator=(const Vehicle&) = delete;

private:
	const VehicleResource* _resource = nullptr;
	platform::physics::RigidDynamic* _actor = nullptr;
	Vector3 _chassis_position = {0.0f, 0.0f, 0.0f};
	unsigned _chassis_shape_index = 0xFFFFFFFFu;
	Array<WheelInfo> _wheel_infos;
	bool _auto_gears_enabled = false;
	float _start_transform[7] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace kelvaron
