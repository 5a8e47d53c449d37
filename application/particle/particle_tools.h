#pragma once
// Small pieces the particle operators and visualizers share: the ten-key
// curves they read from effects (one implementation with the story curves),
// and the comparison that orders particle indices by a value of each.

#include "application/story/story_curves.h"
#include "foundation/collection/array.h"

namespace kelvaron {

// True when particle a's value is above b's, so that sorting indices with it
// puts the largest value first (the farthest particle, for depths).
struct SortByValues {
	explicit SortByValues(const Array<float>& values) : values(values) {}
	bool operator()(unsigned a, unsigned b) const { return values[a] > values[b]; }
	const Array<float>& values;
};

}  // namespace kelvaron
