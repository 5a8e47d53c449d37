#include "application/rendering/decal_material_query.h"

#include "application/rendering/decal_geometry.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/triangle_finder.h"
#include "engine/material/material.h"
#include "engine/material/material_template.h"
#include "engine/scene/mesh_object.h"

#include <algorithm>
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

using CachedBoxes = MeshGeometry::TriangleBoxes;

// x / |x|, or the zero vector when |x| is below 0.0001 or not a number: a
// triangle too large for its normal to be computed reports none.
inline Vector3 direction(const Vector3& x)
{
	const float l = length(x);
	if (!(static_cast<double>(l) >= 0.0001))
		return {0.0f, 0.0f, 0.0f};
	return x / l;
}

// The boxes of a group of four (MeshGeometry::TriangleBoxes) that overlap
// the box of centre c and half size h, one bit each: the test of overlaps,
// and of the finder's walk, on the same values, four at once. The coarse
// boxes' test widens its side by a part in 2^16 over the rounding of both
// tests, so that it passes wherever the test of a box it holds passes.
template <bool COARSE>
inline unsigned overlapping(const float* group, const __m128 c[3], const __m128 h[3])
{
	constexpr unsigned G = CachedBoxes::GROUP;
	const __m128 sign = _mm_set1_ps(-0.0f);
	__m128 hx = _mm_add_ps(_mm_loadu_ps(group + 3 * G), h[0]);
	__m128 hy = _mm_add_ps(_mm_loadu_ps(group + 4 * G), h[1]);
	__m128 hz = _mm_add_ps(_mm_loadu_ps(group + 5 * G), h[2]);
	if (COARSE) {
		const __m128 widen = _mm_set1_ps(1.0f + 0x1p-16f);
		hx = _mm_mul_ps(hx, widen);
		hy = _mm_mul_ps(hy, widen);
		hz = _mm_mul_ps(hz, widen);
	}
	const __m128 x = _mm_cmple_ps(_mm_andnot_ps(sign, _mm_sub_ps(c[0], _mm_loadu_ps(group))), hx);
	const __m128 y = _mm_cmple_ps(_mm_andnot_ps(sign, _mm_sub_ps(c[1], _mm_loadu_ps(group + G))), hy);
	const __m128 z = _mm_cmple_ps(_mm_andnot_ps(sign, _mm_sub_ps(c[2], _mm_loadu_ps(group + 2 * G))), hz);
	return static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(_mm_and_ps(x, y), z)));
}

inline const float* group_at(const Array<float>& groups, unsigned i)
{
	return groups.begin() + size_t(i / CachedBoxes::GROUP) * CachedBoxes::GROUP_FLOATS;
}

// The bit of coarse box k, testing its group of four when the last test was
// of another group.
struct CoarseBits {
	unsigned group = ~0u;
	unsigned bits = 0;
	bool hit(const Array<float>& coarse, unsigned k, const __m128 c[3], const __m128 h[3])
	{
		if (k / CachedBoxes::GROUP != group) {
			group = k / CachedBoxes::GROUP;
			bits = overlapping<true>(group_at(coarse, k), c, h);
		}
		return (bits >> (k % CachedBoxes::GROUP) & 1u) != 0;
	}
};

// Triangles are taken in the finder's order, leaf by leaf, and tested by
// their boxes against the segment's before any vertex is read: most of a
// leaf's triangles lie beside a thin segment, and most blocks of sixteen
// and runs of leaves too.
void cast_mesh(const MeshObject& mesh, const Vector3& from, const Vector3& to, const Vector3& dir, Hit& best)
{
	constexpr unsigned G = CachedBoxes::GROUP, B = CachedBoxes::BLOCK;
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
	const CachedBoxes& cache = triangle_boxes(*g, acc, offset);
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
	// Blocks of sixteen entries four at a time, those of the leaf alone.
	auto leaf = [&](unsigned first, unsigned end) {
		const unsigned first_block = first / B, end_block = (end + B - 1) / B;
		for (unsigned quad = first_block - first_block % G; quad < end_block; quad += G) {
			unsigned blocks = overlapping<true>(group_at(cache.blocks, quad), c, h);
			if (quad < first_block)
				blocks &= ~0u << (first_block - quad);
			if (end_block - quad < G)
				blocks &= (1u << (end_block - quad)) - 1;
			for (; blocks; blocks &= blocks - 1) {
				const unsigned block = quad + static_cast<unsigned>(__builtin_ctz(blocks));
				const unsigned lo = std::max(first, block * B), hi = std::min(end, block * B + B);
				for (unsigned base = lo - lo % G; base < hi; base += G) {
					unsigned lanes = overlapping<false>(group_at(cache.boxes, base), c, h);
					// Only the leaf's own entries, in order.
					if (base < lo)
						lanes &= ~0u << (lo - base);
					if (hi - base < G)
						lanes &= (1u << (hi - base)) - 1;
					for (; lanes; lanes &= lanes - 1)
						test(base + static_cast<unsigned>(__builtin_ctz(lanes)));
				}
			}
		}
	};
	// The walk of triangle_finder::find, four nodes tested at once: a group
	// of four leaves is gone through by its overlapping ones alone, and a run
	// of such groups not at all when its coarse box is missed, as the walk
	// goes on to the next node after any leaf.
	const MeshTriangleFinder& finder = *g->triangle_finder;
	const triangle_finder::Node* n = triangle_finder::nodes(finder);
	const unsigned char* leaf_groups = cache.leaf_groups.begin();
	CoarseBits runs;
	unsigned group = ~0u, hits = 0;
	for (unsigned i = 0; i < finder.n_aabb_nodes;) {
		if (i % G == 0 && i / G < cache.leaf_groups.size() && leaf_groups[i / G]) {
			const unsigned length = leaf_groups[i / G];
			if (length > 1 && !runs.hit(cache.leaf_runs, cache.run_of_group[i / G], c, h)) {
				i += length * G;
				continue;
			}
			for (unsigned lanes = overlapping<false>(group_at(cache.nodes, i), c, h); lanes; lanes &= lanes - 1) {
				const triangle_finder::Node& l = n[i + static_cast<unsigned>(__builtin_ctz(lanes))];
				leaf(static_cast<unsigned>(l.first), l.end);
			}
			i += G;
			continue;
		}
		if (i / G != group) {
			group = i / G;
			hits = overlapping<false>(group_at(cache.nodes, i), c, h);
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
	const Vector3 dir = direction(to - from);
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
		const Vector3 n = direction(cross(best.p[0] - best.p[1], best.p[0] - best.p[2]));
		*normal = transform_without_translation(best.mesh->node().world(), n);
	}
}

}  // namespace decal_material_query

}  // namespace kelvaron
