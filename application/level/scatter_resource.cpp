/*
 * Turns raw brush records into configurations and tests a section's counts, offsets and spawn
 * distances. configuration() copies the values without judging them, so check() has to pass first.
 */
#include "application/level/scatter_resource.h"

#include <cmath>
#include <cstdio>

namespace kelvaron::scatter_resource {

ScatterSystem::ScatterBrushConfiguration configuration(const ResourceBrush& rb)
{
	ScatterSystem::ScatterBrushConfiguration c;
	c.unit = IdString64(rb.unit);
	c.spawn_distance = rb.spawn_distance;
	c.unspawn_distance = rb.unspawn_distance;
	c.fade_method = static_cast<ScatterSystem::FadeMethod>(rb.fade_method);
	c.fade_range = rb.fade_range;
	c.fade_from = rb.fade_from;
	c.fade_to = rb.fade_to;
	c.pool_size = rb.pool_size;
	c.preheat_pool = (rb.preheat_pool & 1) != 0;
	c.user_setting_density = (rb.user_setting_density & 1) != 0;
	return c;
}

const char* check(const ScatterResource* bsr, size_t size)
{
	static thread_local char error[160];
	if (size < 4) {
		snprintf(error, sizeof(error), "brush count past the blob");
		return error;
	}
	const uint64_t n = num_brushes(bsr);
	// The size test above keeps size - 4 from wrapping, and the 64-bit n keeps the product from
	// doing so. Two brushes need 4 + 96 = 100 bytes.
	if (n * sizeof(ResourceBrush) > size - 4) {
		snprintf(error, sizeof(error), "%llu brushes run past the blob", static_cast<unsigned long long>(n));
		return error;
	}
	for (unsigned i = 0; i < n; ++i) {
		const ResourceBrush b = brush(bsr, i);
		if (b.fade_method > ScatterSystem::SCALE) {
			snprintf(error, sizeof(error), "brush %u: fade method %u", i, b.fade_method);
			return error;
		}
		// The brush's grid cells are twice its spawn distance wide.
		if (!std::isfinite(b.spawn_distance) || !(b.spawn_distance > 0.0f)) {
			snprintf(error, sizeof(error), "brush %u: spawn distance %g", i, static_cast<double>(b.spawn_distance));
			return error;
		}
		// The offset is tested first, as size - unit_offset would wrap otherwise. With 1000 bytes
		// and an offset of 900, three placements (96 bytes) fit and four (128) do not.
		if (uint64_t(b.unit_offset) > size || uint64_t(b.num_units) * sizeof(ResourceUnit) > size - b.unit_offset) {
			snprintf(error, sizeof(error), "brush %u: %u placements at %u run past the blob", i, b.num_units,
			         b.unit_offset);
			return error;
		}
	}
	return nullptr;
}

}  // namespace kelvaron::scatter_resource
