#pragma once
// The records simulators append to their system's event bytes during an
// update: a u32 type, then the record, with no size and no alignment.

#include "application/particle/collision.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/vector3.h"

#include <cstddef>

namespace kelvaron {

enum ParticleEventType : unsigned {
	PAD_EVENT = 0,
	EMIT_EVENT = 1,
	SAMPLE_COLLISION_EVENT = 2,
	DEBUG_LINES_EVENT = 3,
	QUERY_COLLISION_EVENT = 4,
	QUERY_VECTOR_FIELD_EVENT = 5,
};

struct EmitEvent {
	EmitEvent(unsigned cloud, const Vector3& pos, const Vector3& vel, unsigned n) : cloud(cloud), pos(pos), vel(vel), n(n) {}
	unsigned cloud;
	Vector3 pos;
	Vector3 vel;
	unsigned n;
};

struct SampleCollisionEvent {
	SampleCollisionEvent(CollisionGrid* grid, float z) : grid(grid), z(z) {}
	CollisionGrid* grid;
	float z;
};

struct QueryCollisionEvent {
	QueryCollisionEvent(unsigned cloud, unsigned particle, const Vector3& pos, const Vector3& vel)
	    : cloud(cloud), particle(particle), pos(pos), vel(vel)
	{
	}
	unsigned cloud;
	unsigned particle;
	Vector3 pos;
	Vector3 vel;
};

// Followed by n positions of four floats.
struct QueryVectorFieldEvent {
	QueryVectorFieldEvent(unsigned cloud, unsigned channel, IdString32 vector_field, const Vector3& min,
	                      const Vector3& max, unsigned n)
	    : cloud(cloud), channel(channel), vector_field(vector_field), min(min), max(max), n(n)
	{
	}
	unsigned cloud;
	unsigned channel;
	IdString32 vector_field;
	Vector3 min;
	Vector3 max;
	unsigned n;
};

static_assert(sizeof(EmitEvent) == 32);
static_assert(sizeof(SampleCollisionEvent) == 16);
static_assert(sizeof(QueryCollisionEvent) == 32);
static_assert(sizeof(QueryVectorFieldEvent) == 40);

}  // namespace kelvaron
