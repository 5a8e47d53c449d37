#pragma once
// The records particle systems leave for the world in their particle world's
// external event stream: requests for collision grids, collision queries and
// vector-field samples, and debug lines.

#include "engine/event/event_stream.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/vector3.h"

#include <cstddef>

namespace kelvaron {

struct CollisionGrid;

struct ExternalSampleParticleCollisionEvent {
	static constexpr unsigned type = 0x6B47E191u;
	CollisionGrid* grid;
	float z;
	unsigned filler = 0;
};

// Followed by n segments of two Vector3 each.
struct ExternalDebugLinesEvent {
	static constexpr unsigned type = 0x15BFF7EFu;
	unsigned n;
};

struct ExternalQueryCollisionEvent {
	static constexpr unsigned type = 0x34A54731u;
	unsigned id;
	unsigned cloud;
	unsigned particle;
	unsigned particle_id;
	Vector3 pos;
	Vector3 vel;
};

// Followed by n positions of four floats each.
struct ExternalQueryVectorFieldEvent {
	static constexpr unsigned type = 0xDA17DF7Du;
	unsigned id;
	unsigned cloud;
	unsigned channel;
	IdString32 vector_field;
	Vector3 min;
	Vector3 max;
	unsigned n;
};

namespace particle_events {
// Voids the grid of every sample record in the stream whose grid lies in
// [begin, end): the caller holds the stream's lock.
void forget_grids(EventStream& stream, const void* begin, const void* end);
}  // namespace particle_events

static_assert(sizeof(ExternalSampleParticleCollisionEvent) == 16);
static_assert(sizeof(ExternalDebugLinesEvent) == 4);
static_assert(sizeof(ExternalQueryCollisionEvent) == 40);
static_assert(sizeof(ExternalQueryVectorFieldEvent) == 44 && offsetof(ExternalQueryVectorFieldEvent, n) == 40);

}  // namespace kelvaron
