#pragma once
// Pixel format and image description of textures and render targets, with the
// size arithmetic of the formats: bytes per pixel or per 4 x 4 block, bytes of
// one image and the smallest dimensions a format allows.

namespace kelvaron {

struct TextureImage;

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

	// Bits of one pixel of each format (of one texel of a compressed one).
	static const unsigned bits_per_pixel[PF_NUM_FORMATS];

	// Bytes of one pixel, or of one 4 x 4 block of a block-compressed format;
	// 0 for the PVR formats and for formats past the table.
	static unsigned block_size(PixelFormat pf);
	// Bytes of a w x h image. Formats without a rule report "Invalid texture
	// format!" and give 0.
	static unsigned image_size(PixelFormat pf, unsigned width, unsigned height);
	// The smallest dimensions of an image of the format; formats without a
	// rule report "Invalid texture format!" and store nothing.
	static void min_size(PixelFormat pf, unsigned* width, unsigned* height);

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

namespace image_format {

unsigned block_size(ImageFormat::PixelFormat pf);
bool is_compressed(ImageFormat::PixelFormat pf);
// Block size x width x height for uncompressed formats, the image size for
// compressed ones.
unsigned data_size(const ImageFormat::PixelFormat& pf, unsigned width, unsigned height);
// The data size of the format's pixel format at its width and height shifted
// left (not right) by `level`.
unsigned data_size(const ImageFormat& f, unsigned level);
// Exchanges the red and blue bytes of every pixel of every layer and level of
// an R8G8B8A8 image in place; the surfaces are visited layer by layer, level
// by level.
void bgra_to_argb(TextureImage& image);

}  // namespace image_format

}  // namespace kelvaron
