/*
 * Keeps a joint's Bullet constraint in step with the scenes of its two actors. refresh() compares
 * the scene both sides share with the one in use and calls leave() and enter() to move between
 * them; rebuild() forces that path when flags or frames change. Bullet writes a step's forces into
 * _feedback, exceeded_break_limits() compares them with the limits, and break_now() finishes the
 * break afterwards. The setters may be put off while a scene is stepping.
 */
#include "platform/physics/constraint.h"

#include "platform/physics/bullet_shapes.h"
#include "platform/physics/deferred.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/scene.h"
#include "platform/physics/scene_world.h"

#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>

namespace platform::physics {

Constraint::Constraint(ConcreteType::Enum type, Physics& physics, RigidActor* actor0, RigidActor* actor1)
    : Base(type), _physics(physics), _actors{actor0, actor1}
{
	for (RigidActor* a : _actors)
		if (a)
			a->constraints().push_back(this);
	// The world's side is a body of its own that never moves: the library's
	// shared fixed body would be written by the steps of every scene at once.
	if (!actor0 || !actor1) {
		// Zero mass makes the body static. At the identity transform its frame is the world's, so
		// a world-side frame needs no conversion in body_frame().
		_anchor = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, nullptr));
		_anchor->setWorldTransform(btTransform::getIdentity());
	}
	_feedback = detail::make<btJointFeedback>("btJointFeedback");
	physics.remember(this);
}

// _bullet is not deleted here, so detach() has to run first: the Bullet constraint refers to both
// the anchor and the feedback.
Constraint::~Constraint()
{
	delete _anchor;
	detail::destroy(_feedback);
}

void Constraint::get_actors(RigidActor*& actor0, RigidActor*& actor1) const
{
	actor0 = _actors[0];
	actor1 = _actors[1];
}

Scene* Constraint::get_scene() const { return _scene; }

void Constraint::set_break_force(float linear, float angular)
{
	// NaN needs its own test because NaN < 0 is false. Infinity passes.
	if (std::isnan(linear) || std::isnan(angular) || linear < 0 || angular < 0) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Constraint::set_break_force: %g, %g", linear, angular);
		return;
	}
	// When the write is deferred no field changes yet; the lambda later goes through this same
	// setter.
	if (detail::defer_write(busy_scene(), [this, linear, angular] { set_break_force(linear, angular); }))
		return;
	_break_force = linear;
	_break_torque = angular;
}

void Constraint::get_break_force(float& linear, float& angular) const
{
	linear = _break_force;
	angular = _break_torque;
}

void Constraint::set_flag(ConstraintFlag::Enum flag, bool value)
{
	set_flags(value ? ConstraintFlags(_flags | flag) : ConstraintFlags(_flags & ~flag));
}

void Constraint::set_flags(ConstraintFlags flags)
{
	if (detail::defer_write(busy_scene(), [this, flags] { set_flags(flags); }))
		return;
	// BROKEN is masked out of the change and kept from the old value. With _flags 0x10 and flags
	// 0x19, changed is 0x8 and _flags becomes 0x18.
	ConstraintFlags changed = ConstraintFlags((_flags ^ flags) & ~ConstraintFlag::BROKEN);
	_flags = ConstraintFlags((_flags & ConstraintFlag::BROKEN) | (flags & ~ConstraintFlag::BROKEN));
	if (changed & ConstraintFlag::COLLISION_ENABLED)
		rebuild();
}

Scene* Constraint::busy_scene() const
{
	// A constraint that is not being solved can still have an actor in a stepping scene, so the
	// actors' scenes are tried next.
	if (_scene)
		return _scene;
	for (RigidActor* a : _actors)
		if (a && a->get_scene())
			return a->get_scene();
	return nullptr;
}

Scene* Constraint::common_scene() const
{
	if (_actors[0] && _actors[1])
		return _actors[0]->get_scene() == _actors[1]->get_scene() ? _actors[0]->get_scene() : nullptr;
	// The world side fits any scene, so the one real actor decides.
	return _actors[0] ? _actors[0]->get_scene() : _actors[1] ? _actors[1]->get_scene() : nullptr;
}

btRigidBody& Constraint::body(int index) { return _actors[index] ? _actors[index]->body() : *_anchor; }

btTransform Constraint::body_frame(int index) const
{
	// Frames are given in the actor's frame; the library's body sits at the
	// centre of mass.
	Transform f = frame(index);
	return detail::bt(_actors[index] ? _actors[index]->body_to_actor() * f : f);
}

void Constraint::enter(Scene& scene)
{
	_bullet = make_bullet(body(0), body(1), body_frame(0), body_frame(1));
	if (!_bullet)
		return;
	// A body hung at the end of a joint couples the joint's point and its
	// limits through the body's whole mass: the scene's iterations leave them
	// stretched and overshot when hit hard.
	_bullet->setOverrideNumSolverIterations(40);
	// Forces left from an earlier scene would otherwise count against the break limits.
	clear_feedback();
	_bullet->setJointFeedback(_feedback);
	_bullet->enableFeedback(true);
	_scene = &scene;
	scene.world().add_constraint(*this, (_flags & ConstraintFlag::COLLISION_ENABLED) == 0);
	for (RigidActor* a : _actors)
		if (a && a->is_dynamic_body() && !a->is_kinematic_body())
			a->body().activate(true);
}

void Constraint::leave()
{
	if (!_bullet)
		return;
	// The world must let go of the constraint before it is deleted, or it would keep a dangling
	// pointer.
	if (_scene)
		_scene->world().remove_constraint(*this);
	delete _bullet;
	_bullet = nullptr;
	_scene = nullptr;
}

void Constraint::refresh()
{
	// A broken constraint wants no scene, so it is taken out if needed and does not enter again.
	Scene* scene = (_flags & ConstraintFlag::BROKEN) ? nullptr : common_scene();
	if (scene == _scene && (_bullet != nullptr) == (scene != nullptr))
		return;
	leave();
	if (scene)
		enter(*scene);
}

void Constraint::rebuild()
{
	// Leaving first clears _scene, without which refresh() would see nothing to change and return
	// early.
	leave();
	refresh();
}

void Constraint::refresh_frames()
{
	// When nothing is built there is nothing to update: the next enter() reads the frames afresh.
	if (_bullet)
		rebuild();
}

void Constraint::actor_released(RigidActor& actor)
{
	// This comes before the pointer is cleared, while the Bullet constraint still refers to the
	// actor's body.
	leave();
	for (RigidActor*& a : _actors)
		if (a == &actor)
			a = nullptr;
	// BROKEN also keeps refresh() from calling body() for the cleared side, which may have no
	// _anchor: the constructor makes one just for a side that was null from the start.
	_flags |= ConstraintFlag::BROKEN;
}

void Constraint::detach()
{
	leave();
	for (RigidActor* a : _actors)
		if (a) {
			detail::KitArray<Constraint*>& list = a->constraints();
			uint32_t i = list.find(this);
			if (i < list.size())
				list.remove(i);
		}
	_actors[0] = _actors[1] = nullptr;
	_physics.forget(this);
}

void Constraint::clear_feedback()
{
	_feedback->m_appliedForceBodyA.setZero();
	_feedback->m_appliedTorqueBodyA.setZero();
	_feedback->m_appliedForceBodyB.setZero();
	_feedback->m_appliedTorqueBodyB.setZero();
}

bool Constraint::exceeded_break_limits()
{
	if (!_bullet || !_bullet->isEnabled())
		return false;
	// Whichever side is a body of a scene felt the forces.
	const btJointFeedback& f = *_feedback;
	float force = float(std::max(f.m_appliedForceBodyA.length(), f.m_appliedForceBodyB.length()));
	float torque = float(std::max(f.m_appliedTorqueBodyA.length(), f.m_appliedTorqueBodyB.length()));
	// Reaching either limit is enough: force 120 against a limit of 100 breaks it whatever the
	// torque. With a limit of 0 even zero force breaks it, since 0 < 0 is false.
	if (force < _break_force && torque < _break_torque)
		return false;
	// Disabling stops the solving at once and makes later calls return false, so a break is
	// reported once; removal from the world waits for break_now().
	_bullet->setEnabled(false);
	return true;
}

void Constraint::break_now()
{
	leave();
	_flags |= ConstraintFlag::BROKEN;
}

}  // namespace platform::physics
