/*
 * Picks a tile mode from the surface type, after checking that the format suits it.
 */
#include "platform/gpu_address/gpu_address.h"

namespace platform::gpu_address {

int compute_surface_tile_mode(gnm::TileMode* out_tile_mode, SurfaceType surface_type, gnm::DataFormat format,
                              uint32_t num_fragments_per_pixel)
{
	// The fragment count is only range-checked, 1 to 8, and does not affect the mode. Every
	// failure leaves *out_tile_mode unwritten.
	if (out_tile_mode == nullptr || !format.is_valid() || num_fragments_per_pixel == 0 ||
	    num_fragments_per_pixel > 8)
		return STATUS_INVALID_ARGS;
	switch (surface_type) {
	case SURFACE_TYPE_COLOR_TARGET:
		if (format.is_block_compressed())
			return STATUS_INVALID_ARGS;
		*out_tile_mode = gnm::TILE_MODE_THIN_1D_THIN;
		return STATUS_SUCCESS;
	case SURFACE_TYPE_COLOR_TARGET_DISPLAYABLE:
		if (format.get_bytes_per_element() != 4)
			return STATUS_INVALID_ARGS;
		*out_tile_mode = gnm::TILE_MODE_DISPLAY_2D_THIN;
		return STATUS_SUCCESS;
	case SURFACE_TYPE_DEPTH_ONLY_TARGET:
		*out_tile_mode = gnm::TILE_MODE_DEPTH_1D_THIN;
		return STATUS_SUCCESS;
	// The same mode as a plain colour target, but block-compressed formats are allowed here.
	case SURFACE_TYPE_TEXTURE_FLAT:
		*out_tile_mode = gnm::TILE_MODE_THIN_1D_THIN;
		return STATUS_SUCCESS;
	}
	// Reached by surface_type values outside the cases above.
	return STATUS_INVALID_ARGS;
}

}  // namespace platform::gpu_address
