#include "foundation/memory/allocator_stats.h"

#include "foundation/collection/string_stream.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <algorithm>
#include <cstdio>

namespace kelvaron {

namespace allocator_stats_internal {

// One entry of the tree: `child` draws memory from `parent` (null for a root).
struct Edge {
	Allocator* parent;
	Allocator* child;
};

struct MoreAllocated {
	bool operator()(Allocator* a, Allocator* b) const { return a->total_allocated() > b->total_allocated(); }
};

const char* sep(size_t n)
{
	static char buffer[30];
	unsigned long m = n / 1000000, t = (n % 1000000) / 1000, u = n % 1000;
	if (m)
		snprintf(buffer, sizeof(buffer), "%lu %03lu %03lu", m, t, u);
	else if (t)
		snprintf(buffer, sizeof(buffer), "%lu %03lu", t, u);
	else
		snprintf(buffer, sizeof(buffer), "%lu", u);
	return buffer;
}

bool has_children(const Vector<Edge>& children, Allocator* a)
{
	for (const Edge& e : children)
		if (e.parent == a)
			return true;
	return false;
}

bool contains(const Vector<Allocator*>& set, Allocator* a)
{
	for (Allocator* x : set)
		if (x == a)
			return true;
	return false;
}

MergeItem& find(Vector<MergeItem>& items, const char* name, Allocator* parent)
{
	for (MergeItem& item : items)
		if (item.s == name && item.is_parent == parent)
			return item;
	items.push_back(MergeItem{name, 0, 0, parent});
	return items.back();
}

void print_children_recursively(StringStream& out, Allocator* parent, int depth, const Vector<Edge>& children, Vector<Allocator*>& printed)
{
	Allocator& ta = children.allocator();
	Vector<Allocator*> list(ta);
	for (const Edge& e : children)
		if (e.parent == parent)
			list.push_back(e.child);
	std::sort(list.begin(), list.end(), MoreAllocated());

	Vector<MergeItem> items(ta);
	for (Allocator* a : list) {
		if (contains(printed, a)) {
			out.indent(static_cast<unsigned>(depth * 4));
			out << "(";
			out << (a->name() ? a->name() : "");
			out << ")\n";
		} else {
			MergeItem& item = find(items, a->name(), has_children(children, a) ? a : nullptr);
			item.count += 1;
			item.bytes += a->total_allocated();
		}
		if (!contains(printed, a))
			printed.push_back(a);
	}
	std::sort(items.begin(), items.end());

	for (const MergeItem& item : items) {
		if (item.bytes < 1024)
			continue;
		out.indent(static_cast<unsigned>(depth * 4));
		out << (item.s ? item.s : "");
		if (item.count > 1) {
			char count[32];
			snprintf(count, sizeof(count), " * %lu", static_cast<unsigned long>(item.count));
			out << count;
		}
		out.indent(60);
		out << sep(item.bytes / 1024);
		out << " K\n";
		if (item.is_parent)
			print_children_recursively(out, item.is_parent, depth + 1, children, printed);
	}
}

}  // namespace allocator_stats_internal

using namespace allocator_stats_internal;

namespace allocator_stats {

void print_stats(StringStream& out)
{
	if (!memory_globals::has_allocator_registry())
		return;
	AllocatorRegistry& registry = memory_globals::allocator_registry();
	CriticalSectionHolder hold(registry.critical_section());
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());

	Vector<Edge> children(ta);
	Vector<Allocator*> backing(ta);
	for (Allocator* a = registry.first(); a; a = registry.next(a)) {
		backing.clear();
		a->backing_allocators(backing);
		if (backing.empty())
			children.push_back(Edge{nullptr, a});
		for (Allocator* b : backing)
			children.push_back(Edge{b, a});
	}
	Vector<Allocator*> printed(ta);
	print_children_recursively(out, nullptr, 0, children, printed);
}

}  // namespace allocator_stats

}  // namespace kelvaron
