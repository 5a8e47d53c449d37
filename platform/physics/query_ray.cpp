#include "platform/physics/query_ray.h"

#include "platform/physics/bullet_shapes.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/shape.h"
#include "platform/physics/triangle_mesh.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>

namespace platform::physics::detail {

namespace query_ray_internal {

// A hit in the geometry's own frame.
struct LocalHit {
	btScalar t;
	btVector3 normal;
	uint32_t face;
};

// The ray in a shape's frame: the same t measures the same point.
struct LocalRay {
	btVector3 from;
	btVector3 dir;
	btScalar max_t;
};

bool inside_hit(const LocalRay& ray, LocalHit& hit)
{
	hit.t = 0;
	hit.normal = -ray.dir;
	hit.face = 0;
	return true;
}

bool ray_sphere_at(const LocalRay& ray, const btVector3& center, btScalar radius, btScalar& t, btVector3& normal)
{
	btVector3 m = ray.from - center;
	btScalar b = m.dot(ray.dir);
	btScalar c = m.length2() - radius * radius;
	if (c > 0 && b > 0)
		return false;
	btScalar a = ray.dir.length2();
	btScalar disc = b * b - a * c;
	if (disc < 0)
		return false;
	t = (-b - std::sqrt(disc)) / a;
	if (t < 0 || t > ray.max_t)
		return false;
	normal = (m + ray.dir * t) / radius;
	return true;
}

bool ray_sphere(const LocalRay& ray, btScalar radius, LocalHit& hit)
{
	if (ray.from.length2() <= radius * radius)
		return inside_hit(ray, hit);
	hit.face = 0;
	return ray_sphere_at(ray, btVector3(0, 0, 0), radius, hit.t, hit.normal);
}

bool ray_box(const LocalRay& ray, const btVector3& half, LocalHit& hit)
{
	if (std::fabs(ray.from.x()) <= half.x() && std::fabs(ray.from.y()) <= half.y() && std::fabs(ray.from.z()) <= half.z())
		return inside_hit(ray, hit);
	btScalar t0 = 0, t1 = ray.max_t;
	int axis = -1;
	for (int i = 0; i < 3; ++i) {
		if (ray.dir[i] == 0) {
			if (std::fabs(ray.from[i]) > half[i])
				return false;
			continue;
		}
		btScalar a = (-half[i] - ray.from[i]) / ray.dir[i], b = (half[i] - ray.from[i]) / ray.dir[i];
		if (a > b)
			std::swap(a, b);
		if (a > t0) {
			t0 = a;
			axis = i;
		}
		t1 = std::min(t1, b);
		if (t0 > t1)
			return false;
	}
	if (axis < 0)
		return false;
	hit.t = t0;
	hit.normal.setZero();
	hit.normal[axis] = ray.dir[axis] > 0 ? -1 : 1;
	hit.face = 0;
	return true;
}

// A capsule along x: the points within radius of the segment from -h to h.
bool ray_capsule(const LocalRay& ray, btScalar radius, btScalar half_height, LocalHit& hit)
{
	btScalar x = std::clamp(ray.from.x(), -half_height, half_height);
	if ((ray.from - btVector3(x, 0, 0)).length2() <= radius * radius)
		return inside_hit(ray, hit);
	bool found = false;
	hit.face = 0;
	// The side of the cylinder.
	btScalar a = ray.dir.y() * ray.dir.y() + ray.dir.z() * ray.dir.z();
	if (a > SIMD_EPSILON) {
		btScalar b = ray.from.y() * ray.dir.y() + ray.from.z() * ray.dir.z();
		btScalar c = ray.from.y() * ray.from.y() + ray.from.z() * ray.from.z() - radius * radius;
		btScalar disc = b * b - a * c;
		if (disc >= 0) {
			btScalar t = (-b - std::sqrt(disc)) / a;
			btScalar at = ray.from.x() + t * ray.dir.x();
			if (t >= 0 && t <= ray.max_t && std::fabs(at) <= half_height) {
				btVector3 p = ray.from + ray.dir * t;
				hit.t = t;
				hit.normal = btVector3(0, p.y(), p.z()) / radius;
				found = true;
			}
		}
	}
	// The two caps.
	for (btScalar end : {-half_height, half_height}) {
		btScalar t;
		btVector3 normal;
		if (ray_sphere_at(ray, btVector3(end, 0, 0), radius, t, normal) && (!found || t < hit.t)) {
			hit.t = t;
			hit.normal = normal;
			found = true;
		}
	}
	return found;
}

// The plane x = 0 with the solid behind it.
bool ray_plane(const LocalRay& ray, LocalHit& hit)
{
	if (ray.from.x() <= 0)
		return inside_hit(ray, hit);
	if (ray.dir.x() >= 0)
		return false;
	btScalar t = -ray.from.x() / ray.dir.x();
	if (t > ray.max_t)
		return false;
	hit.t = t;
	hit.normal = btVector3(1, 0, 0);
	hit.face = 0;
	return true;
}

btMatrix3x3 bt_matrix(const Mat33& m)
{
	return btMatrix3x3(m.column0.x, m.column1.x, m.column2.x, m.column0.y, m.column1.y, m.column2.y, m.column0.z,
	                   m.column1.z, m.column2.z);
}

// The hull's vertices are scaled by S (symmetric): its planes' normals by the
// inverse of S, and each plane still holds its polygon's first vertex.
bool ray_hull(const LocalRay& ray, const ConvexMeshGeometry& g, LocalHit& hit)
{
	const ConvexMesh& mesh = *g.convex_mesh;
	bool scaled = !g.scale.is_identity();
	btMatrix3x3 scale, inverse;
	if (scaled) {
		scale = bt_matrix(g.scale.to_mat33());
		inverse = scale.inverse();
	}
	btScalar t0 = 0, t1 = ray.max_t;
	btVector3 entry_normal(0, 0, 0);
	bool inside = true;
	for (uint32_t i = 0; i < mesh.get_nb_polygons(); ++i) {
		HullPolygon polygon;
		mesh.get_polygon_data(i, polygon);
		btVector3 n(polygon.plane[0], polygon.plane[1], polygon.plane[2]);
		btScalar d = polygon.plane[3];
		if (scaled) {
			btVector3 on_plane = scale * bt(mesh.get_vertices()[mesh.get_index_buffer()[polygon.index_base]]);
			n = (inverse * n).normalized();
			d = -n.dot(on_plane);
		}
		btScalar distance = n.dot(ray.from) + d;
		btScalar denominator = n.dot(ray.dir);
		inside &= distance <= 0;
		if (denominator == 0) {
			if (distance > 0)
				return false;
			continue;
		}
		btScalar t = -distance / denominator;
		if (denominator < 0) {
			if (t > t0) {
				t0 = t;
				entry_normal = n;
			}
		} else {
			t1 = std::min(t1, t);
		}
		if (t0 > t1)
			return false;
	}
	if (inside)
		return inside_hit(ray, hit);
	if (entry_normal.isZero())
		return false;
	hit.t = t0;
	hit.normal = entry_normal;
	hit.face = 0;
	return true;
}

// Moller and Trumbore: t of the ray through the triangle, with its geometric
// normal (v1 - v0) x (v2 - v0) not normalised.
bool ray_triangle(const LocalRay& ray, const btVector3* v, btScalar& t, btVector3& normal)
{
	btVector3 e1 = v[1] - v[0], e2 = v[2] - v[0];
	btVector3 p = ray.dir.cross(e2);
	btScalar det = e1.dot(p);
	if (std::fabs(det) < btScalar(1e-12))
		return false;
	btScalar inv = 1 / det;
	btVector3 s = ray.from - v[0];
	btScalar u = s.dot(p) * inv;
	if (u < 0 || u > 1)
		return false;
	btVector3 q = s.cross(e1);
	btScalar w = ray.dir.dot(q) * inv;
	if (w < 0 || u + w > 1)
		return false;
	t = e2.dot(q) * inv;
	if (t < 0 || t > ray.max_t)
		return false;
	normal = e1.cross(e2);
	return true;
}

// Keeps the nearest triangle the ray goes into from its front (or from either
// side when double-sided). `up`, when not zero, says which way the front
// faces, whatever the triangle's turn.
struct NearestTriangle {
	const LocalRay& ray;
	bool double_sided;
	btVector3 up;
	bool found = false;
	LocalHit hit{};

	void test(const btVector3* v, uint32_t index)
	{
		btScalar t;
		btVector3 n;
		if (!ray_triangle(ray, v, t, n) || (found && t >= hit.t))
			return;
		if (!up.isZero() && n.dot(up) < 0)
			n = -n;
		if (n.dot(ray.dir) > 0) {
			if (!double_sided)
				return;
			n = -n;
		}
		found = true;
		hit.t = t;
		hit.normal = n;
		hit.face = index;
	}
};

class MeshRayCallback final : public btTriangleCallback {
public:
	explicit MeshRayCallback(NearestTriangle& nearest) : _nearest(nearest) {}
	void processTriangle(btVector3* triangle, int, int index) override { _nearest.test(triangle, uint32_t(index)); }

private:
	NearestTriangle& _nearest;
};

// In the mesh's unscaled frame the ray is scaled by the inverse of the mesh
// scale: the same t still measures the same point.
bool ray_mesh(const LocalRay& ray, const TriangleMeshGeometry& g, LocalHit& hit)
{
	TriangleMesh& mesh = *g.triangle_mesh;
	btVector3 inverse_scale(1 / g.scale.scale.x, 1 / g.scale.scale.y, 1 / g.scale.scale.z);
	LocalRay in_mesh{ray.from * inverse_scale, ray.dir * inverse_scale, ray.max_t};
	Ray clip(in_mesh.from, in_mesh.dir, in_mesh.max_t);
	const Bounds3& bounds = mesh.get_local_bounds();
	btScalar t0 = 0, t1 = in_mesh.max_t;
	if (!clip.clip(bt(bounds.minimum) - btVector3(1e-4f, 1e-4f, 1e-4f), bt(bounds.maximum) + btVector3(1e-4f, 1e-4f, 1e-4f), t0, t1))
		return false;
	NearestTriangle nearest{in_mesh, (g.mesh_flags & MeshGeometryFlag::DOUBLE_SIDED) != 0, btVector3(0, 0, 0)};
	MeshRayCallback callback(nearest);
	mesh.bullet_shape()->performRaycast(&callback, in_mesh.from + in_mesh.dir * t0, in_mesh.from + in_mesh.dir * t1);
	if (!nearest.found)
		return false;
	hit = nearest.hit;
	// A normal turns with the inverse of the scale.
	hit.normal *= inverse_scale;
	return true;
}

// Cell by cell along the ray in sample space (rows along x, columns along z),
// nearest cells first: the first cell with a hit holds the nearest one.
bool ray_height_field(const LocalRay& ray, const HeightFieldGeometry& g, LocalHit& hit)
{
	const HeightField& field = *g.height_field;
	btVector3 to_samples(1 / g.row_scale, 1 / g.height_scale, 1 / g.column_scale);
	LocalRay in_field{ray.from * to_samples, ray.dir * to_samples, ray.max_t};
	const btScalar last_row = btScalar(field.get_nb_rows() - 1), last_column = btScalar(field.get_nb_columns() - 1);
	Ray clip(in_field.from, in_field.dir, in_field.max_t);
	btScalar t0 = 0, t1 = in_field.max_t;
	if (!clip.clip(btVector3(0, -BT_LARGE_FLOAT, 0), btVector3(last_row, BT_LARGE_FLOAT, last_column), t0, t1))
		return false;
	NearestTriangle nearest{in_field, (g.height_field_flags & MeshGeometryFlag::DOUBLE_SIDED) != 0, btVector3(0, 1, 0)};
	const int rows = int(field.get_nb_rows()) - 1, columns = int(field.get_nb_columns()) - 1;
	btVector3 start = in_field.from + in_field.dir * t0;
	int r = std::clamp(int(std::floor(start.x())), 0, rows - 1);
	int c = std::clamp(int(std::floor(start.z())), 0, columns - 1);
	const btScalar dx = in_field.dir.x(), dz = in_field.dir.z();
	const int step_r = dx > 0 ? 1 : -1, step_c = dz > 0 ? 1 : -1;
	// t at which the ray leaves the current cell across a row or column line.
	auto next_line = [&](btScalar from, btScalar d, int cell) {
		if (d == 0)
			return btScalar(BT_LARGE_FLOAT);
		btScalar line = btScalar(d > 0 ? cell + 1 : cell);
		return (line - from) / d;
	};
	btScalar next_r = next_line(in_field.from.x(), dx, r), next_c = next_line(in_field.from.z(), dz, c);
	for (;;) {
		for (uint32_t k = 0; k < 2; ++k) {
			uint32_t index = (uint32_t(r) * field.get_nb_columns() + uint32_t(c)) * 2 + k;
			Vec3 corners[3];
			if (!field.triangle_vertices(index, corners))
				continue;
			btVector3 v[3] = {bt(corners[0]), bt(corners[1]), bt(corners[2])};
			nearest.test(v, index);
		}
		btScalar leave = std::min(next_r, next_c);
		if ((nearest.found && nearest.hit.t <= leave) || leave > t1)
			break;
		if (next_r <= next_c) {
			r += step_r;
			next_r += btScalar(step_r) / dx;
		} else {
			c += step_c;
			next_c += btScalar(step_c) / dz;
		}
		if (r < 0 || r >= rows || c < 0 || c >= columns)
			break;
	}
	if (!nearest.found)
		return false;
	hit = nearest.hit;
	hit.normal *= to_samples;
	return true;
}

bool ray_local(const GeometryHolder& g, const LocalRay& ray, LocalHit& hit)
{
	switch (g.get_type()) {
	case GeometryType::SPHERE: return ray_sphere(ray, g.sphere().radius, hit);
	case GeometryType::BOX: return ray_box(ray, bt(g.box().half_extents), hit);
	case GeometryType::CAPSULE: return ray_capsule(ray, g.capsule().radius, g.capsule().half_height, hit);
	case GeometryType::PLANE: return ray_plane(ray, hit);
	case GeometryType::CONVEX_MESH: return ray_hull(ray, g.convex_mesh(), hit);
	case GeometryType::TRIANGLE_MESH: return ray_mesh(ray, g.triangle_mesh(), hit);
	case GeometryType::HEIGHT_FIELD: return ray_height_field(ray, g.height_field(), hit);
	default: return false;
	}
}

}  // namespace query_ray_internal

Ray::Ray(const btVector3& f, const btVector3& d, btScalar m) : from(f), dir(d), max_t(m)
{
	for (int i = 0; i < 3; ++i) {
		parallel[i] = d[i] == 0;
		inverse[i] = parallel[i] ? 0 : 1 / d[i];
	}
}

bool Ray::clip(const btVector3& lo, const btVector3& hi, btScalar& t0, btScalar& t1) const
{
	for (int i = 0; i < 3; ++i) {
		if (parallel[i]) {
			if (from[i] < lo[i] || from[i] > hi[i])
				return false;
			continue;
		}
		btScalar a = (lo[i] - from[i]) * inverse[i], b = (hi[i] - from[i]) * inverse[i];
		if (a > b)
			std::swap(a, b);
		t0 = std::max(t0, a);
		t1 = std::min(t1, b);
		if (t0 > t1)
			return false;
	}
	return true;
}

bool ray_geometry(const GeometryHolder& geometry, const btTransform& shape_world, const Ray& ray, ShapeRayHit& hit)
{
	using namespace query_ray_internal;
	const btMatrix3x3& basis = shape_world.getBasis();
	LocalRay local{shape_world.invXform(ray.from), basis.transpose() * ray.dir, ray.max_t};
	LocalHit h;
	if (!ray_local(geometry, local, h))
		return false;
	hit.t = h.t;
	// Far along a ray the hit point rounds to where the normal has no length
	// left: such a hit faces the ray rather than giving NaN.
	const btVector3 n = basis * h.normal;
	const btScalar l = n.length();
	hit.normal = l > 0 && std::isfinite(l) ? n / l : -ray.dir;
	hit.face_index = h.face;
	return true;
}

btTransform shape_world_transform(const Shape& shape)
{
	const RigidActor& actor = shape.get_actor();
	// A body that carries its one shape itself puts it at its own pose.
	if (actor.body().getCollisionShape() == &shape.bullet_shape())
		return actor.body().getWorldTransform();
	return actor.body().getWorldTransform() * actor.shape_in_body(shape);
}

}  // namespace platform::physics::detail
