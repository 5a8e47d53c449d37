#pragma once
// The memory statistics: every registered allocator printed as a tree of who
// draws from whom, largest first, with same-named siblings merged into one line.

#include <cstddef>

namespace kelvaron {

class Allocator;
class StringStream;

namespace allocator_stats {

// Appends the tree text to out; nothing when there is no registry.
void print_stats(StringStream& out);

}  // namespace allocator_stats

namespace allocator_stats_internal {

struct MergeItem {
	const char* s;
	size_t count;
	size_t bytes;
	Allocator* is_parent;
	// Larger first.
	bool operator<(const MergeItem& o) const { return bytes > o.bytes; }
};

// n with its digits grouped by three ("1 234 567"), in one shared static buffer.
const char* sep(size_t n);

}  // namespace allocator_stats_internal

}  // namespace kelvaron
