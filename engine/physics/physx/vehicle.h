#pragma once
// The kit's vehicle library as the physics SDK starts and stops it. Vehicles
// themselves do not exist yet: starting and stopping are recorded, so that the
// SDK's set-up and shut-down can be checked.

#include "platform/physics/physics.h"

namespace kelvaron {

class LineObject;
struct Matrix4x4;

class Vehicle {
public:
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
};

}  // namespace kelvaron
