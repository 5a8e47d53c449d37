/*
 * Fills in the texture, buffer and target descriptors and works out where each mip level and slice
 * of a surface lies. The layout rests on surface_layout::mip; size_align adds the range checks,
 * and the init methods of textures and targets call it before they store a field, so a refused
 * request leaves a zeroed, invalid descriptor. Targets and textures over the same memory agree on
 * offsets because both pass the first level's size and the full slice count to the same function.
 * An init clears earlier state, so addresses, array views and memory types must be set after it.
 */
#include "platform/gnm/descriptors.h"

#include <cstring>

namespace platform::gnm {

namespace descriptors_internal {

// Texture stores sizes minus one in 16 bits, which this limit fits: 16384 is kept as 16383.
constexpr uint32_t MAX_DIMENSION = 16384;
// Counts cube faces, so a cube map array can have at most 1365 cubes (8190 slices).
constexpr uint32_t MAX_SLICES = 8192;
// Keeps the shifts in mip() far below 32 bits. A side of 16384 reaches 1 at level 14, so level 15
// is 1 x 1 again.
constexpr uint32_t MAX_MIPS = 16;
constexpr uint32_t SURFACE_ALIGNMENT = 256;

// The format is tested twice since is_valid just checks for a nonzero surface code; the second
// test turns down a code whose element size comes back as 0.
bool valid_size(DataFormat format, uint32_t width, uint32_t height, uint32_t num_slices, uint32_t num_mips)
{
	return format.is_valid() && format.get_bits_per_element() != 0 && width >= 1 && width <= MAX_DIMENSION &&
	       height >= 1 && height <= MAX_DIMENSION && num_slices >= 1 && num_slices <= MAX_SLICES && num_mips >= 1 &&
	       num_mips <= MAX_MIPS;
}

}  // namespace descriptors_internal

using namespace descriptors_internal;

// Walks down from level 0, adding up the bytes of the levels before the wanted one. For 8 x 8
// texels of 4 bytes and one slice, level 0 takes 256 bytes, so level 1 is 4 x 4 at offset 256 with
// a slice size of 64. An element size of 0 or a level of 16 and up gives an all-zero result. Other
// arguments aren't checked here.
SurfaceMip surface_layout::mip(DataFormat format, uint32_t width, uint32_t height, uint32_t num_slices,
                               uint32_t mip_level)
{
	SurfaceMip m{0, 0, 0, 0, 0};
	uint32_t side = format.get_texels_per_element_side();
	uint32_t bytes = format.get_bytes_per_element();
	if (bytes == 0 || mip_level >= MAX_MIPS)
		return m;
	for (uint32_t level = 0;; ++level) {
		// Each level halves the side, rounding down, but never below 1: a width of 5 gives 5, 2,
		// 1, 1.
		uint32_t w = width >> level ? width >> level : 1;
		uint32_t h = height >> level ? height >> level : 1;
		// Rounds up to whole elements, so a BC level 10 texels wide takes 3 blocks. The 64-bit
		// type matters for the product below: 16384 x 16384 x 16 bytes is 2^32 and would wrap to 0
		// in 32 bits.
		uint64_t elements_wide = (w + side - 1) / side;
		uint64_t elements_high = (h + side - 1) / side;
		uint64_t slice_size = elements_wide * elements_high * bytes;
		if (level == mip_level) {
			m.width = w;
			m.height = h;
			// Pitch is in texels but covers whole blocks, so it can exceed the width: 12 for those
			// 10 texels.
			m.pitch = static_cast<uint32_t>(elements_wide * side);
			m.slice_size = slice_size;
			return m;
		}
		// All slices of a level come before the next level, hence the full slice count even when
		// the caller wants just one slice.
		m.offset += slice_size * num_slices;
	}
}

SizeAlign surface_layout::size_align(DataFormat format, uint32_t width, uint32_t height, uint32_t num_slices,
                                     uint32_t num_mips)
{
	if (!valid_size(format, width, height, num_slices, num_mips))
		return SizeAlign{0, 0};
	// Nothing follows the last level, so its end is the size of the surface.
	SurfaceMip last = mip(format, width, height, num_slices, num_mips - 1);
	uint64_t size = last.offset + last.slice_size * num_slices;
	// m_size has 32 bits. One slice of 16384 x 16384 texels at 16 bytes is one byte over the limit
	// and is refused rather than truncated.
	if (size > 0xFFFFFFFFull)
		return SizeAlign{0, 0};
	return SizeAlign{static_cast<uint32_t>(size), SURFACE_ALIGNMENT};
}

// --- Texture -----------------------------------------------------------------

SizeAlign Texture::init(uint32_t width, uint32_t height, uint32_t num_slices, uint32_t num_mip_levels,
                        DataFormat format, TileMode tile_mode, NumFragments num_fragments, TextureType type)
{
	// Clears the base address, base level and memory type too, so callers set those afterwards.
	memset(this, 0, sizeof(*this));
	uint32_t total_slices = type == TEXTURE_TYPE_CUBEMAP ? num_slices * 6 : num_slices;
	SizeAlign sa = surface_layout::size_align(format, width, height, total_slices, num_mip_levels);
	if (sa.m_size == 0)
		return sa;
	_data_format = format.value;
	_width_minus_one = static_cast<uint16_t>(width - 1);
	_height_minus_one = static_cast<uint16_t>(height - 1);
	_pitch_minus_one = static_cast<uint16_t>(surface_layout::mip(format, width, height, total_slices, 0).pitch - 1);
	// The count is kept in cubes for a cube map while the view counts faces: 2 cubes store 1 here
	// and 11 in _last_array.
	_slices_minus_one = static_cast<uint16_t>(num_slices - 1);
	_base_array = 0;
	_last_array = static_cast<uint16_t>(total_slices - 1);
	_last_level = static_cast<uint8_t>(num_mip_levels - 1);
	_tile_mode = static_cast<uint8_t>(tile_mode);
	_texture_type = static_cast<uint8_t>(type);
	_num_fragments = static_cast<uint8_t>(num_fragments);
	_valid = 1;
	return sa;
}

SizeAlign Texture::init_as_2d(uint32_t width, uint32_t height, uint32_t num_mip_levels, DataFormat format,
                              TileMode tile_mode, NumFragments num_fragments)
{
	return init(width, height, 1, num_mip_levels, format, tile_mode, num_fragments, TEXTURE_TYPE_2D);
}

SizeAlign Texture::init_as_2d_array(uint32_t width, uint32_t height, uint32_t num_slices, uint32_t num_mip_levels,
                                    DataFormat format, TileMode tile_mode, NumFragments num_fragments,
                                    bool is_cubemap)
{
	return init(width, height, num_slices, num_mip_levels, format, tile_mode, num_fragments,
	            is_cubemap ? TEXTURE_TYPE_CUBEMAP : TEXTURE_TYPE_2D_ARRAY);
}

// Uses the size of the whole surface, not of the target's viewed level, so that the mip offsets
// match the target's memory. The target's mip level and array view are not carried over: the
// texture starts with all levels and slices visible.
void Texture::init_from_render_target(const RenderTarget* target, bool is_cubemap)
{
	uint32_t slices = target->get_num_slices();
	init(target->get_surface_width(), target->get_surface_height(), is_cubemap ? (slices + 5) / 6 : slices,
	     target->get_num_mip_levels(), target->get_data_format(), target->get_tile_mode(),
	     target->get_num_fragments(), is_cubemap ? TEXTURE_TYPE_CUBEMAP : TEXTURE_TYPE_2D_ARRAY);
	set_base_address(target->get_base_address());
}

// Covers the depth surface alone, with the depth format translated to one that can be sampled. A
// depth target has a single level, hence the 1.
void Texture::init_from_depth_render_target(const DepthRenderTarget* target, bool is_cubemap)
{
	uint32_t slices = target->get_num_slices();
	init(target->get_width(), target->get_height(), is_cubemap ? (slices + 5) / 6 : slices, 1,
	     DataFormat::build(target->get_z_format()), target->get_tile_mode(), target->get_num_fragments(),
	     is_cubemap ? TEXTURE_TYPE_CUBEMAP : TEXTURE_TYPE_2D_ARRAY);
	set_base_address(target->get_z_read_address());
}

uint32_t Texture::get_total_array_slices() const
{
	uint32_t slices = _slices_minus_one + 1u;
	return is_cubemap() ? slices * 6 : slices;
}

// Narrows what reads see; the slice count of the memory, and with it each mip offset, stays as it
// was.
void Texture::set_array_view(uint32_t base_array_slice, uint32_t last_array_slice)
{
	_base_array = static_cast<uint16_t>(base_array_slice);
	_last_array = static_cast<uint16_t>(last_array_slice);
}

SizeAlign Texture::get_size_align() const
{
	// A zeroed descriptor would otherwise read as 1 x 1 with one slice and one level, because the
	// fields hold values minus one.
	if (!is_texture())
		return SizeAlign{0, 0};
	return surface_layout::size_align(get_data_format(), get_width(), get_height(), get_total_array_slices(),
	                                  get_num_mip_levels());
}

// Passes the slices of the memory rather than of the view, as the offset must skip whole levels.
// The level isn't compared with the texture's own level count.
SurfaceMip Texture::get_mip(uint32_t mip_level) const
{
	return surface_layout::mip(get_data_format(), get_width(), get_height(), get_total_array_slices(), mip_level);
}

// --- Buffer ------------------------------------------------------------------

void Buffer::init(const void* base_address, DataFormat format, uint32_t stride, uint32_t num_elements)
{
	uint64_t address = reinterpret_cast<uintptr_t>(base_address) & 0xFFFFFFFFFFFFull;
	// Address and stride share the word with the memory type, whose bits become 0
	// (RESOURCE_MEMORY_TYPE_GC); set another type after init. The stride keeps 14 bits, so 16383
	// is the largest it can hold.
	_address_stride_type = address | (uint64_t(stride & 0x3FFF) << 48);
	_data_format = format.value;
	_num_elements = num_elements;
}

void Buffer::init_as_data_buffer(const void* base_address, DataFormat format, uint32_t num_elements)
{
	init(base_address, format, format.get_bytes_per_element(), num_elements);
}

void Buffer::init_as_vertex_buffer(const void* base_address, DataFormat format, uint32_t stride,
                                   uint32_t num_vertices)
{
	init(base_address, format, stride, num_vertices);
}

// The element count is rounded up to whole 16-byte vectors: 20 bytes give (20 + 15) / 16 = 2
// elements, and get_size then reports 32.
void Buffer::init_as_constant_buffer(const void* base_address, uint32_t size)
{
	init(base_address, DATA_FORMAT_R32G32B32A32_FLOAT, 16, (size + 15) / 16);
}

void* Buffer::get_base_address() const
{
	return reinterpret_cast<void*>(static_cast<uintptr_t>(_address_stride_type & 0xFFFFFFFFFFFFull));
}

void Buffer::set_resource_memory_type(ResourceMemoryType type)
{
	// Clears the old two bits before setting the new ones, since OR alone would mix them: 1
	// followed by 2 would read as 3.
	_address_stride_type = (_address_stride_type & ~(3ull << 62)) | (uint64_t(type & 3) << 62);
}

// --- RenderTarget ------------------------------------------------------------

SizeAlign RenderTarget::init(uint32_t width, uint32_t height, uint32_t num_slices, DataFormat format,
                             TileMode tile_mode, NumSamples num_samples, NumFragments num_fragments,
                             SizeAlign* cmask_size_align, SizeAlign* fmask_size_align)
{
	memset(this, 0, sizeof(*this));
	// Both outputs are optional and are written before the checks, so a caller reads size 0
	// whether or not init succeeds.
	if (cmask_size_align)
		*cmask_size_align = SizeAlign{0, 0};
	if (fmask_size_align)
		*fmask_size_align = SizeAlign{0, 0};
	SizeAlign sa = surface_layout::size_align(format, width, height, num_slices, 1);
	// Block-compressed formats pass the size check but can't be rendered to, so they are refused
	// here with size 0.
	if (sa.m_size == 0 || format.is_block_compressed())
		return SizeAlign{0, 0};
	_data_format = format.value;
	_width = width;
	_height = height;
	_num_slices = num_slices;
	_num_mips = 1;
	_last_array = num_slices - 1;
	_tile_mode = tile_mode;
	_num_samples = static_cast<uint16_t>(num_samples);
	_num_fragments = static_cast<uint8_t>(num_fragments);
	_valid = 1;
	return sa;
}

bool RenderTarget::init_from_texture(const Texture* texture, uint32_t mip_level)
{
	memset(this, 0, sizeof(*this));
	if (!texture->is_texture() || mip_level >= texture->get_num_mip_levels() ||
	    texture->get_data_format().is_block_compressed())
		return false;
	// Keeps the start of the whole surface; get_view_offset supplies the distance to the viewed
	// level and slice.
	_base_address = reinterpret_cast<uintptr_t>(texture->get_base_address());
	_data_format = texture->get_data_format().value;
	// Level 0 dimensions are kept although the view may be of a smaller level, because mip() needs
	// them to add up the levels before it. get_width and get_height derive the viewed level's
	// size.
	_width = texture->get_width();
	_height = texture->get_height();
	_num_slices = texture->get_total_array_slices();
	_num_mips = texture->get_num_mip_levels();
	_mip_level = mip_level;
	_base_array = texture->get_base_array_slice_index();
	_last_array = texture->get_last_array_slice_index();
	_tile_mode = texture->get_tile_mode();
	_num_fragments = static_cast<uint8_t>(texture->get_num_fragments());
	_valid = 1;
	return true;
}

SurfaceMip RenderTarget::get_mip() const
{
	return surface_layout::mip(get_data_format(), _width, _height, _num_slices, _mip_level);
}

uint32_t RenderTarget::get_width() const { return get_mip().width; }
uint32_t RenderTarget::get_height() const { return get_mip().height; }
uint32_t RenderTarget::get_pitch() const { return get_mip().pitch; }
uint64_t RenderTarget::get_slice_size_in_bytes() const { return get_mip().slice_size; }

// With 8 x 8 texels of 4 bytes and two slices, level 1 starts at 2 x 256 = 512, and its slice 1
// lies 64 bytes further, at 576.
uint64_t RenderTarget::get_view_offset() const
{
	SurfaceMip m = get_mip();
	return m.offset + m.slice_size * _base_array;
}

void RenderTarget::set_array_view(uint32_t base_array_slice, uint32_t last_array_slice)
{
	_base_array = base_array_slice;
	_last_array = last_array_slice;
}

// --- DepthRenderTarget -------------------------------------------------------

SizeAlign DepthRenderTarget::init(uint32_t width, uint32_t height, uint32_t num_slices, ZFormat z_format,
                                  StencilFormat stencil_format, TileMode tile_mode, NumFragments num_fragments,
                                  SizeAlign* stencil_size_align, SizeAlign* htile_size_align)
{
	memset(this, 0, sizeof(*this));
	if (stencil_size_align)
		*stencil_size_align = SizeAlign{0, 0};
	if (htile_size_align)
		*htile_size_align = SizeAlign{0, 0};
	SizeAlign z = surface_layout::size_align(DataFormat::build(z_format), width, height, num_slices, 1);
	// Without a depth surface there is no target: the record stays zeroed and the stencil size
	// stays 0, whatever stencil format was asked for.
	if (z.m_size == 0)
		return z;
	if (stencil_format == STENCIL_8 && stencil_size_align)
		*stencil_size_align = surface_layout::size_align(DATA_FORMAT_R8_UNORM, width, height, num_slices, 1);
	_z_format = z_format;
	_stencil_format = stencil_format;
	_width = width;
	_height = height;
	_num_slices = num_slices;
	_last_array = num_slices - 1;
	_tile_mode = tile_mode;
	_num_fragments = static_cast<uint8_t>(num_fragments);
	_valid = 1;
	return z;
}

// Call after init, which clears both addresses. Depth and stencil are separate surfaces, each with
// its own base.
void DepthRenderTarget::set_addresses(void* z_address, void* stencil_address)
{
	_z_address = reinterpret_cast<uintptr_t>(z_address);
	_stencil_address = reinterpret_cast<uintptr_t>(stencil_address);
}

uint32_t DepthRenderTarget::get_pitch() const
{
	return surface_layout::mip(DataFormat::build(get_z_format()), _width, _height, _num_slices, 0).pitch;
}

uint64_t DepthRenderTarget::get_z_slice_size_in_bytes() const
{
	return surface_layout::mip(DataFormat::build(get_z_format()), _width, _height, _num_slices, 0).slice_size;
}

// Uses the same one-byte format as init did for the stencil size, so that slice offsets match the
// memory reserved from it.
uint64_t DepthRenderTarget::get_stencil_slice_size_in_bytes() const
{
	if (_stencil_format != STENCIL_8)
		return 0;
	return surface_layout::mip(DATA_FORMAT_R8_UNORM, _width, _height, _num_slices, 0).slice_size;
}

// Both ends are inclusive slice indices. The slice count stays that of the whole surface.
void DepthRenderTarget::set_array_view(uint32_t base_array_slice, uint32_t last_array_slice)
{
	_base_array = base_array_slice;
	_last_array = last_array_slice;
}

}  // namespace platform::gnm
