// Scripts served by the resource manager: "lua" resources loaded from a loose
// database (and autoloaded on first require), held against their real size, and
// from bundles, where a mod's own bundle brings Lua source only.

#include "application/script/lua_environment.h"

#include "foundation/io/file_system.h"
#include "foundation/resource/mod_manager.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/resource/resource_package.h"
#include "foundation/resource/resource_package_resource.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/mod_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelvaron {
namespace {

// Packs `code` behind a lua_resource header, as the resource type stores it. Format and claimed
// size can be set independently of the code, so a test can build a header that disagrees with its
// contents.
datagen::Bytes lua_resource_bytes(const std::string& code, unsigned format = lua_resource::SOURCE_FORMAT,
                                  unsigned claimed_size = ~0u)
{
	// The default ~0u means the real size is written. A test passes a number only for a false
	// claim, such as 1u << 20 over the 14 bytes of "return 'whole'".
	lua_resource::Header h{claimed_size == ~0u ? static_cast<unsigned>(code.size()) : claimed_size, format};
	// The header goes in as its raw memory and the code follows directly, without a terminator, so
	// the resource is sizeof(h) + code.size() bytes long.
	datagen::Bytes bytes(reinterpret_cast<const char*>(&h), reinterpret_cast<const char*>(&h) + sizeof(h));
	bytes.insert(bytes.end(), code.begin(), code.end());
	return bytes;
}

datagen::ResourceRecord lua_record(const char* name, const datagen::Bytes& bytes)
{
	return {datagen::id64("lua"), datagen::id64(name), {{0, bytes, {}}}};
}

// Uses the same type and name ids as lua_record, so a script is asked for the same way whether it
// lies loose or in a bundle.
datagen::LooseResource loose_lua(const char* name, const datagen::Bytes& bytes)
{
	return {datagen::id64("lua"), datagen::id64(name), {{0, bytes, {}}}};
}

// Builds the chain a script travels through: database, loader, manager, environment. Each is
// constructed from the one before it, which fixes the order of creation and of destruction.
class LuaResources {
public:
	// Over a loose database of `db`, or for bundles without one.
	explicit LuaResources(const datagen::LooseDatabase* db = nullptr)
	{
		if (db) {
			_database = resource_test::open_loose(world.dir.c_str(), *db);
			EXPECT_NE(nullptr, _database);
		}
		loader = a.make_new<ResourceLoader>(world.thread_manager(), _database);
		rm = a.make_new<ResourceManager>(*loader);
		// Lua has a second loader for content brought by mods. That is how the same bytecode can
		// run from the game's bundle and be refused from a mod.
		rm->register_type(IdString64("lua"))
		    .load(&lua_resource::load, &lua_resource::destroy)
		    .mod_load(&lua_resource::load_mod_content);
		rm->register_type(IdString64("mod"));
		rm->register_type(IdString64("package"))
		    .load(&resource_package_resource::load, &resource_package_resource::destroy);
		env = a.make_new<LuaEnvironment>(*rm);
	}
	~LuaResources()
	{
		// Reverse order of creation: the environment was given the manager, the manager the
		// loader, and the loader the database. The member `world`, whose thread manager the loader
		// was given, is destroyed only after this body.
		a.make_delete(env);
		a.make_delete(rm);
		a.make_delete(loader);
		a.make_delete(_database);
	}

	// The result of running the script, or its error.
	std::string run(const char* name)
	{
		LuaStack r = env->do_file(name, IGNORE_ERROR);
		// lua_tostring gives null for anything but strings and numbers, so a boolean, a table or
		// an empty result all come back as "nil". With IGNORE_ERROR the error message sits at the
		// same index as a result would.
		const char* text = r.size() >= 1 ? lua_tostring(env->state(), r.index(1)) : nullptr;
		// The text is copied before the stack is cleared, because Lua owns the characters and may
		// collect them once nothing refers to the string.
		std::string out = text ? text : "nil";
		env->clear_stack();
		return out;
	}

	Allocator& a = memory_globals::default_allocator();
	resource_test::ResourceWorld world;
	ResourceLoader* loader = nullptr;
	ResourceManager* rm = nullptr;
	LuaEnvironment* env = nullptr;

private:
	IExplodedDatabase* _database = nullptr;
};

TEST(LuaResourceManager, ScriptsComeFromLuaResources)
{
	datagen::LooseDatabase db;
	db.resources.push_back(loose_lua("scripts/boot", lua_resource_bytes("return require('scripts/lib').v + 1")));
	db.resources.push_back(loose_lua("scripts/lib", lua_resource_bytes("return { v = 41 }")));
	LuaResources t(&db);
	// Only scripts/boot is loaded by hand; scripts/lib stays in the database so that the require
	// inside boot has to find it.
	t.rm->load(IdString32("boot"), IdString64("lua"), IdString64("scripts/boot"), nullptr);
	t.rm->flush();
	LuaStack r = t.env->require("scripts/boot", IGNORE_ERROR);
	// The library is not loaded and autoload is off: not found.
	ASSERT_TRUE(r.error());
	EXPECT_NE(nullptr, strstr(r.to_cstring(1), "Resource not found: scripts/lib.lua")) << r.to_cstring(1);
	t.env->clear_stack();
	t.rm->set_autoload_enabled(true);
	// The failed require leaves nothing cached that blocks a retry: the same name runs again, now
	// autoloads the library and returns 41 + 1 = 42.
	r = t.env->require("scripts/boot", IGNORE_ERROR);
	ASSERT_FALSE(r.error()) << r.to_cstring(1);
	EXPECT_EQ(42, r.get_int(1));
	t.env->clear_stack();
	// The two scripts are released by different routes: the library came through autoload, while
	// boot was loaded explicitly and needs its own matching unload.
	t.rm->unload_all_autoloaded();
	t.rm->unload(IdString64("lua"), IdString64("scripts/boot"), nullptr);
}

// A loose resource whose header claims far more than the file holds: the
// lexer never sees a byte past the file.
TEST(LuaResourceManager, AHeaderClaimingMoreThanTheResourceHoldsIsRefused)
{
	datagen::LooseDatabase db;
	db.resources.push_back(
	    loose_lua("scripts/big", lua_resource_bytes("return 'whole'", lua_resource::SOURCE_FORMAT, 1u << 20)));
	// Three bytes end inside the header, so no claimed size can be read at all; this takes the
	// other error path.
	db.resources.push_back(loose_lua("scripts/tiny", datagen::Bytes{'\x01', '\0', '\0'}));
	LuaResources t(&db);
	t.rm->set_autoload_enabled(true);
	EXPECT_EQ("scripts/big.lua: its header claims 1048576 bytes of code, the resource holds 14", t.run("scripts/big"));
	EXPECT_EQ("scripts/tiny.lua: the resource holds 3 bytes, too few for its header", t.run("scripts/tiny"));
	t.rm->unload_all_autoloaded();
}

// Loads a game bundle and a mod into one manager, so both origins can be compared in a single
// test. The load helpers record what they create and TearDown releases it.
class LuaResourceBundlesThreaded : public testing::Test {
protected:
	void TearDown() override
	{
		// Packages are unloaded before they are destroyed. Mod packages go back to the mod manager
		// that made them, so it must still exist then, and the file system goes last because the
		// game's package was given it.
		for (PatchedResourcePackage* p : packages) {
			p->unload();
			t.a.make_delete(p);
		}
		if (mods) {
			for (PatchedResourcePackage* p : mod_packages) {
				p->unload();
				mods->destroy_mod_resource_package(*p);
			}
			destroy_mod_manager(t.a, mods);
		}
		t.a.make_delete(game_fs);
	}

	void load(PatchedResourcePackage& p)
	{
		// Loading needs bring_in called repeatedly on this thread until the package reports that
		// it has loaded. The loop gives up after 5000 rounds of at least 1 ms, so a load that
		// never completes does not spin here forever.
		p.load();
		for (int i = 0; i < 5000 && !p.has_loaded(); ++i) {
			t.rm->bring_in();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		p.flush();
	}

	// The game's own bundle of the package `name`, loaded.
	void load_game_bundle(const char* name, std::vector<datagen::ResourceRecord> records)
	{
		datagen::BundleContents c;
		c.records = std::move(records);
		datagen::BundleFiles files = datagen::write_bundle(c);
		// The bundle's file name derives from the id of the package name, and the stream's name
		// from that file name. Both are passed relative to the directory in which game_fs is
		// rooted.
		std::string file = datagen::bundle_name(datagen::id64(name));
		ASSERT_TRUE(datagen::write_file(t.world.dir / file, files.bundle));
		ASSERT_TRUE(datagen::write_file(t.world.dir / datagen::stream_name(file), files.stream));
		PatchedResourcePackage* p = t.a.make_new<PatchedResourcePackage>(t.a, *t.rm, IdString32(name));
		game_fs = t.a.make_new<FileSystem>(t.world.dir.c_str());
		p->add()->set_bundle(*game_fs, file.c_str(), datagen::stream_name(file).c_str(), PropertyArray());
		// Recorded before loading, so TearDown releases the package even if the load does not
		// complete.
		packages.push_back(p);
		load(*p);
	}

	// One mod whose package "content" lists the records, which it brings itself; loaded.
	void load_mod(std::vector<datagen::ResourceRecord> records)
	{
		datagen::ModContents mod;
		mod.info = datagen::mod_description("lua mod");
		datagen::ModPackage package{"content", {}};
		// The package lists type and name only. The list must be built before the records
		// themselves are moved into the mod below.
		for (const datagen::ResourceRecord& r : records)
			package.resources.push_back({r.type, r.name});
		mod.packages.push_back(package);
		mod.resources = std::move(records);
		ASSERT_TRUE(datagen::write_file(t.world.dir / "mods/lua_mod", datagen::write_mod(mod)));
		// The mod is already on disk when the manager is made, so the scan finds it. Scanning goes
		// on in the background and is polled for up to 5000 rounds.
		mods = make_bundled_mod_manager(t.a, t.world.thread_manager(), t.world.dir.c_str());
		ASSERT_TRUE(mods->start_scan());
		for (int i = 0; i < 5000 && mods->is_scanning(); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		ASSERT_EQ(1u, mods->num_mods());
		PatchedResourcePackage* p = mods->make_mod_resource_package(*t.rm, PropertyArray(), 0, IdString64("content"));
		ASSERT_NE(nullptr, p);
		mod_packages.push_back(p);
		load(*p);
	}

	LuaResources t;
	FileSystem* game_fs = nullptr;
	IModManager* mods = nullptr;
	std::vector<PatchedResourcePackage*> packages;
	std::vector<PatchedResourcePackage*> mod_packages;
};

TEST_F(LuaResourceBundlesThreaded, a_mod_carrying_bytecode_is_refused_and_the_games_own_runs)
{
	std::string bytecode = test::compile_to_bytecode("return 'compiled'", "@x.lua");
	ASSERT_FALSE(bytecode.empty());
	// The same bytecode is used three times: in the game's bundle, in the mod under its true
	// format, and in the mod under a header that says source. What differs is the origin and the
	// header, so the last case shows that a mod's code is judged by its contents too.
	load_game_bundle("game", {lua_record("game/compiled", lua_resource_bytes(bytecode, lua_resource::LUAJIT2_FORMAT))});
	load_mod({lua_record("mod/source", lua_resource_bytes("return 'source'")),
	          lua_record("mod/compiled", lua_resource_bytes(bytecode, lua_resource::LUAJIT2_FORMAT)),
	          lua_record("mod/disguised", lua_resource_bytes(bytecode, lua_resource::SOURCE_FORMAT))});
	// A refused script still counts as present in the manager. The refusal shows only when the
	// script is run.
	ASSERT_TRUE(t.rm->can_get(IdString64("lua"), IdString64("mod/compiled")));

	EXPECT_EQ("compiled", t.run("game/compiled"));
	EXPECT_EQ("source", t.run("mod/source"));
	EXPECT_EQ("mod/compiled.lua: Lua bytecode is refused in mod content; mods bring Lua source", t.run("mod/compiled"));
	EXPECT_EQ("mod/disguised.lua: Lua bytecode is refused in mod content; mods bring Lua source",
	          t.run("mod/disguised"));
}

}  // namespace
}  // namespace kelvaron
