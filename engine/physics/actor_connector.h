#pragma once
// The engine's handle of one rigid actor of the physics kit: what the engine
// adds to the kit actor (owning unit and level, the scene-graph node it
// follows and that node's scale, the flow events its contacts and triggers
// raise, per-shape switches for collision, queries and response) and the
// operations on the body. Everything outside the physics world holds an actor
// as a reference {pointer, id}, checked on every use.
//
// The kit actor is owned by the world's scene; the connector owns the initial
// shape state it was made with, which the switches ask again when they come
// back on.

#include "engine/physics/connector_collection.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/index_set.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

namespace platform::physics {
class RigidActor;
class RigidBody;
class RigidDynamic;
}  // namespace platform::physics

namespace kelvaron {

class IInitialShapeState;
class Level;
class LineObject;
class PhysicsWorld;
class Unit;

struct ActorConnectorInit {
	ActorConnectorInit(PhysicsWorld& world, platform::physics::RigidActor& actor, Level* level, Unit* unit,
	                   IdString32 name, IInitialShapeState* initial_shape_state)
	    : world(world), actor(actor), level(level), unit(unit), name(name), initial_shape_state(initial_shape_state)
	{
	}

	PhysicsWorld& world;
	platform::physics::RigidActor& actor;
	Level* level;
	Unit* unit;
	IdString32 name;
	// Allocated from the world's allocator; the connector owns it.
	IInitialShapeState* initial_shape_state;
};

class ActorConnector {
public:
	static constexpr int MARKER = 482887193;
	// A flow event id of this value raises nothing.
	static constexpr unsigned NO_EVENT = 0xFFFFFFFFu;
	// The kit's wake counter given by wake_up.
	static constexpr float WAKE_COUNTER = 0.4f;

	// The velocities of a body, in world space.
	struct Velocities {
		Vector3 linear;
		Vector3 angular;
	};

	struct RaycastResult {
		bool is_any_intersection_better;
		float best_distance_along_ray;
		Vector3 best_triangle_normal;
		unsigned material_index;
	};

	explicit ActorConnector(const ActorConnectorInit& init);
	// Deletes the initial shape state; the kit actor is the world's to release.
	~ActorConnector();

	int marker() const { return _marker; }
	PhysicsWorld& world() { return *_world; }
	const PhysicsWorld& world() const { return *_world; }
	platform::physics::RigidActor& internal_actor() { return *_actor; }
	const platform::physics::RigidActor& internal_actor() const { return *_actor; }
	IdString32 name() const { return _name; }
	Level* level() const { return _level; }
	// The owning unit; a unit given by set_unit is null once it is gone.
	Unit* unit() const;
	// Another unit than the one that made the actor does not own it and may
	// go first: the connector keeps a handle to tell (set_unit_liveness).
	void set_unit(Unit* unit);

	// The node the actor follows.
	void set_handle(const SceneGraphHandle& h) { _handle = h; }
	const SceneGraphHandle& handle() const { return _handle; }
	int node() const { return _handle.index(); }
	void set_scale(const Vector3& s) { _scale = s; }
	const Vector3& scale() const { return _scale; }

	Index& dynamic_index() { return _dynamic_index; }
	Index& kinematic_index() { return _kinematic_index; }

	unsigned& on_start_touch() { return _on_start_touch; }
	unsigned& on_stay_touching() { return _on_stay_touching; }
	unsigned& on_end_touch() { return _on_end_touch; }
	unsigned& on_trigger_enter() { return _on_trigger_enter; }
	unsigned& on_trigger_leave() { return _on_trigger_leave; }
	unsigned& on_trigger_stay() { return _on_trigger_stay; }
	unsigned on_start_touch() const { return _on_start_touch; }
	unsigned on_stay_touching() const { return _on_stay_touching; }
	unsigned on_end_touch() const { return _on_end_touch; }
	bool is_level_trigger() const { return _level_trigger; }
	void set_level_trigger() { _level_trigger = true; }
	// The next read_tm places the kit actor directly, kinematic or not.
	void teleport() { _teleport = true; }
	bool is_teleport_pending() const { return _teleport; }

	// Kinds; none of them asserts.
	bool is_static() const;
	// Kinematic actors included.
	bool is_dynamic() const;
	bool is_kinematic() const;
	// A dynamic body the simulation moves.
	bool is_physical() const;
	bool is_gravity_enabled() const;

	// Body operations: velocities and points in world space. The kind each
	// needs is asserted in every build (scripts reach them); on an actor of
	// the wrong kind they then do nothing and read zero.
	Vector3 velocity() const;
	void set_velocity(const Vector3& v);
	Vector3 angular_velocity() const;
	void set_angular_velocity(const Vector3& w);
	Vector3 point_velocity(const Vector3& p) const;
	void add_impulse(const Vector3& i);
	void add_impulse_at(const Vector3& i, const Vector3& p);
	void add_velocity(const Vector3& v);
	void add_velocity_at(const Vector3& v, const Vector3& p);
	void add_torque_impulse(const Vector3& t);
	void add_angular_velocity(const Vector3& w);
	// Adds v x pm / (pm + m): a push by something of mass pm.
	void push(const Vector3& v, float pm);
	void push_at(const Vector3& v, float pm, const Vector3& p);
	float mass() const;
	float linear_damping() const;
	void set_linear_damping(float d);
	float angular_damping() const;
	void set_angular_damping(float d);
	bool is_sleeping() const;
	void wake_up();
	void put_to_sleep();
	Vector3 center_of_mass() const;
	// What the body's velocities would become through add_impulse_at(impulse,
	// at) or add_torque_impulse(angular_impulse), worked out without changing
	// anything: the kit's answer to a change before it is made. An actor that
	// is no rigid body answers zero.
	Velocities velocities_after_impulse(const Vector3& impulse, const Vector3& at) const;
	Velocities velocities_after_angular_impulse(const Vector3& angular_impulse) const;

	void set_gravity_enabled(bool enabled);
	// Through the world, which keeps its awake sets.
	void set_kinematic(bool kinematic);
	// The kit pose with the axes of the followed node's scale.
	Matrix4x4 pose() const;
	// Places the kit actor at m (its scale kept for pose()).
	void teleport_pose(const Matrix4x4& m);
	// Copies the followed node's world transform to the kit actor: a target
	// for a kinematic actor, a placement otherwise or when teleported. A
	// matrix with NaN, infinity or the largest float is logged and skipped.
	void read_tm();

	// Per-shape switches: off clears the role of every shape, on gives each
	// shape back the role its initial state says.
	void set_collision_enabled(bool enabled);
	void set_scene_query_enabled(bool enabled);
	void set_collision_response_enabled(bool enabled);
	bool is_collision_enabled() const { return _is_collision_enabled; }
	bool is_scene_query_enabled() const { return _is_scene_query_enabled; }
	bool is_collision_response_enabled() const { return _is_collision_response_enabled; }

	// A ray against this actor's shapes only.
	RaycastResult raycast(const Vector3& from, const Vector3& dir, float length) const;
	// Appends the lines of every shape (colour 0xAARRGGBB) to the line object;
	// the camera's position picks the height-field cells drawn.
	void debug_draw(unsigned colour, LineObject& lines, const Matrix4x4& camera_tm) const;
	// Replaces the samples of the actor's first height field, if it has one.
	void terrain_update_height_field(void* samples);
	// The rows and columns of the actor's first height field; false, leaving
	// both alone, when it has none.
	bool height_field_size(unsigned& rows, unsigned& columns) const;

	ActorConnector(const ActorConnector&) = delete;
	ActorConnector& operator=(const ActorConnector&) = delete;

private:
	platform::physics::RigidBody* as_rigid_body() const;
	platform::physics::RigidDynamic* as_rigid_dynamic() const;

	// What mirroring a node reads comes first, on as few lines as it fits:
	// every awake kinematic actor is mirrored every step.
	int _marker;
	bool _is_collision_enabled;
	bool _teleport;
	// The axes of the node matrix read last and the rotation they gave (their
	// lengths are _scale): a kinematic node mostly moves without turning, and
	// making a rotation of the axes is most of what following it costs.
	bool _read_axes_kept;
	platform::physics::RigidActor* _actor;
	SceneGraphHandle _handle;
	IdString32 _name;
	Vector3 _scale;
	Quaternion _read_rotation;
	float _read_axes[12];
	PhysicsWorld* _world;
	Level* _level;
	Unit* _unit;
	// Set for a unit given by set_unit: the handle its liveness is told by.
	bool _unit_borrowed;
	unsigned _unit_handle;
	Index _dynamic_index;
	Index _kinematic_index;
	unsigned _on_start_touch;
	unsigned _on_stay_touching;
	unsigned _on_end_touch;
	unsigned _on_trigger_enter;
	unsigned _on_trigger_leave;
	unsigned _on_trigger_stay;
	bool _level_trigger;
	bool _is_scene_query_enabled;
	bool _is_collision_response_enabled;
	IInitialShapeState* _initial_shape_state;
};

// The empty reference is {null, 0xFFFFFFFF}.
struct ActorConnectorReference {
	ActorConnector* actor = nullptr;
	unsigned id = 0xFFFFFFFFu;
};

using ActorConnectorCollection = ConnectorCollection<ActorConnector, ActorConnectorReference>;

// Policies of the world's two awake sets: a connector can be in both.
struct DynamicIndex {
	static Index& index(ActorConnector* const& a) { return a->dynamic_index(); }
};
struct KinematicIndex {
	static Index& index(ActorConnector* const& a) { return a->kinematic_index(); }
};

namespace actor_connector {
// The 64-bit name of an actor's unit, printed with bad node matrices; the
// application sets it (units live above this layer). Empty when not set.
using UnitNameFunction = unsigned long long (*)(const Unit* unit);
void set_unit_name_function(UnitNameFunction f);
unsigned long long unit_name(const Unit* unit);
// How a connector tells whether a unit given to set_unit still lives: a
// handle to keep for the unit, and a test of the two. The owner of units sets
// them; without them a connector trusts the unit it was given.
using UnitHandleFunction = unsigned (*)(const Unit* unit);
using UnitLiveFunction = bool (*)(const Unit* unit, unsigned handle);
void set_unit_liveness(UnitHandleFunction handle, UnitLiveFunction live);
}  // namespace actor_connector

}  // namespace kelvaron
