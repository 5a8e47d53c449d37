/*
 * Projects and measures geometry for decals: it clips triangles to the projection box, gives the
 * resulting vertices tangent frames, and prepares boxes that speed up queries on a mesh. The clip
 * planes match the space that calc_decal_projection maps into, so the two must change together.
 * Mesh positions are read through GeometryAccessor at the byte offset found by position_offset.
 * The boxes are built from the mesh's triangle finder on first use and kept in the mesh, in groups
 * that store each coordinate of several boxes side by side.
 */
#include "application/rendering/decal_geometry.h"

#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/triangle_finder.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvaron {

namespace decal_geometry {

namespace decal_geometry_internal {

// A point is kept while its dot product with each plane is positive, which with w = 1 means x and
// y between -1 and 1 and z between 0 and 1. For example, x = 0.5 gives 1.5 on the first plane and
// 0.5 on the second, so it passes both.
const Vector4 CLIP_PLANES[6] = {
    {1.0f, 0.0f, 0.0f, 1.0f},  {-1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f},
    {0.0f, -1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f},  {0.0f, 0.0f, -1.0f, 1.0f},
};

// Tangent directions shorter than this, once the part along the normal is removed, count as
// vanished.
constexpr float EPSILON = 0.0001f;

void push_triangle(Array<Vector4>& out, const Vector4& a, const Vector4& b, const Vector4& c)
{
	out.push_back(a);
	out.push_back(b);
	out.push_back(c);
}

// The triangles of `in` cut by one plane, appended to `out`.
void clip_by_plane(const Array<Vector4>& in, Array<Vector4>& out, const Vector4& plane)
{
	// The bound is written as t + 2 so that an empty list cannot wrap around and an incomplete
	// last triangle is ignored.
	for (unsigned t = 0; t + 2 < in.size(); t += 3) {
		const Vector4* v = &in[t];
		unsigned k = 0;
		// Finds the first corner inside the plane; a triangle with none is dropped.
		while (k < 3 && !inside(v[k], plane))
			++k;
		if (k == 3)
			continue;
		// Starting from the inside corner p leaves just four cases, decided by q and r. Each
		// triangle yields at most two.
		const Vector4& p = v[k];
		const Vector4& q = v[(k + 1) % 3];
		const Vector4& r = v[(k + 2) % 3];
		const bool q_in = inside(q, plane);
		const bool r_in = inside(r, plane);
		if (q_in && r_in) {
			push_triangle(out, v[0], v[1], v[2]);
		} else if (!q_in && !r_in) {
			push_triangle(out, p, intersection(p, q, plane), intersection(p, r, plane));
		} else if (!q_in) {
			const Vector4 pq = intersection(p, q, plane);
			push_triangle(out, p, pq, r);
			push_triangle(out, intersection(q, r, plane), pq, r);
		} else {
			// Only r is outside, leaving a piece with the corners p, q, a cut on q-r and a cut on
			// p-r. It is split along the line from q to the cut on p-r.
			const Vector4 pr = intersection(p, r, plane);
			push_triangle(out, p, q, pr);
			push_triangle(out, intersection(q, r, plane), pr, q);
		}
	}
}

// The axis the fallback frame starts from when both directions vanished.
Vector3 fallback_axis(const Vector3& n)
{
	const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
	if (ay <= ax)
		return az <= ay ? Vector3{0.0f, 0.0f, 1.0f} : Vector3{0.0f, 1.0f, 0.0f};
	return az <= ax ? Vector3{0.0f, 0.0f, 1.0f} : Vector3{1.0f, 0.0f, 0.0f};
}

// Makes tangent and binormal perpendicular to the normal and to each other, turning both evenly
// about their bisector instead of favouring one.
void orthogonal_frame(const Vector3& normal, Vector3& tangent, Vector3& binormal)
{
	const Vector3 n = normalize(normal);
	Vector3 t = normalize(tangent);
	Vector3 b = normalize(binormal);
	t = t - n * dot(n, t);
	b = b - n * dot(n, b);
	const bool t_ok = length(t) >= EPSILON;
	const bool b_ok = length(b) >= EPSILON;
	if (t_ok && b_ok) {
		t = normalize(t);
		b = normalize(b);
		Vector3 h = t + b;
		// Opposite directions add up to almost nothing, so t stands in for a bisector that could
		// not be normalized.
		h = length(h) < EPSILON ? t : normalize(h);
		const Vector3 c = cross(h, n);
		// The sign tells on which side of the bisector t lies, so a mirrored mapping stays
		// mirrored. With n = (0, 0, 1), t = (1, 0, 0) and b = (0, 1, 0), c points along (1, -1,
		// 0), the dot product is positive, and h + c and h - c give t and b back unchanged.
		if (dot(c, t) <= 0.0f) {
			t = normalize(h - c);
			b = normalize(h + c);
		} else {
			t = normalize(h + c);
			b = normalize(h - c);
		}
	} else if (t_ok) {
		b = cross(t, n);
	} else if (b_ok) {
		t = cross(b, n);
	} else {
		const Vector3 a = fallback_axis(n);
		t = normalize(a - n * dot(n, a));
		b = cross(n, t);
	}
	tangent = t;
	binormal = b;
}

}  // namespace decal_geometry_internal

using namespace decal_geometry_internal;

// A NaN coordinate in p fails both comparisons and leaves the box as it was.
void insert(AABB& box, const Vector3& p)
{
	box.min.x = p.x < box.min.x ? p.x : box.min.x;
	box.min.y = p.y < box.min.y ? p.y : box.min.y;
	box.min.z = p.z < box.min.z ? p.z : box.min.z;
	box.max.x = p.x > box.max.x ? p.x : box.max.x;
	box.max.y = p.y > box.max.y ? p.y : box.max.y;
	box.max.z = p.z > box.max.z ? p.z : box.max.z;
}

AABB triangle_aabb(const Vector3& a, const Vector3& b, const Vector3& c)
{
	// Starting from the first corner avoids the need for an empty box. A NaN in that corner stays
	// in the result, whereas one in b or c is ignored.
	AABB box{a, a};
	insert(box, b);
	insert(box, c);
	return box;
}

// Compares the distance between centres with the sum of the half sizes on each axis. Boxes that
// only touch count as overlapping: 0..1 and 1..2 have centres 1 apart and half sizes adding up to
// 1.
bool overlaps(const AABB& a, const AABB& b)
{
	const Vector3 ca = (a.min + a.max) * 0.5f, ha = (a.max - a.min) * 0.5f;
	const Vector3 cb = (b.min + b.max) * 0.5f, hb = (b.max - b.min) * 0.5f;
	// Written so that a NaN fails every comparison and so the test.
	return std::fabs(cb.x - ca.x) <= ha.x + hb.x && std::fabs(cb.y - ca.y) <= ha.y + hb.y &&
	       std::fabs(cb.z - ca.z) <= ha.z + hb.z;
}

// Keeps pointers into the mesh and copies nothing, so the mesh must outlive the accessor. Exactly
// one index pointer is set, and position uses that to tell the index width.
GeometryAccessor::GeometryAccessor(const MeshGeometry* g)
    : _geometry(g), _stride(g->vertex_stream.stride), _vdata(g->vertex_data.begin()), _indices16(nullptr),
      _indices32(nullptr)
{
	if (g->index_stream.format == IndexStream::INDEX32)
		_indices32 = reinterpret_cast<const unsigned int*>(g->triangle_indices.begin());
	else
		_indices16 = reinterpret_cast<const unsigned short*>(g->triangle_indices.begin());
}

// Looks up corner k (0 to 2) of triangle t, so triangle 4 with corner 2 reads index entry 14.
// Nothing is range checked. With a stride of 32 and an offset of 12, index 10 is read from byte
// 332.
Vector3 GeometryAccessor::position(unsigned t, unsigned k, unsigned offset) const
{
	const size_t entry = 3 * static_cast<size_t>(t) + k;
	// Index data is not necessarily aligned for its type inside the resource.
	unsigned index = 0;
	if (_indices32) {
		memcpy(&index, _indices32 + entry, 4);
	} else {
		unsigned short i16 = 0;
		memcpy(&i16, _indices16 + entry, 2);
		index = i16;
	}
	Vector3 p;
	memcpy(&p, _vdata + static_cast<size_t>(index) * _stride + offset, sizeof(p));
	return p;
}

// Adds up the sizes of the channels declared before the position, which relies on channels being
// packed in declaration order. The declaration must contain a position channel.
unsigned position_offset(const MeshGeometry& g)
{
	const VertexDeclaration& d = g.vertex_declaration;
	const unsigned n_channels = d.n_channels;
	unsigned offset = 0;
	unsigned c = 0;
	for (; c != n_channels; ++c) {
		if (d.channels[c].component == geometry::VC_POSITION)
			break;
		offset += geometry::channel_size(d.channels[c].type);
	}
	KV_ASSERT_TEXT(c != n_channels, "c!=n_channels", "");
	return offset;
}

namespace decal_geometry_internal {

using Boxes = MeshGeometry::TriangleBoxes;

// Zeros for a whole number of groups holding n boxes.
void make_groups(Array<float>& groups, unsigned n)
{
	// The count is rounded up to whole groups, so with groups of 4, five boxes take two groups and
	// the last three places stay zero.
	groups.resize((n + Boxes::GROUP - 1) / Boxes::GROUP * Boxes::GROUP_FLOATS);
	std::fill(groups.begin(), groups.end(), 0.0f);
}

void put_box(Array<float>& groups, unsigned i, const Vector3& centre, const Vector3& half)
{
	// Box i sits in place i % GROUP of its group, and its six values lie GROUP floats apart. With
	// groups of 4, box 6 is in group 1 and its centre y is float 6 of that group.
	float* group = groups.begin() + size_t(i / Boxes::GROUP) * Boxes::GROUP_FLOATS + i % Boxes::GROUP;
	const float values[6] = {centre.x, centre.y, centre.z, half.x, half.y, half.z};
	for (unsigned k = 0; k < 6; ++k)
		group[k * Boxes::GROUP] = values[k];
}

// Puts as coarse box k the box around boxes first .. end - 1 of `groups`
// (those `keep` takes): a centre C and half sizes H with H >= |c - C| + h,
// in real numbers, for each box's centre c and half size h on every axis.
// H is rounded up from double sums, widened by a part in 2^40 of the
// coordinates' size for their rounding and kept above 2^-100, so that the
// query's coarse test, which widens its side by a part in 2^16, passes
// wherever the boxes' own test passes for one of them (decal_material_query).
// A box with a NaN never passes its test and is left out; one with an
// infinite value makes a coarse box every segment without a NaN meets.
template <class Keep>
void put_coarse_box(Array<float>& coarse, unsigned k, const Array<float>& groups, unsigned first, unsigned end,
                    Keep&& keep)
{
	// The bounds start inside out, so the first accepted box sets both.
	double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
	bool any = false, unbounded = false;
	for (unsigned i = first; i < end; ++i) {
		if (!keep(i))
			continue;
		const float* group = groups.begin() + size_t(i / Boxes::GROUP) * Boxes::GROUP_FLOATS + i % Boxes::GROUP;
		bool nan = false, infinite = false;
		for (unsigned v = 0; v < 6; ++v) {
			nan = nan || std::isnan(group[v * Boxes::GROUP]);
			infinite = infinite || std::isinf(group[v * Boxes::GROUP]);
		}
		if (nan)
			continue;
		// An infinite box can put meaningless values into lo and hi, but the unbounded flag makes
		// the code below discard them.
		unbounded = unbounded || infinite;
		any = true;
		for (unsigned a = 0; a < 3; ++a) {
			const double c = group[a * Boxes::GROUP], h = group[(a + 3) * Boxes::GROUP];
			lo[a] = std::min(lo[a], c - h);
			hi[a] = std::max(hi[a], c + h);
		}
	}
	float centre[3] = {0.0f, 0.0f, 0.0f}, half[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
	for (unsigned a = 0; a < 3 && any && !unbounded; ++a) {
		centre[a] = static_cast<float>((lo[a] + hi[a]) * 0.5);
		const double size = std::max(std::fabs(lo[a]), std::fabs(hi[a]));
		// The centre was rounded to float and may no longer lie midway, so the half size is the
		// larger distance to either end. Bounds 0 and 4 give centre 2 and a half size just above
		// 2.
		const double h = std::max(hi[a] - centre[a], centre[a] - lo[a]) + size * 0x1p-40;
		half[a] = static_cast<float>(h);
		// The cast can round down. In the example it gives exactly 2, less than h, so the next
		// float up is taken to keep the boxes covered.
		if (static_cast<double>(half[a]) < h)
			half[a] = std::nextafter(half[a], HUGE_VALF);
		half[a] = std::max(half[a], 0x1p-100f);
		// Bounds that are finite as doubles can still overflow a float; the coarse box then
		// becomes the infinite one.
		if (!std::isfinite(centre[a]) || !std::isfinite(half[a]))
			unbounded = true;
	}
	if (unbounded)
		centre[0] = centre[1] = centre[2] = 0.0f, half[0] = half[1] = half[2] = HUGE_VALF;
	// Nothing it holds can pass: a NaN centre fails every test.
	if (!any)
		centre[0] = centre[1] = centre[2] = NAN, half[0] = half[1] = half[2] = 0.0f;
	put_box(coarse, k, {centre[0], centre[1], centre[2]}, {half[0], half[1], half[2]});
}

// Whole groups of leaves, cut into runs of up to four with a coarse box
// each; a group of leaves left alone keeps 1.
void make_leaf_runs(Boxes& cache, const triangle_finder::Node* nodes, unsigned n_nodes)
{
	// The division drops an incomplete last group, so it gets no entry in either table.
	const unsigned n_groups = n_nodes / Boxes::GROUP;
	cache.leaf_groups.resize(n_groups);
	cache.run_of_group.resize(n_groups);
	for (unsigned group = 0; group < n_groups; ++group) {
		bool leaves = true;
		for (unsigned k = 0; k < Boxes::GROUP; ++k)
			leaves = leaves && nodes[group * Boxes::GROUP + k].first >= 0;
		cache.leaf_groups[group] = leaves ? 1 : 0;
		// All bits set means that no run starts at this group.
		cache.run_of_group[group] = ~0u;
	}
	unsigned n_runs = 0;
	// The first pass only counts the runs so that their storage can be sized, and the second fills
	// it. Both must cut the groups in the same way.
	for (unsigned pass = 0; pass < 2; ++pass) {
		if (pass == 1)
			make_groups(cache.leaf_runs, n_runs);
		n_runs = 0;
		for (unsigned group = 0; group < n_groups;) {
			unsigned length = 0;
			// Six neighbouring leaf groups become runs of 4 and 2, while five become a run of 4
			// and a single group without a coarse box.
			while (length < 4 && group + length < n_groups && cache.leaf_groups[group + length])
				++length;
			if (length >= 2) {
				if (pass == 1) {
					// Only the first group of a run stores its length. The value stays nonzero and
					// the scan has already moved past it, so later runs are unaffected.
					cache.leaf_groups[group] = static_cast<unsigned char>(length);
					cache.run_of_group[group] = n_runs;
					put_coarse_box(cache.leaf_runs, n_runs, cache.nodes, group * Boxes::GROUP,
					               (group + length) * Boxes::GROUP, [](unsigned) { return true; });
				}
				++n_runs;
			}
			// A group that is not all leaves has length 0 and must still advance the scan by one,
			// or the loop would never end.
			group += length ? length : 1;
		}
	}
}

}  // namespace decal_geometry_internal

// The mesh must have a triangle finder. The returned reference points into the mesh's own cache.
const MeshGeometry::TriangleBoxes& triangle_boxes(const MeshGeometry& g, const GeometryAccessor& acc,
                                                  unsigned position_offset)
{
	using namespace decal_geometry_internal;
	Boxes& cache = g.triangle_boxes;
	const MeshTriangleFinder& finder = *g.triangle_finder;
	// The cache is valid for one finder, recognised by its address; another finder causes a full
	// rebuild.
	if (cache.finder == &finder)
		return cache;
	const triangle_finder::Node* nodes = triangle_finder::nodes(finder);
	const unsigned* entries = triangle_finder::entries(finder);
	make_groups(cache.nodes, finder.n_aabb_nodes);
	unsigned n_entries = 0;
	for (unsigned i = 0; i < finder.n_aabb_nodes; ++i) {
		const triangle_finder::Node& n = nodes[i];
		// As the finder's own test computes them.
		put_box(cache.nodes, i, {(n.min[0] + n.max[0]) * 0.5f, (n.min[1] + n.max[1]) * 0.5f, (n.min[2] + n.max[2]) * 0.5f},
		        {(n.max[0] - n.min[0]) * 0.5f, (n.max[1] - n.min[1]) * 0.5f, (n.max[2] - n.min[2]) * 0.5f});
		// A negative first marks a node that is not a leaf. The highest end among the leaves gives
		// the number of entries to store.
		if (n.first >= 0 && n.end > n_entries)
			n_entries = n.end;
	}
	make_leaf_runs(cache, nodes, finder.n_aabb_nodes);
	// Entries no leaf lists are never asked for; they keep zeros and stay
	// out of the coarse boxes.
	make_groups(cache.boxes, n_entries);
	Array<unsigned char> listed(cache.boxes.allocator());
	listed.resize(n_entries);
	std::fill(listed.begin(), listed.end(), static_cast<unsigned char>(0));
	for (unsigned i = 0; i < finder.n_aabb_nodes; ++i) {
		if (nodes[i].first < 0)
			continue;
		for (unsigned e = static_cast<unsigned>(nodes[i].first); e < nodes[i].end; ++e) {
			const unsigned t = triangle_finder::extract_primitive(entries[e]);
			const AABB box = triangle_aabb(acc.position(t, 0, position_offset), acc.position(t, 1, position_offset),
			                               acc.position(t, 2, position_offset));
			// Boxes are stored by entry position, not by triangle number, so a leaf's range of
			// entries is also its range of boxes.
			put_box(cache.boxes, e, (box.min + box.max) * 0.5f, (box.max - box.min) * 0.5f);
			listed[e] = 1;
		}
	}
	// Rounded up so that a partial last block is kept: with blocks of 8, 20 entries make 3 blocks
	// and the last covers entries 16 to 19.
	const unsigned n_blocks = (n_entries + Boxes::BLOCK - 1) / Boxes::BLOCK;
	make_groups(cache.blocks, n_blocks);
	for (unsigned b = 0; b < n_blocks; ++b)
		put_coarse_box(cache.blocks, b, cache.boxes, b * Boxes::BLOCK, std::min(n_entries, (b + 1) * Boxes::BLOCK),
		               [&](unsigned e) { return listed[e] != 0; });
	// Set only after all the tables are filled, since a match on this pointer makes later calls
	// skip the build.
	cache.finder = &finder;
	return cache;
}

// Scales the decal box into the clip range, with the box's z axis becoming clip y and its y axis
// becoming depth. Extents of (2, 4, 6) take the point (1, 2, 3) to (1, 1, 0.5). Each extent is a
// divisor and must not be zero.
Matrix4x4 calc_decal_projection(const Vector3& extents)
{
	Matrix4x4 m = matrix4x4_zero();
	element(m, 0, 0) = 2.0f / extents.x;
	element(m, 2, 1) = 2.0f / extents.z;
	element(m, 1, 2) = 1.0f / extents.y;
	element(m, 3, 3) = 1.0f;
	return m;
}

float dot4(const Vector4& p, const Vector4& plane)
{
	return (p.x * plane.x + p.y * plane.y) + (p.z * plane.z + p.w * plane.w);
}

// The strict comparison puts a point lying on the plane outside, along with any NaN.
bool inside(const Vector4& p, const Vector4& plane) { return dot4(p, plane) > 0.0f; }

// The two ends must lie on different sides of the plane, as clip_by_plane ensures; then da - db
// cannot be zero. Distances of 1 and -3 give s = 0.25, a quarter of the way from a to b. All four
// components are interpolated, w included.
Vector4 intersection(const Vector4& a, const Vector4& b, const Vector4& plane)
{
	const float da = dot4(a, plane);
	const float db = dot4(b, plane);
	const float s = da / (da - db);
	return a + (b - a) * s;
}

const Vector4* clip_planes() { return CLIP_PLANES; }

void clip_triangle(Array<Vector4>* out, const Vector4* triangle)
{
	Array<Vector4> scratch(out->allocator());
	// The corners are copied before the output is cleared, so the input triangle may itself lie in
	// that list.
	push_triangle(scratch, triangle[0], triangle[1], triangle[2]);
	Array<Vector4>* in = &scratch;
	Array<Vector4>* result = out;
	result->clear();
	for (unsigned i = 0; i < 6; ++i) {
		if (i > 0) {
			// The two lists swap roles for each further plane, and the new target is emptied
			// because it still holds the input of the previous step.
			Array<Vector4>* t = in;
			in = result;
			result = t;
			result->clear();
		}
		clip_by_plane(*in, *result, CLIP_PLANES[i]);
	}
	// Six planes: the last result is in the scratch list.
	if (result != out)
		*out = *result;
}

// Positions and texture coordinates must already be set; tangents and binormals are overwritten.
// Each triangle has its own three vertices, so no smoothing takes place between neighbours.
void generate_tangent_space(Vertex* vertices, unsigned triangles)
{
	const unsigned n = 3 * triangles;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Vector3> normals(ta);
	normals.resize(n);
	for (unsigned i = 0; i < n; ++i) {
		vertices[i].tangent = {0.0f, 0.0f, 0.0f};
		vertices[i].binormal = {0.0f, 0.0f, 0.0f};
		normals[i] = {0.0f, 0.0f, 0.0f};
	}
	for (unsigned t = 0; t < triangles; ++t) {
		Vertex* v = vertices + 3 * t;
		const Vector3 e1 = v[1].p - v[0].p, e2 = v[2].p - v[0].p;
		const float s1 = v[1].uv.x - v[0].uv.x, s2 = v[2].uv.x - v[0].uv.x;
		const float t1 = v[1].uv.y - v[0].uv.y, t2 = v[2].uv.y - v[0].uv.y;
		const float det = s1 * t2 - s2 * t1;
		// Texture coordinates that span no area give no direction to solve for, so the triangle
		// keeps its zero sums and the division below is avoided.
		if (det == 0.0f)
			continue;
		const float r = 1.0f / det;
		// Solves for the directions in which u and v grow along the surface. With uv steps of
		// (0.5, 0) and (0, 0.5), det is 0.25 and r is 4, so sdir is twice e1 and tdir twice e2.
		const Vector3 sdir = (e1 * t2 - e2 * t1) * r;
		const Vector3 tdir = (e2 * s1 - e1 * s2) * r;
		const Vector3 face = cross(e1, e2);
		for (unsigned k = 0; k < 3; ++k) {
			v[k].tangent = v[k].tangent + sdir;
			v[k].binormal = v[k].binormal + tdir;
			normals[3 * t + k] = normals[3 * t + k] + face;
		}
	}
	// Runs for each vertex, including those of skipped triangles, whose sums are still zero.
	for (unsigned i = 0; i < n; ++i)
		orthogonal_frame(normals[i], vertices[i].tangent, vertices[i].binormal);
}

}  // namespace decal_geometry

}  // namespace kelvaron
