#include "application/rendering/decal_material_query.h"

#include "application/rendering/decal_geometry.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/triangle_finder.h"
#include "engine/material/material.h"
#include "engine/material/material_template.h"
#include "engine/scene/mesh_object.h"

#include <cfloat>
#include <cstdint>

#include <emmintrin.h>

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

// The boxes of a group of four (MeshGeometry::TriangleBoxes) that overlap
// the box of centre c and half size h, one bit each: the test of overlaps,
// and of the finder's walk, on the same values, four at once.
inline unsigned overlapping(const float* group, const __m128 c[3], const __m128 h[3])
{
	constexpr unsigned G = MeshGeometry::TriangleBoxes::GROUP;
	const __m128 sign = _mm_set1_ps(-0.0f);
	const __m128 x = _mm_cmple_ps(_mm_andnot_ps(sign, _mm_sub_ps(c[0], _mm_loadu_ps(group))),
	                              _mm_add_ps(_mm_loadu_ps(group + 3 * G), h[0]));
	const __m128 y = _mm_cmple_ps(_mm_andnot_ps(sign, _mm_sub_ps(c[1], _mm_loadu_ps(group + G))),
	                              _mm_add_ps(_mm_loadu_ps(group + 4 * G), h[1]));
	const __m128 z = _mm_cmple_ps(_mm_andnot_ps(sign, _mm_sub_ps(c[2], _mm_loadu_ps(group + 2 * G))),
	                              _mm_add_ps(_mm_loadu_ps(group + 5 * G), h[2]));
	return static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(_mm_and_ps(x, y), z)));
}

// Triangles are taken in the finder's order, leaf by leaf, and tested by
// their boxes against the segment's before any vertex is read: most of a
// leaf's triangles lie beside a thin segment.
void cast_mesh(const MeshObject& mesh, const Vector3& from, const Vector3& to, const Vector3& dir, Hit& best)
{
	constexpr unsigned G = MeshGeometry::TriangleBoxes::GROUP;
	const MeshGeometry* g = mesh.geometry();
	const Matrix4x4 v = inverse(mesh.node().world());
	const Vector3 f = transform(v, from), e = transform(v, to);
	AABB segment{f, f};
	insert(segment, e);
	const Vector3 centre = (segment.min + segment.max) * 0.5f, half = (segment.max - segment.min) * 0.5f;
	const __m128 c[3] = {_mm_set1_ps(centre.x), _mm_set1_ps(centre.y), _mm_set1_ps(centre.z)};
	const __m128 h[3] = {_mm_set1_ps(half.x), _mm_set1_ps(half.y), _mm_set1_ps(half.z)};
	const GeometryAccessor acc(g);
	const unsigned offset = position_offset(*g);
	const MeshGeometry::TriangleBoxes& cache = triangle_boxes(*g, acc, offset);
	const float* nodes = cache.nodes.begin();
	const float* boxes = cache.boxes.begin();
	const unsigned* entries = triangle_finder::entries(*g->triangle_finder);

	const Vector3 o = f;
	const Vector3 d = transform_without_translation(v, dir);
	auto test = [&](unsigned i) {
		const unsigned triangle = triangle_finder::extract_primitive(entries[i]);
		const unsigned material = triangle_finder::extract_material(entries[i]);
		const Vector3 p0 = acc.position(triangle, 0, offset), p1 = acc.position(triangle, 1, offset),
		              p2 = acc.position(triangle, 2, offset);
		float t = 0.0f;
		if (!intersect_ray_triangle(o, d, p0, p1, p2, &t) || !(t < best.t))
			return;
		// The finder's material index comes from data: one the mesh has no
		// material for names no surface, and the triangle is passed over.
		if (material >= mesh.materials().size())
			return;
		best.t = t;
		best.mesh = &mesh;
		best.material = material;
		best.p[0] = p0;
		best.p[1] = p1;
		best.p[2] = p2;
	};
	auto leaf = [&](unsigned first, unsigned end) {
		for (unsigned base = first - first % G; base < end; base += G) {
			unsigned lanes =
			    overlapping(boxes + size_t(base / G) * MeshGeometry::TriangleBoxes::GROUP_FLOATS, c, h);
			// Only the leaf's own entries, in order.
			if (base < first)
				lanes &= ~0u << (first - base);
			if (end - base < G)
				lanes &= (1u << (end - base)) - 1;
			for (; lanes; lanes &= lanes - 1)
				test(base + static_cast<unsigned>(__builtin_ctz(lanes)));
		}
	};
	// The walk of triangle_finder::find, four nodes tested at once: a group
	// of four leaves is gone through by its overlapping ones alone, as the
	// walk goes on to the next node after any leaf.
	const MeshTriangleFinder& finder = *g->triangle_finder;
	const triangle_finder::Node* n = triangle_finder::nodes(finder);
	const unsigned char* leaf_groups = cache.leaf_groups.begin();
	unsigned group = ~0u, hits = 0;
	for (unsigned i = 0; i < finder.n_aabb_nodes;) {
		if (i / G != group) {
			group = i / G;
			hits = overlapping(nodes + size_t(group) * MeshGeometry::TriangleBoxes::GROUP_FLOATS, c, h);
			if (i % G == 0 && group < cache.leaf_groups.size() && leaf_groups[group]) {
				for (; hits; hits &= hits - 1) {
					const triangle_finder::Node& l = n[i + static_cast<unsigned>(__builtin_ctz(hits))];
					leaf(static_cast<unsigned>(l.first), l.end);
				}
				i += G;
				continue;
			}
		}
		const bool hit = (hits >> (i % G) & 1u) != 0;
		if (hit && n[i].first >= 0)
			leaf(static_cast<unsigned>(n[i].first), n[i].end);
		if (!hit && n[i].first < 0)
			i = static_cast<unsigned>(-static_cast<int64_t>(n[i].first));
		else
			++i;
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
