/*
 * Reads the joint's broken state from the kit's constraint flags on every call.
 */
#include "engine/physics/joint.h"

#include "platform/physics/constraint.h"
#include "platform/physics/joint.h"

namespace kelvaron {

bool JointConnector::broken() const
{
	return (_joint.get_constraint_flags() & platform::physics::ConstraintFlag::BROKEN) != 0;
}

}  // namespace kelvaron
