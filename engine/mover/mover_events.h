#pragma once
// The records movers report in their physics world's event stream: a mover
// hitting an actor and a mover hitting another mover.

#include "engine/mover/mover.h"
#include "engine/physics/actor_connector.h"

#include <cstddef>

namespace kelvaron {

struct MoverActorCollisionEvent {
	static constexpr unsigned type = 0x96723FA7u;

	MoverReference mover;
	ActorConnectorReference actor;
	Vector3 point;
	Vector3 normal;
	Vector3 motion_direction;
	float motion_length;
};

struct MoverMoverCollisionEvent {
	static constexpr unsigned type = 0x76D70F80u;

	MoverReference mover;
	MoverReference other;
};

static_assert(sizeof(MoverActorCollisionEvent) == 72 && offsetof(MoverActorCollisionEvent, motion_length) == 68);
static_assert(sizeof(MoverMoverCollisionEvent) == 32);

}  // namespace kelvaron
