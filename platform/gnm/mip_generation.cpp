/*
 * Fills the lower mip levels of a colour surface on the processor, directly in the surface's
 * memory. generate_mips first reduces the format to an Element, which tells downsample how wide a
 * channel is and how to average it. It then goes down the levels, passing each viewed slice to
 * downsample with the layouts of the level above and the level to write. Each level written is the
 * source of the next, so the levels must be made in ascending order.
 */
#include "platform/gnm/mip_generation.h"

#include <cstring>

namespace platform::gnm {

namespace mip_generation_internal {

// NONE marks a format that cannot be averaged; generate_mips then returns before it writes
// anything.
enum class Channels { NONE, UNORM8, FLOAT32 };

struct Element {
	Channels kind;
	uint32_t channels;
};

// sRGB shares the UNORM8 path, so its bytes are averaged as stored, without conversion to linear
// light.
Element element_of(DataFormat format)
{
	const TextureChannelType type = format.get_texture_channel_type();
	const bool unorm8 = type == TEXTURE_CHANNEL_TYPE_UNORM || type == TEXTURE_CHANNEL_TYPE_SRGB;
	switch (format.get_surface_format()) {
	case SURFACE_FORMAT_8: return {unorm8 ? Channels::UNORM8 : Channels::NONE, 1};
	case SURFACE_FORMAT_8_8: return {unorm8 ? Channels::UNORM8 : Channels::NONE, 2};
	case SURFACE_FORMAT_8_8_8_8: return {unorm8 ? Channels::UNORM8 : Channels::NONE, 4};
	case SURFACE_FORMAT_32: return {type == TEXTURE_CHANNEL_TYPE_FLOAT ? Channels::FLOAT32 : Channels::NONE, 1};
	case SURFACE_FORMAT_32_32: return {type == TEXTURE_CHANNEL_TYPE_FLOAT ? Channels::FLOAT32 : Channels::NONE, 2};
	case SURFACE_FORMAT_32_32_32_32:
		return {type == TEXTURE_CHANNEL_TYPE_FLOAT ? Channels::FLOAT32 : Channels::NONE, 4};
	default: return {Channels::NONE, 0};
	}
}

// One level of one slice from the level above; a source one texel wide or
// high repeats its last row or column.
void downsample(const Element& e, const uint8_t* src, const SurfaceMip& s, uint8_t* dst, const SurfaceMip& d)
{
	const uint32_t size = e.kind == Channels::UNORM8 ? 1u : 4u;
	const uint32_t texel = size * e.channels;
	for (uint32_t y = 0; y < d.height; ++y) {
		// Clamping keeps every read inside the source: with 5 rows, y = 1 reads rows 2 and 3; with
		// 1 row, both are row 0.
		const uint32_t y0 = 2 * y < s.height ? 2 * y : s.height - 1;
		const uint32_t y1 = y0 + 1 < s.height ? y0 + 1 : y0;
		for (uint32_t x = 0; x < d.width; ++x) {
			const uint32_t x0 = 2 * x < s.width ? 2 * x : s.width - 1;
			const uint32_t x1 = x0 + 1 < s.width ? x0 + 1 : x0;
			// Widened before multiplying, so that offsets into large surfaces do not wrap at 32
			// bits.
			const uint8_t* q[4] = {src + (uint64_t(y0) * s.pitch + x0) * texel, src + (uint64_t(y0) * s.pitch + x1) * texel,
			                       src + (uint64_t(y1) * s.pitch + x0) * texel, src + (uint64_t(y1) * s.pitch + x1) * texel};
			uint8_t* out = dst + (uint64_t(y) * d.pitch + x) * texel;
			for (uint32_t c = 0; c < e.channels; ++c) {
				if (e.kind == Channels::UNORM8) {
					// Adding 2 rounds to nearest, halves up: 0, 0, 1, 1 gives 4 / 4 = 1, while 0,
					// 0, 0, 1 gives 3 / 4 = 0.
					out[c] = static_cast<uint8_t>((q[0][c] + q[1][c] + q[2][c] + q[3][c] + 2) / 4);
				} else {
					float v[4];
					for (int k = 0; k < 4; ++k)
						memcpy(&v[k], q[k] + 4 * c, 4);
					const float avg = (v[0] + v[1] + v[2] + v[3]) * 0.25f;
					memcpy(out + 4 * c, &avg, 4);
				}
			}
		}
	}
}

}  // namespace mip_generation_internal

using namespace mip_generation_internal;

bool generate_mips(const RenderTarget& target)
{
	if (!target.is_valid() || !target.get_base_address())
		return false;
	const DataFormat format = target.get_data_format();
	const Element e = element_of(format);
	if (e.kind == Channels::NONE)
		return false;
	uint8_t* base = static_cast<uint8_t*>(target.get_base_address());
	const uint32_t w = target.get_surface_width(), h = target.get_surface_height(), n = target.get_num_slices();
	uint32_t last = target.get_last_array_slice_index();
	// A view may name slices past the end of the surface; only those that exist are processed.
	if (last >= n)
		last = n - 1;
	for (uint32_t level = 1; level < target.get_num_mip_levels(); ++level) {
		const SurfaceMip s = surface_layout::mip(format, w, h, n, level - 1);
		const SurfaceMip d = surface_layout::mip(format, w, h, n, level);
		for (uint32_t slice = target.get_base_array_slice_index(); slice <= last; ++slice)
			downsample(e, base + s.offset + s.slice_size * slice, s, base + d.offset + d.slice_size * slice, d);
	}
	// Also true for a surface with a single level, where there was nothing to write.
	return true;
}

}  // namespace platform::gnm
