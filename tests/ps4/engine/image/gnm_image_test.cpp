/*
 * Checks the mapping from the console's texture types to engine image types, then follows one
 * texture resource from serialized bytes to device memory and back. Loading and destroying each go
 * through a resource context, and the device's state is checked after that context has been
 * dispatched to it. Garlic memory use before and after shows whether everything was returned.
 */
#include "ps4/engine/image/gnm_image.h"

#include "engine/image/texture_resource.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_resource_handle_allocator.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "platform/gnm/descriptors.h"
#include "ps4/gnm_render_device/gnm_memory.h"
#include "ps4/gnm_render_device/gnm_resource_management.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/texture_resource.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvaron;
namespace gnm = platform::gnm;

TEST(GnmImages, texture_types_map_to_image_types)
{
	using image::gnm_image::kv_type;
	EXPECT_EQ(ImageFormat::IMAGE2D, kv_type(gnm::TEXTURE_TYPE_2D));
	EXPECT_EQ(ImageFormat::IMAGE3D, kv_type(gnm::TEXTURE_TYPE_3D));
	EXPECT_EQ(ImageFormat::IMAGECUBE, kv_type(gnm::TEXTURE_TYPE_CUBEMAP));
	// Types without an engine counterpart, here arrays and the value 8, give UNKNOWN rather than a
	// near match.
	EXPECT_EQ(ImageFormat::UNKNOWN, kv_type(gnm::TEXTURE_TYPE_2D_ARRAY));
	EXPECT_EQ(ImageFormat::UNKNOWN, kv_type(static_cast<gnm::TextureType>(8)));
}

// A texture resource through the console device: the device's texture is the
// loaded descriptor over the loaded pixels in garlic memory, and its
// deallocation gives that memory back.
TEST(GnmImages, a_loaded_texture_becomes_the_device_texture_and_goes_with_it)
{
	// The heaps come first because the garlic and onion allocators below are taken from them, and
	// being declared first they are also destroyed last.
	test::GnmHeaps heaps;
	test::ScopedErrorContextStack contexts;
	GNMResourceContext device(memory_globals::default_allocator());
	RenderResourceHandleAllocator handles(memory_globals::default_allocator());
	TraceAllocator general("texture resource test", memory_globals::default_allocator(), true);
	RenderResourceContext::Allocators allocators{general, general, *gnm_memory::garlic_allocator(),
	                                             *gnm_memory::onion_allocator()};
	// The baseline is taken once the device and allocators exist, so the final comparison covers
	// only the texture's own memory.
	const size_t garlic_before = gnm_memory::garlic_allocator()->get_used_memory_size();

	datagen::TextureDescriptor d;
	d.width = 4;
	d.height = 2;
	d.mip_levels = 2;
	datagen::TextureContainer c;
	c.textures.push_back(d);
	// That is (8 + 2) * 4 = 40 bytes. Each byte holds its own index, so a shifted or swapped copy
	// fails the comparison below.
	for (uint8_t i = 0; i < 40; ++i)  // 4 x 2 and 2 x 1 texels of 4 bytes
		c.pixels.push_back(i);
	datagen::Bytes data = datagen::texture_resource(c, datagen::id32("ui"));
	SharedPtr<InputBuffer> buffer(memory_globals::default_allocator().make_new<MemoryInputBuffer>(
	                                  data.data(), static_cast<unsigned>(data.size())),
	                              memory_globals::default_allocator());
	InputArchive archive(buffer);

	TextureImage* image;
	{
		RenderResourceContext rrc(allocators, handles, nullptr);
		image = static_cast<TextureImage*>(
		    texture_resource::load(nullptr, IdString64("ui/button"), archive, general, &rrc));
		// The image reports one mip level though the descriptor has two; the device texture below
		// keeps both.
		EXPECT_EQ(1u, image->format.mip_levels);
		gnm_resources::dispatch(device, &rrc);
	}
	ASSERT_EQ(1u, device.textures.size());
	const gnm::Texture& t = device.textures[0].texture;
	EXPECT_EQ(4u, t.get_width());
	EXPECT_EQ(2u, t.get_height());
	EXPECT_EQ(2u, t.get_num_mip_levels());
	EXPECT_EQ(gnm::DATA_FORMAT_B8G8R8A8_UNORM, t.get_data_format());
	ASSERT_NE(nullptr, t.get_base_address());
	// Compares all 40 bytes, so the second mip must directly follow the first.
	EXPECT_EQ(0, memcmp(c.pixels.data(), t.get_base_address(), c.pixels.size()));
	// Mip 1 starts after the 4 * 2 * 4 = 32 bytes of mip 0.
	EXPECT_EQ(32u, t.get_mip(1).offset);
	EXPECT_GT(gnm_memory::garlic_allocator()->get_used_memory_size(), garlic_before);

	{
		// Destruction needs a context and dispatch of its own, with the same allocator that the
		// load was given.
		RenderResourceContext rrc(allocators, handles, nullptr);
		texture_resource::destroy(nullptr, image, general, &rrc);
		gnm_resources::dispatch(device, &rrc);
	}
	// No handle may still lead to a texture slot once the release is dispatched.
	for (uint32_t entry : device.resource_lut)
		EXPECT_EQ(GNMResourceContext::NOT_INITIALIZED, entry);
	EXPECT_EQ(garlic_before, gnm_memory::garlic_allocator()->get_used_memory_size());
}
