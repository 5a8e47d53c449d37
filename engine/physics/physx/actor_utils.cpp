#include "engine/physics/actor_utils.h"

#include "engine/physics/actor_connector.h"
#include "engine/physics/actor_shape.h"
#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/kit_shapes.h"
#include "platform/physics/shape.h"

namespace kelvaron {

namespace actor_utils_internal {

unsigned shape_kind(px::GeometryType::Enum t)
{
	switch (t) {
	case px::GeometryType::SPHERE: return ActorShape::SPHERE;
	case px::GeometryType::BOX: return ActorShape::BOX;
	case px::GeometryType::CAPSULE: return ActorShape::CAPSULE;
	case px::GeometryType::CONVEX_MESH: return ActorShape::CONVEX_MESH;
	case px::GeometryType::TRIANGLE_MESH: return ActorShape::TRIANGLE_MESH;
	case px::GeometryType::HEIGHT_FIELD: return ActorShape::HEIGHT_FIELD;
	case px::GeometryType::PLANE: return ActorShape::PLANE;
	default: return 0xFFFFFFFFu;
	}
}

// The shape's world transform (the kit's, without the node's scale).
Matrix4x4 shape_world(const px::Shape& s) { return matrix4x4(px::shape_ext::get_global_pose(s)); }

}  // namespace actor_utils_internal

using namespace actor_utils_internal;

namespace actor_utils {

unsigned get_actor_num_shapes(const ActorConnector& actor) { return actor.internal_actor().get_nb_shapes(); }

unsigned get_actor_shape_type(const ActorConnector& actor, unsigned shape)
{
	const KitShapes shapes(actor.internal_actor());
	return shape < shapes.size() ? shape_kind(shapes[shape].get_geometry_type()) : 0xFFFFFFFFu;
}

bool get_actor_sphere(const ActorConnector& actor, unsigned shape, Matrix4x4& tm, float& radius)
{
	const KitShapes shapes(actor.internal_actor());
	px::SphereGeometry g;
	if (shape >= shapes.size() || !shapes[shape].get_sphere_geometry(g))
		return false;
	tm = shape_world(shapes[shape]);
	radius = g.radius;
	return true;
}

bool get_actor_capsule(const ActorConnector& actor, unsigned shape, Matrix4x4& tm, float& radius, float& half_height)
{
	const KitShapes shapes(actor.internal_actor());
	px::CapsuleGeometry g;
	if (shape >= shapes.size() || !shapes[shape].get_capsule_geometry(g))
		return false;
	tm = shape_world(shapes[shape]);
	radius = g.radius;
	half_height = g.half_height;
	return true;
}

bool get_actor_box(const ActorConnector& actor, unsigned shape, Matrix4x4& tm, Vector3& half_extents)
{
	const KitShapes shapes(actor.internal_actor());
	px::BoxGeometry g;
	if (shape >= shapes.size() || !shapes[shape].get_box_geometry(g))
		return false;
	tm = shape_world(shapes[shape]);
	half_extents = vector3(g.half_extents);
	return true;
}

}  // namespace actor_utils

}  // namespace kelvaron
