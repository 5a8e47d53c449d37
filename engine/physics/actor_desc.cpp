#include "engine/physics/actor_desc.h"

#include <cstring>

namespace kelvaron {

ActorDesc::Shape::Shape() : type(SPHERE_SHAPE), local_tm(matrix4x4_identity())
{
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
	return static_cast<int>(_shapes.size()) - 1;
}

int ActorDesc::add_sphere(float radius, const MaterialProperties& material, const ShapeProperties& shape)
{
	Shape s;
	s.type = SPHERE_SHAPE;
	s.sphere.radius = radius;
	s.material = material;
	s.shape = shape;
	return add(s);
}

int ActorDesc::add_box(const Vector3& radius, const MaterialProperties& material, const ShapeProperties& shape)
{
	Shape s;
	s.type = BOX_SHAPE;
	s.box.radius = radius;
	s.material = material;
	s.shape = shape;
	return add(s);
}

int ActorDesc::add_capsule(float radius, float height, const MaterialProperties& material,
                           const ShapeProperties& shape)
{
	Shape s;
	s.type = CAPSULE_SHAPE;
	s.capsule.radius = radius;
	s.capsule.height = height;
	s.material = material;
	s.shape = shape;
	return add(s);
}

int ActorDesc::add_plane(const Vector3& normal, const MaterialProperties& material, const ShapeProperties& shape)
{
	Shape s;
	s.type = PLANE_SHAPE;
	s.plane.normal = normal;
	s.material = material;
	s.shape = shape;
	return add(s);
}

}  // namespace kelvaron
