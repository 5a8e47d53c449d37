/*
 * Makes navigation meshes and serialises them with a bounding-box tree for lookup.
 * strip_navigation_mesh lays out a simple row of squares, while polygonise_nav_level samples a
 * level's surfaces on a grid and links neighbouring cells whose edges meet in height. Either mesh
 * can go to navigation_mesh_blob, which computes the polygons' boxes, has build arrange them in a
 * tree and writes counts, polygons, vertices and nodes. Boxes and tree use x and y only; height
 * matters just for the links.
 */
#include "tools/datagen/navigation_mesh_writer.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

namespace datagen {

namespace navigation_mesh_writer_internal {

// Starts inverted, so the first point added sets both corners. A box passed to add must already
// hold a point, or its inverted corners would stretch this one over the whole float range.
struct Box {
	float lo[2] = {FLT_MAX, FLT_MAX};
	float hi[2] = {-FLT_MAX, -FLT_MAX};
	void add(float x, float y)
	{
		lo[0] = std::min(lo[0], x);
		lo[1] = std::min(lo[1], y);
		hi[0] = std::max(hi[0], x);
		hi[1] = std::max(hi[1], y);
	}
	void add(const Box& b)
	{
		add(b.lo[0], b.lo[1]);
		add(b.hi[0], b.hi[1]);
	}
};

// A value of 0 or more is a leaf's polygon. A negative one marks an inner node and is minus the
// index of the node after its subtree, where a search goes on when the box is missed.
struct TreeNode {
	Box box;
	int32_t skip_or_poly;
};

// Appends the subtree over items[first, last) in pre-order.
void build(std::vector<int>& items, size_t first, size_t last, const std::vector<Box>& boxes,
           std::vector<TreeNode>& out)
{
	// The node is kept by index, since the recursive calls grow `out` and may move its elements.
	// The range must not be empty; from two items up, both halves get at least one.
	const size_t at = out.size();
	out.push_back({});
	if (last - first == 1) {
		out[at] = {boxes[items[first]], items[first]};
		return;
	}
	Box all;
	for (size_t i = first; i < last; ++i)
		all.add(boxes[items[i]]);
	// Splits along the longer side; a tie goes to x.
	const int axis = all.hi[0] - all.lo[0] >= all.hi[1] - all.lo[1] ? 0 : 1;
	std::sort(items.begin() + first, items.begin() + last, [&](int a, int b) {
		// lo + hi is twice the centre, which sorts the same. Equal centres fall back to the index,
		// so the tree does not depend on how the sort treats ties.
		const float ca = boxes[a].lo[axis] + boxes[a].hi[axis], cb = boxes[b].lo[axis] + boxes[b].hi[axis];
		return ca != cb ? ca < cb : a < b;
	});
	const size_t middle = first + (last - first) / 2;
	build(items, first, middle, boxes, out);
	build(items, middle, last, boxes, out);
	out[at].box = all;
	// With both halves appended, the size is the index just past this subtree. For two polygons
	// the root is node 0, the leaves 1 and 2, and the root gets -3.
	out[at].skip_or_poly = -static_cast<int32_t>(out.size());
}

// Surfaces slope along y only. y is clamped to the surface, so a cell reaching past its end gets
// the end's height: from z 0 to 2 over y 0 to 4, y = 1 gives 0.5 and y = 5 gives 2.
float height(const NavLevel::Surface& s, float y)
{
	if (!(s.y1 > s.y0))
		return s.z0;
	const float t = (std::min(std::max(y, s.y0), s.y1) - s.y0) / (s.y1 - s.y0);
	return s.z0 + (s.z1 - s.z0) * t;
}

}  // namespace navigation_mesh_writer_internal

NavMesh strip_navigation_mesh(uint16_t squares)
{
	NavMesh m;
	const uint16_t row = uint16_t(squares + 1);
	for (int y = 0; y < 2; ++y)
		for (int x = 0; x < row; ++x)
			m.vertices.insert(m.vertices.end(), {float(x), float(y), 0});
	for (uint16_t i = 0; i < squares; ++i) {
		NavMeshPolygon p;
		// Corners run anticlockwise. With two squares a row has 3 vertices, and square 0 is 0, 1,
		// 4, 3.
		p.vertices = {i, uint16_t(i + 1), uint16_t(row + 1 + i), uint16_t(row + i)};
		// Neighbour k lies across the edge from corner k to the next one, and 0xFFFF marks an open
		// edge. Only the right and left edges can join here.
		p.neighbors = {0xFFFF, uint16_t(i + 1 < squares ? i + 1 : 0xFFFF), 0xFFFF, uint16_t(i > 0 ? i - 1 : 0xFFFF)};
		m.polygons.push_back(p);
	}
	return m;
}

Bytes navigation_mesh_blob(const NavMesh& mesh, const NavMeshFaults& faults)
{
	using namespace navigation_mesh_writer_internal;
	const size_t num_polygons = mesh.polygons.size(), num_vertices = mesh.vertices.size() / 3;
	std::vector<Box> boxes(num_polygons);
	for (size_t i = 0; i < num_polygons; ++i)
		for (uint16_t v : mesh.polygons[i].vertices)
			boxes[i].add(mesh.vertices[3 * v], mesh.vertices[3 * v + 1]);
	std::vector<TreeNode> tree;
	if (num_polygons) {
		std::vector<int> items(num_polygons);
		std::iota(items.begin(), items.end(), 0);
		build(items, 0, num_polygons, boxes, tree);
		// A skip target equal to the node count would point past the tree, so INT32_MIN replaces
		// it. This affects the root and also inner nodes that end the tree: with three polygons,
		// nodes 0 and 2 both held -5.
		for (TreeNode& n : tree)
			if (n.skip_or_poly == -static_cast<int32_t>(tree.size()))
				n.skip_or_poly = INT32_MIN;
	}

	Bytes out;
	// A negative fault keeps the true count. Only the count field changes; the data that follows
	// is written in full.
	auto count = [](int64_t fault, size_t n) { return uint32_t(fault >= 0 ? uint64_t(fault) : n); };
	put_u32(out, count(faults.num_polygons_field, num_polygons));
	put_u32(out, count(faults.num_vertices_field, num_vertices));
	put_u32(out, count(faults.num_bv_nodes_field, tree.size()));
	for (const NavMeshPolygon& p : mesh.polygons) {
		// Polygons have six fixed slots for vertices and six for neighbours, padded with 0xFFFF.
		// Vertices past the sixth are not written.
		for (size_t k = 0; k < 6; ++k)
			put_u16(out, k < p.vertices.size() ? p.vertices[k] : 0xFFFF);
		for (size_t k = 0; k < 6; ++k)
			put_u16(out, k < p.vertices.size() && k < p.neighbors.size() ? p.neighbors[k] : 0xFFFF);
	}
	for (float f : mesh.vertices)
		put_f32(out, f);
	for (const TreeNode& n : tree) {
		put_f32(out, n.box.lo[0]);
		put_f32(out, n.box.lo[1]);
		put_f32(out, n.box.hi[0]);
		put_f32(out, n.box.hi[1]);
		put_u32(out, static_cast<uint32_t>(n.skip_or_poly));
	}
	return out;
}

NavMesh polygonise_nav_level(const NavLevel& level, float cell)
{
	using namespace navigation_mesh_writer_internal;
	NavMesh mesh;
	if (level.surfaces.empty() || !(cell > 0))
		return mesh;
	Box bounds;
	for (const NavLevel::Surface& s : level.surfaces) {
		bounds.add(s.x0, s.y0);
		bounds.add(s.x1, s.y1);
	}
	// Rounding up covers the far edge: 10 units with cell 3 give 4 columns. The last one reaches
	// to 12, beyond every surface, and so stays empty.
	const int nx = int(std::ceil((bounds.hi[0] - bounds.lo[0]) / cell));
	const int ny = int(std::ceil((bounds.hi[1] - bounds.lo[1]) / cell));
	constexpr float EPS = 1e-4f;

	// Per cell: the surface it stands on, or -1.
	std::vector<int> ground(size_t(nx) * ny, -1);
	for (int iy = 0; iy < ny; ++iy) {
		for (int ix = 0; ix < nx; ++ix) {
			const float x0 = bounds.lo[0] + ix * cell, x1 = x0 + cell;
			const float y0 = bounds.lo[1] + iy * cell, y1 = y0 + cell;
			int top = -1;
			float top_height = -FLT_MAX;
			for (size_t i = 0; i < level.surfaces.size(); ++i) {
				const NavLevel::Surface& s = level.surfaces[i];
				// The margin leaves out surfaces that merely touch the cell's border, which
				// rounding could otherwise count as overlapping.
				if (!(s.x0 < x1 - EPS && x0 + EPS < s.x1 && s.y0 < y1 - EPS && y0 + EPS < s.y1))
					continue;
				const float h = std::max(height(s, y0), height(s, y1));
				// The highest surface wins, and at equal height the earlier one.
				if (h > top_height) {
					top = int(i);
					top_height = h;
				}
			}
			if (top < 0)
				continue;
			const NavLevel::Surface& s = level.surfaces[top];
			// The top surface must cover the whole cell. If it covers only part, the cell stays -1
			// even where a lower surface would fill it, so the edge of a raised block leaves a
			// gap.
			if (s.x0 <= x0 + EPS && x1 <= s.x1 + EPS && s.y0 <= y0 + EPS && y1 <= s.y1 + EPS)
				ground[size_t(iy) * nx + ix] = top;
		}
	}
	// Numbers follow the row order in which the loop below adds polygons, so a cell can link to a
	// neighbour that has not been added yet.
	std::vector<int> polygon_of(ground.size(), -1);
	int count = 0;
	for (size_t i = 0; i < ground.size(); ++i)
		if (ground[i] >= 0)
			polygon_of[i] = count++;
	// Each polygon brings four vertices and indices are 16-bit: 16383 cells need 65532 and pass,
	// 16384 give an empty mesh. The first test also keeps 4 * count from overflowing.
	if (count > 65535 || 4 * count > 65535)
		return mesh;

	// Corner heights of a cell: along its low y edge and its high y edge.
	auto low = [&](int ix, int iy) { return height(level.surfaces[ground[size_t(iy) * nx + ix]], bounds.lo[1] + iy * cell); };
	// Like `low`, this indexes the grid unchecked, so walkable must have accepted the cell first;
	// the && chains below see to that.
	auto high = [&](int ix, int iy) {
		return height(level.surfaces[ground[size_t(iy) * nx + ix]], bounds.lo[1] + (iy + 1) * cell);
	};
	auto walkable = [&](int ix, int iy) { return ix >= 0 && iy >= 0 && ix < nx && iy < ny && ground[size_t(iy) * nx + ix] >= 0; };
	auto same = [&](float a, float b) { return std::fabs(a - b) < EPS; };
	for (int iy = 0; iy < ny; ++iy) {
		for (int ix = 0; ix < nx; ++ix) {
			if (!walkable(ix, iy))
				continue;
			const float x0 = bounds.lo[0] + ix * cell, x1 = x0 + cell;
			const float y0 = bounds.lo[1] + iy * cell, y1 = y0 + cell;
			const float zl = low(ix, iy), zh = high(ix, iy);
			// Cells do not share vertices, even at equal corners. Adjacency is held by the
			// neighbour numbers alone.
			const uint16_t v = uint16_t(mesh.vertices.size() / 3);
			const float corners[4][3] = {{x0, y0, zl}, {x1, y0, zl}, {x1, y1, zh}, {x0, y1, zh}};
			for (const auto& c : corners)
				mesh.vertices.insert(mesh.vertices.end(), c, c + 3);
			auto link = [&](int jx, int jy, bool joins) {
				return walkable(jx, jy) && joins ? uint16_t(polygon_of[size_t(jy) * nx + jx]) : uint16_t(0xFFFF);
			};
			NavMeshPolygon p;
			p.vertices = {v, uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 3)};
			// Height is constant along x, so one comparison settles the edges at low and high y.
			// The side edges slope and must match at both ends; a step of EPS or more leaves the
			// edge open.
			p.neighbors = {
			    link(ix, iy - 1, walkable(ix, iy - 1) && same(high(ix, iy - 1), zl)),
			    link(ix + 1, iy, walkable(ix + 1, iy) && same(low(ix + 1, iy), zl) && same(high(ix + 1, iy), zh)),
			    link(ix, iy + 1, walkable(ix, iy + 1) && same(low(ix, iy + 1), zh)),
			    link(ix - 1, iy, walkable(ix - 1, iy) && same(low(ix - 1, iy), zl) && same(high(ix - 1, iy), zh)),
			};
			mesh.polygons.push_back(std::move(p));
		}
	}
	return mesh;
}

}  // namespace datagen
