#pragma once
// Stand-in for the graphics library's resource descriptors: textures, buffers,
// colour render targets and depth render targets, plain records that commands
// carry by value and that name GPU memory by process address.
//
// Surfaces have one linear layout here, packed without gaps (the tile modes are
// labels only): from the 256-aligned base address the mip levels follow each
// other, each holding every array slice (cube faces count as slices, six per
// cube) in order; rows are `pitch` texels apart, the level's width. A
// block-compressed format stores 4 x 4 texel blocks as its elements.

#include "platform/gnm/data_format.h"

#include <cstdint>

namespace platform::gnm {

struct SizeAlign {
	uint32_t m_size;
	uint32_t m_align;
};

enum TileMode : uint32_t {
	TILE_MODE_DEPTH_1D_THIN = 4,
	TILE_MODE_DISPLAY_LINEAR_ALIGNED = 8,
	TILE_MODE_DISPLAY_2D_THIN = 10,
	TILE_MODE_THIN_1D_THIN = 13,
};

enum IndexSize : uint32_t { INDEX_SIZE_16 = 0, INDEX_SIZE_32 = 1 };

enum NumFragments : uint32_t { NUM_FRAGMENTS_1 = 0, NUM_FRAGMENTS_2 = 1, NUM_FRAGMENTS_4 = 2, NUM_FRAGMENTS_8 = 3 };
enum NumSamples : uint32_t { NUM_SAMPLES_1 = 0, NUM_SAMPLES_2 = 1, NUM_SAMPLES_4 = 2, NUM_SAMPLES_8 = 3, NUM_SAMPLES_16 = 4 };

// How the GPU may cache a resource's memory.
enum ResourceMemoryType : uint32_t {
	RESOURCE_MEMORY_TYPE_GC = 0,  // read and written through the GPU's caches
	RESOURCE_MEMORY_TYPE_RO = 1,  // read-only
	RESOURCE_MEMORY_TYPE_UC = 2,  // uncached
	RESOURCE_MEMORY_TYPE_SC = 3,  // system coherent
};

enum TextureType : uint32_t { TEXTURE_TYPE_2D = 9, TEXTURE_TYPE_3D = 10, TEXTURE_TYPE_CUBEMAP = 11, TEXTURE_TYPE_2D_ARRAY = 13 };

// Where one mip level of a surface lies and how it is laid out.
struct SurfaceMip {
	uint64_t offset;      // from the base address
	uint64_t slice_size;  // bytes of one array slice of this level
	uint32_t width;       // texels
	uint32_t height;
	uint32_t pitch;  // texels between rows
};

namespace surface_layout {
SurfaceMip mip(DataFormat format, uint32_t width, uint32_t height, uint32_t num_slices, uint32_t mip_level);
// Size and alignment of a whole surface; size 0 for an invalid format or size.
SizeAlign size_align(DataFormat format, uint32_t width, uint32_t height, uint32_t num_slices, uint32_t num_mips);
}  // namespace surface_layout

class RenderTarget;
class DepthRenderTarget;

// 32 bytes, as texture files store it.
class Texture {
public:
	SizeAlign init_as_2d(uint32_t width, uint32_t height, uint32_t num_mip_levels, DataFormat format,
	                     TileMode tile_mode, NumFragments num_fragments);
	// num_slices counts arrays slices, or cubes when is_cubemap (each of six faces).
	SizeAlign init_as_2d_array(uint32_t width, uint32_t height, uint32_t num_slices, uint32_t num_mip_levels,
	                           DataFormat format, TileMode tile_mode, NumFragments num_fragments, bool is_cubemap);
	// A texture over the memory of a render target (all its levels and slices).
	void init_from_render_target(const RenderTarget* target, bool is_cubemap);
	void init_from_depth_render_target(const DepthRenderTarget* target, bool is_cubemap);

	bool is_texture() const { return _valid != 0; }
	void set_base_address(void* address) { _base_address = reinterpret_cast<uintptr_t>(address); }
	void* get_base_address() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(_base_address)); }
	DataFormat get_data_format() const { return DataFormat{_data_format}; }
	uint32_t get_width() const { return _width_minus_one + 1u; }
	uint32_t get_height() const { return _height_minus_one + 1u; }
	uint32_t get_pitch() const { return _pitch_minus_one + 1u; }
	// Levels of the memory; reads see those from the base level on.
	uint32_t get_num_mip_levels() const { return _last_level + 1u; }
	uint32_t get_base_mip_level() const { return _base_level; }
	void set_base_mip_level(uint32_t level) { _base_level = static_cast<uint8_t>(level); }
	// Array slices of the memory, six per cube for a cube map.
	uint32_t get_total_array_slices() const;
	// The depth slices of a 3D texture (kept whole at every level); 1 for other types.
	uint32_t get_depth() const { return _texture_type == TEXTURE_TYPE_3D ? _slices_minus_one + 1u : 1u; }
	bool is_cubemap() const { return _texture_type == TEXTURE_TYPE_CUBEMAP; }
	TextureType get_texture_type() const { return static_cast<TextureType>(_texture_type); }
	TileMode get_tile_mode() const { return static_cast<TileMode>(_tile_mode); }
	NumFragments get_num_fragments() const { return static_cast<NumFragments>(_num_fragments); }
	// The slices that reads see, first and last inclusive.
	void set_array_view(uint32_t base_array_slice, uint32_t last_array_slice);
	uint32_t get_base_array_slice_index() const { return _base_array; }
	uint32_t get_last_array_slice_index() const { return _last_array; }
	void set_resource_memory_type(ResourceMemoryType type) { _memory_type = static_cast<uint8_t>(type); }
	ResourceMemoryType get_resource_memory_type() const { return static_cast<ResourceMemoryType>(_memory_type); }
	SizeAlign get_size_align() const;
	SurfaceMip get_mip(uint32_t mip_level) const;

private:
	SizeAlign init(uint32_t width, uint32_t height, uint32_t num_slices, uint32_t num_mip_levels, DataFormat format,
	               TileMode tile_mode, NumFragments num_fragments, TextureType type);

	uint64_t _base_address;
	uint32_t _data_format;
	uint16_t _width_minus_one;
	uint16_t _height_minus_one;
	uint16_t _pitch_minus_one;
	uint16_t _slices_minus_one;  // arrays slices, or cubes
	uint16_t _base_array;
	uint16_t _last_array;
	uint8_t _last_level;
	uint8_t _tile_mode;
	uint8_t _texture_type;
	uint8_t _memory_type;
	uint8_t _num_fragments;
	uint8_t _valid;
	uint8_t _base_level;
	uint8_t _reserved;
};
static_assert(sizeof(Texture) == 32);

// 16 bytes: address, stride and memory type in one word, format, element count.
class Buffer {
public:
	// Elements of the format's size.
	void init_as_data_buffer(const void* base_address, DataFormat format, uint32_t num_elements);
	void init_as_vertex_buffer(const void* base_address, DataFormat format, uint32_t stride, uint32_t num_vertices);
	// 16-byte elements of size bytes, rounded up.
	void init_as_constant_buffer(const void* base_address, uint32_t size);

	void* get_base_address() const;
	uint32_t get_stride() const { return static_cast<uint32_t>((_address_stride_type >> 48) & 0x3FFF); }
	DataFormat get_data_format() const { return DataFormat{_data_format}; }
	void set_num_elements(uint32_t n) { _num_elements = n; }
	uint32_t get_num_elements() const { return _num_elements; }
	uint64_t get_size() const { return uint64_t(_num_elements) * get_stride(); }
	void set_resource_memory_type(ResourceMemoryType type);
	ResourceMemoryType get_resource_memory_type() const
	{
		return static_cast<ResourceMemoryType>(_address_stride_type >> 62);
	}

private:
	void init(const void* base_address, DataFormat format, uint32_t stride, uint32_t num_elements);

	uint64_t _address_stride_type;  // bits 0-47 address, 48-61 stride, 62-63 memory type
	uint32_t _data_format;
	uint32_t _num_elements;
};
static_assert(sizeof(Buffer) == 16);

// One mip level of a colour surface, and a range of its slices, as a target.
class RenderTarget {
public:
	// A single-level target; cmask and fmask (not used here) get size 0.
	SizeAlign init(uint32_t width, uint32_t height, uint32_t num_slices, DataFormat format, TileMode tile_mode,
	               NumSamples num_samples, NumFragments num_fragments, SizeAlign* cmask_size_align,
	               SizeAlign* fmask_size_align);
	// The view of one level of a texture's memory, with the texture's array view.
	bool init_from_texture(const Texture* texture, uint32_t mip_level);

	bool is_valid() const { return _valid != 0; }
	void set_base_address(void* address) { _base_address = reinterpret_cast<uintptr_t>(address); }
	// The base of the whole surface, not of the view.
	void* get_base_address() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(_base_address)); }
	DataFormat get_data_format() const { return DataFormat{_data_format}; }
	// Of the viewed level.
	uint32_t get_width() const;
	uint32_t get_height() const;
	uint32_t get_pitch() const;
	uint64_t get_slice_size_in_bytes() const;
	// From the base address to the first viewed slice of the viewed level.
	uint64_t get_view_offset() const;
	// Of the whole surface.
	uint32_t get_surface_width() const { return _width; }
	uint32_t get_surface_height() const { return _height; }
	uint32_t get_num_slices() const { return _num_slices; }
	uint32_t get_num_mip_levels() const { return _num_mips; }
	uint32_t get_mip_level() const { return _mip_level; }
	void set_array_view(uint32_t base_array_slice, uint32_t last_array_slice);
	uint32_t get_base_array_slice_index() const { return _base_array; }
	uint32_t get_last_array_slice_index() const { return _last_array; }
	TileMode get_tile_mode() const { return static_cast<TileMode>(_tile_mode); }
	NumSamples get_num_samples() const { return static_cast<NumSamples>(_num_samples); }
	NumFragments get_num_fragments() const { return static_cast<NumFragments>(_num_fragments); }
	SurfaceMip get_mip() const;

private:
	uint64_t _base_address;
	uint32_t _data_format;
	uint32_t _width;  // of the surface's first level
	uint32_t _height;
	uint32_t _num_slices;  // of the surface, faces included
	uint32_t _num_mips;
	uint32_t _mip_level;
	uint32_t _base_array;
	uint32_t _last_array;
	uint32_t _tile_mode;
	uint16_t _num_samples;
	uint8_t _num_fragments;
	uint8_t _valid;
};

// A depth surface and its stencil surface, one level, a range of slices.
class DepthRenderTarget {
public:
	// Returns the depth surface's size and alignment and stores the stencil
	// surface's in *stencil_size_align (size 0 without stencil); no HTILE here.
	SizeAlign init(uint32_t width, uint32_t height, uint32_t num_slices, ZFormat z_format,
	               StencilFormat stencil_format, TileMode tile_mode, NumFragments num_fragments,
	               SizeAlign* stencil_size_align, SizeAlign* htile_size_align);

	bool is_valid() const { return _valid != 0; }
	void set_addresses(void* z_address, void* stencil_address);
	void* get_z_read_address() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(_z_address)); }
	void* get_stencil_read_address() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(_stencil_address)); }
	ZFormat get_z_format() const { return static_cast<ZFormat>(_z_format); }
	StencilFormat get_stencil_format() const { return static_cast<StencilFormat>(_stencil_format); }
	uint32_t get_width() const { return _width; }
	uint32_t get_height() const { return _height; }
	uint32_t get_pitch() const;
	uint32_t get_num_slices() const { return _num_slices; }
	uint64_t get_z_slice_size_in_bytes() const;
	uint64_t get_stencil_slice_size_in_bytes() const;
	void set_array_view(uint32_t base_array_slice, uint32_t last_array_slice);
	uint32_t get_base_array_slice_index() const { return _base_array; }
	uint32_t get_last_array_slice_index() const { return _last_array; }
	TileMode get_tile_mode() const { return static_cast<TileMode>(_tile_mode); }
	NumFragments get_num_fragments() const { return static_cast<NumFragments>(_num_fragments); }

private:
	uint64_t _z_address;
	uint64_t _stencil_address;
	uint32_t _z_format;
	uint32_t _stencil_format;
	uint32_t _width;
	uint32_t _height;
	uint32_t _num_slices;
	uint32_t _base_array;
	uint32_t _last_array;
	uint32_t _tile_mode;
	uint8_t _num_fragments;
	uint8_t _valid;
	uint8_t _reserved[6];
};

}  // namespace platform::gnm
