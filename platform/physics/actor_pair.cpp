/*
 * Collides two actors as one Bullet algorithm that keeps a child per overlapping pair of their
 * shapes. KitDispatcher answers a pair of actor bodies with an ActorPair; its processCollision
 * matches shape pairs to children, filters those with a new filter stamp, and has collide run
 * Bullet's algorithm for the two shapes. Touch changes go to the SceneWorld as contact entries or
 * trigger reports, and finish_report groups a pass's contact entries. _touching counts the
 * non-trigger children in touch and is read before a pass to mark first and last touches. The
 * dispatcher's private_manifolds switch hides a child's contacts from the solver.
 */
#include "platform/physics/bullet_shapes.h"
#include "platform/physics/material.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/scene_world.h"
#include "platform/physics/shape.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btConvexShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>

namespace platform::physics::detail {

namespace actor_pair_internal {

// Shape bounds are widened by this much before two are tested for overlap, as
// the broadphase widens the bodies'.
constexpr btScalar BOUNDS_SLOP = 0.02f;

// Null for a collision object that carries no actor; findAlgorithm and needBroadphaseCollision
// test for that before using the result.
RigidActor* actor_of(const btCollisionObject* object) { return static_cast<RigidActor*>(object->getUserPointer()); }

bool takes_part(const Shape& s) { return s.get_flags() & (ShapeFlag::SIMULATION_SHAPE | ShapeFlag::TRIGGER_SHAPE); }

bool is_trigger(const Shape& s) { return s.get_flags() & ShapeFlag::TRIGGER_SHAPE; }

// A body the solver moves: dynamic and not kinematic.
bool simulated(const RigidActor& a) { return a.is_dynamic_body() && !a.is_kinematic_body(); }

btTransform child_world(const RigidActor& actor, const Shape& shape)
{
	// The shape's place in the body is applied first, then the body's place in the world; the
	// other order would turn the offset about the wrong origin.
	return actor.body().getWorldTransform() * actor.shape_in_body(shape);
}

bool bounds_overlap(const RigidActor& a0, const Shape& s0, const RigidActor& a1, const Shape& s1)
{
	btVector3 min0, max0, min1, max1;
	s0.bullet_shape().getAabb(child_world(a0, s0), min0, max0);
	s1.bullet_shape().getAabb(child_world(a1, s1), min1, max1);
	// One box is widened, not both, so the gap allowed on an axis is 0.02 in total: boxes ending
	// at x = 1.00 and starting at 1.015 pass, while a start at 1.03 fails.
	btVector3 slop(BOUNDS_SLOP, BOUNDS_SLOP, BOUNDS_SLOP);
	min0 -= slop;
	max0 += slop;
	return min0.x() <= max1.x() && min1.x() <= max0.x() && min0.y() <= max1.y() && min1.y() <= max0.y() &&
	       min0.z() <= max1.z() && min1.z() <= max0.z();
}

// Below the surface of a height field lies its solid, as deep as its
// thickness (a negative thickness; a field of thickness 0 or more is only its
// surface). A convex shape whose centre is inside that solid is pushed up and
// out along the normal of the triangle above its centre, by its deepest point;
// a convex above the surface meets the triangles as any mesh's. Returns false
// when the convex's centre is not in the solid (or over a hole).
bool push_out_of_solid(const HeightFieldCollisionShape& field_shape, const btTransform& field_world,
                       const btConvexShape& convex, const btTransform& convex_world, btVector3& normal,
                       btVector3& deepest, btScalar& depth, int& triangle)
{
	const HeightField& field = field_shape.field();
	const btVector3& scale = field_shape.scale();
	// Written as a negation so that a NaN thickness is turned away too; the range test on row and
	// column below does the same.
	if (!(field.get_thickness() < 0))
		return false;
	// Into the field's own space, where x runs along rows, z along columns and y is height.
	// Dividing by the scale then gives a position in samples.
	btVector3 c = field_world.invXform(convex_world.getOrigin());
	btScalar row = c.x() / scale.x(), column = c.z() / scale.z();
	if (!(row >= 0 && column >= 0 && row <= btScalar(field.get_nb_rows() - 1) &&
	      column <= btScalar(field.get_nb_columns() - 1)))
		return false;
	btScalar surface = field.get_height(row, column) * scale.y();
	// Thickness is negative, so adding it goes down. With a surface at 5, a thickness of -2 and a
	// y scale of 1, centres from y = 3 up to just under 5 are inside.
	if (c.y() >= surface || c.y() < surface + field.get_thickness() * scale.y())
		return false;
	// The triangle under the centre, as get_height chose it.
	uint32_t r = std::min(uint32_t(row), field.get_nb_rows() - 2), col = std::min(uint32_t(column), field.get_nb_columns() - 2);
	// A centre on the far edge belongs to the last cell, so the fraction can reach 1: with 5 rows,
	// row 4 gives r = 3 and fx = 1.
	btScalar fx = row - btScalar(r), fz = column - btScalar(col);
	// The flag tells which diagonal splits the cell: fz = fx when it is set, fx + fz = 1
	// otherwise.
	bool second = field.get_sample(r, col).tess_flag() ? fz > fx : fx + fz > 1;
	// Two triangles per cell, with cells counted along a row by the number of sample columns. At r
	// = 1, col = 2 and 5 columns the cell is 7, and its triangles are 14 and 15.
	triangle = int((r * field.get_nb_columns() + col) * 2 + (second ? 1 : 0));
	Vec3 corners[3];
	if (!field.triangle_vertices(uint32_t(triangle), corners))
		return false;
	btVector3 v[3];
	for (int k = 0; k < 3; ++k)
		v[k] = bt(corners[k]) * scale;
	btVector3 local_normal = (v[1] - v[0]).cross(v[2] - v[0]);
	// Corner order and the signs of the scale can turn the cross product downwards; the push has
	// to go up, out of the solid.
	if (local_normal.y() < 0)
		local_normal = -local_normal;
	// A triangle squashed to almost no area has no usable normal, and normalizing it would divide
	// by about zero.
	if (local_normal.length2() < SIMD_EPSILON)
		return false;
	local_normal.normalize();
	normal = field_world.getBasis() * local_normal;
	// The transpose undoes a pure rotation, so this is the downward push direction as the convex
	// sees it. The support vertex that way is its deepest point.
	btVector3 down_in_convex = convex_world.getBasis().transpose() * -normal;
	deepest = convex_world * convex.localGetSupportingVertex(down_in_convex);
	// Signed distance from the triangle's plane, negative below it: with a level surface at y = 5
	// and the deepest point at y = 2.5, depth is -2.5.
	depth = normal.dot(deepest - field_world * v[0]);
	return depth < 0;
}

}  // namespace actor_pair_internal

// Packs the actor's kind and the shape's trigger flag into the word that the filter shader and the
// filter callback receive. It is worked out anew on each call, so it reflects the flags of that
// moment.
FilterObjectAttributes filter_attributes(const RigidActor& actor, const Shape& shape)
{
	FilterObjectAttributes a = actor.is_dynamic_body() ? FilterObjectType::RIGID_DYNAMIC : FilterObjectType::RIGID_STATIC;
	if (actor.is_kinematic_body())
		a |= FilterObjectFlag::KINEMATIC;
	if (shape.get_flags() & ShapeFlag::TRIGGER_SHAPE)
		a |= FilterObjectFlag::TRIGGER;
	return a;
}

using namespace actor_pair_internal;

btCollisionAlgorithm* KitDispatcher::findAlgorithm(const btCollisionObjectWrapper* body0,
                                                   const btCollisionObjectWrapper* body1,
                                                   btPersistentManifold* shared_manifold, ebtDispatcherQueryType type)
{
	// The broadphase's pairs are of whole bodies: wrappers without a parent,
	// of objects that are actors.
	if (type == BT_CONTACT_POINT_ALGORITHMS && !body0->m_parent && !body1->m_parent &&
	    actor_of(body0->getCollisionObject()) && actor_of(body1->getCollisionObject())) {
		// The info carries this dispatcher, from which the create function takes the pair's
		// memory.
		btCollisionAlgorithmConstructionInfo info(this, 0);
		info.m_manifold = shared_manifold;
		return _create_pairs.CreateCollisionAlgorithm(info, body0, body1);
	}
	// Other queries, such as those with a parented wrapper or an object without an actor, get the
	// algorithm Bullet registered for the two shape types.
	return btCollisionDispatcher::findAlgorithm(body0, body1, shared_manifold, type);
}

btPersistentManifold* KitDispatcher::getNewManifold(const btCollisionObject* b0, const btCollisionObject* b1)
{
	btPersistentManifold* m = btCollisionDispatcher::getNewManifold(b0, b1);
	if (private_manifolds) {
		// Just appended: the solver reads the dispatcher's list, so it goes.
		m_manifoldsPtr.pop_back();
		// A negative index marks the manifold as absent from the list; releaseManifold relies on
		// this mark.
		m->m_index1a = -1;
	}
	return m;
}

// Bullet's release removes a manifold from the list by its stored index. A private manifold has -1
// there, which would reach outside the array, so it is put back at the end just before the base
// class takes it out again.
void KitDispatcher::releaseManifold(btPersistentManifold* manifold)
{
	if (manifold->m_index1a < 0) {
		manifold->m_index1a = m_manifoldsPtr.size();
		m_manifoldsPtr.push_back(manifold);
	}
	btCollisionDispatcher::releaseManifold(manifold);
}

// Drops pairs in which neither actor is a dynamic body. Kinematic state is not looked at here;
// processCollision tests it on each pass, so a pair can gain children when a body starts to be
// simulated.
bool ActorOverlapFilter::needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const
{
	auto* o0 = static_cast<btCollisionObject*>(proxy0->m_clientObject);
	auto* o1 = static_cast<btCollisionObject*>(proxy1->m_clientObject);
	RigidActor* a0 = actor_of(o0);
	RigidActor* a1 = actor_of(o1);
	// Objects without an actor are let through, and findAlgorithm hands them to Bullet's own
	// algorithms.
	if (!a0 || !a1)
		return true;
	return a0->is_dynamic_body() || a1->is_dynamic_body();
}

btCollisionAlgorithm* ActorPairCreateFunc::CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                                    const btCollisionObjectWrapper* body0,
                                                                    const btCollisionObjectWrapper* body1)
{
	// The memory comes from the dispatcher, so the pair is built with placement new and has to be
	// given back to the dispatcher after its destructor has run.
	void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(ActorPair));
	return new (memory) ActorPair(info, _world, *actor_of(body0->getCollisionObject()),
	                              *actor_of(body1->getCollisionObject()));
}

ActorPair::ActorPair(const btCollisionAlgorithmConstructionInfo& info, SceneWorld& world, RigidActor& a0,
                     RigidActor& a1)
    : btCollisionAlgorithm(info), _world(world), _actors{&a0, &a1}
{
	// Both actors list the pair until the destructor takes it out again, so the pair's address
	// must not change while it lives.
	a0.pairs().push_back(this);
	a1.pairs().push_back(this);
}

// Ends the children's touches before the pair goes. The shapes have to be alive still, as
// report_lost reads their flags and filter data.
ActorPair::~ActorPair()
{
	// If one of the two actors is being removed, the lost reports say which side was deleted;
	// otherwise they are plain losses, as when the bodies part.
	RigidActor* removing = _world.removing();
	bool removed = removing == _actors[0] || removing == _actors[1];
	uint32_t before = _touching;
	uint32_t first = _world.contacts().size();
	for (int i = 0; i < _children.size(); ++i)
		if (_children[i].shapes[0]) {
			// Reporting comes before retiring, since retire clears the shape pointers that the
			// report needs.
			report_lost(_children[i], removing == _actors[0], removing == _actors[1], removed);
			retire(_children[i]);
		}
	finish_report(first, before);
	for (RigidActor* a : _actors) {
		// An index at or past the size means the actor's list does not hold this pair, and there
		// is nothing to take out.
		uint32_t i = a->pairs().find(this);
		if (i < a->pairs().size())
			a->pairs().remove_unordered(i);
	}
}

void ActorPair::getAllContactManifolds(btManifoldArray& manifolds)
{
	for (int i = 0; i < _children.size(); ++i)
		if (_children[i].algorithm)
			_children[i].algorithm->getAllContactManifolds(manifolds);
}

// Ends the child's Bullet algorithm together with its cached contacts. The touch state and filter
// result stay, and the next collide makes a new algorithm because the pointer is null.
void ActorPair::drop_algorithm(ChildPair& pair)
{
	if (!pair.algorithm)
		return;
	// The memory belongs to the dispatcher, so the destructor is called by hand and the block is
	// returned separately; delete would be wrong here.
	pair.algorithm->~btCollisionAlgorithm();
	_world.dispatcher().freeCollisionAlgorithm(pair.algorithm);
	pair.algorithm = nullptr;
}

// Ends a child's touch: reports it if asked for, tells the filter callback, and corrects
// _touching. The deleted flags name the sides whose shape is going away, and removed says that the
// whole actor goes. A second call on the same child reports nothing, as both touching and
// notify_lost have been cleared.
void ActorPair::report_lost(ChildPair& pair, bool deleted0, bool deleted1, bool removed)
{
	if (pair.touching && _world.reports_wanted() && (pair.pair_flags & PairFlag::NOTIFY_TOUCH_LOST)) {
		if (pair.trigger) {
			// The trigger is named first in the report. When both shapes are triggers, side 0
			// takes that role.
			int t = is_trigger(*pair.shapes[0]) ? 0 : 1;
			TriggerPair report{pair.shapes[t], _actors[t], pair.shapes[1 - t], _actors[1 - t],
			                   PairFlag::NOTIFY_TOUCH_LOST, 0};
			// The deleted flags are by side, while the report is by role, so they are crossed over
			// when the trigger is side 1.
			if (t == 0 ? deleted0 : deleted1)
				report.flags |= TriggerPairFlag::DELETED_SHAPE_TRIGGER;
			if (t == 0 ? deleted1 : deleted0)
				report.flags |= TriggerPairFlag::DELETED_SHAPE_OTHER;
			_world.add_trigger(report);
		} else {
			ContactEntry e{};
			e.actors[0] = _actors[0];
			e.actors[1] = _actors[1];
			e.shapes[0] = pair.shapes[0];
			e.shapes[1] = pair.shapes[1];
			e.events = PairFlag::NOTIFY_TOUCH_LOST;
			if (deleted0)
				e.flags |= ContactPairFlag::DELETED_SHAPE_0;
			if (deleted1)
				e.flags |= ContactPairFlag::DELETED_SHAPE_1;
			if (removed && deleted0)
				e.header_flags |= ContactPairHeaderFlag::DELETED_ACTOR_0;
			if (removed && deleted1)
				e.header_flags |= ContactPairHeaderFlag::DELETED_ACTOR_1;
			_world.add_contact(e);
		}
	}
	// Independent of touching: the callback hears that the pair is gone even if the shapes never
	// met.
	if (pair.notify_lost) {
		if (SimulationFilterCallback* cb = _world.scene().get_filter_callback())
			cb->pair_lost(pair.pair_id, filter_attributes(*_actors[0], *pair.shapes[0]),
			              pair.shapes[0]->get_simulation_filter_data(), filter_attributes(*_actors[1], *pair.shapes[1]),
			              pair.shapes[1]->get_simulation_filter_data(), deleted0 || deleted1);
		pair.notify_lost = false;
	}
	// Triggers are not counted in _touching, here or in collide, so they cannot affect the actor
	// pair's first or last touch.
	if (pair.touching && !pair.trigger)
		--_touching;
	pair.touching = false;
}

// Empties the slot without removing it, because callers are walking _children by index. Null
// shapes mark it as free until compact closes the gap.
void ActorPair::retire(ChildPair& pair)
{
	drop_algorithm(pair);
	pair.shapes[0] = pair.shapes[1] = nullptr;
	_dirty = true;
}

// Ties together the contact entries added since index first. The argument before is _touching as
// it was at the start, so both have to be taken before the first report of the pass.
void ActorPair::finish_report(uint32_t first, uint32_t before)
{
	KitArray<ContactEntry>& entries = _world.contacts();
	// With nothing added, no group number is used up.
	if (entries.size() <= first)
		return;
	uint32_t group = _world.new_group();
	bool first_marked = false;
	for (uint32_t e = first; e < entries.size(); ++e) {
		entries[e].group = group;
		// If two shape pairs start to touch in one pass and before was 0, just the earlier entry
		// is marked, so the actor pair has one first touch.
		if (!first_marked && before == 0 && (entries[e].events & PairFlag::NOTIFY_TOUCH_FOUND)) {
			entries[e].flags |= ContactPairFlag::ACTOR_PAIR_HAS_FIRST_TOUCH;
			first_marked = true;
		}
	}
	// With no solid child left in touch, the last lost entry of the pass is the one that ended the
	// actor pair's contact; searching from the back finds it.
	if (_touching == 0)
		for (uint32_t e = entries.size(); e > first; --e)
			if (entries[e - 1].events & PairFlag::NOTIFY_TOUCH_LOST) {
				entries[e - 1].flags |= ContactPairFlag::ACTOR_PAIR_LOST_TOUCH;
				break;
			}
}

// Moves live children down over empty slots and keeps their order. Indices into _children change
// here, so none may be held across the call. Empty slots have already dropped their algorithm in
// retire.
void ActorPair::compact()
{
	int to = 0;
	for (int i = 0; i < _children.size(); ++i)
		if (_children[i].shapes[0])
			_children[to++] = _children[i];
	_children.resize(to);
	_dirty = false;
}

// Has to run while the shape still exists, since its filter data goes into the reports. The losses
// are marked as a deleted shape, not a deleted actor.
void ActorPair::forget_shape(const Shape& shape)
{
	uint32_t before = _touching;
	uint32_t first = _world.contacts().size();
	for (int i = 0; i < _children.size(); ++i) {
		ChildPair& p = _children[i];
		if (p.shapes[0] == &shape || p.shapes[1] == &shape) {
			report_lost(p, p.shapes[0] == &shape, p.shapes[1] == &shape, false);
			retire(p);
		}
	}
	finish_report(first, before);
	compact();
}

// Throws away cached collision data but keeps touching, so if the shapes still touch at the next
// collide the event is PERSISTS, not LOST followed by FOUND.
void ActorPair::reset_shape(const Shape& shape)
{
	for (int i = 0; i < _children.size(); ++i)
		if (_children[i].shapes[0] == &shape || _children[i].shapes[1] == &shape)
			drop_algorithm(_children[i]);
}

void ActorPair::change_status(uint32_t pair_id, PairFlags pair_flags, FilterFlags filter_flags)
{
	for (int i = 0; i < _children.size(); ++i) {
		ChildPair& p = _children[i];
		if (!p.shapes[0] || p.pair_id != pair_id)
			continue;
		// Both flags end the touch and stop collisions. SUPPRESS lasts until a shape's filter
		// stamp changes and filter runs again; KILL also bars that, because processCollision skips
		// killed children before it compares stamps.
		if (filter_flags & (FilterFlag::KILL | FilterFlag::SUPPRESS)) {
			report_lost(p, false, false, false);
			drop_algorithm(p);
			p.interacting = false;
			p.killed = filter_flags & FilterFlag::KILL;
			continue;
		}
		bool hidden = p.trigger || !(pair_flags & PairFlag::RESOLVE_CONTACTS);
		// Whether a manifold is in the solver's list is settled when it is made, so a change needs
		// a new algorithm with new manifolds.
		if (hidden != p.private_manifold)
			drop_algorithm(p);
		p.private_manifold = hidden;
		p.pair_flags = pair_flags;
	}
}

// Runs the scene's filter shader, and the filter callback if the shader asks for it, then stores
// the verdict in the child. It runs for a new child and again when either shape's filter stamp has
// moved.
void ActorPair::filter(ChildPair& pair)
{
	const Shape& s0 = *pair.shapes[0];
	const Shape& s1 = *pair.shapes[1];
	Scene& scene = _world.scene();
	FilterObjectAttributes at0 = filter_attributes(*_actors[0], s0), at1 = filter_attributes(*_actors[1], s1);
	FilterData d0 = s0.get_simulation_filter_data(), d1 = s1.get_simulation_filter_data();
	PairFlags flags = 0;
	FilterFlags result = scene.get_filter_shader()(at0, d0, at1, d1, flags, scene.get_filter_shader_data(),
	                                                   scene.get_filter_shader_data_size());
	bool notify_lost = false;
	if (result & FilterFlag::CALLBACK) {
		if (SimulationFilterCallback* cb = scene.get_filter_callback()) {
			// Read from the shader's result before pair_found replaces it. All bits of NOTIFY have
			// to be set.
			notify_lost = (result & FilterFlag::NOTIFY) == FilterFlag::NOTIFY;
			result = cb->pair_found(pair.pair_id, at0, d0, _actors[0], &s0, at1, d1, _actors[1], &s1, flags);
		} else {
			// The shader asked for a callback but the scene has none, so the pair is treated as an
			// ordinary one.
			result = FilterFlag::DEFAULT;
		}
	}
	bool interacting = !(result & (FilterFlag::KILL | FilterFlag::SUPPRESS));
	bool trigger = is_trigger(s0) || is_trigger(s1);
	bool hidden = trigger || !(flags & PairFlag::RESOLVE_CONTACTS);
	// A pair that stops interacting, or changes kind, ends as it was.
	if (pair.touching && (!interacting || trigger != pair.trigger)) {
		// This has to come before the new values are stored: report_lost goes by the old
		// pair_flags and the old trigger state.
		report_lost(pair, false, false, false);
		drop_algorithm(pair);
	}
	if (hidden != pair.private_manifold)
		drop_algorithm(pair);
	pair.private_manifold = hidden;
	pair.pair_flags = flags;
	pair.interacting = interacting;
	pair.killed = result & FilterFlag::KILL;
	pair.trigger = trigger;
	pair.notify_lost = interacting && notify_lost;
	// Remembers which settings this verdict was based on, so the next pass can skip filtering if
	// neither stamp has moved.
	pair.filter_stamps[0] = s0.filter_stamp();
	pair.filter_stamps[1] = s1.filter_stamp();
}

// Needs the child's algorithm to exist. For a solid pair one contact point is enough, even one
// with a small gap: a point at distance 0.01 counts as touch there, but not for a trigger.
bool ActorPair::manifold_touches(const ChildPair& pair) const
{
	ManifoldList manifolds(*pair.algorithm);
	for (int m = 0; m < manifolds.size(); ++m) {
		const btPersistentManifold& manifold = *manifolds[m];
		if (!pair.trigger) {
			if (manifold.getNumContacts() > 0)
				return true;
			continue;
		}
		// A trigger is entered by overlapping it, not by coming near.
		for (int i = 0; i < manifold.getNumContacts(); ++i)
			if (manifold.getContactPoint(i).getDistance() <= 0)
				return true;
	}
	return false;
}

// Replaces the friction and restitution Bullet combined from the bodies with values from the two
// shapes' materials. It follows each collision, as Bullet may have added or refreshed points.
void ActorPair::apply_materials(const ChildPair& pair)
{
	ManifoldList manifolds(*pair.algorithm);
	for (int m = 0; m < manifolds.size(); ++m) {
		btPersistentManifold& manifold = *manifolds[m];
		// Bullet may store the bodies in the opposite order to _actors. The point's indices follow
		// the manifold, so they are swapped to match each shape.
		bool flipped = manifold.getBody0() != &_actors[0]->body();
		for (int i = 0; i < manifold.getNumContacts(); ++i) {
			btManifoldPoint& p = manifold.getContactPoint(i);
			const Material& m0 = pair.shapes[0]->contact_material(uint32_t(flipped ? p.m_index1 : p.m_index0));
			const Material& m1 = pair.shapes[1]->contact_material(uint32_t(flipped ? p.m_index0 : p.m_index1));
			// Bullet keeps one friction value per contact point, and the dynamic one is used for
			// it.
			p.m_combinedFriction = combine_material_values(m0.get_friction_combine_mode(), m1.get_friction_combine_mode(),
			                                               m0.get_dynamic_friction(), m1.get_dynamic_friction());
			p.m_combinedRestitution =
			    combine_material_values(m0.get_restitution_combine_mode(), m1.get_restitution_combine_mode(),
			                            m0.get_restitution(), m1.get_restitution());
			p.m_combinedRollingFriction = 0;
			p.m_combinedSpinningFriction = 0;
		}
	}
}

// Handles a convex whose centre is under a height field's surface. True means the contact is in
// place and the usual collision has to be skipped; false leaves the pair to Bullet's algorithm.
bool ActorPair::collide_with_solid(const ChildPair& pair, const btCollisionObjectWrapper& c0,
                                   const btCollisionObjectWrapper& c1)
{
	const btCollisionObjectWrapper* field = nullptr;
	const btCollisionObjectWrapper* other = nullptr;
	if (pair.shapes[0]->get_geometry_type() == GeometryType::HEIGHT_FIELD)
		field = &c0, other = &c1;
	else if (pair.shapes[1]->get_geometry_type() == GeometryType::HEIGHT_FIELD)
		field = &c1, other = &c0;
	if (!field || !other->getCollisionShape()->isConvex())
		return false;
	btVector3 normal, deepest;
	btScalar depth;
	int triangle;
	if (!push_out_of_solid(static_cast<const HeightFieldCollisionShape&>(*field->getCollisionShape()),
	                       field->getWorldTransform(), static_cast<const btConvexShape&>(*other->getCollisionShape()),
	                       other->getWorldTransform(), normal, deepest, depth, triangle))
		return false;
	// An algorithm that has made no manifold yet leaves nowhere to put the contact, so the usual
	// collision runs instead.
	ManifoldList manifolds(*pair.algorithm);
	if (manifolds.size() == 0)
		return false;
	// The surface's own contacts would push the other way: the one contact
	// out of the solid replaces them.
	manifolds[0]->clearManifold();
	// Bullet's contact normal points from the second body to the first. With the field second, it
	// pushes the convex out.
	btManifoldResult result(other, field);
	result.setPersistentManifold(manifolds[0]);
	// The triangle index lets apply_materials look up the material of that part of the field.
	result.setShapeIdentifiersB(-1, triangle);
	// Bullet wants the point on the second body, so the deepest point is moved up to the plane: y
	// = 2.5 with depth -2.5 becomes y = 5.
	result.addContactPoint(normal, deepest - normal * depth, depth);
	return true;
}

// Runs the narrow phase for one child, then compares its touch state before and after to choose
// the event. The index is the child's place in _children, stored in the contact entry.
void ActorPair::collide(ChildPair& pair, int index, const btCollisionObjectWrapper* w0,
                        const btCollisionObjectWrapper* w1, const btDispatcherInfo& info)
{
	const Shape& s0 = *pair.shapes[0];
	const Shape& s1 = *pair.shapes[1];
	// The wrappers keep references to these transforms, so both have to stay in scope until the
	// collision is done.
	btTransform t0 = child_world(*_actors[0], s0), t1 = child_world(*_actors[1], s1);
	btCollisionObjectWrapper c0(w0, &s0.bullet_shape(), w0->getCollisionObject(), t0, -1, int(s0.child_index()));
	btCollisionObjectWrapper c1(w1, &s1.bullet_shape(), w1->getCollisionObject(), t1, -1, int(s1.child_index()));
	KitDispatcher& dispatcher = _world.dispatcher();
	// Set before the algorithm is looked up, as manifolds may be made either at its creation or
	// during processCollision. It is reset below so that later pairs' manifolds reach the solver.
	dispatcher.private_manifolds = pair.private_manifold;
	if (!pair.algorithm)
		pair.algorithm = dispatcher.find_shape_algorithm(&c0, &c1, BT_CONTACT_POINT_ALGORITHMS);
	if (!collide_with_solid(pair, c0, c1)) {
		btManifoldResult result(&c0, &c1);
		pair.algorithm->processCollision(&c0, &c1, info, &result);
	}
	dispatcher.private_manifolds = false;
	if (!pair.trigger)
		apply_materials(pair);

	bool was = pair.touching;
	bool now = manifold_touches(pair);
	pair.touching = now;
	if (!pair.trigger) {
		if (now && !was)
			++_touching;
		else if (was && !now)
			--_touching;
	}
	// The count above is updated first, so _touching stays right even when no reports are wanted.
	if (!_world.reports_wanted() || (!was && !now))
		return;
	PairFlags event = now ? (was ? PairFlag::NOTIFY_TOUCH_PERSISTS : PairFlag::NOTIFY_TOUCH_FOUND)
	                      : PairFlag::NOTIFY_TOUCH_LOST;
	if (!(pair.pair_flags & event))
		return;
	if (pair.trigger) {
		int t = is_trigger(s0) ? 0 : 1;
		_world.add_trigger(TriggerPair{pair.shapes[t], _actors[t], pair.shapes[1 - t], _actors[1 - t],
		                               PairFlag::Enum(event), 0});
		return;
	}
	ContactEntry e{};
	e.actors[0] = _actors[0];
	e.actors[1] = _actors[1];
	e.shapes[0] = pair.shapes[0];
	e.shapes[1] = pair.shapes[1];
	e.events = event;
	// The entry refers back to this child so that its contact points can be found; a lost touch
	// has none to offer.
	if (now && (pair.pair_flags & PairFlag::NOTIFY_CONTACT_POINTS)) {
		e.pair = this;
		e.child = uint32_t(index);
	}
	_world.add_contact(e);
}

void ActorPair::processCollision(const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                                 const btDispatcherInfo& info, btManifoldResult*)
{
	// Bullet may pass the bodies in the other order than at creation. Children store shapes by
	// _actors order, so the wrappers are put in that order.
	if (actor_of(body0->getCollisionObject()) != _actors[0])
		std::swap(body0, body1);
	// Done before the loops below, because collide records child indices that must hold for the
	// rest of the pass.
	if (_dirty)
		compact();
	RigidActor& a0 = *_actors[0];
	RigidActor& a1 = *_actors[1];
	// Children that are not marked again by the matching below have lost their reason to exist and
	// are retired in the second loop.
	for (int i = 0; i < _children.size(); ++i)
		_children[i].seen = false;

	// Pairs need a body the solver moves; both shapes must take part and their
	// bounds overlap (the actors' bounds already do).
	if (simulated(a0) || simulated(a1)) {
		// With one shape on each side, the shape bounds test would repeat what the broadphase did
		// for the bodies.
		bool single = a0.get_nb_shapes() == 1 && a1.get_nb_shapes() == 1;
		for (uint32_t i0 = 0; i0 < a0.get_nb_shapes(); ++i0) {
			Shape* s0 = a0.shape_at(i0);
			if (!takes_part(*s0))
				continue;
			for (uint32_t i1 = 0; i1 < a1.get_nb_shapes(); ++i1) {
				Shape* s1 = a1.shape_at(i1);
				if (!takes_part(*s1) || (!single && !bounds_overlap(a0, *s0, a1, *s1)))
					continue;
				int found = -1;
				for (int k = 0; k < _children.size() && found < 0; ++k)
					if (_children[k].shapes[0] == s0 && _children[k].shapes[1] == s1)
						found = k;
				if (found < 0) {
					ChildPair fresh{};
					fresh.shapes[0] = s0;
					fresh.shapes[1] = s1;
					fresh.pair_id = _world.new_pair_id();
					// A stamp that differs from the shape's own forces the first filter call: with
					// the shape at 7 the child starts at 6.
					fresh.filter_stamps[0] = s0->filter_stamp() - 1;
					fresh.private_manifold = true;
					_children.push_back(fresh);
					found = _children.size() - 1;
				}
				_children[found].seen = true;
			}
		}
	}

	uint32_t before = _touching;
	uint32_t first = _world.contacts().size();
	for (int i = 0; i < _children.size(); ++i) {
		ChildPair& p = _children[i];
		if (!p.shapes[0])
			continue;
		// The bounds have parted, a shape stopped taking part, or neither body is simulated now.
		// If the shapes meet again they get a new child with a new id, and filtering starts
		// afresh, even after a KILL.
		if (!p.seen) {
			report_lost(p, false, false, false);
			retire(p);
			continue;
		}
		if (p.killed)
			continue;
		if (p.filter_stamps[0] != p.shapes[0]->filter_stamp() || p.filter_stamps[1] != p.shapes[1]->filter_stamp())
			filter(p);
		if (!p.interacting)
			continue;
		// A child whose flags ask for no touch event and no solving is not collided at all.
		// Solving is no reason for a trigger, since its contacts stay private.
		PairFlags wanted = PairFlag::NOTIFY_TOUCH_FOUND | PairFlag::NOTIFY_TOUCH_PERSISTS | PairFlag::NOTIFY_TOUCH_LOST;
		if (!p.trigger)
			wanted |= PairFlag::RESOLVE_CONTACTS;
		if (p.pair_flags & wanted)
			collide(p, i, body0, body1, info);
	}
	// The entries of this collision form one report of the actor pair.
	finish_report(first, before);
}

}  // namespace platform::physics::detail
