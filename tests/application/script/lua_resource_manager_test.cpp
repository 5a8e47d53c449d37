// Scripts served by the resource manager: "lua" resources loaded from a loose
// database, and autoloaded on first require.

#include "application/script/lua_environment.h"

#include "foundation/resource/resource_manager.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/bytes.h"

#include <gtest/gtest.h>

namespace kelvaron {
namespace {

datagen::Bytes lua_resource_bytes(const std::string& source)
{
	lua_resource::Header h{static_cast<unsigned>(source.size()), lua_resource::SOURCE_FORMAT};
	datagen::Bytes bytes(reinterpret_cast<const char*>(&h), reinterpret_cast<const char*>(&h) + sizeof(h));
	bytes.insert(bytes.end(), source.begin(), source.end());
	return bytes;
}

TEST(LuaResourceManager, ScriptsComeFromLuaResources)
{
	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	datagen::LooseDatabase db;
	db.resources.push_back(
	    {datagen::id64("lua"), datagen::id64("scripts/boot"), {{0, lua_resource_bytes("return require('scripts/lib').v + 1"), {}}}});
	db.resources.push_back({datagen::id64("lua"), datagen::id64("scripts/lib"), {{0, lua_resource_bytes("return { v = 41 }"), {}}}});
	IExplodedDatabase* database = resource_test::open_loose(world.dir.c_str(), db);
	ASSERT_NE(nullptr, database);
	ResourceLoader* loader = a.make_new<ResourceLoader>(world.thread_manager(), database);
	ResourceManager* rm = a.make_new<ResourceManager>(*loader);
	rm->register_type(IdString64("lua"));
	rm->load(IdString32("boot"), IdString64("lua"), IdString64("scripts/boot"), nullptr);
	rm->flush();
	{
		LuaEnvironment* env = a.make_new<LuaEnvironment>(*rm);
		LuaStack r = env->require("scripts/boot", IGNORE_ERROR);
		// The library is not loaded and autoload is off: not found.
		ASSERT_TRUE(r.error());
		EXPECT_NE(nullptr, strstr(r.to_cstring(1), "Resource not found: scripts/lib.lua")) << r.to_cstring(1);
		env->clear_stack();
		rm->set_autoload_enabled(true);
		r = env->require("scripts/boot", IGNORE_ERROR);
		ASSERT_FALSE(r.error()) << r.to_cstring(1);
		EXPECT_EQ(42, r.get_int(1));
		env->clear_stack();
		a.make_delete(env);
	}
	rm->unload_all_autoloaded();
	rm->unload(IdString64("lua"), IdString64("scripts/boot"), nullptr);
	a.make_delete(rm);
	a.make_delete(loader);
	a.make_delete(database);
}

}  // namespace
}  // namespace kelvaron
