#pragma once
// Stand-in for the console's texture container library: the contents block of
// a texture file (the descriptors of its textures), its checks, and the
// patching of pixel addresses once the pixels are in memory.
//
// A texture file, every number little-endian:
//   u32 magic MAGIC, the bytes "GNF "
//   u32 contents size S
//   S bytes: the contents block
//   the pixel data of the textures (P bytes, see below)
//   whatever the file's user appends (the engine: a u32 texture category)
//
// The contents block, S = 8 + 32 n bytes exactly:
//   offset 0  u8   version, CONTENTS_VERSION
//   offset 1  u8   texture count n, at least 1
//   offset 2  u16  0
//   offset 4  u32  P, the bytes of pixel data that follow the block
//   offset 8  n texture descriptors of 32 bytes (platform::gnm::Texture)
//
// A descriptor as stored (the fields of platform::gnm::Texture in order):
//   offset 0  u64  in a file: the byte offset of the texture's pixel data from
//                  the end of the contents block; patch_textures replaces it by
//                  the address of the pixels in memory
//   offset 8  u32  data format (platform/gnm/data_format.h)
//   offset 12 u16  width - 1          offset 14 u16  height - 1
//   offset 16 u16  pitch - 1: texels between rows of level 0, which is the
//                  level's width rounded up to whole elements
//   offset 18 u16  slices - 1: array slices; cubes for a cube map (six faces
//                  each); depth slices for a 3D texture
//   offset 20 u16  first viewed slice  offset 22 u16  last viewed slice
//                  (faces counted singly)
//   offset 24 u8   last mip level (level count - 1)
//   offset 25 u8   tile mode (a label only; every surface is linear)
//   offset 26 u8   texture type (platform::gnm::TextureType; 9 2D, 10 3D,
//                  11 cube map, 13 2D array; others are stored as given)
//   offset 27 u8   memory type        offset 28 u8   fragments
//   offset 29 u8   1: a valid descriptor
//   offset 30 u8   first mip level reads see (at most the last)
//   offset 31 u8   0
//
// The texel layout of a texture's pixel data, which GPU executors read at the
// descriptor's address (the linear surface layout of platform/gnm/descriptors.h):
// the mip levels follow one another from level 0, each level w_i = max(1, w >> i)
// by h_i = max(1, h >> i) texels; a level holds every slice in order (the six
// faces of each cube in order +X, -X, +Y, -Y, +Z, -Z; the depth slices of a 3D
// texture, all of them at every level); a slice is ceil(h_i / e) rows of
// ceil(w_i / e) elements, with no padding between rows, slices or levels; an
// element is one texel (e = 1) or, for block-compressed formats, one 4 x 4 block
// (e = 4) of the format's bytes per element, its channels in the order the
// surface format names them from the lowest byte up (8_8_8_8: x in the first
// byte). The pixel data of one texture is get_size_align().m_size bytes and
// starts on a 256-byte boundary in memory.

#include "platform/gnm/descriptors.h"

#include <cstdint>

namespace platform::gnf {

constexpr uint32_t MAGIC = 0x20464E47;
constexpr uint8_t CONTENTS_VERSION = 1;
constexpr uint32_t CONTENTS_HEADER_SIZE = 8;
constexpr uint32_t DESCRIPTOR_SIZE = 32;

struct Header {
	uint32_t m_magic_number;
	uint32_t m_contents_size;
};
static_assert(sizeof(Header) == 8);

// The block's header; the descriptors follow it. Blocks in memory must be
// 8-byte aligned: the descriptors hold 64-bit addresses.
struct Contents {
	uint8_t m_version;
	uint8_t m_num_textures;
	uint16_t m_reserved;
	uint32_t m_stream_size;
};
static_assert(sizeof(Contents) == CONTENTS_HEADER_SIZE);

enum GnfError : int32_t {
	GNF_ERROR_OK = 0,
	GNF_ERROR_INVALID_POINTER = -1,
	GNF_ERROR_CONTENTS_SIZE_MISMATCH = -2,  // not 8 + 32 n bytes for its n textures
	GNF_ERROR_VERSION_MISMATCH = -3,
	GNF_ERROR_NO_TEXTURES = -4,
	GNF_ERROR_INVALID_TEXTURE = -5,     // not valid, a size without a layout, a wrong pitch, view or first level
	GNF_ERROR_PIXELS_OUT_OF_RANGE = -6,  // a texture's pixel data reaches past the P bytes
};

// What an error code means, for reports.
const char* error_text(GnfError error);

// Checks a contents block of contents_size bytes from outside: its header,
// its size against its texture count, and every descriptor: valid, sized by
// the surface layout, its pitch the layout's, its view inside its slices and
// its pixel data inside the block's P bytes. The functions below take only
// blocks that passed it.
GnfError validate_contents(const Contents* contents, uint32_t contents_size);

// The descriptor of a texture inside the block.
gnm::Texture* get_texture(Contents* contents, uint32_t texture_index);
const gnm::Texture* get_texture(const Contents* contents, uint32_t texture_index);
// Size and alignment of a texture's pixel data; {0, 0} for an index past the block.
gnm::SizeAlign get_texture_pixels_size(const Contents* contents, uint32_t texture_index);
// Where a texture's pixel data starts, counted from the end of the contents
// block; 0 for an index past the block. Only before patching.
uint32_t get_texture_pixels_byte_offset(const Contents* contents, uint32_t texture_index);
// Writes addresses[i] into the descriptor of texture start_index + i, for
// num_textures textures, and returns the first patched descriptor (an
// invalid one when the range leaves the block).
gnm::Texture patch_textures(Contents* contents, uint32_t start_index, uint32_t num_textures, void** addresses);

}  // namespace platform::gnf
