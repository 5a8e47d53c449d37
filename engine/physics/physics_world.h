#pragma once
// One physics simulation of a game world: the world steps it, creates actors
// and movers in it and reads the events it reports.
//
// This form keeps the world's collections, its event stream and its settings
// and counts what it is asked to do; the simulation itself comes with the
// physics kit's implementation, which makes this class its interface.

#include "engine/event/event_stream.h"
#include "engine/mover/mover.h"
#include "engine/mover/vehicle_connector.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/joint.h"
#include "engine/physics/physics_scene_data.h"
#include "engine/physics/physics_world_settings.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class LineObjectDrawer;
class PhysicsSDK;
class SceneGraph;
class StateReflectionStream;
struct MoverDesc;

struct RaycastHit {
	Vector3 position;
	Vector3 normal;
	float distance;
	ActorConnector* actor;
};

class PhysicsWorld;
namespace physics_scene_objects {
// Instantiates the collection of `size` bytes for one unit.
Instance create(PhysicsWorld& world, const char* data, unsigned size, IdString64 resource_name);
void destroy(PhysicsWorld& world, Instance& instance);
}  // namespace physics_scene_objects

class PhysicsWorld {
public:
	PhysicsWorld(PhysicsSDK& sdk, LineObjectDrawer& drawer, const PhysicsWorldSettings& settings);
	~PhysicsWorld();

	// Advances the simulation by dt; the records of the step go to events().
	void update(float dt);
	// Records of the last step, and of movers and level triggers since; the
	// game world empties it after reading.
	EventStream& events() { return _events; }
	// Runs the result callbacks of the queries made since the last call.
	void process_queries();
	void mirror_non_colliding_kinematics();
	void visualize();
	void set_debug_draw_camera_tm(const Matrix4x4& tm) { _debug_draw_camera_tm = tm; }
	const Matrix4x4& debug_draw_camera_tm() const { return _debug_draw_camera_tm; }
	void debug_draw(StateReflectionStream& srs);
	// Flushes the scene after actors were released.
	void flush();

	Allocator& allocator() { return _allocator; }
	ActorConnectorCollection& actors() { return _actors; }
	MoverCollection& movers() { return _movers; }
	VehicleConnectorCollection& vehicles() { return _vehicles; }
	const PhysicsWorldSettings& settings() const { return _settings; }
	LineObjectDrawer& line_drawer() { return _line_drawer; }

	// Actors, joints and movers of units. Every pointer handed out stays the
	// caller's until it is released here.
	// The actor takes the description's template, shapes and flow events.
	ActorConnector* create_actor(const ActorDesc& desc, const IInitialShapeState& shape_state,
	                             const Matrix4x4& pose, Level* level, Unit* unit, IdString32 name,
	                             IdString64 resource_name);
	void release_actor(ActorConnector* actor);
	// Actor k of an instantiated collection, at the world pose of its node in `sg`.
	ActorConnector* add_actor_from_scene_objects(physics_scene_objects::Instance& instance, unsigned k, SceneGraph& sg,
	                                             Level* level, Unit* unit);
	void remove_scene_object_actor(physics_scene_objects::Instance& instance, unsigned k, ActorConnector* actor);
	void apply_initial_velocity_to_scene_object_actor(physics_scene_objects::Instance& instance, unsigned k,
	                                                  const Matrix4x4& scene_to_world_tm, bool wake_sleeping_actors);
	JointConnector* create_joint(const JointDesc& desc, ActorConnector* actor_1, ActorConnector* actor_2);
	void release_joint(JointConnector* joint);
	Mover* create_mover(const MoverDesc& desc, const Vector3& position, Unit* unit);
	void release_mover(Mover* mover);
	// The vehicle of `vehicle_resource` on `actor`, made from `actor_resource`;
	// `tm` is the world transform of the chassis shape node and every node the
	// description names is looked up in `sg`, which must hold them all. The
	// actor must be dynamic; it must outlive the vehicle.
	VehicleConnector* create_vehicle(ActorConnector& actor, const ActorResource& actor_resource,
	                                 const VehicleResource& vehicle_resource, const Matrix4x4& tm, Level* level,
	                                 Unit* unit, SceneGraph& sg, IdString32 name, IdString64 resource_name);
	void release_vehicle(VehicleConnector& vehicle);
	// The nearest hit of a ray against the actors' sphere shapes (the shapes the
	// stand-in can test); false when nothing is hit within `length`.
	bool raycast_closest(const Vector3& from, const Vector3& direction, float length, RaycastHit& hit);

	// What the world was asked to do so far.
	unsigned num_actors() const { return _actors.size(); }
	unsigned num_vehicles() const { return _vehicles.size(); }
	unsigned num_joints() const { return _num_joints; }
	unsigned num_collections() const { return _num_collections; }
	unsigned initial_velocities_applied() const { return _initial_velocities_applied; }
	unsigned updates() const { return _updates; }
	float simulated_time() const { return _simulated_time; }
	unsigned flushes() const { return _flushes; }
	unsigned query_passes() const { return _query_passes; }

	PhysicsWorld(const PhysicsWorld&) = delete;
	PhysicsWorld& operator=(const PhysicsWorld&) = delete;

private:
	PhysicsSDK& _sdk;
	TraceAllocator _allocator;
	ActorConnectorCollection _actors;
	MoverCollection _movers;
	VehicleConnectorCollection _vehicles;
	LineObjectDrawer& _line_drawer;
	Matrix4x4 _debug_draw_camera_tm;
	EventStream _events;
	PhysicsWorldSettings _settings;
	unsigned _updates;
	float _simulated_time;
	unsigned _flushes;
	unsigned _query_passes;
	unsigned _num_joints;
	unsigned _num_collections;
	unsigned _initial_velocities_applied;

	friend physics_scene_objects::Instance physics_scene_objects::create(PhysicsWorld&, const char*, unsigned,
	                                                                     IdString64);
	friend void physics_scene_objects::destroy(PhysicsWorld&, physics_scene_objects::Instance&);
};

}  // namespace kelvaron
