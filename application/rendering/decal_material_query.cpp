#include "application/rendering/decal_material_query.h"

#include "application/rendering/decal_geometry.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/triangle_finder.h"
#include "engine/material/material.h"
#include "engine/material/material_template.h"
#include "engine/scene/mesh_object.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cfloat>

namespace kelvaron {

namespace decal_material_query {

using namespace decal_geometry;

namespace decal_material_query_internal {

struct Hit {
	float t = FLT_MAX;
	const MeshObject* mesh = nullptr;
	unsigned material = 0;
	Vector3 p[3];
};

void cast_mesh(const MeshObject& mesh, const Vector3& from, const Vector3& to, const Vector3& dir, Hit& best)
{
	const MeshGeometry* g = mesh.geometry();
	const Matrix4x4 v = inverse(mesh.node().world());
	const Vector3 f = transform(v, from), e = transform(v, to);
	AABB segment{f, f};
	insert(segment, e);
	const GeometryAccessor acc(g);
	const unsigned offset = position_offset(*g);

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> candidates(ta);
	triangle_finder::find(&candidates, *g->triangle_finder, {segment.min, segment.max});

	const Vector3 o = f;
	const Vector3 d = transform_without_translation(v, dir);
	for (unsigned entry : candidates) {
		const unsigned triangle = triangle_finder::extract_primitive(entry);
		const unsigned material = triangle_finder::extract_material(entry);
		const Vector3 p0 = acc.position(triangle, 0, offset), p1 = acc.position(triangle, 1, offset),
		              p2 = acc.position(triangle, 2, offset);
		if (!overlaps(triangle_aabb(p0, p1, p2), segment))
			continue;
		float t = 0.0f;
		if (!intersect_ray_triangle(o, d, p0, p1, p2, &t) || !(t < best.t))
			continue;
		// The finder's material index comes from data: one the mesh has no
		// material for names no surface, and the triangle is passed over.
		if (material >= mesh.materials().size())
			continue;
		best.t = t;
		best.mesh = &mesh;
		best.material = material;
		best.p[0] = p0;
		best.p[1] = p1;
		best.p[2] = p2;
	}
}

}  // namespace decal_material_query_internal

using namespace decal_material_query_internal;

void query_material(const MeshObject* const* meshes, unsigned n_meshes, const Vector3& from, const Vector3& to,
                    const Vector<IdString32>& contexts, Vector<IdString32>* materials, Vector3* position,
                    Vector3* normal)
{
	const Vector3 dir = normalize(to - from);
	Hit best;
	for (unsigned i = 0; i < n_meshes; ++i) {
		const MeshObject& mesh = *meshes[i];
		if (mesh.geometry() && mesh.geometry()->triangle_finder)
			cast_mesh(mesh, from, to, dir, best);
	}
	if (!best.mesh)
		return;

	const Material* m = best.mesh->materials()[best.material];
	for (IdString32 context : contexts) {
		IdString32 name;
		if (m && m->has_material_template()) {
			for (const MaterialTemplate::MaterialContext& c : m->material_template().material_contexts) {
				if (c.context == context) {
					name = c.material;
					break;
				}
			}
		}
		materials->push_back(name);
	}
	if (position)
		*position = from + dir * best.t;
	if (normal) {
		const Vector3 n = normalize(cross(best.p[0] - best.p[1], best.p[0] - best.p[2]));
		*normal = transform_without_translation(best.mesh->node().world(), n);
	}
}

}  // namespace decal_material_query

}  // namespace kelvaron
