/*
 * Packs texture descriptors and pixel data into a container and ends the resource with a category
 * word. The calls nest: texture_resource wraps texture_container, which appends a
 * texture_descriptor per texture. Pixels are copied as given and not compared with
 * linear_pixel_size, so offsets and sizes are the caller's to match.
 */
#include "tools/datagen/texture_resource.h"

namespace datagen {

ElementSize element_size(uint32_t format)
{
	// Only the surface format in the low byte decides the size; channel type and selects do not.
	switch (format & 0xFF) {
	case 1: return {1, 1};                   // 8
	case 2: case 3: return {2, 1};           // 16, 8_8
	case 4: case 5: case 10: return {4, 1};  // 32, 16_16, 8_8_8_8
	case 11: case 12: return {8, 1};         // 32_32, 16_16_16_16
	case 14: return {16, 1};                 // 32_32_32_32
	case 35: case 38: return {8, 4};         // BC1, BC4
	case 36: case 37: case 39: case 40: case 41: return {16, 4};
	// A side of 1 keeps the divisions by side valid for unknown formats, and 0 bytes makes their
	// linear size 0.
	default: return {0, 1};
	}
}

uint64_t linear_pixel_size(const TextureDescriptor& d)
{
	ElementSize e = element_size(d.format);
	uint64_t slices = d.texture_type == TEXTURE_TYPE_CUBEMAP ? uint64_t(d.slices) * 6 : d.slices;
	uint64_t total = 0;
	for (uint32_t level = 0; level < d.mip_levels; ++level) {
		uint64_t w = d.width >> level ? d.width >> level : 1;
		uint64_t h = d.height >> level ? d.height >> level : 1;
		// Rounds up to whole elements: a 2 x 2 level of BC1 still takes one 8-byte block, and 5 x
		// 4 takes two.
		total += (w + e.side - 1) / e.side * ((h + e.side - 1) / e.side) * e.bytes * slices;
	}
	return total;
}

Bytes texture_descriptor(const TextureDescriptor& d)
{
	ElementSize e = element_size(d.format);
	// In texels, so a BC1 width of 5 gives a pitch of 8.
	uint32_t pitch = d.pitch ? d.pitch : (d.width + e.side - 1) / e.side * e.side;
	uint32_t slices = d.texture_type == TEXTURE_TYPE_CUBEMAP ? d.slices * 6 : d.slices;
	// Counts cube faces: a single cube ends at slice 5, while the slices field below counts cubes
	// and stores 0.
	uint32_t last_slice = d.last_slice < 0 ? slices - 1 : static_cast<uint32_t>(d.last_slice);
	Bytes out;
	put_u64(out, d.pixel_offset);
	put_u32(out, d.format);
	// Sizes are stored less one, so 256 becomes 255 and 65536 still fits in 16 bits; a size of 0
	// would wrap to 65535.
	put_u16(out, static_cast<uint16_t>(d.width - 1));
	put_u16(out, static_cast<uint16_t>(d.height - 1));
	put_u16(out, static_cast<uint16_t>(pitch - 1));
	put_u16(out, static_cast<uint16_t>(d.slices - 1));
	put_u16(out, static_cast<uint16_t>(d.base_slice));
	put_u16(out, static_cast<uint16_t>(last_slice));
	put_u8(out, static_cast<uint8_t>(d.mip_levels - 1));
	put_u8(out, d.tile_mode);
	put_u8(out, d.texture_type);
	put_u8(out, d.memory_type);
	put_u8(out, d.fragments);
	put_u8(out, d.valid);
	put_u8(out, d.base_level);
	put_u8(out, 0);
	return out;
}

Bytes texture_container(const TextureContainer& c)
{
	// Built apart from the output because its size is written ahead of it: 8 bytes plus 32 per
	// descriptor, so 40 for one texture.
	Bytes contents;
	put_u8(contents, c.version);
	put_u8(contents, static_cast<uint8_t>(c.num_textures < 0 ? c.textures.size() : uint64_t(c.num_textures)));
	put_u16(contents, 0);
	put_u32(contents, static_cast<uint32_t>(c.stream_size < 0 ? c.pixels.size() : uint64_t(c.stream_size)));
	for (const TextureDescriptor& d : c.textures)
		put_bytes(contents, texture_descriptor(d));

	Bytes out;
	put_u32(out, c.magic);
	put_u32(out, static_cast<uint32_t>(c.contents_size < 0 ? contents.size() : uint64_t(c.contents_size)));
	put_bytes(out, contents);
	put_bytes(out, c.pixels);
	return out;
}

Bytes texture_resource(const TextureContainer& c, uint32_t category)
{
	Bytes out = texture_container(c);
	put_u32(out, category);
	return out;
}

Bytes texture_resource(const TextureDescriptor& d, const Bytes& pixels, uint32_t category)
{
	TextureContainer c;
	c.textures.push_back(d);
	c.pixels = pixels;
	return texture_resource(c, category);
}

}  // namespace datagen
