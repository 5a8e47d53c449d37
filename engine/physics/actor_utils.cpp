/*
 * Reads shape kinds, poses and sizes of an actor through its connector. The sphere, capsule and
 * box getters share shape_of, which yields the shape only when the index and the kind both fit;
 * otherwise they return false and leave their outputs untouched.
 */
#include "engine/physics/actor_utils.h"

#include "engine/physics/actor_connector.h"

namespace kelvaron {

namespace actor_utils_internal {

const ActorShape* shape_of(const ActorConnector& actor, unsigned shape, unsigned type)
{
	// The index is tested first, so shape() is not called past the end.
	if (shape >= actor.num_shapes() || actor.shape(shape).type != type)
		return nullptr;
	return &actor.shape(shape);
}

}  // namespace actor_utils_internal

using actor_utils_internal::shape_of;

namespace actor_utils {

unsigned get_actor_num_shapes(const ActorConnector& actor) { return actor.num_shapes(); }

unsigned get_actor_shape_type(const ActorConnector& actor, unsigned shape)
{
	// Kinds are ActorShape::Type values, so a box gives 1; 0xFFFFFFFF marks an index past the end.
	return shape < actor.num_shapes() ? actor.shape(shape).type : 0xFFFFFFFFu;
}

bool get_actor_sphere(const ActorConnector& actor, unsigned shape, Matrix4x4& tm, float& radius)
{
	const ActorShape* s = shape_of(actor, shape, ActorShape::SPHERE);
	if (!s)
		return false;
	// Shape to actor first, then the actor's pose; the order of the factors matters once either
	// one rotates.
	tm = s->local * actor.pose();
	radius = s->radius;
	return true;
}

bool get_actor_capsule(const ActorConnector& actor, unsigned shape, Matrix4x4& tm, float& radius, float& half_height)
{
	const ActorShape* s = shape_of(actor, shape, ActorShape::CAPSULE);
	if (!s)
		return false;
	tm = s->local * actor.pose();
	radius = s->radius;
	half_height = s->half_height;
	return true;
}

bool get_actor_box(const ActorConnector& actor, unsigned shape, Matrix4x4& tm, Vector3& half_extents)
{
	const ActorShape* s = shape_of(actor, shape, ActorShape::BOX);
	if (!s)
		return false;
	tm = s->local * actor.pose();
	half_extents = s->half_extents;
	return true;
}

}  // namespace actor_utils

}  // namespace kelvaron
