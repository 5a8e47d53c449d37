/*
 * Builds texture containers with datagen's writer and checks that the gnf functions read, patch
 * and refuse them as expected. A test fills a TextureContainer, serializes it with
 * texture_container, and wraps the result in a Block, which drops the leading 8 bytes and holds
 * the contents in aligned memory. Where descriptors are read or patched, validate_contents is
 * asserted to succeed first. The refusal test starts from a sound container and breaks it one way
 * at a time. Expected sizes are computed by hand or with linear_pixel_size.
 */
#include "platform/gnf/gnf.h"

#include "tools/datagen/texture_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace platform;
using datagen::Bytes;
using datagen::TextureContainer;
using datagen::TextureDescriptor;

namespace {

// A contents block copied out of a written container into 8-aligned memory,
// as a loader holds it.
class Block {
public:
	// The container starts with an 8-byte header whose second 32-bit word is the contents size;
	// the contents follow it. The container must be at least 8 bytes long, or the subtraction in
	// the copy below would wrap.
	explicit Block(const Bytes& container)
	{
		uint32_t size;
		// Copied with memcpy because a byte buffer gives no guarantee of alignment for a 32-bit
		// read.
		memcpy(&size, container.data() + 4, 4);
		_size = size;
		// Allocating in 8-byte units gives the alignment, and the extra unit covers a size that is
		// no multiple of 8: 44 bytes get 6 units, or 48 bytes. The memory is zeroed, so a block
		// whose stated size exceeds the container ends in zeros.
		_memory = static_cast<uint64_t*>(calloc(size / 8 + 1, 8));
		memcpy(_memory, container.data() + 8, std::min<size_t>(size, container.size() - 8));
	}
	~Block() { free(_memory); }
	gnf::Contents* contents() { return reinterpret_cast<gnf::Contents*>(_memory); }
	uint32_t size() const { return _size; }

	// The block owns its memory through a raw pointer, so a copy would free it twice.
	Block(const Block&) = delete;
	Block& operator=(const Block&) = delete;

private:
	uint64_t* _memory;
	uint32_t _size;
};

TextureDescriptor rgba(uint32_t w, uint32_t h)
{
	TextureDescriptor d;
	d.width = w;
	d.height = h;
	return d;
}

// The pixel data is exactly as long as the descriptor needs: 64 bytes for 4 x 4 texels of 4 bytes.
// The refusal cases depend on there being no slack.
TextureContainer one(const TextureDescriptor& d)
{
	TextureContainer c;
	c.textures.push_back(d);
	c.pixels = Bytes(datagen::linear_pixel_size(d), 0xAB);
	return c;
}

}  // namespace

// The writer encodes the descriptor from its documentation alone; the library's
// descriptor must read every field back the same.
TEST(GnfContents, a_written_descriptor_reads_back_field_by_field)
{
	TextureDescriptor d;
	// The first texture sits at offset 0, so a nonzero offset here shows that each descriptor's
	// own offset is used.
	d.pixel_offset = 256;
	d.format = datagen::FORMAT_BC1_UNORM;
	d.width = 10;
	d.height = 6;
	d.slices = 2;
	d.mip_levels = 3;
	d.texture_type = datagen::TEXTURE_TYPE_CUBEMAP;
	d.base_slice = 1;
	d.last_slice = 7;
	d.memory_type = 1;
	TextureContainer c;
	// The descriptor under test comes second, so reading index 1 also checks the step from one
	// descriptor to the next.
	c.textures = {rgba(1, 1), d};
	c.pixels = Bytes(256 + datagen::linear_pixel_size(d), 0);
	Block block(datagen::texture_container(c));
	ASSERT_EQ(gnf::GNF_ERROR_OK, gnf::validate_contents(block.contents(), block.size()));

	const gnm::Texture& t = *gnf::get_texture(block.contents(), 1);
	EXPECT_EQ(gnm::DATA_FORMAT_BC1_UNORM, t.get_data_format());
	EXPECT_EQ(10u, t.get_width());
	EXPECT_EQ(6u, t.get_height());
	EXPECT_EQ(12u, t.get_pitch());  // three 4-texel blocks
	// For a cube map the slice count is in cubes: 2 cubes of 6 faces give 12 array slices, and the
	// view from 1 to 7 lies within them.
	EXPECT_EQ(12u, t.get_total_array_slices());
	EXPECT_EQ(1u, t.get_depth());
	EXPECT_EQ(3u, t.get_num_mip_levels());
	EXPECT_EQ(gnm::TEXTURE_TYPE_CUBEMAP, t.get_texture_type());
	EXPECT_EQ(1u, t.get_base_array_slice_index());
	EXPECT_EQ(7u, t.get_last_array_slice_index());
	EXPECT_EQ(gnm::RESOURCE_MEMORY_TYPE_RO, t.get_resource_memory_type());
	EXPECT_EQ(gnm::TILE_MODE_THIN_1D_THIN, t.get_tile_mode());
	// 12 faces of 3x2, 2x1 and 1x1 blocks of 8 bytes.
	gnm::SizeAlign sa = gnf::get_texture_pixels_size(block.contents(), 1);
	// Levels are 10 x 6, 5 x 3 and 2 x 1 texels, each rounded up to whole 4 x 4 blocks. That makes
	// 9 blocks a face and 864 bytes in all.
	EXPECT_EQ(12u * (6 + 2 + 1) * 8, sa.m_size);
	EXPECT_EQ(datagen::linear_pixel_size(d), sa.m_size);
	EXPECT_EQ(256u, sa.m_align);
	EXPECT_EQ(256u, gnf::get_texture_pixels_byte_offset(block.contents(), 1));
	// Index 2 is one past the last texture; the offset and the size both come back as 0.
	EXPECT_EQ(0u, gnf::get_texture_pixels_byte_offset(block.contents(), 2));
	EXPECT_EQ(0u, gnf::get_texture_pixels_size(block.contents(), 2).m_size);

	TextureDescriptor volume = rgba(4, 4);
	volume.texture_type = datagen::TEXTURE_TYPE_3D;
	// For a 3D texture the slices are its depth, so the size is 4 x 4 texels x 4 bytes x 5 = 320
	// bytes.
	volume.slices = 5;
	Block v(datagen::texture_container(one(volume)));
	ASSERT_EQ(gnf::GNF_ERROR_OK, gnf::validate_contents(v.contents(), v.size()));
	EXPECT_EQ(5u, gnf::get_texture(v.contents(), 0)->get_depth());
	EXPECT_EQ(4u * 4 * 4 * 5, gnf::get_texture_pixels_size(v.contents(), 0).m_size);
}

TEST(GnfContents, patching_writes_addresses_and_returns_the_first_descriptor)
{
	TextureContainer c;
	TextureDescriptor second = rgba(2, 2);
	second.pixel_offset = 4;
	c.textures = {rgba(1, 1), second};
	// One texel of 4 bytes followed by 2 x 2 texels of 16 bytes: 20 bytes, with the second texture
	// at offset 4.
	c.pixels = Bytes(20, 0);
	Block block(datagen::texture_container(c));
	ASSERT_EQ(gnf::GNF_ERROR_OK, gnf::validate_contents(block.contents(), block.size()));
	alignas(256) static unsigned char memory[2][256];
	void* addresses[] = {memory[0], memory[1]};
	gnm::Texture first = gnf::patch_textures(block.contents(), 0, 2, addresses);
	EXPECT_EQ(memory[0], first.get_base_address());
	EXPECT_EQ(1u, first.get_width());
	EXPECT_EQ(memory[1], gnf::get_texture(block.contents(), 1)->get_base_address());
	EXPECT_EQ(2u, gnf::get_texture(block.contents(), 1)->get_width());
	// A range past the block patches nothing.
	void* other[] = {memory[1], memory[0]};
	// Textures 1 and 2 are asked for and only 1 exists. The whole call is refused, so texture 1
	// keeps the address it got above instead of being half patched.
	EXPECT_FALSE(gnf::patch_textures(block.contents(), 1, 2, other).is_texture());
	EXPECT_FALSE(gnf::patch_textures(block.contents(), 2, 1, other).is_texture());
	EXPECT_EQ(memory[1], gnf::get_texture(block.contents(), 1)->get_base_address());
}

// Every field a reader sizes memory or reads pixels by is checked.
TEST(GnfContents, broken_blocks_are_refused_with_their_fault)
{
	struct Case {
		const char* what;
		void (*broken)(TextureContainer&);
		gnf::GnfError expected;
	};
	// The sound block holds 64 bytes of pixels. An offset of 4 therefore ends at 68, past the
	// data. The wrapping offset is 2^64 - 9: adding 64 gives 55, which would look in range to a
	// check that compares the plain sum. The backwards view raises the slice count to 2 so that
	// its base slice 1 exists and just the order is wrong.
	const Case cases[] = {
	    {"sound", [](TextureContainer&) {}, gnf::GNF_ERROR_OK},
	    {"version", [](TextureContainer& c) { c.version = 2; }, gnf::GNF_ERROR_VERSION_MISMATCH},
	    {"no textures", [](TextureContainer& c) { c.num_textures = 0; }, gnf::GNF_ERROR_NO_TEXTURES},
	    {"count past the block", [](TextureContainer& c) { c.num_textures = 2; },
	     gnf::GNF_ERROR_CONTENTS_SIZE_MISMATCH},
	    {"block longer than its count", [](TextureContainer& c) { c.textures.push_back(c.textures[0]); c.num_textures = 1; },
	     gnf::GNF_ERROR_CONTENTS_SIZE_MISMATCH},
	    {"not valid", [](TextureContainer& c) { c.textures[0].valid = 0; }, gnf::GNF_ERROR_INVALID_TEXTURE},
	    {"invalid format", [](TextureContainer& c) { c.textures[0].format = 0; }, gnf::GNF_ERROR_INVALID_TEXTURE},
	    {"format without size", [](TextureContainer& c) { c.textures[0].format = 200; },
	     gnf::GNF_ERROR_INVALID_TEXTURE},
	    {"17 levels", [](TextureContainer& c) { c.textures[0].mip_levels = 17; }, gnf::GNF_ERROR_INVALID_TEXTURE},
	    {"wide pitch", [](TextureContainer& c) { c.textures[0].pitch = 64; }, gnf::GNF_ERROR_INVALID_TEXTURE},
	    {"view past the slices", [](TextureContainer& c) { c.textures[0].last_slice = 1; },
	     gnf::GNF_ERROR_INVALID_TEXTURE},
	    {"view backwards", [](TextureContainer& c) { c.textures[0].base_slice = 1; c.textures[0].slices = 2; c.textures[0].last_slice = 0; },
	     gnf::GNF_ERROR_INVALID_TEXTURE},
	    {"first level past the last", [](TextureContainer& c) { c.textures[0].base_level = 1; },
	     gnf::GNF_ERROR_INVALID_TEXTURE},
	    {"pixels past the data", [](TextureContainer& c) { c.textures[0].pixel_offset = 4; },
	     gnf::GNF_ERROR_PIXELS_OUT_OF_RANGE},
	    {"data shorter than the pixels", [](TextureContainer& c) { c.stream_size = 63; },
	     gnf::GNF_ERROR_PIXELS_OUT_OF_RANGE},
	    {"offset that wraps", [](TextureContainer& c) { c.textures[0].pixel_offset = ~uint64_t(0) - 8; },
	     gnf::GNF_ERROR_PIXELS_OUT_OF_RANGE},
	};
	for (const Case& k : cases) {
		// A fresh container for each case keeps one case's damage out of the next.
		TextureContainer c = one(rgba(4, 4));
		k.broken(c);
		Block block(datagen::texture_container(c));
		EXPECT_EQ(k.expected, gnf::validate_contents(block.contents(), block.size())) << k.what;
	}
	Block short_block(datagen::texture_container(one(rgba(4, 4))));
	// The size passed in is checked against the block itself: a sound block is refused when the
	// caller states fewer bytes than it needs, whether 7 or 39.
	EXPECT_EQ(gnf::GNF_ERROR_CONTENTS_SIZE_MISMATCH, gnf::validate_contents(short_block.contents(), 7));
	EXPECT_EQ(gnf::GNF_ERROR_CONTENTS_SIZE_MISMATCH, gnf::validate_contents(short_block.contents(), 39));
	EXPECT_EQ(gnf::GNF_ERROR_INVALID_POINTER, gnf::validate_contents(nullptr, 40));
	EXPECT_STREQ("pixel data outside the file's pixel data", gnf::error_text(gnf::GNF_ERROR_PIXELS_OUT_OF_RANGE));
}
