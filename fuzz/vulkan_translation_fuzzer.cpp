// The Vulkan executor's translation of the descriptors command buffers carry
// (which come from data): a texture descriptor, a sampler, colour and depth
// target descriptors and the view type a shader binding asks for, either as
// raw bytes or made well-formed from choices and then partly overwritten, so
// that the checks past the first are reached too. Whatever is accepted must
// describe memory inside the descriptor's own surface, and levels, views and
// samplers the device can be given.

#include "fuzz/fuzz_support.h"
#include "platform/gnm/vulkan_translation.h"
#include "tools/datagen/texture_resource.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace platform::gnm;

namespace {

template <class T>
void take(const uint8_t*& data, size_t& size, T* out)
{
	memset(static_cast<void*>(out), 0, sizeof(T));
	size_t n = size < sizeof(T) ? size : sizeof(T);
	memcpy(static_cast<void*>(out), data, n);
	data += n;
	size -= n;
}

void check(bool condition)
{
	if (!condition)
		abort();
}

// A descriptor made well-formed from choices, its memory at a fixed address.
Texture made_texture(kelvaron::fuzz::ByteChoices& in)
{
	const uint32_t formats[] = {datagen::FORMAT_B8G8R8A8_UNORM, datagen::FORMAT_R32_FLOAT, datagen::FORMAT_BC1_UNORM,
	                            datagen::FORMAT_BC7_UNORM, datagen::data_format(10, 9, 6, 5, 4, 7), 0};
	const uint8_t types[] = {datagen::TEXTURE_TYPE_2D, datagen::TEXTURE_TYPE_3D, datagen::TEXTURE_TYPE_CUBEMAP,
	                         datagen::TEXTURE_TYPE_2D_ARRAY, datagen::TEXTURE_TYPE_1D};
	datagen::TextureDescriptor d;
	d.format = formats[in.next(6)];
	d.texture_type = types[in.next(5)];
	d.width = 1 + in.next(300);
	d.height = 1 + in.next(300);
	d.slices = 1 + in.next(8);
	d.mip_levels = 1 + in.next(12);
	d.base_slice = in.next(4);
	d.last_slice = int64_t(in.next(12)) - 1;
	d.base_level = static_cast<uint8_t>(in.next(4));
	datagen::Bytes bytes = datagen::texture_descriptor(d);
	Texture t;
	memcpy(static_cast<void*>(&t), bytes.data(), sizeof(t));
	t.set_base_address(reinterpret_cast<void*>(uintptr_t(0x10000000)));
	return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	const bool made = data[0] & 1;
	const bool storage = data[0] & 2;
	const VkImageViewType view_types[] = {VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_IMAGE_VIEW_TYPE_CUBE,
	                                      VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, VK_IMAGE_VIEW_TYPE_3D, VK_IMAGE_VIEW_TYPE_1D};
	const VkImageViewType view_type = view_types[(data[0] >> 2) % 6];
	++data;
	--size;

	Texture t;
	if (made) {
		kelvaron::fuzz::ByteChoices in(data, size < 18 ? size : 18);
		t = made_texture(in);
		size_t used = size < 18 ? size : 18;
		data += used;
		size -= used;
		// Then a few of its bytes overwritten.
		for (int i = 0; i < 3 && size >= 2; ++i, data += 2, size -= 2)
			reinterpret_cast<uint8_t*>(&t)[data[0] % sizeof(t)] = data[1];
	} else {
		take(data, size, &t);
	}
	Sampler s;
	RenderTarget rt;
	DepthRenderTarget dt;
	take(data, size, &s);
	take(data, size, &rt);
	take(data, size, &dt);

	VulkanLimits limits;
	limits.max_anisotropy = 16.0f;
	limits.block_compression = true;
	limits.cube_arrays = true;

	ImageShape image;
	if (!texture_image(t, limits, &image)) {
		check(image.base == reinterpret_cast<uintptr_t>(t.get_base_address()));
		check(image.size == t.get_size_align().m_size && image.size > 0);
		check(image.mips >= 1 && image.mips <= 16 && image.width >= 1 && image.height >= 1);
		// Every level's copy stays inside the surface's memory.
		for (uint32_t level = 0; level < image.mips; ++level) {
			LevelLayout l = level_layout(image, level);
			uint32_t slices = image.is_3d ? l.depth : image.layers;
			check(l.offset + l.slice_size * slices <= image.size);
			check(l.row_texels >= l.width && l.height_texels >= l.height);
		}
		ImageViewShape view;
		if (!texture_view(t, image, view_type, storage, &view)) {
			check(view.base_mip + view.mips <= image.mips && view.mips >= 1);
			check(image.is_3d ? view.layers == 1 : view.base_layer + view.layers <= image.layers);
			check(view.format != VK_FORMAT_UNDEFINED);
		}
	}
	VkSamplerCreateInfo info;
	if (!sampler_info(s, limits, &info)) {
		check(info.magFilter <= VK_FILTER_LINEAR && info.minFilter <= VK_FILTER_LINEAR);
		check(info.addressModeU <= VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
		check(!info.anisotropyEnable || (info.maxAnisotropy > 1.0f && info.maxAnisotropy <= 16.0f));
		check(info.borderColor <= VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
	}
	ImageViewShape view;
	if (!render_target_image(rt, limits, &image, &view)) {
		check(view.base_mip < image.mips && view.base_layer + view.layers <= image.layers);
		check(view.format != VK_FORMAT_UNDEFINED);
	}
	for (bool stencil : {false, true})
		if (!depth_target_image(dt, stencil, limits, &image, &view))
			check(view.base_layer + view.layers <= image.layers && image.depth);
	return 0;
}
