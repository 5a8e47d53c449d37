#include "engine/physics/actor_utils.h"

#include "engine/physics/actor_connector.h"
#include "engine/physics/physx/headers.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/shape.h"
#include "platform/physics/triangle_mesh.h"

namespace kelvaron {

namespace actor_utils_internal {

// One shape of the actor, gathered anew with the actor's whole shape list on
// the calling thread's temporary memory.
class ShapeLookup {
public:
	ShapeLookup(const ActorConnector& ac, unsigned int shape_index) : _ta(memory_globals::thread_pool()), _shapes(_ta)
	{
		const px::RigidActor& actor = ac.internal_actor();
		_shapes.resize(actor.get_nb_shapes());
		const bool all = actor.get_shapes(_shapes.begin(), _shapes.size(), 0) == _shapes.size();
		KV_ASSERT_TEXT(all, "ac.internal_actor().getShapes(shapes.begin(), shapes.size()) == shapes.size()", "");
		KV_ASSERT_TEXT(shape_index < _shapes.size(), "shape_index < shapes.size()", "");
		if (all && shape_index < _shapes.size())
			_shape = _shapes[shape_index];
	}

	// Null where an assertion let the program go on.
	const px::Shape* shape() const { return _shape; }
	px::GeometryType::Enum type() const
	{
		return _shape ? _shape->get_geometry_type() : px::GeometryType::INVALID;
	}
	Matrix4x4 world() const { return matrix4x4(px::shape_ext::get_global_pose(*_shape)); }

	ShapeLookup(const ShapeLookup&) = delete;
	ShapeLookup& operator=(const ShapeLookup&) = delete;

private:
	TempAllocatorWithStackBuffer<256> _ta;
	Vector<px::Shape*> _shapes;
	const px::Shape* _shape = nullptr;
};

Matrix4x4 mesh_scale_matrix(const px::MeshScale& scale) { return matrix4x4(scale.to_mat33()); }

constexpr unsigned int VERTEX_STRIDE = 3 * sizeof(float);

// The hull polygon's entry, or 0 for another kind or a polygon the kit refuses.
template <class F>
int polygon_value(const ActorConnector& ac, unsigned int shape_index, unsigned int polygon_index, F field)
{
	const ShapeLookup s(ac, shape_index);
	if (s.type() != px::GeometryType::CONVEX_MESH)
		return 0;
	px::ConvexMeshGeometry g;
	s.shape()->get_convex_mesh_geometry(g);
	px::HullPolygon polygon;
	if (!g.convex_mesh->get_polygon_data(polygon_index, polygon))
		return 0;
	return static_cast<int>(field(polygon));
}

}  // namespace actor_utils_internal

using namespace actor_utils_internal;

namespace actor_utils {

int get_actor_num_shapes(const ActorConnector& ac) { return static_cast<int>(ac.internal_actor().get_nb_shapes()); }

int get_actor_shape_type(const ActorConnector& ac, unsigned int shape_index)
{
	return static_cast<int>(ShapeLookup(ac, shape_index).type());
}

bool get_actor_sphere(const ActorConnector& ac, unsigned int shape_index, Matrix4x4& out_m, float& out_radius)
{
	const ShapeLookup s(ac, shape_index);
	if (s.type() != px::GeometryType::SPHERE)
		return false;
	px::SphereGeometry g;
	s.shape()->get_sphere_geometry(g);
	out_m = s.world();
	out_radius = g.radius;
	return true;
}

bool get_actor_capsule(const ActorConnector& ac, unsigned int shape_index, Matrix4x4& out_m, float& out_radius,
                       float& out_half_height)
{
	const ShapeLookup s(ac, shape_index);
	if (s.type() != px::GeometryType::CAPSULE)
		return false;
	px::CapsuleGeometry g;
	s.shape()->get_capsule_geometry(g);
	out_m = s.world();
	out_radius = g.radius;
	out_half_height = g.half_height;
	return true;
}

bool get_actor_box(const ActorConnector& ac, unsigned int shape_index, Matrix4x4& out_m, Vector3& half_extents)
{
	const ShapeLookup s(ac, shape_index);
	if (s.type() != px::GeometryType::BOX)
		return false;
	px::BoxGeometry g;
	s.shape()->get_box_geometry(g);
	out_m = s.world();
	half_extents = vector3(g.half_extents);
	return true;
}

bool get_actor_trimesh(const ActorConnector& ac, unsigned int shape_index, Matrix4x4& out_m, const char*& triangle_data,
                       unsigned int& num_triangles, const char*& positions, unsigned int& vertex_stride,
                       unsigned int& indices_type)
{
	const ShapeLookup s(ac, shape_index);
	if (s.type() != px::GeometryType::TRIANGLE_MESH)
		return false;
	px::TriangleMeshGeometry g;
	s.shape()->get_triangle_mesh_geometry(g);
	out_m = mesh_scale_matrix(g.scale) * s.world();
	const px::TriangleMesh& mesh = *g.triangle_mesh;
	triangle_data = static_cast<const char*>(mesh.get_triangles());
	num_triangles = mesh.get_nb_triangles();
	positions = reinterpret_cast<const char*>(mesh.get_vertices());
	vertex_stride = VERTEX_STRIDE;
	indices_type = mesh.has_16bit_triangle_indices() ? 2 : 4;
	return true;
}

bool get_actor_convex_mesh(const ActorConnector& ac, unsigned int shape_index, Matrix4x4& out_m,
                           const char*& triangle_data, unsigned int& num_polygons, const char*& positions,
                           unsigned int& vertex_stride, unsigned int& indices_type)
{
	const ShapeLookup s(ac, shape_index);
	if (s.type() != px::GeometryType::CONVEX_MESH)
		return false;
	px::ConvexMeshGeometry g;
	s.shape()->get_convex_mesh_geometry(g);
	out_m = mesh_scale_matrix(g.scale) * s.world();
	const px::ConvexMesh& hull = *g.convex_mesh;
	triangle_data = reinterpret_cast<const char*>(hull.get_index_buffer());
	positions = reinterpret_cast<const char*>(hull.get_vertices());
	indices_type = 1;
	vertex_stride = VERTEX_STRIDE;
	num_polygons = hull.get_nb_polygons();
	return true;
}

int get_actor_convex_mesh_get_polygon_num_vertices(const ActorConnector& ac, unsigned int shape_index,
                                                   unsigned int polygon_index)
{
	return polygon_value(ac, shape_index, polygon_index, [](const px::HullPolygon& p) { return p.nb_verts; });
}

int get_actor_convex_mesh_get_polygon_base_index(const ActorConnector& ac, unsigned int shape_index,
                                                 unsigned int polygon_index)
{
	return polygon_value(ac, shape_index, polygon_index, [](const px::HullPolygon& p) { return p.index_base; });
}

bool get_actor_heightfield(const ActorConnector& ac, unsigned int shape_index, unsigned int& num_rows,
                           unsigned int& num_columns, float& row_scale, float& column_scale)
{
	const ShapeLookup s(ac, shape_index);
	if (s.type() != px::GeometryType::HEIGHT_FIELD)
		return false;
	px::HeightFieldGeometry g;
	s.shape()->get_height_field_geometry(g);
	num_rows = g.height_field->get_nb_rows();
	num_columns = g.height_field->get_nb_columns();
	row_scale = g.row_scale;
	column_scale = g.column_scale;
	return true;
}

bool get_actor_heightfield_position(const ActorConnector& ac, unsigned int shape_index, float x, float y,
                                    Vector3& out_pos)
{
	const ShapeLookup s(ac, shape_index);
	if (s.type() != px::GeometryType::HEIGHT_FIELD)
		return false;
	px::HeightFieldGeometry g;
	s.shape()->get_height_field_geometry(g);
	Matrix4x4 scale_tm = matrix4x4_identity();
	scale_tm.v[0] = g.row_scale;
	scale_tm.v[5] = g.height_scale;
	scale_tm.v[10] = g.column_scale;
	const Matrix4x4 tm = scale_tm * s.world();
	const float z = g.height_field->get_height(x, y);
	out_pos = transform(tm, Vector3{x, z, y});
	return true;
}

}  // namespace actor_utils

}  // namespace kelvaron
