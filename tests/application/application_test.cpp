/*
 * Follows the application through start-up, frames, reboot and shutdown by giving it a game that
 * logs the calls it receives. The log and the number of updates before quitting are globals,
 * because the application creates and destroys the game itself and the log must outlive both; the
 * fixture resets them before each of its tests. Tests build sample data first, then create the
 * options and the application, and compare the log, the printed output or the application's state
 * with exact expectations. Start-up failures that end the program run in a child process, so the
 * test program itself carries on.
 */
#include "application/application.h"

#include "application/application_options.h"
#include "application/plugin/engine_api.h"
#include "application/plugin/plugin_interface.h"
#include "application/rendering/render_interface.h"
#include "application/world/render_world.h"
#include "application/world/world.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/physics/physx/physx_sdk.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/config/const_config.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"
#include "platform/gnm/gpu.h"
#include "platform/videoout/video_out.h"
#include "tests/application/sample_game.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

std::vector<std::string> events;
// Read on every update, so a test can still change it after init() has created the game.
unsigned quit_after = 3;

// A game that records what the application asks of it and quits after
// `quit_after` updates.
class RecordingGame : public Game {
public:
	// Only the reference is kept. The update count belongs to the object, so the game created by a
	// reboot counts from zero again.
	explicit RecordingGame(Application& app) : _app(app), _updates(0) { events.push_back("construct"); }
	~RecordingGame() override { events.push_back("destroy"); }
	void init_psn(ThreadManager&, ConstConfigItem& settings) override
	{
		// The || here is not the built-in operator: it gives the setting's text, or the right-hand
		// string when there is none.
		events.push_back(std::string("init_psn ") + (settings["tag"] || "none"));
	}
	void init() override { events.push_back("init"); }
	void update(float dt) override
	{
		// Logged before the quit check, so the update that quits is in the log as well. With
		// quit_after at 3, the third update is the one that calls quit().
		events.push_back("update");
		if (++_updates >= quit_after)
			_app.quit();
	}
	void render() override { events.push_back("render"); }

private:
	Application& _app;
	unsigned _updates;
};

Game& make_recording_game(Allocator& a, Application& app) { return *a.make_new<RecordingGame>(app); }

using test::settings_tagged;

class ApplicationRun : public testing::Test {
protected:
	// Both variables are globals, so without this reset a test would start with the log and limit
	// of the one before it.
	void SetUp() override
	{
		events.clear();
		quit_after = 3;
	}

	// The "tag" in the settings is what shows later which settings file the game was given.
	void build(const std::string& settings = settings_tagged("first"))
	{
		std::string error;
		ASSERT_TRUE(datagen::build_game_data(test::sample_game(settings), dir / "loose", dir / "bundle", error)) << error;
	}

	Vector<DynamicString> args(std::vector<std::string> list)
	{
		Vector<DynamicString> v(memory_globals::default_allocator());
		v.push_back("program");
		// The console server takes any free port, so parallel runs never collide.
		v.push_back("-port");
		v.push_back("0");
		for (const std::string& a : list)
			v.push_back(a.c_str());
		return v;
	}

	// Uses the directory of this fixture, so build() must have filled it before the application
	// starts.
	std::vector<std::string> loose() { return {"-data-dir", dir / "loose", "-bundle-dir", ""}; }

	io_test::TempDirectory dir;
	test::ScopedErrorContextStack error_contexts;
};

// Returns the first capture group of each match, in text order, so the expression needs a group.
// The default-constructed iterator marks the end of the matches.
std::vector<std::string> lines_matching(const std::string& text, const std::regex& re)
{
	std::vector<std::string> out;
	for (std::sregex_iterator i(text.begin(), text.end(), re), end; i != end; ++i)
		out.push_back((*i)[1]);
	return out;
}

}  // namespace

TEST_F(ApplicationRun, starts_runs_frames_and_shuts_down_in_order)
{
	build();
	Vector<DynamicString> a = args(loose());
	ApplicationOptions options(a);
	// Capturing starts before the application exists and ends after its scope closes, because the
	// "Stopped" lines are printed during destruction.
	testing::internal::CaptureStdout();
	{
		Application app(options, make_recording_game);
		app.run();
	}
	std::string out = testing::internal::GetCapturedStdout();

	// The third update quits, yet a render still follows it. Destruction comes last, when the
	// application goes out of scope.
	std::vector<std::string> expected_events = {"construct", "init_psn first", "init", "update", "render", "update",
	                                            "render",    "update",         "render", "destroy"};
	EXPECT_EQ(expected_events, events);

	// The exact order is part of the test: a subsystem that is added, removed or moved at start-up
	// needs the same change here.
	std::vector<std::string> started = {"threading",
	                                    "file queue",
	                                    "profiler",
	                                    "statistics",
	                                    "loading profiler",
	                                    "settings",
	                                    "DLC list",
	                                    "jobs",
	                                    "resources",
	                                    "game object",
	                                    "renderer",
	                                    "input",
	                                    "render configuration",
	                                    "physics",
	                                    "boot packages",
	                                    "physics properties",
	                                    "sound",
	                                    "network",
	                                    "game platform services",
	                                    "save and play-go managers",
	                                    "entities",
	                                    "debug world",
	                                    "game"};
	EXPECT_EQ(started, lines_matching(out, std::regex("^\\[Application\\] Started (.*)$", std::regex::multiline)));
	// Not a plain mirror of the start-up list. Input starts before the render configuration and
	// also stops before it, and the game object, the physics properties and the game platform
	// services have no line of their own here.
	std::vector<std::string> stopped = {"game",      "debug world", "entities", "save and play-go managers",
	                                    "network",   "sound",
	                                    "input",     "render configuration",
	                                    "boot packages", "physics",
	                                    "renderer",  "resources",
	                                    "jobs",      "DLC list",
	                                    "settings",  "loading profiler",
	                                    "statistics", "profiler",
	                                    "file queue", "threading"};
	EXPECT_EQ(stopped, lines_matching(out, std::regex("^\\[Application\\] Stopped (.*)$", std::regex::multiline)));
	// The resource manager is gone, so plug-ins must no longer be handed it.
	EXPECT_EQ(nullptr, plugin_interface::get_engine_api(engine_api_id::RESOURCE_MANAGER));
}

TEST_F(ApplicationRun, boots_the_same_from_bundles)
{
	build();
	Vector<DynamicString> a = args({"-bundle-dir", dir / "bundle"});
	ApplicationOptions options(a);
	ASSERT_TRUE(options.bundled());
	Application app(options, make_recording_game);
	app.run();
	// Construct, init_psn and init, then three pairs of update and render: 3 + 6 = 9. The
	// application is still alive, so "destroy" is not among them.
	EXPECT_EQ(9u, events.size());
	// The resource database belongs to loose data; a bundled run has none.
	EXPECT_EQ(nullptr, app.resource_database());
}

TEST_F(ApplicationRun, a_frame_that_quits_still_renders_and_fences)
{
	build();
	quit_after = 1;
	Vector<DynamicString> a = args(loose());
	ApplicationOptions options(a);
	Application app(options, make_recording_game);
	app.init();
	RenderInterface& ri = *app.render_interface();
	// The counter belongs to the platform layer and not to this application, so the test compares
	// against its value from before the frame.
	uint64_t flipped = platform::videoout::flipped_frames();
	EXPECT_FALSE(app.update());
	EXPECT_EQ((std::vector<std::string>{"construct", "init_psn first", "init", "update", "render"}), events);
	// The frame's fence 0 is still out, so the next one is 1; once it is passed
	// the frame has been presented.
	int next = ri.create_fence();
	EXPECT_EQ(1, next);
	ri.wait_for_fence(next);
	// A passed fence alone is not enough for the count; the GPU has to be idle before the flipped
	// frames are read.
	platform::gnm::wait_for_gpu_idle();
	EXPECT_EQ(flipped + 1, platform::videoout::flipped_frames());
}

TEST_F(ApplicationRun, the_throttle_holds_every_frame_to_its_target)
{
	build();
	quit_after = 4;
	Vector<DynamicString> a = args(loose());
	ApplicationOptions options(a);
	Application app(options, make_recording_game);
	app.init();
	// A throttle of 100 frames per second makes each frame last at least 1 / 100 = 0.01 seconds.
	app.time_step_policy()->set_throttle(100);
	double before = app.time_since_launch();
	// The body runs for the three updates that return true. The fourth quits and ends the loop, so
	// its delta time is checked after it.
	while (app.update())
		EXPECT_GE(app.delta_time(), 0.01f);
	EXPECT_GE(app.delta_time(), 0.01f);
	// Four frames of 0.01 seconds make 0.04; the small margin absorbs floating-point rounding.
	EXPECT_GE(app.time_since_launch() - before, 0.04 - 1e-6);
}

TEST_F(ApplicationRun, reboot_replaces_the_game_and_reloads_the_settings)
{
	build();
	Vector<DynamicString> a = args(loose());
	ApplicationOptions options(a);
	Application app(options, make_recording_game);
	app.init();
	// Raised far beyond the updates made here, so that the game never quits in the middle of the
	// test.
	quit_after = 100;
	app.update();

	io_test::write_file(dir / "loose/settings.ini", settings_tagged("second"));
	io_test::write_file(dir / "loose/other.ini", settings_tagged("other"));
	// Drops the start-up calls, leaving only what the reboot itself causes.
	events.clear();
	// With null names the reboot reads settings.ini again. The old game is destroyed before the
	// new one is constructed, so the two never exist together.
	app.reboot(nullptr, nullptr, false);
	EXPECT_EQ((std::vector<std::string>{"destroy", "construct", "init_psn second", "init"}), events);
	EXPECT_STREQ("second", app.settings()["tag"] || "");
	// An exact comparison works because the reboot sets the clock back and no frame has run since.
	EXPECT_EQ(0.0, app.time_since_launch());
	EXPECT_STREQ("default", app.render_config_resource());

	events.clear();
	// The name is given without its extension: "other" selects other.ini.
	app.reboot("other", "", false);
	EXPECT_EQ((std::vector<std::string>{"destroy", "construct", "init_psn other", "init"}), events);
	EXPECT_STREQ("other", app.settings()["tag"] || "");
	EXPECT_TRUE(app.update());
}

TEST_F(ApplicationRun, without_a_data_directory_the_program_stops_with_a_clear_message)
{
	Vector<DynamicString> a = args({"-data-dir", dir / "missing", "-bundle-dir", ""});
	ApplicationOptions options(a);
	// The block runs in a child process, as it ends with exit code 1. The text is a regular
	// expression matched against what the child writes to standard error.
	EXPECT_EXIT(
	    {
		    Application app(options, make_recording_game);
		    app.init();
	    },
	    testing::ExitedWithCode(1), "Cannot find the data directory '.*missing'");
}

TEST_F(ApplicationRun, settings_without_a_boot_package_stop_the_program)
{
	// Leaves out boot_package alone; the other entries are present, so nothing else can cause the
	// stop.
	build("boot_script = \"boot\"\nrender_config = \"default\"\n");
	Vector<DynamicString> a = args(loose());
	ApplicationOptions options(a);
	EXPECT_EXIT(
	    {
		    Application app(options, make_recording_game);
		    app.init();
	    },
	    testing::ExitedWithCode(1), "No boot_package specified in settings.ini");
}

TEST_F(ApplicationRun, boot_packages_are_online_after_init_and_released_by_reboot)
{
	build();
	Vector<DynamicString> a = args(loose());
	ApplicationOptions options(a);
	Application app(options, make_recording_game);
	app.init();
	// The reference is used again after the reboot, so the test relies on the resource manager
	// being the same object throughout.
	ResourceManager& rm = *app.resource_manager();
	EXPECT_TRUE(rm.is_online(IdString64("lua"), IdString64("boot")));
	EXPECT_TRUE(rm.is_online(IdString64("render_config"), IdString64("default")));
	EXPECT_FALSE(rm.is_online(IdString64("package"), IdString64("boot")));
	EXPECT_NE(nullptr, app.get_resource(IdString64("physics_properties"), IdString64("global")));
	app.reboot(nullptr, nullptr, false);
	EXPECT_TRUE(rm.is_online(IdString64("lua"), IdString64("boot")));
}

TEST_F(ApplicationRun, the_physics_service_takes_its_threads_from_the_platform_section_first)
{
	// Without any setting the service uses 2 threads and 60 steps. The ps4 section wins over the
	// outer one, so 5 outside and 1 inside gives 1, while a win32 section has no effect. Where 2.5
	// stands for a thread count it is ignored and the outer 5 holds; with 30.5 outside and nothing
	// further in, the step frequency falls back to 60.
	const struct {
		const char* section;
		int threads;
		int step_frequency;
	} cases[] = {
	    {"", 2, 60},
	    {"physx = { cpu_dispatcher_threads = 5 }\n", 5, 60},
	    {"physx = { cpu_dispatcher_threads = 5 ps4 = { cpu_dispatcher_threads = 1 } }\n", 1, 60},
	    {"physx = { win32 = { cpu_dispatcher_threads = 7 } }\n", 2, 60},
	    // A value of the wrong type counts as missing: the one further out holds.
	    {"physx = { cpu_dispatcher_threads = 5 step_frequency = 30 "
	     "ps4 = { cpu_dispatcher_threads = 2.5 step_frequency = \"fast\" } }\n",
	     5, 30},
	    {"physx = { step_frequency = 30.5 ps4 = { step_frequency = 20 } }\n", 2, 20},
	    {"physx = { step_frequency = 30.5 }\n", 2, 60},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.section);
		// The physics section is appended to the normal settings, and the data is built anew for
		// each case.
		build(settings_tagged("first") + c.section);
		Vector<DynamicString> a = args(loose());
		ApplicationOptions options(a);
		Application app(options, make_recording_game);
		app.init();
		ASSERT_NE(nullptr, app.physics_sdk());
		EXPECT_EQ(c.threads, app.physics_sdk()->settings().cpu_dispatcher_threads);
		// Asks PhysX itself for its worker count, since the stored setting alone would not show
		// that the threads were created.
		EXPECT_EQ(static_cast<unsigned>(c.threads), app.physics_sdk()->physx().cpu_dispatcher()->get_worker_count());
		EXPECT_EQ(c.step_frequency, app.default_physics_world_settings().step_frequency);
		// The sample's properties are the global ones.
		EXPECT_TRUE(physics_properties::global().has_collision_filter(IdString32("everything")));
	}
}

TEST_F(ApplicationRun, a_zozazed_master_the_data_lacks_is_named_in_an_error_line)
{
	build(settings_tagged("first") + "zozazed = \"sound/nowhere\"\n");
	Vector<DynamicString> a = args(loose());
	ApplicationOptions options(a);
	Application app(options, make_recording_game);
	testing::internal::CaptureStdout();
	app.init();
	std::string out = testing::internal::GetCapturedStdout();
	// A missing master leaves the application without audio, but init() still returns, unlike with
	// a missing boot package.
	EXPECT_EQ(nullptr, app.zozazed());
	EXPECT_NE(std::string::npos,
	          out.find("[Application] No audio system: the zozazed master \"sound/nowhere\" is not in the loaded data"))
	    << out;
}

TEST_F(ApplicationRun, with_autoload_no_boot_package_is_loaded)
{
	build(settings_tagged("first") + "autoload = true\n");
	Vector<DynamicString> a = args(loose());
	ApplicationOptions options(a);
	Application app(options, make_recording_game);
	app.init();
	ResourceManager& rm = *app.resource_manager();
	EXPECT_TRUE(rm.autoload_enabled());
	// Under autoload the resource is not online after init(), yet it can be had on request, as the
	// next check shows.
	EXPECT_FALSE(rm.is_online(IdString64("lua"), IdString64("boot")));
	EXPECT_TRUE(rm.can_get(IdString64("lua"), IdString64("boot")));
}

TEST_F(ApplicationRun, a_boot_package_the_data_lacks_stops_the_program)
{
	build("boot_package = \"missing\"\nrender_config = \"default\"\n");
	// One build serves both rounds, since it writes both forms. The messages differ because
	// bundled data fails on finding the bundle and loose data on finding the package.
	for (bool bundled : {false, true}) {
		Vector<DynamicString> a = bundled ? args({"-bundle-dir", dir / "bundle"}) : args(loose());
		ApplicationOptions options(a);
		EXPECT_EXIT(
		    {
			    Application app(options, make_recording_game);
			    app.init();
		    },
		    testing::ExitedWithCode(1), bundled ? "Failed finding bundle" : "Failed finding resource package")
		    << bundled;
	}
}

TEST_F(ApplicationRun, a_game_that_overrides_nothing_starts_runs_and_stops)
{
	build();
	Vector<DynamicString> a = args(loose());
	ApplicationOptions options(a);
	// Creates the base class itself, so its default functions must be enough for a complete run.
	Application app(options, [](Allocator& al, Application&) -> Game& { return *al.make_new<Game>(); });
	app.init();
	World* debug = app.debug_world();
	ASSERT_NE(nullptr, debug);
	EXPECT_TRUE(app.update());
	// The debug world is stepped and rendered though the game does neither.
	EXPECT_EQ(2u, debug->update_count());
	// Views are drawn on the render thread.
	app.render_interface()->wait_until_idle();
	// Without the wait above, this count could be read before the render thread has drawn the
	// frame.
	EXPECT_EQ(1u, app.render_interface()->lookup_render_world(debug)->renders());
	EXPECT_FALSE(app.game()->has_lua_debugger());
	app.reboot(nullptr, nullptr, false);
	// It outlives the game, and with it its viewport.
	EXPECT_EQ(debug, app.debug_world());
	EXPECT_NE(nullptr, app.debug_viewport());
	EXPECT_TRUE(app.update());
	// The count goes from 2 to 3 across the reboot and one frame, so the same world is still being
	// stepped.
	EXPECT_EQ(3u, debug->update_count());
	// Here quit() is called from outside the game, and the following update still has to report
	// the end.
	app.quit();
	EXPECT_FALSE(app.update());
}

// Needs no data and no fixture, because init() is never called; the list works on an application
// that was only constructed.
TEST(ApplicationObject, property_preference_order_holds_at_most_32_ids)
{
	Vector<DynamicString> a(memory_globals::default_allocator());
	a.push_back("program");
	ApplicationOptions options(a);
	Application app(options, make_recording_game);
	// One more than the list can hold, to reach the limit as well as valid sizes.
	IdString64 ids[33];
	// The cast selects the constructor that takes a number as the id. The ids run from 1 to 33, so
	// index 1 holds id 2.
	for (unsigned i = 0; i < 33; ++i)
		ids[i] = IdString64(static_cast<unsigned long long>(i + 1));
	app.set_property_preference_order(ids, 2);
	EXPECT_EQ(2u, app.property_preference_order()->n);
	EXPECT_EQ(2ull, app.property_preference_order()->item[1].id());
	// A count of zero is valid and empties the list.
	app.set_property_preference_order(ids, 0);
	EXPECT_EQ(0u, app.property_preference_order()->n);
	// Runs in a child process, so the failed assertion does not end this test and the check after
	// it still runs.
	EXPECT_EXIT(app.set_property_preference_order(ids, 33), testing::ExitedWithCode(1),
	            "Assertion failed: n <= PropertyArray::MAX_PROPERTIES");
	EXPECT_TRUE(app.rendering_enabled());
}
