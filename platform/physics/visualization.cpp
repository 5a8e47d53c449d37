/*
 * Rebuilds a scene's debug drawing from nothing on each call of draw, as lines and points in one
 * render buffer. An array of parameters decides what appears: a zero entry switches its item off,
 * and for axes, normals and joints a non-zero entry also sets a length. Axes and contacts are
 * added to the buffer directly. Shapes, bounds and joints go through the library's drawer, which
 * is pointed at the same buffer first and stopped at the end.
 */
#include "platform/physics/bullet_shapes.h"
#include "platform/physics/library_drawer.h"
#include "platform/physics/constraint.h"
#include "platform/physics/query_ray.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene_world.h"
#include "platform/physics/shape.h"

#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <LinearMath/btIDebugDraw.h>

#include <cmath>

namespace platform::physics::detail {

namespace visualization_internal {

// The library draws in colours of three floats; ours are ARGB words.
btVector3 colour(uint32_t argb)
{
	// The alpha byte is dropped: 0xFFFF8000 gives about (1, 0.502, 0).
	return btVector3(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f);
}

void axes(RenderBuffer& buffer, const Transform& pose, float length)
{
	const Vec3 unit[3] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
	const uint32_t colours[3] = {DebugColor::RED, DebugColor::GREEN, DebugColor::BLUE};
	for (int i = 0; i < 3; ++i)
		buffer.add_line(pose.p, pose.transform(unit[i] * length), colours[i]);
}

uint32_t shape_colour(const RigidActor& actor)
{
	if (!actor.is_dynamic_body())
		return DebugColor::WHITE;
	// Asked before the activity test, so a kinematic body is green whether it is awake or asleep.
	if (actor.is_kinematic_body())
		return DebugColor::GREEN;
	return actor.body().isActive() ? DebugColor::YELLOW : DebugColor::DARK_YELLOW;
}

}  // namespace visualization_internal

void SceneWorld::draw()
{
	using namespace visualization_internal;
	_drawing.clear();
	const float* p = _draw_parameters;
	const float scale = p[VisualizationParameter::SCALE];
	// The buffer is already empty here, so a zero scale also removes what the last call drew.
	if (scale == 0)
		return;
	auto on = [p](VisualizationParameter::Enum what) { return p[what] != 0; };
	// With SCALE at 2 and WORLD_AXES at 0.5, the world axes are 1 unit long.
	auto length = [p, scale](VisualizationParameter::Enum what) { return scale * p[what]; };

	if (on(VisualizationParameter::WORLD_AXES))
		axes(_drawing, Transform(), length(VisualizationParameter::WORLD_AXES));

	LibraryDrawer& drawer = _library_drawer;
	// Must come before the library draws anything below. Shapes and bounds are drawn by direct
	// calls and need no mode flag; the joint pass sets its own.
	drawer.draw_into(_drawing, btIDebugDraw::DBG_NoDebug);
	const bool shapes = on(VisualizationParameter::COLLISION_SHAPES), bounds = on(VisualizationParameter::COLLISION_AABBS);
	for (RigidActor* actor : _actors) {
		if (!(actor->get_actor_flags() & ActorFlag::VISUALIZATION))
			continue;
		if (on(VisualizationParameter::ACTOR_AXES))
			axes(_drawing, actor->get_global_pose(), length(VisualizationParameter::ACTOR_AXES));
		// Bullet keeps a body's world transform at its centre of mass, so these axes can differ
		// from the actor's.
		if (on(VisualizationParameter::BODY_AXES))
			axes(_drawing, kit(actor->body().getWorldTransform()), length(VisualizationParameter::BODY_AXES));
		if (!shapes && !bounds)
			continue;
		const btVector3 shape_rgb = colour(shape_colour(*actor));
		for (uint32_t i = 0; i < actor->get_nb_shapes(); ++i) {
			const Shape& shape = *actor->shape_at(i);
			if (!(shape.get_flags() & ShapeFlag::VISUALIZATION))
				continue;
			btTransform world = shape_world_transform(shape);
			if (shapes)
				_dynamics->debugDrawObject(world, &shape.bullet_shape(), shape_rgb);
			if (bounds) {
				btVector3 lo, hi;
				shape.bullet_shape().getAabb(world, lo, hi);
				drawer.drawAabb(lo, hi, colour(DebugColor::BLUE));
			}
		}
	}

	if (on(VisualizationParameter::CONTACT_POINT) || on(VisualizationParameter::CONTACT_NORMAL)) {
		// Zero when normals are off, so this one value also decides below whether the line is
		// drawn.
		const float normal_length = length(VisualizationParameter::CONTACT_NORMAL);
		for (int m = 0; m < _dispatcher->getNumManifolds(); ++m) {
			const btPersistentManifold& manifold = *_dispatcher->getManifoldByIndexInternal(m);
			for (int i = 0; i < manifold.getNumContacts(); ++i) {
				const btManifoldPoint& point = manifold.getContactPoint(i);
				Vec3 at = kit(point.m_positionWorldOnB);
				if (on(VisualizationParameter::CONTACT_POINT))
					_drawing.add_point(at, DebugColor::RED);
				if (normal_length != 0)
					_drawing.add_line(at, at + kit(point.m_normalWorldOnB) * normal_length, DebugColor::RED);
			}
		}
	}

	int joint_mode = (on(VisualizationParameter::JOINT_LOCAL_FRAMES) ? btIDebugDraw::DBG_DrawConstraints : 0) |
	                 (on(VisualizationParameter::JOINT_LIMITS) ? btIDebugDraw::DBG_DrawConstraintLimits : 0);
	if (joint_mode) {
		drawer.set_mode(joint_mode);
		// A constraint has one draw size for both frames and limits, and the frames' entry wins
		// when both are on: SCALE 2, JOINT_LOCAL_FRAMES 0.5 and JOINT_LIMITS 3 give 1, not 6.
		float size = length(on(VisualizationParameter::JOINT_LOCAL_FRAMES) ? VisualizationParameter::JOINT_LOCAL_FRAMES
		                                                                   : VisualizationParameter::JOINT_LIMITS);
		for (Constraint* c : _constraints) {
			if (!(c->get_flags() & ConstraintFlag::VISUALIZATION) || !c->bullet()->isEnabled())
				continue;
			// Bullet reads the size from the constraint itself, so it is set before the draw call.
			c->bullet()->setDbgDrawSize(size);
			_dynamics->debugDrawConstraint(c->bullet());
		}
	}
	drawer.stop_drawing();
}

}  // namespace platform::physics::detail
