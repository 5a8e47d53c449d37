/*
 * Checks a texture file's contents block, then reads or patches its descriptors in place. A block
 * from a file goes through validate_contents first; the accessors lean on that, and get_texture
 * does not check its index. The first field of each descriptor changes meaning on the way: it is a
 * byte offset into the pixel data until patch_textures overwrites it with an address.
 */
#include "platform/gnf/gnf.h"

#include <cstring>

namespace platform::gnf {

namespace gnf_internal {

const unsigned char* descriptor_bytes(const Contents* contents, uint32_t texture_index)
{
	return reinterpret_cast<const unsigned char*>(contents) + CONTENTS_HEADER_SIZE + DESCRIPTOR_SIZE * texture_index;
}

// Read by copy: a block checked straight from a file buffer need not be aligned.
gnm::Texture read_descriptor(const Contents* contents, uint32_t texture_index)
{
	gnm::Texture t;
	memcpy(static_cast<void*>(&t), descriptor_bytes(contents, texture_index), sizeof(t));
	return t;
}

uint64_t stored_offset(const gnm::Texture& t) { return reinterpret_cast<uintptr_t>(t.get_base_address()); }

bool valid_texture(const gnm::Texture& t)
{
	if (!t.is_texture())
		return false;
	gnm::SizeAlign sa = t.get_size_align();
	if (sa.m_size == 0)
		return false;
	if (t.get_pitch() != t.get_mip(0).pitch)
		return false;
	// Slices and levels count from 0, so the last viewed slice must stay below the slice count:
	// with 6 slices the highest is 5.
	return t.get_base_array_slice_index() <= t.get_last_array_slice_index() &&
	       t.get_last_array_slice_index() < t.get_total_array_slices() &&
	       t.get_base_mip_level() < t.get_num_mip_levels();
}

}  // namespace gnf_internal

using namespace gnf_internal;

const char* error_text(GnfError error)
{
	switch (error) {
	case GNF_ERROR_OK: return "no error";
	case GNF_ERROR_INVALID_POINTER: return "no contents block";
	case GNF_ERROR_CONTENTS_SIZE_MISMATCH: return "contents size does not match the texture count";
	case GNF_ERROR_VERSION_MISMATCH: return "unknown contents version";
	case GNF_ERROR_NO_TEXTURES: return "no textures";
	case GNF_ERROR_INVALID_TEXTURE: return "invalid texture descriptor";
	case GNF_ERROR_PIXELS_OUT_OF_RANGE: return "pixel data outside the file's pixel data";
	}
	return "unknown error";
}

GnfError validate_contents(const Contents* contents, uint32_t contents_size)
{
	if (!contents)
		return GNF_ERROR_INVALID_POINTER;
	if (contents_size < CONTENTS_HEADER_SIZE)
		return GNF_ERROR_CONTENTS_SIZE_MISMATCH;
	if (contents->m_version != CONTENTS_VERSION)
		return GNF_ERROR_VERSION_MISMATCH;
	if (contents->m_num_textures == 0)
		return GNF_ERROR_NO_TEXTURES;
	// The count is a single byte, so the sum is at most 8 + 32 * 255 = 8168 and cannot overflow;
	// three textures need exactly 104 bytes.
	if (contents_size != CONTENTS_HEADER_SIZE + DESCRIPTOR_SIZE * uint32_t(contents->m_num_textures))
		return GNF_ERROR_CONTENTS_SIZE_MISMATCH;
	for (uint32_t i = 0; i < contents->m_num_textures; ++i) {
		gnm::Texture t = read_descriptor(contents, i);
		if (!valid_texture(t))
			return GNF_ERROR_INVALID_TEXTURE;
		// With P = 1000, an offset of 768 and a size of 256 end at 1024 and are refused. An offset
		// just below 2^64 can wrap to a small end, which comparing the offset by itself catches.
		uint64_t end = stored_offset(t) + t.get_size_align().m_size;
		// The offset is a full 64-bit field: an overflowing sum is out of range too.
		if (stored_offset(t) > contents->m_stream_size || end > contents->m_stream_size)
			return GNF_ERROR_PIXELS_OUT_OF_RANGE;
	}
	return GNF_ERROR_OK;
}

// The pointer leads into the block itself, so changes made through it change the block, and it is
// good only as long as the block's memory.
gnm::Texture* get_texture(Contents* contents, uint32_t texture_index)
{
	return reinterpret_cast<gnm::Texture*>(const_cast<unsigned char*>(descriptor_bytes(contents, texture_index)));
}

const gnm::Texture* get_texture(const Contents* contents, uint32_t texture_index)
{
	return reinterpret_cast<const gnm::Texture*>(descriptor_bytes(contents, texture_index));
}

gnm::SizeAlign get_texture_pixels_size(const Contents* contents, uint32_t texture_index)
{
	if (!contents || texture_index >= contents->m_num_textures)
		return gnm::SizeAlign{0, 0};
	return read_descriptor(contents, texture_index).get_size_align();
}

uint32_t get_texture_pixels_byte_offset(const Contents* contents, uint32_t texture_index)
{
	if (!contents || texture_index >= contents->m_num_textures)
		return 0;
	// The cast loses nothing for a validated, unpatched block: the offset is at most
	// m_stream_size, a 32-bit number.
	return static_cast<uint32_t>(stored_offset(read_descriptor(contents, texture_index)));
}

gnm::Texture patch_textures(Contents* contents, uint32_t start_index, uint32_t num_textures, void** addresses)
{
	gnm::Texture first;
	memset(static_cast<void*>(&first), 0, sizeof(first));
	// Subtracting instead of adding keeps a huge num_textures from wrapping: with 4 textures and a
	// start of 3, a count of 2 exceeds 4 - 3 and nothing is written.
	if (!contents || num_textures == 0 || start_index >= contents->m_num_textures ||
	    num_textures > contents->m_num_textures - start_index)
		return first;
	for (uint32_t i = 0; i < num_textures; ++i) {
		gnm::Texture t = read_descriptor(contents, start_index + i);
		t.set_base_address(addresses[i]);
		memcpy(const_cast<unsigned char*>(descriptor_bytes(contents, start_index + i)), &t, sizeof(t));
		if (i == 0)
			first = t;
	}
	return first;
}

}  // namespace platform::gnf
