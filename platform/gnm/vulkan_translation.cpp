/*
 * Maps the GPU's surface, vertex, depth and sampler descriptions onto Vulkan formats, image
 * shapes, views and sampler settings. Colour formats go through one table: an image takes the
 * linear format in memory order, and its views add sRGB conversion and channel order, so differing
 * descriptors of one memory can agree on the image. texture_image comes before texture_view, which
 * relies on the level and slice ranges checked there; the two target functions give image and view
 * together. Results are built in locals and copied out last, so a refusal leaves the caller's
 * structures as they were and returns a string literal that nobody frees.
 */
#include "platform/gnm/vulkan_translation.h"

namespace platform::gnm {

namespace vulkan_translation_internal {

// One Vulkan format per channel type of a surface format, in memory order.
struct FormatRow {
	SurfaceFormat surface;
	// The table fills these by position, so moving or adding a column means changing each row, and
	// format_of with it.
	VkFormat unorm, snorm, uint, sint, sfloat, srgb;
};

// Marks a channel type that a surface format lacks. It equals the value the public functions
// return for a refusal, so a table entry can be passed on without a test.
constexpr VkFormat NO = VK_FORMAT_UNDEFINED;

// The float column also holds the unsigned float formats of 10_11_11 and BC6. BC1 uses the RGBA
// variants, which keep its one-bit alpha.
const FormatRow FORMATS[] = {
    {SURFACE_FORMAT_8, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_SNORM, VK_FORMAT_R8_UINT, VK_FORMAT_R8_SINT, NO,
     VK_FORMAT_R8_SRGB},
    {SURFACE_FORMAT_8_8, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_SINT, NO,
     VK_FORMAT_R8G8_SRGB},
    {SURFACE_FORMAT_8_8_8_8, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SNORM, VK_FORMAT_R8G8B8A8_UINT,
     VK_FORMAT_R8G8B8A8_SINT, NO, VK_FORMAT_R8G8B8A8_SRGB},
    {SURFACE_FORMAT_16, VK_FORMAT_R16_UNORM, VK_FORMAT_R16_SNORM, VK_FORMAT_R16_UINT, VK_FORMAT_R16_SINT,
     VK_FORMAT_R16_SFLOAT, NO},
    {SURFACE_FORMAT_16_16, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16_UINT,
     VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16_SFLOAT, NO},
    {SURFACE_FORMAT_16_16_16_16, VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_SNORM,
     VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_SINT, VK_FORMAT_R16G16B16A16_SFLOAT, NO},
    {SURFACE_FORMAT_32, NO, NO, VK_FORMAT_R32_UINT, VK_FORMAT_R32_SINT, VK_FORMAT_R32_SFLOAT, NO},
    {SURFACE_FORMAT_32_32, NO, NO, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32_SFLOAT, NO},
    {SURFACE_FORMAT_32_32_32, NO, NO, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_SINT, VK_FORMAT_R32G32B32_SFLOAT,
     NO},
    {SURFACE_FORMAT_32_32_32_32, NO, NO, VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_SINT,
     VK_FORMAT_R32G32B32A32_SFLOAT, NO},
    // The first component in the lowest bits: red, green, blue.
    {SURFACE_FORMAT_10_11_11, NO, NO, NO, NO, VK_FORMAT_B10G11R11_UFLOAT_PACK32, NO},
    {SURFACE_FORMAT_2_10_10_10, VK_FORMAT_A2B10G10R10_UNORM_PACK32, NO, VK_FORMAT_A2B10G10R10_UINT_PACK32, NO, NO,
     NO},
    {SURFACE_FORMAT_BC1, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, NO, NO, NO, NO, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
    {SURFACE_FORMAT_BC2, VK_FORMAT_BC2_UNORM_BLOCK, NO, NO, NO, NO, VK_FORMAT_BC2_SRGB_BLOCK},
    {SURFACE_FORMAT_BC3, VK_FORMAT_BC3_UNORM_BLOCK, NO, NO, NO, NO, VK_FORMAT_BC3_SRGB_BLOCK},
    {SURFACE_FORMAT_BC4, VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_SNORM_BLOCK, NO, NO, NO, NO},
    {SURFACE_FORMAT_BC5, VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_SNORM_BLOCK, NO, NO, NO, NO},
    {SURFACE_FORMAT_BC6, NO, NO, NO, NO, VK_FORMAT_BC6H_UFLOAT_BLOCK, NO},
    {SURFACE_FORMAT_BC7, VK_FORMAT_BC7_UNORM_BLOCK, NO, NO, NO, NO, VK_FORMAT_BC7_SRGB_BLOCK},
};

// Null for a surface format without a row; vk_memory_format turns that into NO.
const FormatRow* row_of(SurfaceFormat f)
{
	for (const FormatRow& r : FORMATS)
		if (r.surface == f)
			return &r;
	return nullptr;
}

VkFormat format_of(const FormatRow& r, TextureChannelType t)
{
	switch (t) {
	case TEXTURE_CHANNEL_TYPE_UNORM: return r.unorm;
	case TEXTURE_CHANNEL_TYPE_SNORM: return r.snorm;
	case TEXTURE_CHANNEL_TYPE_UINT: return r.uint;
	case TEXTURE_CHANNEL_TYPE_SINT: return r.sint;
	case TEXTURE_CHANNEL_TYPE_FLOAT: return r.sfloat;
	case TEXTURE_CHANNEL_TYPE_SRGB: return r.srgb;
	default: return NO;
	}
}

// How many channels the memory stores, which natural_order needs to tell real channels from
// filled-in constants. The default of four also takes in formats without a row; those are still
// refused later, when row_of finds nothing.
uint32_t components_of(SurfaceFormat f)
{
	switch (f) {
	case SURFACE_FORMAT_8:
	case SURFACE_FORMAT_16:
	case SURFACE_FORMAT_32:
	case SURFACE_FORMAT_BC4: return 1;
	case SURFACE_FORMAT_8_8:
	case SURFACE_FORMAT_16_16:
	case SURFACE_FORMAT_32_32:
	case SURFACE_FORMAT_BC5: return 2;
	case SURFACE_FORMAT_32_32_32:
	case SURFACE_FORMAT_10_11_11:
	case SURFACE_FORMAT_BC6: return 3;
	default: return 4;
	}
}

// The selects of a format that reads its channels in stored order.
bool natural_order(DataFormat f)
{
	uint32_t n = components_of(f.get_surface_format());
	for (unsigned i = 0; i < 4; ++i) {
		// Channels that are not stored must read 0, and a missing alpha must read 1. A two-channel
		// format therefore has to select X, Y, 0, 1, a one-channel format X, 0, 0, 1, and a
		// four-channel format X, Y, Z, W.
		TextureChannel want = i < n ? static_cast<TextureChannel>(TEXTURE_CHANNEL_X + i)
		                      : i == 3 ? TEXTURE_CHANNEL_CONSTANT1
		                               : TEXTURE_CHANNEL_CONSTANT0;
		if (f.get_channel(i) != want)
			return false;
	}
	return true;
}

// Blue, green, red, alpha in memory: the order of display buffers.
bool bgra_order(DataFormat f)
{
	return f.get_surface_format() == SURFACE_FORMAT_8_8_8_8 && f.get_channel(0) == TEXTURE_CHANNEL_Z &&
	       f.get_channel(1) == TEXTURE_CHANNEL_Y && f.get_channel(2) == TEXTURE_CHANNEL_X &&
	       f.get_channel(3) == TEXTURE_CHANNEL_W;
}

// X to W can stand for R to A because sampled views use memory-order formats, where the first
// stored channel is R. A select outside the known ones reads as zero.
VkComponentSwizzle swizzle_of(TextureChannel c)
{
	switch (c) {
	case TEXTURE_CHANNEL_CONSTANT0: return VK_COMPONENT_SWIZZLE_ZERO;
	case TEXTURE_CHANNEL_CONSTANT1: return VK_COMPONENT_SWIZZLE_ONE;
	case TEXTURE_CHANNEL_X: return VK_COMPONENT_SWIZZLE_R;
	case TEXTURE_CHANNEL_Y: return VK_COMPONENT_SWIZZLE_G;
	case TEXTURE_CHANNEL_Z: return VK_COMPONENT_SWIZZLE_B;
	case TEXTURE_CHANNEL_W: return VK_COMPONENT_SWIZZLE_A;
	default: return VK_COMPONENT_SWIZZLE_ZERO;
	}
}

// The linear format of the same memory: images are made with it and viewed
// as sRGB where a descriptor asks.
DataFormat linear_of(DataFormat f)
{
	if (f.get_texture_channel_type() != TEXTURE_CHANNEL_TYPE_SRGB)
		return f;
	// Replaces only bits 8 to 11, the channel type, so the surface format and the channel selects
	// survive.
	return DataFormat{(f.value & ~0xF00u) | (uint32_t(TEXTURE_CHANNEL_TYPE_UNORM) << 8)};
}

// The length of a full mip chain: the largest side is halved, rounding down, until it reaches 1.
// For 5 by 3 by 1 that goes 5, 2, 1 and gives 3 levels; 256 by 64 gives 9.
uint32_t levels_of(uint32_t a, uint32_t b, uint32_t c)
{
	uint32_t m = a > b ? a : b;
	m = m > c ? m : c;
	uint32_t n = 1;
	while (m > 1) {
		m >>= 1;
		++n;
	}
	return n;
}

const char* check_limits(const ImageShape& s, const VulkanLimits& limits)
{
	if (s.is_3d) {
		if (s.width > limits.max_image_dimension_3d || s.height > limits.max_image_dimension_3d ||
		    s.depth_slices > limits.max_image_dimension_3d)
			return "a 3D texture larger than the device's";
	} else {
		if (s.width > limits.max_image_dimension_2d || s.height > limits.max_image_dimension_2d)
			return "a surface larger than the device's";
		if (s.layers > limits.max_image_array_layers)
			return "more array slices than the device's";
	}
	// Depth shortens with the levels of a 3D image, so it counts towards the chain; array layers
	// do not, so a 2D image passes 1 in its place.
	if (s.mips > levels_of(s.width, s.height, s.is_3d ? s.depth_slices : 1))
		return "more mip levels than its size has";
	return nullptr;
}

// Reads stencil_base, so the shape must have its stencil fields filled in before this is called.
VkImageAspectFlags depth_aspects(const ImageShape& image)
{
	return image.stencil_base ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
}

}  // namespace vulkan_translation_internal

using namespace vulkan_translation_internal;

VkFormat vk_memory_format(DataFormat f, bool srgb)
{
	const FormatRow* r = row_of(f.get_surface_format());
	if (!r)
		return NO;
	TextureChannelType t = f.get_texture_channel_type();
	// The flag only lifts UNORM to sRGB. With it false, a descriptor whose own type is sRGB still
	// gets the sRGB format, so a caller that wants the linear one passes the format through
	// linear_of first.
	if (srgb && t == TEXTURE_CHANNEL_TYPE_UNORM)
		t = TEXTURE_CHANNEL_TYPE_SRGB;
	return format_of(*r, t);
}

VkFormat vk_color_format(DataFormat f)
{
	if (f.is_block_compressed())
		return NO;
	// Tested before natural_order, which would turn this order away. Vulkan has formats of its own
	// for it, so no swizzle is needed.
	if (bgra_order(f)) {
		switch (f.get_texture_channel_type()) {
		case TEXTURE_CHANNEL_TYPE_UNORM: return VK_FORMAT_B8G8R8A8_UNORM;
		case TEXTURE_CHANNEL_TYPE_SRGB: return VK_FORMAT_B8G8R8A8_SRGB;
		default: return NO;
		}
	}
	// Attachments and storage images must have an identity swizzle in Vulkan, so an order that no
	// format expresses by itself cannot be drawn into or written.
	if (!natural_order(f))
		return NO;
	// These three can still be sampled through vk_memory_format, but are refused both as render
	// targets and for storage writes, since texture_view asks this function too.
	switch (f.get_surface_format()) {
	case SURFACE_FORMAT_32_32_32:
	case SURFACE_FORMAT_10_11_11:
	case SURFACE_FORMAT_2_10_10_10: return NO;
	default: return vk_memory_format(f, false);
	}
}

VkFormat vk_vertex_format(DataFormat f)
{
	// Accepts far fewer pairs than the table does: 16_16 passes as float but not as UNORM, though
	// a texture may have either.
	TextureChannelType t = f.get_texture_channel_type();
	switch (f.get_surface_format()) {
	case SURFACE_FORMAT_32:
		return t == TEXTURE_CHANNEL_TYPE_FLOAT ? VK_FORMAT_R32_SFLOAT
		       : t == TEXTURE_CHANNEL_TYPE_UINT ? VK_FORMAT_R32_UINT
		       : t == TEXTURE_CHANNEL_TYPE_SINT ? VK_FORMAT_R32_SINT
		                                        : NO;
	case SURFACE_FORMAT_32_32: return t == TEXTURE_CHANNEL_TYPE_FLOAT ? VK_FORMAT_R32G32_SFLOAT : NO;
	case SURFACE_FORMAT_32_32_32: return t == TEXTURE_CHANNEL_TYPE_FLOAT ? VK_FORMAT_R32G32B32_SFLOAT : NO;
	case SURFACE_FORMAT_32_32_32_32: return t == TEXTURE_CHANNEL_TYPE_FLOAT ? VK_FORMAT_R32G32B32A32_SFLOAT : NO;
	case SURFACE_FORMAT_16_16: return t == TEXTURE_CHANNEL_TYPE_FLOAT ? VK_FORMAT_R16G16_SFLOAT : NO;
	case SURFACE_FORMAT_16_16_16_16: return t == TEXTURE_CHANNEL_TYPE_FLOAT ? VK_FORMAT_R16G16B16A16_SFLOAT : NO;
	case SURFACE_FORMAT_8_8_8_8:
		return t == TEXTURE_CHANNEL_TYPE_UNORM ? VK_FORMAT_R8G8B8A8_UNORM
		       : t == TEXTURE_CHANNEL_TYPE_UINT ? VK_FORMAT_R8G8B8A8_UINT
		                                        : NO;
	default: return NO;
	}
}

VkFormat vk_depth_format(ZFormat f, bool with_stencil)
{
	switch (f) {
	// Vulkan does not oblige a device to support depth and stencil paired in this format, so the
	// caller has to know the answer before asking for stencil.
	case Z_FORMAT_16: return with_stencil ? VK_FORMAT_D16_UNORM_S8_UINT : VK_FORMAT_D16_UNORM;
	case Z_FORMAT_32_FLOAT: return with_stencil ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT;
	default: return NO;
	}
}

bool ImageShape::same_memory_as(const ImageShape& o) const
{
	// The level count is left out because a shorter chain over the same memory can share the
	// image. The descriptor's format is left out too: vk_format is already linear, so an sRGB and
	// a UNORM descriptor of the same texels match.
	return base == o.base && depth == o.depth && vk_format == o.vk_format && is_3d == o.is_3d && width == o.width &&
	       height == o.height && depth_slices == o.depth_slices && layers == o.layers && z_format == o.z_format &&
	       stencil_base == o.stencil_base;
}

LevelLayout level_layout(const ImageShape& image, uint32_t level)
{
	// The memory layout needs the full slice count at each level, for 3D as well, because depth
	// slices do not shrink in memory.
	uint32_t slices = image.is_3d ? image.depth_slices : image.layers;
	SurfaceMip m = surface_layout::mip(image.format, image.width, image.height, slices, level);
	uint32_t side = image.format.get_texels_per_element_side();
	LevelLayout l;
	l.offset = m.offset;
	l.slice_size = m.slice_size;
	l.width = m.width;
	l.height = m.height;
	// A 3D texture keeps every depth slice at every level in memory; the
	// device's levels halve the depth, and read the first of them.
	uint32_t d = image.depth_slices >> level;
	// With 5 depth slices, level 1 has 5 >> 1 = 2 and level 3 would have 0, which is raised to 1.
	l.depth = image.is_3d ? (d ? d : 1) : 1;
	l.row_texels = m.pitch;
	// Side is 4 for block-compressed formats, so a level 6 texels high becomes (6 + 3) / 4 * 4 =
	// 8, two whole rows of blocks.
	l.height_texels = (m.height + side - 1) / side * side;
	return l;
}

const char* texture_image(const Texture& t, const VulkanLimits& limits, ImageShape* out)
{
	if (!t.is_texture())
		return "an invalid texture descriptor";
	uintptr_t base = reinterpret_cast<uintptr_t>(t.get_base_address());
	if (base == 0)
		return "a texture without memory";
	if (base % 256)
		return "texture memory off a 256-byte boundary";
	SizeAlign sa = t.get_size_align();
	if (sa.m_size == 0)
		return "a texture whose size or format has no layout";
	DataFormat format = t.get_data_format();
	VkFormat vk = vk_memory_format(linear_of(format), false);
	// Both forms must exist. A 16-bit format marked sRGB has a linear format for the image but
	// none for the view that texture_view would make, so it is refused here.
	if (vk == NO || vk_memory_format(format, false) == NO)
		return "a texture format the device does not read";
	if (format.is_block_compressed() && !limits.block_compression)
		return "a block-compressed texture on a device without them";
	TextureType type = t.get_texture_type();
	if (type != TEXTURE_TYPE_2D && type != TEXTURE_TYPE_2D_ARRAY && type != TEXTURE_TYPE_CUBEMAP &&
	    type != TEXTURE_TYPE_3D)
		return "an unknown texture type";
	ImageShape s;
	s.base = base;
	s.size = sa.m_size;
	// Keeps the descriptor's own format, sRGB type and selects included; only vk_format is made
	// linear.
	s.format = format;
	s.vk_format = vk;
	s.width = t.get_width();
	s.height = t.get_height();
	s.mips = t.get_num_mip_levels();
	s.is_3d = type == TEXTURE_TYPE_3D;
	s.depth_slices = s.is_3d ? t.get_depth() : 1;
	s.layers = s.is_3d ? 1 : t.get_total_array_slices();
	// Vulkan makes cube views only of images with square faces.
	if (type == TEXTURE_TYPE_CUBEMAP && s.width != s.height)
		return "a cube map whose faces are not square";
	// Also refuses a texture of zero levels, and keeps the subtraction in texture_view from
	// wrapping below zero.
	if (t.get_base_mip_level() >= s.mips)
		return "a first level past the texture's levels";
	// A 3D texture's array view names depth slices, and reads see them all.
	uint32_t slices = s.is_3d ? s.depth_slices : s.layers;
	// With the first slice no later than the last, texture_view can count them as last - first + 1
	// and get at least 1.
	if (t.get_base_array_slice_index() > t.get_last_array_slice_index() || t.get_last_array_slice_index() >= slices)
		return "an array view outside the texture's slices";
	if (const char* why = check_limits(s, limits))
		return why;
	*out = s;
	return nullptr;
}

const char* texture_view(const Texture& t, const ImageShape& image, VkImageViewType view_type, bool storage,
                         ImageViewShape* out)
{
	ImageViewShape v;
	v.base_mip = t.get_base_mip_level();
	// A shader's storage access names no level, so a storage view holds the base level alone. With
	// 5 levels and a base of 2, a sampled view covers levels 2 to 4 and a storage view just level
	// 2.
	v.mips = storage ? 1 : t.get_num_mip_levels() - v.base_mip;
	// The image may have been made for another descriptor of the same memory with fewer levels, so
	// the range is checked against the image and not the texture.
	if (v.base_mip + v.mips > image.mips)
		return "levels past the image's";
	uint32_t first = t.get_base_array_slice_index();
	uint32_t count = t.get_last_array_slice_index() - first + 1;
	TextureType type = t.get_texture_type();
	switch (view_type) {
	case VK_IMAGE_VIEW_TYPE_2D:
		if (image.is_3d)
			return "a 3D texture bound where the shader reads a 2D one";
		// A shader that reads a plain 2D texture sees only the first slice of the descriptor's
		// array view.
		v.base_layer = first;
		v.layers = 1;
		break;
	case VK_IMAGE_VIEW_TYPE_2D_ARRAY:
		if (image.is_3d)
			return "a 3D texture bound where the shader reads a 2D array";
		v.base_layer = first;
		v.layers = count;
		break;
	case VK_IMAGE_VIEW_TYPE_CUBE:
	case VK_IMAGE_VIEW_TYPE_CUBE_ARRAY:
		if (storage)
			return "a cube map bound for writing";
		// A square 2D array is accepted as well as a cube map, since its slices can serve as
		// faces.
		if (image.is_3d || image.width != image.height || (type != TEXTURE_TYPE_CUBEMAP && type != TEXTURE_TYPE_2D_ARRAY))
			return "a texture that is no cube map bound where the shader reads one";
		// Twelve slices make two cubes and pass for a cube array but not for a single cube; eight
		// fit neither.
		if (count < 6 || count % 6 || (view_type == VK_IMAGE_VIEW_TYPE_CUBE && count != 6))
			return "a cube view whose slices are not whole cubes";
		v.base_layer = first;
		v.layers = count;
		break;
	case VK_IMAGE_VIEW_TYPE_3D:
		if (!image.is_3d)
			return "a texture that is not 3D bound where the shader reads a 3D one";
		// A 3D image has a single layer in Vulkan, so the descriptor's slice range is dropped and
		// the view reaches the whole depth.
		v.base_layer = 0;
		v.layers = 1;
		break;
	default: return "a shader that reads a one-dimensional texture";
	}
	v.type = view_type;
	DataFormat f = t.get_data_format();
	if (storage) {
		// Written as stored: sRGB memory is written unconverted.
		v.format = vk_color_format(linear_of(f));
		// Also refuses channel orders other than stored order and BGRA, as the swizzle of a
		// storage view has to stay identity.
		if (v.format == NO)
			return "a texture format the device does not write";
	} else {
		// Here the sRGB type is kept, so sampling converts to linear although the image itself was
		// made with the linear format.
		v.format = vk_memory_format(f, false);
		v.swizzle = VkComponentMapping{swizzle_of(f.get_channel(0)), swizzle_of(f.get_channel(1)),
		                               swizzle_of(f.get_channel(2)), swizzle_of(f.get_channel(3))};
	}
	*out = v;
	return nullptr;
}

const char* render_target_image(const RenderTarget& rt, const VulkanLimits& limits, ImageShape* image,
                                ImageViewShape* view)
{
	if (!rt.is_valid())
		return "an invalid render target descriptor";
	uintptr_t base = reinterpret_cast<uintptr_t>(rt.get_base_address());
	if (base == 0 || base % 256)
		return "render target memory missing or off a 256-byte boundary";
	DataFormat format = rt.get_data_format();
	VkFormat attachment = vk_color_format(format);
	if (attachment == NO)
		return "a render target format the device does not draw into";
	SizeAlign sa = surface_layout::size_align(format, rt.get_surface_width(), rt.get_surface_height(),
	                                          rt.get_num_slices(), rt.get_num_mip_levels());
	if (sa.m_size == 0)
		return "a render target whose size has no layout";
	if (rt.get_mip_level() >= rt.get_num_mip_levels())
		return "a render target view of a level past its levels";
	if (rt.get_base_array_slice_index() >= rt.get_num_slices())
		return "a render target view past its slices";
	ImageShape s;
	s.base = base;
	s.size = sa.m_size;
	s.format = format;
	// The image's format may differ from the attachment's: a BGRA sRGB target gets an
	// R8G8B8A8_UNORM image viewed as B8G8R8A8_SRGB. That lets a texture of the same memory match
	// it in same_memory_as.
	s.vk_format = vk_memory_format(linear_of(format), false);
	s.width = rt.get_surface_width();
	s.height = rt.get_surface_height();
	s.layers = rt.get_num_slices();
	s.mips = rt.get_num_mip_levels();
	if (const char* why = check_limits(s, limits))
		return why;
	ImageViewShape v;
	v.type = VK_IMAGE_VIEW_TYPE_2D;
	v.format = attachment;
	v.base_mip = rt.get_mip_level();
	v.base_layer = rt.get_base_array_slice_index();
	uint32_t last = rt.get_last_array_slice_index();
	// A last slice past the end is cut back here, where texture_image would refuse it. With 4
	// slices, a base of 2 and a last of 7, last becomes 3 and the view has 2 layers.
	if (last >= s.layers)
		last = s.layers - 1;
	// Draws go to the first viewed slice; clears reach every viewed slice.
	v.layers = last >= v.base_layer ? last - v.base_layer + 1 : 1;
	*image = s;
	*view = v;
	return nullptr;
}

const char* depth_target_image(const DepthRenderTarget& dt, bool stencil_supported, const VulkanLimits& limits,
                               ImageShape* image, ImageViewShape* view)
{
	if (!dt.is_valid())
		return "an invalid depth target descriptor";
	uintptr_t z = reinterpret_cast<uintptr_t>(dt.get_z_read_address());
	if (z == 0 || z % 256)
		return "depth memory missing or off a 256-byte boundary";
	// If any of the three fails, the target is still accepted, with depth alone: stencil_base
	// stays 0, and both the format and the view's aspects leave stencil out.
	bool stencil = stencil_supported && dt.get_stencil_format() == STENCIL_8 && dt.get_stencil_read_address();
	VkFormat vk = vk_depth_format(dt.get_z_format(), stencil);
	if (vk == NO)
		return "a depth format the device does not draw into";
	if (dt.get_base_array_slice_index() >= dt.get_num_slices())
		return "a depth target view past its slices";
	ImageShape s;
	s.base = z;
	s.depth = true;
	// level_layout works from a DataFormat, so the depth channel is described as one here.
	s.format = DataFormat::build(dt.get_z_format());
	s.z_format = dt.get_z_format();
	s.vk_format = vk;
	s.width = dt.get_width();
	s.height = dt.get_height();
	s.layers = dt.get_num_slices();
	s.size = dt.get_z_slice_size_in_bytes() * s.layers;
	if (stencil) {
		s.stencil_base = reinterpret_cast<uintptr_t>(dt.get_stencil_read_address());
		s.stencil_size = dt.get_stencil_slice_size_in_bytes() * s.layers;
		// Stencil that is in use but misaligned refuses the whole target; it does not fall back to
		// depth alone.
		if (s.stencil_base % 256)
			return "stencil memory off a 256-byte boundary";
	}
	if (const char* why = check_limits(s, limits))
		return why;
	ImageViewShape v;
	v.type = VK_IMAGE_VIEW_TYPE_2D;
	v.format = vk;
	// Must come after stencil_base is set, or the view would miss the stencil aspect.
	v.aspect = depth_aspects(s);
	v.base_layer = dt.get_base_array_slice_index();
	uint32_t last = dt.get_last_array_slice_index();
	if (last >= s.layers)
		last = s.layers - 1;
	v.layers = last >= v.base_layer ? last - v.base_layer + 1 : 1;
	*image = s;
	*view = v;
	return nullptr;
}

const char* sampler_info(const Sampler& s, const VulkanLimits& limits, VkSamplerCreateInfo* out)
{
	static const VkSamplerAddressMode MODES[4] = {VK_SAMPLER_ADDRESS_MODE_REPEAT,
	                                              VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
	                                              VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
	                                              VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER};
	static const VkBorderColor BORDERS[Sampler::BORDER_COUNT] = {
	    VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK,
	    VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE};
	if (s.mag_filter() >= Sampler::FILTER_COUNT || s.min_filter() >= Sampler::FILTER_COUNT)
		return "an unknown filter";
	if (s.mip_filter() >= Sampler::MIP_FILTER_COUNT)
		return "an unknown mip filter";
	// Guards the index into BORDERS below.
	if (s.border_color() >= Sampler::BORDER_COUNT)
		return "an unknown border colour";
	if (s.max_anisotropy() > 16)
		return "an anisotropy ratio past 16";
	VkSamplerCreateInfo i{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
	i.magFilter = s.mag_filter() == Sampler::FILTER_BILINEAR ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
	i.minFilter = s.min_filter() == Sampler::FILTER_BILINEAR ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
	i.mipmapMode = s.mip_filter() == Sampler::MIP_FILTER_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR
	                                                            : VK_SAMPLER_MIPMAP_MODE_NEAREST;
	i.addressModeU = MODES[s.wrap(0)];
	i.addressModeV = MODES[s.wrap(1)];
	i.addressModeW = MODES[s.wrap(2)];
	float ratio = float(s.max_anisotropy());
	// A ratio of 1 or a device limit of 1 leaves the filter disabled, as the structure starts
	// zeroed. Otherwise the ratio is cut to the limit: 8 on a device that allows 4 becomes 4.
	if (ratio > 1.0f && limits.max_anisotropy > 1.0f) {
		i.anisotropyEnable = VK_TRUE;
		i.maxAnisotropy = ratio < limits.max_anisotropy ? ratio : limits.max_anisotropy;
	}
	i.compareEnable = s.compare_enable() ? VK_TRUE : VK_FALSE;
	i.compareOp = static_cast<VkCompareOp>(s.compare());
	i.minLod = 0.0f;
	// Vulkan has no mipmap mode for "none", so the level is capped instead. Levels count from the
	// view's first one, so a cap of 0 stays on the descriptor's base level.
	i.maxLod = s.mip_filter() == Sampler::MIP_FILTER_NONE ? 0.0f : VK_LOD_CLAMP_NONE;
	i.borderColor = BORDERS[s.border_color()];
	*out = i;
	return nullptr;
}

}  // namespace platform::gnm
