/*
 * Builds the shape list of one actor description. Each typed add function starts from shape_of,
 * which sets kind, material and template, then writes its own dimensions and passes the result to
 * the private add, which appends it. Pose and node keep the Shape constructor's defaults, so a
 * caller that wants the shape elsewhere sets local_tm through shape(i) with the returned index.
 */
#include "engine/physics/actor_desc.h"

#include <cstring>

namespace kelvaron {

namespace actor_desc_internal {

ActorDesc::Shape shape_of(ActorDesc::ShapeType type, const MaterialProperties& material, const ShapeProperties& shape)
{
	ActorDesc::Shape s;
	s.type = type;
	s.material = material;
	s.shape = shape;
	return s;
}

}  // namespace actor_desc_internal

using namespace actor_desc_internal;

ActorDesc::Shape::Shape() : type(SPHERE_SHAPE), local_tm(matrix4x4_identity())
{
	// height_field is the largest union member, so zeroing it clears the dimensions and kit
	// pointers of the other kinds too.
	memset(static_cast<void*>(&height_field), 0, sizeof(height_field));
}

ActorDesc::ActorDesc(Allocator& a)
    : _enabled(true), _on_start_touch(0xFFFFFFFFu), _on_stay_touching(0xFFFFFFFFu), _on_end_touch(0xFFFFFFFFu),
      _on_trigger_enter(0xFFFFFFFFu), _on_trigger_leave(0xFFFFFFFFu), _on_trigger_stay(0xFFFFFFFFu), _shapes(a)
{
}

int ActorDesc::add(const Shape& s)
{
	_shapes.push_back(s);
	// Read after the push: the first shape gives 1 - 1 = 0.
	return static_cast<int>(_shapes.size()) - 1;
}

int ActorDesc::add_sphere(float radius, const MaterialProperties& material, const ShapeProperties& shape)
{
	Shape s = shape_of(SPHERE_SHAPE, material, shape);
	s.sphere.radius = radius;
	return add(s);
}

int ActorDesc::add_box(const Vector3& radius, const MaterialProperties& material, const ShapeProperties& shape)
{
	Shape s = shape_of(BOX_SHAPE, material, shape);
	s.box.radius = radius;
	return add(s);
}

int ActorDesc::add_capsule(float radius, float height, const MaterialProperties& material,
                           const ShapeProperties& shape)
{
	Shape s = shape_of(CAPSULE_SHAPE, material, shape);
	s.capsule.radius = radius;
	s.capsule.height = height;
	return add(s);
}

int ActorDesc::add_plane(const Vector3& normal, const MaterialProperties& material, const ShapeProperties& shape)
{
	Shape s = shape_of(PLANE_SHAPE, material, shape);
	s.plane.normal = normal;
	return add(s);
}

}  // namespace kelvaron
