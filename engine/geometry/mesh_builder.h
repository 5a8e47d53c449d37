#pragma once
// An editable polygon mesh for scripts and tools: points with the number of
// face corners that use them, faces of 3 up to a fixed number of corners, the
// bounds of the points, and fan triangulation of faces on request.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron::geometry {

class MeshBuilder {
public:
	// Checked by code that is handed an untyped builder (the script module).
	static constexpr int MESH_BUILDER_MARKER = static_cast<int>(0xEE372A79u);

	struct Point {
		Vector3 position;
		uint32_t ref_count;  // face corners naming the point
	};
	using Face = Array<uint32_t>;

	MeshBuilder(Allocator& a, unsigned max_face_size);
	~MeshBuilder();

	int marker() const { return _marker; }

	unsigned point_count() const { return _points.size(); }
	const Vector3& point(unsigned point_index) const;
	uint32_t point_ref_count(unsigned point_index) const;
	// Grows the bounds to include the new point.
	void push_point(const Vector3& p);
	// Leaves bounds and faces alone: faces naming the removed point keep its index.
	void pop_point();
	// Leaves the bounds alone until recalc_bounds.
	void set_point(unsigned point_index, const Vector3& p);
	// Renumbers the faces too, so the mesh only changes in its numbering.
	void swap_points(unsigned point_index_a, unsigned point_index_b);
	void recalc_bounds();
	// (0, 0, 0) while there are no points.
	Vector3 min() const;
	Vector3 max() const;

	unsigned max_face_size() const { return _max_face_size; }
	unsigned face_count() const { return _faces.size(); }
	void push_face(const Face& face);
	// Inserts before face `face_index` (appends when it equals the count).
	void insert_face(unsigned face_index, const Face& face);
	void remove_face(unsigned face_index);
	unsigned face_point_count(unsigned face_index) const;
	// Corner j must be below face_point_count(face_index).
	uint32_t face_point_index(unsigned face_index, unsigned j) const;
	const Vector3& face_point(unsigned face_index, unsigned j) const;
	unsigned face_triangle_count(unsigned face_index) const;
	// Triangle t of the fan: corners 0, t + 1, t + 2. The out-references must be
	// three distinct variables.
	void face_triangle_point_indices(unsigned face_index, unsigned face_triangle_index, uint32_t& point_index_a,
	                                 uint32_t& point_index_b, uint32_t& point_index_c) const;

	MeshBuilder(const MeshBuilder&) = delete;
	MeshBuilder& operator=(const MeshBuilder&) = delete;

private:
	void update_bounds(const Vector3& p);

	int _marker;
	Array<Point> _points;
	Vector<Face> _faces;
	Vector3 _min;
	Vector3 _max;
	unsigned _max_face_size;
};

}  // namespace kelvaron::geometry
