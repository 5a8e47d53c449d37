/*
 * Lays out curves in two passes: first the headers, whose key offsets are summed ahead from stride
 * and key count, then the keys themselves. Both passes take the stride from stride_of, so the
 * offsets match where the keys land.
 */
#include "tools/datagen/animation_curves_writer.h"

namespace datagen {

namespace animation_curves_writer_internal {

uint32_t tight_stride(const AnimationCurve& c)
{
	// A curve without keys still gets the 4 bytes of a lone time; otherwise the first key sets the
	// size for the whole curve.
	return c.keys.empty() ? 4 : static_cast<uint32_t>(4 * c.keys[0].size());
}

uint32_t stride_of(const AnimationCurve& c) { return c.stride ? c.stride : tight_stride(c); }

}  // namespace animation_curves_writer_internal

using namespace animation_curves_writer_internal;

Bytes animation_curves(const std::vector<AnimationCurve>& curves, int32_t marker)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(marker));
	put_u32(out, static_cast<uint32_t>(curves.size()));
	uint32_t offset = static_cast<uint32_t>(8 + 32 * curves.size());
	for (const AnimationCurve& c : curves) {
		const uint32_t stride = stride_of(c);
		put_u32(out, id32(c.object));
		put_u32(out, id32(c.parameter));
		put_f32(out, c.duration);
		put_u32(out, c.offset_field >= 0 ? static_cast<uint32_t>(c.offset_field) : offset);
		put_u32(out, c.num_samples_field >= 0 ? static_cast<uint32_t>(c.num_samples_field)
		                                      : static_cast<uint32_t>(c.keys.size()));
		put_u32(out, stride);
		put_u32(out, c.num_channels_field >= 0 ? static_cast<uint32_t>(c.num_channels_field)
		                                       : static_cast<uint32_t>(c.channel_types.size()));
		for (size_t i = 0; i < 4; ++i)
			put_u8(out, i < c.channel_types.size() ? static_cast<uint8_t>(c.channel_types[i]) : 0);
		// Advances even when offset_field replaced the written value. Of two curves, the first
		// with two 16-byte keys, the keys start at 72 and 104.
		offset += stride * static_cast<uint32_t>(c.keys.size());
	}
	for (const AnimationCurve& c : curves) {
		const uint32_t stride = stride_of(c);
		for (const std::vector<float>& key : c.keys) {
			const size_t start = out.size();
			for (float v : key)
				put_f32(out, v);
			// Brings the key to exactly one stride: 8 bytes at stride 12 gain 4 zeros, and a
			// longer key is cut.
			out.resize(start + stride, 0);
		}
	}
	return out;
}

}  // namespace datagen
