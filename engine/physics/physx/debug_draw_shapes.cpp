/*
 * Turns collision shapes into coloured world-space segments appended to the caller's LineObject.
 * An actor is split into its shapes, and each shape is dispatched on its geometry type: simple
 * forms go to the line_object helpers, while meshes and height fields are walked here. Cooked
 * geometry is stored unscaled, so its scale matrix is multiplied in front of the shape's pose and
 * every vertex goes through that one product. Height fields alone use the camera, which is brought
 * into sample units to place the dense window.
 */
#include "engine/physics/physx/debug_draw_shapes.h"

#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/kit_shapes.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/error/error.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/shape.h"
#include "platform/physics/triangle_mesh.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace kelvaron {

namespace debug_draw_shapes_internal {

// Samples of the window drawn in full on either side of the camera.
constexpr float CAMERA_WINDOW = 200.0f;
// The coarse grid's step: 1/32 of the rows and columns.
constexpr float COARSE_STEP = 0.03125f;

// The global pose already combines the actor's pose with the shape's offset in it, and carries no
// scale.
Matrix4x4 shape_world(const px::Shape& shape) { return matrix4x4(px::shape_ext::get_global_pose(shape)); }

Matrix4x4 mesh_scale_matrix(const px::MeshScale& scale) { return matrix4x4(scale.to_mat33()); }

// Rows along x, heights along y, columns along z.
Matrix4x4 height_field_scale_matrix(const px::HeightFieldGeometry& g)
{
	// The three diagonal elements turn (row, raw height, column) into local units, so callers can
	// work in sample coordinates throughout.
	Matrix4x4 m = matrix4x4_identity();
	m.v[0] = g.row_scale;
	m.v[5] = g.height_scale;
	m.v[10] = g.column_scale;
	return m;
}

// Here i counts entries, not bytes. The entries are copied out with memcpy because a char buffer
// promises no alignment for wider reads.
unsigned index(const char* index_buffer, unsigned index_size, unsigned i)
{
	switch (index_size) {
	case 4: {
		uint32_t v;
		memcpy(&v, index_buffer + 4 * i, 4);
		return v;
	}
	case 2: {
		uint16_t v;
		memcpy(&v, index_buffer + 2 * i, 2);
		return v;
	}
	// Without the unsigned cast a byte such as 200 could be read as -56 and widen to a huge index.
	case 1: return static_cast<unsigned char>(index_buffer[i]);
	default: return 0;
	}
}

// One closed polygon of num_vertices entries from index_offset on.
void debug_draw_face(const px::Vec3* vertices, const char* index_buffer, unsigned index_size, unsigned index_offset,
                     unsigned num_vertices, const Matrix4x4& tm, Color8 color, LineObject& lines)
{
	KV_ASSERT_TEXT(index_size == 1 || index_size == 2 || index_size == 4,
	               "index_size == 1 || index_size == 2 || index_size == 4", "");
	// The modulo closes the outline: for a triangle at offset 6 the edges are 6-7, 7-8 and 8-6.
	// With zero vertices the body never runs, so there is no division by zero. An edge shared by
	// two faces is added once for each.
	for (unsigned k = 0; k < num_vertices; ++k) {
		const unsigned a = index(index_buffer, index_size, index_offset + k);
		const unsigned b = index(index_buffer, index_size, index_offset + (k + 1) % num_vertices);
		lines.add(transform(tm, vector3(vertices[a])), transform(tm, vector3(vertices[b])), color);
	}
}

void debug_draw_triangle_mesh(const px::TriangleMeshGeometry& geometry, const Matrix4x4& world_tm, Color8 color,
                              LineObject& lines)
{
	KV_ASSERT_TEXT(geometry.is_valid(), "geometry.isValid()", "");
	// Vectors are multiplied from the left, so the left factor applies first: scale in mesh space,
	// then the pose.
	const Matrix4x4 tm = mesh_scale_matrix(geometry.scale) * world_tm;
	const px::TriangleMesh& mesh = *geometry.triangle_mesh;
	const char* index_buffer = static_cast<const char*>(mesh.get_triangles());
	const unsigned index_size = mesh.has_16bit_triangle_indices() ? 2 : 4;
	// Triangle t owns the three entries from 3 * t on, whatever the index width.
	for (unsigned t = 0; t < mesh.get_nb_triangles(); ++t)
		debug_draw_face(mesh.get_vertices(), index_buffer, index_size, 3 * t, 3, tm, color, lines);
}

void debug_draw_convex_mesh(const px::ConvexMeshGeometry& geometry, const Matrix4x4& world_tm, Color8 color,
                            LineObject& lines)
{
	KV_ASSERT_TEXT(geometry.is_valid(), "geometry.isValid()", "");
	const Matrix4x4 tm = mesh_scale_matrix(geometry.scale) * world_tm;
	const px::ConvexMesh& hull = *geometry.convex_mesh;
	const char* index_buffer = reinterpret_cast<const char*>(hull.get_index_buffer());
	// Hull indices are single bytes, and index_base counts from the start of the shared index
	// buffer. A polygon whose data the kit does not give is skipped.
	for (unsigned p = 0; p < hull.get_nb_polygons(); ++p) {
		px::HullPolygon polygon;
		if (hull.get_polygon_data(p, polygon))
			debug_draw_face(hull.get_vertices(), index_buffer, 1, polygon.index_base, polygon.nb_verts, tm, color,
			                lines);
	}
}

// The surface point at row coordinate x and column coordinate y.
Vector3 sample_hf(const px::HeightField& field, const Matrix4x4& tm, float x, float y)
{
	return transform(tm, Vector3{x, field.get_height(x, y), y});
}

// Each cell's edge along x, its edge along y and the diagonal between their
// far ends; a cell whose far side would reach the end is left out.
void draw_hf(const px::HeightField& field, const Matrix4x4& tm, LineObject& lines, Color8 color, float start_x,
             float step_x, float end_x, float start_y, float step_y, float end_y)
{
	// With start 0, step 1 and end 10 the last cell starts at 8 and ends at 9. A range shorter
	// than one step draws nothing, which also covers fields with no or one row or column.
	for (float y = start_y; y < end_y - step_y; y += step_y) {
		for (float x = start_x; x < end_x - step_x; x += step_x) {
			const Vector3 p0 = sample_hf(field, tm, x, y);
			const Vector3 p1 = sample_hf(field, tm, x + step_x, y);
			const Vector3 p2 = sample_hf(field, tm, x, y + step_y);
			lines.add(p0, p1, color);
			lines.add(p1, p2, color);
			lines.add(p2, p0, color);
		}
	}
}

// The upper bound is tested first.
float clamped(float v, float upper)
{
	if (v > upper)
		return upper;
	if (v < 0.0f)
		return 0.0f;
	return v;
}

bool has_finite_image(const Vector3& p)
{
	// The test is negated so that NaN, for which every comparison is false, is rejected along with
	// the infinities.
	for (float c : {p.x, p.y, p.z})
		if (!(c > -FLT_MAX && c < FLT_MAX))
			return false;
	return true;
}

void debug_draw_height_field(const px::HeightFieldGeometry& geometry, const Matrix4x4& world_tm, Color8 color,
                             LineObject& lines, const Matrix4x4& debug_camera_tm)
{
	KV_ASSERT_TEXT(geometry.is_valid(), "geometry.isValid()", "");
	const px::HeightField& field = *geometry.height_field;
	const Matrix4x4 tm = height_field_scale_matrix(geometry) * world_tm;
	// The inverse takes the camera into sample units, where x is a row coordinate and z a column
	// coordinate. If the result is not finite, nothing is drawn, not even the coarse grid.
	const Vector3 local_cam_pos = transform(inverse(tm), translation(debug_camera_tm));
	if (!has_finite_image(local_cam_pos))
		return;
	const float rows = static_cast<float>(static_cast<int>(field.get_nb_rows()));
	const float cols = static_cast<float>(static_cast<int>(field.get_nb_columns()));
	// The coarse grid spans the whole field, also beneath the dense window. For 512 rows the step
	// is 16 and the last of 31 cells ends at 496; other counts give fractional steps, so heights
	// are then taken between samples.
	draw_hf(field, tm, lines, color, 0.0f, rows * COARSE_STEP, rows - 1.0f, 0.0f, cols * COARSE_STEP, cols - 1.0f);

	// Flooring keeps the unit steps on stored samples, and clamping holds the window at the
	// nearest border when the camera is outside. With 1001 rows and the camera at 950.7, the
	// centre is 950 and the window runs from 750 to 1000.
	const float center_x = clamped(std::floor(local_cam_pos.x), rows - 1.0f);
	const float center_y = clamped(std::floor(local_cam_pos.z), cols - 1.0f);
	const float start_x = clamped(center_x - CAMERA_WINDOW, rows - 1.0f);
	const float end_x = clamped(center_x + CAMERA_WINDOW, rows - 1.0f);
	const float start_y = clamped(center_y - CAMERA_WINDOW, cols - 1.0f);
	const float end_y = clamped(center_y + CAMERA_WINDOW, cols - 1.0f);
	// A full window is 399 by 399 cells, or 477603 segments, so widening it costs quadratically.
	draw_hf(field, tm, lines, color, start_x, 1.0f, end_x, start_y, 1.0f, end_y);
}

}  // namespace debug_draw_shapes_internal

using namespace debug_draw_shapes_internal;

void debug_draw_actor(const px::Actor& actor, Color8 color, LineObject& lines, const Matrix4x4& debug_camera_tm)
{
	const px::RigidActor* rigid = actor.as<px::RigidActor>();
	if (!rigid)
		return;
	const KitShapes shapes(*rigid);
	for (unsigned i = 0; i < shapes.size(); ++i)
		debug_draw_shape(shapes[i], color, lines, debug_camera_tm);
}

void debug_draw_shape(const px::Shape& shape, Color8 color, LineObject& lines, const Matrix4x4& debug_camera_tm)
{
	const px::GeometryType::Enum type = shape.get_geometry_type();
	const Matrix4x4 tm = shape_world(shape);
	switch (type) {
	// A plane is infinite and has no outline to draw.
	case px::GeometryType::PLANE: return;
	case px::GeometryType::SPHERE: {
		px::SphereGeometry g;
		shape.get_sphere_geometry(g);
		// Only the position is passed on, since a sphere's rotation does not change its extent.
		line_object::sphere(lines, color, translation(tm), g.radius, 20, 2);
		return;
	}
	case px::GeometryType::BOX: {
		px::BoxGeometry g;
		shape.get_box_geometry(g);
		line_object::box(lines, color, tm, vector3(g.half_extents));
		return;
	}
	case px::GeometryType::CAPSULE: {
		px::CapsuleGeometry g;
		shape.get_capsule_geometry(g);
		// The kit's capsule lies along its local x axis and half_height leaves out the caps. With
		// half_height 1 and radius 0.5 the cap centres are at -1 and 1, and the whole length is 3.
		const Vector3 p1 = transform(tm, Vector3{g.half_height, 0.0f, 0.0f});
		const Vector3 p2 = transform(tm, Vector3{-g.half_height, 0.0f, 0.0f});
		line_object::capsule(lines, color, p1, p2, g.radius, 20, 4, 10);
		return;
	}
	case px::GeometryType::TRIANGLE_MESH: {
		px::TriangleMeshGeometry g;
		shape.get_triangle_mesh_geometry(g);
		debug_draw_triangle_mesh(g, tm, color, lines);
		return;
	}
	case px::GeometryType::CONVEX_MESH: {
		px::ConvexMeshGeometry g;
		shape.get_convex_mesh_geometry(g);
		debug_draw_convex_mesh(g, tm, color, lines);
		return;
	}
	case px::GeometryType::HEIGHT_FIELD: {
		px::HeightFieldGeometry g;
		shape.get_height_field_geometry(g);
		debug_draw_height_field(g, tm, color, lines, debug_camera_tm);
		return;
	}
	default: KV_ERROR("Cannot draw collision shape for type %i ", static_cast<int>(type)); return;
	}
}

}  // namespace kelvaron
