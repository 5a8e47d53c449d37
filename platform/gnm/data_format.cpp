/*
 * Answers size and channel questions about a packed data format from its surface format alone, and
 * builds formats with a default channel selection.
 */
#include "platform/gnm/data_format.h"

namespace platform::gnm {

// For the BC formats an element is a block of 4 x 4 texels, so BC1's 64 bits come to 4 per texel.
// 0 means the format has no size here.
uint32_t DataFormat::get_bits_per_element() const
{
	switch (get_surface_format()) {
	case SURFACE_FORMAT_8: return 8;
	case SURFACE_FORMAT_16:
	case SURFACE_FORMAT_8_8: return 16;
	case SURFACE_FORMAT_32:
	case SURFACE_FORMAT_16_16:
	case SURFACE_FORMAT_10_11_11:
	case SURFACE_FORMAT_11_11_10:
	case SURFACE_FORMAT_10_10_10_2:
	case SURFACE_FORMAT_2_10_10_10:
	case SURFACE_FORMAT_8_8_8_8: return 32;
	case SURFACE_FORMAT_32_32:
	case SURFACE_FORMAT_16_16_16_16: return 64;
	case SURFACE_FORMAT_32_32_32: return 96;
	case SURFACE_FORMAT_32_32_32_32: return 128;
	case SURFACE_FORMAT_BC1:
	case SURFACE_FORMAT_BC4: return 64;
	case SURFACE_FORMAT_BC2:
	case SURFACE_FORMAT_BC3:
	case SURFACE_FORMAT_BC5:
	case SURFACE_FORMAT_BC6:
	case SURFACE_FORMAT_BC7: return 128;
	default: return 0;
	}
}

bool DataFormat::is_block_compressed() const
{
	SurfaceFormat f = get_surface_format();
	// Relies on BC1 to BC7 being numbered consecutively in the enum.
	return f >= SURFACE_FORMAT_BC1 && f <= SURFACE_FORMAT_BC7;
}

uint32_t DataFormat::get_num_components() const
{
	switch (get_surface_format()) {
	case SURFACE_FORMAT_8:
	case SURFACE_FORMAT_16:
	case SURFACE_FORMAT_32:
	case SURFACE_FORMAT_BC4: return 1;
	case SURFACE_FORMAT_8_8:
	case SURFACE_FORMAT_16_16:
	case SURFACE_FORMAT_32_32:
	case SURFACE_FORMAT_BC5: return 2;
	case SURFACE_FORMAT_10_11_11:
	case SURFACE_FORMAT_11_11_10:
	case SURFACE_FORMAT_32_32_32:
	case SURFACE_FORMAT_BC1:
	case SURFACE_FORMAT_BC6: return 3;
	case SURFACE_FORMAT_INVALID: return 0;
	// Takes in BC2, BC3 and BC7 with the other four-channel formats, and also any value not
	// listed.
	default: return 4;
	}
}

DataFormat DataFormat::build(SurfaceFormat surface, TextureChannelType type)
{
	DataFormat f{0};
	// A provisional value without a channel selection, there so that get_num_components can read
	// the surface format.
	f.value = static_cast<uint32_t>(surface) | (static_cast<uint32_t>(type) << 8);
	TextureChannel select[4] = {TEXTURE_CHANNEL_X, TEXTURE_CHANNEL_Y, TEXTURE_CHANNEL_Z, TEXTURE_CHANNEL_W};
	unsigned n = f.get_num_components();
	// Missing colour channels read as 0 and a missing fourth as 1: two components give X, Y, 0, 1.
	for (unsigned i = n; i < 4; ++i)
		select[i] = i == 3 ? TEXTURE_CHANNEL_CONSTANT1 : TEXTURE_CHANNEL_CONSTANT0;
	return make(surface, type, select[0], select[1], select[2], select[3]);
}

DataFormat DataFormat::build(ZFormat z_format)
{
	switch (z_format) {
	case Z_FORMAT_16: return DATA_FORMAT_R16_UNORM;
	case Z_FORMAT_32_FLOAT: return DATA_FORMAT_R32_FLOAT;
	default: return DATA_FORMAT_INVALID;
	}
}

}  // namespace platform::gnm
