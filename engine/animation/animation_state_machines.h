#pragma once
// The world's animation state machines, which drive blenders and report what
// happened in an event stream: triggers for the units' flow and beats logged
// for the tools.
//
// No state machine runs yet: the stream carries what producers push into it.

#include "engine/event/event_stream.h"
#include "foundation/collection/id_string.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

class ResourceManager;
class Unit;

class AnimationStateMachine {
public:
	// A beat passed by a layer with logging on.
	struct LogEvent {
		static constexpr unsigned type = 0xDBB08AE1u;
		const char* event_type;
		IdString32 beat;
	};
	// A trigger for the flow of the unit the machine animates. The blenders'
	// trigger records share the type.
	struct TriggerEvent {
		static constexpr unsigned type = 0x15B691B2u;
		IdString32 trigger;
		Unit* unit;
	};
	static_assert(sizeof(LogEvent) == 16 && sizeof(TriggerEvent) == 16);
};

class AnimationStateMachines {
public:
	explicit AnimationStateMachines(ResourceManager& resource_manager)
	    : _resource_manager(resource_manager), _events(memory_globals::default_allocator()), _updates(0)
	{
	}

	// Steps every machine, collecting its records in events().
	void update(float dt) { ++_updates; }
	EventStream& events() { return _events; }

	unsigned updates() const { return _updates; }

	AnimationStateMachines(const AnimationStateMachines&) = delete;
	AnimationStateMachines& operator=(const AnimationStateMachines&) = delete;

private:
	ResourceManager& _resource_manager;
	EventStream _events;
	unsigned _updates;
};

}  // namespace kelvaron
