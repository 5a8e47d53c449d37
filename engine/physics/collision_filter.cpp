/*
 * Reads a filter's two 64-bit group words from an input archive.
 */
#include "engine/physics/collision_filter.h"

#include "foundation/io/input_archive.h"

namespace kelvaron {

void CollisionFilter::serialize(InputArchive& a) { a & is & collides_with; }

}  // namespace kelvaron
