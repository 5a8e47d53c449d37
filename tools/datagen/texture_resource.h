#pragma once
// Writer of "texture" resources: the texture container (magic "GNF ", the
// contents size, a contents block of 32-byte texture descriptors, the pixel
// data) followed by the u32 texture category. Written from the container's
// documented layout, not with the platform's own library.

#include "tools/datagen/bytes.h"

#include <vector>

namespace datagen {

constexpr uint32_t TEXTURE_MAGIC = 0x20464E47;  // "GNF "

// Texture types of a descriptor.
constexpr uint8_t TEXTURE_TYPE_1D = 8;
constexpr uint8_t TEXTURE_TYPE_2D = 9;
constexpr uint8_t TEXTURE_TYPE_3D = 10;
constexpr uint8_t TEXTURE_TYPE_CUBEMAP = 11;
constexpr uint8_t TEXTURE_TYPE_2D_ARRAY = 13;

// A data format: surface format in bits 0-7, channel type in 8-11, then four
// 3-bit channel selects (constant 0 is 0, constant 1 is 1, x to w are 4 to 7).
constexpr uint32_t data_format(uint32_t surface, uint32_t channel_type, uint32_t x, uint32_t y, uint32_t z,
                               uint32_t w)
{
	return surface | channel_type << 8 | x << 12 | y << 15 | z << 18 | w << 21;
}
// 8_8_8_8 unorm read as blue, green, red, alpha: how R8G8B8A8 textures are stored.
constexpr uint32_t FORMAT_B8G8R8A8_UNORM = data_format(10, 0, 6, 5, 4, 7);
constexpr uint32_t FORMAT_R32_FLOAT = data_format(4, 7, 4, 0, 0, 1);
constexpr uint32_t FORMAT_BC1_UNORM = data_format(35, 0, 4, 5, 6, 7);
constexpr uint32_t FORMAT_BC7_UNORM = data_format(41, 0, 4, 5, 6, 7);  // no engine pixel format

// One descriptor as the container stores it. The defaults make a valid
// one-level 2D texture once format and sizes are set; last_slice -1 means the
// last slice of the memory, pitch 0 the width rounded up to whole elements.
struct TextureDescriptor {
	uint64_t pixel_offset = 0;  // from the end of the contents block
	uint32_t format = FORMAT_B8G8R8A8_UNORM;
	uint32_t width = 1;
	uint32_t height = 1;
	uint32_t pitch = 0;
	uint32_t slices = 1;  // arrays slices, cubes or depth slices
	uint32_t base_slice = 0;
	int64_t last_slice = -1;
	uint32_t mip_levels = 1;
	uint8_t tile_mode = 13;
	uint8_t texture_type = TEXTURE_TYPE_2D;
	uint8_t memory_type = 0;
	uint8_t fragments = 0;
	uint8_t valid = 1;
	uint8_t base_level = 0;  // the first level reads see
};

// Bytes of one element (a texel, or a 4 x 4 block) and its side in texels, for
// the formats the writer knows; 0 bytes for others.
struct ElementSize {
	uint32_t bytes;
	uint32_t side;
};
ElementSize element_size(uint32_t format);
// Bytes of a texture's pixel data in the linear layout: levels one after the
// other, every slice of a level together, tight rows of whole elements.
uint64_t linear_pixel_size(const TextureDescriptor& d);

Bytes texture_descriptor(const TextureDescriptor& d);

// The fields of a container that tests may break on purpose.
struct TextureContainer {
	std::vector<TextureDescriptor> textures;
	Bytes pixels;  // every texture's pixel data, as the offsets place it
	uint8_t version = 1;
	int64_t num_textures = -1;    // -1: the number of descriptors
	int64_t contents_size = -1;   // -1: the block's real size
	int64_t stream_size = -1;     // -1: the size of `pixels`
	uint32_t magic = TEXTURE_MAGIC;
};
Bytes texture_container(const TextureContainer& c);

// A "texture" resource: the container, then the category's 32-bit id.
Bytes texture_resource(const TextureContainer& c, uint32_t category);
// The usual case: one 2D texture of one level whose pixel data is `pixels`.
Bytes texture_resource(const TextureDescriptor& d, const Bytes& pixels, uint32_t category);

}  // namespace datagen
