// The whole program's sound path in one process: a headless application started
// on game data that holds a "wav" sine, with the WAV sink the -wav option
// makes; a world of the application plays the sine for 60 frames, and the
// file written for the main port is read back as a player would.

#include "application/application.h"
#include "application/sound/sound_resource.h"
#include "application/sound/sound_world.h"
#include "application/world/world.h"
#include "application/world/world_config.h"
#include "foundation/resource/resource_manager.h"
#include "platform/audio_out/audio_sinks.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/sound/wav_file_reader.h"
#include "tools/datagen/sound_resource_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace kelvaron {
namespace {

using namespace sound_test;

class ApplicationSound : public test::LuaApplication {};

TEST_F(ApplicationSound, slow_a_world_plays_a_sine_from_game_data_into_main_wav_at_its_level)
{
	const std::string out = dir / "sound";
	datagen::SoundRecord sine;
	sine.num_channels = 1;
	sine.debug_name = "sine";
	sine.data = datagen::sine_pcm16(1000.0f, 0.5f, 48000, 1, 2.0f);
	const datagen::Bytes blob = datagen::sound_blob(sine);
	// The ports take the sink set when they open, on the device's thread.
	platform::audio_out::configure_program_sinks({out.c_str(), false});
	start(test::lua_game({{"sounds/sine.wav", std::string(blob.begin(), blob.end())}}, test::lua_settings(),
	                     "wav sounds/sine\n"));
	ASSERT_NE(nullptr, app);
	ASSERT_TRUE(app->resource_manager()->is_online(IdString64("wav"), IdString64("sounds/sine")));
	const SoundResource& sound = app->resource_manager()->get<SoundResource>(IdString64("wav"), IdString64("sounds/sine"));

	World* world = app->new_world(*lua->env, WorldConfig());
	ASSERT_NE(nullptr, world);
	SoundWorld::VoiceSettings looped;
	looped.loop = SoundWorld::LOOP;
	const unsigned id = world->sound_world()->play(sound, looped);
	ASSERT_NE(0u, id);
	const float dt = 1.0f / 60.0f;
	for (int frame = 0; frame < 60; ++frame) {
		app->update();
		world->update(dt, dt);
		std::this_thread::sleep_for(std::chrono::microseconds(16667));
	}
	world->sound_world()->stop(id);
	app->release_world(*world);
	// The device joins its output thread when the application goes.
	memory_globals::default_allocator().make_delete(app);
	app = nullptr;
	platform::audio_out::close_program_sinks();

	WavFile main_file;
	std::string error;
	ASSERT_TRUE(read_wav(out + "/main.wav", main_file, error)) << error;
	EXPECT_EQ(0xFFFE, main_file.format);
	EXPECT_EQ(8, main_file.channels);
	EXPECT_EQ(48000u, main_file.rate);
	EXPECT_EQ(0x63Fu, main_file.mask);
	// Unpositioned, the mono sine of amplitude 0.5 reaches the front pair at
	// unit gain: RMS 0.5 / sqrt(2), -9.03 dB.
	const float expected_db = 20.0f * std::log10(0.5f / std::sqrt(2.0f));
	unsigned grains = 0;
	for (unsigned channel : {0u, 1u}) {
		const float level = rms_where_sounding(main_file, channel, &grains);
		ASSERT_GT(level, 0.0f) << "channel " << channel;
		EXPECT_NEAR(expected_db, 20.0f * std::log10(level), 1.0f) << "channel " << channel;
	}
	// The 60 frames' second is 187 grains of 256 frames; the output thread keeps
	// real time only while it gets a core, so a loaded machine writes fewer.
	EXPECT_GT(grains, 30u);
}

}  // namespace
}  // namespace kelvaron
