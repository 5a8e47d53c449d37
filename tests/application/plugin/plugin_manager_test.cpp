// The plug-in manager's registration, loading and the order in which plug-ins
// receive their hooks; the engine tables they reach through get_engine_api.

#include "application/plugin/engine_api.h"
#include "application/plugin/plugin_interface.h"
#include "application/plugin/plugin_manager.h"

#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {
namespace {

// One log shared by all the test plug-ins, so that the order of calls across plug-ins can be
// compared. It is global because the hooks are plain function pointers without a context argument.
std::vector<std::string> calls;
// Written by the setup_game hook. The fixture does not clear it, so a test that reads it must
// reset it first.
void* seen_lua_table = nullptr;
void* seen_resource_table = nullptr;

// Each letter makes a separate class with its own hooks, id and tables, and its log lines start
// with that letter.
template <char NAME>
struct TestPlugin {
	static void setup_resources(GetApiFunction get) { record("setup_resources", get); }
	static void setup_game(GetApiFunction get)
	{
		record("setup_game", get);
		// Asks for the table inside the hook, which records what a plug-in can reach at that very
		// moment.
		seen_lua_table = get(engine_api_id::LUA);
	}
	// std::to_string writes six decimals, so 0.25 is logged as "0.250000".
	static void update_game(float dt) { calls.push_back(std::string(1, NAME) + ":update_game " + std::to_string(dt)); }
	static void register_world(void* w) { calls.push_back(std::string(1, NAME) + ":register_world " + world_name(w)); }
	static void unregister_world(void* w)
	{
		calls.push_back(std::string(1, NAME) + ":unregister_world " + world_name(w));
	}
	static void reset_render_resources() { calls.push_back(std::string(1, NAME) + ":reset_render_resources"); }
	static void restore_render_resources() { calls.push_back(std::string(1, NAME) + ":restore_render_resources"); }
	static void resize_buffers(int w, int h)
	{
		calls.push_back(std::string(1, NAME) + ":resize_buffers " + std::to_string(w) + "x" + std::to_string(h));
	}
	// Also checks that the manager hands each plug-in the real get_engine_api.
	static void record(const char* what, GetApiFunction get)
	{
		EXPECT_EQ(&plugin_interface::get_engine_api, get);
		calls.push_back(std::string(1, NAME) + ":" + what);
	}
	// Reads the world pointer as a C string. This works only because the tests pass a character
	// array cast to World*, never a real world.
	static std::string world_name(void* w) { return w ? static_cast<const char*>(w) : "null"; }

	// One id per letter. It outlives a test, so tests that depend on it set it before loading.
	static inline unsigned id = 0;
	static unsigned get_id() { return id; }

	// All entries start null and the hooks are then filled in. Without get_id the plug-in has no
	// id to be filed under, which keeps it out of the render hooks.
	static PluginApi make_api(bool with_id)
	{
		PluginApi api = {};
		api.setup_resources = &setup_resources;
		api.setup_game = &setup_game;
		api.update_game = &update_game;
		api.register_world = &register_world;
		api.unregister_world = &unregister_world;
		api.reset_render_resources = &reset_render_resources;
		api.restore_render_resources = &restore_render_resources;
		api.resize_buffers = &resize_buffers;
		api.get_id = with_id ? &get_id : nullptr;
		return api;
	}
	// Static storage gives both tables a fixed address, which the tests compare with what
	// get_plugin_api returns.
	static inline PluginApi api_with_id = make_api(true);
	static inline PluginApi api_without_id = make_api(false);
	static void* get_api_with_id(unsigned i) { return i == 0 ? &api_with_id : nullptr; }
	static void* get_api_without_id(unsigned i) { return i == 0 ? &api_without_id : nullptr; }
};

using A = TestPlugin<'A'>;
using B = TestPlugin<'B'>;
using C = TestPlugin<'C'>;

// A plug-in with no hooks at all: the manager has to check every entry for null before it calls
// it.
PluginApi empty_api = {};
void* get_empty_api(unsigned) { return &empty_api; }

class PluginManager : public testing::Test {
protected:
	void SetUp() override
	{
		// Unloading leaves the registrations in place, so both calls are needed for a test to
		// start with nothing loaded and nothing registered.
		calls.clear();
		plugin_manager::unload_plugins();
		plugin_manager_internal::reset_static_plugins();
	}
	void TearDown() override
	{
		// Resources are shut down while the plug-ins are still loaded. The script environment is
		// dropped as well, since the test's own Lua state is already gone.
		plugin_manager::shutdown_resources();
		plugin_interface::set_script_environment(nullptr);
		plugin_manager::unload_plugins();
		plugin_manager_internal::reset_static_plugins();
	}
	// Stands in for a world: its text is what the hooks log.
	char world1[8] = "world1";
};

TEST_F(PluginManager, WithoutPluginsEveryEntryPointDoesNothing)
{
	plugin_manager::load_plugins(nullptr);
	plugin_manager::setup_resources(nullptr);
	plugin_manager::setup_game(nullptr, nullptr);
	plugin_manager::update_game(0.5f);
	plugin_manager::register_world(nullptr);
	plugin_manager::unregister_world(nullptr);
	plugin_manager::reset_render_resources();
	plugin_manager::restore_render_resources();
	plugin_manager::resize_buffers(1, 2);
	plugin_manager::shutdown_game();
	EXPECT_EQ(nullptr, plugin_manager::get_plugin_api(IdString32(1u)));
	EXPECT_TRUE(calls.empty());
	plugin_manager::unload_plugins();
	// Without a map at all (before loading and after unloading) the lookups still answer null.
	EXPECT_EQ(nullptr, plugin_manager::get_plugin_api(IdString32(1u)));
	plugin_manager::resize_buffers(1, 2);
}

TEST_F(PluginManager, LifeHooksGoInLoadOrderRenderHooksInIdOrder)
{
	// The ids run against the load order, B before A, so the two orders give different logs.
	B::id = 2;
	A::id = 1;
	plugin_manager::add_static_plugin(&B::get_api_with_id);
	plugin_manager::add_static_plugin(&A::get_api_with_id);
	plugin_manager::add_static_plugin(&C::get_api_without_id);
	// Counts as the fourth loaded plug-in but adds no line to the log.
	plugin_manager::add_static_plugin(&get_empty_api);
	plugin_manager::load_plugins(nullptr);
	EXPECT_EQ(4u, plugin_manager_internal::num_loaded_plugins());

	plugin_manager::setup_resources(nullptr);
	plugin_manager::setup_game(nullptr, nullptr);
	plugin_manager::update_game(0.25f);
	plugin_manager::register_world(reinterpret_cast<World*>(world1));
	plugin_manager::unregister_world(reinterpret_cast<World*>(world1));
	plugin_manager::resize_buffers(1920, 1080);
	plugin_manager::reset_render_resources();
	plugin_manager::restore_render_resources();
	// Neither shutdown call leaves a line in the expected log.
	plugin_manager::shutdown_game();
	plugin_manager::shutdown_resources();

	// The five life hooks reach three plug-ins each in the order B, A, C, which makes 15 lines.
	// The three render hooks reach only the two with an id, A (1) before B (2), which makes 6
	// more.
	const std::vector<std::string> expected = {
	    "B:setup_resources", "A:setup_resources", "C:setup_resources",
	    "B:setup_game", "A:setup_game", "C:setup_game",
	    "B:update_game 0.250000", "A:update_game 0.250000", "C:update_game 0.250000",
	    "B:register_world world1", "A:register_world world1", "C:register_world world1",
	    "B:unregister_world world1", "A:unregister_world world1", "C:unregister_world world1",
	    "A:resize_buffers 1920x1080", "B:resize_buffers 1920x1080",
	    "A:reset_render_resources", "B:reset_render_resources",
	    "A:restore_render_resources", "B:restore_render_resources",
	};
	EXPECT_EQ(expected, calls);

	EXPECT_EQ(&A::api_with_id, plugin_manager::get_plugin_api(IdString32(1u)));
	EXPECT_EQ(&B::api_with_id, plugin_manager::get_plugin_api(IdString32(2u)));
	EXPECT_EQ(nullptr, plugin_manager::get_plugin_api(IdString32(3u)));
}

TEST_F(PluginManager, ALaterPluginWithTheSameIdReplacesTheEarlierInTheMapOnly)
{
	// Both share id 7, so the map keeps only B, loaded last. Life hooks follow the list of loaded
	// plug-ins instead and still reach both, while resize_buffers goes through the map and reaches
	// B alone.
	A::id = 7;
	B::id = 7;
	plugin_manager::add_static_plugin(&A::get_api_with_id);
	plugin_manager::add_static_plugin(&B::get_api_with_id);
	plugin_manager::load_plugins(nullptr);
	EXPECT_EQ(&B::api_with_id, plugin_manager::get_plugin_api(IdString32(7u)));
	plugin_manager::update_game(1.0f);
	plugin_manager::resize_buffers(4, 3);
	const std::vector<std::string> expected = {"A:update_game 1.000000", "B:update_game 1.000000",
	                                           "B:resize_buffers 4x3"};
	EXPECT_EQ(expected, calls);
}

TEST_F(PluginManager, UnloadingKeepsTheRegistrationsAndLoadingAgainLoadsThemAgain)
{
	plugin_manager::add_static_plugin(&C::get_api_without_id);
	plugin_manager::load_plugins(nullptr);
	plugin_manager::unload_plugins();
	EXPECT_EQ(0u, plugin_manager_internal::num_loaded_plugins());
	// Falls between unloading and loading again, so it must log nothing. The final log therefore
	// holds only the 2.0 call.
	plugin_manager::update_game(1.0f);
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(1u, plugin_manager_internal::num_static_plugins());
	plugin_manager::load_plugins(nullptr);
	plugin_manager::update_game(2.0f);
	EXPECT_EQ(std::vector<std::string>{"C:update_game 2.000000"}, calls);
}

TEST_F(PluginManager, TheLuaTableArrivesWithTheGameSetUp)
{
	test::LuaTestEnvironment lua;
	plugin_manager::add_static_plugin(&A::get_api_without_id);
	plugin_manager::load_plugins(nullptr);
	// Loading alone does not provide the table; it needs the script environment that setup_game
	// passes on.
	EXPECT_EQ(nullptr, plugin_interface::get_engine_api(engine_api_id::LUA));
	seen_lua_table = nullptr;
	// The environment has to be set before the hooks run, or the plug-in would see null in its own
	// setup.
	plugin_manager::setup_game(lua.env, nullptr);
	ASSERT_NE(nullptr, seen_lua_table);
	EXPECT_EQ(seen_lua_table, plugin_interface::get_engine_api(engine_api_id::LUA));
}

using PluginManagerDeathTest = PluginManager;

TEST_F(PluginManagerDeathTest, RegisteringBeyondTheLimitIsAnAssertion)
{
	// Exactly MAX_PLUGINS registrations succeed, and the same function counts anew each time. The
	// one after them is fatal.
	for (unsigned i = 0; i < plugin_manager::MAX_PLUGINS; ++i)
		plugin_manager::add_static_plugin(&get_empty_api);
	// The failing call happens in a child process, so the state here stays at the limit until
	// TearDown resets it.
	EXPECT_EXIT(plugin_manager::add_static_plugin(&get_empty_api), testing::ExitedWithCode(1),
	            "Assertion failed: _num_static_plugins < MAX_PLUGINS");
}

TEST_F(PluginManagerDeathTest, LoadingBeyondTheLimitIsAnAssertion)
{
	// Nothing is registered, so the count of loaded plug-ins is still 0 and the loop below fills
	// it exactly.
	plugin_manager::load_plugins(nullptr);
	Plugin plugin{&empty_api};
	for (unsigned i = 0; i < plugin_manager::MAX_PLUGINS; ++i)
		plugin_manager_internal::load_plugin(plugin);
	EXPECT_EXIT(plugin_manager_internal::load_plugin(plugin), testing::ExitedWithCode(1),
	            "Assertion failed: _num_loaded_plugins < MAX_PLUGINS");
	DynamicPlugin dynamic;
	dynamic.api = &empty_api;
	// The loaded list is already full at this point, yet MAX_PLUGINS dynamic ones still fit,
	// because they have a count of their own.
	for (unsigned i = 0; i < plugin_manager::MAX_PLUGINS; ++i)
		plugin_manager_internal::add_dynamic_plugin(dynamic);
	EXPECT_EXIT(plugin_manager_internal::add_dynamic_plugin(dynamic), testing::ExitedWithCode(1),
	            "Assertion failed: _num_dynamic_plugins < MAX_PLUGINS");
}

}  // namespace
}  // namespace kelvaron
