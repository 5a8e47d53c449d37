#include "engine/ai/navigation_mesh.h"

#include "foundation/collection/hash_map.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace kelvaron {

namespace navigation_merge_internal {

using navigation::BV;
using navigation::BVNode;
using navigation::NO_INDEX;
using navigation::Polygon;

constexpr const char* SYSTEM = "Navigation";
constexpr uint32_t END_OF_CHAIN = 0xFFFFFFFFu;

struct Edgeref {
	uint32_t mesh;
	uint32_t polygon;
	uint32_t vi;
};

Edgeref edgeref(uint32_t mesh, uint32_t polygon, uint32_t slot) { return Edgeref{mesh, polygon, slot}; }

struct WeldEdge {
	Edgeref edge;
	Vector3 p1;
	Vector3 p2;
	uint32_t next_in_hash_chain;
};

// Cell coordinates saturate, so that a vertex far out shares the edge cell
// rather than converting out of range; the distance test still tells such
// edges apart.
int32_t cell_coordinate(double f)
{
	if (!(f > -2147483648.0))
		return INT32_MIN;
	if (!(f < 2147483647.0))
		return INT32_MAX;
	return static_cast<int32_t>(f);
}

uint64_t cell_key(int64_t x, int64_t y)
{
	return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
}

// The cell of the 2 x 2 block around a point that lies below it on one axis:
// the block reaches towards the side of the cell the point is nearer to.
int64_t base_cell(double f)
{
	const double fl = std::floor(f);
	const int64_t c = cell_coordinate(fl);
	return f - fl >= 0.5 ? c : c - 1;
}

void weld_edges(const Array<Edgeref>& open_edges, Array<Polygon>& polygons, const Array<Vector3>& vertices,
                float tolerance)
{
	const float limit = tolerance * tolerance;
	const float cell = tolerance >= 0.1f ? 2 * tolerance : 0.2f;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<WeldEdge> stored(ta);
	HashMap<uint64_t, uint32_t> grid(ta);
	for (const Edgeref& e : open_edges) {
		Polygon& p = polygons[e.polygon];
		Vector3 p1 = vertices[p.vertices[e.vi]];
		Vector3 p2 = vertices[p.vertices[navigation::next_slot(p, e.vi)]];
		if (p1.x > p2.x)
			std::swap(p1, p2);
		const float dx = p1.x - p2.x;
		unsigned runs = dx * dx <= limit ? 2 : 1;
		Vector3 q1 = p1, q2 = p2;
		bool welded = false;
		while (!welded && runs-- > 0) {
			const int64_t bx = base_cell(double(q1.x) / cell), by = base_cell(double(q1.y) / cell);
			for (int64_t x = bx; x <= bx + 1 && !welded; ++x) {
				for (int64_t y = by; y <= by + 1 && !welded; ++y) {
					for (uint32_t i = grid.get(cell_key(x, y), END_OF_CHAIN); i != END_OF_CHAIN;
					     i = stored[i].next_in_hash_chain) {
						const WeldEdge& w = stored[i];
						if (w.edge.mesh == e.mesh || !(distance_squared(q1, w.p1) < limit) ||
						    !(distance_squared(q2, w.p2) < limit))
							continue;
						p.neighbors[e.vi] = static_cast<uint16_t>(w.edge.polygon);
						polygons[w.edge.polygon].neighbors[w.edge.vi] = static_cast<uint16_t>(e.polygon);
						welded = true;
					}
				}
			}
			std::swap(q1, q2);
		}
		if (welded)
			continue;
		const uint64_t key = cell_key(cell_coordinate(std::floor(double(p1.x) / cell)),
		                              cell_coordinate(std::floor(double(p1.y) / cell)));
		stored.push_back(WeldEdge{e, p1, p2, grid.get(key, END_OF_CHAIN)});
		grid[key] = stored.size() - 1;
	}
}

struct BVConstructionTreeNode {
	BVConstructionTreeNode* left = nullptr;
	BVConstructionTreeNode* right = nullptr;
	BVConstructionTreeNode* parent = nullptr;
	BV bv;
	int polygon = -1;
	// The number of nodes in the subtree, worked out when it is flattened.
	uint32_t size = 1;
	// The order the nodes were made in: of two pairings of equal area, the
	// partner made first wins.
	uint32_t order = 0;
};

struct PriorityQueueItem {
	BVConstructionTreeNode* node;
	BVConstructionTreeNode* other;
	// In double: the box of vertices far apart overflows a float's area, and
	// no pair would then ever be smaller than "no pair".
	double area;
	// Inverted, so that the standard heap keeps the smallest area on top.
	bool operator<(const PriorityQueueItem& o) const { return area > o.area; }
};

BV union_of(const BV& a, const BV& b)
{
	BV u;
	u.bmin[0] = std::min(a.bmin[0], b.bmin[0]);
	u.bmin[1] = std::min(a.bmin[1], b.bmin[1]);
	u.bmax[0] = std::max(a.bmax[0], b.bmax[0]);
	u.bmax[1] = std::max(a.bmax[1], b.bmax[1]);
	return u;
}

double area(const BV& b) { return (double(b.bmax[0]) - b.bmin[0]) * (double(b.bmax[1]) - b.bmin[1]); }

double centre_x(const BV& b) { return (double(b.bmin[0]) + b.bmax[0]) * 0.5; }

// The nodes without a parent, sorted by the centres of their boxes along x,
// so that the search for a node's best partner walks out from the node and
// stops where every node further out must give a larger box: the union of
// two boxes is at least as wide as the distance of their centres plus half
// the node's width, and at least as high as the node. Nodes made since the
// last sort wait in a short list that every search reads whole; nodes that
// found a parent stay in place until the next sort and are passed over.
class OpenNodes {
  public:
	struct Entry {
		double centre;
		BVConstructionTreeNode* node;
	};

	explicit OpenNodes(Allocator& a) : _sorted(a), _recent(a) {}

	void add(BVConstructionTreeNode* n)
	{
		_recent.push_back(Entry{centre_x(n->bv), n});
		if (_recent.size() >= RECENT_LIMIT)
			sort();
	}

	void sort()
	{
		unsigned kept = 0;
		for (const Entry& e : _sorted)
			if (!e.node->parent)
				_sorted[kept++] = e;
		_sorted.resize(kept);
		for (const Entry& e : _recent)
			if (!e.node->parent)
				_sorted.push_back(e);
		_recent.clear();
		std::sort(_sorted.begin(), _sorted.end(), [](const Entry& a, const Entry& b) { return a.centre < b.centre; });
	}

	// The partner giving the smallest box, the first made of equal ones.
	PriorityQueueItem best_pairing(BVConstructionTreeNode* node) const
	{
		PriorityQueueItem best{node, nullptr, HUGE_VAL};
		for (const Entry& e : _recent)
			consider(node, e.node, best);
		const double centre = centre_x(node->bv);
		const double half_width = (double(node->bv.bmax[0]) - node->bv.bmin[0]) * 0.5;
		const double height = double(node->bv.bmax[1]) - node->bv.bmin[1];
		const Entry* first = _sorted.begin();
		const Entry* last = _sorted.end();
		const Entry* at = std::lower_bound(first, last, centre,
		                                   [](const Entry& e, double c) { return e.centre < c; });
		for (const Entry* e = at; e != last; ++e) {
			if (beyond(e->centre - centre, half_width, height, best.area))
				break;
			consider(node, e->node, best);
		}
		for (const Entry* e = at; e != first;) {
			--e;
			if (beyond(centre - e->centre, half_width, height, best.area))
				break;
			consider(node, e->node, best);
		}
		return best;
	}

  private:
	static constexpr unsigned RECENT_LIMIT = 64;

	// True when every box of a partner this far along x is larger than the
	// best; the margin keeps rounding from passing over a box of equal area.
	static bool beyond(double distance, double half_width, double height, double best)
	{
		return (distance + half_width) * height > best + best * 1e-9;
	}

	static void consider(BVConstructionTreeNode* node, BVConstructionTreeNode* other, PriorityQueueItem& best)
	{
		if (other == node || other->parent)
			return;
		const double a = area(union_of(node->bv, other->bv));
		if (a < best.area || (a == best.area && best.other && other->order < best.other->order)) {
			best.other = other;
			best.area = a;
		}
	}

	Array<Entry> _sorted;
	Array<Entry> _recent;
};

BVConstructionTreeNode* make_bv_tree(Allocator& a, const Polygon* polygons, uint32_t num_polygons,
                                     const Vector3* vertices)
{
	Array<BVConstructionTreeNode*> nodes(a);
	nodes.reserve(2 * num_polygons);
	OpenNodes open(a);
	for (uint32_t i = 0; i < num_polygons; ++i) {
		BVConstructionTreeNode* leaf = a.make_new<BVConstructionTreeNode>();
		const Polygon& p = polygons[i];
		leaf->bv.bmin[0] = leaf->bv.bmin[1] = FLT_MAX;
		leaf->bv.bmax[0] = leaf->bv.bmax[1] = -FLT_MAX;
		for (unsigned k = 0; k < 6 && p.vertices[k] != NO_INDEX; ++k) {
			const Vector3& v = vertices[p.vertices[k]];
			leaf->bv.bmin[0] = std::min(leaf->bv.bmin[0], v.x);
			leaf->bv.bmin[1] = std::min(leaf->bv.bmin[1], v.y);
			leaf->bv.bmax[0] = std::max(leaf->bv.bmax[0], v.x);
			leaf->bv.bmax[1] = std::max(leaf->bv.bmax[1], v.y);
		}
		leaf->polygon = static_cast<int>(i);
		leaf->order = i;
		nodes.push_back(leaf);
		open.add(leaf);
	}
	open.sort();
	Array<PriorityQueueItem> queue(a);
	for (uint32_t i = 0; i < num_polygons; ++i) {
		queue.push_back(open.best_pairing(nodes[i]));
		std::push_heap(queue.begin(), queue.end());
	}
	while (queue.size() > 1) {
		std::pop_heap(queue.begin(), queue.end());
		const PriorityQueueItem item = queue.back();
		queue.pop_back();
		if (item.node->parent)
			continue;
		const PriorityQueueItem check = open.best_pairing(item.node);
		if (check.other && check.other == item.other) {
			BVConstructionTreeNode* inner = a.make_new<BVConstructionTreeNode>();
			inner->left = item.node;
			inner->right = item.other;
			inner->bv = union_of(item.node->bv, item.other->bv);
			inner->order = nodes.size();
			item.node->parent = item.other->parent = inner;
			nodes.push_back(inner);
			open.add(inner);
			queue.push_back(PriorityQueueItem{inner, nullptr, area(inner->bv)});
		} else {
			queue.push_back(check);
		}
		std::push_heap(queue.begin(), queue.end());
	}
	// Every node but one has a parent by now; climbing from any leaf finds it.
	BVConstructionTreeNode* root = nodes[0];
	while (root->parent)
		root = root->parent;
	return root;
}

// Pre-order without recursion: a tree of thousands of polygons can be as deep
// as it is wide. An inner node escapes to the first node after its subtree;
// one whose subtree reaches the end keeps the end marker.
void bv_tree_to_array(Allocator& a, BVConstructionTreeNode* root, Array<BVNode>& out)
{
	struct Pending {
		BVConstructionTreeNode* node;
		uint32_t index;
	};
	Array<Pending> stack(a);
	Array<Pending> inner(a);
	stack.push_back(Pending{root, 0});
	while (!stack.empty()) {
		BVConstructionTreeNode* n = stack.back().node;
		stack.pop_back();
		BVNode record;
		record.bv = n->bv;
		record.skip_or_poly = navigation::ESCAPE_TO_END;
		const uint32_t i = out.size();
		if (!n->left) {
			record.skip_or_poly = n->polygon;
		} else {
			inner.push_back(Pending{n, i});
			stack.push_back(Pending{n->right, 0});
			stack.push_back(Pending{n->left, 0});
		}
		out.push_back(record);
	}
	// Children follow their parent in pre-order, so going backwards sizes
	// every subtree before the node above it.
	for (unsigned j = inner.size(); j-- > 0;) {
		BVConstructionTreeNode* n = inner[j].node;
		n->size = 1 + n->left->size + n->right->size;
	}
	for (const Pending& p : inner) {
		const uint32_t end = p.index + p.node->size;
		if (end < out.size())
			out[p.index].skip_or_poly = -static_cast<int32_t>(end);
	}
}

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace navigation_merge_internal

namespace navigation {

MeshResource* merge(Allocator& a, unsigned count, const MeshResource** meshes, const Matrix4x4* tms,
                    const MergeOptions& options)
{
	using namespace navigation_merge_internal;
	Profile scope("NavigationMesh::merge");
	StepProfile profile;
	profile.step("data");

	uint64_t total_vertices = 0, total_polygons = 0;
	for (unsigned m = 0; m < count; ++m) {
		total_vertices += meshes[m]->num_vertices;
		total_polygons += meshes[m]->num_polygons;
	}
	if (total_vertices > MAX_ELEMENTS || total_polygons > MAX_ELEMENTS) {
		logging::error(SYSTEM,
		               "Cannot merge navigation meshes: %llu vertices and %llu polygons pass the limit of %u of each.",
		               static_cast<unsigned long long>(total_vertices), static_cast<unsigned long long>(total_polygons),
		               MAX_ELEMENTS);
		return nullptr;
	}

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Vector3> vertices(ta);
	Array<Polygon> polygons(ta);
	Array<BVNode> tree(ta);
	Array<Edgeref> open_edges(ta);
	vertices.reserve(static_cast<unsigned>(total_vertices));
	polygons.reserve(static_cast<unsigned>(total_polygons));
	for (unsigned m = 0; m < count; ++m) {
		const MeshResource& r = *meshes[m];
		const uint16_t vo = static_cast<uint16_t>(vertices.size());
		const uint16_t po = static_cast<uint16_t>(polygons.size());
		for (unsigned i = 0; i < r.num_vertices; ++i) {
			const Vector3 v = transform(tms[m], r.vertices()[i]);
			// A vertex that is not finite would never fall in a weld cell
			// nor bound a box.
			if (!finite(v)) {
				logging::error(SYSTEM, "Cannot merge navigation meshes: vertex %u of mesh %u is not finite once placed.",
				               i, m);
				return nullptr;
			}
			vertices.push_back(v);
		}
		for (unsigned i = 0; i < r.num_polygons; ++i) {
			Polygon p = r.polygons()[i];
			for (unsigned s = 0; s < 6; ++s) {
				if (p.vertices[s] != NO_INDEX)
					p.vertices[s] = static_cast<uint16_t>(p.vertices[s] + vo);
				if (p.neighbors[s] != NO_INDEX)
					p.neighbors[s] = static_cast<uint16_t>(p.neighbors[s] + po);
				else if (p.vertices[s] != NO_INDEX)
					open_edges.push_back(edgeref(m, po + i, s));
			}
			polygons.push_back(p);
		}
	}

	profile.step("weld");
	weld_edges(open_edges, polygons, vertices, options.vertex_merge_tolerance);

	profile.step("bvtree");
	if (!polygons.empty()) {
		TempAllocatorWithStackBuffer<256> tree_allocator(memory_globals::thread_pool());
		BVConstructionTreeNode* root = make_bv_tree(tree_allocator, polygons.begin(), polygons.size(), vertices.begin());
		bv_tree_to_array(tree_allocator, root, tree);
	}

	profile.step("copy");
	const uint64_t size = resource_size(polygons.size(), vertices.size(), tree.size());
	unsigned char* blob = static_cast<unsigned char*>(a.allocate(static_cast<uint32_t>(size), 4));
	MeshResource header;
	header.num_polygons = polygons.size();
	header.num_vertices = vertices.size();
	header.num_bv_nodes = tree.size();
	memcpy(blob, &header, sizeof(header));
	unsigned char* at = blob + sizeof(header);
	if (!polygons.empty())
		memcpy(at, polygons.begin(), sizeof(Polygon) * polygons.size());
	at += sizeof(Polygon) * polygons.size();
	if (!vertices.empty())
		memcpy(at, vertices.begin(), sizeof(Vector3) * vertices.size());
	at += sizeof(Vector3) * vertices.size();
	if (!tree.empty())
		memcpy(at, tree.begin(), sizeof(BVNode) * tree.size());
	return reinterpret_cast<MeshResource*>(blob);
}

}  // namespace navigation

}  // namespace kelvaron
