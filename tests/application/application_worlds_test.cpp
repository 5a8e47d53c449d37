/*
 * Boots the application on a small sample game and checks the order in which a frame treats the
 * game's own worlds and the application's debug world. A game object makes two worlds, one with
 * rendering disabled, drives them from its callbacks and writes what it observes into one global
 * record. The test runs frames until the game asks to quit, lets the application go out of scope
 * so that the game's destructor adds the last observations, and then compares the record with the
 * expected counts. Another test looks up a missing viewport template and expects an exit whose
 * message holds its id.
 */
#include "application/application.h"

#include "application/application_options.h"
#include "application/graphs/grapher.h"
#include "application/plugin/engine_api.h"
#include "application/plugin/plugin_interface.h"
#include "application/rendering/render_interface.h"
#include "application/rendering/shading_environment.h"
#include "application/script/lua_environment.h"
#include "application/world/render_world.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/camera.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/error/console_link.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/sample_game.h"
#include "tests/support/temp_directory.h"
#include "tests/support/error_context_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// What the game saw of the worlds, frame by frame.
struct Seen {
	std::vector<World*> worlds_after_init;
	bool debug_world_listed = true;
	bool second_world_renders = true;
	// The debug world's update count during the game's update and render, and
	// its render world's views during the game's render.
	std::vector<unsigned> debug_updates_in_update;
	std::vector<unsigned> debug_updates_in_render;
	std::vector<unsigned> debug_views_in_render;
	unsigned world_update_count = 0;
	unsigned world_views = 0;
	std::vector<size_t> worlds_while_releasing;
	// What plug-ins see of the worlds.
	std::vector<void*> plugin_worlds;
};
Seen seen;
constexpr unsigned FRAMES = 100;

// A game that makes two worlds the way its scripts would, steps and renders the
// first every frame and releases both when it is destroyed.
class WorldGame : public Game {
public:
	explicit WorldGame(Application& app) : _app(app), _frames(0) {}
	~WorldGame() override
	{
		// Needs init() to have run, as it reads _worlds[0]. The count is taken first, while the
		// world still exists.
		seen.world_update_count = _worlds[0]->update_count();
		_app.destroy_viewport(*_worlds[0], *_viewport);
		Allocator& a = memory_globals::default_allocator();
		a.make_delete(_camera);
		a.make_delete(_shading_environment);
		for (World* w : _worlds) {
			_app.release_world(*w);
			seen.worlds_while_releasing.push_back(_app.worlds().size());
		}
		// Both worlds were created on this environment, so it is deleted after they are released.
		a.make_delete(_env);
	}
	void init() override
	{
		Allocator& a = memory_globals::default_allocator();
		_env = a.make_new<LuaEnvironment>(*_app.resource_manager());
		_worlds.push_back(_app.new_world(*_env, WorldConfig()));
		WorldConfig hidden;
		hidden.disable_rendering = true;
		_worlds.push_back(_app.new_world(*_env, hidden));
		for (World* w : _app.worlds()) {
			seen.worlds_after_init.push_back(w);
			seen.debug_world_listed = seen.debug_world_listed && w == _app.debug_world();
		}
		seen.second_world_renders = _worlds[1]->rendering() || _worlds[1]->render_interface().rendering();
		auto* api = static_cast<const ApplicationApi*>(plugin_interface::get_engine_api(engine_api_id::APPLICATION));
		// Without the API the loop does not run; plugin_worlds then stays empty and the test's
		// comparison with the two listed worlds fails.
		for (int i = 0; api && i < api->num_worlds(); ++i)
			seen.plugin_worlds.push_back(api->world(i));
		_viewport = _app.create_viewport(*_worlds[0], IdString32("drovik_debug"));
		_camera = a.make_new<Camera>(a);
		_shading_environment = a.make_new<ShadingEnvironment>(a);
	}
	void update(float dt) override
	{
		seen.debug_updates_in_update.push_back(_app.debug_world()->update_count());
		_worlds[0]->update(dt, dt);
		_worlds[1]->update(dt, dt);
		// The hundredth update asks to quit. That frame still renders, which is why the test
		// expects FRAMES views and not one fewer.
		if (++_frames == FRAMES)
			_app.quit();
	}
	void render() override
	{
		seen.debug_updates_in_render.push_back(_app.debug_world()->update_count());
		RenderInterface& ri = *_app.render_interface();
		// Views are drawn on the render thread: count those posted so far.
		ri.wait_until_idle();
		seen.debug_views_in_render.push_back(ri.lookup_render_world(_app.debug_world())->renders());
		World& w = *_worlds[0];
		// Ticked before update_world(), which is handed the timer's new time and delta.
		w.tick_render_timer();
		ri.update_world(w, w.render_timer().t(), w.render_timer().delta());
		ri.render_world(w, *_camera, *_viewport, *_shading_environment, 0);
		// A world that does not render asks for nothing.
		ri.render_world(*_worlds[1], *_camera, *_viewport, *_shading_environment, 0);
		// Waiting again makes the view just posted countable. The count is overwritten every
		// frame, so the last frame's total remains.
		ri.wait_until_idle();
		seen.world_views = ri.lookup_render_world(&w)->renders();
	}

private:
	Application& _app;
	unsigned _frames;
	LuaEnvironment* _env = nullptr;
	std::vector<World*> _worlds;
	Viewport* _viewport = nullptr;
	Camera* _camera = nullptr;
	ShadingEnvironment* _shading_environment = nullptr;
};

Game& make_world_game(Allocator& a, Application& app) { return *a.make_new<WorldGame>(app); }

}  // namespace

TEST(ApplicationWorlds, the_game_steps_its_worlds_and_the_frame_steps_the_debug_world)
{
	io_test::TempDirectory dir;
	test::ScopedErrorContextStack error_contexts;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data(test::sample_game(test::settings_tagged("worlds")), dir / "loose",
	                                     dir / "bundle", error))
	    << error;
	Vector<DynamicString> args(memory_globals::default_allocator());
	for (const char* a : {"program", "-port", "0", "-data-dir", "", "-bundle-dir", ""})
		args.push_back(a);
	// Index 4 is the value after -data-dir: program is 0, -port 1, its value 2 and -data-dir 3. An
	// argument inserted before it shifts this index.
	args[4] = (dir / "loose").c_str();
	ApplicationOptions options(args);
	// The record is a global whose lists the game only appends to, so it is cleared before the
	// game is made.
	seen = Seen();
	unsigned grapher_draws = 0, debug_views = 0;
	bool debug_physics = true, debug_sound = true;
	testing::internal::CaptureStdout();
	{
		// The inner scope destroys the application, and the game with it, before the captured
		// output and the record are read. What is needed from the application itself is copied to
		// locals inside the scope.
		Application app(options, make_world_game);
		app.init();
		World* debug = app.debug_world();
		ASSERT_NE(nullptr, debug);
		EXPECT_NE(nullptr, app.debug_viewport());
		debug_physics = debug->has_physics();
		while (app.update()) {
		}
		grapher_draws = app.grapher()->draws();
		app.render_interface()->wait_until_idle();
		debug_views = app.render_interface()->lookup_render_world(debug)->renders();
		debug_sound = !debug->config().disable_sound;
	}
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(std::string::npos, out.find("not empty on shutdown")) << out;

	ASSERT_EQ(2u, seen.worlds_after_init.size());
	EXPECT_EQ((std::vector<void*>{seen.worlds_after_init[0], seen.worlds_after_init[1]}), seen.plugin_worlds);
	EXPECT_FALSE(seen.debug_world_listed);
	EXPECT_FALSE(seen.second_world_renders);
	// The game's update() steps the world 100 times; one more update comes from outside that
	// method, so the total is 101.
	EXPECT_EQ(FRAMES + 1, seen.world_update_count);
	EXPECT_EQ(FRAMES, seen.world_views);
	// Releasing the first world leaves the second, then none.
	EXPECT_EQ((std::vector<size_t>{1, 0}), seen.worlds_while_releasing);

	EXPECT_FALSE(debug_physics);
	EXPECT_FALSE(debug_sound);
	ASSERT_EQ(FRAMES, seen.debug_updates_in_update.size());
	// Frame 0 sees 1 debug update in update(), 2 in render() and 0 views; frame 99 sees 100, 101
	// and 99. The view of frame 99 shows only after the loop, in debug_views, which is therefore
	// 100.
	for (unsigned frame = 0; frame < FRAMES; ++frame) {
		// Updated after the game's update, rendered after the game's render.
		EXPECT_EQ(frame + 1, seen.debug_updates_in_update[frame]);
		EXPECT_EQ(frame + 2, seen.debug_updates_in_render[frame]);
		EXPECT_EQ(frame, seen.debug_views_in_render[frame]);
	}
	EXPECT_EQ(FRAMES, debug_views);
	EXPECT_EQ(FRAMES, grapher_draws);
}

// The templates live with the running renderer, so the application boots; the
// console's hooks go before the report, or it would wait for a connection.
TEST(ApplicationWorldsDeathTest, a_missing_viewport_template_is_reported_by_name)
{
	io_test::TempDirectory dir;
	test::ScopedErrorContextStack error_contexts;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data(test::sample_game(test::settings_tagged("worlds")), dir / "loose", "", error))
	    << error;
	Vector<DynamicString> args(memory_globals::default_allocator());
	for (const char* a : {"program", "-port", "0", "-data-dir", "", "-bundle-dir", ""})
		args.push_back(a);
	args[4] = (dir / "loose").c_str();
	ApplicationOptions options(args);
	Application app(options, make_world_game);
	app.init();
	RenderInterface& ri = *app.render_interface();
	// The debug template is there whatever the configuration holds.
	EXPECT_EQ(IdString32("drovik_debug"), ri.viewport_template(IdString32("drovik_debug")).viewport_data().layer_config);
	char expected[64];
	// EXPECT_EXIT matches a regular expression, so the brackets are escaped. With the id as eight
	// hex digits the text takes 48 characters, which fits the 64 with its terminator.
	snprintf(expected, sizeof(expected), "Could not find viewport template #ID\\[%08x\\]", IdString32("missing").id());
	// The comma expression runs in the death test's child process, so clearing the hooks there
	// leaves the parent's alone.
	EXPECT_EXIT((console_link::set_hooks(nullptr), ri.viewport_template(IdString32("missing"))),
	            testing::ExitedWithCode(1), expected);
}
