#pragma once
// The property preference order: up to 32 property ids, most preferred first.

#include "foundation/resource/resource_locator.h"

namespace kelvaron {

struct PropertyArray {
	static constexpr unsigned MAX_PROPERTIES = 32;

	PropertyArray() : n(0), item() {}
	unsigned size() const { return n; }
	ResourceID& operator[](unsigned i) { return item[i]; }
	const ResourceID& operator[](unsigned i) const { return item[i]; }

	unsigned n;
	ResourceID item[MAX_PROPERTIES];
};

// The score of a variant under a preference order given as single-bit masks,
// least preferred first: the most preferred property present weighs most.
// INT32_MIN for a variant that needs a property that is not preferred. Only 31
// weights fit a positive signed score, so of 32 preferred properties the least
// preferred one adds nothing.
inline int property_score(unsigned property_mask, unsigned preference_mask, const unsigned* preferences, unsigned count)
{
	if (property_mask & ~preference_mask)
		return static_cast<int>(0x80000000u);
	unsigned first = count > 31 ? count - 31 : 0;
	int s = 0;
	for (unsigned i = first; i < count; ++i)
		if (preferences[i] & property_mask)
			s += 1 << (i - first);
	return s;
}

}  // namespace kelvaron
