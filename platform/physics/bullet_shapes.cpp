#include "platform/physics/bullet_shapes.h"

#include "platform/physics/convex_mesh.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/shape.h"
#include "platform/physics/triangle_mesh.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btStaticPlaneShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <LinearMath/btAabbUtil2.h>
#include <LinearMath/btConvexHullComputer.h>
#include <LinearMath/btHashMap.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace platform::physics::detail {

namespace bullet_shapes_internal {

// The library rounds convex shapes by a margin kept inside their surface; small
// shapes get a smaller one so that the inner shape keeps a volume.
constexpr float CONVEX_MARGIN = 0.04f;

btCollisionShape* make_hull(const ConvexMeshGeometry& g)
{
	const ConvexMesh& mesh = *g.convex_mesh;
	Mat33 scale = g.scale.to_mat33();
	btAlignedObjectArray<btVector3> points;
	points.resize(int(mesh.get_nb_vertices()));
	for (uint32_t i = 0; i < mesh.get_nb_vertices(); ++i)
		points[int(i)] = bt(scale * mesh.get_vertices()[i]);
	// The hull is shrunk by the margin, which the library adds back around it,
	// so that its faces stay where they are (its edges are rounded by it).
	btConvexHullComputer computer;
	btScalar shrink = computer.compute(&points[0].x(), int(sizeof(btVector3)), points.size(), CONVEX_MARGIN, 0.25f);
	auto* hull = new btConvexHullShape();
	const btAlignedObjectArray<btVector3>& inner = shrink > 0 ? computer.vertices : points;
	for (int i = 0; i < inner.size(); ++i)
		hull->addPoint(inner[i], false);
	hull->setMargin(shrink > 0 ? shrink : 0);
	hull->recalcLocalAabb();
	// Its faces for meeting triangles, pushed out by the margin to where the
	// cooked hull has them.
	hull->initializePolyhedralFeatures(1);
	return hull;
}

// A box's faces, written down: the library would find them as the hull of
// its corners, and search for the largest box and ball inside it, which costs
// far more than the rest of making an actor. The box itself is the box inside.
btConvexPolyhedron box_features(const btVector3& h)
{
	btConvexPolyhedron p;
	for (int i = 0; i < 8; ++i)
		p.m_vertices.push_back(btVector3(i & 1 ? -h.x() : h.x(), i & 2 ? -h.y() : h.y(), i & 4 ? -h.z() : h.z()));
	for (int axis = 0; axis < 3; ++axis) {
		const int u = (axis + 1) % 3, w = (axis + 2) % 3;
		for (int sign = 1; sign >= -1; sign -= 2) {
			btFace f;
			btVector3 n(0, 0, 0);
			n[axis] = btScalar(sign);
			f.m_plane[0] = n.x();
			f.m_plane[1] = n.y();
			f.m_plane[2] = n.z();
			f.m_plane[3] = -h[axis];
			// Counter-clockwise seen from outside: around u x w = n, or
			// around w x u when the face looks the other way.
			const int corners[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
			for (const int* c : corners) {
				// Every component set: == compares the fourth too.
				btVector3 v(0, 0, 0);
				v[axis] = btScalar(sign) * h[axis];
				v[u] = btScalar(c[sign > 0 ? 0 : 1]) * h[u];
				v[w] = btScalar(c[sign > 0 ? 1 : 0]) * h[w];
				int index = 0;
				for (int k = 0; k < 8; ++k)
					if (p.m_vertices[k] == v)
						index = k;
				f.m_indices.push_back(index);
			}
			p.m_faces.push_back(f);
		}
		btVector3 edge(0, 0, 0);
		edge[axis] = 1;
		p.m_uniqueEdges.push_back(edge);
	}
	p.m_localCenter.setValue(0, 0, 0);
	p.m_extents = h;
	p.m_radius = std::min({h.x(), h.y(), h.z()});
	p.mC.setValue(0, 0, 0);
	p.mE = h;
	return p;
}

// Boxes of one size share one set of faces: most boxes of a scene come in a
// few sizes, and a box's own set would cost a dozen allocations to make and
// as many to free. Each set lives while a box uses it.
struct BoxSize {
	float h[3];
	unsigned int getHash() const
	{
		uint32_t bits[3];
		memcpy(bits, h, sizeof(bits));
		return bits[0] * 73856093u ^ bits[1] * 19349663u ^ bits[2] * 83492791u;
	}
	bool equals(const BoxSize& other) const { return h[0] == other.h[0] && h[1] == other.h[1] && h[2] == other.h[2]; }
};

struct SharedFeatures {
	btConvexPolyhedron* features;
	uint32_t users;
};

using SharedBoxes = btHashMap<BoxSize, SharedFeatures>;

// Shapes are made on whichever thread asks.
std::mutex& shared_boxes_lock()
{
	static std::mutex lock;
	return lock;
}

// Made with the first box and freed with the last: no memory of the kit's
// outlives its boxes.
SharedBoxes* shared_boxes = nullptr;

btConvexPolyhedron* acquire_box_features(const btVector3& h)
{
	const BoxSize size{{h.x(), h.y(), h.z()}};
	std::lock_guard<std::mutex> hold(shared_boxes_lock());
	if (!shared_boxes)
		shared_boxes = new (btAlignedAlloc(sizeof(SharedBoxes), 16)) SharedBoxes();
	if (SharedFeatures* shared = shared_boxes->find(size)) {
		++shared->users;
		return shared->features;
	}
	auto* features = new (btAlignedAlloc(sizeof(btConvexPolyhedron), 16)) btConvexPolyhedron(box_features(h));
	shared_boxes->insert(size, SharedFeatures{features, 1});
	return features;
}

void release_box_features(const btVector3& h)
{
	const BoxSize size{{h.x(), h.y(), h.z()}};
	std::lock_guard<std::mutex> hold(shared_boxes_lock());
	SharedFeatures* shared = shared_boxes ? shared_boxes->find(size) : nullptr;
	if (!shared || --shared->users > 0)
		return;
	shared->features->~btConvexPolyhedron();
	btAlignedFree(shared->features);
	shared_boxes->remove(size);
	if (shared_boxes->size() == 0) {
		shared_boxes->~SharedBoxes();
		btAlignedFree(shared_boxes);
		shared_boxes = nullptr;
	}
}

// A box with the faces of its size: with its faces known, a box meets a
// triangle with all the corners that touch it, not one point a step, and lies
// flat on a mesh.
class KitBoxShape final : public btBoxShape {
public:
	explicit KitBoxShape(const btVector3& h) : btBoxShape(h), _size(h)
	{
		m_polyhedron = acquire_box_features(h);
	}
	~KitBoxShape() override
	{
		// Not the library's to free.
		m_polyhedron = nullptr;
		release_box_features(_size);
	}

private:
	btVector3 _size;
};

static_assert(sizeof(KitBoxShape) <= Shape::LIBRARY_ROOM && sizeof(btSphereShape) <= Shape::LIBRARY_ROOM &&
                  sizeof(btCapsuleShapeX) <= Shape::LIBRARY_ROOM && sizeof(btStaticPlaneShape) <= Shape::LIBRARY_ROOM,
              "the primitive shapes fit their room");

// In the room when there is one, else from the library's own operator new.
template <class S, class... Args>
S* make_in(void* room, Args&&... args)
{
	return room ? new (room) S(std::forward<Args>(args)...) : new S(std::forward<Args>(args)...);
}

}  // namespace bullet_shapes_internal

btCollisionShape* make_bullet_shape(const Geometry& geometry, void* room)
{
	using namespace bullet_shapes_internal;
	switch (geometry.get_type()) {
	case GeometryType::SPHERE: return make_in<btSphereShape>(room, static_cast<const SphereGeometry&>(geometry).radius);
	case GeometryType::BOX: {
		const Vec3& h = static_cast<const BoxGeometry&>(geometry).half_extents;
		auto* box = make_in<KitBoxShape>(room, bt(h));
		box->setMargin(std::min(CONVEX_MARGIN, 0.5f * std::min({h.x, h.y, h.z})));
		return box;
	}
	case GeometryType::CAPSULE: {
		const auto& c = static_cast<const CapsuleGeometry&>(geometry);
		return make_in<btCapsuleShapeX>(room, c.radius, 2 * c.half_height);
	}
	case GeometryType::PLANE: return make_in<btStaticPlaneShape>(room, btVector3(1, 0, 0), 0);
	case GeometryType::CONVEX_MESH: return make_hull(static_cast<const ConvexMeshGeometry&>(geometry));
	case GeometryType::TRIANGLE_MESH: {
		const auto& m = static_cast<const TriangleMeshGeometry&>(geometry);
		if (!m.scale.rotation.is_identity()) {
			KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
			                  "create_shape: a triangle mesh scales only along its own axes (the scale's rotation must be identity)");
			return nullptr;
		}
		return new btScaledBvhTriangleMeshShape(m.triangle_mesh->bullet_shape(), bt(m.scale.scale));
	}
	case GeometryType::HEIGHT_FIELD: {
		const auto& h = static_cast<const HeightFieldGeometry&>(geometry);
		return new HeightFieldCollisionShape(*h.height_field, h.row_scale, h.height_scale, h.column_scale);
	}
	default: return nullptr;
	}
}

void free_bullet_shape(btCollisionShape* shape, const void* room)
{
	if (shape && shape == room)
		shape->~btCollisionShape();
	else
		delete shape;
}

HeightFieldCollisionShape::HeightFieldCollisionShape(const HeightField& field, float row_scale, float height_scale,
                                                     float column_scale)
    : _field(field), _scale(row_scale, height_scale, column_scale)
{
	// A concave type the library treats by the shape's interface alone: its own
	// custom concave type is taken for a signed-distance field.
	m_shapeType = FAST_CONCAVE_MESH_PROXYTYPE;
}

void HeightFieldCollisionShape::getAabb(const btTransform& t, btVector3& aabb_min, btVector3& aabb_max) const
{
	// The bounds take in the solid under the surface.
	btScalar solid = std::min(btScalar(0), btScalar(_field.get_thickness()));
	btVector3 lo(0, (btScalar(_field.min_height()) + solid) * _scale.y(), 0);
	btVector3 hi(btScalar(_field.get_nb_rows() - 1) * _scale.x(), btScalar(_field.max_height()) * _scale.y(),
	             btScalar(_field.get_nb_columns() - 1) * _scale.z());
	btTransformAabb(lo, hi, 0, t, aabb_min, aabb_max);
}

void HeightFieldCollisionShape::processAllTriangles(btTriangleCallback* callback, const btVector3& aabb_min,
                                                    const btVector3& aabb_max) const
{
	const int last_row = int(_field.get_nb_rows()) - 2, last_column = int(_field.get_nb_columns()) - 2;
	auto first_cell = [](btScalar v, btScalar scale, int last) {
		return std::clamp(int(std::floor(std::max(btScalar(-1), v / scale))), 0, last);
	};
	auto end_cell = [](btScalar v, btScalar scale, int last) {
		return std::clamp(int(std::floor(std::min(btScalar(last + 2), v / scale))), -1, last);
	};
	int r0 = first_cell(aabb_min.x(), _scale.x(), last_row), r1 = end_cell(aabb_max.x(), _scale.x(), last_row);
	int c0 = first_cell(aabb_min.z(), _scale.z(), last_column), c1 = end_cell(aabb_max.z(), _scale.z(), last_column);
	if (aabb_max.x() < 0 || aabb_max.z() < 0)
		return;
	const uint32_t columns = _field.get_nb_columns();
	for (int r = r0; r <= r1; ++r) {
		for (int c = c0; c <= c1; ++c) {
			for (uint32_t t = 0; t < 2; ++t) {
				uint32_t index = (uint32_t(r) * columns + uint32_t(c)) * 2 + t;
				Vec3 corners[3];
				if (!_field.triangle_vertices(index, corners))
					continue;
				btVector3 v[3];
				btScalar lo = BT_LARGE_FLOAT, hi = -BT_LARGE_FLOAT;
				for (int k = 0; k < 3; ++k) {
					v[k] = bt(corners[k]) * _scale;
					lo = std::min(lo, v[k].y());
					hi = std::max(hi, v[k].y());
				}
				if (hi < aabb_min.y() || lo > aabb_max.y())
					continue;
				callback->processTriangle(v, 0, int(index));
			}
		}
	}
}

void HeightFieldCollisionShape::calculateLocalInertia(btScalar, btVector3& inertia) const { inertia.setValue(0, 0, 0); }

}  // namespace platform::physics::detail
