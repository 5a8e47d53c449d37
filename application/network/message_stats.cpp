/*
 * Additions go into a running map; update copies it into the snapshot when the interval runs out.
 * Both sorted readers see only the snapshot, so their figures stand still between copies, while
 * running_total follows each add.
 */
#include "application/network/message_stats.h"

#include <algorithm>

namespace kelvaron {

MessageStats::MessageStats(Allocator& a, float update_interval)
    : _allocator(a), _update_interval(update_interval), _time_before_update(update_interval), _nodes(a), _snapshot(a)
{
}

void MessageStats::add(const char* name, unsigned bytes)
{
	Totals::value_type* it = _nodes.find(name);
	if (it != _nodes.end()) {
		it->second += bytes;
		return;
	}
	_nodes.insert(name, bytes);
	_nodes.sort();
}

void MessageStats::update(float dt)
{
	_time_before_update -= dt;
	if (_time_before_update >= 0.0f)
		return;
	// The overshoot is dropped: with an interval of 1.0, a dt of 1.5 leaves -0.5 and the countdown
	// restarts at 1.0, so one long frame publishes once.
	_time_before_update = _update_interval;
	_snapshot = _nodes;
	for (auto& entry : _nodes)
		entry.second = 0;
}

unsigned MessageStats::sorted_by_name(Vector<Node>& out) const
{
	out.clear();
	unsigned total = 0;
	for (const auto& entry : _snapshot) {
		Node& n = out.extend();
		n.name = entry.first.c_str();
		n.size = entry.second;
		total += entry.second;
	}
	return total;
}

unsigned MessageStats::sorted_by_size(Vector<Node>& out) const
{
	const unsigned total = sorted_by_name(out);
	std::sort(out.begin(), out.end(), ValueSorter());
	return total;
}

unsigned MessageStats::running_total(const char* name) const
{
	const Totals::value_type* it = _nodes.find(name);
	return it == _nodes.end() ? 0 : it->second;
}

}  // namespace kelvaron
