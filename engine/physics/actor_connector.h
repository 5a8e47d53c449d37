#pragma once
// The engine's handle of one physics actor: its owning unit and level, the flow
// events that its contacts and triggers raise, and the reference {pointer, id}
// through which everything outside the physics world holds it.
//
// This is the connector's bookkeeping half; the physics kit's actor behind it
// comes with the physics world's implementation. Until then the connector holds
// what the kit would answer (pose, motion kind, shapes), and the pose is what a
// step of the kit would have written.

#include "engine/physics/actor_shape.h"
#include "engine/physics/connector_collection.h"
#include "engine/scene/scene_graph.h"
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
	Matrix4x4 pose = matrix4x4_identity();
	bool dynamic = false;
	bool kinematic = false;
	bool collision = true;
	// Copied into the connector, which keeps them for the actor's life.
	const ActorShape* shapes = nullptr;
	unsigned num_shapes = 0;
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

	// Motion kind: static, or a rigid dynamic body that may be kinematic.
	bool is_dynamic() const { return _dynamic; }
	bool is_static() const { return !_dynamic; }
	bool is_kinematic() const { return _kinematic; }
	void set_kinematic(bool kinematic) { _kinematic = kinematic; }
	// A rigid dynamic body that the simulation moves.
	bool is_physical() const { return _dynamic && !_kinematic; }
	bool is_collision_enabled() const { return _collision; }
	bool is_sleeping() const { return _sleeping; }
	void set_sleeping(bool sleeping) { _sleeping = sleeping; }

	// The simulated pose; set_pose stands for a step of the simulation.
	const Matrix4x4& pose() const { return _pose; }
	void set_pose(const Matrix4x4& pose) { _pose = pose; }
	// Asks the next step to move the body to its node instead of simulating it.
	void teleport() { ++_teleports; }
	unsigned teleports() const { return _teleports; }
	void set_velocity(const Vector3& v) { _velocity = v; }
	void set_angular_velocity(const Vector3& v) { _angular_velocity = v; }
	const Vector3& velocity() const { return _velocity; }
	const Vector3& angular_velocity() const { return _angular_velocity; }

	// The node the actor follows.
	void set_handle(const SceneGraphHandle& h) { _handle = h; }
	const SceneGraphHandle& handle() const { return _handle; }
	int node() const { return _handle.index(); }

	unsigned num_shapes() const { return _num_shapes; }
	const ActorShape& shape(unsigned i) const { return _shapes[i]; }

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
	bool _dynamic;
	bool _kinematic;
	bool _collision;
	bool _sleeping;
	unsigned _teleports;
	Matrix4x4 _pose;
	Vector3 _velocity;
	Vector3 _angular_velocity;
	SceneGraphHandle _handle;
	ActorShape* _shapes;
	unsigned _num_shapes;
};

// The empty reference is {null, 0xFFFFFFFF}.
struct ActorConnectorReference {
	ActorConnector* actor = nullptr;
	unsigned id = 0xFFFFFFFFu;
};

using ActorConnectorCollection = ConnectorCollection<ActorConnector, ActorConnectorReference>;

}  // namespace kelvaron
