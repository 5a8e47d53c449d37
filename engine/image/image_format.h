#pragma once
// Pixel format and image description of textures and render targets. The size
// arithmetic of the formats comes with the texture resource.

namespace kelvaron {

struct ImageFormat {
	enum PixelFormat : unsigned {
		PF_R8G8B8A8 = 0,
		PF_R32F = 1,
		PF_R16I = 2,
		PF_DEPTH_STENCIL = 3,
		PF_BC1 = 4,
		PF_BC2 = 5,
		PF_BC3 = 6,
		PF_BC4 = 7,
		PF_BC5 = 8,
		PF_R32G32B32A32F = 9,
		PF_SHADOW_MAP = 10,
		PF_HDR_ACCUMULATION = 11,
		PF_BUFFER_32F = 12,
		PF_R16F = 13,
		PF_R16G16B16A16F = 14,
		PF_R16UNORM = 15,
		PF_R8G8 = 16,
		PF_R16G16UNORM = 17,
		PF_R16G16F = 18,
		PF_R8 = 19,
		PF_DEPTH16 = 20,
		PF_STENCIL8 = 21,
		PF_PVR_RGB_2BPP = 22,
		PF_PVR_RGBA_2BPP = 23,
		PF_PVR_RGB_4BPP = 24,
		PF_PVR_RGBA_4BPP = 25,
		PF_E2_RGB8 = 26,
		PF_E2_RGB8A1 = 27,
		PF_E2_RGBA8 = 28,
		PF_E1_RGB8 = 29,
		PF_AMD_RGB = 30,
		PF_AMD_RGBA_EXPLICIT = 31,
		PF_AMD_RGBA_INTERPOLATED = 32,
		PF_E2_R11 = 33,
		PF_E2_RG11 = 34,
		PF_R8G8B8A8S = 35,
		FP_R32UNORM = 36,
		PF_NUM_FORMATS = 37,
		PF_UNKNOWN = PF_NUM_FORMATS,
	};
	enum Type : unsigned { IMAGE2D = 0, IMAGE3D = 1, IMAGECUBE = 2, UNKNOWN = 3 };
	enum Validity : unsigned { STATIC = 0, UPDATABLE = 1 };

	// The sizes are left for the owner to set.
	ImageFormat() : pixel_format(PF_UNKNOWN), type(IMAGE2D), validity(STATIC) {}

	PixelFormat pixel_format;
	Type type;
	Validity validity;
	unsigned width;
	unsigned height;
	unsigned layers;
	unsigned mip_levels;
};
static_assert(sizeof(ImageFormat) == 28);

}  // namespace kelvaron
