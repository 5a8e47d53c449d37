#include "engine/ai/box_prune.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kelvaron::box_prune {

void sphere_prune(const Vector<Vector3>& c, float r, int axis, Vector<CollisionPair>& pairs)
{
	Profile p("sphere_prune");
	StepProfile step;
	step.step("setup");
	if (axis < 0 || axis > 2)
		return;
	const unsigned axis2 = (static_cast<unsigned>(axis) + 1) % 3;
	const unsigned axis3 = (axis2 + 1) % 3;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<SortItem> items(ta);
	items.reserve(c.size() + 1);
	// A centre that is not finite would pass the sentinel or break the sort's
	// ordering: it is left out and so pairs with nothing.
	for (unsigned i = 0; i < c.size(); ++i) {
		const Vector3& v = c[i];
		if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
			continue;
		items.push_back(SortItem{element(v, static_cast<unsigned>(axis)), element(v, axis2), element(v, axis3), i});
	}
	const unsigned n = items.size();
	items.push_back(SortItem{FLT_MAX, 0.0f, 0.0f, 0});

	step.step("sort");
	std::sort(items.begin(), items.begin() + n);

	step.step("collide");
	const float d = 2.0f * r;
	const SortItem* first = items.begin();
	for (unsigned i = 0; i < n; ++i) {
		const SortItem& item1 = first[i];
		// Bounded by n as well: a window reaching FLT_MAX would not stop at the sentinel.
		for (unsigned j = i + 1; j < n && first[j].center - item1.center < d; ++j) {
			const SortItem& item2 = first[j];
			const float dc2 = item2.c2 - item1.c2;
			if (-d < dc2 && dc2 < d) {
				const float dc3 = item2.c3 - item1.c3;
				if (-d < dc3 && dc3 < d)
					pairs.push_back(CollisionPair(item1.index, item2.index));
			}
		}
	}
}

}  // namespace kelvaron::box_prune
