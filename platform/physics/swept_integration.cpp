/*
 * Keeps fast bodies from passing through others within one step by casting their shapes from the
 * start pose to the end pose. take_starts must run before the bodies are integrated, as it records
 * the poses they leave from; stop_at_first_hits runs after and reads the end poses from the
 * bodies. For each swept shape the broadphase gives candidate actors, and sweep_shape narrows them
 * by bounds, filter shader and cast. One SweptStop is shared by the shapes of a body, so the
 * earliest hit of them all decides where it stops.
 */
#include "platform/physics/swept_integration.h"

#include "platform/physics/query_ray.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/scene.h"
#include "platform/physics/scene_world.h"
#include "platform/physics/shape.h"

#include <BulletCollision/BroadphaseCollision/btBroadphaseInterface.h>
#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btConvexShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <LinearMath/btAabbUtil2.h>

namespace platform::physics::detail {

namespace swept_integration_internal {

// The shape is swept when its body moves: it simulates, asks for swept
// bounds and is convex (the library casts only convex shapes).
bool is_swept(const Shape& s)
{
	// Both bits must be set, so the masked value is compared with the whole mask and not just
	// tested for nonzero.
	const ShapeFlags wanted = ShapeFlag::SIMULATION_SHAPE | ShapeFlag::USE_SWEPT_BOUNDS;
	return (s.get_flags() & wanted) == wanted && !(s.get_flags() & ShapeFlag::TRIGGER_SHAPE) &&
	       s.bullet_shape().isConvex();
}

bool has_swept_shape(const RigidActor& a)
{
	for (uint32_t i = 0; i < a.get_nb_shapes(); ++i)
		if (is_swept(*a.shape_at(i)))
			return true;
	return false;
}

// The pair stops a sweep when the shader makes it a swept, resolved one.
bool stops(Scene& scene, const RigidActor& a0, const Shape& s0, const RigidActor& a1, const Shape& s1)
{
	// The shader is asked afresh with the swept shape as the first of the pair, and fills flags. A
	// pair that is killed, suppressed or left to the callback does not stop a sweep, even if both
	// wanted bits are set.
	PairFlags flags = 0;
	const FilterFlags result =
	    scene.get_filter_shader()(filter_attributes(a0, s0), s0.get_simulation_filter_data(),
	                              filter_attributes(a1, s1), s1.get_simulation_filter_data(), flags,
	                              scene.get_filter_shader_data(), scene.get_filter_shader_data_size());
	const PairFlags wanted = PairFlag::SWEPT_INTEGRATION_LINEAR | PairFlag::RESOLVE_CONTACTS;
	return !(result & (FilterFlag::KILL | FilterFlag::SUPPRESS | FilterFlag::CALLBACK)) && (flags & wanted) == wanted;
}

class Candidates final : public btBroadphaseAabbCallback {
public:
	Candidates(KitArray<RigidActor*>& actors, const RigidActor& self) : _actors(actors), _self(self) {}
	bool process(const btBroadphaseProxy* proxy) override
	{
		auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
		auto* actor = static_cast<RigidActor*>(object->getUserPointer());
		// The body lies inside its own sweep bounds, so its own actor is left out. Returning true
		// keeps the broadphase looking.
		if (actor && actor != &_self)
			_actors.push_back(actor);
		return true;
	}

private:
	KitArray<RigidActor*>& _actors;
	const RigidActor& _self;
};

// The nearest hit of one cast, its normal facing the cast's motion.
class FirstHit final : public btCollisionWorld::ConvexResultCallback {
public:
	btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool) override
	{
		if (r.m_hitFraction < m_closestHitFraction) {
			m_closestHitFraction = r.m_hitFraction;
			normal = r.m_hitNormalLocal;
		}
		// The returned fraction tells Bullet how far hits still matter, so it can skip those
		// farther away.
		return m_closestHitFraction;
	}
	btVector3 normal{0, 0, 0};
};

struct SweptStop {
	btScalar fraction = 1;
	btVector3 normal{0, 0, 0};
};

// The first shape of the candidates that the swept shape meets between its
// two poses, moving into it by more than `slack`.
void sweep_shape(Scene& scene, const RigidActor& self, const Shape& shape, const btTransform& from,
                 const btTransform& to, btScalar slack, const KitArray<RigidActor*>& candidates, SweptStop& best)
{
	const btConvexShape& cast = static_cast<const btConvexShape&>(shape.bullet_shape());
	const btVector3 motion = to.getOrigin() - from.getOrigin();
	btVector3 lo, hi, lo_to, hi_to;
	cast.getAabb(from, lo, hi);
	cast.getAabb(to, lo_to, hi_to);
	// The union of the start and end bounds encloses the straight sweep, because the shape does
	// not turn on the way.
	lo.setMin(lo_to);
	hi.setMax(hi_to);
	for (RigidActor* other : candidates) {
		for (uint32_t i = 0; i < other->get_nb_shapes(); ++i) {
			const Shape& o = *other->shape_at(i);
			if (!(o.get_flags() & ShapeFlag::SIMULATION_SHAPE) || (o.get_flags() & ShapeFlag::TRIGGER_SHAPE))
				continue;
			const btTransform world = shape_world_transform(o);
			btVector3 o_lo, o_hi;
			o.bullet_shape().getAabb(world, o_lo, o_hi);
			if (!TestAabbAgainstAabb2(lo, hi, o_lo, o_hi) || !stops(scene, self, shape, *other, o))
				continue;
			btCollisionObjectWrapper target(nullptr, &o.bullet_shape(), &other->body(), world, -1,
			                                int(o.child_index()));
			FirstHit hit;
			btCollisionWorld::objectQuerySingleInternal(&cast, from, to, &target, hit, 0);
			// A shape touched at the start is the contacts' to hold.
			if (!hit.hasHit() || !(hit.m_closestHitFraction > 0) || hit.m_closestHitFraction >= best.fraction)
				continue;
			btVector3 n = hit.normal;
			if (n.fuzzyZero())
				continue;
			n.normalize();
			// The normal is turned against the motion, so that -n.dot(motion) is the depth moved
			// into the surface. With slack 0.25 and normal (0, 1, 0), motion (2, -0.1, 0) goes in
			// by 0.1 and is left to the contacts, while (2, -1, 0) goes in by 1 and counts.
			if (n.dot(motion) > 0)
				n = -n;
			if (-n.dot(motion) <= slack)
				continue;
			best.fraction = hit.m_closestHitFraction;
			best.normal = n;
		}
	}
}

}  // namespace swept_integration_internal

using namespace swept_integration_internal;

void SweptIntegration::take_starts(SceneWorld& world, btRigidBody* const* bodies, int count)
{
	// Cleared before the flag is tested, so a scene without swept integration leaves no starts for
	// stop_at_first_hits.
	_starts.clear();
	if (!(world.scene().get_flags() & SceneFlag::ENABLE_SWEPT_INTEGRATION))
		return;
	for (int i = 0; i < count; ++i) {
		btRigidBody& body = *bodies[i];
		auto* actor = static_cast<RigidActor*>(body.getUserPointer());
		// Sleeping, static and kinematic bodies are passed over; bodies without a swept shape cost
		// no more than this test.
		if (actor && body.isActive() && !body.isStaticOrKinematicObject() && has_swept_shape(*actor))
			_starts.push_back({body.getWorldTransform(), actor});
	}
}

void SweptIntegration::stop_at_first_hits(SceneWorld& world)
{
	for (const Start& start : _starts) {
		RigidActor& actor = *start.actor;
		btRigidBody& body = actor.body();
		const btTransform end = body.getWorldTransform();
		SweptStop best;
		for (uint32_t i = 0; i < actor.get_nb_shapes(); ++i) {
			const Shape& shape = *actor.shape_at(i);
			if (!is_swept(shape))
				continue;
			const btTransform in_body = actor.shape_in_body(shape);
			const btTransform from = start.pose * in_body;
			// Swept along its motion without turning.
			const btTransform to(from.getBasis(), (end * in_body).getOrigin());
			btVector3 lo, hi;
			shape.bullet_shape().getAabb(btTransform::getIdentity(), lo, hi);
			const btVector3 half = (hi - lo) * btScalar(0.5);
			// Half the smallest half extent: for half extents 0.5, 1 and 2 the slack is 0.25. A
			// shape that moves no farther than this is not cast.
			const btScalar slack = btScalar(0.5) * btMin(btMin(half.x(), half.y()), half.z());
			if ((to.getOrigin() - from.getOrigin()).length() <= slack)
				continue;
			btVector3 sweep_lo, sweep_hi, end_lo, end_hi;
			shape.bullet_shape().getAabb(from, sweep_lo, sweep_hi);
			shape.bullet_shape().getAabb(to, end_lo, end_hi);
			sweep_lo.setMin(end_lo);
			sweep_hi.setMax(end_hi);
			// The candidates are gathered anew for each shape, as each has its own sweep bounds.
			_candidates.clear();
			Candidates visit(_candidates, actor);
			world.broadphase().aabbTest(sweep_lo, sweep_hi, visit);
			sweep_shape(world.scene(), actor, shape, from, to, slack, _candidates, best);
		}
		// The fraction starts at 1 and only a hit lowers it, so 1 means the body keeps its
		// integrated pose.
		if (!(best.fraction < 1))
			continue;
		// The fraction of the cast is used as the fraction of the step: with 0.25, a body going
		// from x = 0 to x = 4 stops at x = 1, a quarter of the way through its turn. The rest of
		// the step's motion is dropped.
		const btScalar f = best.fraction;
		btTransform stopped(start.pose.getRotation().slerp(end.getRotation(), f),
		                    start.pose.getOrigin().lerp(end.getOrigin(), f));
		body.proceedToTransform(stopped);
		btVector3 v = body.getLinearVelocity();
		// Only the part going into the surface is removed: v = (3, -4, 0) with normal (0, 1, 0)
		// gives into = -4 and leaves (3, 0, 0). A velocity already leading away stays whole.
		const btScalar into = v.dot(best.normal);
		if (into < 0)
			v -= best.normal * into;
		body.setLinearVelocity(v);
		// proceedToTransform has copied the velocity from before the correction into the
		// interpolation velocity, so it is set again here.
		body.setInterpolationLinearVelocity(v);
	}
	// The starts hold plain actor pointers, which must not be kept beyond the step.
	_starts.clear();
}

}  // namespace platform::physics::detail
