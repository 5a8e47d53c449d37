/*
 * Builds GNF texture containers in memory, feeds them to the texture resource loader and checks
 * the image, the pixel copy and the packages that reach a test device. Textures carries the shared
 * state: it owns the device and the current resource context, and remembers each image's pixel
 * address between load and destroy. Packages become visible only after dispatched(), which also
 * replaces the context. The broken containers are used twice: once where a failed check ends a
 * child process, and once where the report returns and the loader must back out without keeping
 * memory.
 */
#include "engine/image/texture_resource.h"

#include "engine/renderer/resources/texture.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "platform/gnm/descriptors.h"
#include "tests/engine/support/test_render_device.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/texture_resource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

using namespace kelvaron;
using datagen::Bytes;
using datagen::TextureContainer;
using datagen::TextureDescriptor;

namespace texture_resource_test {

Allocator& heap() { return memory_globals::default_allocator(); }

// Leaves the other fields at their defaults, which the first test relies on to get a 2D image with
// one layer and one level.
TextureDescriptor texture_of(uint32_t format, uint32_t w, uint32_t h)
{
	TextureDescriptor d;
	d.format = format;
	d.width = w;
	d.height = h;
	return d;
}

// The pixel block is sized from the descriptor, so type, slices and levels must be set before the
// call. A 2x2 texture of 4 bytes per pixel gets 16 bytes.
TextureContainer one(const TextureDescriptor& d, uint8_t fill = 0x5A)
{
	TextureContainer c;
	c.textures.push_back(d);
	c.pixels = Bytes(datagen::linear_pixel_size(d), fill);
	return c;
}

// Loads and destroys "texture" resources from bytes through a test device's
// resource context; the device's packages are read back after a dispatch.
class Textures {
public:
	Textures() { device.open(nullptr); }
	~Textures()
	{
		// The context came from the device, so it has to go back before the device member is
		// destroyed; the destructor body runs ahead of the members' destruction.
		if (rrc)
			device.release_resource_context(rrc);
	}

	TextureImage* load(const Bytes& bytes, RenderResourceContext* context)
	{
		// The bytes are kept in the object so that a test can compare them with the loaded image
		// afterwards.
		data = bytes;
		SharedPtr<InputBuffer> buffer(heap().make_new<MemoryInputBuffer>(data.data(), static_cast<unsigned>(data.size())),
		                              heap());
		InputArchive archive(buffer);
		auto* image = static_cast<TextureImage*>(
		    texture_resource::load(nullptr, IdString64("textures/rock"), archive, heap(), context));
		position = archive.position();
		// The address is noted now because dispatched() lets go of the descriptor's memory, and
		// destroy() may come after that. An image without surfaces has no descriptor to read and
		// gets no entry.
		if (!image->surfaces.empty())
			pixels[image] = descriptor(*image).get_base_address();
		return image;
	}
	TextureImage* load(const Bytes& bytes) { return load(bytes, rrc); }

	// Destroys the image and, as the console device does when it deallocates
	// a texture, frees its pixel data.
	void destroy(TextureImage* image) { destroy(image, rrc); }
	void destroy(TextureImage* image, RenderResourceContext* context)
	{
		texture_resource::destroy(nullptr, image, heap(), context);
		// The image is gone by now and its pointer serves only as a key. If load() stored no
		// entry, the lookup yields null. The pixels go back through the current rrc, whichever
		// context was passed in.
		rrc->garlic_allocator().deallocate(pixels[image]);
		pixels.erase(image);
	}

	static platform::gnm::Texture descriptor(const TextureImage& image)
	{
		platform::gnm::Texture t;
		// The surface is raw descriptor memory owned elsewhere, so it is copied into a real
		// object, which stays usable after the context is replaced.
		memcpy(static_cast<void*>(&t), image.surfaces[0], sizeof(t));
		return t;
	}

	// Dispatches the context and goes on with a new one, as the resource
	// manager does; the descriptors of loaded images go with the old one.
	std::vector<std::string> dispatched()
	{
		// Clearing first limits the returned lines to this one dispatch. They come from the
		// device's log, so releasing the context beforehand does not lose them.
		device.clear_resource_log();
		device.dispatch(1, &rrc);
		device.release_resource_context(rrc);
		rrc = device.new_resource_context();
		return device.resource_lines();
	}

	test::ScopedErrorContextStack contexts;
	test::TestRenderDevice device;
	// Initialized after device because it is declared after it, and before the constructor body
	// opens the device. Moving it above device would use an object not yet constructed.
	RenderResourceContext* rrc = device.new_resource_context();
	Bytes data;
	int64_t position = -1;
	std::map<TextureImage*, void*> pixels;
};

}  // namespace texture_resource_test

using namespace texture_resource_test;

TEST(TextureResources, a_written_texture_loads_with_its_category_and_is_allocated)
{
	Textures t;
	// Texture 0's pixels follow texture 1's: the category comes after them.
	TextureDescriptor first = texture_of(datagen::FORMAT_B8G8R8A8_UNORM, 3, 2);
	// Texture 1 takes 2 * 2 * 4 = 16 bytes at offset 0, so texture 0's 3 * 2 * 4 = 24 bytes start
	// at 16.
	first.pixel_offset = 16;
	TextureContainer c;
	c.textures = {first, texture_of(datagen::FORMAT_R32_FLOAT, 2, 2)};
	c.pixels = Bytes(16, 0xEE);
	// Counting bytes differ from the 0xEE filler, so a copy taken from the wrong offset fails the
	// comparison below.
	for (uint8_t i = 0; i < 24; ++i)
		c.pixels.push_back(i);
	TextureImage* image = t.load(datagen::texture_resource(c, datagen::id32("terrain")));

	const ImageFormat& f = image->format;
	EXPECT_EQ(ImageFormat::PF_R8G8B8A8, f.pixel_format);
	EXPECT_EQ(ImageFormat::IMAGE2D, f.type);
	EXPECT_EQ(ImageFormat::STATIC, f.validity);
	EXPECT_EQ(3u, f.width);
	EXPECT_EQ(2u, f.height);
	EXPECT_EQ(1u, f.layers);
	EXPECT_EQ(0u, f.mip_levels);  // the last level's index
	EXPECT_EQ(IdString32("terrain"), image->category);
	// The loader has to step over all the pixel data and the category, even though it makes an
	// image of the first texture only.
	EXPECT_EQ(static_cast<int64_t>(t.data.size()), t.position);

	// The one surface is the descriptor, pointing at a copy of the pixels.
	ASSERT_EQ(1u, image->surfaces.size());
	platform::gnm::Texture d = Textures::descriptor(*image);
	EXPECT_EQ(3u, d.get_width());
	ASSERT_NE(nullptr, d.get_base_address());
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(d.get_base_address()) % 256);
	// The source starts after 8 bytes of header, 72 bytes of contents for two textures and the 16
	// bytes of texture 1.
	EXPECT_EQ(0, memcmp(t.data.data() + 8 + 72 + 16, d.get_base_address(), 24));

	ASSERT_NE(RenderResource::NOT_INITIALIZED, image->render_resource_handle);
	char line[64];
	snprintf(line, sizeof(line), "ALLOC_TEXTURE 0x%08x", image->render_resource_handle);
	EXPECT_EQ(std::vector<std::string>{line}, t.dispatched());
	// The reference points into the device's log, so it is good only until the next dispatched()
	// clears that log.
	const test::TestRenderDevice::Package& p = t.device.resource_log()[0].package;
	auto res = p.as<RenderResourceContext::TextureImageRes>();
	EXPECT_EQ(1u, res.n_surfaces);
	EXPECT_EQ(ImageFormat::PF_R8G8B8A8, res.texture.format.pixel_format);
	// The surface is looked up through the payload's own address, since res is a copy that holds
	// only the fixed part.
	EXPECT_EQ(image->surfaces[0], RenderResourceContext::surface(
	                                  reinterpret_cast<const RenderResourceContext::TextureImageRes*>(p.payload.data()), 0));

	// The line is formatted before destroy(), while the handle can still be read from the image.
	snprintf(line, sizeof(line), "DEALLOC_TEXTURE 0x%08x", image->render_resource_handle);
	t.destroy(image);
	EXPECT_EQ(std::vector<std::string>{line}, t.dispatched());
	EXPECT_TRUE(t.device.errors().empty());
}

TEST(TextureResources, types_formats_and_levels_come_from_the_descriptor)
{
	struct Case {
		const char* what;
		uint32_t format;
		uint8_t type;
		uint32_t slices, levels;
		ImageFormat::PixelFormat pixel_format;
		ImageFormat::Type image_type;
		unsigned layers;
	};
	// A volume's slices become layers (5 gives 5), while a cube still counts as one layer. The
	// srgb row expects the same pixel format as the plain 8-bit one.
	const Case cases[] = {
	    {"cube", datagen::FORMAT_B8G8R8A8_UNORM, datagen::TEXTURE_TYPE_CUBEMAP, 1, 1, ImageFormat::PF_R8G8B8A8,
	     ImageFormat::IMAGECUBE, 1},
	    {"volume", datagen::FORMAT_R32_FLOAT, datagen::TEXTURE_TYPE_3D, 5, 1, ImageFormat::PF_R32F,
	     ImageFormat::IMAGE3D, 5},
	    {"levels", datagen::FORMAT_BC1_UNORM, datagen::TEXTURE_TYPE_2D, 1, 4, ImageFormat::PF_BC1,
	     ImageFormat::IMAGE2D, 1},
	    {"srgb", datagen::data_format(10, 9, 6, 5, 4, 7), datagen::TEXTURE_TYPE_2D, 1, 1, ImageFormat::PF_R8G8B8A8,
	     ImageFormat::IMAGE2D, 1},
	};
	Textures t;
	for (const Case& c : cases) {
		TextureDescriptor d = texture_of(c.format, 8, 8);
		d.texture_type = c.type;
		d.slices = c.slices;
		d.mip_levels = c.levels;
		TextureImage* image = t.load(datagen::texture_resource(one(d), 7));
		EXPECT_EQ(c.pixel_format, image->format.pixel_format) << c.what;
		EXPECT_EQ(c.image_type, image->format.type) << c.what;
		EXPECT_EQ(c.layers, image->format.layers) << c.what;
		EXPECT_EQ(c.levels - 1, image->format.mip_levels) << c.what;
		EXPECT_EQ(IdString32(7u), image->category) << c.what;
		EXPECT_EQ(static_cast<int64_t>(t.data.size()), t.position) << c.what;
		t.destroy(image);
	}
	// The four allocations and four deallocations share one context and reach the device here;
	// only then does the list of live objects say anything.
	t.dispatched();
	EXPECT_TRUE(t.device.errors().empty());
	EXPECT_TRUE(t.device.live_objects().empty());
}

// A null context still yields an image, but an empty one: the archive stays at 0 and there is no
// render resource. Such an image is destroyed with a null context too, and no package results.
TEST(TextureResources, without_a_resource_context_nothing_is_read)
{
	Textures t;
	TextureImage* image = t.load(datagen::texture_resource(one(texture_of(datagen::FORMAT_R32_FLOAT, 2, 2)), 1),
	                             nullptr);
	EXPECT_EQ(0, t.position);
	EXPECT_EQ(0u, image->render_resource_handle);
	EXPECT_EQ(ImageFormat::PF_UNKNOWN, image->format.pixel_format);
	EXPECT_TRUE(image->surfaces.empty());
	t.destroy(image, nullptr);
	EXPECT_TRUE(t.dispatched().empty());
}

namespace texture_resource_test {

// The report is a regular expression, not plain text, which is why parentheses and plus signs in
// it are escaped.
struct Broken {
	const char* what;
	Bytes data;
	std::string report;
};

// Each container is broken in one field that sizes memory or places data.
std::vector<Broken> broken_resources()
{
	const std::string contents =
	    "Assertion failed: gnf::validate_contents\\(contents, size\\) == GNF_ERROR_OK\n\nBroken GNF contents: ";
	const std::string pixels =
	    "Assertion failed: pixel_offset \\+ pixel_size <= archive.size\\(\\) - archive.position\\(\\)\n\n";
	const TextureDescriptor rgba = texture_of(datagen::FORMAT_B8G8R8A8_UNORM, 2, 2);
	std::vector<Broken> out;
	TextureContainer c = one(rgba);
	c.magic = 0x20464E48;
	out.push_back({"magic", datagen::texture_resource(c, 1),
	               "Assertion failed: header.m_magicNumber==sce::Gnf::kMagic\n\n"
	               "Trying to something that's not a GNF texture"});
	for (uint8_t type : {datagen::TEXTURE_TYPE_1D, datagen::TEXTURE_TYPE_2D_ARRAY}) {
		TextureDescriptor d = rgba;
		d.texture_type = type;
		out.push_back({"1D or array", datagen::texture_resource(one(d), 1),
		               "Assertion failed: texture.format.type != ImageFormat::UNKNOWN\n\n"
		               "Trying to load unknown texture format"});
	}
	c = one(rgba);
	// The resource is 8 + 40 + 16 + 4 = 68 bytes: header, contents for one texture, pixels and
	// category. After the header 60 are left, far fewer than 1000.
	c.contents_size = 1000;
	out.push_back({"contents past the end", datagen::texture_resource(c, 1),
	               "Assertion failed: header.m_contentsSize <= archive.size\\(\\) - archive.position\\(\\)\n\n"
	               "GNF contents of 1000 bytes do not fit in the 60 bytes left of the texture resource"});
	c = one(rgba);
	c.contents_size = 0;
	out.push_back({"no contents", datagen::texture_resource(c, 1),
	               contents + "contents size does not match the texture count"});
	c = one(rgba);
	c.version = 9;
	out.push_back({"version", datagen::texture_resource(c, 1), contents + "unknown contents version"});
	c = one(rgba);
	// 8 + 16 = 24 bytes are needed, but the block holds 16.
	c.textures[0].pixel_offset = 8;
	out.push_back({"pixels past their data", datagen::texture_resource(c, 1),
	               contents + "pixel data outside the file's pixel data"});
	// The block claims more pixel data than the resource holds.
	c = one(rgba);
	// The large claimed size lets offset 4096 pass the contents validation, so the later check
	// against the archive's real size has to catch it.
	c.stream_size = 1 << 20;
	c.textures[0].pixel_offset = 4096;
	out.push_back({"resource cut short", datagen::texture_container(c),
	               pixels + "GNF pixel data of 16 bytes at 4096 past the contents does not fit in a texture resource of 64 "
	               "bytes"});
	c = one(rgba);
	// Built without the category: its 4 bytes would otherwise stand in for the missing pixel byte
	// and the size check would pass.
	Bytes cut = datagen::texture_container(c);
	cut.resize(cut.size() - 1);
	out.push_back({"last pixel missing", cut,
	               pixels + "GNF pixel data of 16 bytes at 0 past the contents does not fit in a texture resource of 63 "
	               "bytes"});
	return out;
}

// Under reports that return, each broken resource gives an image without a
// render resource and leaves nothing allocated.
void go_on_after_broken_resources()
{
	test::ScopedConsole console;
	// With this strategy a failed assertion returns to the loader, so the code behind each check
	// runs too.
	error_internal::set_error_strategy(error_internal::REPORT);
	Textures t;
	// The resource memory's list of blocks grows once, with the first block;
	// this texture's two packages are the only ones.
	t.destroy(t.load(datagen::texture_resource(one(texture_of(datagen::FORMAT_R32_FLOAT, 1, 1)), 1)));
	unsigned refused = 0, leaks = 0;
	for (const Broken& b : broken_resources()) {
		// Totals are taken per resource and compared before destroy(), so memory held by a refused
		// image counts as a leak even if destroying it would give it back.
		const size_t garlic = t.rrc->garlic_allocator().total_allocated();
		const size_t resources = t.rrc->resource_allocator().total_allocated();
		TextureImage* image = t.load(b.data);
		if (image->render_resource_handle == RenderResource::NOT_INITIALIZED && image->surfaces.empty())
			++refused;
		if (garlic != t.rrc->garlic_allocator().total_allocated() ||
		    resources != t.rrc->resource_allocator().total_allocated())
			++leaks;
		t.destroy(image);
	}
	// This is the first dispatch, so it carries the first texture's allocation and deallocation. A
	// package from a refused image would raise the count above 2.
	fprintf(stderr, "refused %u of %zu, leaks %u, packages %zu\n", refused, broken_resources().size(), leaks,
	        t.dispatched().size());
	fflush(stderr);
	// Ends the child process at once, without running destructors or flushing streams, hence the
	// flush just before.
	_exit(0);
}

}  // namespace texture_resource_test

TEST(TextureResourcesDeathTest, broken_resources_are_reported_with_their_text)
{
	for (const Broken& b : broken_resources()) {
		EXPECT_EXIT(
		    {
			    Textures t;
			    t.load(b.data);
		    },
		    testing::ExitedWithCode(1), testing::ContainsRegex(b.report))
		    << b.what;
	}
	// One resource is enough here: the check is that the report also names the texture being
	// loaded, as a hashed id.
	EXPECT_EXIT(
	    {
		    Textures t;
		    t.load(broken_resources()[0].data);
	    },
	    testing::ExitedWithCode(1), "Loading texture #ID\\[[0-9a-f]+\\]");
}

TEST(TextureResourcesDeathTest, broken_resources_leave_no_render_resource_and_no_memory)
{
	EXPECT_EXIT(go_on_after_broken_resources(), testing::ExitedWithCode(0), "refused 9 of 9, leaks 0, packages 2\n");
}
