/*
 * Names concrete types and runs the reference count of shared objects, in which the creator's
 * release and a shape's drop end in the same decrement.
 */
#include "platform/physics/base.h"

#include "platform/physics/kit_support.h"

namespace platform::physics {

const char* Base::get_concrete_type_name() const
{
	switch (_concrete_type) {
	case ConcreteType::HEIGHT_FIELD: return "HeightField";
	case ConcreteType::CONVEX_MESH: return "ConvexMesh";
	case ConcreteType::TRIANGLE_MESH: return "TriangleMesh";
	case ConcreteType::CLOTH_FABRIC: return "ClothFabric";
	case ConcreteType::RIGID_DYNAMIC: return "RigidDynamic";
	case ConcreteType::RIGID_STATIC: return "RigidStatic";
	case ConcreteType::SHAPE: return "Shape";
	case ConcreteType::MATERIAL: return "Material";
	case ConcreteType::CONSTRAINT: return "Constraint";
	// Every joint answers to the one name that type tests of joints ask for.
	case ConcreteType::SPHERICAL_JOINT: return "PxJoint";
	default: return "Undefined";
	}
}

void RefCounted::release()
{
	if (_released_by_user) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_OPERATION, "%s::release: already released", get_concrete_type_name());
		return;
	}
	// Set before the count drops, as the next call may delete this object.
	_released_by_user = true;
	release_reference();
}

void RefCounted::release_reference()
{
	// With a creator and one shape the count is 2: release leaves 1, and the shape's drop reaches
	// 0. Objects held in place stay allocated at 0.
	if (--_reference_count == 0 && !_in_place)
		on_last_reference();
}

}  // namespace platform::physics
