/*
 * Allocates render targets in a GNMResourceContext and inspects the records that result: formats,
 * one view per layer and mip level, the display buffers behind the back buffer wrapper, and the
 * packets that clear targets. The low 24 bits of a handle lead through resource_lut to a record in
 * context.render_targets, while the back buffer's handle leads to the display buffer that is
 * current. The last tests run in child processes and cover requests past the limits, both where a
 * report ends the process and where it returns.
 */
#include "ps4/gnm_render_device/gnm_render_target.h"

#include "engine/renderer/device/null_render_device.h"
#include "engine/renderer/resources/render_target.h"
#include "ps4/gnm_render_device/gnm_resource_management.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace {

// The top 8 bits of the handle are the resource type and the rest the index. No GPU memory belongs
// to the target until it is allocated in a context, so a caller can still change its handle or
// flags.
std::unique_ptr<RenderTarget> target(ImageFormat::PixelFormat pf, ImageFormat::Type type, unsigned w, unsigned h,
                                     unsigned layers, unsigned mips, unsigned index)
{
	auto t = std::make_unique<RenderTarget>(RenderResource::RENDER_TARGET);
	t->format.pixel_format = pf;
	t->format.type = type;
	t->format.width = w;
	t->format.height = h;
	t->format.layers = layers;
	t->format.mip_levels = mips;
	t->render_resource_handle = RenderResource::RENDER_TARGET << 24 | index;
	return t;
}

class GnmRenderTargets : public testing::Test {
protected:
	GnmRenderTargets() : context(memory_globals::default_allocator()) {}
	~GnmRenderTargets() override
	{
		// The destructor body runs before the members are destroyed, so context and heaps still
		// exist here; heaps is declared first and goes last. A target that did not pass through
		// alloc() is not released here.
		for (auto& t : targets)
			gnm_resources::release(context, t.get());
		if (back_buffer)
			gnm_resources::release(context, back_buffer.get());
	}
	RenderTarget& alloc(std::unique_ptr<RenderTarget> t)
	{
		gnm_resources::alloc(context, t.get(), nullptr);
		// Growing the vector moves the pointers and not the targets, so references returned
		// earlier stay valid.
		targets.push_back(std::move(t));
		return *targets.back();
	}
	// The reference points into an array that the next alloc may grow, so look the record up again
	// after one.
	GNMRenderTarget& record(const RenderTarget& t)
	{
		return context.render_targets[context.resource_lut[t.render_resource_handle & 0xFFFFFF]];
	}
	void alloc_back_buffer(unsigned w, unsigned h)
	{
		back_buffer = std::make_unique<BackBufferWrapper>();
		back_buffer->format.width = w;
		back_buffer->format.height = h;
		// Index 100 lies apart from the small indices the tests give their targets, so the lookup
		// entries do not clash.
		back_buffer->render_resource_handle = RenderResource::BACK_BUFFER_WRAPPER << 24 | 100;
		back_buffer->set_disable_clear(true);
		gnm_resources::alloc(context, back_buffer.get(), nullptr);
	}

	test::GnmHeaps heaps;
	GNMResourceContext context;
	std::vector<std::unique_ptr<RenderTarget>> targets;
	std::unique_ptr<BackBufferWrapper> back_buffer;
};

}  // namespace

TEST_F(GnmRenderTargets, depth_formats_take_their_z_format_and_eight_bit_stencil)
{
	struct Case {
		ImageFormat::PixelFormat pf;
		gnm::ZFormat z;
	};
	unsigned index = 0;
	for (Case c : {Case{ImageFormat::PF_DEPTH16, gnm::Z_FORMAT_16}, Case{ImageFormat::PF_SHADOW_MAP, gnm::Z_FORMAT_32_FLOAT},
	               Case{ImageFormat::PF_DEPTH_STENCIL, gnm::Z_FORMAT_32_FLOAT}}) {
		RenderTarget& t = alloc(target(c.pf, ImageFormat::IMAGE2D, 16, 8, 2, 1, index++));
		GNMRenderTarget& rt = record(t);
		EXPECT_EQ(GNMRenderTarget::DEPTH_STENCIL_TARGET, rt.type);
		ASSERT_EQ(2u, rt.slices.size());
		EXPECT_EQ(1u, rt.mip_count);
		const gnm::DepthRenderTarget& d = rt.slices[1].depth_stencil[0];
		EXPECT_EQ(c.z, d.get_z_format());
		EXPECT_EQ(gnm::STENCIL_8, d.get_stencil_format());
		EXPECT_EQ(1u, d.get_base_array_slice_index());
		// Both layers share one block of depth memory and differ by their array index alone.
		EXPECT_EQ(rt.slices[0].depth_stencil[0].get_z_read_address(), d.get_z_read_address());
		EXPECT_NE(nullptr, d.get_stencil_read_address());
		EXPECT_EQ(gnm::RESOURCE_MEMORY_TYPE_GC, rt.texture.get_resource_memory_type());
	}
}

TEST_F(GnmRenderTargets, a_cube_target_has_one_texture_of_six_faces_and_a_view_per_face_and_level)
{
	RenderTarget& t = alloc(target(ImageFormat::PF_R16F, ImageFormat::IMAGECUBE, 8, 8, 6, 3, 1));
	GNMRenderTarget& rt = record(t);
	EXPECT_EQ(GNMRenderTarget::RENDER_TARGET, rt.type);
	EXPECT_TRUE(rt.texture.is_cubemap());
	EXPECT_EQ(6u, rt.texture.get_total_array_slices());
	ASSERT_EQ(6u, rt.slices.size());
	EXPECT_EQ(3u, rt.mip_count);
	for (uint32_t s = 0; s < 6; ++s) {
		for (uint32_t m = 0; m < 3; ++m) {
			const gnm::RenderTarget& view = rt.slices[s].render_target[m];
			EXPECT_EQ(s, view.get_base_array_slice_index());
			EXPECT_EQ(s, view.get_last_array_slice_index());
			EXPECT_EQ(m, view.get_mip_level());
			// The levels are 8, 4 and 2 wide. The base address stays that of the whole texture,
			// since slice and level are selected inside the view.
			EXPECT_EQ(8u >> m, view.get_width());
			EXPECT_EQ(rt.texture.get_base_address(), view.get_base_address());
		}
	}
	// Nothing has been written yet, so reading a new target needs no wait.
	for (const GNMRenderTarget::WaitSlots& w : rt.wait_target_slots)
		for (const auto& mip : w.slots)
			for (uint32_t slot : mip)
				EXPECT_EQ(0u, slot);
	EXPECT_EQ(gnm::DATA_FORMAT_R16_FLOAT, rt.texture.get_data_format());
}

TEST_F(GnmRenderTargets, display_buffers_start_grey_and_the_back_buffer_flips_round)
{
	alloc_back_buffer(8, 4);
	EXPECT_EQ(0u, context.resource_lut[100]);
	ASSERT_EQ(3u, context.display_buffers.n_buffers);
	for (const GNMRenderTarget& rt : context.display_buffers.targets) {
		const gnm::RenderTarget& colour = rt.slices[0].render_target[0];
		EXPECT_EQ(gnm::DATA_FORMAT_B8G8R8A8_UNORM, colour.get_data_format());
		const uint8_t* p = static_cast<const uint8_t*>(colour.get_base_address());
		// 8 * 4 pixels of 4 bytes make 128 bytes, alpha included.
		for (int i = 0; i < 8 * 4 * 4; ++i)
			ASSERT_EQ(0x80, p[i]);
	}
	std::vector<uint32_t> flips;
	for (int i = 0; i < 4; ++i) {
		flips.push_back(context.back_buffer_flip);
		// The wrapper's handle stays the same while the record it resolves to moves on with each
		// flip.
		EXPECT_EQ(&context.display_buffers.targets[context.back_buffer_flip],
		          gnm_resources::lookup_render_target(context, back_buffer->render_resource_handle));
		gnm_resources::flip_back_buffer(context);
	}
	EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0}), flips);
}

TEST_F(GnmRenderTargets, clears_cover_what_asks_for_them_and_nothing_else)
{
	NullRenderDevice device;
	alloc_back_buffer(4, 2);
	device.register_back_buffer(back_buffer.get());
	RenderTarget& hinted = alloc(target(ImageFormat::PF_R8G8B8A8, ImageFormat::IMAGE2D, 4, 2, 1, 2, 1));
	hinted.set_hint_needs_clearing(true);
	// Carries both flags: disabling has to win over the hint.
	RenderTarget& disabled = alloc(target(ImageFormat::PF_R8G8B8A8, ImageFormat::IMAGE2D, 4, 2, 1, 1, 2));
	disabled.set_hint_needs_clearing(true);
	disabled.set_disable_clear(true);
	RenderTarget& quiet = alloc(target(ImageFormat::PF_R8G8B8A8, ImageFormat::IMAGE2D, 4, 2, 1, 1, 3));
	// Gets no hint, yet a depth target is expected to be cleared.
	RenderTarget& depth = alloc(target(ImageFormat::PF_DEPTH_STENCIL, ImageFormat::IMAGE2D, 4, 2, 1, 1, 4));
	depth.set_msaa(4, 0);
	auto unallocated = target(ImageFormat::PF_R8G8B8A8, ImageFormat::IMAGE2D, 4, 2, 1, 1, 5);
	// Without a valid handle there is no record to clear, so the hint alone must not lead to a
	// packet.
	unallocated->render_resource_handle = RenderResource::NOT_INITIALIZED;
	unallocated->set_hint_needs_clearing(true);
	for (RenderTarget* t : {&hinted, &disabled, &quiet, &depth, unallocated.get()})
		device.register_render_target(t);
	// A pattern other than the clear value 0 shows both a clear that is missing and one that hits
	// the wrong target.
	for (RenderTarget* t : {&hinted, &disabled, &quiet})
		memset(record(*t).texture.get_base_address(), 0x33, record(*t).texture.get_size_align().m_size);

	GNMResourceAccessor accessor(memory_globals::default_allocator());
	accessor.begin_frame(context);
	test::Recording rec;
	gnm_resources::clear_render_targets(accessor, rec.gfxc, device, 0);
	// Two clears for the two levels of the hinted target, then a scissor and a clear for the depth
	// target. The back buffer, allocated with clearing disabled, adds nothing.
	EXPECT_EQ((std::vector<gnm::Opcode>{gnm::OP_CLEAR_RENDER_TARGET, gnm::OP_CLEAR_RENDER_TARGET,
	                                    gnm::OP_SET_VIEWPORT_SCISSOR, gnm::OP_CLEAR_DEPTH_STENCIL}),
	          rec.opcodes());
	// So far the packets are only recorded; the memory checked below changes when they run.
	rec.run();
	// Both levels of the hinted target: 32 + 8 bytes.
	const uint8_t* h = static_cast<const uint8_t*>(record(hinted).texture.get_base_address());
	for (int i = 0; i < 40; ++i)
		EXPECT_EQ(0, h[i]) << i;
	EXPECT_EQ(0x33, static_cast<const uint8_t*>(record(disabled).texture.get_base_address())[0]);
	EXPECT_EQ(0x33, static_cast<const uint8_t*>(record(quiet).texture.get_base_address())[0]);
	const float* z = static_cast<const float*>(record(depth).slices[0].depth_stencil[0].get_z_read_address());
	for (int i = 0; i < 8; ++i)
		EXPECT_EQ(1.0f, z[i]);
	// The device was given plain pointers, and the unallocated target is destroyed at the end of
	// this test.
	device.unregister_back_buffer(back_buffer.get());
	for (RenderTarget* t : {&hinted, &disabled, &quiet, &depth, unallocated.get()})
		device.unregister_render_target(t);
}

TEST(GnmRenderTargetsDeathTest, targets_past_the_limits)
{
	// Called inside the child process of a death test, so the heaps and the context are built
	// there and end with it.
	auto make = [](ImageFormat::PixelFormat pf, unsigned mips) {
		test::GnmHeaps heaps;
		GNMResourceContext context(memory_globals::default_allocator());
		auto t = target(pf, ImageFormat::IMAGE2D, 64, 64, 1, mips, 0);
		gnm_resources::alloc(context, t.get(), nullptr);
	};
	EXPECT_EXIT(make(ImageFormat::PF_DEPTH_STENCIL, 2), testing::ExitedWithCode(1),
	            "Assertion failed: mip_levels == 1\n\nGnm doesn't support several mip levels for depth stencil targets.");
	EXPECT_EXIT(make(ImageFormat::PF_R8, 15), testing::ExitedWithCode(1),
	            "A render target has at most 14 mip levels, not 15");
}

// Each report under a returning strategy gives the console two seconds.
TEST(GnmRenderTargetsDeathTest, slow_after_a_returning_report_the_target_is_left_out)
{
	// More than 14 levels would write past the views of a layer: the target
	// gets no memory; a handle without an object finds no target.
	auto refused = [] {
		// Reports return instead of ending the process, so the code after a failed check runs as
		// well.
		test::ScopedReturningReports reports;
		test::GnmHeaps heaps;
		GNMResourceContext context(memory_globals::default_allocator());
		// 16384 is 2 to the 14th, so a full chain has 15 levels: the size allows the request, and
		// only the limit of 14 refuses it.
		auto t = target(ImageFormat::PF_R8, ImageFormat::IMAGE2D, 16384, 4, 1, 15, 0);
		gnm_resources::alloc(context, t.get(), nullptr);
		bool left_out = context.render_targets[0].slices.empty();
		bool none = gnm_resources::lookup_render_target(context, RenderResource::RENDER_TARGET << 24 | 7) == nullptr;
		// 3 says that both checks held, 4 that at least one failed; neither is the 1 with which a
		// fatal report exits. Calling exit() also skips the destructors of the locals above.
		exit(left_out && none ? 3 : 4);
	};
	EXPECT_EXIT(refused(), testing::ExitedWithCode(3), "at most 14 mip levels(.|\n)*Failed looking up render target texture");
}
