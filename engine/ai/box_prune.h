#pragma once
// Candidate pairs among spheres of one common radius: the centres are sorted
// along one axis and a window of twice the radius sweeps the sorted list,
// keeping pairs whose bounding cubes overlap. Every overlapping pair is found;
// pairs that only nearly touch diagonally may be found too.

#include "foundation/collection/vector.h"
#include "foundation/math/vector3.h"

namespace kelvaron::box_prune {

struct CollisionPair {
	CollisionPair() {}
	CollisionPair(unsigned a, unsigned b) : i1(a), i2(b) {}
	unsigned i1;
	unsigned i2;
};

// Appends to `pairs` every pair of centres of `c` within 2r of each other on
// all three axes, sorting along `axis` (0 x, 1 y, 2 z). In a pair, i1 is the
// one that came first along the axis. Centres that are not finite take part
// in no pair; an axis outside 0 to 2 gives none.
void sphere_prune(const Vector<Vector3>& c, float r, int axis, Vector<CollisionPair>& pairs);

}  // namespace kelvaron::box_prune
