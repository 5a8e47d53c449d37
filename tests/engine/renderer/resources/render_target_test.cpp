/*
 * Checks the settings a render target holds and how a dependent target derives its own from a
 * base. The bases have their format filled in by hand, and a dependent target takes its size when
 * update_properties() runs, which also refreshes the target it depends on. Scale, alignment and
 * any format of its own are therefore set before that call.
 */
#include "engine/renderer/resources/render_target.h"

#include "engine/renderer/device/null_render_device.h"

#include <gtest/gtest.h>

using namespace kelvaron;

namespace {

RenderTarget target(unsigned width, unsigned height, ImageFormat::PixelFormat format = ImageFormat::PF_R8G8B8A8)
{
	RenderTarget t(RenderResource::RENDER_TARGET);
	t.format.pixel_format = format;
	t.format.type = ImageFormat::IMAGE2D;
	t.format.width = width;
	t.format.height = height;
	t.format.layers = 1;
	t.format.mip_levels = 0;
	return t;
}

}  // namespace

TEST(RenderTargets, new_targets_have_the_documented_defaults)
{
	RenderTarget t(RenderResource::RENDER_TARGET);
	EXPECT_EQ(RenderResource::NOT_INITIALIZED, t.render_resource_handle);
	EXPECT_EQ(0xFFFFFFFFu, t.swap_chain_handle());
	EXPECT_EQ(1u, t.msaa_desc().sample_count);
	EXPECT_EQ(0u, t.msaa_desc().sample_quality);
	EXPECT_FALSE(t.msaa() || t.disable_clear() || t.hint_needs_clearing() || t._dirty);
	EXPECT_EQ(0.0f, t.clear_color().a);
	EXPECT_EQ(ImageFormat::PF_UNKNOWN, t.format.pixel_format);
	EXPECT_EQ(RenderResource::BACK_BUFFER_WRAPPER, BackBufferWrapper().type);

	// Only the sample count decides: 4 samples count as MSAA, 1 does not.
	t.set_msaa(4, 0);
	EXPECT_TRUE(t.msaa());
	t.set_msaa(1, 0);
	EXPECT_FALSE(t.msaa());
	t.set_clear_color(Color32{0.25f, 0.5f, 0.75f, 1.0f});
	t.set_disable_clear(true);
	t.set_hint_needs_clearing(true);
	EXPECT_EQ(0.75f, t.clear_color().b);
	EXPECT_TRUE(t.disable_clear() && t.hint_needs_clearing());
}

TEST(RenderTargets, a_dependent_target_follows_its_base_scaled_and_aligned)
{
	struct Case {
		unsigned width, height;
		float sx, sy;
		unsigned width_alignment, height_alignment;
		unsigned expected_width, expected_height;
	};
	// The size is scaled first and then rounded up to the alignment. 720 x 0.5 is 360, which stays
	// 360 at alignment 1 but becomes 6 x 64 = 384 at 64; 1281 is just over 5 x 256, so it becomes
	// 1536. Tiny, zero and negative scales still give 1, never an empty target.
	const Case cases[] = {
	    {1280, 720, 0.5f, 0.5f, 64, 1, 640, 360},  {1280, 720, 0.5f, 0.5f, 64, 64, 640, 384},
	    {100, 100, 0.001f, 0.001f, 1, 1, 1, 1},    {1281, 3, 1.0f, 0.5f, 256, 1, 1536, 2},
	    {100, 100, -1.0f, 0.0f, 1, 1, 1, 1},       {33, 10, 0.333f, 2.0f, 1, 8, 11, 24},
	};
	NullRenderDevice device;
	for (const Case& c : cases) {
		RenderTarget base = target(c.width, c.height);
		DependentRenderTarget d(&base, vector2(c.sx, c.sy));
		d.set_resolution_alignment(c.width_alignment, c.height_alignment);
		d.update_properties(&device);
		EXPECT_EQ(c.expected_width, d.format.width) << c.width << " x " << c.sx;
		EXPECT_EQ(c.expected_height, d.format.height) << c.height << " x " << c.sy;
	}
}

TEST(RenderTargets, a_dependent_target_keeps_its_own_format_and_mips)
{
	NullRenderDevice device;
	RenderTarget base = target(64, 32, ImageFormat::PF_R16G16B16A16F);
	base.format.type = ImageFormat::IMAGECUBE;
	base.format.layers = 6;
	base.format.mip_levels = 5;
	base.set_msaa(2, 1);

	DependentRenderTarget inherits(&base, vector2(1, 1));
	// The base has 5 here, so a 0 after the update shows that the mip count is not inherited,
	// unlike type, layers and MSAA.
	inherits.format.mip_levels = 0;
	inherits.update_properties(&device);
	EXPECT_EQ(ImageFormat::PF_R16G16B16A16F, inherits.format.pixel_format);
	EXPECT_EQ(ImageFormat::IMAGECUBE, inherits.format.type);
	EXPECT_EQ(6u, inherits.format.layers);
	EXPECT_EQ(0u, inherits.format.mip_levels);
	EXPECT_TRUE(inherits.msaa());
	EXPECT_EQ(1u, inherits.msaa_desc().sample_quality);

	DependentRenderTarget own(&base, vector2(1, 1));
	// A pixel format set before the update wins; left unknown, as in the case above, it is taken
	// from the base.
	own.format.pixel_format = ImageFormat::PF_R8;
	own.update_properties(&device);
	EXPECT_EQ(ImageFormat::PF_R8, own.format.pixel_format);
}

TEST(RenderTargets, chains_of_dependent_targets_resolve_from_the_root)
{
	NullRenderDevice device;
	RenderTarget root = target(1000, 500);
	DependentRenderTarget half(&root, vector2(0.5f, 0.5f));
	DependentRenderTarget quarter(&half, vector2(0.5f, 0.5f));
	// The root changes after the chain was sized once.
	half.update_properties(&device);
	root.format.width = 2000;
	// Only the last target is updated, yet half moves from 500 to 1000 wide, because the update
	// works from the root down. The height goes 500, 250, 125.
	quarter.update_properties(&device);
	EXPECT_EQ(1000u, half.format.width);
	EXPECT_EQ(500u, quarter.format.width);
	EXPECT_EQ(125u, quarter.format.height);
}

TEST(RenderTargets, an_alignment_of_zero_is_reported)
{
	RenderTarget base = target(10, 10);
	DependentRenderTarget d(&base, vector2(1, 1));
	// The failing call runs in a child process, so its exit does not end the test run. The text is
	// matched as a regular expression against what the child prints.
	EXPECT_EXIT(d.set_resolution_alignment(0, 4), testing::ExitedWithCode(1),
	            "Assertion failed: alignment != 0\n\nRender target resolution alignment 0 taken as 1");
}
