#pragma once
// Bytes added up per message kind name, with a snapshot of the totals published
// every interval: the game session keeps several (upload and download per
// object, object type, message type and remote call) for the performance HUD.
// No lock: the owner serialises additions and reads.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/functors.h"
#include "foundation/collection/sort_map.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class Allocator;

class MessageStats {
public:
	struct Node {
		DynamicString name;
		unsigned size;
		explicit Node(Allocator& a) : name(a), size(0) {}
	};
	// Larger totals first; no order among equal ones.
	struct ValueSorter {
		bool operator()(const Node& a, const Node& b) const { return a.size > b.size; }
	};

	MessageStats(Allocator& a, float update_interval);

	void set_update_interval(float interval) { _update_interval = interval; }
	float update_interval() const { return _update_interval; }
	void add(const char* name, unsigned bytes);
	// When the interval has passed, the running totals become the snapshot and
	// restart at 0; the names stay listed.
	void update(float dt);
	// out becomes the snapshot in name order; returns its byte total.
	unsigned sorted_by_name(Vector<Node>& out) const;
	// The same, larger totals first.
	unsigned sorted_by_size(Vector<Node>& out) const;

	// The running total of a name, 0 when it was never added.
	unsigned running_total(const char* name) const;

private:
	using Totals = SortMap<DynamicString, unsigned, less>;

	Allocator& _allocator;
	float _update_interval;
	float _time_before_update;
	Totals _nodes;
	Totals _snapshot;
};

}  // namespace kelvaron
