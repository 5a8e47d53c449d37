#pragma once
// Reading one actor's collision geometry from outside the physics world (the
// native plug-in interface): its shape count, each shape's kind (the kit's
// geometry type: 0 sphere, 1 plane, 2 capsule, 3 box, 4 convex mesh, 5
// triangle mesh, 6 height field), and per kind its world pose and sizes or
// the kit's own mesh buffers (not copied: they live as long as the mesh).
//
// A shape is named by its place among the kit actor's shapes; an index at or
// past the count is fatal. A getter of the wrong kind answers false (the
// polygon getters 0) and writes nothing.

#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class ActorConnector;

namespace actor_utils {

int get_actor_num_shapes(const ActorConnector& ac);
int get_actor_shape_type(const ActorConnector& ac, unsigned int shape_index);
bool get_actor_sphere(const ActorConnector& ac, unsigned int shape_index, Matrix4x4& out_m, float& out_radius);
// The capsule lies along out_m's x axis, its end spheres' centres at
// +-out_half_height.
bool get_actor_capsule(const ActorConnector& ac, unsigned int shape_index, Matrix4x4& out_m, float& out_radius,
                       float& out_half_height);
bool get_actor_box(const ActorConnector& ac, unsigned int shape_index, Matrix4x4& out_m, Vector3& half_extents);
// out_m takes the stored vertices to the world, the mesh's scale included;
// indices_type is the width of one index in bytes (2 or 4), three a triangle.
bool get_actor_trimesh(const ActorConnector& ac, unsigned int shape_index, Matrix4x4& out_m, const char*& triangle_data,
                       unsigned int& num_triangles, const char*& positions, unsigned int& vertex_stride,
                       unsigned int& indices_type);
// The hull's polygons index its vertices with bytes (indices_type 1).
bool get_actor_convex_mesh(const ActorConnector& ac, unsigned int shape_index, Matrix4x4& out_m,
                           const char*& triangle_data, unsigned int& num_polygons, const char*& positions,
                           unsigned int& vertex_stride, unsigned int& indices_type);
// 0 for a shape of another kind or a polygon the hull has not.
int get_actor_convex_mesh_get_polygon_num_vertices(const ActorConnector& ac, unsigned int shape_index,
                                                   unsigned int polygon_index);
int get_actor_convex_mesh_get_polygon_base_index(const ActorConnector& ac, unsigned int shape_index,
                                                 unsigned int polygon_index);
bool get_actor_heightfield(const ActorConnector& ac, unsigned int shape_index, unsigned int& num_rows,
                           unsigned int& num_columns, float& row_scale, float& column_scale);
// The world position of the surface at row coordinate x and column
// coordinate y, the height scale included.
bool get_actor_heightfield_position(const ActorConnector& ac, unsigned int shape_index, float x, float y,
                                    Vector3& out_pos);

}  // namespace actor_utils

}  // namespace kelvaron
