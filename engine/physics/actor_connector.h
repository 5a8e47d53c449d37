#pragma once
// The engine's handle of one physics actor: its owning unit and level, the flow
// events that its contacts and triggers raise, and the reference {pointer, id}
// through which everything outside the physics world holds it.
//
// This is the connector's bookkeeping half; the physics kit's actor behind it
// comes with the physics world's implementation.

#include "engine/physics/connector_collection.h"
#include "foundation/collection/id_string.h"

namespace kelvaron {

class Level;
class PhysicsWorld;
class Unit;

struct ActorConnectorInit {
	ActorConnectorInit(PhysicsWorld& world, Level* level, Unit* unit, IdString32 name)
	    : world(world), level(level), unit(unit), name(name)
	{
	}

	PhysicsWorld& world;
	Level* level;
	Unit* unit;
	IdString32 name;
};

class ActorConnector {
public:
	static constexpr int MARKER = 482887193;
	// A flow event id of this value raises nothing.
	static constexpr unsigned NO_EVENT = 0xFFFFFFFFu;

	explicit ActorConnector(const ActorConnectorInit& init);
	~ActorConnector();

	int marker() const { return _marker; }
	PhysicsWorld& world() { return *_world; }
	IdString32 name() const { return _name; }
	Level* level() const { return _level; }
	Unit* unit() const { return _unit; }
	void set_unit(Unit* unit) { _unit = unit; }

	unsigned& on_start_touch() { return _on_start_touch; }
	unsigned& on_stay_touching() { return _on_stay_touching; }
	unsigned& on_end_touch() { return _on_end_touch; }
	unsigned& on_trigger_enter() { return _on_trigger_enter; }
	unsigned& on_trigger_leave() { return _on_trigger_leave; }
	unsigned& on_trigger_stay() { return _on_trigger_stay; }
	bool is_level_trigger() const { return _level_trigger; }
	void set_level_trigger() { _level_trigger = true; }

	ActorConnector(const ActorConnector&) = delete;
	ActorConnector& operator=(const ActorConnector&) = delete;

private:
	int _marker;
	PhysicsWorld* _world;
	IdString32 _name;
	Level* _level;
	Unit* _unit;
	unsigned _on_start_touch;
	unsigned _on_stay_touching;
	unsigned _on_end_touch;
	unsigned _on_trigger_enter;
	unsigned _on_trigger_leave;
	unsigned _on_trigger_stay;
	bool _level_trigger;
};

// The empty reference is {null, 0xFFFFFFFF}.
struct ActorConnectorReference {
	ActorConnector* actor = nullptr;
	unsigned id = 0xFFFFFFFFu;
};

using ActorConnectorCollection = ConnectorCollection<ActorConnector, ActorConnectorReference>;

}  // namespace kelvaron
