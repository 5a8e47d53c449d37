/*
 * Gathers the scene around a moving character into two growing arrays: a word stream of records,
 * and a list of triangles that mesh records point into. update_cache drives it. It decides which
 * part is out of date, then find_touched_geometry queries the scene and passes the shapes it finds
 * to the writer for their kind, and find_touched_obstacles appends the caller's own boxes and
 * capsules. The static part lies at the front of both arrays with its sizes noted, so what follows
 * can be cut off and rebuilt alone. Both parts cover the same region and share its centre as
 * origin.
 */
#include "physx_cct/scene_cache.h"

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kelvaron::cct {

// Ordered as CachedGeomType, since collide_geoms looks a size up by the record's type and steps
// that many words to the next one. A misplaced entry would make it read the middle of a record as
// a header. A record of 40 bytes counts as 10.
const uint32_t geom_sizes[LAST] = {
    sizeof(CachedUserBox) / 4, sizeof(CachedUserCapsule) / 4, sizeof(CachedMesh) / 4,
    sizeof(CachedBox) / 4,     sizeof(CachedSphere) / 4,      sizeof(CachedCapsule) / 4,
};

namespace scene_cache_internal {

// Shapes asked of the scene at once before a larger buffer is tried.
constexpr uint32_t OVERLAP_BUFFER = 100;

// Grows the stream by one T and returns the new space for the caller to fill. The pointer lasts
// until the stream grows again, because growth can move the storage.
template <class T>
T* reserve(IntArray& stream)
{
	// The size is divided by 4 below; a remainder would be lost and the record's tail would run
	// past its words.
	static_assert(sizeof(T) % 4 == 0);
	const uint32_t at = stream.size();
	stream.resize(at + sizeof(T) / 4);
	return reinterpret_cast<T*>(&stream[at]);
}

// Appends n triangles for the caller to fill in place. With n at 0 there may be no element at that
// index, so null is returned instead of an address.
px::Triangle* reserve(TriArray& triangles, uint32_t n)
{
	const uint32_t at = triangles.size();
	triangles.resize(at + n);
	return n ? &triangles[at] : nullptr;
}

px::Vec3 centre(const px::Bounds3& b) { return (b.minimum + b.maximum) * 0.5f; }

// Starts a scene shape's record with the header that all kinds share; the caller fills in the
// rest. Obstacle records are not made here, as they keep an index where this one keeps the shape
// pointer.
template <class T>
T* begin_record(IntArray& stream, CachedGeomType type, const px::Vec3& origin, px::Shape* shape)
{
	T* r = reserve<T>(stream);
	r->type = type;
	r->offset = origin;
	r->set_shape(shape);
	return r;
}

void output_sphere_to_stream(px::Shape* shape, const px::Transform& pose, IntArray& stream, const px::Vec3& origin)
{
	px::SphereGeometry g;
	KV_ASSERT_TEXT(shape->get_sphere_geometry(g), "sphere_shape->getGeometryType() == PxGeometryType::eSPHERE", "");
	CachedSphere* r = begin_record<CachedSphere>(stream, SPHERE, origin, shape);
	// A sphere looks the same however it is turned, so the pose's rotation is dropped.
	r->center = pose.p - origin;
	r->radius = g.radius;
}

void output_capsule_to_stream(px::Shape* shape, const px::Transform& pose, IntArray& stream, const px::Vec3& origin)
{
	px::CapsuleGeometry g;
	KV_ASSERT_TEXT(shape->get_capsule_geometry(g), "capsule_shape->getGeometryType() == PxGeometryType::eCAPSULE", "");
	CachedCapsule* r = begin_record<CachedCapsule>(stream, CAPSULE, origin, shape);
	// A capsule's axis is its local x. With a half height of 0.5 and no rotation, the segment's
	// ends lie 0.5 to either side of the pose along x, and the round caps reach one radius
	// further.
	const px::Vec3 a = pose.q.rotate(px::Vec3(1, 0, 0)) * g.half_height;
	r->p0 = pose.p + a - origin;
	r->p1 = pose.p - a - origin;
	r->radius = g.radius;
}

void output_box_to_stream(px::Shape* shape, const px::Transform& pose, IntArray& stream, const px::Vec3& origin)
{
	px::BoxGeometry g;
	KV_ASSERT_TEXT(shape->get_box_geometry(g), "box_shape->getGeometryType() == PxGeometryType::eBOX", "");
	CachedBox* r = begin_record<CachedBox>(stream, BOX, origin, shape);
	r->center = pose.p - origin;
	r->extents = g.half_extents;
	r->rot = pose.q;
}

// Triangle meshes and height fields: the triangles that overlap the region,
// steep ones replaced by their walls.
void output_triangles_to_stream(px::Shape* shape, const px::Geometry& geometry, const px::Transform& pose,
                                IntArray& stream, TriArray& world_triangles, const px::Vec3& origin,
                                const px::Bounds3& tmp_bounds, const WallGenerationParams& params)
{
	DisableNewDeleteAssertScope kit_allocates;
	px::OverlapTriangles overlap;
	const px::Box box{px::Mat33(), centre(tmp_bounds), (tmp_bounds.maximum - tmp_bounds.minimum) * 0.5f};
	const uint32_t n = overlap.find_overlap(box, geometry, pose);
	// The record is begun before any triangle is added, so that index_world_triangles marks where
	// this mesh's run starts. The count n is provisional, as skipped triangles and walls change
	// it.
	CachedMesh* r = begin_record<CachedMesh>(stream, MESH, origin, shape);
	r->num_tris = n;
	r->index_world_triangles = world_triangles.size();
	uint32_t num_created_tris = 0;
	for (uint32_t i = 0; i < n; ++i) {
		px::Triangle t;
		if (!px::get_triangle(geometry, pose, overlap.indices()[i], t))
			continue;
		// Shifted before the walls are made, so that walls and plain triangles share one origin.
		for (px::Vec3& v : t.verts)
			v -= origin;
		// A result of 0 means the triangle was not replaced and goes in itself; otherwise the
		// walls stand in its place. Three triangles whose second becomes two walls give 1 + 2 + 1
		// = 4.
		const uint32_t walls = create_invisible_walls(params, t, world_triangles);
		num_created_tris += walls;
		if (walls == 0) {
			world_triangles.push_back(t);
			++num_created_tris;
		}
	}
	// The stream may have moved while triangles were added: find the record again.
	reinterpret_cast<CachedMesh*>(&stream[stream.size() - sizeof(CachedMesh) / 4])->num_tris = num_created_tris;
}

void output_mesh_to_stream(px::Shape* shape, const px::Transform& pose, IntArray& stream, TriArray& world_triangles,
                           const px::Vec3& origin, const px::Bounds3& tmp_bounds, const WallGenerationParams& params)
{
	px::TriangleMeshGeometry g;
	KV_ASSERT_TEXT(shape->get_triangle_mesh_geometry(g), "mesh_shape->getGeometryType() == PxGeometryType::eTRIANGLEMESH", "");
	output_triangles_to_stream(shape, g, pose, stream, world_triangles, origin, tmp_bounds, params);
}

void output_height_field_to_stream(px::Shape* shape, const px::Transform& pose, IntArray& stream,
                                   TriArray& world_triangles, const px::Vec3& origin, const px::Bounds3& tmp_bounds,
                                   const WallGenerationParams& params)
{
	px::HeightFieldGeometry g;
	KV_ASSERT_TEXT(shape->get_height_field_geometry(g), "hf_shape->getGeometryType() == PxGeometryType::eHEIGHTFIELD", "");
	output_triangles_to_stream(shape, g, pose, stream, world_triangles, origin, tmp_bounds, params);
}

// Every triangle of the hull's polygon fans, turned and placed but not scaled.
void output_convex_to_stream(px::Shape* shape, const px::Transform& pose, IntArray& stream, TriArray& world_triangles,
                             const px::Vec3& origin)
{
	px::ConvexMeshGeometry g;
	KV_ASSERT_TEXT(shape->get_convex_mesh_geometry(g), "convex_shape->getGeometryType() == PxGeometryType::eCONVEXMESH", "");
	KV_ASSERT_TEXT(g.convex_mesh != nullptr, "cg.convexMesh", "");
	CachedMesh* r = begin_record<CachedMesh>(stream, MESH, origin, shape);
	// Stands as it is when the shape has no hull: a mesh record with zero triangles, which
	// sweep_capsule_mesh passes over.
	r->num_tris = 0;
	r->index_world_triangles = world_triangles.size();
	if (!g.convex_mesh)
		return;
	const px::ConvexMesh& hull = *g.convex_mesh;
	const uint32_t num_polys = hull.get_nb_polygons();
	KV_ASSERT_TEXT(num_polys > 0, "num_polys > 0", "No polygons in shape!");
	const uint8_t* indices = hull.get_index_buffer();
	const px::Vec3* vertices = hull.get_vertices();
	// A first pass counts, so that the space is reserved in one piece and the pointer to it holds
	// while the second pass writes. A polygon of k corners gives k - 2 triangles: six quads make
	// 12.
	uint32_t num_tris = 0;
	px::HullPolygon poly;
	for (uint32_t i = 0; i < num_polys; ++i)
		if (hull.get_polygon_data(i, poly) && poly.nb_verts >= 3)
			num_tris += poly.nb_verts - 2u;
	px::Triangle* out = reserve(world_triangles, num_tris);
	KV_ASSERT_TEXT(num_tris == 0 || out != nullptr, "touched_triangles", "");
	// Combines the placement and the move to the region's centre, so each vertex needs one
	// rotation and one addition.
	const px::Vec3 shift = pose.p - origin;
	uint32_t written = 0;
	uint32_t base = 0;
	for (uint32_t i = 0; i < num_polys; ++i) {
		if (!hull.get_polygon_data(i, poly))
			continue;
		// Polygons follow one another in the index buffer.
		const uint32_t k = poly.nb_verts;
		// Fans out from the polygon's first corner: a quad whose indices start at 4 gives 4, 5, 6
		// and then 4, 6, 7. As j + 2 stays below k, the remainders never wrap.
		for (uint32_t j = 0; k >= 3 && j + 2 < k; ++j) {
			const uint32_t corner[3] = {base, base + (j + 1) % k, base + (j + 2) % k};
			for (int c = 0; c < 3; ++c)
				out[written].verts[c] = pose.q.rotate(vertices[indices[corner[c]]]) + shift;
			++written;
		}
		// Also steps over a polygon with fewer than three corners, whose indices still take up
		// room in the buffer.
		base += k;
	}
	reinterpret_cast<CachedMesh*>(&stream[stream.size() - sizeof(CachedMesh) / 4])->num_tris = written;
}

// A square patch of the plane of side twice the region's diagonal, under the region's centre.
void output_plane_to_stream(px::Shape* shape, const px::Transform& pose, IntArray& stream, TriArray& world_triangles,
                            const px::Vec3& origin, const px::Bounds3& tmp_bounds)
{
	px::PlaneGeometry g;
	KV_ASSERT_TEXT(shape->get_plane_geometry(g), "plane_shape->getGeometryType() == PxGeometryType::ePLANE", "");
	const float l = (tmp_bounds.maximum - tmp_bounds.minimum).magnitude();
	const px::Plane plane = px::plane_equation_from_transform(pose);
	px::Vec3 right, up;
	px::compute_basis(plane.n, right, up);
	right *= l;
	up *= l;
	// The centre dropped straight onto the plane: n.dot(origin) + d is its signed distance. With n
	// = (0, 1, 0), d = -2 and origin (0, 5, 0) the distance is 3 and p is (0, 2, 0).
	const px::Vec3 p = origin - plane.n * (plane.n.dot(origin) + plane.d);
	const px::Vec3 p0 = p - right + up, p1 = p - right - up, p2 = p + right - up, p3 = p + right + up;
	CachedMesh* r = begin_record<CachedMesh>(stream, MESH, origin, shape);
	r->num_tris = 2;
	r->index_world_triangles = world_triangles.size();
	// The patch is split along the diagonal from p0 to p2, with both halves wound the same way.
	// They go in directly, however steep the plane, without passing through
	// create_invisible_walls.
	world_triangles.push_back({{p0 - origin, p1 - origin, p2 - origin}});
	world_triangles.push_back({{p0 - origin, p2 - origin, p3 - origin}});
}

// Appends to both arrays and clears nothing, so update_cache can call it once for statics and once
// for dynamics. The flags in the filter choose which of the two is found. A null scene adds
// nothing.
void find_touched_geometry(px::Scene* scene, const px::Bounds3& world_bounds, TriArray& world_triangles,
                           IntArray& stream, const Filter& in_filter, const WallGenerationParams& params)
{
	const px::Vec3 origin = centre(world_bounds);
	const px::Bounds3 tmp_bounds = world_bounds;
	Filter filter = in_filter;
	// Without a callback there is nothing to run as a prefilter, so the flag is dropped. This
	// changes the local copy, not the caller's filter.
	if (!filter.callback)
		filter.flags &= ~uint16_t(px::SceneQueryFilterFlag::PREFILTER);
	if (!scene)
		return;
	// Far from the origin the region's width can round to nothing, which the
	// kit takes for no box at all: it keeps the smallest width there is.
	px::Vec3 half = (tmp_bounds.maximum - tmp_bounds.minimum) * 0.5f;
	half = px::Vec3(std::max(half.x, FLT_MIN), std::max(half.y, FLT_MIN), std::max(half.z, FLT_MIN));
	const px::BoxGeometry box(half);
	const px::Transform box_pose(centre(tmp_bounds));
	const px::SceneQueryFilterData filter_data =
	    filter.data ? px::SceneQueryFilterData(*filter.data, filter.flags) : px::SceneQueryFilterData(filter.flags);

	// Every shape the region touches: a crowd larger than the stack buffer is
	// asked again with a buffer that holds it, so that no pass loses its floor.
	px::Shape* stack_hits[OVERLAP_BUFFER];
	px::Shape** hits = stack_hits;
	px::detail::KitArray<px::Shape*> more;
	int32_t n = scene->overlap_multiple(box, box_pose, hits, OVERLAP_BUFFER, filter_data, filter.callback);
	// A negative count means the buffer was too small. The tries go 400, 1600, 6400 and on up to
	// 6553600, the last step under the limit of 16777216. If that fails too, n stays negative and
	// the loop below adds nothing.
	for (uint32_t size = OVERLAP_BUFFER * 4; n < 0 && size <= (1u << 24); size *= 4) {
		DisableNewDeleteAssertScope kit_allocates;
		more.resize(size);
		// Fetched after each resize, which can move the storage.
		hits = more.begin();
		n = scene->overlap_multiple(box, box_pose, hits, size, filter_data, filter.callback);
	}
	for (int32_t i = 0; i < n; ++i) {
		px::Shape* shape = hits[i];
		// Triggers report overlaps but do not block motion, so they get no record.
		if (!shape || (shape->get_flags() & px::ShapeFlag::TRIGGER_SHAPE))
			continue;
		const px::Transform pose = px::shape_ext::get_global_pose(*shape);
		switch (shape->get_geometry_type()) {
		case px::GeometryType::SPHERE: output_sphere_to_stream(shape, pose, stream, origin); break;
		case px::GeometryType::CAPSULE: output_capsule_to_stream(shape, pose, stream, origin); break;
		case px::GeometryType::BOX: output_box_to_stream(shape, pose, stream, origin); break;
		case px::GeometryType::TRIANGLE_MESH:
			output_mesh_to_stream(shape, pose, stream, world_triangles, origin, tmp_bounds, params);
			break;
		case px::GeometryType::HEIGHT_FIELD:
			output_height_field_to_stream(shape, pose, stream, world_triangles, origin, tmp_bounds, params);
			break;
		case px::GeometryType::CONVEX_MESH: output_convex_to_stream(shape, pose, stream, world_triangles, origin); break;
		case px::GeometryType::PLANE: output_plane_to_stream(shape, pose, stream, world_triangles, origin, tmp_bounds); break;
		// A kind without a writer leaves no record, and the stream stays readable.
		default: break;
		}
	}
}

// Records the obstacles that reach into the region, each with its index in the caller's list in
// place of a shape. Their geometry stays in world space; the offset stored beside it lets the
// sweep subtract the region's centre.
void find_touched_obstacles(SceneCache& cache, const UserObstacles& obstacles, const px::Bounds3& world_box)
{
	const px::Vec3 origin = centre(world_box);
	for (uint32_t i = 0; i < obstacles.num_boxes; ++i) {
		if (!px::intersect_obb_aabb(obstacles.boxes[i], world_box))
			continue;
		CachedUserBox* r = reserve<CachedUserBox>(cache.geom_stream);
		r->type = USER_BOX;
		r->offset = origin;
		r->set_index(i);
		r->box = obstacles.boxes[i];
	}
	const px::Vec3 box_centre = centre(world_box), extents = (world_box.maximum - world_box.minimum) * 0.5f;
	for (uint32_t i = 0; i < obstacles.num_capsules; ++i) {
		const px::Capsule& c = obstacles.capsules[i];
		// A cheap test on each axis comes before the exact distance. A capsule whose segment spans
		// 1 to 3 in x with radius 0.5 covers 0.5 to 3.5, so a region that ends at x = 0.4 is apart
		// from it.
		bool apart = false;
		for (int k = 0; k < 3 && !apart; ++k) {
			const float lo = std::fmin(c.p0[k], c.p1[k]), hi = std::fmax(c.p0[k], c.p1[k]);
			apart = lo - c.radius > world_box.maximum[k] || hi + c.radius < world_box.minimum[k];
		}
		// Both sides are squared, which spares a root. A capsule that just touches the region is
		// kept, since the distance must exceed the radius to be turned away.
		if (apart || px::distance_segment_box_squared(c.p0, c.p1, box_centre, extents, px::Mat33()) > c.radius * c.radius)
			continue;
		CachedUserCapsule* r = reserve<CachedUserCapsule>(cache.geom_stream);
		r->type = USER_CAPSULE;
		r->offset = origin;
		r->set_index(i);
		r->capsule = c;
	}
}

}  // namespace scene_cache_internal

using namespace scene_cache_internal;

void SceneCache::clear()
{
	// With these bounds is_inside fails for a box such as 0 to 1, as 0 >= 1e30 is false, and the
	// next update_cache rebuilds the static part.
	bounds.minimum = px::Vec3(1e30f, 1e30f, 1e30f);
	bounds.maximum = px::Vec3(-1e30f, -1e30f, -1e30f);
	world_triangles.clear();
	geom_stream.clear();
	static_stream_size = 0;
	num_static_triangles = 0;
}

void SceneCache::clear_dynamic()
{
	// The static part comes first in both arrays, so cutting to its sizes drops what was added
	// later: with 50 static words out of 72, the last 22 go. The two are cut together because mesh
	// records index the triangles.
	geom_stream.resize(static_stream_size);
	world_triangles.resize(num_static_triangles);
}

bool is_inside(const px::Bounds3& inner, const px::Bounds3& outer)
{
	// The negated test makes a NaN in either box count as outside, so update_cache rebuilds
	// instead of keeping the old region.
	for (int k = 0; k < 3; ++k)
		if (!(inner.minimum[k] >= outer.minimum[k] && inner.maximum[k] <= outer.maximum[k]))
			return false;
	return true;
}

bool update_cache(SceneCache& cache, const px::Bounds3& bounds, const px::Bounds3& sample_bounds, bool refresh_dynamic,
                  px::Scene* scene, const Filter& in_filter, const UserObstacles& user_obstacles,
                  const WallGenerationParams& walls)
{
	KV_ASSERT_TEXT(is_inside(bounds, sample_bounds), "bounds.isInside(sample_bounds)", "");
	// Judged by the tight bounds, while a rebuild covers the wider sample_bounds, so short motions
	// need no new static query. With a region of 0 to 10 on one axis, bounds of 3 to 5 keep it and
	// 9 to 11 replace it.
	const bool redo_static = !is_inside(bounds, cache.bounds);
	// Dynamic records lie behind the static ones and are relative to the same centre, so a new
	// region replaces them as well.
	const bool redo_dynamic = redo_static || refresh_dynamic;
	if (redo_static) {
		cache.clear();
		cache.bounds = sample_bounds;
		Filter statics = in_filter;
		statics.flags &= ~uint16_t(px::SceneQueryFilterFlag::DYNAMIC);
		find_touched_geometry(scene, cache.bounds, cache.world_triangles, cache.geom_stream, statics, walls);
		// Noted before any dynamic record is added, as these are the marks clear_dynamic cuts back
		// to.
		cache.static_stream_size = cache.geom_stream.size();
		cache.num_static_triangles = cache.world_triangles.size();
	}
	if (redo_dynamic) {
		// Changes nothing right after a static rebuild; on a plain refresh it removes the old
		// dynamic records and obstacles.
		cache.clear_dynamic();
		Filter dynamics = in_filter;
		dynamics.flags &= ~uint16_t(px::SceneQueryFilterFlag::STATIC);
		// Covers the whole cached region rather than just bounds, which keeps one origin for both
		// parts.
		find_touched_geometry(scene, cache.bounds, cache.world_triangles, cache.geom_stream, dynamics, walls);
		find_touched_obstacles(cache, user_obstacles, cache.bounds);
	}
	return redo_static || redo_dynamic;
}

}  // namespace kelvaron::cct
