/*
 * Works out sizes for pixel formats and swaps colour channels in place. block_size feeds
 * image_size for block-compressed formats and data_size for uncompressed ones; data_size hands
 * compressed formats to image_size. Several tests compare ranges of enum values, so the order of
 * PixelFormat matters as much as its names.
 */
#include "engine/image/image_format.h"

#include "engine/renderer/resources/texture.h"
#include "foundation/error/error.h"

#include <cstring>

namespace kelvaron {

namespace image_format_internal {

unsigned at_least(unsigned v, unsigned least) { return v < least ? least : v; }

bool block_compressed(ImageFormat::PixelFormat pf)
{
	// The second range takes in the E1 and AMD formats between its ends but leaves out PVR, which
	// image_size handles apart.
	return (pf >= ImageFormat::PF_BC1 && pf <= ImageFormat::PF_BC5) ||
	       (pf >= ImageFormat::PF_E2_RGB8 && pf <= ImageFormat::PF_E2_RG11);
}

}  // namespace image_format_internal

using namespace image_format_internal;

// Indexed by the enum's value, so the entries must stay in the enum's order.
const unsigned ImageFormat::bits_per_pixel[PF_NUM_FORMATS] = {
    32, 32, 16, 32, 4,  8,  8,  4,  4,  128,  // PF_R8G8B8A8 .. PF_R32G32B32A32F
    32, 64, 32, 16, 64, 16, 16, 32, 32, 8,    // PF_SHADOW_MAP .. PF_R8
    16, 8,  2,  2,  4,  4,  16, 16, 16, 16,   // PF_DEPTH16 .. PF_E1_RGB8
    4,  8,  8,  16, 16, 0,  0,                // PF_AMD_RGB .. FP_R32UNORM
};

unsigned ImageFormat::block_size(PixelFormat pf)
{
	switch (pf) {
	case PF_BC1:
	case PF_BC4:
	case PF_E2_RGB8:
	case PF_E2_RGB8A1:
	case PF_E1_RGB8:
	case PF_AMD_RGB:
	case PF_E2_R11:
		return 8;
	case PF_BC2:
	case PF_BC3:
	case PF_BC5:
	case PF_E2_RGBA8:
	case PF_AMD_RGBA_EXPLICIT:
	case PF_AMD_RGBA_INTERPOLATED:
	case PF_E2_RG11:
		return 16;
	default:
		// PF_UNKNOWN equals PF_NUM_FORMATS, so the test keeps it from reading past the table.
		return pf < PF_NUM_FORMATS ? bits_per_pixel[pf] / 8 : 0;
	}
}

unsigned ImageFormat::image_size(PixelFormat pf, unsigned w, unsigned h)
{
	switch (pf) {
	case PF_R8G8B8A8:
	case PF_R16G16B16A16F:
		return w * h * (bits_per_pixel[pf] / 8);
	case PF_R16UNORM:
		return (w * h * bits_per_pixel[pf]) >> 3;
	case PF_PVR_RGB_2BPP:
	case PF_PVR_RGBA_2BPP:
		// Small images are raised to the format's least size before the bits are counted: 8 x 8 at
		// 2 bits counts as 16 x 8, 256 bits or 32 bytes.
		return (at_least(w, 16) * at_least(h, 8) * bits_per_pixel[pf] + 7) >> 3;
	case PF_PVR_RGB_4BPP:
	case PF_PVR_RGBA_4BPP:
		return (at_least(w, 8) * at_least(h, 8) * bits_per_pixel[pf] + 7) >> 3;
	default:
		// Partly covered blocks count whole: 5 x 5 in BC1 takes 2 x 2 blocks of 8 bytes, 32 in
		// all. A zero side still counts one block.
		if (block_compressed(pf))
			return at_least((w + 3) / 4, 1) * at_least((h + 3) / 4, 1) * block_size(pf);
		KV_ERROR("Invalid texture format!");
		return 0;
	}
}

void ImageFormat::min_size(PixelFormat pf, unsigned* width, unsigned* height)
{
	unsigned w, h;
	switch (pf) {
	case PF_R8G8B8A8:
	case PF_BC1:
	case PF_BC2:
	case PF_BC3:
	case PF_R16G16B16A16F:
	case PF_AMD_RGB:
	case PF_AMD_RGBA_EXPLICIT:
	case PF_AMD_RGBA_INTERPOLATED:
		w = h = 1;
		break;
	case PF_BC4:
	case PF_BC5:
	case PF_E2_RGB8:
	case PF_E2_RGB8A1:
	case PF_E2_RGBA8:
	case PF_E1_RGB8:
	case PF_E2_R11:
	case PF_E2_RG11:
		w = h = 4;
		break;
	case PF_PVR_RGB_2BPP:
	case PF_PVR_RGBA_2BPP:
		w = 16;
		h = 8;
		break;
	case PF_PVR_RGB_4BPP:
	case PF_PVR_RGBA_4BPP:
		w = h = 8;
		break;
	default:
		KV_ERROR("Invalid texture format!");
		// Leaves before the stores below, as w and h have no value here.
		return;
	}
	*width = w;
	*height = h;
}

namespace image_format {

unsigned block_size(ImageFormat::PixelFormat pf) { return ImageFormat::block_size(pf); }

bool is_compressed(ImageFormat::PixelFormat pf)
{
	return (pf >= ImageFormat::PF_BC1 && pf <= ImageFormat::PF_BC5) ||
	       (pf >= ImageFormat::PF_PVR_RGB_2BPP && pf <= ImageFormat::PF_E2_RG11);
}

unsigned data_size(const ImageFormat::PixelFormat& pf, unsigned width, unsigned height)
{
	if (is_compressed(pf))
		return ImageFormat::image_size(pf, width, height);
	// Here block_size means bytes per pixel; this also serves formats such as PF_R32F, for which
	// image_size has no rule.
	return block_size(pf) * width * height;
}

unsigned data_size(const ImageFormat& f, unsigned level)
{
	return data_size(f.pixel_format, f.width << level, f.height << level);
}

void bgra_to_argb(TextureImage& image)
{
	const bool rgba = image.format.pixel_format == ImageFormat::PF_R8G8B8A8;
	KV_ASSERT_TEXT(rgba, "image.format.pixel_format == ImageFormat::PF_R8G8B8A8", "");
	if (!rgba)
		return;
	// Runs on across layers while width and height start again in each: the list holds all levels
	// of layer 0, then those of layer 1.
	unsigned surface = 0;
	for (unsigned layer = 0; layer < image.format.layers; ++layer) {
		unsigned w = image.format.width, h = image.format.height;
		for (unsigned level = 0; level < image.format.mip_levels; ++level) {
			// An image that lists fewer surfaces than its layers and levels
			// has nothing more to convert.
			if (surface >= image.surfaces.size()) {
				KV_ASSERT(surface < image.surfaces.size(), "Image has %u surfaces", image.surfaces.size());
				return;
			}
			unsigned char* p = image.surfaces[surface++];
			// Halving may reach 0, but a level is at least 1 wide and high: 5 x 3 goes on as 2 x
			// 1, then 1 x 1.
			w = at_least(w, 1);
			h = at_least(h, 1);
			const uint64_t n = uint64_t(w) * h;
			for (uint64_t i = 0; i < n; ++i, p += 4) {
				uint32_t v;
				memcpy(&v, p, 4);
				// Bytes 1 and 3 stay, 0 and 2 change places: 0xAABBCCDD becomes 0xAADDCCBB. A
				// second run restores the image.
				v = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
				memcpy(p, &v, 4);
			}
			w >>= 1;
			h >>= 1;
		}
	}
}

}  // namespace image_format

}  // namespace kelvaron
