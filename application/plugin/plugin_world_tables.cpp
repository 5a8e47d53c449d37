/*
 * Turns the opaque handles that plug-ins hold into engine objects by a cast, asks the engine, and
 * writes the answer into the plain records and numbers of the plug-in interface. The constant
 * tables at the end publish these functions. Nothing is remembered between calls, so one call
 * depends on another only through the handles and index ranges it returned. Mesh, actor and node
 * indices are checked here, while shape and polygon indices go on to actor_utils as unsigned
 * numbers.
 */
#include "application/plugin/plugin_world_tables.h"

#include "application/world/unit.h"
#include "application/world/unit_reference.h"
#include "application/world/world.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/actor_utils.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/mesh_object.h"
#include "foundation/error/error.h"

#include <cstring>

namespace kelvaron::plugin_world_tables {

namespace plugin_world_tables_internal {

// A handle is the engine object's own address under another type. The cast checks neither null nor
// kind, so the plug-in must pass a live handle that it got from these tables.
Unit& unit_of(UnitObject* u) { return *reinterpret_cast<Unit*>(u); }
const ActorConnector& actor_of(ActorObject* a) { return *reinterpret_cast<const ActorConnector*>(a); }
// The size comes from the engine's matrix, so out must have room for all of its elements.
void copy_matrix(float* out, const Matrix4x4& m) { memcpy(out, m.v, sizeof(m.v)); }

// Plug-ins pass indices as int; a negative one is out of range like any other.
unsigned index_of(int i) { return static_cast<unsigned>(i); }

// The handle points at the scene graph inside the unit and is good no longer than the unit is.
// scene_graph_world casts it back.
SceneGraphObject* scene_graph(UnitObject* unit)
{
	return reinterpret_cast<SceneGraphObject*>(&unit_of(unit).scene_graph());
}

// Gives the bare number inside the unit's reference, which a plug-in can keep in place of a
// pointer and turn back into a unit with dereference.
unsigned reference(UnitObject* unit) { return unit_of(unit).reference().ref; }

int unit_get_number_of_meshes(UnitObject* unit) { return static_cast<int>(unit_of(unit).num_meshes()); }

// The plug-in reads the mesh's own index and vertex bytes in place; only the
// matrix is copied. An index out of range leaves the record as it was.
void unit_get_mesh(UnitObject* unit, int index, TriMeshObject* out)
{
	Unit& u = unit_of(unit);
	// The range is tested again after the assert, so that a bad index is turned away even where
	// the assert lets the call go on.
	KV_ASSERT(index_of(index) < u.num_meshes(), "Mesh index %d out of range (%u meshes)", index, u.num_meshes());
	// With 3 meshes, index 3 fails this test, and so does -1, which has become 4294967295.
	if (index_of(index) >= u.num_meshes())
		return;
	const MeshObject& mesh = *u.mesh(index);
	const MeshGeometry* g = mesh.geometry();
	// A mesh without geometry (none named in the data) has no triangles.
	out->indices = g ? g->triangle_indices.begin() : nullptr;
	// Three indices make a triangle, so a stream of 36 indices gives 12.
	out->num_triangles = g ? g->index_stream.indices / 3 : 0;
	// The stride is in bytes: 2 for 16-bit indices, 4 for any other format. A mesh without
	// geometry also gets 2, which matters little with zero triangles.
	out->index_stride = g && g->index_stream.format != IndexStream::INDEX16 ? 4 : 2;
	out->vertices = g ? mesh_geometry::vertex_positions(*g) : nullptr;
	out->vertex_stride = g ? g->vertex_stream.stride : 0;
	// The transform is filled in even when there is no geometry.
	copy_matrix(out->transform, mesh.world());
}

int unit_get_number_of_actors(UnitObject* unit) { return static_cast<int>(unit_of(unit).num_actors()); }

// The result is the handle that the actor and shape functions below take. They do not test for
// null, so the plug-in has to check this answer before passing it on.
ActorObject* unit_get_actor(UnitObject* unit, int index)
{
	Unit& u = unit_of(unit);
	KV_ASSERT(index_of(index) < u.num_actors(), "Actor index %d out of range (%u actors)", index, u.num_actors());
	if (index_of(index) >= u.num_actors())
		return nullptr;
	return reinterpret_cast<ActorObject*>(u.actor(index));
}

int actor_is_collision_enabled(ActorObject* a) { return actor_of(a).is_collision_enabled() ? 1 : 0; }
int actor_is_static(ActorObject* a) { return actor_of(a).is_static() ? 1 : 0; }
int actor_is_kinematic(ActorObject* a) { return actor_of(a).is_kinematic() ? 1 : 0; }
// The count bounds the shape index that the functions below expect.
int get_number_of_shapes(ActorObject* a) { return actor_utils::get_actor_num_shapes(actor_of(a)); }
int get_shape_type(ActorObject* a, int shape) { return actor_utils::get_actor_shape_type(actor_of(a), index_of(shape)); }

// The engine's answer goes into locals first. When the shape cannot be read as a sphere the result
// is 0 and the plug-in's record stays as it was; the other shape getters keep the same rule.
int get_sphere(ActorObject* a, int shape, SphereObject* out)
{
	Matrix4x4 tm;
	float radius;
	if (!actor_utils::get_actor_sphere(actor_of(a), index_of(shape), tm, radius))
		return 0;
	copy_matrix(out->transform, tm);
	out->radius = radius;
	return 1;
}

int get_capsule(ActorObject* a, int shape, CapsuleObject* out)
{
	Matrix4x4 tm;
	float radius, half_height;
	if (!actor_utils::get_actor_capsule(actor_of(a), index_of(shape), tm, radius, half_height))
		return 0;
	copy_matrix(out->transform, tm);
	out->radius = radius;
	out->half_height = half_height;
	return 1;
}

// The extents are halves: a box with half_extents of 1, 2 and 3 measures 2 by 4 by 6.
int get_box(ActorObject* a, int shape, BoxObject* out)
{
	Matrix4x4 tm;
	Vector3 e;
	if (!actor_utils::get_actor_box(actor_of(a), index_of(shape), tm, e))
		return 0;
	copy_matrix(out->transform, tm);
	out->half_extents[0] = e.x;
	out->half_extents[1] = e.y;
	out->half_extents[2] = e.z;
	return 1;
}

// A mesh shape's data as the plugin reads it; Count is where the mesh's count
// of triangles or polygons goes.
template <auto Get, class Out, uint32_t Out::*Count>
int get_mesh(ActorObject* a, int shape, Out* out)
{
	// Get is fixed at compile time, so triangle and convex meshes share this body, and any getter
	// with the same parameter list can be used.
	Matrix4x4 tm;
	const char* indices;
	const char* vertices;
	unsigned count, vertex_stride, index_stride;
	if (!Get(actor_of(a), index_of(shape), tm, indices, count, vertices, vertex_stride, index_stride))
		return 0;
	// Indices and vertices are passed on as pointers without a copy, so they are good only while
	// the engine keeps that mesh data. The transform below is a copy.
	out->indices = indices;
	// Count picks the member to write: num_triangles for a triangle mesh, num_polygons for a
	// convex one.
	out->*Count = count;
	out->index_stride = index_stride;
	out->vertices = vertices;
	out->vertex_stride = vertex_stride;
	copy_matrix(out->transform, tm);
	return 1;
}

constexpr auto get_triangle_mesh =
    &get_mesh<actor_utils::get_actor_trimesh, TriMeshObject, &TriMeshObject::num_triangles>;
constexpr auto get_convex_mesh =
    &get_mesh<actor_utils::get_actor_convex_mesh, ConvexMeshObject, &ConvexMeshObject::num_polygons>;

// Like the base index function below, this has no failure value of its own: what actor_utils
// answers is returned as it is.
int convex_mesh_get_polygon_num_vertices(ActorObject* a, int shape, int polygon)
{
	return actor_utils::get_actor_convex_mesh_get_polygon_num_vertices(actor_of(a), index_of(shape), index_of(polygon));
}

int convex_mesh_get_polygon_base_index(ActorObject* a, int shape, int polygon)
{
	return actor_utils::get_actor_convex_mesh_get_polygon_base_index(actor_of(a), index_of(shape), index_of(polygon));
}

// Unlike the other shape records, this one gets no transform and no data pointers. Single points
// are asked for through heightfield_get_position.
int get_height_field(ActorObject* a, int shape, HeightFieldObject* out)
{
	unsigned rows, columns;
	float row_scale, column_scale;
	if (!actor_utils::get_actor_heightfield(actor_of(a), index_of(shape), rows, columns, row_scale, column_scale))
		return 0;
	out->num_rows = rows;
	out->num_columns = columns;
	out->row_scale = row_scale;
	out->column_scale = column_scale;
	return 1;
}

int heightfield_get_position(ActorObject* a, int shape, float x, float y, HeightFieldPos* out)
{
	Vector3 p;
	if (!actor_utils::get_actor_heightfield_position(actor_of(a), index_of(shape), x, y, p))
		return 0;
	out->pos[0] = p.x;
	out->pos[1] = p.y;
	out->pos[2] = p.z;
	return 1;
}

// Hands out the matrix elements by pointer, not by copy, so the plug-in must not use them after
// the scene graph is gone. A node out of range gives null.
const float* scene_graph_world(SceneGraphObject* sg, int node)
{
	SceneGraph& g = *reinterpret_cast<SceneGraph*>(sg);
	KV_ASSERT(index_of(node) < g.num_nodes(), "Node %d out of range (%u nodes)", node, g.num_nodes());
	if (index_of(node) >= g.num_nodes())
		return nullptr;
	return g.world(node).v;
}

// The way back from reference. The number is wrapped without a check, and the outcome is whatever
// unit_reference answers for it.
UnitObject* dereference(unsigned reference)
{
	return reinterpret_cast<UnitObject*>(unit_reference::dereference(UnitReference{reference}));
}

// A world without physics has nothing to hit.
int find_first_collision(WorldObject* world, float x, float y, float z, float dx, float dy, float dz, float length,
                         float* hit_x, float* hit_y, float* hit_z, float* normal_x, float* normal_y, float* normal_z)
{
	World* w = reinterpret_cast<World*>(world);
	if (!w || !w->has_physics())
		return 0;
	// The direction is used as given, without being normalised here.
	Ray ray;
	ray.from = vector3(x, y, z);
	ray.dir = vector3(dx, dy, dz);
	ray.length = length;
	// The cache lives for this one cast, so nothing carries over from one call to the next.
	RayCache cache;
	RayResult result;
	w->physics_world()->raycast_closest(ray, RayFilter(), cache, result);
	// The six outputs are written only on a hit. On a miss they keep their old values, so the
	// plug-in must look at the return value first.
	if (!result.any_hit)
		return 0;
	*hit_x = result.hit.position.x;
	*hit_y = result.hit.position.y;
	*hit_z = result.hit.position.z;
	*normal_x = result.hit.normal.x;
	*normal_y = result.hit.normal.y;
	*normal_z = result.hit.normal.z;
	return 1;
}

}  // namespace plugin_world_tables_internal

using namespace plugin_world_tables_internal;

// The entries are matched to UnitApi's members by position, so their order must follow that
// struct. Several share a signature, such as actor_is_static and actor_is_kinematic, and swapping
// those would still compile.
const UnitApi unit_api = {scene_graph,
                          reference,
                          unit_get_number_of_meshes,
                          unit_get_mesh,
                          unit_get_number_of_actors,
                          unit_get_actor,
                          actor_is_collision_enabled,
                          actor_is_static,
                          actor_is_kinematic,
                          get_number_of_shapes,
                          get_shape_type,
                          get_sphere,
                          get_capsule,
                          get_box,
                          get_triangle_mesh,
                          get_convex_mesh,
                          convex_mesh_get_polygon_num_vertices,
                          convex_mesh_get_polygon_base_index,
                          get_height_field,
                          heightfield_get_position};
const SceneGraphApi scene_graph_api = {scene_graph_world};
const UnitReferenceApi unit_reference_api = {dereference};
const RaycastApi raycast_api = {find_first_collision};

}  // namespace kelvaron::plugin_world_tables
