/*
 * Reads, resets and merges mesh bounds; a run of unions that starts from the empty value ends in
 * the bounds of its inputs.
 */
#include "engine/geometry/bounding_volume.h"

#include "foundation/io/input_archive.h"

#include <cfloat>

namespace kelvaron {

void BoundingVolume::serialize(InputArchive& a)
{
	a & min.x;
	a & min.y;
	a & min.z;
	a & max.x;
	a & max.y;
	a & max.z;
	a & radius;
}

BoundingVolume bounding_volume_empty()
{
	return BoundingVolume{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}, 0.0f};
}

BoundingVolume bounding_volume_union(const BoundingVolume& a, const BoundingVolume& b)
{
	BoundingVolume r;
	// An empty operand drops out on each axis: the smaller of FLT_MAX and 2 is 2, and below, so is
	// the larger of -FLT_MAX and 2.
	r.min = {a.min.x < b.min.x ? a.min.x : b.min.x, a.min.y < b.min.y ? a.min.y : b.min.y,
	         a.min.z < b.min.z ? a.min.z : b.min.z};
	r.max = {a.max.x > b.max.x ? a.max.x : b.max.x, a.max.y > b.max.y ? a.max.y : b.max.y,
	         a.max.z > b.max.z ? a.max.z : b.max.z};
	r.radius = a.radius > b.radius ? a.radius : b.radius;
	return r;
}

}  // namespace kelvaron
