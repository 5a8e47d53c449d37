#pragma once
// One physics simulation of a game world: the world steps it once per update,
// creates and releases actors, vehicles, movers and joints in it, asks it rays
// and reads the events it reports. Worlds are made and released by the
// physics SDK; the kit-backed implementation lives with the physics service.

#include "engine/event/event_stream.h"
#include "engine/mover/mover.h"
#include "engine/mover/vehicle_connector.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/joint.h"
#include "engine/physics/physics_queries.h"
#include "engine/physics/physics_scene_data.h"
#include "engine/physics/physics_world_settings.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

struct CollisionFilter;
class LineObjectDrawer;
class SceneGraph;
class StateReflectionStream;
struct MoverDesc;
struct VectorField;

// One force queued for every step of the next update (world space, newtons).
struct ContinuousForce {
	ActorConnectorReference actor;
	Vector3 force;
	Vector3 at;
};

class PhysicsWorld;
namespace physics_scene_objects {
// Instantiates a unit resource's scene data (128-byte aligned) in the world;
// fatal when it does not instantiate.
Instance create(PhysicsWorld& world, const Array<char>& compiled, const IdString64& name);
// The instance must be instantiated; it is empty again after.
void destroy(PhysicsWorld& world, Instance& scene_objects);
}  // namespace physics_scene_objects

class PhysicsWorld {
public:
	virtual ~PhysicsWorld() {}

	// Advances the simulation by dt in fixed steps; the records of the steps
	// go to events().
	virtual void update(float dt) = 0;
	// Places awake kinematic actors whose collision is off at their nodes.
	virtual void mirror_non_colliding_kinematics() = 0;
	virtual void visualize() = 0;
	virtual void set_gravity(const Vector3& g) = 0;
	// Runs the result callbacks of the queries made since the last call.
	virtual void process_queries() = 0;

	// Deserializes the blob's scene objects against its shared resources,
	// which the world counts per blob, and applies its shape overrides; no
	// actor is in the scene yet. The blob must outlive the instance.
	virtual physics_scene_objects::Instance create_scene_objects(const Array<char>& physics_scene_data,
	                                                             const IdString64& name) = 0;
	// Takes the instance's actors out of the scene and releases its objects.
	virtual void destroy_scene_objects(physics_scene_objects::Instance& instance) = 0;
	// Actor k of an instance, added to the scene at the world pose of its node
	// in `sg` with its node's scale, its free joints' free ends placed.
	virtual ActorConnector* add_actor_from_scene_objects(physics_scene_objects::Instance& instance, unsigned k,
	                                                     SceneGraph& sg, Level* level, Unit* unit) = 0;
	// Out of the scene; the kit actor stays the instance's, to be added again.
	virtual void remove_scene_object_actor(ActorConnector& actor) = 0;
	// Actor k's start velocities turned by the rotation of `scene_to_world_tm`,
	// for simulated bodies only.
	virtual void apply_initial_velocity_to_scene_object_actor(physics_scene_objects::Instance& instance, unsigned k,
	                                                          const Matrix4x4& scene_to_world_tm,
	                                                          bool wake_sleeping_actors) = 0;
	// Breaks the joints between actor i of one instance and actor k of
	// another (or the same), at the next step.
	virtual void break_joints(physics_scene_objects::Instance& a, unsigned i, physics_scene_objects::Instance& b,
	                          unsigned k) = 0;

	// A new actor at `tm` (scale included, baked into its shapes); the world
	// owns the initial shape state from here on (allocated from allocator()).
	// Never null.
	virtual ActorConnector* create_actor(const ActorDesc& desc, IInitialShapeState* initial_shape_state,
	                                     const Matrix4x4& tm, Level* level, Unit* unit, const IdString32& name,
	                                     const IdString64& debug_context) = 0;
	// The vehicle of `vehicle_resource` on `actor`, made from `actor_resource`;
	// `tm` is the world transform of the chassis shape node and every node the
	// description names is looked up in `sg`, which must hold them all. The
	// actor must be dynamic; it must outlive the vehicle.
	virtual VehicleConnector* create_vehicle(ActorConnector& actor, const ActorResource& actor_resource,
	                                         const VehicleResource& vehicle_resource, const Matrix4x4& tm,
	                                         Level* level, Unit* unit, SceneGraph& sg, const IdString32& name,
	                                         const IdString64& resource_name) = 0;
	// The connector is gone on return; references to it read null.
	virtual void release_actor(ActorConnector& actor) = 0;
	virtual void release_vehicle(VehicleConnector& vehicle) = 0;
	// Owned actors are released with the world, unless relinquished first.
	virtual void take_ownership(ActorConnector& actor) = 0;
	virtual void relinquish_ownership(ActorConnector& actor) = 0;
	virtual bool owns(const ActorConnector& actor) const = 0;
	virtual void set_actor_collision_filter(ActorConnector& actor, const CollisionFilter& filter) = 0;
	// Advances when a static actor leaves or changes its filter.
	virtual unsigned static_world_version() = 0;
	virtual JointConnector* create_joint(const JointDesc& desc, ActorConnector* actor_1, ActorConnector* actor_2) = 0;
	virtual void release_joint(JointConnector& joint) = 0;
	// Breaks the joints between the two actors, in either order, at the next
	// step; both must be rigid bodies. Their joints with other actors stay.
	virtual void break_joints(ActorConnector& a, ActorConnector& b) = 0;
	virtual Mover* create_mover(const MoverDesc& desc, const Vector3& position, Unit* unit) = 0;
	virtual void release_mover(Mover& mover) = 0;
	virtual void debug_draw(StateReflectionStream& srs) = 0;
	// Switches a dynamic actor between simulated and kinematic.
	virtual void set_actor_kinematic(ActorConnector& actor, bool kinematic) = 0;
	// Queries of the scene-query shapes (physics_queries.h). Rays and
	// overlaps whose result has a callback leave the caller's result alone:
	// the callback gets the answer at the next process_queries.
	// The nearest hit.
	virtual void raycast_closest(const Ray& ray, const RayFilter& filter, RayCache& cache, RayResult& result) = 0;
	// Whether anything is hit.
	virtual void raycast_any(const Ray& ray, const RayFilter& filter, RayCache& cache, RayResult& result) = 0;
	// Every hit, appended to result.hits in the kit's order.
	virtual void raycast_all(const Ray& ray, const RayFilter& filter, RayCache& cache, RayResult& result) = 0;
	// One overlapping actor.
	virtual void overlap_any(const OverlapShape& shape, const OverlapFilter& filter, OverlapResult& result) = 0;
	// Every overlapping actor once, appended to result.actors.
	virtual void overlap(const OverlapShape& shape, const OverlapFilter& filter, OverlapResult& result) = 0;
	// The first hit, or every hit, appended to result.hits.
	virtual void sweep(const Sweep& sweep, const SweepFilter& filter, SweepResult& result) = 0;

	// Records of the steps, and of movers and level triggers since; the game
	// world empties it after reading.
	virtual EventStream& events() = 0;
	virtual ActorConnectorCollection& actors() = 0;
	virtual MoverCollection& movers() = 0;
	virtual void set_debug_draw(bool on) = 0;
	virtual void set_debug_draw_camera_tm(const Matrix4x4& tm) = 0;
	virtual Allocator& allocator() = 0;
	// Drag of the field's air on the shapes of awake simulated actors that
	// the filter meets, as forces for every step of the next update.
	virtual void apply_wind(const VectorField& wind, CollisionFilter cf) = 0;
	virtual void set_observer(const Matrix4x4& tm) = 0;
	// Posts one record into the event stream (and logs it when the SDK says so).
	virtual void push_event(const void* data, unsigned type, unsigned size) = 0;
	virtual void load_drivable_surface_materials() = 0;
	// Flushes the scene after actors were released.
	virtual void flush() {}

	// Queued forces act on every step of the next update, then are dropped.
	virtual void add_continuous_force(const ContinuousForce& f) = 0;
	virtual VehicleConnectorCollection& vehicles() = 0;
	virtual const PhysicsWorldSettings& settings() const = 0;
	virtual LineObjectDrawer& line_drawer() = 0;

	// What the world holds.
	unsigned num_actors() { return actors().size(); }
	unsigned num_vehicles() { return vehicles().size(); }
};

}  // namespace kelvaron
