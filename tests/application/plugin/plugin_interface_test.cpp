// The engine tables that plug-ins reach through get_engine_api.

#include "application/application_globals.h"
#include "application/plugin/engine_api.h"
#include "application/plugin/plugin_interface.h"

#include "tests/application/script/lua_test_environment.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvaron {
namespace {

class PluginInterface : public testing::Test {
protected:
	// The interface keeps these pointers beyond a test. A test's Lua environment is a local that
	// is gone before TearDown runs, so the pointer must be cleared here, or a later test that
	// expects no Lua table would find one.
	void TearDown() override
	{
		plugin_interface::set_script_environment(nullptr);
		plugin_interface::set_resource_manager(nullptr);
		application_globals::set_application(nullptr);
	}
};

TEST_F(PluginInterface, IdsWithoutATableAnswerNull)
{
	// Includes ids between the valid ones, the first past the highest service table (17), and the
	// largest unsigned value.
	for (unsigned id : {0u, 2u, 3u, 7u, 18u, 100u, 0xFFFFFFFFu})
		EXPECT_EQ(nullptr, plugin_interface::get_engine_api(id)) << id;
	// The Lua and resource tables wait for their services.
	EXPECT_EQ(nullptr, plugin_interface::get_engine_api(engine_api_id::LUA));
	EXPECT_EQ(nullptr, plugin_interface::get_engine_api(engine_api_id::RESOURCE_MANAGER));
}

TEST_F(PluginInterface, ServiceTablesAreAlwaysAnsweredAtOneAddressWithTheSameEntries)
{
	for (unsigned id : {4u, 6u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u}) {
		void* first = plugin_interface::get_engine_api(id);
		ASSERT_NE(nullptr, first) << id;
		EXPECT_EQ(first, plugin_interface::get_engine_api(id)) << id;
	}
	auto* logging = static_cast<LoggingApi*>(plugin_interface::get_engine_api(engine_api_id::LOGGING));
	// A copy by value, taken before the second request, so that entries rewritten by that request
	// would show in the comparison.
	LoggingApi before = *logging;
	plugin_interface::get_engine_api(engine_api_id::LOGGING);
	EXPECT_EQ(0, memcmp(&before, logging, sizeof(before)));
	EXPECT_NE(nullptr, logging->info);
	EXPECT_NE(nullptr, logging->warning);
	EXPECT_NE(nullptr, logging->error);
}

TEST_F(PluginInterface, TheLuaTableHoldsTheLibraryAndTheEngineValueFunctions)
{
	// Plug-ins read entries by their offset in the table, so the size is pinned at 93 pointers.
	// Adding or removing an entry fails here first.
	EXPECT_EQ(93 * sizeof(void*), sizeof(LuaApi));
	test::LuaTestEnvironment lua;
	plugin_interface::set_script_environment(lua.env);
	auto* api = static_cast<LuaApi*>(plugin_interface::get_engine_api(engine_api_id::LUA));
	ASSERT_NE(nullptr, api);
	EXPECT_EQ(api, plugin_interface::get_engine_api(engine_api_id::LUA));
	// The entries checked here are the Lua library's own functions, not wrappers, so their
	// addresses can be compared directly.
	EXPECT_EQ(&lua_gettop, api->gettop);
	// The entry keeps its prefix because typename is a C++ keyword.
	EXPECT_EQ(&lua_typename, api->lua_typename);
	EXPECT_EQ(&lua_gethookcount, api->gethookcount);
	EXPECT_EQ(&luaL_typerror, api->lib_typerror);
	EXPECT_EQ(&luaL_unref, api->lib_unref);

	lua_State* L = lua.L;
	// Runs the table's functions under protection, so that a Lua error comes back as text instead
	// of escaping the test. The empty string compared below means that none was raised.
	std::string error = lua.protected_run([api](lua_State* L) {
		float v[3] = {1, 2, 3};
		api->pushvector3(L, v);
		EXPECT_TRUE(api->isvector3(L, -1));
		EXPECT_FALSE(api->isquaternion(L, -1));
		float* read = api->getvector3(L, -1);
		EXPECT_EQ(2.0f, read[1]);
		float q[4] = {0, 0, 0, 1};
		api->pushquaternion(L, q);
		EXPECT_TRUE(api->isquaternion(L, -1));
		EXPECT_EQ(1.0f, api->getquaternion(L, -1)[3]);
		// Each element holds its own index, so reading 15 at the end shows that the last of the
		// sixteen floats came back in its place.
		float m[16] = {};
		for (int i = 0; i < 16; ++i)
			m[i] = static_cast<float>(i);
		api->pushmatrix4x4(L, m);
		EXPECT_TRUE(api->ismatrix4x4(L, -1));
		EXPECT_EQ(15.0f, api->getmatrix4x4(L, -1)[15]);
		api->createtable(L, 0, 0);
		EXPECT_TRUE(api->istable(L, -1));
		// Unlike lua_pop, this pop takes no count, so the height is compared before and after to
		// show that it removes exactly one value.
		int top = api->gettop(L);
		api->pop(L);
		EXPECT_EQ(top - 1, api->gettop(L));
		api->pushnumber(L, 1);
		EXPECT_FALSE(api->is_unit_reference(L, -1));
	});
	EXPECT_EQ("", error);

	lua_settop(L, 0);
	// A lambda without captures converts to a plain C function pointer. Its return value tells Lua
	// how many results it left on the stack.
	api->add_module_function("PluginModule", "answer", [](lua_State* L) -> int {
		lua_pushnumber(L, 42);
		return 1;
	});
	EXPECT_EQ("42", lua.eval("PluginModule.answer()"));
}

TEST_F(PluginInterface, PluginAllocatorsAreNamedTraceAllocators)
{
	auto* api = static_cast<AllocatorApi*>(plugin_interface::get_engine_api(engine_api_id::ALLOCATOR));
	AllocatorObject* a = api->make_plugin_allocator("my_plugin");
	ASSERT_NE(nullptr, a);
	void* p = api->allocate(a, 100, 16);
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
	// Touches all the requested bytes before they are given back.
	memset(p, 1, 100);
	// Returns the size of the freed block, which may be larger than the 100 bytes asked for. The
	// block goes back before its allocator is destroyed.
	EXPECT_GE(api->deallocate(a, p), 100u);
	api->destroy_plugin_allocator(a);
}

TEST_F(PluginInterface, LoggingLinesCarryTheSystemAndText)
{
	test::ScopedConsole console;
	auto* api = static_cast<LoggingApi*>(plugin_interface::get_engine_api(engine_api_id::LOGGING));
	// The text contains a conversion but comes with no argument. It must arrive unchanged, as text
	// and not as a format to expand.
	api->info("Plug", "hello %s");
	api->warning("Plug", "careful");
	api->error("Plug", "bad");
	// An assertion, because the lines below index three messages.
	ASSERT_EQ(3u, test::ConsoleRecorder::messages.size());
	EXPECT_EQ("info|Plug|hello %s", test::ConsoleRecorder::messages[0]);
	EXPECT_EQ("warning|Plug|careful", test::ConsoleRecorder::messages[1]);
	EXPECT_EQ("error|Plug|bad", test::ConsoleRecorder::messages[2]);
}

TEST_F(PluginInterface, ErrorContextStacksForPluginThreads)
{
	auto* api = static_cast<ErrorContextApi*>(plugin_interface::get_engine_api(engine_api_id::ERROR_CONTEXT));
	auto* allocators = static_cast<AllocatorApi*>(plugin_interface::get_engine_api(engine_api_id::ALLOCATOR));
	// The stack belongs to a thread, so a new thread is used, which starts without one. The lambda
	// captures by reference, so the join must come before the test's locals go.
	std::thread t([&] {
		AllocatorObject* a = allocators->make_plugin_allocator("plugin_thread");
		EXPECT_FALSE(api->has_thread_error_context_stack());
		api->make_thread_error_context_stack(a);
		EXPECT_TRUE(api->has_thread_error_context_stack());
		// The stack is deleted with the allocator that made it, and only then may that allocator
		// be destroyed.
		api->delete_thread_error_context_stack(a);
		EXPECT_FALSE(api->has_thread_error_context_stack());
		allocators->destroy_plugin_allocator(a);
	});
	t.join();
}

using PluginInterfaceDeathTest = PluginInterface;

TEST_F(PluginInterfaceDeathTest, DeviceAndContextAreErrorsOnUse)
{
	auto* api = static_cast<RenderInterfaceApi*>(plugin_interface::get_engine_api(engine_api_id::RENDER_INTERFACE));
	// The call runs in a child process that exits with code 1, so the test goes on to the second
	// check. The parentheses are escaped because the text is matched as a regular expression.
	EXPECT_EXIT(api->get_device(), testing::ExitedWithCode(1), "api_get_device\\(\\) not implemented");
	EXPECT_EXIT(api->get_context(), testing::ExitedWithCode(1), "api_get_context\\(\\) not implemented");
}

}  // namespace
}  // namespace kelvaron
