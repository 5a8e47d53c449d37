/*
 * Searches a navigation mesh for a route with A*, draws the last search as lines, and turns a
 * route into the portals between its polygons. Mesh::search raises the search id and passes the
 * mesh's records to astar::search, which treats a record with another id as untouched, so nothing
 * has to be cleared between searches. The records hold one search at a time, and
 * visualize_last_search reads what the latest one left there.
 */
#include "engine/ai/navigation_mesh.h"

#include "engine/scene/line_object.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kelvaron {

namespace navigation_search_internal {

struct HeapEntry {
	float estimate;
	int polygon;
};

// std::push_heap keeps the greatest on top; comparing with greater-than keeps
// the smallest estimate there.
struct SearchHeap {
	bool operator()(const HeapEntry& a, const HeapEntry& b) const { return a.estimate > b.estimate; }
};

}  // namespace navigation_search_internal

// Neighbour slot i lies across the edge from vertex slot i to the next slot, so a match gives the
// shared edge. Without one, the centroid of `from` stands in.
Vector3 astar::edge_midpoint(const navigation::MeshResource& mesh, int from, int to)
{
	const navigation::Polygon& p = mesh.polygons()[from];
	for (unsigned i = 0; i < 6; ++i) {
		if (p.neighbors[i] == to) {
			const Vector3& a = mesh.vertices()[p.vertices[i]];
			const Vector3& b = mesh.vertices()[p.vertices[navigation::next_slot(p, i)]];
			return (a + b) * 0.5f;
		}
	}
	return centroid(mesh, p);
}

// Returns true only when the end is taken off the heap; otherwise the path leads to the expanded
// polygon whose position is nearest the end. The path must come in empty, because the final
// reverse turns the whole array round. The start is not tested for obstruction.
bool astar::search(const navigation::MeshResource& mesh, navigation::MeshSearchData* records, uint32_t search_id,
                   const BitMask& obstructed, int start, Vector3 start_pos, int end, Vector3 end_pos,
                   const navigation::Mesh::SearchOptions& options, Array<int>& path)
{
	using namespace navigation_search_internal;
	Profile profile("navigation::search");
	const int32_t k = static_cast<int32_t>(search_id);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<HeapEntry> heap(ta);

	navigation::MeshSearchData& s = records[start];
	s.search_id = k;
	s.parent = -1;
	s.cost_of_getting_here = 0;
	s.pos = start_pos;
	s.closed = false;
	// A single entry is already a heap, so push_heap is not needed.
	heap.push_back(HeapEntry{length(start_pos - end_pos), start});

	bool found = false;
	int closest = -1;
	float closest_distance = FLT_MAX;
	unsigned closed = 0;
	while (!heap.empty() && closed < options.max_search_nodes) {
		std::pop_heap(heap.begin(), heap.end(), SearchHeap());
		const int u = heap.back().polygon;
		heap.pop_back();
		if (u == end) {
			found = true;
			closest = u;
			break;
		}
		navigation::MeshSearchData& ru = records[u];
		// A polygon is pushed again whenever a cheaper way to it turns up. The cheapest entry
		// comes out first and closes it; the older ones are dropped here without using up the
		// budget.
		if (ru.closed)
			continue;
		ru.closed = true;
		++closed;
		if (ru.cost_of_getting_here > options.max_distance)
			continue;
		const float h = length(ru.pos - end_pos);
		if (h < closest_distance) {
			closest = u;
			closest_distance = h;
		}
		const navigation::Polygon& p = mesh.polygons()[u];
		for (unsigned i = 0; i < 6; ++i) {
			const uint16_t w = p.neighbors[i];
			if (w == navigation::NO_INDEX || obstructed[w])
				continue;
			navigation::MeshSearchData& rw = records[w];
			if (rw.search_id != k) {
				rw.search_id = k;
				rw.cost_of_getting_here = FLT_MAX;
				rw.closed = false;
				// The position is fixed on first contact and kept when a cheaper parent turns up
				// later, so entries for one polygon differ only in cost. The end uses its exact
				// position, which makes its remaining distance 0.
				rw.pos = w == end ? end_pos : edge_midpoint(mesh, u, w);
			}
			if (rw.closed)
				continue;
			const float c = ru.cost_of_getting_here + length(ru.pos - rw.pos);
			if (c < rw.cost_of_getting_here) {
				rw.parent = u;
				rw.cost_of_getting_here = c;
				heap.push_back(HeapEntry{c + length(rw.pos - end_pos), w});
				std::push_heap(heap.begin(), heap.end(), SearchHeap());
			}
		}
	}
	// No polygon was expanded (a budget of 0, a negative cost limit or an end
	// position that is not a number): the path is the start alone.
	if (closest < 0) {
		path.push_back(start);
		return false;
	}
	// Parent links only ever point at polygons closed earlier, so this ends at
	// the start.
	for (int at = closest;; at = records[at].parent) {
		path.push_back(at);
		if (at == start || records[at].parent < 0)
			break;
	}
	std::reverse(path.begin(), path.end());
	return found;
}

void astar::visualize(const navigation::MeshResource& mesh, const navigation::MeshSearchData* records,
                      uint32_t search_id, int start, int end, LineObject& lines)
{
	constexpr uint32_t OUTLINE = 0x77000000u, PATH = 0xFFFFFF00u, EXPANDED = 0xFF0000FFu;
	const int32_t k = static_cast<int32_t>(search_id);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	BitMask on_path(ta);
	on_path.resize(mesh.num_polygons);
	if (end >= 0 && records[end].search_id == k) {
		// Bounded by the polygon count, so that a broken chain cannot loop.
		int at = end;
		for (unsigned steps = 0; at >= 0 && steps < mesh.num_polygons; ++steps) {
			on_path.set(static_cast<unsigned>(at), true);
			if (at == start)
				break;
			at = records[at].parent;
		}
	}
	const Vector3* v = mesh.vertices();
	for (unsigned i = 0; i < mesh.num_polygons; ++i) {
		const navigation::Polygon& p = mesh.polygons()[i];
		unsigned j = 1;
		for (; j < 6 && p.vertices[j] != navigation::NO_INDEX; ++j)
			lines.add(v[p.vertices[j - 1]], v[p.vertices[j]], OUTLINE);
		lines.add(v[p.vertices[j - 1]], v[p.vertices[0]], OUTLINE);
		const navigation::MeshSearchData& r = records[i];
		// The start has no parent and draws no link. Polygons that were queued but not expanded
		// take the EXPANDED colour too when they are off the path.
		if (r.search_id == k && r.parent >= 0)
			lines.add(records[r.parent].pos, r.pos, on_path[i] ? PATH : EXPANDED);
	}
}

namespace navigation {

void Mesh::visualize_last_search(LineObject& lines) const
{
	if (_last_search_start_node < 0 || _last_search_end_node < 0)
		return;
	astar::visualize(*_resource, _search_data.begin(), _search_id, _last_search_start_node, _last_search_end_node,
	                 lines);
}

bool Mesh::search(int start, const Vector3& start_pos, int end, const Vector3& end_pos, const SearchOptions& options,
                  Array<int>& path)
{
	_last_search_start_node = start;
	_last_search_start_pos = start_pos;
	_last_search_end_node = end;
	_last_search_end_pos = end_pos;
	++_search_id;
	const bool found = astar::search(*_resource, _search_data.begin(), _search_id, _obstruction_state, start, start_pos,
	                                 end, end_pos, options, path);
	// An unfinished search stops at the closest polygon, not the requested one. Storing the path's
	// last polygon lets the drawing mark the route that was returned.
	if (!path.empty())
		_last_search_end_node = path[path.size() - 1];
	return found;
}

bool Mesh::search(int start, int end, const SearchOptions& options, Array<int>& path)
{
	return search(start, centroid(static_cast<unsigned>(start)), end, centroid(static_cast<unsigned>(end)), options,
	              path);
}

// Writes one pair of vertex indices for each step, so `left` and `right` need room for n - 1
// entries: 3 polygons give 2 portals, and 1 gives 0. An empty path, or two polygons in a row that
// are not neighbours, returns 0xFFFFFFFF, with the pairs before the break already written.
uint32_t funnel(const Mesh& mesh, uint32_t n, const uint16_t* path, uint16_t* left, uint16_t* right)
{
	if (n == 0)
		return 0xFFFFFFFFu;
	for (uint32_t i = 1; i < n; ++i) {
		const Polygon& p = mesh.polygon(path[i - 1]);
		unsigned e = 6;
		for (unsigned k = 0; k < 6; ++k) {
			if (p.neighbors[k] == path[i]) {
				e = k;
				break;
			}
		}
		if (e == 6)
			return 0xFFFFFFFFu;
		right[i - 1] = p.vertices[e];
		left[i - 1] = p.vertices[next_slot(p, e)];
	}
	return n - 1;
}

}  // namespace navigation

}  // namespace kelvaron
