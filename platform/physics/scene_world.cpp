#include "platform/physics/scene_world.h"

#include "platform/physics/bullet_shapes.h"
#include "platform/physics/constraint.h"
#include "platform/physics/indexed_dynamics_world.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"
#include "platform/physics/swept_integration.h"

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <LinearMath/btQuickprof.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <cmath>
#include <cstdint>

namespace platform::physics::detail {

namespace scene_world_internal {

// Asks for every cache line of the bytes from p on.
void prefetch_lines(const void* p, unsigned bytes)
{
	const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
	const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
	for (uintptr_t line = first; line < end; line += 64)
		__builtin_prefetch(reinterpret_cast<const void*>(line));
}

btDefaultCollisionConstructionInfo construction_info()
{
	btDefaultCollisionConstructionInfo info;
	// The pool of collision algorithms must hold an actor pair too.
	info.m_customCollisionAlgorithmMaxElementSize = int(sizeof(ActorPair));
	return info;
}

// The library integrates, predicts, damps and clears the forces of every body
// on its list of moving bodies each step. A kinematic body has nothing for
// any of that (only its saved motion, which the library takes from every
// body): it stays off the list, as the library's own kinematic bodies do.
// Its integration is where fast bodies are swept.
class KitDynamicsWorld final : public IndexedDynamicsWorld {
public:
	KitDynamicsWorld(SceneWorld& world, btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
	                 btConstraintSolver* solver, btCollisionConfiguration* configuration)
	    : IndexedDynamicsWorld(dispatcher, broadphase, solver, configuration), _world(world)
	{
	}

	void integrateTransforms(btScalar dt) override
	{
		_swept.take_starts(_world, m_nonStaticRigidBodies.size() ? &m_nonStaticRigidBodies[0] : nullptr,
		                   m_nonStaticRigidBodies.size());
		btDiscreteDynamicsWorld::integrateTransforms(dt);
		_swept.stop_at_first_hits(_world);
	}

	void saveKinematicState(btScalar dt) override { _world.save_kinematic_motion(dt); }

	// The library's own pass, which asks for each body, its shape and its
	// place in the broadphase a few bodies ahead: the bodies of the kit lie
	// far apart, each among its actor's and shapes' memory.
	void updateAabbs() override
	{
		BT_PROFILE("updateAabbs");
		constexpr int OBJECTS_AHEAD = 8, SHAPES_AHEAD = 4, LEAVES_AHEAD = 2;
		// Placing a body's bounds reads its pose, shape, broadphase handle,
		// flags and activation, all in the object's first bytes.
		constexpr unsigned BOUNDED_BYTES = 256;
		const int n = m_collisionObjects.size();
		for (int i = 0; i < n; ++i) {
			if (i + OBJECTS_AHEAD < n)
				prefetch_lines(m_collisionObjects[i + OBJECTS_AHEAD], BOUNDED_BYTES);
			if (i + SHAPES_AHEAD < n) {
				const btCollisionObject& o = *m_collisionObjects[i + SHAPES_AHEAD];
				prefetch_lines(o.getCollisionShape(), sizeof(btBoxShape));
				prefetch_lines(o.getBroadphaseHandle(), sizeof(btDbvtProxy));
			}
			if (i + LEAVES_AHEAD < n) {
				const btBroadphaseProxy* proxy = m_collisionObjects[i + LEAVES_AHEAD]->getBroadphaseHandle();
				if (proxy)
					prefetch_lines(static_cast<const btDbvtProxy*>(proxy)->leaf, sizeof(btDbvtNode));
			}
			btCollisionObject* o = m_collisionObjects[i];
			if (m_forceUpdateAllAabbs || o->isActive())
				updateSingleAabb(o);
		}
	}

	void set_moving(btRigidBody& body, bool moving)
	{
		if (moving)
			put_on_list(body);
		else
			take_off_list(body);
	}

private:
	SceneWorld& _world;
	SweptIntegration _swept;
};


}  // namespace scene_world_internal

std::mutex& library_lock()
{
	static std::mutex lock;
	return lock;
}

void StepTask::run()
{
	_world.run_step();
}

SceneWorld::SceneWorld(Scene& scene, const Vec3& gravity) : _scene(scene), _create_pairs(*this), _task(*this)
{
	_configuration = new btDefaultCollisionConfiguration(scene_world_internal::construction_info());
	_dispatcher = new KitDispatcher(_configuration, _create_pairs);
	_broadphase = new btDbvtBroadphase();
	_broadphase->getOverlappingPairCache()->setOverlapFilterCallback(&_overlap_filter);
	_solver = new btSequentialImpulseConstraintSolver();
	_dynamics = new scene_world_internal::KitDynamicsWorld(*this, _dispatcher, _broadphase, _solver, _configuration);
	_dynamics->setGravity(bt(gravity));
	_dynamics->setDebugDrawer(&_library_drawer);
	// Bodies that do not move keep their bounds; whoever moves one updates them.
	_dynamics->setForceUpdateAllAabbs(false);
	// Boxes and hulls meet triangles of meshes and height fields face to face,
	// with every corner that touches (see make_bullet_shape).
	_dynamics->getDispatchInfo().m_enableSatConvex = true;
}

SceneWorld::~SceneWorld()
{
	_tearing_down = true;
	while (!_constraints.empty())
		_constraints.back()->break_now();
	while (!_actors.empty()) {
		RigidActor* a = _actors.back();
		_actors.pop_back();
		_dynamics->removeRigidBody(&a->body());
	}
	delete _dynamics;
	delete _solver;
	delete _broadphase;
	delete _dispatcher;
	delete _configuration;
}

bool SceneWorld::reports_wanted() const { return !_tearing_down && _scene.get_simulation_event_callback(); }

void SceneWorld::add(RigidActor& actor)
{
	actor._scene_index = _actors.size();
	_actors.push_back(&actor);
	_review.push_back(actor.is_dynamic_body() ? DYNAMIC : STATIC);
	_dynamics->addRigidBody(&actor.body(), 1, -1);
	if (actor.is_kinematic_body())
		set_kinematic(static_cast<RigidDynamic&>(actor), true);
	actor._reported_awake = actor.body().isActive();
}

void SceneWorld::set_kinematic(RigidDynamic& body, bool kinematic)
{
	static_cast<scene_world_internal::KitDynamicsWorld*>(_dynamics)->set_moving(body.body(), !kinematic);
	_review[body._scene_index] = kinematic ? KINEMATIC_UNCHECKED : DYNAMIC;
}

void SceneWorld::remove(RigidActor& actor, bool wake_on_lost_touch)
{
	if (wake_on_lost_touch)
		for (ActorPair* pair : actor.pairs()) {
			RigidActor* other = pair->actor(0) == &actor ? pair->actor(1) : pair->actor(0);
			if (other->is_dynamic_body() && !other->is_kinematic_body())
				other->body().activate(true);
		}
	_removing = &actor;
	_dynamics->removeRigidBody(&actor.body());
	_removing = nullptr;
	uint32_t i = actor._scene_index;
	_actors.remove_unordered(i);
	_review.remove_unordered(i);
	if (i < _actors.size())
		_actors[i]->_scene_index = i;
	if (actor.is_dynamic_body()) {
		RigidDynamic& body = static_cast<RigidDynamic&>(actor);
		if (body._target_listed) {
			uint32_t t = _targets.find(&body);
			if (t < _targets.size())
				_targets.remove_unordered(t);
			body._target_listed = false;
		}
	}
}

// Each body is listed once, however often its target is set before a step:
// the flag saves a search of the list.
void SceneWorld::want_target(RigidDynamic& body)
{
	if (body._target_listed)
		return;
	body._target_listed = true;
	_targets.push_back(&body);
}

void SceneWorld::add_constraint(Constraint& constraint, bool disable_collisions)
{
	_constraints.push_back(&constraint);
	_dynamics->addConstraint(constraint.bullet(), disable_collisions);
}

void SceneWorld::remove_constraint(Constraint& constraint)
{
	_dynamics->removeConstraint(constraint.bullet());
	uint32_t i = _constraints.find(&constraint);
	if (i < _constraints.size())
		_constraints.remove_unordered(i);
	i = _broken.find(&constraint);
	if (i < _broken.size())
		_broken.remove_unordered(i);
}

void SceneWorld::start_step(float dt)
{
	{
		std::lock_guard<std::mutex> hold(_lock);
		_dt = dt;
		_started = true;
		_done = false;
	}
	_scene.get_cpu_dispatcher()->submit_task(_task);
}

void SceneWorld::run_step_here(float dt)
{
	{
		std::lock_guard<std::mutex> hold(_lock);
		_dt = dt;
		_started = true;
		_done = false;
	}
	run_step();
}

bool SceneWorld::wait_step(bool block)
{
	std::unique_lock<std::mutex> hold(_lock);
	if (block)
		_finished.wait(hold, [this] { return _done; });
	return _done;
}

void SceneWorld::settle() const
{
	std::unique_lock<std::mutex> hold(_lock);
	_finished.wait(hold, [this] { return !_started || _done; });
}

void SceneWorld::end_step()
{
	std::lock_guard<std::mutex> hold(_lock);
	_started = false;
	_done = false;
}

void SceneWorld::run_step()
{
	float dt;
	{
		std::lock_guard<std::mutex> hold(_lock);
		dt = _dt;
	}
	{
		std::lock_guard<std::mutex> library(library_lock());
		apply_status_changes();
		for (Constraint* c : _constraints)
			c->clear_feedback();
		// Kinematic bodies reach their targets where the library saves their
		// motion, at the start of the step.
		_motion_saved = false;
		_dynamics->stepSimulation(dt, 0, dt);
		apply_waiting_targets(dt);
		++_step_count;
		for (Constraint* c : _constraints)
			if (c->exceeded_break_limits())
				_broken.push_back(c);
		gather_points();
		review_bodies();
		draw();
	}
	// Told under the lock: once the waiter sees the step done it may destroy
	// the scene, condition variable included.
	std::lock_guard<std::mutex> hold(_lock);
	_done = true;
	_finished.notify_all();
}

void SceneWorld::apply_status_changes()
{
	SimulationFilterCallback* cb = _scene.get_filter_callback();
	if (!cb)
		return;
	uint32_t pair_id;
	PairFlags pair_flags;
	FilterFlags filter_flags;
	// A callback that always has news cannot hold up the step for ever.
	for (int guard = 0; guard < 4096 && cb->status_change(pair_id, pair_flags, filter_flags); ++guard)
		for (RigidActor* actor : _actors)
			for (ActorPair* pair : actor->pairs())
				pair->change_status(pair_id, pair_flags, filter_flags);
}

void SceneWorld::gather_points()
{
	for (ContactEntry& e : _contacts) {
		if (!e.pair)
			continue;
		const ChildPair& child = e.pair->child(e.child);
		e.first_point = _points.size();
		if (child.algorithm)
			gather_points(e, *child.algorithm);
		e.point_count = _points.size() - e.first_point;
		e.pair = nullptr;
	}
}

void SceneWorld::gather_points(const ContactEntry& e, btCollisionAlgorithm& algorithm)
{
	ManifoldList manifolds(algorithm);
	for (int m = 0; m < manifolds.size(); ++m) {
		const btPersistentManifold& manifold = *manifolds[m];
		bool flipped = manifold.getBody0() != &e.actors[0]->body();
		for (int i = 0; i < manifold.getNumContacts(); ++i) {
			const btManifoldPoint& p = manifold.getContactPoint(i);
			ContactPairPoint point;
			// The normal points from shape 1 to shape 0, the position is on shape 1.
			Vec3 normal = kit(p.m_normalWorldOnB);
			point.normal = flipped ? -normal : normal;
			point.position = kit(flipped ? p.m_positionWorldOnA : p.m_positionWorldOnB);
			point.separation = p.getDistance();
			point.impulse = point.normal * p.getAppliedImpulse();
			int face0 = flipped ? p.m_index1 : p.m_index0, face1 = flipped ? p.m_index0 : p.m_index1;
			auto mesh_face = [](const Shape* s, int face) {
				GeometryType::Enum t = s->get_geometry_type();
				return (t == GeometryType::TRIANGLE_MESH || t == GeometryType::HEIGHT_FIELD) && face >= 0 ? uint32_t(face) : 0u;
			};
			point.internal_face_index0 = mesh_face(e.shapes[0], face0);
			point.internal_face_index1 = mesh_face(e.shapes[1], face1);
			_points.push_back(point);
		}
	}
}

namespace scene_world_internal {

// Without early exits: every body is checked every step and is almost always
// finite, so the compares cost less without a branch each. The checks are
// named first so that `&` is plainly meant: none has a side effect to skip.
bool finite_vector(const btVector3& v)
{
	const bool x = std::isfinite(v.x()), y = std::isfinite(v.y()), z = std::isfinite(v.z());
	return x & y & z;
}

bool finite_pose(const btTransform& t)
{
	const btMatrix3x3& r = t.getBasis();
	const bool origin = finite_vector(t.getOrigin()), r0 = finite_vector(r[0]), r1 = finite_vector(r[1]),
	           r2 = finite_vector(r[2]);
	return origin & r0 & r1 & r2;
}

bool finite_state(const btRigidBody& b)
{
	const bool pose = finite_pose(b.getWorldTransform()), linear = finite_vector(b.getLinearVelocity()),
	           angular = finite_vector(b.getAngularVelocity());
	return pose & linear & angular;
}

}  // namespace scene_world_internal

void SceneWorld::save_kinematic_motion(float dt)
{
	using namespace scene_world_internal;
	_motion_saved = true;
	// Each body's actor and the library's body lie apart from the next's:
	// asked for a few bodies ahead, they are there by their turn.
	constexpr uint32_t ACTORS_AHEAD = 8, BODIES_AHEAD = 4;
	const uint32_t n = _actors.size();
	for (uint32_t i = 0; i < n; ++i) {
		if (i + ACTORS_AHEAD < n && _review[i + ACTORS_AHEAD] >= KINEMATIC_UNCHECKED)
			prefetch_lines(_actors[i + ACTORS_AHEAD], sizeof(RigidDynamic));
		if (i + BODIES_AHEAD < n && _review[i + BODIES_AHEAD] >= KINEMATIC_UNCHECKED) {
			// Its poses, saved velocities, flags and activation, then its velocities.
			const btRigidBody& b = _actors[i + BODIES_AHEAD]->body();
			prefetch_lines(&b, 256);
			prefetch_lines(&b.getLinearVelocity(), 2 * sizeof(btVector3));
		}
		if (_review[i] < KINEMATIC_UNCHECKED)
			continue;
		RigidDynamic& a = static_cast<RigidDynamic&>(*_actors[i]);
		btRigidBody& b = a.body();
		a._target_listed = false;
		a.apply_kinematic_target(dt);
		// As the library does: a sleeping body keeps its saved motion.
		if (b.getActivationState() != ISLAND_SLEEPING && b.isKinematicObject())
			b.saveKinematicState(dt);
		// Motion saved from poses that are finite can still overflow.
		const bool clean = b.getActivationState() == DISABLE_DEACTIVATION && finite_state(b) && !a._reported_lost &&
		                   a._reported_awake;
		_review[i] = clean ? KINEMATIC_CLEAN : KINEMATIC_UNCHECKED;
	}
	_targets.clear();
}

void SceneWorld::apply_waiting_targets(float dt)
{
	if (_motion_saved)
		return;
	for (RigidDynamic* body : _targets) {
		body->_target_listed = false;
		body->apply_kinematic_target(dt);
	}
	_targets.clear();
}

// The solver writes the velocities of every body it meets in a contact or a
// joint, a kinematic one's too, and a contact with a body whose state is not
// finite carries that over: such kinematic bodies are reviewed whatever their
// saved motion said.
void SceneWorld::recheck_solved_kinematics()
{
	const btCollisionObjectArray& objects = _dynamics->getCollisionObjectArray();
	const auto recheck = [&](const btCollisionObject* o) {
		const int w = o ? o->getWorldArrayIndex() : -1;
		if (w < 0 || w >= objects.size() || objects[w] != o)
			return;
		const RigidActor& a = *static_cast<const RigidActor*>(o->getUserPointer());
		if (_review[a._scene_index] == KINEMATIC_CLEAN)
			_review[a._scene_index] = KINEMATIC_UNCHECKED;
	};
	for (int i = 0, n = _dispatcher->getNumManifolds(); i < n; ++i) {
		const btPersistentManifold* m = _dispatcher->getManifoldByIndexInternal(i);
		recheck(m->getBody0());
		recheck(m->getBody1());
	}
	for (Constraint* c : _constraints) {
		RigidActor *a0, *a1;
		c->get_actors(a0, a1);
		recheck(a0 ? &a0->body() : nullptr);
		recheck(a1 ? &a1->body() : nullptr);
	}
}

void SceneWorld::review_bodies()
{
	if (_motion_saved)
		recheck_solved_kinematics();
	const bool wanted = reports_wanted();
	const uint32_t n = _actors.size();
	for (uint32_t i = 0; i < n; ++i) {
		const uint8_t r = _review[i];
		if (r == STATIC || (r == KINEMATIC_CLEAN && _motion_saved))
			continue;
		RigidActor& a = *_actors[i];
		retire_if_lost(a);
		note_sleep_change(a, wanted);
	}
}

// The library drops a moving body whose bounds over one step grow beyond what
// it can place (motion of about 1e6 m or more in a step, or a state that is no
// longer finite) and says so once per process at most; the body would then
// stay frozen in place for good while it still counted as awake. Here it is
// reported once, stopped, and put to sleep at its last pose, so that waking it
// or giving it a new velocity makes it move again.
void SceneWorld::retire_if_lost(RigidActor& actor)
{
	using namespace scene_world_internal;
	RigidActor* a = &actor;
	btRigidBody& b = a->body();
	const bool lost = b.getActivationState() == DISABLE_SIMULATION || !finite_state(b);
	if (!lost) {
		a->_reported_lost = false;
		return;
	}
	if (!a->_reported_lost) {
		a->_reported_lost = true;
		const btVector3 p = b.getWorldTransform().getOrigin(), v = b.getLinearVelocity(), w = b.getAngularVelocity();
		KV_PHYSICS_REPORT(ErrorCode::DEBUG_WARNING,
		                  "RigidDynamic: a body left the simulation, its motion beyond what the simulation can "
		                  "follow (at (%g, %g, %g), velocity (%g, %g, %g), angular velocity (%g, %g, %g)); it is "
		                  "put to sleep where it was",
		                  double(p.x()), double(p.y()), double(p.z()), double(v.x()), double(v.y()), double(v.z()),
		                  double(w.x()), double(w.y()), double(w.z()));
	}
	// A kinematic body is not simulated: it moves when it is told to.
	if (a->is_kinematic_body())
		return;
	const bool placed = finite_pose(b.getWorldTransform());
	if (!placed)
		b.setWorldTransform(finite_pose(b.getInterpolationWorldTransform()) ? b.getInterpolationWorldTransform()
		                                                               : btTransform::getIdentity());
	b.setInterpolationWorldTransform(b.getWorldTransform());
	b.setLinearVelocity(btVector3(0, 0, 0));
	b.setAngularVelocity(btVector3(0, 0, 0));
	b.setInterpolationLinearVelocity(btVector3(0, 0, 0));
	b.setInterpolationAngularVelocity(btVector3(0, 0, 0));
	b.clearForces();
	// Its bounds in the broadphase are those of its last pose, unless
	// the pose itself had to be given anew.
	if (!placed)
		_dynamics->updateSingleAabb(&b);
	b.forceActivationState(ISLAND_SLEEPING);
	b.setDeactivationTime(0);
}

void SceneWorld::note_sleep_change(RigidActor& a, bool wanted)
{
	bool awake = a.body().isActive();
	if (awake == a._reported_awake)
		return;
	a._reported_awake = awake;
	if (wanted && (a.get_actor_flags() & ActorFlag::SEND_SLEEP_NOTIFIES))
		(awake ? _woken : _slept).push_back(&a);
}

}  // namespace platform::physics::detail
