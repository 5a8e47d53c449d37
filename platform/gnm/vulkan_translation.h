#pragma once
// How the Vulkan executor turns our descriptors into Vulkan terms, without a
// device: formats, the image a texture or target lives in and the view a
// binding reads, and samplers. Every function checks what it is given (the
// descriptors come from command buffers, which come from data) and answers
// why it refuses; nothing here reads the memory a descriptor names.

#include "platform/gnm/descriptors.h"
#include "platform/gnm/render_state.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdint>

namespace platform::gnm {

// VK_FORMAT_UNDEFINED for formats the executor does not use that way.
// Colour attachments (render targets), in the memory's channel order.
VkFormat vk_color_format(DataFormat format);
VkFormat vk_vertex_format(DataFormat format);
VkFormat vk_depth_format(ZFormat format, bool with_stencil);
// The format in memory order (first stored channel in R) of a texture's
// memory, linear or sRGB; block-compressed formats included.
VkFormat vk_memory_format(DataFormat format, bool srgb);

// What the device must support of the formats and images the executor makes.
struct VulkanLimits {
	uint32_t max_image_dimension_2d = 16384;
	uint32_t max_image_dimension_3d = 2048;
	uint32_t max_image_array_layers = 2048;
	float max_anisotropy = 1.0f;  // 1: anisotropic filtering is off
	bool block_compression = false;
	bool cube_arrays = false;
};

// The memory of a surface and the image that holds it on the device. Two
// descriptors of the same memory share an image when their shapes are equal,
// or when one views a prefix of the other's levels.
struct ImageShape {
	uintptr_t base = 0;  // colour: the surface; depth: the depth surface
	uint64_t size = 0;   // bytes of every level and slice
	bool depth = false;  // a depth (and stencil) surface
	DataFormat format{0};  // colour: the memory's; depth: the depth channel's
	ZFormat z_format = Z_FORMAT_INVALID;
	uintptr_t stencil_base = 0;  // 0: no stencil
	uint64_t stencil_size = 0;
	VkFormat vk_format = VK_FORMAT_UNDEFINED;  // of the image
	bool is_3d = false;
	uint32_t width = 0, height = 0, depth_slices = 1;  // depth_slices: 3D only
	uint32_t layers = 1;                                // array slices, faces counted singly
	uint32_t mips = 1;

	uint64_t end() const { return base + size; }
	bool same_memory_as(const ImageShape& o) const;
};

// A view of an image: what a binding reads or an attachment writes.
struct ImageViewShape {
	VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
	VkFormat format = VK_FORMAT_UNDEFINED;
	VkComponentMapping swizzle{VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
	                           VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
	VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
	uint32_t base_mip = 0, mips = 1;
	uint32_t base_layer = 0, layers = 1;
};

// The image a texture reads, or null; else the reason it is refused.
const char* texture_image(const Texture& t, const VulkanLimits& limits, ImageShape* out);
// The view a shader binding of type `view_type` reads of that texture: a
// sampled view (`storage` false) or a storage view for read-write access.
const char* texture_view(const Texture& t, const ImageShape& image, VkImageViewType view_type, bool storage,
                         ImageViewShape* out);
// The image and the attachment view of one level of a colour target.
const char* render_target_image(const RenderTarget& rt, const VulkanLimits& limits, ImageShape* image,
                                ImageViewShape* view);
// The image and the attachment view of a depth target; `stencil` false when
// the target has no stencil surface or the device cannot pair it with this
// depth format.
const char* depth_target_image(const DepthRenderTarget& dt, bool stencil_supported, const VulkanLimits& limits,
                               ImageShape* image, ImageViewShape* view);

// The sampler, or the reason it is refused.
const char* sampler_info(const Sampler& s, const VulkanLimits& limits, VkSamplerCreateInfo* out);

// The texel bytes of one level's slice: its rows of whole elements.
struct LevelLayout {
	uint64_t offset;      // from the surface's base
	uint64_t slice_size;  // bytes of one slice (or depth slice)
	uint32_t width, height, depth;
	uint32_t row_texels;     // texels between rows, the width rounded up to whole elements
	uint32_t height_texels;  // the height rounded up to whole elements
};
LevelLayout level_layout(const ImageShape& image, uint32_t level);

}  // namespace platform::gnm
