// Stepping a physics world: fixed steps of at most 1 / step_frequency, at most
// max_substeps of them per update, the remainder carried over; continuous
// forces before each step, kinematic actors on their nodes.

#include "engine/physics/physx/physx_physics_world.h"
#include "engine/mover/mover.h"

#include "engine/mover/vehicle.h"
#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/scene/line_object.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/rigid_body_ext.h"
#include "platform/physics/scene.h"

#include <cmath>
#include <cstdint>

namespace kelvaron {

namespace physx_world_stepping_internal {

// Every awake kinematic actor is mirrored every step, each from a connector
// and a kit actor of its own, far apart in memory: asked for a few actors
// ahead, their lines are there by the time the actor's turn comes.
constexpr unsigned CONNECTORS_AHEAD = 8;
constexpr unsigned ACTORS_AHEAD = 4;
// What mirroring reads of a connector: the fields it keeps first.
constexpr unsigned MIRRORED_BYTES = 112;

// Asks for every cache line of the bytes from p on.
void prefetch_lines(const void* p, unsigned bytes)
{
	const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
	const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
	for (uintptr_t line = first; line < end; line += 64)
		__builtin_prefetch(reinterpret_cast<const void*>(line));
}

template <class Connectors>
void prefetch_ahead(const Connectors& connectors, unsigned i)
{
	const unsigned n = connectors.size();
	if (i + CONNECTORS_AHEAD < n)
		prefetch_lines(connectors[i + CONNECTORS_AHEAD], MIRRORED_BYTES);
	if (i + ACTORS_AHEAD < n)
		prefetch_lines(&connectors[i + ACTORS_AHEAD]->internal_actor(), sizeof(px::RigidDynamic));
}

}  // namespace physx_world_stepping_internal

using namespace physx_world_stepping_internal;

void PhysxPhysicsWorld::update(float dt)
{
	_lines->reset();
	Profile profile("PhysicsWorld::update");
	if (_call_observer)
		_call_observer->updated(dt);
	{
		DisableNewDeleteAssertScope kit_allocations;
		_sdk.set_visual_debugger_camera_transform(*_scene, _debug_draw_camera_tm);
		mirror_colliding_kinematics();
		_accumulated_dt += dt;
		const unsigned physx_max_iterations = static_cast<unsigned>(_settings.max_substeps);
		const float max_physx_step_duration = 1.0f / static_cast<float>(_settings.step_frequency);
		const float step = _accumulated_dt > max_physx_step_duration ? max_physx_step_duration : _accumulated_dt;
		fetch_results();
		// A step left running is only complete here, so here is where an
		// asynchronous world draws it: its visualize() draws nothing.
		if (_settings.async_timestep)
			visualize_scene(_scene);

		unsigned num_iterations = 0;
		while (step > 0.0f && _accumulated_dt >= step && num_iterations < physx_max_iterations) {
			Profile simulate_profile("simulate");
			apply_continous_forces();
			_world_vehicles.update(step, *_scene);
			const bool final_step =
			    !(_accumulated_dt - step >= step && num_iterations + 1 < physx_max_iterations);
			simulate(step, final_step);
			if (!(_settings.async_timestep && final_step))
				fetch_results();
			_accumulated_dt -= step;
			++num_iterations;
		}
		_continuous_forces.clear();
		KV_ASSERT(num_iterations <= physx_max_iterations, "");
		// Whole steps past the cap are dropped: the simulation falls behind
		// instead of spiralling.
		if (num_iterations == physx_max_iterations)
			_accumulated_dt = std::fmod(_accumulated_dt, step);
	}
	// Movers that came to overlap part when they next move.
	Mover::separate_overlapping(_mover_connectors.movers(), _mover_connectors.num_movers(), dt);
}

void PhysxPhysicsWorld::simulate(float dt, bool)
{
	_simulating = true;
	_simulated_step_duration = dt;
	_scene->simulate(dt, nullptr, nullptr, 0, true);
	if (_call_observer)
		_call_observer->step_started(dt);
}

void PhysxPhysicsWorld::fetch_results()
{
	if (!_simulating)
		return;
	_simulating = false;
	uint32_t error_state = 0;
	const bool ok = _scene->fetch_results(true, &error_state);
	KV_ASSERT_TEXT(ok, "ok", "");
}

void PhysxPhysicsWorld::mirror_colliding_kinematics()
{
	Profile profile("mirror_colliding_kinematics");
	for (unsigned i = 0; i < _awake_kinematic_connectors.size(); ++i) {
		prefetch_ahead(_awake_kinematic_connectors, i);
		ActorConnector* a = _awake_kinematic_connectors[i];
		if (a->is_collision_enabled())
			a->read_tm();
	}
}

void PhysxPhysicsWorld::mirror_non_colliding_kinematics()
{
	Profile profile("mirror_non_colliding_kinematics");
	DisableNewDeleteAssertScope kit_allocations;
	for (unsigned i = 0; i < _awake_kinematic_connectors.size(); ++i) {
		if (i + CONNECTORS_AHEAD < _awake_kinematic_connectors.size())
			__builtin_prefetch(_awake_kinematic_connectors[i + CONNECTORS_AHEAD]);
		ActorConnector* a = _awake_kinematic_connectors[i];
		if (!a->is_collision_enabled()) {
			a->teleport();
			a->read_tm();
		}
	}
}

// A force never wakes a sleeping body.
void PhysxPhysicsWorld::apply_continous_forces()
{
	const unsigned n = _continuous_forces.size();
	for (unsigned i = 0; i < n; ++i) {
		const ContinuousForce& f = _continuous_forces[i];
		ActorConnector* a = _connectors.dereference(f.actor);
		if (!a || !a->internal_actor().is<px::RigidDynamic>())
			continue;
		px::RigidDynamic& body = static_cast<px::RigidDynamic&>(a->internal_actor());
		if (body.is_sleeping())
			continue;
		px::rigid_body_ext::add_force_at_pos(body, pxvec3(f.force), pxvec3(f.at), px::ForceMode::FORCE, false);
	}
}

}  // namespace kelvaron
