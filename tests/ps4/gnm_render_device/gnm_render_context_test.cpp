/*
 * Replays recorded draw packages through gnm_render_context and compares the packets, the
 * statistics and the state kept in GNMRenderContext with expected values. Shaders, geometry and
 * looked-up targets go into a resource context first, the accessor then begins a frame over it,
 * and a target is set before a package that draws is dispatched. The translation context keeps its
 * state between calls, which the tests on repeated binds and on waits rely on. Death tests cover
 * data that would index past fixed tables.
 */
#include "ps4/gnm_render_device/gnm_render_context.h"

#include "ps4/gnm_render_device/gnm_render_device.h"
#include "tests/ps4/gnm_render_device/gnm_draw_support.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"

#include "spirv/fill_comp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace gnm_render_context_test {

const float PLACE[4] = {0, 0, 1, 1};
const float RED[4] = {1, 0, 0, 1};

// A colour target of `slices` layers and `mips` levels over memory of its own.
struct Target {
	// Lays out the texture first, since its size decides how much memory to reserve, then makes
	// one view per slice and mip level. The memory vector must not be resized afterwards, because
	// the texture holds a raw address inside it.
	Target(GNMResourceContext& c, uint32_t width, uint32_t height, uint32_t slices = 1, uint32_t mips = 1)
	    : gpu(c.allocator)
	{
		gnm::Texture texture;
		gnm::SizeAlign sa = texture.init_as_2d_array(width, height, slices, mips, gnm::DATA_FORMAT_B8G8R8A8_UNORM,
		                                             gnm::TILE_MODE_DISPLAY_LINEAR_ALIGNED, gnm::NUM_FRAGMENTS_1, false);
		memory.resize(sa.m_size / 4 + 64);
		// Rounds up to a multiple of 256: 0x1010 becomes 0x1100. That skips at most 255 bytes,
		// which the 64 extra words (256 bytes) reserved above make up for.
		uintptr_t base = (reinterpret_cast<uintptr_t>(memory.data()) + 255) / 256 * 256;
		texture.set_base_address(reinterpret_cast<void*>(base));
		gpu.texture = texture;
		gpu.mip_count = mips;
		gpu.slices.resize(slices);
		gpu.wait_target_slots.resize(slices);
		// Zero means that no write to the view is pending, so a new target has nothing to wait
		// for.
		memset(gpu.wait_target_slots.begin(), 0, sizeof(GNMRenderTarget::WaitSlots) * slices);
		for (uint32_t s = 0; s < slices; ++s)
			for (uint32_t m = 0; m < mips; ++m) {
				gnm::RenderTarget& view = gpu.slices[s].render_target[m];
				view.init_from_texture(&texture, m);
				view.set_array_view(s, s);
			}
	}
	GNMRenderTarget gpu;
	std::vector<uint32_t> memory;
};

// A resource context, a translation context over it and a recording.
class Translation : public testing::Test {
protected:
	Translation() : context(memory_globals::default_allocator()), accessor(memory_globals::default_allocator())
	{
		init_context(&ctx, 0);
		// The context is still empty here; tests that add resources call refresh_accessor before
		// they dispatch or look anything up.
		accessor.begin_frame(context);
		ctx.resources = &accessor;
	}
	void refresh_accessor() { accessor.begin_frame(context); }
	size_t count(gnm::Opcode op) const
	{
		std::vector<gnm::Opcode> ops = rec.opcodes();
		return static_cast<size_t>(std::count(ops.begin(), ops.end(), op));
	}
	std::vector<std::vector<uint32_t>> packets_of(gnm::Opcode op) const
	{
		std::vector<std::vector<uint32_t>> out;
		for (const auto& p : rec.packets())
			if (gnm::packet_opcode(p[0]) == op)
				out.push_back(p);
		return out;
	}
	// Works on the fixture's one ctx, so a second call starts from the state the first one left
	// bound.
	void dispatch(RenderContext& rc)
	{
		gnm_render_context::dispatch(&rec.gfxc, ctx, rc.commands().size(), rc.commands().begin());
	}

	// Members are built in this order and destroyed in reverse, so the globals exist before the
	// context, and the accessor goes before the context it was begun over.
	test::RenderGlobals globals;
	GNMResourceContext context;
	GNMResourceAccessor accessor;
	GNMRenderContext ctx;
	test::Recording rec;
};

using TranslationDeathTest = Translation;

}  // namespace gnm_render_context_test

using namespace gnm_render_context_test;

TEST_F(Translation, equal_draws_bind_state_once_and_again_after_a_clear)
{
	test::DrawingShader shader(context);
	test::Geometry geometry(context, test::TRIANGLE);
	Target target(context, 64, 64);
	refresh_accessor();
	gnm_render_context::set_render_target(ctx, &target.gpu, RenderContext::SurfaceInfo{0, 0, 0});
	RenderContext rc(memory_globals::default_allocator());
	std::vector<uint8_t> block = shader.block(PLACE, RED);
	test::record_draw(rc, 1, shader, geometry, block, 1);
	test::record_draw(rc, 1, shader, geometry, block, 1);
	dispatch(rc);
	// A reference, not a copy: the checks after the second dispatch read running totals, not
	// counts for that dispatch alone.
	const GNMStatistics& s = ctx.statistics;
	EXPECT_EQ(2u, s.draw);
	EXPECT_EQ(2u, s.primitives);
	EXPECT_EQ(1u, s.rs_binds);
	EXPECT_EQ(1u, s.dss_binds);
	EXPECT_EQ(1u, s.blend_binds);
	EXPECT_EQ(1u, s.vs_switches);
	EXPECT_EQ(1u, s.ps_switches);
	EXPECT_EQ(2u, count(gnm::OP_SET_SHADER));
	EXPECT_EQ(1u, count(gnm::OP_SET_PRIMITIVE_SETUP));
	// Constants are bound per draw: two stages, two draws.
	EXPECT_EQ(4u, count(gnm::OP_SET_CONSTANT_BUFFERS));

	// After a clear the remembered state no longer counts as bound, so the same commands bind it
	// once more: the bind totals go from 1 to 2 while the draws go from 2 to 4.
	gnm_render_context::clear(&rec.gfxc, ctx, RenderContext::CLEAR_SURFACE);
	EXPECT_EQ(1u, count(gnm::OP_CLEAR_RENDER_TARGET));
	dispatch(rc);
	EXPECT_EQ(2u, s.rs_binds);
	EXPECT_EQ(2u, s.dss_binds);
	EXPECT_EQ(2u, s.blend_binds);
	EXPECT_EQ(2u, s.vs_switches);
	EXPECT_EQ(2u, s.ps_switches);
	EXPECT_EQ(4u, s.draw);
}

TEST_F(Translation, a_compute_only_package_dispatches_and_draws_nothing)
{
	datagen::ShaderLibraryRecord record = datagen::placed_color_library();
	uint32_t cs = datagen::add_program(record, datagen::GPU_STAGE_CS, kv_spirv_fill_comp, sizeof(kv_spirv_fill_comp), 0);
	record.gnm[0].passes[0].programs[datagen::PROGRAM_CS].bytecode = cs;
	test::DrawingShader shader(context, record);
	test::Geometry geometry(context, test::TRIANGLE);
	refresh_accessor();
	RenderContext rc(memory_globals::default_allocator());
	test::record_draw(rc, 1, shader, geometry, shader.block(PLACE, RED), 0, ComputeInfo{{2, 3, 4}});
	dispatch(rc);
	std::vector<std::vector<uint32_t>> dispatches = packets_of(gnm::OP_DISPATCH);
	ASSERT_EQ(1u, dispatches.size());
	// The header word is compared with itself, so this pins the packet's length of four words and
	// its three group counts.
	EXPECT_EQ((std::vector<uint32_t>{dispatches[0][0], 2, 3, 4}), dispatches[0]);
	EXPECT_EQ(0u, count(gnm::OP_DRAW_INDEX_AUTO) + count(gnm::OP_DRAW_INDEX));
	EXPECT_EQ(1u, ctx.statistics.compute_dispatch);
	EXPECT_EQ(1u, ctx.statistics.cs_switches);
	EXPECT_EQ(0u, ctx.statistics.draw);
	EXPECT_EQ(1u, count(gnm::OP_SYNC_COMPUTE_TO_GRAPHICS));
}

TEST_F(Translation, targets_bind_once_per_change_and_reads_wait_once_per_written_view)
{
	Target target(context, 64, 64, 2, 2);
	context.render_targets.push_back(target.gpu);
	// The test goes on with the record inside the context, not with target.gpu, because the handle
	// leads to this one and its wait slots are the ones that change.
	GNMRenderTarget& rt = context.render_targets[context.render_targets.size() - 1];
	uint32_t handle = test::register_handle(context, RenderResource::RENDER_TARGET, context.render_targets.size() - 1);
	refresh_accessor();

	gnm_render_context::set_render_target(ctx, &rt, RenderContext::SurfaceInfo{0, 0, 0});
	EXPECT_TRUE(ctx.bind_render_targets);
	EXPECT_EQ(64u, ctx.render_target_resolution.width);
	// Lowered by hand so that the next check can tell whether the repeated set raises it again.
	ctx.bind_render_targets = false;
	gnm_render_context::set_render_target(ctx, &rt, RenderContext::SurfaceInfo{0, 0, 0});
	EXPECT_FALSE(ctx.bind_render_targets) << "the same target, slice and mip";
	// The second and third members are slice and mip. Level 1 of a target 64 wide is 64 >> 1 = 32
	// wide.
	gnm_render_context::set_render_target(ctx, &rt, RenderContext::SurfaceInfo{0, 1, 1});
	EXPECT_TRUE(ctx.bind_render_targets);
	EXPECT_EQ(32u, ctx.render_target_resolution.width);
	EXPECT_EQ(gnm_render_context::bound_for_rendering(ctx, &rt), true);
	// Indexed by slice, then by mip, then by the number given to init_context, here 0.
	EXPECT_EQ(WAIT_TARGET_SLOT_CB0, rt.wait_target_slots[1].slots[1][0]);

	// Slice 0 mip 0 and slice 1 mip 1 were written: two waits, then none.
	EXPECT_EQ(&rt.texture, gnm_render_context::lookup_texture(rec.gfxc, ctx, handle));
	EXPECT_EQ(2u, count(gnm::OP_WAIT_FOR_GRAPHICS_WRITES));
	gnm_render_context::lookup_texture(rec.gfxc, ctx, handle);
	EXPECT_EQ(2u, count(gnm::OP_WAIT_FOR_GRAPHICS_WRITES));
	EXPECT_EQ(nullptr, gnm_render_context::lookup_texture(rec.gfxc, ctx, 0xFFFFFFFFu));

	// A later chunk inherits what the chunk before it wrote.
	gnm_render_context::set_render_target(ctx, &rt, RenderContext::SurfaceInfo{0, 0, 1});
	GNMRenderContext next;
	init_context(&next, 1);
	next.resources = &accessor;
	// Carries pending writes from chunk 0 to chunk 1. Slice 0 mip 1 was set after the lookup and
	// is still pending; slice 1 mip 1 was already waited for, so its slot stays 0.
	propagate_write_slots(next);
	EXPECT_EQ(WAIT_TARGET_SLOT_CB0, rt.wait_target_slots[0].slots[1][1]);
	EXPECT_EQ(0u, rt.wait_target_slots[1].slots[1][1]);
}

TEST_F(Translation, viewports_and_scissors_are_fractions_of_the_output)
{
	Target target(context, 1920, 1080);
	gnm_render_context::set_render_target(ctx, &target.gpu, RenderContext::SurfaceInfo{0, 0, 0});
	RenderContext::Viewport v{0.25f, 0.0f, 0.5f, 1.0f, 0.0f, 1.0f};
	gnm_render_context::set_viewports(&rec.gfxc, ctx, 1, &v);
	std::vector<std::vector<uint32_t>> vp = packets_of(gnm::OP_SET_VIEWPORT);
	ASSERT_EQ(1u, vp.size());
	// Scales for x, y and z, then offsets. The viewport starts at x = 0.25 * 1920 = 480 and is 960
	// wide, so its half width is 480 and its centre 480 + 480 = 960. The y scale is negative
	// because clip space points up while rows count down.
	const float want[6] = {480.0f, -540.0f, 1.0f, 960.0f, 540.0f, 0.0f};
	for (int i = 0; i < 6; ++i)
		EXPECT_EQ(want[i], gnm::read_f32(&vp[0][4 + i])) << i;
	std::vector<std::vector<uint32_t>> sc = packets_of(gnm::OP_SET_VIEWPORT_SCISSOR);
	ASSERT_EQ(1u, sc.size());
	// Edges, not sizes: the right one is 480 + 960 = 1440.
	EXPECT_EQ((std::vector<uint32_t>{480, 0, 1440, 1080}), std::vector<uint32_t>(sc[0].begin() + 2, sc[0].begin() + 6));

	RenderContext::ScissorRect r{0.5f, 0.5f, 0.25f, 0.25f};
	gnm_render_context::set_scissor_rects(&rec.gfxc, ctx, 1, &r);
	std::vector<std::vector<uint32_t>> screen = packets_of(gnm::OP_SET_SCREEN_SCISSOR);
	ASSERT_EQ(1u, screen.size());
	// Edges again: 960 + 0.25 * 1920 = 1440 and 540 + 0.25 * 1080 = 810.
	EXPECT_EQ((std::vector<uint32_t>{960, 540, 1440, 810}), std::vector<uint32_t>(screen[0].begin() + 1, screen[0].end()));
	// Without a context only the state changes.
	RenderContext::Viewport w{0, 0, 1, 1, 0, 1};
	gnm_render_context::set_viewports(nullptr, ctx, 1, &w);
	EXPECT_EQ(1u, packets_of(gnm::OP_SET_VIEWPORT).size());
	// The state holds the fraction as it was given, not a width in pixels.
	EXPECT_EQ(1.0f, ctx.viewports[0].width);
}

// GoogleTest runs suites whose names end in DeathTest before the others, which the alias of the
// fixture provides for.
TEST_F(TranslationDeathTest, a_draw_of_five_vertex_streams_is_refused)
{
	test::DrawingShader shader(context);
	test::Geometry geometry(context, test::TRIANGLE, 5);
	Target target(context, 64, 64);
	refresh_accessor();
	gnm_render_context::set_render_target(ctx, &target.gpu, RenderContext::SurfaceInfo{0, 0, 0});
	RenderContext rc(memory_globals::default_allocator());
	test::record_draw(rc, 1, shader, geometry, shader.block(PLACE, RED), 1);
	EXPECT_EXIT(dispatch(rc), testing::ExitedWithCode(1), "vb_index < MAX_SIMULTANEOUS_VBS");
}

TEST_F(TranslationDeathTest, sort_keys_and_channels_from_data_stay_inside_their_tables)
{
	test::DrawingShader shader(context);
	test::Geometry geometry(context, test::TRIANGLE);
	Target target(context, 64, 64);
	refresh_accessor();
	gnm_render_context::set_render_target(ctx, &target.gpu, RenderContext::SurfaceInfo{0, 0, 0});
	std::vector<uint8_t> block = shader.block(PLACE, RED);
	{
		// Pass bits 0 and pass bits past the shader's passes.
		for (uint64_t key : {0ull, 2ull}) {
			// The other draws use key 1: pass bits count from one and this shader has a single
			// pass, so 0 and 2 both miss it.
			RenderContext rc(memory_globals::default_allocator());
			test::record_draw(rc, key, shader, geometry, block, 1);
			// The dispatch runs in a child process, so ctx in this process is unchanged for the
			// next key.
			EXPECT_EXIT(dispatch(rc), testing::ExitedWithCode(1), "names pass");
		}
	}
	// A component of 7 with a set of 7 gives 7 * 8 + 7 = 63, the last value allowed; a component
	// of 8 gives at least 64.
	context.vertex_declarations[0].channels[0].kv_component = 8;
	RenderContext rc(memory_globals::default_allocator());
	test::record_draw(rc, 1, shader, geometry, block, 1);
	EXPECT_EXIT(dispatch(rc), testing::ExitedWithCode(1), "kv_component \\* 8 \\+ set < 64");
}
