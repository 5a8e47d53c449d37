/*
 * Defines three plain records, each with a static type constant that takes no room in the record,
 * and pins their memory layout with assertions.
 */
#pragma once
// The records a physics world reports in its event stream: actors woken,
// contacts between actors and actors crossing triggers.

#include "engine/physics/actor_connector.h"
#include "foundation/math/vector3.h"

#include <cstddef>

namespace kelvaron {

struct ActorWakeEvent {
	static constexpr unsigned type = 0x4F266880u;
	ActorConnectorReference actor;
};

struct ContactEvent {
	static constexpr unsigned type = 0x9E1F9EFDu;
	enum Event : unsigned { START_TOUCH = 0, STAY_TOUCHING = 1, END_TOUCH = 2 };

	ActorConnectorReference actors[2];
	Vector3 point;
	Vector3 normal;
	float separation;
	Vector3 impulse_force;
	unsigned event;
};

struct TriggerEvent {
	static constexpr unsigned type = 0x7DC7CFBAu;
	enum Event : unsigned { ENTER = 0, LEAVE = 1, STAY = 2 };

	ActorConnectorReference trigger_actor;
	ActorConnectorReference other_actor;
	unsigned event;
};

static_assert(sizeof(ActorConnectorReference) == 16);
static_assert(sizeof(ActorWakeEvent) == 16);
// Two 16-byte references put point at 32, normal at 44, separation at 56, impulse_force at 60 and
// event at 72; the end at 76 is padded to 80.
static_assert(sizeof(ContactEvent) == 80 && offsetof(ContactEvent, normal) == 44 &&
              offsetof(ContactEvent, impulse_force) == 60 && offsetof(ContactEvent, event) == 72);
// event follows the two references at 32 and ends at 36, padded to 40.
static_assert(sizeof(TriggerEvent) == 40 && offsetof(TriggerEvent, event) == 32);

}  // namespace kelvaron
