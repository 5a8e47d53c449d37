#pragma once
// The largest magnitudes the physics world takes from scripts and the
// console. Within them the physics kit simulates and answers queries; beyond
// them it drops bodies from the simulation or its float arithmetic overflows.
// None of them is a limit a game meets: each sits well past what game worlds,
// bodies and motions measure.

namespace kelvaron::physics_limits {

// Coordinates of positions and components of directions, in metres. Squared
// distances between two such points stay finite in single precision
// (3 x (2e18)^2 < 3.4e38), which every query and the character controller
// compute; the kit's rigid-body library also takes 1e18 for "unbounded".
constexpr float MAX_COORDINATE = 1e18f;

// Speeds of bodies, in metres a second. The kit drops a moving body from the
// simulation once its bounds over one step span 1e6 m. A world steps at most
// 1 s at a time (its step frequency is at least 1), so a body of MAX_SIZE at
// this speed spans at most about 4e5 m in a step; and it is still thirty times
// the speed of the fastest projectile.
constexpr float MAX_SPEED = 1e5f;

// Spins, in radians a second: the surface of a body of one metre then moves at
// MAX_SPEED. Far faster spins make the impulses of contacts overflow.
constexpr float MAX_ANGULAR_SPEED = 1e5f;

// Accelerations (gravity, a force over the mass it pushes), in metres a second
// squared: over the longest step (1 s) a body gains at most MAX_SPEED.
constexpr float MAX_ACCELERATION = MAX_SPEED;

// Sizes of the shapes scripts make or query with (radii, half extents, half
// heights), in metres. The kit gives every shape a skin of 2.5 cm, and from
// 2.6e5 m off a shape's centre on floats lie further apart than that, so the
// surface of a larger shape is no longer where its skin puts it. A moving body of
// this size is 3.5e5 m across its bounds, within the 1e6 m the kit simulates.
constexpr float MAX_SIZE = 1e5f;

}  // namespace kelvaron::physics_limits
