// Surfaces kept on the device: the image of each surface's memory, its views,
// uploads from memory, write-backs to it, and clears.

#include "platform/gnm/null_executor.h"
#include "platform/gnm/vulkan_executor_state.h"

#include <cstring>

namespace platform::gnm {

namespace vulkan_images_internal {

// Ranges are half-open, so memory that only touches does not overlap: [0x1000, 0x2000) and
// [0x2000, 0x3000) are apart. The stencil range is tested separately because it can lie far from
// the depth range, and a stencil_base of 0 means there is none.
bool overlaps(const ImageShape& a, uintptr_t begin, uint64_t end)
{
	return (a.base < end && begin < a.end()) ||
	       (a.stencil_base && a.stencil_base < end && begin < a.stencil_base + a.stencil_size);
}

// Tests both ranges of b against both ranges of a, so depth memory that another surface uses as
// stencil is found too.
bool overlaps(const ImageShape& a, const ImageShape& b)
{
	return overlaps(a, b.base, b.end()) || (b.stencil_base && overlaps(a, b.stencil_base, b.stencil_base + b.stencil_size));
}

// The layout of a stencil surface: one byte per texel.
LevelLayout stencil_layout(const ImageShape& s)
{
	// Pitch and slice size come from the same layout code as an 8-bit colour surface of this size.
	// The offset is 0 because stencil has its own base address, and only level 0 is described.
	SurfaceMip m = surface_layout::mip(DATA_FORMAT_R8_UNORM, s.width, s.height, s.layers, 0);
	return LevelLayout{0, m.slice_size, m.width, m.height, 1, m.pitch, m.height};
}

// The copies between an image and its memory, imported as `z` (and `stencil`).
uint32_t copy_regions(const ImageShape& s, VkDeviceSize z_offset, VkDeviceSize stencil_offset, bool with_stencil,
                      VkBufferImageCopy* regions)
{
	// Writes one region per level, then one for stencil if asked, and returns the count. The
	// caller's array must hold s.mips + 1 entries, and the stencil region is the last one written.
	uint32_t n = 0;
	VkImageAspectFlags aspect = s.depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
	for (uint32_t level = 0; level < s.mips; ++level) {
		LevelLayout l = level_layout(s, level);
		VkBufferImageCopy& r = regions[n++];
		r = VkBufferImageCopy{};
		r.bufferOffset = z_offset + l.offset;
		// Row length and image height are in texels and include the padding of the memory layout,
		// while imageExtent below holds just the visible size.
		r.bufferRowLength = l.row_texels;
		r.bufferImageHeight = l.height_texels;
		// Vulkan gives a 3D image a single array layer, so its slices are counted by the extent's
		// depth instead. An array surface covers its slices with the layer count and the level's
		// depth.
		r.imageSubresource = VkImageSubresourceLayers{aspect, level, 0, s.is_3d ? 1 : s.layers};
		r.imageExtent = VkExtent3D{l.width, l.height, l.depth};
	}
	if (with_stencil) {
		LevelLayout l = stencil_layout(s);
		VkBufferImageCopy& r = regions[n++];
		r = VkBufferImageCopy{};
		r.bufferOffset = stencil_offset;
		r.bufferRowLength = l.row_texels;
		r.bufferImageHeight = l.height_texels;
		r.imageSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_STENCIL_BIT, 0, 0, s.layers};
		r.imageExtent = VkExtent3D{l.width, l.height, 1};
	}
	return n;
}

// Counts channels only for formats whose channels all have the same width. The 0 for other formats
// makes raw_clear_value refuse them before it divides by the count.
uint32_t component_count(SurfaceFormat f)
{
	switch (f) {
	case SURFACE_FORMAT_8:
	case SURFACE_FORMAT_16:
	case SURFACE_FORMAT_32: return 1;
	case SURFACE_FORMAT_8_8:
	case SURFACE_FORMAT_16_16:
	case SURFACE_FORMAT_32_32: return 2;
	case SURFACE_FORMAT_32_32_32: return 3;
	case SURFACE_FORMAT_8_8_8_8:
	case SURFACE_FORMAT_16_16_16_16:
	case SURFACE_FORMAT_32_32_32_32: return 4;
	default: return 0;
	}
}

// Widens a 16-bit float without rounding. For 1.0, stored as 0x3C00, the exponent 15 becomes 15 -
// 15 + 127 = 127 and the bits are 0x3F800000.
float float_of_half(uint16_t h)
{
	uint32_t sign = uint32_t(h & 0x8000) << 16;
	uint32_t exponent = (h >> 10) & 0x1F;
	uint32_t mantissa = h & 0x3FF;
	uint32_t bits;
	// Infinity and NaN keep an all-ones exponent, and the shifted mantissa preserves the NaN
	// payload.
	if (exponent == 0x1F) {
		bits = sign | 0x7F800000u | (mantissa << 13);
	} else if (exponent == 0) {
		// Subnormal halves have no implicit leading one, so they are scaled as plain integers:
		// mantissa 1 gives 2^-24. Zero also comes through here and keeps its sign.
		float v = float(mantissa) / 16777216.0f;  // 2^-24 per step
		return sign ? -v : v;
	} else {
		bits = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
	}
	float f;
	memcpy(&f, &bits, 4);
	return f;
}

// The clear value that writes exactly `bytes` (one element in memory order)
// into an image made with the linear format of `format`; false for packed
// formats.
bool raw_clear_value(DataFormat format, const uint8_t* bytes, VkClearColorValue* out)
{
	uint32_t n = component_count(format.get_surface_format());
	if (n == 0)
		return false;
	// Bytes per channel: an element of 8 bytes with 4 channels gives a width of 2.
	uint32_t width = format.get_bytes_per_element() / n;
	*out = VkClearColorValue{};
	for (uint32_t c = 0; c < n; ++c) {
		const uint8_t* at = bytes + c * width;
		uint32_t u = 0;
		// Copies just the channel's own bytes into the low end of u, which relies on a
		// little-endian processor. The upper bytes stay zero.
		memcpy(&u, at, width);
		switch (format.get_texture_channel_type()) {
		case TEXTURE_CHANNEL_TYPE_UNORM:
		case TEXTURE_CHANNEL_TYPE_SRGB:
			// An sRGB byte is divided like a UNORM one, with no decoding, because the image has
			// the linear format and the byte is already encoded. The byte 128 becomes 128 / 255
			// and is stored as 128 again.
			out->float32[c] = float(u) / float(width == 1 ? 0xFF : 0xFFFF);
			break;
		case TEXTURE_CHANNEL_TYPE_SNORM: {
			// The cast to the channel's own width extends the sign: the byte 0xFF becomes -1, not
			// 255.
			int32_t v = width == 1 ? int32_t(int8_t(u)) : int32_t(int16_t(u));
			float f = float(v) / float(width == 1 ? 127 : 32767);
			// -128 / 127 falls just below -1, so it is clamped to the bottom of the SNORM range.
			out->float32[c] = f < -1.0f ? -1.0f : f;
			break;
		}
		case TEXTURE_CHANNEL_TYPE_FLOAT:
			if (width == 2)
				out->float32[c] = float_of_half(uint16_t(u));
			else
				memcpy(&out->float32[c], &u, 4);
			break;
		case TEXTURE_CHANNEL_TYPE_SINT:
			out->int32[c] = width == 1 ? int32_t(int8_t(u)) : width == 2 ? int32_t(int16_t(u)) : int32_t(u);
			break;
		default: out->uint32[c] = u; break;
		}
	}
	return true;
}

}  // namespace vulkan_images_internal

using namespace vulkan_images_internal;


VkResult VulkanExecutorState::bind_device_memory(VulkanImage& image)
{
	VkMemoryRequirements req;
	d.api.vkGetImageMemoryRequirements(d.device, image.image, &req);
	int type = find_device_memory_type(d, req.memoryTypeBits);
	if (type < 0)
		return VK_ERROR_OUT_OF_DEVICE_MEMORY;
	VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
	mai.allocationSize = req.size;
	mai.memoryTypeIndex = static_cast<uint32_t>(type);
	VkResult r = d.api.vkAllocateMemory(d.device, &mai, nullptr, &image.memory);
	return r == VK_SUCCESS ? d.api.vkBindImageMemory(d.device, image.image, image.memory, 0) : r;
}

// Records the first transition of a new image. Going from UNDEFINED discards its contents, so the
// image holds nothing usable until it is uploaded or cleared. The copies and clears here name the
// GENERAL layout, so they need no further transitions.
void VulkanExecutorState::start_in_general_layout(VkImage image, const VkImageSubresourceRange& range)
{
	VkImageMemoryBarrier ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
	ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
	ib.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	ib.image = image;
	ib.subresourceRange = range;
	// There is no source access to wait for, as nothing has used the image yet. Later commands of
	// any kind in the batch wait for the transition.
	ib.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
	d.api.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
	                           0, nullptr, 1, &ib);
}

// Finds the image kept for this memory or makes one, and returns null after a failure. A new image
// has undefined contents, so the caller must run make_valid before it reads the image or
// overwrites only part of it. The list of images owns the result.
VulkanImage* VulkanExecutorState::image_for(const ImageShape& shape, Opcode op)
{
	// Whatever is done with the image next is recorded: a batch is begun.
	if (!begin_batch())
		return nullptr;
	// An image with more levels than asked for serves as well. One with fewer does not: it
	// overlaps the new shape and is replaced below.
	for (VulkanImage* image : images)
		if (image->shape.same_memory_as(shape) && image->shape.mips >= shape.mips)
			return image;
	// Copies and layout barriers for the new image cannot be recorded inside a render pass.
	end_rendering();
	// Images over any of this memory give way, written back when newer.
	bool stored = false;
	// Walks backwards, so that erasing entry i does not move an entry still to be visited.
	for (size_t i = images.size(); i-- > 0;) {
		if (!overlaps(images[i]->shape, shape))
			continue;
		// The write-back has to be recorded before the new image loads the same memory, or the
		// device's newer texels would be lost.
		if (images[i]->dirty) {
			store(*images[i]);
			stored = true;
		}
		drop(images[i]);
		images.erase(images.begin() + static_cast<long>(i));
	}
	if (stored)
		barrier();

	VulkanImage* image = system_new<VulkanImage>();
	image->shape = shape;
	VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	ici.imageType = shape.is_3d ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
	ici.format = shape.vk_format;
	ici.extent = VkExtent3D{shape.width, shape.height, shape.is_3d ? shape.depth_slices : 1};
	ici.mipLevels = shape.mips;
	ici.arrayLayers = shape.layers;
	ici.samples = VK_SAMPLE_COUNT_1_BIT;
	ici.tiling = VK_IMAGE_TILING_OPTIMAL;
	ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
	if (shape.depth) {
		// Colour usages are added only when the natural format supports them, since vkCreateImage
		// does not accept unsupported ones. Block-compressed images stay limited to transfers and
		// sampling.
		ici.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
	} else {
		// Viewed in other formats of the same size: sRGB, the channel order
		// of the memory, storage.
		ici.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
		VkFormat natural = vk_color_format(shape.format);
		VkFormatFeatureFlags features = format_features(d, natural);
		if (!shape.format.is_block_compressed()) {
			// Allows a usage that the image's own format lacks, as long as the format of a view
			// supports it. Storage views of an sRGB image need this.
			ici.flags |= VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
			if (features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)
				ici.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
			if (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)
				ici.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
		}
	}
	// Vulkan accepts the cube flag only on square 2D images with at least six layers.
	if (!shape.is_3d && shape.width == shape.height && shape.layers >= 6)
		ici.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
	VkResult r = d.api.vkCreateImage(d.device, &ici, nullptr, &image->image);
	if (r != VK_SUCCESS) {
		refuse(op, "vkCreateImage failed", r);
		// No Vulkan handle exists yet, so deleting the object is enough. The failure below goes
		// through destroy_image because the image has been created by then.
		system_delete(image);
		return nullptr;
	}
	r = bind_device_memory(*image);
	if (r != VK_SUCCESS) {
		refuse(op, "no device memory for an image", r);
		destroy_image(image);
		return nullptr;
	}
	// The transition has to name both aspects of a combined depth and stencil format, so stencil
	// is included whenever the shape has it.
	VkImageAspectFlags aspects = VK_IMAGE_ASPECT_COLOR_BIT;
	if (shape.depth)
		aspects = shape.stencil_base ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
		                             : VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT);
	start_in_general_layout(image->image, VkImageSubresourceRange{aspects, 0, shape.mips, 0, shape.layers});
	images.push_back(image);
	return image;
}

// Finds a depth image already on the device that a texture descriptor reads as a colour format.
// Base, size, slice count and the format matching the depth format must all agree. It creates
// nothing, and null means that no such image is held.
VulkanImage* VulkanExecutorState::depth_image_for_texture(const Texture& t)
{
	uintptr_t base = reinterpret_cast<uintptr_t>(t.get_base_address());
	for (VulkanImage* image : images) {
		const ImageShape& s = image->shape;
		if (s.depth && s.base == base && s.width == t.get_width() && s.height == t.get_height() &&
		    s.layers == t.get_total_array_slices() && t.get_data_format() == DataFormat::build(s.z_format))
			return image;
	}
	return nullptr;
}

// Views are cached on their image and live until destroy_image. Usage is part of the key, so the
// same shape asked for as sampled and as storage gives two views.
VkImageView VulkanExecutorState::view_of(VulkanImage& image, const ImageViewShape& view, VkImageUsageFlags usage,
                                         Opcode op)
{
	for (const VulkanImage::View& v : image.views)
		if (memcmp(&v.shape, &view, sizeof(view)) == 0 && v.usage == usage)
			return v.view;
	// Narrows the view to the usage asked for. Otherwise it would inherit every usage of the
	// image, including ones its own format may not support.
	VkImageViewUsageCreateInfo uci{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
	uci.usage = usage;
	VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
	vci.pNext = &uci;
	vci.image = image.image;
	vci.viewType = view.type;
	vci.format = view.format;
	vci.components = view.swizzle;
	vci.subresourceRange = VkImageSubresourceRange{view.aspect, view.base_mip, view.mips, view.base_layer, view.layers};
	VulkanImage::View v{view, usage, VK_NULL_HANDLE};
	VkResult r = d.api.vkCreateImageView(d.device, &vci, nullptr, &v.view);
	if (r != VK_SUCCESS) {
		refuse(op, "vkCreateImageView failed", r);
		return VK_NULL_HANDLE;
	}
	// Only a view that was created is cached, so a failed one is tried again at the next request.
	image.views.push_back(v);
	return v.view;
}

// Loads the image from its memory unless its contents already count as current. Callers run it
// before they read the image or change part of it. On false nothing has been copied and the image
// stays invalid.
bool VulkanExecutorState::make_valid(VulkanImage& image, Opcode op)
{
	if (image.valid)
		return true;
	if (!begin_batch())
		return false;
	const ImageShape& s = image.shape;
	VkBuffer z = VK_NULL_HANDLE, stencil = VK_NULL_HANDLE;
	VkDeviceSize z_offset = 0, stencil_offset = 0;
	// Both buffers are found before any copy is recorded, so a failed import cannot leave depth
	// loaded without stencil.
	if (!host_buffer(s.base, s.size, &z, &z_offset) ||
	    (s.stencil_base && !host_buffer(s.stencil_base, s.stencil_size, &stencil, &stencil_offset))) {
		refuse(op, "surface memory the device cannot import");
		return false;
	}
	end_rendering();
	// Room for 16 levels and one stencil region.
	VkBufferImageCopy regions[17];
	uint32_t n = copy_regions(s, z_offset, 0, false, regions);
	d.api.vkCmdCopyBufferToImage(cb, z, image.image, VK_IMAGE_LAYOUT_GENERAL, n, regions);
	if (s.stencil_base) {
		// Stencil lives in another buffer and needs a copy of its own. This call refills the depth
		// regions as well, but only the last region, the stencil one, is passed on.
		n = copy_regions(s, 0, stencil_offset, true, regions);
		d.api.vkCmdCopyBufferToImage(cb, stencil, image.image, VK_IMAGE_LAYOUT_GENERAL, 1, regions + n - 1);
	}
	barrier();
	// Set when the copy is recorded, not when it has run. That is enough because the barrier above
	// orders later commands behind the copy.
	image.valid = true;
	// The counters are only added to here and order no other memory, so relaxed atomics suffice.
	uploads.fetch_add(1, std::memory_order_relaxed);
	upload_bytes.fetch_add(s.size + s.stencil_size, std::memory_order_relaxed);
	return true;
}

// Records the copy from the image back to its memory, the reverse of make_valid. The memory holds
// the new texels only once the batch has run. It does not test dirty itself, so the caller decides
// whether a write-back is needed.
void VulkanExecutorState::store(VulkanImage& image)
{
	const ImageShape& s = image.shape;
	VkBuffer z = VK_NULL_HANDLE, stencil = VK_NULL_HANDLE;
	VkDeviceSize z_offset = 0, stencil_offset = 0;
	if (!host_buffer(s.base, s.size, &z, &z_offset) ||
	    (s.stencil_base && !host_buffer(s.stencil_base, s.stencil_size, &stencil, &stencil_offset))) {
		// No packet asked for this copy, so OP_COUNT stands in for an opcode. The early return
		// leaves dirty set.
		refuse(OP_COUNT, "surface memory the device cannot import for a write-back");
		return;
	}
	end_rendering();
	VkBufferImageCopy regions[17];
	uint32_t n = copy_regions(s, z_offset, 0, false, regions);
	d.api.vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_GENERAL, z, n, regions);
	if (s.stencil_base) {
		n = copy_regions(s, 0, stencil_offset, true, regions);
		d.api.vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_GENERAL, stencil, 1, regions + n - 1);
	}
	barrier();
	image.dirty = false;
	read_backs.fetch_add(1, std::memory_order_relaxed);
	read_back_bytes.fetch_add(s.size + s.stencil_size, std::memory_order_relaxed);
}

// The batch may still use the image: it goes once the batch has run.
void VulkanExecutorState::drop(VulkanImage* image)
{
	// Only queues the image for destruction. The caller must also take it out of the images list,
	// as image_for does, or later lookups would still find it.
	end_rendering();
	doomed.push_back(image);
}

// Destroys views before their image and the image before its memory. Null handles are skipped, so
// an image whose creation stopped halfway can be passed too.
void VulkanExecutorState::destroy_image(VulkanImage* image)
{
	for (const VulkanImage::View& v : image->views)
		d.api.vkDestroyImageView(d.device, v.view, nullptr);
	if (image->image)
		d.api.vkDestroyImage(d.device, image->image, nullptr);
	if (image->memory)
		d.api.vkFreeMemory(d.device, image->memory, nullptr);
	system_delete(image);
}

// Makes a single-level image that is filled by a transfer and then sampled. It is not entered in
// the images list, so image_for cannot find it and the caller owns it. A batch must be open and
// rendering ended, because the layout transition is recorded at once.
VulkanImage* VulkanExecutorState::sampled_device_image(const ImageShape& shape, VkImageAspectFlags aspects,
                                                       const char* why, Opcode op)
{
	VulkanImage* image = system_new<VulkanImage>();
	image->shape = shape;
	VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	ici.flags = !shape.is_3d && shape.layers >= 6 ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
	ici.imageType = shape.is_3d ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
	ici.format = shape.vk_format;
	ici.extent = VkExtent3D{shape.width, shape.height, shape.is_3d ? shape.depth_slices : 1};
	ici.mipLevels = 1;
	ici.arrayLayers = shape.layers;
	ici.samples = VK_SAMPLE_COUNT_1_BIT;
	ici.tiling = VK_IMAGE_TILING_OPTIMAL;
	ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	// Without transfer-source usage such an image cannot be written back with store.
	ici.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
	VkResult r = d.api.vkCreateImage(d.device, &ici, nullptr, &image->image);
	if (r == VK_SUCCESS)
		r = bind_device_memory(*image);
	if (r != VK_SUCCESS) {
		refuse(op, why, r);
		destroy_image(image);
		return nullptr;
	}
	start_in_general_layout(image->image, VkImageSubresourceRange{aspects, 0, 1, 0, shape.layers});
	return image;
}

// Gives a view of a texture whose texels are all zero. Two images are enough: a 3D one, and a 2D
// one with six layers that serves 2D, array and cube views. Each is made on first use and then
// kept.
VkImageView VulkanExecutorState::empty_texture_view(VkImageViewType type, Opcode op)
{
	const bool is_3d = type == VK_IMAGE_VIEW_TYPE_3D;
	const bool cube = type == VK_IMAGE_VIEW_TYPE_CUBE || type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
	if (!is_3d && !cube && type != VK_IMAGE_VIEW_TYPE_2D && type != VK_IMAGE_VIEW_TYPE_2D_ARRAY) {
		refuse(op, "a shader that reads a one-dimensional texture");
		return VK_NULL_HANDLE;
	}
	// A reference to the cache entry, so the assignment at the end of the block fills it. A
	// failure before that leaves the entry null and the next call tries again.
	VulkanImage*& image = empty_textures[is_3d ? 1 : 0];
	if (!image) {
		if (!begin_batch())
			return VK_NULL_HANDLE;
		end_rendering();
		ImageShape shape;
		shape.format = DATA_FORMAT_R8G8B8A8_UNORM;
		shape.vk_format = VK_FORMAT_R8G8B8A8_UNORM;
		shape.is_3d = is_3d;
		shape.width = shape.height = 1;
		// Six layers are the least a cube view can cover.
		shape.layers = is_3d ? 1 : 6;
		VulkanImage* made = sampled_device_image(shape, VK_IMAGE_ASPECT_COLOR_BIT, "no device memory for an image", op);
		if (!made)
			return VK_NULL_HANDLE;
		const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, shape.layers};
		const VkClearColorValue zero{};
		d.api.vkCmdClearColorImage(cb, made->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
		barrier();
		made->valid = true;
		image = made;
	}
	ImageViewShape view;
	view.type = type;
	view.format = VK_FORMAT_R8G8B8A8_UNORM;
	// A cube array view of six layers holds exactly one cube.
	view.layers = cube ? 6 : 1;
	return view_of(*image, view, VK_IMAGE_USAGE_SAMPLED_BIT, op);
}

// Must run only after the batch that used these images has finished on the device, since it
// destroys them at once.
void VulkanExecutorState::destroy_doomed()
{
	for (VulkanImage* image : doomed)
		destroy_image(image);
	doomed.clear();
}

// Clears ----------------------------------------------------------------------

void VulkanExecutorState::clear_render_target(const uint32_t* p)
{
	const Opcode op = OP_CLEAR_RENDER_TARGET;
	// The header takes word 0, the four colour floats words 1 to 4, and the descriptor starts at
	// word 5. The length is checked first so that the reads below stay inside the packet.
	if (packet_words(*p) < 5 + words_of<RenderTarget>())
		return refuse(op, "a packet too short for its fields");
	RenderTarget rt = read_descriptor<RenderTarget>(p + 5);
	ImageShape shape;
	ImageViewShape view;
	if (const char* why = render_target_image(rt, d.limits, &shape, &view))
		return refuse(op, why);
	float color[4];
	for (int c = 0; c < 4; ++c)
		color[c] = read_f32(p + 1 + c);
	// The bytes the null executor writes, written raw: the same rounding and
	// sRGB encoding, whatever the image's format.
	uint8_t bytes[16];
	VkClearColorValue value;
	if (!NullExecutor::encode_texel(shape.format, color, bytes) || !raw_clear_value(shape.format, bytes, &value))
		return refuse(op, "a clear of a packed format");
	VulkanImage* image = image_for(shape, op);
	if (!image)
		return;
	// A clear that covers the whole surface needs none of its old contents, so the upload is
	// skipped. Clearing one layer of six must load the surface first, or the other five layers
	// would hold undefined texels.
	bool whole = view.base_mip == 0 && shape.mips == 1 && view.base_layer == 0 && view.layers == shape.layers;
	if (!whole && !make_valid(*image, op))
		return;
	end_rendering();
	VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, view.base_mip, 1, view.base_layer, view.layers};
	d.api.vkCmdClearColorImage(cb, image->image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
	barrier();
	written(*image);
}

void VulkanExecutorState::clear_depth_stencil(const uint32_t* p)
{
	const Opcode op = OP_CLEAR_DEPTH_STENCIL;
	if (packet_words(*p) < 4 + words_of<DepthRenderTarget>())
		return refuse(op, "a packet too short for its fields");
	// Bit 0 of the flags asks for a depth clear and bit 1 for a stencil clear. The depth value is
	// in word 2, the stencil value in the low byte of word 3.
	uint32_t flags = p[1];
	VkClearDepthStencilValue value{read_f32(p + 2), p[3] & 0xFF};
	DepthRenderTarget dt = read_descriptor<DepthRenderTarget>(p + 4);
	// Whether depth and stencil can share one image depends on the device and on the depth format,
	// so each depth width has its own flag.
	bool stencil_pairs = dt.get_z_format() == Z_FORMAT_16 ? d.stencil_with_depth16 : d.stencil_with_depth32;
	ImageShape shape;
	ImageViewShape view;
	if (const char* why = depth_target_image(dt, stencil_pairs, d.limits, &shape, &view))
		return refuse(op, why);
	// Reports the stencil part without returning: a depth clear in the same packet still goes
	// ahead.
	if ((flags & 2) && dt.get_stencil_format() == STENCIL_8 && !shape.stencil_base)
		refuse(op, "a stencil clear of a depth format the device pairs with no stencil");
	VkImageAspectFlags aspects = 0;
	if (flags & 1)
		aspects |= VK_IMAGE_ASPECT_DEPTH_BIT;
	if ((flags & 2) && shape.stencil_base)
		aspects |= VK_IMAGE_ASPECT_STENCIL_BIT;
	if (!aspects)
		return;
	VulkanImage* image = image_for(shape, op);
	if (!image)
		return;
	// The aspects count as well as the layers. A depth-only clear of an image that also has
	// stencil must load the memory first, or the stencil would be left undefined.
	bool whole = aspects == view.aspect && view.base_layer == 0 && view.layers == shape.layers;
	if (!whole && !make_valid(*image, op))
		return;
	end_rendering();
	VkImageSubresourceRange range{aspects, 0, 1, view.base_layer, view.layers};
	d.api.vkCmdClearDepthStencilImage(cb, image->image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
	barrier();
	written(*image);
}

}  // namespace platform::gnm
