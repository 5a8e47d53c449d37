// A resource list that names a "texture" resource gets the image the resource
// manager loaded from the data, with its render resource made on a device.

#include "engine/image/texture_resource.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/resource/resource_manager.h"
#include "platform/gnm/descriptors.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/engine/support/test_render_device.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/render_config_text.h"
#include "tools/datagen/texture_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kelvaron;
namespace rcfg = datagen::render_config;

namespace resource_set_texture_test {

// The resource manager's render resource contexts come from a test device. As
// the console device does, the dispatch takes each new texture's pixel address
// from its descriptor while the context still holds it; the pixels are freed
// here, where the console device frees them on deallocation.
struct DeviceForResources {
	DeviceForResources() { device.open(nullptr); }

	// The resource manager gets these static functions together with a pointer to this struct, so
	// each one casts self back first. The context handed out here goes back to the same device
	// through release().
	static RenderResourceContext& create(void* self)
	{
		return *static_cast<DeviceForResources*>(self)->device.new_resource_context();
	}
	static void dispatch(void* self, RenderResourceContext& rrc)
	{
		auto& d = *static_cast<DeviceForResources*>(self);
		RenderResourceContext* p = &rrc;
		// The log keeps growing from one dispatch to the next, so the scan starts at its old
		// length. Starting at 0 would store earlier pixel addresses again, and free_pixels() would
		// free them twice.
		const size_t before = d.device.resource_log().size();
		d.device.dispatch(1, &p);
		// Kept because free_pixels() has no context to ask for the allocator.
		d.garlic = &rrc.garlic_allocator();
		for (size_t i = before; i < d.device.resource_log().size(); ++i) {
			const test::TestRenderDevice::ResourceEvent& e = d.device.resource_log()[i];
			if (e.package_type != RenderResourceContext::ALLOC_TEXTURE)
				continue;
			auto res = reinterpret_cast<const RenderResourceContext::TextureImageRes*>(e.package.payload.data());
			platform::gnm::Texture t;
			// The payload is raw bytes, so the descriptor is copied into a real Texture object
			// before its address is read.
			memcpy(static_cast<void*>(&t), RenderResourceContext::surface(res, 0), sizeof(t));
			d.pixels.push_back(t.get_base_address());
		}
	}
	static void release(void* self, RenderResourceContext& rrc)
	{
		static_cast<DeviceForResources*>(self)->device.release_resource_context(&rrc);
	}
	// The test has to call this itself, once the texture is unloaded. Before any dispatch garlic
	// is null, but pixels is then empty and the loop never uses it.
	void free_pixels()
	{
		for (void* p : pixels)
			garlic->deallocate(p);
		pixels.clear();
	}

	test::TestRenderDevice device;
	Allocator* garlic = nullptr;
	std::vector<void*> pixels;
};

}  // namespace resource_set_texture_test

using namespace resource_set_texture_test;

TEST(RenderResourceSetTextures, a_listed_texture_resource_is_the_image_loaded_from_the_data)
{
	resource_test::ResourceWorld world;
	datagen::TextureDescriptor d;
	d.format = datagen::FORMAT_BC1_UNORM;
	d.width = 16;
	d.height = 8;
	d.mip_levels = 2;
	datagen::TextureContainer c;
	c.textures.push_back(d);
	c.pixels = datagen::Bytes(datagen::linear_pixel_size(d), 0x77);
	datagen::LooseDatabase db;
	db.resources.push_back({datagen::id64("texture"), datagen::id64("textures/rock"),
	                        {{0, datagen::texture_resource(c, datagen::id32("terrain")), {}}}});
	IExplodedDatabase* database = resource_test::open_loose(world.dir.c_str(), db);
	ASSERT_NE(nullptr, database);
	{
		// The manager calls back into the device and reads through the loader, so it is declared
		// after both and destroyed before them. The inner scope ends all three before the database
		// is deleted.
		DeviceForResources device;
		ResourceLoader loader(world.thread_manager(), database);
		ResourceManager rm(loader);
		rm.register_type(IdString64("texture")).load(&texture_resource::load, &texture_resource::destroy);
		// The test never loads the texture by hand; it relies on the lookup made for the set to
		// bring it in.
		rm.set_autoload_enabled(true);
		rm.set_render_resource_interface(&device, &DeviceForResources::create, &DeviceForResources::dispatch,
		                                 &DeviceForResources::release);

		test::RenderGlobals globals;
		rcfg::Texture rock;
		// "rock" is the key within the set, while "textures/rock" is the name under which the
		// database holds the resource.
		rock.name = "rock";
		rock.resource = "textures/rock";
		test::Config list(("list = " + datagen::ConfigValue::array({rcfg::texture(rock)}).text()).c_str());
		RenderResourceSet set(test::heap());
		set.load(list["list"], &rm, nullptr, nullptr);

		const auto* image = static_cast<const TextureImage*>(set.resource(IdString32("rock")));
		ASSERT_NE(nullptr, image);
		// The same pointer shows that the set refers to the manager's image and holds no copy.
		EXPECT_EQ(rm.get_raw(IdString64("texture"), IdString64("textures/rock")), image);
		EXPECT_EQ(ImageFormat::PF_BC1, image->format.pixel_format);
		EXPECT_EQ(16u, image->format.width);
		EXPECT_EQ(8u, image->format.height);
		// The format counts the levels below the top one, so the descriptor's 2 reads back as 1.
		EXPECT_EQ(1u, image->format.mip_levels);
		EXPECT_EQ(IdString32("terrain"), image->category);
		// Copied now, because the image is unloaded before the expected log lines are built from
		// the handle.
		const RenderResource::Handle handle = image->render_resource_handle;
		EXPECT_EQ(1u, device.pixels.size());

		// The set leaves what the resource manager loaded to it.
		set.unload();
		EXPECT_EQ(image, rm.get_raw(IdString64("texture"), IdString64("textures/rock")));
		rm.unload_all_autoloaded();
		rm.release_all_resource_contexts();
		char alloc[40], dealloc[40];
		snprintf(alloc, sizeof(alloc), "ALLOC_TEXTURE 0x%08x", handle);
		snprintf(dealloc, sizeof(dealloc), "DEALLOC_TEXTURE 0x%08x", handle);
		// The whole log is compared, so a second deallocation caused by set.unload() would show up
		// as an extra line.
		EXPECT_EQ((std::vector<std::string>{alloc, dealloc}), device.device.resource_lines());
		EXPECT_TRUE(device.device.errors().empty());
		device.free_pixels();
	}
	memory_globals::default_allocator().make_delete(database);
}
