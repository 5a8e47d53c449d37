#pragma once
// Swept integration of a scene's fast bodies, for scenes made with
// ENABLE_SWEPT_INTEGRATION. Each simulated body's convex simulation shapes
// with USE_SWEPT_BOUNDS are swept along their motion over the step; a shape
// whose pair with one of them the filter shader gives SWEPT_INTEGRATION_LINEAR
// and RESOLVE_CONTACTS stops the body where it first touches it, its velocity
// into that shape taken out. Motions shorter than half a shape's smallest half
// extent, and shapes touched when the step starts, are left to the contacts.
// Pairs the shader hands to the filter callback are not swept. Not part of
// the kit's interface.

#include "platform/physics/kit_support.h"

#include <LinearMath/btTransform.h>

class btRigidBody;

namespace platform::physics {

class RigidActor;

namespace detail {

class SceneWorld;

class SweptIntegration {
public:
	// Before the rigid-body library integrates the bodies: those with shapes
	// to sweep, and where they start.
	void take_starts(SceneWorld& world, btRigidBody* const* bodies, int count);
	// After: each of them stopped at the first shape its sweeps meet.
	void stop_at_first_hits(SceneWorld& world);

private:
	struct Start {
		btTransform pose;
		RigidActor* actor;
	};
	KitArray<Start> _starts;
	KitArray<RigidActor*> _candidates;
};

}  // namespace detail
}  // namespace platform::physics
