/*
 * Keeps a polygon mesh whose faces name points by index and whose points count the face corners
 * that use them. Face insertion and removal maintain those counts, while swapping points rewrites
 * the faces so that both stay in step. Calls are checked before they act, and a refused one
 * returns zero or leaves the builder unchanged. Bounds only grow as points are pushed; moving or
 * popping points makes them stale until they are recalculated. Triangles are not stored but
 * derived from a face's corners when asked for.
 */
#include "engine/geometry/mesh_builder.h"

#include "foundation/error/error.h"
#include "foundation/utility/script_type_markers.h"

#include <algorithm>
#include <cfloat>

namespace kelvaron::geometry {

namespace mesh_builder_internal {

const Vector3 MAX_VECTOR = {FLT_MAX, FLT_MAX, FLT_MAX};
const Vector3 MIN_VECTOR = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
// Returned by reference from refused lookups, so it must outlive the call; a local value would
// leave the reference dangling.
const Vector3 ZERO_VECTOR = {0.0f, 0.0f, 0.0f};

// Reports a broken call as an assertion with the condition's text. When the
// report returns (a strategy that goes on), the caller leaves the builder as it
// was instead of reading or writing outside it.
bool holds(bool condition, const char* text, int line)
{
	// The result is handed back so that callers can both report and branch on it; the line comes
	// from the caller, to point the report at the broken call.
	if (!condition)
		error_internal::error_internal(line, __FILE__, "Assertion failed: %s\n\n", text);
	return condition;
}

}  // namespace mesh_builder_internal

using namespace mesh_builder_internal;

// The bounds start inside out, so the first pushed point sets both ends on every axis.
MeshBuilder::MeshBuilder(Allocator& a, unsigned max_face_size)
    : _marker(MESH_BUILDER_MARKER), _points(a), _faces(a), _min(MAX_VECTOR), _max(MIN_VECTOR),
      _max_face_size(max_face_size)
{
}

// The marker is cleared so that code checking it no longer takes this memory for a live builder.
MeshBuilder::~MeshBuilder() { script_type_markers::clear(_marker); }

const Vector3& MeshBuilder::point(unsigned point_index) const
{
	if (!holds(point_index < _points.size(), "point_index < _points.size()", __LINE__))
		return ZERO_VECTOR;
	return _points[point_index].position;
}

uint32_t MeshBuilder::point_ref_count(unsigned point_index) const
{
	if (!holds(point_index < _points.size(), "point_index < _points.size()", __LINE__))
		return 0;
	return _points[point_index].ref_count;
}

void MeshBuilder::push_point(const Vector3& p)
{
	// A new point starts with no uses; only inserting faces raises its count.
	_points.push_back(Point{p, 0});
	update_bounds(p);
}

void MeshBuilder::pop_point()
{
	if (!holds(!_points.empty(), "!_points.empty()", __LINE__))
		return;
	_points.resize(_points.size() - 1);
}

void MeshBuilder::set_point(unsigned point_index, const Vector3& p)
{
	if (!holds(point_index < _points.size(), "point_index < _points.size()", __LINE__))
		return;
	_points[point_index].position = p;
}

void MeshBuilder::swap_points(unsigned a, unsigned b)
{
	if (!holds(a < _points.size(), "point_index_a < _points.size()", __LINE__) ||
	    !holds(b < _points.size(), "point_index_b < _points.size()", __LINE__) ||
	    !holds(a != b, "point_index_a != point_index_b", __LINE__))
		return;
	// The else branch matters: with two independent tests, a corner changed from a to b would be
	// changed straight back.
	for (Face& face : _faces) {
		for (uint32_t& corner : face) {
			if (corner == a)
				corner = b;
			else if (corner == b)
				corner = a;
		}
	}
	// The counts travel with the positions, and the corners were renumbered to match, so every
	// count still fits its point.
	std::swap(_points[a], _points[b]);
}

void MeshBuilder::update_bounds(const Vector3& p)
{
	_min = {std::min(_min.x, p.x), std::min(_min.y, p.y), std::min(_min.z, p.z)};
	_max = {std::max(_max.x, p.x), std::max(_max.y, p.y), std::max(_max.z, p.z)};
}

void MeshBuilder::recalc_bounds()
{
	// Resetting first is what lets the bounds shrink, since update_bounds can only widen them.
	_min = MAX_VECTOR;
	_max = MIN_VECTOR;
	for (const Point& p : _points)
		update_bounds(p.position);
}

// Without points the stored bounds may be the inside-out start values or those of popped points,
// so neither is handed out.
Vector3 MeshBuilder::min() const { return _points.empty() ? ZERO_VECTOR : _min; }

Vector3 MeshBuilder::max() const { return _points.empty() ? ZERO_VECTOR : _max; }

// An index equal to the face count passes the insertion check and means append.
void MeshBuilder::push_face(const Face& face) { insert_face(face_count(), face); }

void MeshBuilder::insert_face(unsigned face_index, const Face& face)
{
	if (!holds(face_index <= _faces.size(), "face_index <= _faces.size()", __LINE__) ||
	    !holds(face.size() >= 3, "face.size() >= 3", __LINE__) ||
	    !holds(face.size() <= max_face_size(), "face.size() <= max_face_size()", __LINE__))
		return;
	// Every corner is checked before any count changes, so a refused face
	// leaves the builder as it was.
	for (uint32_t point_index : face)
		if (!holds(point_index < _points.size(), "point_index < _points.size()", __LINE__))
			return;
	// Counts are per corner, not per face: a face {0, 1, 1} is accepted and adds 2 to point 1.
	for (uint32_t point_index : face)
		++_points[point_index].ref_count;
	// The index is turned into a position only after the checks, since an index past the count
	// would point outside the array.
	Face* position = _faces.begin() + face_index;
	holds(position >= _faces.begin(), "position >= _faces.begin()", __LINE__);
	holds(position <= _faces.end(), "position <= _faces.end()", __LINE__);
	_faces.insert(position, face);
}

void MeshBuilder::remove_face(unsigned face_index)
{
	if (!holds(face_index < _faces.size(), "face_index < _faces.size()", __LINE__))
		return;
	Face* position = _faces.begin() + face_index;
	holds(position >= _faces.begin(), "position >= _faces.begin()", __LINE__);
	holds(position < _faces.end(), "position < _faces.end()", __LINE__);
	// The counts are lowered before the erase, while the corner list can still be read.
	for (uint32_t point_index : *position) {
		// A corner whose point was popped, or whose count is already 0, changes
		// no count.
		if (!holds(point_index < _points.size(), "point_index < _points.size()", __LINE__))
			continue;
		if (!holds(_points[point_index].ref_count > 0, "_points[point_index].ref_count > 0", __LINE__))
			continue;
		--_points[point_index].ref_count;
	}
	_faces.erase(position);
}

unsigned MeshBuilder::face_point_count(unsigned face_index) const
{
	if (!holds(face_index < _faces.size(), "face_index < _faces.size()", __LINE__))
		return 0;
	return _faces[face_index].size();
}

uint32_t MeshBuilder::face_point_index(unsigned face_index, unsigned j) const
{
	if (!holds(face_index < _faces.size(), "face_index < _faces.size()", __LINE__))
		return 0;
	return _faces[face_index][j];
}

const Vector3& MeshBuilder::face_point(unsigned face_index, unsigned j) const
{
	if (!holds(face_index < _faces.size(), "face_index < _faces.size()", __LINE__))
		return ZERO_VECTOR;
	// The corner's point is checked as well, because popping a point leaves faces that may name an
	// index past the end.
	const uint32_t point_index = _faces[face_index][j];
	if (!holds(point_index < _points.size(), "point_index < _points.size()", __LINE__))
		return ZERO_VECTOR;
	return _points[point_index].position;
}

unsigned MeshBuilder::face_triangle_count(unsigned face_index) const
{
	if (!holds(face_index < _faces.size(), "face_index < _faces.size()", __LINE__))
		return 0;
	const unsigned point_count = _faces[face_index].size();
	if (!holds(point_count >= 3, "point_count >= 3", __LINE__))
		return 0;
	// A fan over n corners has n - 2 triangles: 3 corners give 1, and 5 give 3.
	return point_count - 2;
}

void MeshBuilder::face_triangle_point_indices(unsigned face_index, unsigned face_triangle_index,
                                              uint32_t& point_index_a, uint32_t& point_index_b,
                                              uint32_t& point_index_c) const
{
	// The triangle count is asked for only once the face index has passed, as the tests stop at
	// the first failure. A refused call leaves the three outputs unwritten, so callers cannot rely
	// on their values then.
	if (!holds(face_index < _faces.size(), "face_index < _faces.size()", __LINE__) ||
	    !holds(face_triangle_index < face_triangle_count(face_index),
	           "face_triangle_index < face_triangle_count(face_index)", __LINE__) ||
	    !holds(&point_index_a != &point_index_b, "&point_index_a != &point_index_b", __LINE__) ||
	    !holds(&point_index_b != &point_index_c, "&point_index_b != &point_index_c", __LINE__))
		return;
	const Face& face = _faces[face_index];
	if (!holds(face_triangle_index + 2 < face.size(), "face_triangle_index + 2 < face.size()", __LINE__))
		return;
	// Each triangle shares corner 0. For five corners, triangle 2 takes corners 0, 3 and 4. This
	// covers a convex face exactly.
	point_index_a = face[0];
	point_index_b = face[face_triangle_index + 1];
	point_index_c = face[face_triangle_index + 2];
}

}  // namespace kelvaron::geometry
