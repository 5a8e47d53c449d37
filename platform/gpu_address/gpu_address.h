#pragma once
// Stand-in for the graphics library's surface addressing: which tile mode a
// surface of a kind and format takes. Our surfaces are laid out linearly
// whatever the mode (see platform/gnm/descriptors.h); the modes name the kind.

#include "platform/gnm/descriptors.h"

#include <cstdint>

namespace platform::gpu_address {

enum SurfaceType : uint32_t {
	SURFACE_TYPE_COLOR_TARGET = 0,
	SURFACE_TYPE_COLOR_TARGET_DISPLAYABLE = 1,
	SURFACE_TYPE_DEPTH_ONLY_TARGET = 2,
	SURFACE_TYPE_TEXTURE_FLAT = 3,
};

constexpr int STATUS_SUCCESS = 0;
constexpr int STATUS_INVALID_ARGS = static_cast<int>(0x80D12001);

int compute_surface_tile_mode(gnm::TileMode* out_tile_mode, SurfaceType surface_type, gnm::DataFormat format,
                              uint32_t num_fragments_per_pixel);

}  // namespace platform::gpu_address
