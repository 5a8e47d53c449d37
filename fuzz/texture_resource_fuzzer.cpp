// "texture" resources from outside: the input is either the resource itself or
// the makings of a well-formed one (format, type, sizes, levels, offsets) with
// some of its bytes then overwritten, so that the checks past the container's
// header are reached too. Each is loaded through a resource context and
// destroyed, with the engine's assertions reporting and returning.

#include "engine/image/texture_resource.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_resource_handle_allocator.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "platform/gnm/descriptors.h"
#include "tools/datagen/texture_resource.h"

#include <cstdint>
#include <cstring>

using namespace kelvaron;

namespace {

void init()
{
	static bool done = false;
	if (!done) {
		fuzz::init_once();
		fuzz::reports_return();
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		done = true;
	}
}

datagen::Bytes made_from(fuzz::ByteChoices& in)
{
	const uint32_t formats[] = {datagen::FORMAT_B8G8R8A8_UNORM, datagen::FORMAT_R32_FLOAT, datagen::FORMAT_BC1_UNORM,
	                            datagen::FORMAT_BC7_UNORM, 0};
	const uint8_t types[] = {datagen::TEXTURE_TYPE_2D, datagen::TEXTURE_TYPE_3D, datagen::TEXTURE_TYPE_CUBEMAP,
	                         datagen::TEXTURE_TYPE_2D_ARRAY, datagen::TEXTURE_TYPE_1D};
	datagen::TextureContainer c;
	const uint32_t n = 1 + in.next(3);
	uint64_t pixels = 0;
	for (uint32_t i = 0; i < n; ++i) {
		datagen::TextureDescriptor d;
		d.format = formats[in.next(5)];
		d.texture_type = types[in.next(5)];
		d.width = 1 + in.next(40);
		d.height = 1 + in.next(40);
		d.slices = 1 + in.next(3);
		d.mip_levels = 1 + in.next(7);
		d.pixel_offset = pixels;
		pixels += datagen::linear_pixel_size(d);
		c.textures.push_back(d);
	}
	c.pixels = datagen::Bytes(pixels, 0x33);
	return datagen::texture_resource(c, in.next(0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	init();
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes = fuzz::resource_bytes(data, size, &made_from);

	RenderResourceHandleAllocator handles(a);
	RenderResourceContext::Allocators allocators{a, a, a, a};
	RenderResourceContext rrc(allocators, handles, nullptr);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* image = static_cast<TextureImage*>(texture_resource::load(nullptr, IdString64("fuzz"), archive, a, &rrc));

	// What a device reads of a loaded texture: its descriptor and every byte of its pixels.
	void* pixels = nullptr;
	if (!image->surfaces.empty()) {
		platform::gnm::Texture t;
		memcpy(static_cast<void*>(&t), image->surfaces[0], sizeof(t));
		pixels = t.get_base_address();
		volatile unsigned sum = 0;
		const unsigned char* p = static_cast<const unsigned char*>(pixels);
		for (uint32_t i = 0, n = t.get_size_align().m_size; i < n; ++i)
			sum += p[i];
	}
	texture_resource::destroy(nullptr, image, a, &rrc);
	a.deallocate(pixels);
	rrc.reset();
	return 0;
}
