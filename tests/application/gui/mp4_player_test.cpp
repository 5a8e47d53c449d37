// The MP4 video player over the AV player, on colour-bar videos our writer
// encodes: its textures, its frame arithmetic as the player's clock is
// stepped, playback control, the end of playback, and the fatal reports of
// what it does not support; and the GUI world that makes and ticks players.

#include "application/gui/gui_world.h"
#include "application/gui/video_player.h"
#include "application/rendering/render_interface.h"
#include "application/world/world.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/error/console_link.h"
#include "platform/av_player/av_player.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/support/eventually.h"
#include "tools/datagen/mp4_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace kelvaron {
namespace {

namespace av = platform::av_player;
using testing::HasSubstr;

std::atomic<uint64_t> g_video_ms{0};
uint64_t video_clock() { return g_video_ms.load(); }

std::string mp4_text(uint32_t w, uint32_t h, uint32_t frames)
{
	datagen::Mp4Video v;
	v.width = w;
	v.height = h;
	v.frames = frames;
	const datagen::Bytes b = datagen::mp4_video(v);
	return std::string(b.begin(), b.end());
}

class Mp4Player : public test::LuaApplication {
protected:
	void SetUp() override
	{
		g_video_ms = 0;
		av::set_clock(&video_clock);
		start(test::lua_game({{"videos/bars.mp4", mp4_text(64, 48, 300)},
		                      {"videos/hd.mp4", mp4_text(1280, 720, 2)},
		                      {"videos/broken.mp4", "not a video at all"}},
		                     test::lua_settings(), "mp4 videos/bars\nmp4 videos/hd\nmp4 videos/broken\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run("w = Application.new_world()"));
		world = app->worlds()[0];
		gui_world = world->gui_world();
	}
	void TearDown() override { av::set_clock(nullptr); }

	// In a death test's process: a fatal report without the console, so that
	// it neither waits for a tool nor gives one time to read it.
	static void without_console() { console_link::set_hooks(nullptr); }

	// Updates the GUI world, as the world does each frame, until `done`. Each
	// update waits for the render thread as a frame would: a player sends its
	// texture updates at once, and without frames a loaded machine lets them
	// pile up past the GPU-visible heap.
	template <class F>
	bool update_until(F done)
	{
		return test::eventually([&] {
			gui_world->update(0.0f, 1.0f / 30.0f);
			if (RenderInterface* ri = app->render_interface())
				ri->wait_until_idle();
			return done();
		});
	}

	World* world = nullptr;
	GuiWorld* gui_world = nullptr;
};

TEST_F(Mp4Player, a_ten_second_video_counts_its_frames_by_the_time_of_the_one_shown)
{
	VideoPlayer* vp = gui_world->create_video_player(IdString64("videos/bars"));
	ASSERT_NE(nullptr, vp);
	EXPECT_TRUE(gui_world->has_video_players());
	EXPECT_EQ(MP4_VIDEO, vp->type());
	EXPECT_FALSE(vp->has_audio());
	// 10 000 ms at 30 frames per second.
	EXPECT_EQ(300u, vp->number_of_frames());
	EXPECT_EQ(1u, vp->current_frame());

	// The planes are on the device, at full and half size, and hold the
	// decoder's frame: the bars, within the encoder's loss.
	const TextureImage* y = static_cast<const TextureImage*>(vp->texture_component(0));
	const TextureImage* uv = static_cast<const TextureImage*>(vp->texture_component(1));
	EXPECT_EQ(ImageFormat::PF_R8, y->format.pixel_format);
	EXPECT_EQ(ImageFormat::PF_R8G8, uv->format.pixel_format);
	EXPECT_EQ(ImageFormat::UPDATABLE, y->format.validity);
	EXPECT_EQ(64u, y->format.width);
	EXPECT_EQ(48u, y->format.height);
	EXPECT_EQ(32u, uv->format.width);
	EXPECT_EQ(24u, uv->format.height);
	EXPECT_NE(RenderResource::NOT_INITIALIZED, y->render_resource_handle);
	EXPECT_NE(RenderResource::NOT_INITIALIZED, uv->render_resource_handle);
	ASSERT_EQ(1u, y->surfaces.size());
	ASSERT_EQ(1u, uv->surfaces.size());
	EXPECT_EQ(y->surfaces[0] + 64 * 48, uv->surfaces[0]);
	for (unsigned bar = 0; bar < datagen::COLOUR_BARS; ++bar) {
		const unsigned x = (2 * bar + 1) * 64 / 16 & ~1u;
		EXPECT_NEAR(datagen::bar_yuv(bar).y, y->surfaces[0][24 * 64 + x], 8) << bar;
		EXPECT_NEAR(datagen::bar_yuv(bar).u, uv->surfaces[0][12 * 64 + x], 8) << bar;
		EXPECT_NEAR(datagen::bar_yuv(bar).v, uv->surfaces[0][12 * 64 + x + 1], 8) << bar;
	}

	// Nothing new until the clock moves.
	gui_world->update(0.0f, 1.0f);
	EXPECT_EQ(1u, vp->current_frame());
	g_video_ms = 5000;
	ASSERT_TRUE(update_until([&] { return vp->current_frame() == 151; })) << vp->current_frame();

	vp->set_loop(false);
	g_video_ms = 60000;
	ASSERT_TRUE(update_until([&] { return vp->current_frame() == vp->number_of_frames(); }))
	    << vp->current_frame();
	// Over: further updates leave the count where it is.
	gui_world->update(0.0f, 1.0f);
	EXPECT_EQ(300u, vp->current_frame());

	gui_world->destroy_video_player(*vp);
	EXPECT_FALSE(gui_world->has_video_players());
}

TEST_F(Mp4Player, a_paused_video_stands_still_and_a_resumed_one_goes_on)
{
	VideoPlayer* vp = gui_world->create_video_player(IdString64("videos/bars"));
	ASSERT_NE(nullptr, vp);
	vp->set_playback_speed(0.0f);
	g_video_ms = 3000;
	for (int i = 0; i < 20; ++i)
		gui_world->update(0.0f, 1.0f);
	EXPECT_EQ(1u, vp->current_frame());
	vp->set_playback_speed(1.0f);
	// Resuming twice is nothing more.
	vp->set_playback_speed(1.0f);
	g_video_ms = 4000;
	ASSERT_TRUE(update_until([&] { return vp->current_frame() == 31; })) << vp->current_frame();
	EXPECT_EQ(0xFFFFFFFFu, vp->trigger_zozazed_event(*world->zozazed(), IdString32("video_sound"), 0xFFFFFFFFu));
}

TEST_F(Mp4Player, a_720p_video_gets_a_full_luma_and_a_half_chroma_texture_and_players_keep_their_order)
{
	VideoPlayer* bars = gui_world->create_video_player(IdString64("videos/bars"));
	VideoPlayer* hd = gui_world->create_video_player(IdString64("videos/hd"));
	VideoPlayer* more = gui_world->create_video_player(IdString64("videos/bars"));
	ASSERT_TRUE(bars && hd && more);
	EXPECT_EQ(1280u, hd->texture_component(0)->format.width);
	EXPECT_EQ(720u, hd->texture_component(0)->format.height);
	EXPECT_EQ(640u, hd->texture_component(1)->format.width);
	EXPECT_EQ(360u, hd->texture_component(1)->format.height);
	gui_world->destroy_video_player(*bars);
	ASSERT_EQ(2u, gui_world->video_players().size());
	EXPECT_EQ(hd, gui_world->video_players()[0]);
	EXPECT_EQ(more, gui_world->video_players()[1]);
	// The rest go with the world.
}

TEST_F(Mp4Player, scripts_make_players_and_destroy_them_in_their_own_world)
{
	// The third argument sets looping by its truth; without it the video loops.
	ASSERT_EQ("", run("v = World.create_video_player(w, 'videos/bars', nil)\n"
	                  "looping = World.create_video_player(w, 'videos/bars')\n"
	                  "other = Application.new_world()"));
	ASSERT_EQ(2u, gui_world->video_players().size());
	EXPECT_EQ("300", eval("VideoPlayer.number_of_frames(v)"));
	EXPECT_EQ("1", eval("VideoPlayer.current_frame(v)"));
	g_video_ms = 60000;
	VideoPlayer* once = gui_world->video_players()[0];
	VideoPlayer* again = gui_world->video_players()[1];
	ASSERT_TRUE(update_until([&] { return once->current_frame() == 300; })) << once->current_frame();
	// The looping one wraps around rather than ending.
	ASSERT_TRUE(update_until([&] { return again->current_frame() < 300 && again->current_frame() > 1; }));

	EXPECT_THAT(run("VideoPlayer.set_playback_speed(v, 2)"), HasSubstr(":1: NOT IMPLEMENTED\n"));
	EXPECT_EQ("", run("VideoPlayer.set_playback_speed(v, 0) VideoPlayer.set_playback_speed(v, 1)"));
	// The player counts no loops: the question is refused as its speeds are.
	EXPECT_THAT(run("VideoPlayer.times_looped(looping)"), HasSubstr(":1: NOT IMPLEMENTED\n"));
	// Video players decode into the GPU heap: they are bounded.
	EXPECT_THAT(run("for i = 1, 20 do World.create_video_player(w, 'videos/bars') end"),
	            HasSubstr("Too many video players: at most 16 at once, destroy one first"));
	EXPECT_EQ(16u, gui_world->video_players().size());
	while (gui_world->video_players().size() > 2)
		gui_world->destroy_video_player(*gui_world->video_players().back());
	EXPECT_THAT(run("World.create_video_player(w, 'videos/none')"),
	            HasSubstr(":1: Resource not loaded, type: `mp4`, name: `videos/none`\n"));
	EXPECT_THAT(run("World.destroy_video_player(other, v)"), HasSubstr("was not made by this world"));
	ASSERT_EQ("", run("World.destroy_video_player(w, v)"));
	EXPECT_EQ(1u, gui_world->video_players().size());
	// A destroyed player is no player at all.
	EXPECT_THAT(run("VideoPlayer.current_frame(v)"),
	            HasSubstr("bad argument #1 to 'current_frame' (VideoPlayer was destroyed)"));
	EXPECT_THAT(run("World.destroy_video_player(w, v)"),
	            HasSubstr("bad argument #2 to 'destroy_video_player' (VideoPlayer was destroyed)"));
}

TEST_F(Mp4Player, what_the_player_does_not_support_is_a_fatal_error)
{
	VideoPlayer* vp = gui_world->create_video_player(IdString64("videos/bars"));
	ASSERT_NE(nullptr, vp);
	EXPECT_DEATH((without_console(), vp->set_playback_speed(2.0f)), "Assertion failed: false\n\nNOT IMPLEMENTED");
	EXPECT_DEATH((without_console(), vp->texture_component(2)),
	             "Assertion failed: false\n\nInvalid texture component: 2");
}

TEST_F(Mp4Player, a_file_the_player_cannot_read_ends_in_the_error_event_s_report)
{
	EXPECT_DEATH((without_console(), gui_world->create_video_player(IdString64("videos/broken"))),
	             "Assertion failed: false\n\nsceAvPlayer error \\(probably DRM ERROR\\)\\.");
}

}  // namespace
}  // namespace kelvaron
