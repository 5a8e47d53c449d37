/*
 * Ties a collision geometry to its Bullet shape, its materials and the actor that carries it.
 * Construction builds the Bullet shape and takes a reference on the mesh or height field and on
 * each material; destruction gives them back. Setters that can refuse an argument do so first, so
 * that a bad call is reported at once, then offer the write to detail::defer_write. When it takes
 * the write, the call ends there, and the stored lambda calls the same setter again later.
 */
#include "platform/physics/shape.h"

#include "platform/physics/bullet_shapes.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/deferred.h"
#include "platform/physics/height_field.h"
#include "platform/physics/material.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/triangle_mesh.h"

#include <BulletCollision/CollisionShapes/btCollisionShape.h>

namespace platform::physics {

namespace shape_internal {

// Meshes and height fields are shared and counted; the other types need nothing here. A height
// field also records the shape as a user, so each call must be matched by one drop with the same
// user.
void acquire(const GeometryHolder& g, Shape* user)
{
	switch (g.get_type()) {
	case GeometryType::CONVEX_MESH: g.convex_mesh().convex_mesh->acquire_reference(); break;
	case GeometryType::TRIANGLE_MESH: g.triangle_mesh().triangle_mesh->acquire_reference(); break;
	case GeometryType::HEIGHT_FIELD:
		g.height_field().height_field->acquire_reference();
		g.height_field().height_field->add_user(user);
		break;
	default: break;
	}
}

// The user is removed before the reference is released, since that release may be the last one and
// end the height field.
void drop(const GeometryHolder& g, Shape* user)
{
	switch (g.get_type()) {
	case GeometryType::CONVEX_MESH: g.convex_mesh().convex_mesh->release_reference(); break;
	case GeometryType::TRIANGLE_MESH: g.triangle_mesh().triangle_mesh->release_reference(); break;
	case GeometryType::HEIGHT_FIELD:
		g.height_field().height_field->remove_user(user);
		g.height_field().height_field->release_reference();
		break;
	default: break;
	}
}

template <class G>
bool geometry_of(const GeometryHolder& holder, GeometryType::Enum type, const G& stored, G& out)
{
	// On a mismatch out keeps its old contents, so a caller must test the result before reading
	// it.
	if (holder.get_type() != type)
		return false;
	out = stored;
	return true;
}

}  // namespace shape_internal

Shape::Shape(RigidActor& actor, const Geometry& geometry, Material* const* materials, uint16_t count,
             const Transform& local_pose)
    : Base(ConcreteType::SHAPE), _actor(actor), _geometry(geometry), _bullet(nullptr), _local_pose(local_pose)
{
	_bullet = detail::make_bullet_shape(geometry, _library_room);
	// _bullet may be null here. The references below are taken even so, because the destructor
	// drops them in either case.
	if (_bullet)
		_bullet->setUserPointer(this);
	for (uint16_t i = 0; i < count; ++i) {
		materials[i]->acquire_reference();
		_materials.push_back(materials[i]);
	}
	shape_internal::acquire(_geometry, this);
}

Shape::~Shape()
{
	// The library's shape may point into a mesh: it goes before the mesh can.
	detail::free_bullet_shape(_bullet, _library_room);
	shape_internal::drop(_geometry, this);
	for (Material* m : _materials)
		m->release_reference();
}

void Shape::release()
{
	if (detail::defer_write(_actor.get_scene(), [this] { release(); }))
		return;
	// The destructor does not tell the actor, so the shape is detached first. After destroy no
	// member may be touched.
	_actor.detach_shape(*this);
	detail::destroy(this);
}

bool Shape::get_sphere_geometry(SphereGeometry& g) const
{
	return shape_internal::geometry_of(_geometry, GeometryType::SPHERE, _geometry.sphere(), g);
}
bool Shape::get_box_geometry(BoxGeometry& g) const
{
	return shape_internal::geometry_of(_geometry, GeometryType::BOX, _geometry.box(), g);
}
bool Shape::get_capsule_geometry(CapsuleGeometry& g) const
{
	return shape_internal::geometry_of(_geometry, GeometryType::CAPSULE, _geometry.capsule(), g);
}
bool Shape::get_plane_geometry(PlaneGeometry& g) const
{
	return shape_internal::geometry_of(_geometry, GeometryType::PLANE, _geometry.plane(), g);
}
bool Shape::get_convex_mesh_geometry(ConvexMeshGeometry& g) const
{
	return shape_internal::geometry_of(_geometry, GeometryType::CONVEX_MESH, _geometry.convex_mesh(), g);
}
bool Shape::get_triangle_mesh_geometry(TriangleMeshGeometry& g) const
{
	return shape_internal::geometry_of(_geometry, GeometryType::TRIANGLE_MESH, _geometry.triangle_mesh(), g);
}
bool Shape::get_height_field_geometry(HeightFieldGeometry& g) const
{
	return shape_internal::geometry_of(_geometry, GeometryType::HEIGHT_FIELD, _geometry.height_field(), g);
}

void Shape::set_geometry(const Geometry& geometry)
{
	if (geometry.get_type() != _geometry.get_type() || !is_valid_geometry(geometry)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
		                  "Shape::set_geometry: the geometry is not valid or not of the shape's type");
		return;
	}
	// The holder is what a deferred call captures: the caller's geometry may be gone by the time
	// the lambda runs.
	GeometryHolder copy(geometry);
	if (detail::defer_write(_actor.get_scene(), [this, copy] { set_geometry(copy.any()); }))
		return;
	// The room still holds the old shape when it has it.
	btCollisionShape* bullet = detail::make_bullet_shape(geometry, static_cast<void*>(_bullet) == _library_room ? nullptr : _library_room);
	// Nothing has changed yet, so a geometry Bullet cannot take leaves the shape as it was.
	if (!bullet)
		return;
	bullet->setUserPointer(this);
	// Taken before the old reference is dropped below: with the same mesh in both geometries, the
	// other order could bring its count to zero and destroy it.
	shape_internal::acquire(copy, this);
	btCollisionShape* old_bullet = _bullet;
	GeometryHolder old_geometry = _geometry;
	_geometry = copy;
	_bullet = bullet;
	// The actor is refreshed while the old Bullet shape still exists. That shape is freed next,
	// and the old geometry's reference goes last, since the old shape may point into its mesh.
	_actor.refresh_shape(*this);
	detail::free_bullet_shape(old_bullet, _library_room);
	shape_internal::drop(old_geometry, this);
}

void Shape::set_local_pose(const Transform& pose)
{
	if (!pose.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Shape::set_local_pose: the pose is not valid");
		return;
	}
	if (detail::defer_write(_actor.get_scene(), [this, pose] { set_local_pose(pose); }))
		return;
	_local_pose = pose;
	_actor.refresh_shape(*this);
}

void Shape::set_simulation_filter_data(const FilterData& data)
{
	if (detail::defer_write(_actor.get_scene(), [this, data] { set_simulation_filter_data(data); }))
		return;
	_simulation_filter = data;
	++_filter_stamp;
}

void Shape::set_query_filter_data(const FilterData& data)
{
	if (detail::defer_write(_actor.get_scene(), [this, data] { set_query_filter_data(data); }))
		return;
	// The filter stamp stays as it is: it is there for simulation pairs, which do not depend on
	// the query filter data.
	_query_filter = data;
}

void Shape::set_materials(Material* const* materials, uint16_t count)
{
	if (count == 0 || !materials) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Shape::set_materials: a shape needs its materials");
		return;
	}
	// The whole list is checked before any reference is taken, so a null in the middle leaves the
	// old materials in place.
	for (uint16_t i = 0; i < count; ++i)
		if (!materials[i]) {
			KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Shape::set_materials: a material is missing");
			return;
		}
	if (Scene* scene = _actor.get_scene(); scene && scene->is_simulating()) {
		// The list is copied now: the caller's array need not outlive the step.
		detail::KitArray<Material*>* list = detail::make<detail::KitArray<Material*>>("Shape materials");
		for (uint16_t i = 0; i < count; ++i) {
			// The waiting list holds references of its own, so a material the caller releases
			// meanwhile still exists when the lambda runs. The lambda gives them back once
			// set_materials has taken the shape's.
			materials[i]->acquire_reference();
			list->push_back(materials[i]);
		}
		detail::defer_write(scene, [this, list] {
			set_materials(list->begin(), uint16_t(list->size()));
			for (Material* m : *list)
				m->release_reference();
			detail::destroy(list);
		});
		return;
	}
	// New references come before the old are released. A material held only by this shape and set
	// again goes from 1 to 2 and back to 1, where the other order would pass through 0.
	for (uint16_t i = 0; i < count; ++i)
		materials[i]->acquire_reference();
	for (Material* m : _materials)
		m->release_reference();
	_materials.clear();
	for (uint16_t i = 0; i < count; ++i)
		_materials.push_back(materials[i]);
}

uint16_t Shape::get_materials(Material** buffer, uint16_t buffer_size) const
{
	uint16_t n = 0;
	// A buffer of 2 for a shape with 3 materials gets the first two, and the result is 2. No
	// reference is taken for the caller.
	for (uint32_t i = 0; i < _materials.size() && n < buffer_size; ++i)
		buffer[n++] = _materials[i];
	return n;
}

Material* Shape::get_material_from_internal_face_index(uint32_t face_index) const
{
	return const_cast<Material*>(&contact_material(face_index));
}

const Material& Shape::contact_material(uint32_t face_index) const
{
	uint32_t index = 0;
	if (_geometry.get_type() == GeometryType::HEIGHT_FIELD)
		index = _geometry.height_field().height_field->get_triangle_material_index(face_index);
	else if (_geometry.get_type() == GeometryType::TRIANGLE_MESH)
		index = _geometry.triangle_mesh().triangle_mesh->get_triangle_material_index(face_index);
	// An index beyond the table falls back to the first material: with 2 materials, index 5 gives
	// material 0.
	return *_materials[index < _materials.size() ? index : 0];
}

// Flags without TRIGGER_SHAPE pass whatever the geometry. The default flags are 0xB, so adding
// TRIGGER_SHAPE gives 0xF and is refused; with SIMULATION_SHAPE cleared first, 0xA becomes 0xE and
// passes, unless the geometry is a triangle mesh or height field.
bool Shape::flags_allowed(ShapeFlags flags) const
{
	if (!(flags & ShapeFlag::TRIGGER_SHAPE))
		return true;
	GeometryType::Enum t = _geometry.get_type();
	return !(flags & ShapeFlag::SIMULATION_SHAPE) && t != GeometryType::TRIANGLE_MESH && t != GeometryType::HEIGHT_FIELD;
}

void Shape::set_flag(ShapeFlag::Enum flag, bool value)
{
	set_flags(value ? ShapeFlags(_flags | flag) : ShapeFlags(_flags & ~flag));
}

void Shape::set_flags(ShapeFlags flags)
{
	if (!flags_allowed(flags)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
		                  "Shape::set_flags: a trigger shape cannot simulate, nor be a triangle mesh or height field");
		return;
	}
	if (detail::defer_write(_actor.get_scene(), [this, flags] { set_flags(flags); }))
		return;
	_flags = flags;
	++_filter_stamp;
	_actor.refresh_response();
}

void Shape::refresh_bounds() { _actor.refresh_bounds(); }

}  // namespace platform::physics
