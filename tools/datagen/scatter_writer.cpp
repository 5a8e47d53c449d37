/*
 * Serializes scatter brushes in two passes, all records first and then all placements, with each
 * record's offset worked out before its placements are written.
 */
#include "tools/datagen/scatter_writer.h"

namespace datagen {

Bytes scatter_section(const std::vector<ScatterBrushRecord>& brushes)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(brushes.size()));
	// Two brushes of 3 and 1 placements get the offsets 100 and 196.
	uint32_t at = 4 + 48 * static_cast<uint32_t>(brushes.size());
	for (const ScatterBrushRecord& b : brushes) {
		put_u64(out, b.unit);
		put_f32(out, b.spawn_distance);
		put_f32(out, b.unspawn_distance);
		put_u32(out, b.fade_method);
		put_f32(out, b.fade_range);
		put_f32(out, b.fade_from);
		put_f32(out, b.fade_to);
		put_u32(out, b.pool_size);
		put_u8(out, b.preheat_pool ? 1 : 0);
		put_u8(out, b.user_setting_density ? 1 : 0);
		put_u16(out, 0);
		const uint32_t n = static_cast<uint32_t>(b.placements.size());
		put_u32(out, b.num_units >= 0 ? static_cast<uint32_t>(b.num_units) : n);
		put_u32(out, b.unit_offset >= 0 ? static_cast<uint32_t>(b.unit_offset) : at);
		// Advances by the real count even where a knob overrides the record, so later brushes'
		// offsets still match their data.
		at += 32 * n;
	}
	for (const ScatterBrushRecord& b : brushes) {
		for (const ScatterPlacementRecord& p : b.placements) {
			for (float f : p.pos)
				put_f32(out, f);
			put_u32(out, p.group);
			for (float f : p.rot)
				put_f32(out, f);
		}
	}
	return out;
}

}  // namespace datagen
