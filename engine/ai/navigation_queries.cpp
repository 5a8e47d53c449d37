#include "engine/ai/navigation_mesh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kelvaron {

namespace navigation_queries_internal {

using navigation::Mesh;
using navigation::Polygon;

// Half the width of the band around each box that still lets a point in, so
// that a point on a box's edge is not lost to rounding.
constexpr float BOX_MARGIN = 0.001f;
// How much farther outside a neighbour than outside its own polygon a moving
// point may be and still be handed to the neighbour.
constexpr float NEIGHBOR_PREFERENCE = 0.1f;
constexpr double SMALLEST_NORMAL = 0.0001;

struct Plane {
	Vector3 a;
	Vector3 n;
};

Plane plane(const Mesh& mesh, const Polygon& p)
{
	const Vector3& a = mesh.local_vertex(p.vertices[0]);
	const Vector3& b = mesh.local_vertex(p.vertices[1]);
	const Vector3& c = mesh.local_vertex(p.vertices[2]);
	return Plane{a, cross(b - a, c - a)};
}

unsigned num_slots(const Polygon& p)
{
	unsigned n = 0;
	while (n < 6 && p.vertices[n] != navigation::NO_INDEX)
		++n;
	return n;
}

bool outside_edge(const Vector3& p, const Vector3& v, const Vector3& d, const Vector3& n)
{
	return dot(cross(p - v, d), n) > 0;
}

Vector2 distance_to_local_point(const Vector3& q, const Mesh& mesh, unsigned polygon)
{
	const Polygon& poly = mesh.polygon(polygon);
	const Plane pl = plane(mesh, poly);
	const Vector3 p = q + pl.n * (dot(pl.a - q, pl.n) / dot(pl.n, pl.n));
	float x = 0;
	for (unsigned k = 0, n = num_slots(poly); k < n; ++k) {
		const Vector3& v = mesh.local_vertex(poly.vertices[k]);
		const Vector3 d = mesh.local_vertex(poly.vertices[navigation::next_slot(poly, k)]) - v;
		if (!outside_edge(p, v, d, pl.n))
			continue;
		const float t = std::min(std::max(dot(p - v, d) / dot(d, d), 0.0f), 1.0f);
		x = std::max(x, length(v + d * t - p));
	}
	return vector2(x, length(q - p));
}

bool constrain_local_point_to_polygon(Vector3& q, const Mesh& mesh, unsigned polygon)
{
	const Polygon& poly = mesh.polygon(polygon);
	const Vector3 n = plane(mesh, poly).n;
	bool moved = false;
	// One pass: an edge already passed is not tested again, so a point far
	// beyond a sharp corner can end outside an earlier edge.
	for (unsigned k = 0, count = num_slots(poly); k < count; ++k) {
		const Vector3& v = mesh.local_vertex(poly.vertices[k]);
		const Vector3 d = mesh.local_vertex(poly.vertices[navigation::next_slot(poly, k)]) - v;
		if (!outside_edge(q, v, d, n))
			continue;
		q = v + d * (dot(q - v, d) / dot(d, d));
		moved = true;
	}
	return moved;
}

// The index of the node a walk goes to when `node` fails its test.
uint32_t escape(const navigation::BVNode& node, uint32_t i)
{
	// Negating in unsigned arithmetic turns the end marker into 2^31, past
	// every tree.
	return node.skip_or_poly >= 0 ? i + 1 : 0u - static_cast<uint32_t>(node.skip_or_poly);
}

}  // namespace navigation_queries_internal

namespace navigation {

Vector2 distance(const Vector3& point, const Mesh& mesh, unsigned polygon)
{
	return navigation_queries_internal::distance_to_local_point(mesh.to_local(point), mesh, polygon);
}

unsigned find_polygon(const Vector3& point, const Mesh& mesh)
{
	using namespace navigation_queries_internal;
	const Vector3 q = mesh.to_local(point);
	float best = FLT_MAX;
	unsigned result = NO_POLYGON;
	const uint32_t count = mesh.num_bv_tree_nodes();
	for (uint32_t i = 0; i < count;) {
		const BVNode& node = mesh.bv_tree_node(i);
		const BV& b = node.bv;
		const bool pass = b.bmin[0] < q.x + BOX_MARGIN && q.x - BOX_MARGIN < b.bmax[0] &&
		                  b.bmin[1] < q.y + BOX_MARGIN && q.y - BOX_MARGIN < b.bmax[1];
		if (!pass) {
			i = escape(node, i);
			continue;
		}
		if (node.skip_or_poly >= 0) {
			const Vector2 d = distance_to_local_point(q, mesh, static_cast<unsigned>(node.skip_or_poly));
			if (d.x + d.y < best) {
				best = d.x + d.y;
				result = static_cast<unsigned>(node.skip_or_poly);
			}
		}
		++i;
	}
	return result;
}

unsigned find_nearest_polygon(const Vector3& point, const Mesh& mesh)
{
	using namespace navigation_queries_internal;
	const Vector3 q = mesh.to_local(point);
	float best = FLT_MAX;
	unsigned result = NO_POLYGON;
	// The polygon under the point, when there is one, bounds the walk from
	// the start, so that it skips at once every box farther than that. The
	// walk's answer stays the first polygon in walk order at the smallest
	// distance: while the seed is the answer and its leaf is still ahead, a
	// box as far as the seed is entered and a leaf as near is taken.
	bool seed_ahead = false;
	const unsigned seed = find_polygon(point, mesh);
	if (seed != NO_POLYGON) {
		const Vector2 d = distance_to_local_point(q, mesh, seed);
		if (d.x + d.y < best) {
			best = d.x + d.y;
			result = seed;
			seed_ahead = true;
		}
	}
	const uint32_t count = mesh.num_bv_tree_nodes();
	for (uint32_t i = 0; i < count;) {
		const BVNode& node = mesh.bv_tree_node(i);
		const BV& b = node.bv;
		// In double, so that a point far off does not overflow to a distance
		// every box fails.
		const double dx = q.x < b.bmin[0] ? double(b.bmin[0]) - q.x : q.x > b.bmax[0] ? double(q.x) - b.bmax[0] : 0.0;
		const double dy = q.y < b.bmin[1] ? double(b.bmin[1]) - q.y : q.y > b.bmax[1] ? double(q.y) - b.bmax[1] : 0.0;
		const double box = std::sqrt(dx * dx + dy * dy);
		if (box > best || (box == best && !seed_ahead)) {
			i = escape(node, i);
			continue;
		}
		if (node.skip_or_poly >= 0) {
			const unsigned polygon = static_cast<unsigned>(node.skip_or_poly);
			const Vector2 d = distance_to_local_point(q, mesh, polygon);
			const float e = d.x + d.y;
			// A point so far off that every distance overflows still gets a
			// polygon; one that is not a number gets none.
			if (e < best || (seed_ahead && e == best) || (result == NO_POLYGON && !std::isnan(e))) {
				best = e;
				result = polygon;
				seed_ahead = false;
			}
		}
		++i;
	}
	return result;
}

Vector3 project_to_polygon(const Vector3& point, const Mesh& mesh, unsigned polygon)
{
	const Vector3 q = mesh.to_local(point);
	const navigation_queries_internal::Plane pl = navigation_queries_internal::plane(mesh, mesh.polygon(polygon));
	const float alpha = (dot(pl.n, pl.a) - dot(pl.n, q)) / dot(pl.n, pl.n);
	return mesh.to_global(q + pl.n * alpha);
}

bool constrain_to_polygon(Vector3& point, const Mesh& mesh, unsigned polygon)
{
	Vector3 q = mesh.to_local(point);
	const bool moved = navigation_queries_internal::constrain_local_point_to_polygon(q, mesh, polygon);
	point = mesh.to_global(q);
	return moved;
}

bool update_polygon(Vector3& point, Vector3& up, const Mesh& mesh, unsigned& polygon)
{
	using namespace navigation_queries_internal;
	bool collision = false;
	Vector3 q = mesh.to_local(point);
	const Vector2 d = distance_to_local_point(q, mesh, polygon);
	if (d.x > 0) {
		float best = d.x + NEIGHBOR_PREFERENCE;
		unsigned choice = polygon;
		const Polygon& p = mesh.polygon(polygon);
		for (unsigned k = 0; k < 6; ++k) {
			const uint16_t w = p.neighbors[k];
			if (w == NO_INDEX || mesh.is_obstructed(w))
				continue;
			const Vector2 dw = distance_to_local_point(q, mesh, w);
			if (dw.x < best) {
				best = dw.x;
				choice = w;
			}
		}
		polygon = choice;
		collision = constrain_local_point_to_polygon(q, mesh, polygon);
	}
	Vector3 n = plane(mesh, mesh.polygon(polygon)).n;
	const float l = length(n);
	n = static_cast<double>(l) >= SMALLEST_NORMAL ? n / l : Vector3{0, 0, 0};
	q = q + n * dot(plane(mesh, mesh.polygon(polygon)).a - q, n);
	point = mesh.to_global(q);
	up = mesh.to_global_without_translation(n);
	return collision;
}

}  // namespace navigation

}  // namespace kelvaron
