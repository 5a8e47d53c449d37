#pragma once
// The physics world over the physics kit: one kit scene and the engine's
// bookkeeping of it (actor connectors and the awake sets, the event stream,
// the cache of kit materials, owned actors, stepping state). Made and
// released only by the physics SDK.

#include "engine/mover/world_vehicles.h"
#include "engine/physics/physics_world.h"
#include "foundation/collection/index_set.h"
#include "foundation/collection/map.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "platform/physics/scene_query.h"
#include "platform/physics/simulation_event.h"

namespace platform::physics {
class Geometry;
class Material;
class RigidActor;
class Scene;
class Shape;
}  // namespace platform::physics

namespace kelvaron {

class JobManager;
class LineObject;
class PhysxResourceManager;
class PhysicsSDK;
class PhysxSdk;
class SimulationFilterCallback;

namespace px = platform::physics;

class PhysxPhysicsWorld final : public PhysicsWorld {
public:
	using MaterialMap = Map<MaterialProperties, px::Material*>;
	using OwnedActors = Vector<ActorConnector*>;
	using AwakeDynamic = IndexSet<ActorConnector*, DynamicIndex>;
	using AwakeKinematic = IndexSet<ActorConnector*, KinematicIndex>;

	// Hears the kit's reports of a step inside fetch_results.
	class SimulationEventCallback final : public px::SimulationEventCallback {
	public:
		explicit SimulationEventCallback(PhysxPhysicsWorld& world) : _world(world) {}
		void on_constraint_break(px::ConstraintInfo* constraints, uint32_t count) override;
		void on_wake(px::Actor** actors, uint32_t count) override;
		void on_sleep(px::Actor** actors, uint32_t count) override;
		void on_contact(const px::ContactPairHeader& header, const px::ContactPair* pairs, uint32_t count) override;
		void on_trigger(px::TriggerPair* pairs, uint32_t count) override;

	private:
		PhysxPhysicsWorld& _world;
	};

	// A ray or overlap answered into a copy of the caller's result, kept
	// until process_queries hands it to the result's callback.
	struct QueryResult {
		enum Type { RAY = 0, OVERLAP = 1 };

		QueryResult(const Ray& ray, const RayResult& result);
		QueryResult(const OverlapShape& shape, const OverlapResult& result);
		bool is_raycast() const { return type == RAY; }
		bool is_overlap() const { return type == OVERLAP; }

		int type;
		Ray ray;
		RayResult ray_result;
		OverlapShape overlap;
		OverlapResult overlap_result;
	};

	// What drag a shape catches: a mean cross-section (m2), a typical half
	// size (m) that places the push, and its drag coefficient.
	struct ShapeWindProperties {
		float area;
		float radius;
		float drag_coefficient;
	};

	// Told of the calls a game world makes on the world in an update and of
	// each kit step the world starts, so that tests can see which were made;
	// the world keeps no count of them.
	class CallObserver {
	public:
		virtual ~CallObserver() {}
		virtual void updated(float dt) = 0;
		virtual void flushed() = 0;
		virtual void queries_processed() = 0;
		virtual void step_started(float dt) = 0;
	};

	// Settings with a frequency or a substep cap below 1 are fatal.
	PhysxPhysicsWorld(PhysicsSDK& sdk, LineObjectDrawer& drawer, JobManager& jobs, PhysxSdk& physx_sdk,
	                  const PhysicsWorldSettings& settings);
	// Fetches a step in flight, then releases the owned actors and the scene.
	~PhysxPhysicsWorld() override;

	void update(float dt) override;
	void mirror_non_colliding_kinematics() override;
	// Fills the line objects from the kit's visualisation and the engine's
	// own drawing; nothing with asynchronous steps.
	void visualize() override;
	void set_gravity(const Vector3& g) override;
	// Hands each queued query result to its callback, in the order queued,
	// and frees it.
	void process_queries() override;

	physics_scene_objects::Instance create_scene_objects(const Array<char>& physics_scene_data,
	                                                     const IdString64& name) override;
	void destroy_scene_objects(physics_scene_objects::Instance& instance) override;
	ActorConnector* add_actor_from_scene_objects(physics_scene_objects::Instance& instance, unsigned k, SceneGraph& sg,
	                                             Level* level, Unit* unit) override;
	void remove_scene_object_actor(ActorConnector& actor) override;
	void apply_initial_velocity_to_scene_object_actor(physics_scene_objects::Instance& instance, unsigned k,
	                                                  const Matrix4x4& scene_to_world_tm,
	                                                  bool wake_sleeping_actors) override;
	void break_joints(physics_scene_objects::Instance& a, unsigned i, physics_scene_objects::Instance& b,
	                  unsigned k) override;

	ActorConnector* create_actor(const ActorDesc& desc, IInitialShapeState* initial_shape_state, const Matrix4x4& tm,
	                             Level* level, Unit* unit, const IdString32& name,
	                             const IdString64& debug_context) override;
	VehicleConnector* create_vehicle(ActorConnector& actor, const ActorResource& actor_resource,
	                                 const VehicleResource& vehicle_resource, const Matrix4x4& tm, Level* level,
	                                 Unit* unit, SceneGraph& sg, const IdString32& name,
	                                 const IdString64& resource_name) override;
	void release_actor(ActorConnector& actor) override;
	void release_vehicle(VehicleConnector& vehicle) override;
	void take_ownership(ActorConnector& actor) override;
	void relinquish_ownership(ActorConnector& actor) override;
	bool owns(const ActorConnector& actor) const override;
	void set_actor_collision_filter(ActorConnector& actor, const CollisionFilter& filter) override;
	unsigned static_world_version() override { return _static_world_version; }
	JointConnector* create_joint(const JointDesc& desc, ActorConnector* actor_1, ActorConnector* actor_2) override;
	void release_joint(JointConnector& joint) override;
	void break_joints(ActorConnector& a, ActorConnector& b) override;
	// Asks the kit to break every constraint between a and b.
	void do_break_joints(px::RigidActor& a, px::RigidActor& b);
	Mover* create_mover(const MoverDesc& desc, const Vector3& position, Unit* unit) override;
	void release_mover(Mover& mover) override;
	// Sends the three line objects to the renderer.
	void debug_draw(StateReflectionStream& srs) override;
	void set_actor_kinematic(ActorConnector& actor, bool kinematic) override;
	void raycast_closest(const Ray& ray, const RayFilter& filter, RayCache& cache, RayResult& result) override;
	void raycast_any(const Ray& ray, const RayFilter& filter, RayCache& cache, RayResult& result) override;
	void raycast_all(const Ray& ray, const RayFilter& filter, RayCache& cache, RayResult& result) override;
	void overlap_any(const OverlapShape& shape, const OverlapFilter& filter, OverlapResult& result) override;
	void overlap(const OverlapShape& shape, const OverlapFilter& filter, OverlapResult& result) override;
	void sweep(const Sweep& sweep, const SweepFilter& filter, SweepResult& result) override;

	EventStream& events() override { return _events; }
	ActorConnectorCollection& actors() override { return _connectors; }
	MoverCollection& movers() override { return _mover_connectors; }
	void set_debug_draw(bool on) override { _debug_draw = on; }
	void set_debug_draw_camera_tm(const Matrix4x4& tm) override { _debug_draw_camera_tm = tm; }
	Allocator& allocator() override { return _allocator; }
	void apply_wind(const VectorField& wind, CollisionFilter cf) override;
	void set_observer(const Matrix4x4&) override {}
	void push_event(const void* data, unsigned type, unsigned size) override;
	void load_drivable_surface_materials() override;
	void flush() override;
	void add_continuous_force(const ContinuousForce& f) override { _continuous_forces.push_back(f); }
	VehicleConnectorCollection& vehicles() override { return _vehicle_connectors; }
	const PhysicsWorldSettings& settings() const override { return _settings; }
	LineObjectDrawer& line_drawer() override { return _line_drawer; }

	// Stepping.
	void simulate(float dt, bool final_step);
	void fetch_results();
	void mirror_colliding_kinematics();
	void apply_continous_forces();

	// Removal without release: the kit actor is out of the scene with no
	// connector, and returned to its owner.
	px::RigidActor* remove_actor(ActorConnector& actor_connector);
	// The shared cooked resources of this world's scene-object instances.
	PhysxResourceManager& resource_manager();

	// One kit material per distinct material template, owned by the world.
	px::Material* lookup_material(const MaterialProperties& m);

	// Simulation events.
	void on_contact(const px::ContactPair& pair);
	void post_contact_event(unsigned evt, ActorConnector& a_actor, ActorConnector& b_actor, const Vector3& point,
	                        const Vector3& normal, float separation, const Vector3& impulse_force);
	void on_trigger(const px::Shape& trigger_shape, const px::Shape& other_shape, px::PairFlag::Enum status);
	void generate_trigger_callback(px::PairFlag::Enum status, ActorConnector* trigger_actor,
	                               ActorConnector* other_actor);
	void on_wake(px::Actor** actors, uint32_t count);
	void on_sleep(px::Actor** actors, uint32_t count);
	bool log_posted_events() const;

	// Queries: the kit's arguments, the queued copies and the hits.
	static px::SceneQueryFilterData query_filter_data(const QueryFilter& filter);
	void setup_raycast(const Ray& ray, const RayFilter& filter, RayCache& cache, px::Vec3& origin, px::Vec3& dir,
	                   float& distance, px::SceneQueryFlags& flags, px::SceneQueryFilterData& filter_data,
	                   unsigned cache_version);
	QueryResult* allocate_query(const Ray& ray, RayResult& result);
	QueryResult* allocate_query(const OverlapShape& shape, OverlapResult& result);
	// The result a ray's answer goes to: the caller's, or the queued copy of
	// it when it has a callback.
	RayResult& ray_target(const Ray& ray, RayResult& result);
	// The geometry, made on `a`; null (after the fatal error) for a type
	// the query does not know.
	px::Geometry* setup_overlap(Allocator& a, const OverlapShape& shape, const OverlapFilter& filter,
	                            px::Transform& pose, px::SceneQueryFilterData& filter_data);
	px::Geometry* setup_sweep(Allocator& a, const Sweep& sweep, const SweepFilter& filter, px::Transform& pose,
	                          px::Vec3& dir, float& distance, px::SceneQueryFlags& flags,
	                          px::SceneQueryFilterData& filter_data);
	// The engine's hit of a kit ray or sweep hit: position, normal and
	// distance as the hit has them, and the actor of a touching or blocking
	// hit.
	template <class Hit, class KitHit>
	static Hit hit_from_px_hit(const KitHit& h, ActorConnectorCollection& connectors);

	// Visualisation.
	void debug_draw_raycast(LineObject& lines, const Ray& ray, const RayResult& result);
	void debug_draw_overlap(LineObject& lines, const OverlapShape& shape, const OverlapResult& result);
	void visualize_scene(px::Scene* scene);

	// Wind.
	void apply_wind_to_dynamic_connectors(const VectorField& wind, CollisionFilter cf);
	static ShapeWindProperties get_shape_wind_properties(const px::Shape& shape);

	// A rotation whose x axis is x (x itself, not normalised).
	static Matrix4x4 matrix4x4_with_x_axis(const Vector3& x);
	// Bakes a scale into the shapes of an existing kit actor, keeping its density.
	static void scale_actor(px::RigidActor& actor, const Vector3& scale);
	static void scale_shape(px::Shape& shape, const Vector3& actor_scale, float skin);

	// At most one; null removes it. It must outlive the world or be removed.
	void set_call_observer(CallObserver* observer) { _call_observer = observer; }

	// The world's own state, for its users and tests.
	px::Scene& scene() { return *_scene; }
	const AwakeDynamic& awake_dynamic_connectors() const { return _awake_dynamic_connectors; }
	const AwakeKinematic& awake_kinematic_connectors() const { return _awake_kinematic_connectors; }
	unsigned cache_version() const { return _cache_version; }
	float accumulated_dt() const { return _accumulated_dt; }
	bool is_simulating() const { return _simulating; }
	const OwnedActors& owned_actors() const { return _owned_actors; }
	const Vector<JointConnector*>& joint_connectors() const { return _joint_connectors; }
	bool has_surface_tire_pairs() const { return _world_vehicles.has_surface_tire_pairs(); }
	const WorldVehicles& world_vehicles() const { return _world_vehicles; }
	unsigned num_materials() const { return _material_map.size(); }
	const Array<ContinuousForce>& continuous_forces() const { return _continuous_forces; }
	bool is_debug_draw() const { return _debug_draw; }
	const LineObject& lines() const { return *_lines; }
	const LineObject& raycast_lines() const { return *_raycast_lines; }
	const LineObject& overlap_lines() const { return *_overlap_lines; }

	PhysxPhysicsWorld(const PhysxPhysicsWorld&) = delete;
	PhysxPhysicsWorld& operator=(const PhysxPhysicsWorld&) = delete;

private:
	PhysicsSDK& _sdk;
	PhysxSdk& _physx_sdk;
	TraceAllocator _allocator;
	ActorConnectorCollection _connectors;
	// Before the vehicle connectors, whose vehicles leave it as they go.
	WorldVehicles _world_vehicles;
	VehicleConnectorCollection _vehicle_connectors;
	MoverCollection _mover_connectors;
	AwakeDynamic _awake_dynamic_connectors;
	AwakeKinematic _awake_kinematic_connectors;
	LineObjectDrawer& _line_drawer;
	// The kit's visualisation, raycasts and overlaps, drawn by _line_drawer.
	LineObject* _lines;
	LineObject* _raycast_lines;
	LineObject* _overlap_lines;
	bool _debug_draw;
	Matrix4x4 _debug_draw_camera_tm;
	EventStream _events;
	unsigned _static_world_version;
	unsigned _cache_version;
	Array<ContinuousForce> _continuous_forces;
	// The length of the step in flight, which its reports' forces divide by.
	float _simulated_step_duration;
	bool _simulating;
	float _accumulated_dt;
	px::Scene* _scene;
	MaterialMap _material_map;
	OwnedActors _owned_actors;
	Vector<JointConnector*> _joint_connectors;
	SimulationFilterCallback* _filter_callback;
	SimulationEventCallback* _event_callback;
	Vector<QueryResult*> _query_results;
	PhysicsWorldSettings _settings;
	PhysxResourceManager* _resource_manager;
	CallObserver* _call_observer = nullptr;
};

PhysicsWorld* make_physx_physics_world(Allocator& a, PhysicsSDK& sdk, PhysxSdk& physx_sdk, LineObjectDrawer& drawer,
                                       JobManager& jobs, const PhysicsWorldSettings& settings);
void destroy_physx_physics_world(Allocator& a, PhysicsWorld& world);

}  // namespace kelvaron
