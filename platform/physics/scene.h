#pragma once
// A scene: the actors that simulate together, stepped by simulate and
// fetch_results. The step itself runs when its results are asked for: a
// fetch that blocks runs it on the calling thread, which would only wait for a
// worker, and a fetch that polls hands it to one of the dispatcher's workers.
// Either way the step's reports reach the simulation-event callback on the
// thread that fetches. Between simulate
// and fetch_results the scene keeps its state as it was before the step: reads
// see it, and writes to the scene, its actors and their shapes are kept and
// applied, in order, once the step's reports are delivered.

#include "platform/physics/filtering.h"
#include "platform/physics/math.h"
#include "platform/physics/physics.h"
#include "platform/physics/scene_query.h"

namespace platform::physics {

class Actor;
class CpuDispatcher;
class Geometry;
class RenderBuffer;
class SimulationEventCallback;
class SimulationFilterCallback;
class Task;

namespace detail {
class SceneWorld;
class Deferred;
}  // namespace detail

struct SceneFlag {
	enum Enum : uint32_t {
		// A moving body's convex shapes with USE_SWEPT_BOUNDS are swept over
		// each step, and stop it at the first shape whose pair with them the
		// filter shader makes SWEPT_INTEGRATION_LINEAR and RESOLVE_CONTACTS,
		// its velocity into that shape taken out. Without the flag a body
		// passes through a thin shape it crosses within one step.
		ENABLE_SWEPT_INTEGRATION = 0x1,
	};
};
using SceneFlags = uint32_t;

struct SceneDesc {
	Vec3 gravity;
	SimulationFilterShader filter_shader = default_simulation_filter_shader;
	const void* filter_shader_data = nullptr;
	uint32_t filter_shader_data_size = 0;
	SimulationFilterCallback* filter_callback = nullptr;
	SimulationEventCallback* simulation_event_callback = nullptr;
	CpuDispatcher* cpu_dispatcher = nullptr;
	SceneFlags flags = 0;
	TolerancesScale tolerances_scale;
	void* user_data = nullptr;

	explicit SceneDesc(const TolerancesScale& scale) : tolerances_scale(scale) {}
	// A shader and a dispatcher, finite gravity, valid scales, and shader data
	// that is there when its size says so.
	bool is_valid() const;
};

struct ActorTypeSelectionFlag {
	enum Enum : uint32_t { RIGID_STATIC = 0x1, RIGID_DYNAMIC = 0x2 };
};
using ActorTypeSelectionFlags = uint32_t;

// Debug visualisation switches; SCALE 0 turns it off. Kept per scene. The
// values are the kit's own parameter numbers, which the engine's console
// names; those this layer draws nothing for are kept all the same.
struct VisualizationParameter {
	enum Enum : uint32_t {
		SCALE,
		WORLD_AXES,
		BODY_AXES,
		BODY_MASS_AXES,
		BODY_LIN_VELOCITY,
		BODY_ANG_VELOCITY,
		BODY_JOINT_GROUPS,
		CONTACT_POINT,
		CONTACT_NORMAL,
		CONTACT_ERROR,
		CONTACT_FORCE,
		ACTOR_AXES,
		COLLISION_AABBS,
		COLLISION_SHAPES,
		COLLISION_AXES,
		COLLISION_COMPOUNDS,
		COLLISION_FNORMALS,
		COLLISION_EDGES,
		COLLISION_STATIC,
		COLLISION_DYNAMIC,
		COLLISION_PAIRS,
		JOINT_LOCAL_FRAMES,
		JOINT_LIMITS,
		PARTICLE_SYSTEM_POSITION,
		PARTICLE_SYSTEM_VELOCITY,
		PARTICLE_SYSTEM_COLLISION_NORMAL,
		PARTICLE_SYSTEM_BOUNDS,
		PARTICLE_SYSTEM_GRID,
		PARTICLE_SYSTEM_BROADPHASE_BOUNDS,
		PARTICLE_SYSTEM_MAX_MOTION_DISTANCE,
		CULL_BOX,
		NUM_VALUES,
	};
};

class Scene {
public:
	// Releases the actors still in the scene; a step in flight is finished
	// first and its reports dropped.
	void release();
	Physics& get_physics() { return _physics; }
	SceneFlags get_flags() const { return _flags; }
	CpuDispatcher* get_cpu_dispatcher() const { return _dispatcher; }
	SimulationFilterCallback* get_filter_callback() const { return _filter_callback; }
	SimulationEventCallback* get_simulation_event_callback() const { return _event_callback; }
	void set_simulation_event_callback(SimulationEventCallback* callback);
	SimulationFilterShader get_filter_shader() const { return _shader; }
	const void* get_filter_shader_data() const { return _shader_data; }
	uint32_t get_filter_shader_data_size() const { return _shader_data_size; }

	// An actor in another scene, or one that has no shape, is refused as an
	// invalid operation; adding an actor twice does nothing.
	void add_actor(Actor& actor);
	void remove_actor(Actor& actor, bool wake_on_lost_touch = true);
	uint32_t get_nb_actors(ActorTypeSelectionFlags types) const;
	uint32_t get_actors(ActorTypeSelectionFlags types, Actor** buffer, uint32_t buffer_size, uint32_t start = 0) const;

	// Starts a step of dt seconds (dt finite and above 0). The completion task
	// and scratch memory are accepted and not used.
	void simulate(float dt, Task* completion_task = nullptr, void* scratch = nullptr, uint32_t scratch_size = 0,
	              bool control_simulation = true);
	// Whether the step started by simulate is done; with block, runs it first.
	bool check_results(bool block = false);
	// Runs the step started by simulate (here with block, else on a worker)
	// and delivers its reports.
	// False when no step was started, or, without block, it is not done yet.
	bool fetch_results(bool block = false, uint32_t* error_state = nullptr);
	bool is_simulating() const { return _simulating; }
	// Nothing is kept between steps that flushing would give back.
	void flush(bool send_pending_reports = false) {}

	void set_gravity(const Vec3& gravity);
	Vec3 get_gravity() const { return _gravity; }

	bool set_visualization_parameter(VisualizationParameter::Enum parameter, float value);
	float get_visualization_parameter(VisualizationParameter::Enum parameter) const;
	// What the last step fetched drew (render_buffer.h).
	const RenderBuffer& get_render_buffer() const;

	// Steps completed so far.
	uint32_t get_timestamp() const { return _timestamp; }

	// Scene queries (scene_query.h). The nearest blocking hit of the ray.
	bool raycast_single(const Vec3& origin, const Vec3& unit_dir, float distance, SceneQueryFlags output_flags,
	                    RaycastHit& hit, const SceneQueryFilterData& filter_data = SceneQueryFilterData(),
	                    SceneQueryFilterCallback* filter_callback = nullptr) const;
	// Some blocking hit of the ray: its shape and actor.
	bool raycast_any(const Vec3& origin, const Vec3& unit_dir, float distance, SceneQueryHit& hit,
	                 const SceneQueryFilterData& filter_data = SceneQueryFilterData(),
	                 SceneQueryFilterCallback* filter_callback = nullptr) const;
	// The touching hits and the blocking one; -1 when they do not fit in hits.
	int32_t raycast_multiple(const Vec3& origin, const Vec3& unit_dir, float distance, SceneQueryFlags output_flags,
	                         RaycastHit* hits, uint32_t hit_buffer_size, bool& blocking_hit,
	                         const SceneQueryFilterData& filter_data = SceneQueryFilterData(),
	                         SceneQueryFilterCallback* filter_callback = nullptr) const;
	// A sphere, box or capsule at pose moved along unit_dir by distance.
	bool sweep_single(const Geometry& geometry, const Transform& pose, const Vec3& unit_dir, float distance,
	                  SceneQueryFlags output_flags, SweepHit& hit,
	                  const SceneQueryFilterData& filter_data = SceneQueryFilterData(),
	                  SceneQueryFilterCallback* filter_callback = nullptr) const;
	int32_t sweep_multiple(const Geometry& geometry, const Transform& pose, const Vec3& unit_dir, float distance,
	                       SceneQueryFlags output_flags, SweepHit* hits, uint32_t hit_buffer_size, bool& blocking_hit,
	                       const SceneQueryFilterData& filter_data = SceneQueryFilterData(),
	                       SceneQueryFilterCallback* filter_callback = nullptr) const;
	// The shapes a sphere, box or capsule at pose overlaps; when more overlap
	// than hits holds, it is filled and the answer is -1.
	int32_t overlap_multiple(const Geometry& geometry, const Transform& pose, Shape** hits, uint32_t hit_buffer_size,
	                         const SceneQueryFilterData& filter_data = SceneQueryFilterData(),
	                         SceneQueryFilterCallback* filter_callback = nullptr) const;

	void* user_data = nullptr;

	// Kit-internal.
	detail::SceneWorld& world() { return *_world; }
	// Keeps a write until the step's reports are delivered; false (the caller
	// writes now) when no step is in flight.
	void defer(detail::Deferred* write);

	Scene(Physics& physics, const SceneDesc& desc);
	~Scene();

private:
	friend class detail::SceneWorld;
	void deliver_reports();
	void apply_deferred();

	Physics& _physics;
	SceneFlags _flags;
	Vec3 _gravity;
	CpuDispatcher* _dispatcher;
	SimulationFilterShader _shader;
	SimulationFilterCallback* _filter_callback;
	SimulationEventCallback* _event_callback;
	void* _shader_data = nullptr;
	uint32_t _shader_data_size = 0;
	float _visualization[VisualizationParameter::NUM_VALUES] = {};
	detail::SceneWorld* _world = nullptr;
	detail::Deferred* _deferred_head = nullptr;
	detail::Deferred* _deferred_tail = nullptr;
	float _step_dt = 0;
	uint32_t _timestamp = 0;
	bool _simulating = false;
};

}  // namespace platform::physics
