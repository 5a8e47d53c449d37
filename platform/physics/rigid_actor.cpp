/*
 * Ties each kit actor to one Bullet body and keeps that body's collision shape, pose, bounds and
 * gravity in line with what the actor is told. A change to the shapes first edits the compound's
 * children, if there is a compound, and then goes through refresh_layout, which picks the body's
 * shape and refreshes the bounds. Poses cross between the actor's frame and the body's through
 * _body_to_actor and its inverse, which is skipped while _centred holds. Setters called while the
 * scene steps are handed to defer_write and run again later.
 */
#include "platform/physics/rigid_actor.h"

#include "platform/physics/bullet_shapes.h"
#include "platform/physics/collection.h"
#include "platform/physics/constraint.h"
#include "platform/physics/deferred.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/scene_world.h"
#include "platform/physics/shape.h"

#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>

namespace platform::physics {

Actor::Actor(ConcreteType::Enum type, Physics& physics) : Base(type), _physics(physics) {}

ActorType::Enum Actor::get_type() const
{
	return get_concrete_type() == ConcreteType::RIGID_STATIC ? ActorType::RIGID_STATIC : ActorType::RIGID_DYNAMIC;
}

void Actor::set_actor_flag(ActorFlag::Enum flag, bool value)
{
	set_actor_flags(value ? ActorFlags(_actor_flags | flag) : ActorFlags(_actor_flags & ~flag));
}

void Actor::set_actor_flags(ActorFlags flags)
{
	// defer_write answers true when it has kept the write for later; the lambda then enters this
	// method again from the top and that pass stores the flags.
	if (detail::defer_write(_scene, [this, flags] { set_actor_flags(flags); }))
		return;
	_actor_flags = flags;
	apply_actor_flags();
}

Bounds3 Actor::get_world_bounds() const
{
	// Both concrete types an Actor can have are rigid actors, so the cast holds.
	const auto& a = static_cast<const RigidActor&>(*this);
	btVector3 lo, hi;
	a.body().getCollisionShape()->getAabb(a.body().getWorldTransform(), lo, hi);
	return {detail::kit(lo), detail::kit(hi)};
}

namespace rigid_actor_internal {

// The shape of a body without shapes: bounds of no size at its origin.
btCollisionShape& no_shape()
{
	// One instance serves every body without shapes, so it must not be given children. It is never
	// stored in _compound, which keeps refresh_layout and the destructor from deleting it.
	static btCompoundShape empty(false, 0);
	return empty;
}

}  // namespace rigid_actor_internal

RigidActor::RigidActor(ConcreteType::Enum type, Physics& physics, const Transform& pose, float mass)
    : Actor(type, physics)
{
	// Bullet takes mass 0 for an immovable body, so a static has no inertia, while a positive mass
	// starts out with a unit inertia.
	btVector3 inertia = mass > 0 ? btVector3(1, 1, 1) : btVector3(0, 0, 0);
	btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, &rigid_actor_internal::no_shape(), inertia);
	_body = new btRigidBody(info);
	_body->setUserPointer(this);
	_body->setWorldTransform(detail::bt(pose));
	// Bullet derives motion from the gap between this pose and the world pose, so both start
	// equal.
	_body->setInterpolationWorldTransform(_body->getWorldTransform());
	physics.remember(this);
}

RigidActor::~RigidActor()
{
	// The body goes before the compound it may still point at. The shapes are not deleted here;
	// release destroys them beforehand.
	delete _body;
	delete _compound;
}

void RigidActor::release()
{
	if (detail::defer_write(_scene, [this] { release(); }))
		return;
	if (collection)
		collection->forget(*this);
	// Joints let go first: no constraint is ever left on a freed body.
	while (!_constraints.empty()) {
		// The entry comes off the list before the call, so the loop ends without relying on the
		// constraint to remove itself.
		Constraint* c = _constraints.back();
		_constraints.pop_back();
		c->actor_released(*this);
	}
	_constraints.free();
	if (_scene)
		_scene->remove_actor(*this, true);
	// The compound goes with the actor: its children are not taken out one by one.
	for (Shape* s : _shapes)
		detail::destroy(s);
	_shapes.free();
	_physics.forget(this);
	// This has to stay last: it frees the object whose members the steps above use.
	detail::destroy(this);
}

bool RigidActor::is_dynamic_body() const { return get_concrete_type() == ConcreteType::RIGID_DYNAMIC; }

bool RigidActor::is_kinematic_body() const
{
	return is_dynamic_body() &&
	       (static_cast<const RigidDynamic*>(this)->get_rigid_dynamic_flags() & RigidDynamicFlag::KINEMATIC);
}

void RigidActor::apply_actor_flags()
{
	if (!is_dynamic_body())
		return;
	// The flag stops Bullet's world from handing its gravity to the body again, and the zero
	// removes what the body already holds.
	if (_actor_flags & ActorFlag::DISABLE_GRAVITY) {
		_body->setFlags(_body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
		_body->setGravity(btVector3(0, 0, 0));
	} else {
		_body->setFlags(_body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
		_body->setGravity(_scene ? detail::bt(_scene->get_gravity()) : btVector3(0, 0, 0));
	}
}

Transform RigidActor::get_global_pose() const
{
	const Transform body = detail::kit(_body->getWorldTransform());
	// The body's pose is that of the centre of mass. With that centre at (0, 1, 0) in the actor,
	// _body_to_actor shifts by (0, -1, 0), so an unrotated body at (0, 5, 0) gives an actor at (0,
	// 4, 0).
	return _centred ? body : body * _body_to_actor;
}

void RigidActor::set_global_pose(const Transform& pose, bool autowake)
{
	if (!pose.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidActor::set_global_pose: the pose is not valid");
		return;
	}
	if (detail::defer_write(_scene, [this, pose, autowake] { set_global_pose(pose, autowake); }))
		return;
	_body->setWorldTransform(detail::bt(_centred ? pose : pose * _actor_to_body));
	// With the interpolation pose moved along, this is a jump: no velocity is derived from the
	// distance covered.
	_body->setInterpolationWorldTransform(_body->getWorldTransform());
	if (_scene) {
		_scene->world().dynamics().updateSingleAabb(_body);
		if (autowake && is_dynamic_body())
			_body->activate(true);
	}
}

// Leaves the body's world pose alone, so the actor's pose shifts unless the caller then moves the
// body, as RigidBody::set_cmass_local_pose does.
void RigidActor::set_body_to_actor(const Transform& body_to_actor)
{
	_body_to_actor = body_to_actor;
	_actor_to_body = body_to_actor.get_inverse();
	_centred = body_to_actor == Transform();
	// The false puts off recomputing the compound's bounds for each child; refresh_layout ends in
	// refresh_bounds, which does it once.
	if (_compound)
		for (Shape* s : _shapes)
			_compound->updateChildTransform(int(s->child_index()), detail::bt(_body_to_actor * s->get_local_pose()), false);
	refresh_layout();
	for (Constraint* c : _constraints)
		c->refresh_frames();
}

btTransform RigidActor::shape_in_body(const Shape& shape) const
{
	// A body that carries its shape directly has it at its origin, as refresh_layout demands,
	// hence the identity.
	return _compound ? _compound->getChildTransform(int(shape.child_index())) : btTransform::getIdentity();
}

// Most actors are one shape at the centre of mass: the body carries that shape
// itself, which spares it a compound's memory and bounds. A second shape, or a
// shape away from the body's origin, moves the shapes into a compound, and
// back out when that no longer holds.
void RigidActor::refresh_layout()
{
	// What counts is the pose in the body's frame. A shape at (0, 1, 0) in an actor whose centre
	// of mass is also at (0, 1, 0) comes out as the identity and needs no compound.
	const bool plain =
	    _shapes.size() == 1 && (_centred ? _shapes[0]->get_local_pose() : _body_to_actor * _shapes[0]->get_local_pose()) == Transform();
	if (plain) {
		delete _compound;
		_compound = nullptr;
		_shapes[0]->set_child_index(0);
		_body->setCollisionShape(&_shapes[0]->bullet_shape());
	} else if (_shapes.empty()) {
		delete _compound;
		_compound = nullptr;
		_body->setCollisionShape(&rigid_actor_internal::no_shape());
	} else if (!_compound) {
		// A compound that is already there and still needed matches no branch and is kept as it
		// is, so callers must have updated its children before they call.
		_compound = new btCompoundShape(false, int(_shapes.size()));
		for (Shape* s : _shapes) {
			s->set_child_index(uint32_t(_compound->getNumChildShapes()));
			_compound->addChildShape(detail::bt(_body_to_actor * s->get_local_pose()), &s->bullet_shape());
		}
		_body->setCollisionShape(_compound);
	}
	refresh_bounds();
}

uint32_t RigidActor::get_constraints(Constraint** buffer, uint32_t buffer_size, uint32_t start) const
{
	uint32_t n = 0;
	// A start past the end writes nothing. With 5 constraints, start 3 and room for 4, entries 3
	// and 4 are written and the answer is 2.
	for (uint32_t i = start; i < _constraints.size() && n < buffer_size; ++i)
		buffer[n++] = _constraints[i];
	return n;
}

void RigidActor::refresh_constraints()
{
	for (Constraint* c : _constraints)
		c->refresh();
}

Shape* RigidActor::create_shape(const Geometry& geometry, Material& material, const Transform& local_pose)
{
	Material* materials[1] = {&material};
	return create_shape(geometry, materials, 1, local_pose);
}

Shape* RigidActor::create_shape(const Geometry& geometry, Material* const* materials, uint16_t material_count,
                                const Transform& local_pose)
{
	if (!is_valid_geometry(geometry)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidActor::create_shape: the geometry is not valid");
		return nullptr;
	}
	if (!local_pose.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidActor::create_shape: the local pose is not valid");
		return nullptr;
	}
	// The count and the array are tested first, so the search for a null entry never runs over a
	// null array.
	if (material_count == 0 || !materials || std::find(materials, materials + material_count, nullptr) != materials + material_count) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "RigidActor::create_shape: a shape needs its materials");
		return nullptr;
	}
	Shape* shape = detail::make<Shape>("Shape", *this, geometry, materials, material_count, local_pose);
	if (!shape)
		return nullptr;
	if (!shape->has_library_shape()) {
		detail::destroy(shape);
		return nullptr;
	}
	// In a stepping scene the shape joins its actor once the step is done.
	if (!detail::defer_write(_scene, [this, shape] { attach_shape(*shape); }))
		attach_shape(*shape);
	// The pointer is handed out even when attaching was put off; until then get_shapes does not
	// list the shape.
	return shape;
}

void RigidActor::attach_shape(Shape& shape)
{
	// The shape must be listed before refresh_layout runs, since a new compound is built from
	// _shapes. An existing compound is not rebuilt, so its child is added here.
	_shapes.push_back(&shape);
	if (_compound) {
		shape.set_child_index(uint32_t(_compound->getNumChildShapes()));
		_compound->addChildShape(detail::bt(_body_to_actor * shape.get_local_pose()), &shape.bullet_shape());
	}
	refresh_layout();
	refresh_response();
}

uint32_t RigidActor::get_shapes(Shape** buffer, uint32_t buffer_size, uint32_t start) const
{
	uint32_t n = 0;
	for (uint32_t i = start; i < _shapes.size() && n < buffer_size; ++i)
		buffer[n++] = _shapes[i];
	return n;
}

void RigidActor::detach_shape(Shape& shape)
{
	for (detail::ActorPair* pair : _pairs)
		pair->forget_shape(shape);
	if (_compound) {
		// The compound moves its last child into the gap.
		int gap = int(shape.child_index());
		// Read before the removal shrinks the count. Of 4 children, removing index 1 moves child 3
		// into its place, so the shape that held index 3 now gets 1.
		int last = _compound->getNumChildShapes() - 1;
		_compound->removeChildShapeByIndex(gap);
		for (Shape* s : _shapes)
			if (int(s->child_index()) == last)
				s->set_child_index(uint32_t(gap));
	}
	// An index equal to the size means the shape was not listed, and nothing is removed. The shape
	// itself is not destroyed here.
	uint32_t i = _shapes.find(&shape);
	if (i < _shapes.size())
		_shapes.remove(i);
	refresh_layout();
	refresh_response();
}

void RigidActor::refresh_shape(Shape& shape)
{
	bool replaced;
	if (_compound) {
		btCompoundShapeChild& child = _compound->getChildList()[shape.child_index()];
		// The compound keeps its own copy of each child's pointer, type and margin, so all three
		// must change together when the shape has a new library shape.
		replaced = child.m_childShape != &shape.bullet_shape();
		if (replaced) {
			child.m_childShape = &shape.bullet_shape();
			child.m_childShapeType = shape.bullet_shape().getShapeType();
			child.m_childMargin = shape.bullet_shape().getMargin();
		}
		_compound->updateChildTransform(int(shape.child_index()), detail::bt(_body_to_actor * shape.get_local_pose()), false);
	} else {
		replaced = _body->getCollisionShape() != &shape.bullet_shape();
	}
	// Pairs are reset only for a new library shape; a mere change of local pose leaves them alone.
	if (replaced)
		for (detail::ActorPair* pair : _pairs)
			pair->reset_shape(shape);
	refresh_layout();
}

void RigidActor::refresh_bounds()
{
	// The compound's local bounds come first because the world box is computed from them.
	if (_compound)
		_compound->recalculateLocalAabb();
	if (_scene)
		_scene->world().dynamics().updateSingleAabb(_body);
}

void RigidActor::refresh_response()
{
	// One simulation shape is enough to make the whole body respond; a body with no shapes does
	// not respond.
	bool responds = false;
	for (Shape* s : _shapes)
		responds |= (s->get_flags() & ShapeFlag::SIMULATION_SHAPE) != 0;
	int flags = _body->getCollisionFlags() & ~btCollisionObject::CF_NO_CONTACT_RESPONSE;
	_body->setCollisionFlags(responds ? flags : flags | btCollisionObject::CF_NO_CONTACT_RESPONSE);
}

RigidStatic::RigidStatic(Physics& physics, const Transform& pose) : RigidActor(ConcreteType::RIGID_STATIC, physics, pose, 0)
{
}

namespace shape_ext {

Transform get_global_pose(const Shape& shape) { return shape.get_actor().get_global_pose() * shape.get_local_pose(); }

Bounds3 get_world_bounds(const Shape& shape)
{
	const RigidActor& a = shape.get_actor();
	btVector3 lo, hi;
	// Going through shape_in_body makes this right both for a shape in a compound and for one the
	// body carries itself.
	shape.bullet_shape().getAabb(a.body().getWorldTransform() * a.shape_in_body(shape), lo, hi);
	return {detail::kit(lo), detail::kit(hi)};
}

}  // namespace shape_ext

}  // namespace platform::physics
