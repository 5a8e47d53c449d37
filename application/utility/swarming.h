#pragma once
// A boid swarm: a fixed number of boids steered by separation from close
// neighbours, alignment with and cohesion towards the neighbours within a
// radius, and a pull towards one point, under a speed limit. The state is one
// flat block the caller owns; every vector has four lanes and all four count.

#include "foundation/math/vector3.h"

namespace kelvaron {

class Allocator;

namespace swarming {

struct Swarm {
	char* data;  // positions, velocities, next velocities (16 bytes each), flag words
	unsigned num_boids;
};

struct Settings {
	float separation;
	float alignment;
	float cohesion;  // the pull towards the target is 1.2 times this
	float retirement;
	float affection_radius;   // boids at most this far away are neighbours
	float separation_radius;  // neighbours closer than this push away
	float max_speed;
	Vector3 tend_towards;
};

unsigned swarm_data_size(unsigned n);
// The contents are left unset until initialize_swarm.
Swarm make_swarm(Allocator& a, unsigned n);
void delete_swarm(Swarm& swarm, Allocator& a);

using InitializeBoid = void (*)(Vector3& position, Vector3& velocity, void* user);
// Asks the callback for every boid's position and velocity, in boid order.
void initialize_swarm(Swarm& swarm, InitializeBoid f, void* user);
void simulate(Swarm& swarm, float dt, const Settings& settings);

// Indices are not checked: they must be below num_boids.
Vector3 boid_position(const Swarm& swarm, unsigned i);
Vector3 boid_velocity(const Swarm& swarm, unsigned i);
unsigned boid_flags(const Swarm& swarm, unsigned i);

}  // namespace swarming

}  // namespace kelvaron
