/*
 * Packs a complete element layout into one 32-bit word and takes it apart again. DataFormat::make
 * joins the three parts by shifts at compile time, which is how the named constants below are
 * made, and the accessors undo it with matching shifts and masks. The element queries turn the
 * surface part into bits, bytes and block sides, from which the surface layout code computes
 * pitches, offsets and sizes. Descriptors store just the raw value and wrap it in a DataFormat
 * again when asked, so the bit positions must stay the same on both sides.
 */
#pragma once
// Stand-in for the graphics library's 32-bit format descriptor: how the
// elements of a texture, render target or buffer are stored (surface format),
// how their channels read (channel type) and which stored channel feeds each of
// x, y, z and w (swizzle).
//
//   bits  0-7   surface format (SurfaceFormat)
//   bits  8-11  channel type (TextureChannelType)
//   bits 12-23  four 3-bit channel selects, x first (TextureChannel)
//
// The value 0 is the invalid format. Packed surface formats name their fields
// from the highest bits down: in 10_11_11 the first component is the low 11 bits.

#include <cstdint>

namespace platform::gnm {

// The codes share the low byte of the word, so a new one must stay below 256 or get_surface_format
// would cut it off. The numbering has a gap between 14 and 35, so the codes can't serve as a dense
// table index.
enum SurfaceFormat : uint32_t {
	SURFACE_FORMAT_INVALID = 0,
	SURFACE_FORMAT_8 = 1,
	SURFACE_FORMAT_16 = 2,
	SURFACE_FORMAT_8_8 = 3,
	SURFACE_FORMAT_32 = 4,
	SURFACE_FORMAT_16_16 = 5,
	SURFACE_FORMAT_10_11_11 = 6,
	SURFACE_FORMAT_11_11_10 = 7,
	SURFACE_FORMAT_10_10_10_2 = 8,
	SURFACE_FORMAT_2_10_10_10 = 9,
	SURFACE_FORMAT_8_8_8_8 = 10,
	SURFACE_FORMAT_32_32 = 11,
	SURFACE_FORMAT_16_16_16_16 = 12,
	SURFACE_FORMAT_32_32_32 = 13,
	SURFACE_FORMAT_32_32_32_32 = 14,
	SURFACE_FORMAT_BC1 = 35,
	SURFACE_FORMAT_BC2 = 36,
	SURFACE_FORMAT_BC3 = 37,
	SURFACE_FORMAT_BC4 = 38,
	SURFACE_FORMAT_BC5 = 39,
	SURFACE_FORMAT_BC6 = 40,
	SURFACE_FORMAT_BC7 = 41,
};

// Held in four bits, so no code may exceed 15. The values skip 6 and 8 and must not be renumbered
// as a plain sequence.
enum TextureChannelType : uint32_t {
	TEXTURE_CHANNEL_TYPE_UNORM = 0,
	TEXTURE_CHANNEL_TYPE_SNORM = 1,
	TEXTURE_CHANNEL_TYPE_USCALED = 2,
	TEXTURE_CHANNEL_TYPE_SSCALED = 3,
	TEXTURE_CHANNEL_TYPE_UINT = 4,
	TEXTURE_CHANNEL_TYPE_SINT = 5,
	TEXTURE_CHANNEL_TYPE_FLOAT = 7,
	TEXTURE_CHANNEL_TYPE_SRGB = 9,
};

// Buffers name the same formats and channel types.
using BufferFormat = SurfaceFormat;
using BufferChannelType = TextureChannelType;
// The buffer names are aliases of the same enum types, so these constants can be passed to
// DataFormat::make without a cast.
constexpr BufferFormat BUFFER_FORMAT_16_16_16_16 = SURFACE_FORMAT_16_16_16_16;
constexpr BufferFormat BUFFER_FORMAT_32_32_32_32 = SURFACE_FORMAT_32_32_32_32;
constexpr BufferChannelType BUFFER_CHANNEL_TYPE_FLOAT = TEXTURE_CHANNEL_TYPE_FLOAT;

// Each select takes three bits. Values 0 and 1 yield a constant instead of stored data, while 4 to
// 7 pick the first to fourth stored channel; 2 and 3 have no name here.
enum TextureChannel : uint32_t {
	TEXTURE_CHANNEL_CONSTANT0 = 0,
	TEXTURE_CHANNEL_CONSTANT1 = 1,
	TEXTURE_CHANNEL_X = 4,
	TEXTURE_CHANNEL_Y = 5,
	TEXTURE_CHANNEL_Z = 6,
	TEXTURE_CHANNEL_W = 7,
};

// Depth and stencil formats of depth render targets.
enum ZFormat : uint32_t { Z_FORMAT_INVALID = 0, Z_FORMAT_16 = 1, Z_FORMAT_32_FLOAT = 3 };
// DepthRenderTarget::init reports a stencil surface size for STENCIL_8 alone, laid out as one byte
// per texel beside the depth surface.
enum StencilFormat : uint32_t { STENCIL_INVALID = 0, STENCIL_8 = 1 };

struct DataFormat {
	uint32_t value;

	// The parts are joined without masking, so each must fit its field or it would spill into the
	// next one. For 8_8_8_8 (10), UNORM (0) and channels Z, Y, X, W (6, 5, 4, 7) the sum is 0xA +
	// 0x6000 + 0x28000 + 0x100000 + 0xE00000 = 0xF2E00A.
	static constexpr DataFormat make(SurfaceFormat surface, TextureChannelType type, TextureChannel x,
	                                 TextureChannel y, TextureChannel z, TextureChannel w)
	{
		return DataFormat{static_cast<uint32_t>(surface) | (static_cast<uint32_t>(type) << 8) |
		                  (static_cast<uint32_t>(x) << 12) | (static_cast<uint32_t>(y) << 15) |
		                  (static_cast<uint32_t>(z) << 18) | (static_cast<uint32_t>(w) << 21)};
	}
	// A format whose channels read in stored order, missing ones as 0 (alpha 1).
	static DataFormat build(SurfaceFormat surface, TextureChannelType type);
	// The format that samples a depth buffer of that depth format.
	static DataFormat build(ZFormat z_format);

	// Looks at the surface byte alone: a word with a channel type or swizzle but surface code 0
	// still counts as invalid.
	bool is_valid() const { return get_surface_format() != SURFACE_FORMAT_INVALID; }
	SurfaceFormat get_surface_format() const { return static_cast<SurfaceFormat>(value & 0xFF); }
	TextureChannelType get_texture_channel_type() const { return static_cast<TextureChannelType>((value >> 8) & 0xF); }
	// i runs from 0 for x to 3 for w, giving shifts of 12, 15, 18 and 21. In 0xF2E00A, i = 0 gives
	// 6, so x reads the third stored channel.
	TextureChannel get_channel(unsigned i) const { return static_cast<TextureChannel>((value >> (12 + 3 * i)) & 7); }
	// Bits of one element: a texel, or a 4 x 4 block of a block-compressed format.
	uint32_t get_bits_per_element() const;
	// For block-compressed formats this is the size of a whole block, not of a texel: a 64-bit BC1
	// block gives 8. Multiply it by element counts, never by texel counts.
	uint32_t get_bytes_per_element() const { return get_bits_per_element() / 8; }
	bool is_block_compressed() const;
	// Texels along one side of an element: 4 for block-compressed formats, else 1.
	uint32_t get_texels_per_element_side() const { return is_block_compressed() ? 4 : 1; }
	uint32_t get_num_components() const;

	// Compares the whole word, so two formats with the same storage but another swizzle or channel
	// type differ: B8G8R8A8_UNORM and R8G8B8A8_UNORM are unequal although both store 8_8_8_8
	// UNORM.
	bool operator==(const DataFormat& o) const { return value == o.value; }
	bool operator!=(const DataFormat& o) const { return value != o.value; }
};
// Texture, Buffer and RenderTarget keep a format in a uint32_t field, so it has to remain exactly
// one word.
static_assert(sizeof(DataFormat) == 4);

namespace data_format_internal {
// Short names that keep the swizzles below readable; they sit in their own namespace so that
// single letters don't leak into platform::gnm.
constexpr TextureChannel X = TEXTURE_CHANNEL_X, Y = TEXTURE_CHANNEL_Y, Z = TEXTURE_CHANNEL_Z, W = TEXTURE_CHANNEL_W;
constexpr TextureChannel C0 = TEXTURE_CHANNEL_CONSTANT0, C1 = TEXTURE_CHANNEL_CONSTANT1;
}  // namespace data_format_internal

// The named formats the engine uses.
namespace df = data_format_internal;
// Also what a descriptor cleared to zero reports as its format.
constexpr DataFormat DATA_FORMAT_INVALID{0};
// Memory holds blue first, so x (red) takes the third stored channel and z (blue) the first, while
// y and w stay in place.
constexpr DataFormat DATA_FORMAT_B8G8R8A8_UNORM =
    DataFormat::make(SURFACE_FORMAT_8_8_8_8, TEXTURE_CHANNEL_TYPE_UNORM, df::Z, df::Y, df::X, df::W);
// Differs from the UNORM format in the channel type alone (0xF2E90A against 0xF2E00A), so both
// have the same layout and size and can describe the same memory.
constexpr DataFormat DATA_FORMAT_B8G8R8A8_UNORM_SRGB =
    DataFormat::make(SURFACE_FORMAT_8_8_8_8, TEXTURE_CHANNEL_TYPE_SRGB, df::Z, df::Y, df::X, df::W);
constexpr DataFormat DATA_FORMAT_R8G8B8A8_UNORM =
    DataFormat::make(SURFACE_FORMAT_8_8_8_8, TEXTURE_CHANNEL_TYPE_UNORM, df::X, df::Y, df::Z, df::W);
// One stored channel: y and z read as 0 and w as 1, so a sampled texel comes out opaque. The other
// formats with fewer than four channels fill the missing ones in the same way.
constexpr DataFormat DATA_FORMAT_R8_UNORM =
    DataFormat::make(SURFACE_FORMAT_8, TEXTURE_CHANNEL_TYPE_UNORM, df::X, df::C0, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R8G8_UNORM =
    DataFormat::make(SURFACE_FORMAT_8_8, TEXTURE_CHANNEL_TYPE_UNORM, df::X, df::Y, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R16_UNORM =
    DataFormat::make(SURFACE_FORMAT_16, TEXTURE_CHANNEL_TYPE_UNORM, df::X, df::C0, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R16_SINT =
    DataFormat::make(SURFACE_FORMAT_16, TEXTURE_CHANNEL_TYPE_SINT, df::X, df::C0, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R16_FLOAT =
    DataFormat::make(SURFACE_FORMAT_16, TEXTURE_CHANNEL_TYPE_FLOAT, df::X, df::C0, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R16G16_UNORM =
    DataFormat::make(SURFACE_FORMAT_16_16, TEXTURE_CHANNEL_TYPE_UNORM, df::X, df::Y, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R16G16_SINT =
    DataFormat::make(SURFACE_FORMAT_16_16, TEXTURE_CHANNEL_TYPE_SINT, df::X, df::Y, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R16G16_FLOAT =
    DataFormat::make(SURFACE_FORMAT_16_16, TEXTURE_CHANNEL_TYPE_FLOAT, df::X, df::Y, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R16G16B16A16_SINT =
    DataFormat::make(SURFACE_FORMAT_16_16_16_16, TEXTURE_CHANNEL_TYPE_SINT, df::X, df::Y, df::Z, df::W);
constexpr DataFormat DATA_FORMAT_R16G16B16A16_FLOAT =
    DataFormat::make(SURFACE_FORMAT_16_16_16_16, TEXTURE_CHANNEL_TYPE_FLOAT, df::X, df::Y, df::Z, df::W);
constexpr DataFormat DATA_FORMAT_R32_FLOAT =
    DataFormat::make(SURFACE_FORMAT_32, TEXTURE_CHANNEL_TYPE_FLOAT, df::X, df::C0, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R32_SINT =
    DataFormat::make(SURFACE_FORMAT_32, TEXTURE_CHANNEL_TYPE_SINT, df::X, df::C0, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R32G32_FLOAT =
    DataFormat::make(SURFACE_FORMAT_32_32, TEXTURE_CHANNEL_TYPE_FLOAT, df::X, df::Y, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R32G32_SINT =
    DataFormat::make(SURFACE_FORMAT_32_32, TEXTURE_CHANNEL_TYPE_SINT, df::X, df::Y, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_R32G32B32_FLOAT =
    DataFormat::make(SURFACE_FORMAT_32_32_32, TEXTURE_CHANNEL_TYPE_FLOAT, df::X, df::Y, df::Z, df::C1);
constexpr DataFormat DATA_FORMAT_R32G32B32_SINT =
    DataFormat::make(SURFACE_FORMAT_32_32_32, TEXTURE_CHANNEL_TYPE_SINT, df::X, df::Y, df::Z, df::C1);
constexpr DataFormat DATA_FORMAT_R32G32B32A32_FLOAT =
    DataFormat::make(SURFACE_FORMAT_32_32_32_32, TEXTURE_CHANNEL_TYPE_FLOAT, df::X, df::Y, df::Z, df::W);
constexpr DataFormat DATA_FORMAT_R32G32B32A32_SINT =
    DataFormat::make(SURFACE_FORMAT_32_32_32_32, TEXTURE_CHANNEL_TYPE_SINT, df::X, df::Y, df::Z, df::W);
// The surface name lists the fields from the top bits down and the constant's name from the bottom
// up: x is the low 11 bits, y the next 11 and z the top 10. With no bits left for alpha, w is the
// constant 1.
constexpr DataFormat DATA_FORMAT_R11G11B10_UNORM =
    DataFormat::make(SURFACE_FORMAT_10_11_11, TEXTURE_CHANNEL_TYPE_UNORM, df::X, df::Y, df::Z, df::C1);
// w reads a decoded channel rather than a constant because a BC1 block can mark texels as
// transparent.
constexpr DataFormat DATA_FORMAT_BC1_UNORM =
    DataFormat::make(SURFACE_FORMAT_BC1, TEXTURE_CHANNEL_TYPE_UNORM, df::X, df::Y, df::Z, df::W);
constexpr DataFormat DATA_FORMAT_BC1_UNORM_SRGB =
    DataFormat::make(SURFACE_FORMAT_BC1, TEXTURE_CHANNEL_TYPE_SRGB, df::X, df::Y, df::Z, df::W);
constexpr DataFormat DATA_FORMAT_BC2_UNORM =
    DataFormat::make(SURFACE_FORMAT_BC2, TEXTURE_CHANNEL_TYPE_UNORM, df::X, df::Y, df::Z, df::W);
constexpr DataFormat DATA_FORMAT_BC2_UNORM_SRGB =
    DataFormat::make(SURFACE_FORMAT_BC2, TEXTURE_CHANNEL_TYPE_SRGB, df::X, df::Y, df::Z, df::W);
constexpr DataFormat DATA_FORMAT_BC3_UNORM =
    DataFormat::make(SURFACE_FORMAT_BC3, TEXTURE_CHANNEL_TYPE_UNORM, df::X, df::Y, df::Z, df::W);
constexpr DataFormat DATA_FORMAT_BC3_UNORM_SRGB =
    DataFormat::make(SURFACE_FORMAT_BC3, TEXTURE_CHANNEL_TYPE_SRGB, df::X, df::Y, df::Z, df::W);
// BC4 decodes to one channel and BC5 to two, so their swizzles match those of R8 and R8G8.
constexpr DataFormat DATA_FORMAT_BC4_UNORM =
    DataFormat::make(SURFACE_FORMAT_BC4, TEXTURE_CHANNEL_TYPE_UNORM, df::X, df::C0, df::C0, df::C1);
constexpr DataFormat DATA_FORMAT_BC5_UNORM =
    DataFormat::make(SURFACE_FORMAT_BC5, TEXTURE_CHANNEL_TYPE_UNORM, df::X, df::Y, df::C0, df::C1);

}  // namespace platform::gnm
