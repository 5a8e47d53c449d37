/*
 * Drives the gnm_resources functions against a real GNMResourceContext on test-sized heaps. A
 * resource's handle picks an entry of resource_lut, and that entry holds either a slot in the
 * array for its kind or a marked dynamic index; the tests follow this path through allocation,
 * update, release and reuse. Updates that go through the GPU are recorded as packets, checked word
 * by word, then run so that the resulting memory can be compared. The death tests build their own
 * heaps and context and check the text of each report.
 */
#include "ps4/gnm_render_device/gnm_resource_management.h"

#include "engine/renderer/resources/index_stream.h"
#include "engine/renderer/resources/raw_buffer.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_resource_handle_allocator.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_constant_buffer.h"
#include "engine/renderer/resources/shader_data.h"
#include "engine/renderer/resources/texture.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "ps4/gnm_render_device/gnm_shader_io.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace {

// The type sits in the top byte and the index in the low 24 bits, unmasked, so an index must stay
// below 1 << 24. Type 5 with index 1000 (0x3e8) gives 050003e8, the number a report below prints.
constexpr uint32_t handle(uint32_t type, uint32_t index) { return type << 24 | index; }

// Members are destroyed in reverse order of declaration: the resources in `owned` go first, then
// the context, and the heaps last. The destructor body runs before all of that, while every
// resource can still be released.
class GnmResources : public testing::Test {
protected:
	GnmResources() : context(memory_globals::default_allocator()) {}
	~GnmResources() override
	{
		// What a test leaves behind goes back before the heaps do.
		for (uint32_t i = 0; i < context.resource_lut.size(); ++i) {
			uint32_t slot = context.resource_lut[i];
			// A resource the test released itself has left this mark in its entry, and skipping it
			// avoids a second release.
			if (slot == GNMResourceContext::NOT_INITIALIZED)
				continue;
			// The search compares only the index, not the type, and `kept` still lists resources
			// already released. Each make in a test therefore needs an index of its own, or two
			// resources would be released for one entry.
			for (const Kept& k : kept)
				if ((k.handle & 0xFFFFFF) == i)
					gnm_resources::release(context, k.resource);
		}
	}

	// Allocates a resource under a handle and keeps it for the clean-up.
	template <class R>
	R& make(std::unique_ptr<R> r, uint32_t type, uint32_t index, uint8_t* data = nullptr)
	{
		// The handle has to be set before alloc, which uses its index to find the table entry.
		r->render_resource_handle = handle(type, index);
		gnm_resources::alloc(context, r.get(), data);
		// Moving the unique_ptr into `owned` leaves the object where it is, so this reference and
		// the pointer in `kept` hold until the fixture goes.
		R& out = *r;
		kept.push_back(Kept{r->render_resource_handle, r.get()});
		// A shared_ptr<void> made from a unique_ptr<R> remembers how to delete an R, so resources
		// of different types can share one vector.
		owned.push_back(std::shared_ptr<void>(std::move(r)));
		return out;
	}

	// The stream carries no data of its own; a test that wants contents passes them to make. The
	// device buffer takes vertices * stride bytes, so 4 vertices of 16 bytes need 64.
	std::unique_ptr<VertexStream> vertex_stream(geometry::Validity v, unsigned vertices, unsigned stride)
	{
		return std::make_unique<VertexStream>(v, vertices, stride, nullptr);
	}

	// Four bytes a texel, one layer and one mip level keep the size at w * h * 4: 128 bytes for 8
	// x 4, 200000 for 200 x 250.
	std::unique_ptr<TextureImage> updatable_texture(unsigned w, unsigned h)
	{
		auto t = std::make_unique<TextureImage>(memory_globals::default_allocator());
		t->format.pixel_format = ImageFormat::PF_R8G8B8A8;
		t->format.type = ImageFormat::IMAGE2D;
		t->format.validity = ImageFormat::UPDATABLE;
		t->format.width = w;
		t->format.height = h;
		t->format.layers = 1;
		t->format.mip_levels = 1;
		return t;
	}

	struct Kept {
		uint32_t handle;
		RenderResource* resource;
	};

	// Must stay ahead of `context`, so that the heaps are set up before it and shut down after it.
	test::GnmHeaps heaps;
	GNMResourceContext context;
	std::vector<Kept> kept;
	std::vector<std::shared_ptr<void>> owned;
};

}  // namespace

TEST_F(GnmResources, dynamic_buffers_take_a_dynamic_index_reused_before_the_count_grows)
{
	make(vertex_stream(geometry::DYNAMIC, 4, 16), RenderResource::VERTEX_STREAM, 3);
	VertexStream& second = make(vertex_stream(geometry::DYNAMIC, 4, 16), RenderResource::VERTEX_STREAM, 4);
	// The high bit marks a dynamic index and the low bits count from 0, so the first two dynamic
	// streams get 0x80000000 and 0x80000001. They take no slot in vertex_buffers.
	EXPECT_EQ(0x80000000u, context.resource_lut[3]);
	EXPECT_EQ(0x80000001u, context.resource_lut[4]);
	// Allocating under index 3 grew the table past the lower indices, which nobody has used yet.
	EXPECT_EQ(GNMResourceContext::NOT_INITIALIZED, context.resource_lut[0]);
	EXPECT_TRUE(context.vertex_buffers.empty());

	gnm_resources::release(context, &second);
	EXPECT_EQ(GNMResourceContext::NOT_INITIALIZED, context.resource_lut[4]);
	// The free list holds the bare index, 1, without the high bit.
	EXPECT_EQ(std::vector<uint32_t>{1}, std::vector<uint32_t>(context.unused_dynamic_resources.begin(),
	                                                           context.unused_dynamic_resources.end()));
	auto raw = std::make_unique<RawBuffer>();
	raw->validity = raw_buffer::DYNAMIC;
	raw->view_type = raw_buffer::VT_FLOAT4;
	// A raw buffer picks up the index a vertex stream gave back: dynamic indices are shared
	// between kinds of resource. The counter stays at 2 because the free list is used first.
	make(std::move(raw), RenderResource::RAW_BUFFER, 9);
	EXPECT_EQ(0x80000001u, context.resource_lut[9]);
	EXPECT_EQ(2u, context.next_dynamic_resource_idx);
}

TEST_F(GnmResources, a_released_slot_is_the_next_one_taken)
{
	std::vector<uint8_t> texels(8 * 4 * 4, 0x42);
	TextureImage& a = make(updatable_texture(8, 4), RenderResource::TEXTURE, 5);
	EXPECT_EQ(0u, context.resource_lut[5]);
	EXPECT_EQ(128u, context.textures[0].size);
	gnm_resources::release(context, &a);
	EXPECT_EQ(GNMResourceContext::NOT_INITIALIZED, context.resource_lut[5]);

	// For a texture the data argument is a list of surface pointers cast to bytes, not the texels
	// themselves.
	Vector<void*> surfaces(memory_globals::default_allocator());
	surfaces.push_back(texels.data());
	make(updatable_texture(8, 4), RenderResource::TEXTURE, 6, reinterpret_cast<uint8_t*>(&surfaces));
	EXPECT_EQ(0u, context.resource_lut[6]);
	EXPECT_EQ(1u, context.textures.size());
	const uint8_t* memory = static_cast<const uint8_t*>(context.textures[0].texture.get_base_address());
	// Byte 127 is the last of the 128, so the upload reached the end of the texture.
	EXPECT_EQ(0x42, memory[127]);
}

TEST_F(GnmResources, a_larger_update_moves_the_buffer_and_a_smaller_one_is_copied_by_the_gpu)
{
	std::vector<uint8_t> first(64, 1);
	VertexStream& vs = make(vertex_stream(geometry::UPDATABLE, 4, 16), RenderResource::VERTEX_STREAM, 1, first.data());
	// The reference stays good because the test adds no other vertex buffer, which could move the
	// array's elements. vb.buffer is read afresh after each update, since the update may replace
	// it.
	GNMVertexBuffer& vb = context.vertex_buffers[context.resource_lut[1]];
	EXPECT_EQ(64u, vb.size);
	EXPECT_EQ(1, static_cast<uint8_t*>(vb.buffer)[63]);

	test::Recording rec;
	std::vector<uint8_t> more(96, 2);
	vs.vertices = 6;
	// 6 * 16 = 96 bytes no longer fit in the 64 allocated, so the buffer gets new memory and no
	// packet is recorded.
	gnm_resources::update(context, &vs, more.data(), rec.gfxc, true);
	EXPECT_TRUE(rec.packets().empty()) << "the processor fills the new allocation";
	EXPECT_EQ(96u, vb.size);
	EXPECT_EQ(6u, vb.vertices);
	EXPECT_EQ(2, static_cast<uint8_t*>(vb.buffer)[95]);

	std::vector<uint8_t> less(32, 3);
	vs.vertices = 2;
	// 2 * 16 = 32 bytes fit in the 96. With true as last argument the data is first embedded in
	// the command buffer and then copied from there.
	gnm_resources::update(context, &vs, less.data(), rec.gfxc, true);
	EXPECT_EQ((std::vector<gnm::Opcode>{gnm::OP_EMBED_DATA, gnm::OP_DMA_DATA}), rec.opcodes());
	// Word 5 of a DMA packet is its byte count.
	EXPECT_EQ(32u, rec.packets()[1][5]);
	EXPECT_EQ(96u, vb.size) << "the larger allocation stays";
	// With false there is no embedding, only one more DMA packet, so `less` has to live until the
	// recording has run.
	gnm_resources::update(context, &vs, less.data(), rec.gfxc, false);
	EXPECT_EQ((std::vector<gnm::Opcode>{gnm::OP_EMBED_DATA, gnm::OP_DMA_DATA, gnm::OP_DMA_DATA}), rec.opcodes());
	rec.run();
	EXPECT_EQ(3, static_cast<uint8_t*>(vb.buffer)[31]);
	// Only bytes 0 to 31 were overwritten; byte 32 still holds the 2 from the earlier, larger
	// update.
	EXPECT_EQ(2, static_cast<uint8_t*>(vb.buffer)[32]);

	auto is = std::make_unique<IndexStream>();
	is->validity = geometry::STATIC;
	is->indices = 5;
	is->format = IndexStream::INDEX32;
	make(std::move(is), RenderResource::INDEX_STREAM, 2);
	// Five 32-bit indices take 20 bytes. A static stream gets its buffer even though no data is
	// passed.
	EXPECT_EQ(20u, context.index_buffers[0].size);
	EXPECT_EQ(gnm::INDEX_SIZE_32, context.index_buffers[0].format);
}

TEST_F(GnmResources, a_large_texture_update_travels_in_chunks_of_at_most_64511_bytes)
{
	TextureImage& t = make(updatable_texture(200, 250), RenderResource::TEXTURE, 1);
	ASSERT_EQ(200000u, context.textures[0].size);
	std::vector<uint8_t> texels(200000);
	// The pattern repeats every 256 bytes and 64511 is not a multiple of that, so a chunk copied
	// to another chunk's place would fail the comparison below.
	for (size_t i = 0; i < texels.size(); ++i)
		texels[i] = static_cast<uint8_t>(i * 7);
	Array<void*> surfaces(memory_globals::default_allocator());
	surfaces.push_back(texels.data());
	test::Recording rec;
	gnm_resources::update(context, &t, reinterpret_cast<uint8_t*>(&surfaces), rec.gfxc, false);
	std::vector<uint32_t> dma_sizes;
	for (const auto& p : rec.packets())
		if (gnm::packet_opcode(p[0]) == gnm::OP_DMA_DATA)
			dma_sizes.push_back(p[5]);
	// Three full chunks make 193533 bytes, which leaves 6467 of the 200000.
	EXPECT_EQ((std::vector<uint32_t>{64511, 64511, 64511, 6467}), dma_sizes);
	// Four packets besides the four copies, although the last argument is false; the vertex stream
	// above got a lone DMA packet for that.
	EXPECT_EQ(8u, rec.packets().size());
	rec.run();
	EXPECT_EQ(0, memcmp(texels.data(), context.textures[0].texture.get_base_address(), texels.size()));
}

TEST_F(GnmResources, embedded_pieces_never_read_behind_their_source)
{
	// Five bytes on the heap: the embedding is two words, the last three bytes zero.
	std::unique_ptr<uint8_t[]> source(new uint8_t[5]{1, 2, 3, 4, 5});
	// The nines show afterwards which bytes the copy has touched.
	uint8_t dest[8] = {9, 9, 9, 9, 9, 9, 9, 9};
	test::Recording rec;
	gnm_resources::embed_and_copy(rec.gfxc, dest, source.get(), 5);
	auto packets = rec.packets();
	ASSERT_EQ(2u, packets.size());
	// The length of 3 counts the header word as well as the two data words.
	EXPECT_EQ(gnm::packet_header(gnm::OP_EMBED_DATA, 3), packets[0][0]);
	EXPECT_EQ(0x04030201u, packets[0][1]);
	EXPECT_EQ(0x00000005u, packets[0][2]);
	// The copy keeps the true length of 5 and leaves out the padding, so the last three nines
	// survive.
	EXPECT_EQ(5u, packets[1][5]);
	rec.run();
	EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 9, 9, 9}), std::vector<uint8_t>(dest, dest + 8));
}

TEST_F(GnmResources, vertex_declarations_lay_channels_out_per_stream)
{
	VertexDeclaration::Channel channels[4] = {
	    {geometry::VC_POSITION, geometry::CT_FLOAT3, 0, 0, false},
	    {geometry::VC_NORMAL, geometry::CT_FLOAT3, 0, 0, false},
	    {geometry::VC_TEXCOORD, geometry::CT_FLOAT2, 1, 1, false},
	    {geometry::VC_COLOR, geometry::CT_UBYTE4, 0, 0, false},
	};
	make(std::make_unique<VertexDeclaration>(4, channels), RenderResource::VERTEX_DECLARATION, 2);
	const GNMVertexDeclaration& d = context.vertex_declarations[0];
	ASSERT_EQ(4u, d.n_channels);
	// Offsets add up separately in each stream. In stream 0 the position takes bytes 0 to 11, the
	// normal 12 to 23 and the colour starts at 24; the texture coordinate is first in stream 1 and
	// starts at 0.
	const uint32_t offsets[4] = {0, 12, 0, 24};
	for (uint32_t i = 0; i < 4; ++i) {
		EXPECT_EQ(offsets[i], d.channels[i].offset) << i;
		EXPECT_EQ(channels[i].stream, d.channels[i].stream) << i;
		EXPECT_EQ(channels[i].component, d.channels[i].kv_component) << i;
		EXPECT_EQ(channels[i].set, d.channels[i].set) << i;
	}
	EXPECT_EQ(gnm::DATA_FORMAT_R8G8B8A8_UNORM, d.channels[3].format);
}

TEST_F(GnmResources, raw_buffers_count_elements_of_their_view)
{
	std::vector<uint8_t> data(64, 5);
	auto raw = std::make_unique<RawBuffer>();
	raw->size = 64;
	raw->view_type = raw_buffer::VT_HALF4;
	RawBuffer& rb = make(std::move(raw), RenderResource::RAW_BUFFER, 1, data.data());
	const gnm::Buffer& b = context.raw_buffers[0].buffer;
	// A HALF4 element is 8 bytes, so 64 bytes make 8 elements.
	EXPECT_EQ(8u, b.get_num_elements());
	EXPECT_EQ(8u, b.get_stride());
	EXPECT_EQ(gnm::RESOURCE_MEMORY_TYPE_RO, b.get_resource_memory_type());
	EXPECT_EQ(5, static_cast<uint8_t*>(b.get_base_address())[63]);

	test::Recording rec;
	rb.view_type = raw_buffer::VT_FLOAT4;
	// The update builds the view again from the resource's current view type: at 16 bytes for a
	// FLOAT4, the same 64 bytes make 4 elements.
	gnm_resources::update(context, &rb, data.data(), rec.gfxc, false);
	EXPECT_EQ(4u, context.raw_buffers[0].buffer.get_num_elements());

	// A dynamic raw buffer points at the frame's data through an accessor.
	auto dyn = std::make_unique<RawBuffer>();
	dyn->size = 32;
	dyn->view_type = raw_buffer::VT_FLOAT4;
	dyn->validity = raw_buffer::DYNAMIC;
	RawBuffer& d = make(std::move(dyn), RenderResource::RAW_BUFFER, 2);
	GNMResourceAccessor accessor(memory_globals::default_allocator());
	// The accessor must be given the context before a dynamic update, which looks up the
	// resource's dynamic index.
	accessor.begin_frame(context);
	gnm_resources::update_dynamic(accessor, &d, data.data());
	const gnm::Buffer& view = accessor.dynamic_buffers[0].raw_buffer.buffer;
	// Nothing is copied: the view holds the caller's own pointer, so the data must outlive its use
	// by the GPU.
	EXPECT_EQ(data.data(), view.get_base_address());
	EXPECT_EQ(2u, view.get_num_elements());
}

TEST_F(GnmResources, a_resource_context_creates_and_destroys_every_kind)
{
	RenderResourceHandleAllocator handles(memory_globals::default_allocator());
	TraceAllocator general("resource context test", memory_globals::default_allocator(), true);
	RenderResourceContext::Allocators allocators{general, general, *gnm_memory::garlic_allocator(),
	                                             *gnm_memory::onion_allocator()};
	std::vector<uint8_t> vertices(48, 1);
	Array<char> vertex_array(memory_globals::default_allocator());
	vertex_array.resize(48);
	VertexStream vs(geometry::STATIC, 3, 16, &vertex_array);
	IndexStream is;
	is.validity = geometry::STATIC;
	is.stream_type = geometry::RAW;
	is.indices = 3;
	is.format = IndexStream::INDEX16;
	uint16_t indices[3] = {0, 1, 2};
	is.raw_data = indices;
	std::unique_ptr<TextureImage> texture = updatable_texture(4, 4);
	std::vector<uint8_t> texels(64, 9);
	texture->surfaces.push_back(texels.data());
	ShaderConstantBuffer cb;
	cb.size = 48;
	Array<char> raw_bytes(memory_globals::default_allocator());
	raw_bytes.resize(32);
	RawBuffer rb;
	rb.size = 32;
	rb.view_type = raw_buffer::VT_FLOAT4;
	rb.buffer_data = &raw_bytes;
	ShaderData sd(memory_globals::default_allocator());
	sd.passes_sort_mode = ShaderData::DEFERRED;
	Shader shader(memory_globals::default_allocator(), sd);
	// Measured just before the first dispatch, so that the comparison at the end covers what the
	// device objects take and give back.
	size_t garlic_before = gnm_memory::garlic_allocator()->get_used_memory_size();
	size_t onion_before = gnm_memory::onion_allocator()->get_used_memory_size();
	{
		RenderResourceContext rrc(allocators, handles, nullptr);
		rrc.alloc(&vs);
		rrc.alloc(&is);
		rrc.alloc(texture.get());
		rrc.alloc(&cb);
		rrc.alloc(&rb);
		rrc.alloc(&shader);
		// The requests above never see the device context, so the device objects come into being
		// only here.
		gnm_resources::dispatch(context, &rrc);
	}
	EXPECT_EQ(1u, context.vertex_buffers.size());
	EXPECT_EQ(1u, context.index_buffers.size());
	EXPECT_EQ(1u, context.textures.size());
	EXPECT_EQ(1u, context.constant_buffers.size());
	EXPECT_EQ(1u, context.raw_buffers.size());
	ASSERT_EQ(1u, context.shaders.size());
	EXPECT_EQ(static_cast<uint32_t>(ShaderData::DEFERRED), context.shaders[0]->sort_mode);
	EXPECT_EQ(9, static_cast<uint8_t*>(context.textures[0].texture.get_base_address())[63]);
	// This index and the last texel byte are read after the resource context is gone, so the
	// device objects do not depend on it.
	EXPECT_EQ(2, static_cast<uint16_t*>(context.index_buffers[0].buffer)[2]);
	{
		RenderResourceContext rrc(allocators, handles, nullptr);
		rrc.dealloc(&vs);
		rrc.dealloc(&is);
		rrc.dealloc(texture.get());
		rrc.dealloc(&cb);
		rrc.dealloc(&rb);
		rrc.dealloc(&shader);
		gnm_resources::dispatch(context, &rrc);
	}
	for (uint32_t entry : context.resource_lut)
		EXPECT_EQ(GNMResourceContext::NOT_INITIALIZED, entry);
	// A released shader leaves a null pointer in its slot, and the slot goes on the free list
	// instead of being removed from the array.
	EXPECT_EQ(nullptr, context.shaders[0]);
	EXPECT_EQ(1u, context.unused_shaders.size());
	EXPECT_EQ(garlic_before, gnm_memory::garlic_allocator()->get_used_memory_size());
	EXPECT_EQ(onion_before, gnm_memory::onion_allocator()->get_used_memory_size());
}

TEST(GnmResourcesDeathTest, refused_and_unimplemented_requests)
{
	// EXPECT_EXIT runs its statement in a child process, so the heaps, context and recording are
	// built inside that statement.
	auto run = [](auto body) {
		test::GnmHeaps heaps;
		GNMResourceContext context(memory_globals::default_allocator());
		test::Recording rec;
		body(context, rec);
	};
	EXPECT_EXIT(run([](GNMResourceContext& c, test::Recording& rec) {
		            VertexDeclaration vd;
		            vd.render_resource_handle = handle(RenderResource::VERTEX_DECLARATION, 0);
		            gnm_resources::alloc(c, &vd, nullptr);
		            gnm_resources::update(c, &vd, nullptr, rec.gfxc, false);
	            }),
	            testing::ExitedWithCode(1), "not implemented");
	EXPECT_EXIT(run([](GNMResourceContext& c, test::Recording&) {
		            Texture t;
		            t.render_resource_handle = handle(RenderResource::TEXTURE, 0);
		            GNMResourceAccessor a(memory_globals::default_allocator());
		            a.begin_frame(c);
		            // The texture was never allocated, yet the report is about its kind: the
		            // refusal comes before any lookup of a device object. A vertex stream in the
		            // same state is reported as having none.
		            gnm_resources::update_dynamic(a, &t, nullptr);
	            }),
	            testing::ExitedWithCode(1), "Dyanmic Texture Updates not implemented");
	EXPECT_EXIT(run([](GNMResourceContext& c, test::Recording&) {
		            ShaderConstantBuffer cb;
		            GNMResourceAccessor a(memory_globals::default_allocator());
		            a.begin_frame(c);
		            gnm_resources::update_dynamic(a, &cb, nullptr);
	            }),
	            testing::ExitedWithCode(1), "Not Implemented");
	EXPECT_EXIT(run([](GNMResourceContext& c, test::Recording&) {
		            Texture t;
		            t.render_resource_handle = handle(RenderResource::TEXTURE, 0);
		            t.format.validity = ImageFormat::STATIC;
		            gnm_resources::alloc(c, &t, nullptr);
	            }),
	            testing::ExitedWithCode(1),
	            "Assertion failed: surfaces && !surfaces->empty\\(\\)\n\nA static texture must come with its prepared "
	            "descriptor as first surface");
	EXPECT_EXIT(run([](GNMResourceContext& c, test::Recording&) {
		            Texture t;
		            t.render_resource_handle = handle(RenderResource::TEXTURE, 0);
		            // A value that is neither STATIC nor UPDATABLE, to reach the check behind the
		            // static case.
		            t.format.validity = static_cast<ImageFormat::Validity>(2);
		            gnm_resources::alloc(c, &t, nullptr);
	            }),
	            testing::ExitedWithCode(1),
	            "Assertion failed: texture->format.validity == ImageFormat::UPDATABLE\n\nOnly STATIC & UPDATABLE "
	            "textures supported ATM");
}

TEST(GnmResourcesDeathTest, data_past_the_limits_is_reported)
{
	auto run = [](auto body) {
		test::GnmHeaps heaps;
		GNMResourceContext context(memory_globals::default_allocator());
		body(context);
	};
	EXPECT_EXIT(run([](GNMResourceContext& c) {
		            VertexDeclaration vd;
		            vd.render_resource_handle = handle(RenderResource::VERTEX_DECLARATION, 0);
		            // One more than the 16 channels a declaration can hold.
		            vd.n_channels = 17;
		            gnm_resources::alloc(c, &vd, nullptr);
	            }),
	            testing::ExitedWithCode(1),
	            "Assertion failed: source.n_channels <= GNMVertexDeclaration::MAX_CHANNELS\n\nVertex declaration with 17 "
	            "channels, at most 16 are supported");
	EXPECT_EXIT(run([](GNMResourceContext& c) {
		            VertexDeclaration::Channel ch[2] = {{geometry::VC_POSITION, geometry::CT_FLOAT3, 0, 0, false},
		                                                {geometry::VC_NORMAL, geometry::CT_FLOAT3, 0, 8, false}};
		            VertexDeclaration vd(2, ch);
		            vd.render_resource_handle = handle(RenderResource::VERTEX_DECLARATION, 0);
		            gnm_resources::alloc(c, &vd, nullptr);
	            }),
	            testing::ExitedWithCode(1), "Vertex declaration channel 1 is in stream 8, streams go up to 7");
	EXPECT_EXIT(run([](GNMResourceContext& c) {
		            VertexStream vs;
		            vs.render_resource_handle = handle(RenderResource::VERTEX_STREAM, 1000);
		            // The table is still empty, so index 1000 lies beyond its end rather than at
		            // an unused entry.
		            gnm_resources::release(c, &vs);
	            }),
	            testing::ExitedWithCode(1), "Release of render resource 050003e8, whose index was never allocated");
	EXPECT_EXIT(run([](GNMResourceContext& c) {
		            VertexStream vs;
		            vs.render_resource_handle = handle(RenderResource::VERTEX_STREAM, 0);
		            GNMResourceAccessor a(memory_globals::default_allocator());
		            a.begin_frame(c);
		            char data[4];
		            gnm_resources::update_dynamic(a, &vs, reinterpret_cast<uint8_t*>(data));
	            }),
	            testing::ExitedWithCode(1), "Dynamic update of render resource 05000000, which has no device object");
}

// Each report under a returning strategy gives the console two seconds.
TEST(GnmResourcesDeathTest, slow_after_a_returning_report_nothing_is_overrun)
{
	// Reports return here instead of ending the process, so the code after each failed check runs
	// on and its effects can be inspected.
	auto refused = [] {
		test::ScopedReturningReports reports;
		test::GnmHeaps heaps;
		GNMResourceContext c(memory_globals::default_allocator());
		VertexDeclaration vd;
		vd.render_resource_handle = handle(RenderResource::VERTEX_DECLARATION, 0);
		vd.n_channels = 17;
		gnm_resources::alloc(c, &vd, nullptr);
		// The refused declaration still gets its slot, but with no channels, so nothing reads past
		// the 16.
		bool no_channels = c.vertex_declarations[0].n_channels == 0;
		VertexStream vs;
		vs.render_resource_handle = handle(RenderResource::VERTEX_STREAM, 1000);
		gnm_resources::release(c, &vs);
		// The table has the one entry made for the declaration; the release of index 1000 neither
		// grew it nor put a slot on the free list.
		bool table_kept = c.resource_lut.size() == 1 && c.unused_vertex_buffers.empty();
		// A report that ends the process exits with 1, so 3 shows that both calls returned and
		// both checks held, and 4 that a check failed.
		exit(no_channels && table_kept ? 3 : 4);
	};
	// In the pattern, (.|\n)* spans the lines between the two reports, which must appear in this
	// order.
	EXPECT_EXIT(refused(), testing::ExitedWithCode(3), "at most 16 are supported(.|\n)*whose index was never allocated");
}
