/*
 * Downcasts a Sweep by its type tag, which the constructor of each concrete sweep sets. The
 * static_cast is valid only if the assertion before it holds, so test type first.
 */
#include "engine/physics/physics_queries.h"

#include "foundation/error/error.h"

namespace kelvaron {

const SphereSweep& Sweep::as_sphere_sweep() const
{
	KV_ASSERT_TEXT(type == SPHERE, "type == SPHERE", "");
	return static_cast<const SphereSweep&>(*this);
}

const CapsuleSweep& Sweep::as_capsule_sweep() const
{
	KV_ASSERT_TEXT(type == CAPSULE, "type == CAPSULE", "");
	return static_cast<const CapsuleSweep&>(*this);
}

const OBBSweep& Sweep::as_obb_sweep() const
{
	KV_ASSERT_TEXT(type == OBB, "type == OBB", "");
	return static_cast<const OBBSweep&>(*this);
}

}  // namespace kelvaron
