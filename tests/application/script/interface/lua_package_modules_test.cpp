// Resource packages from Lua: the Application module's packages, the
// ResourcePackage and Mod modules against the application's resource and mod
// managers, the flow options, and the DLC module's scan.

#include "application/flow/flow_global_options.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/resource_manager.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/support/eventually.h"
#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/mod_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace kelvaron {
namespace {

using test::LuaApplication;

// Raw data resources hold their bytes only; a terminator makes them readable as text.
std::string text(const std::string& s) { return s + std::string(1, '\0'); }

// The description of "level" comes with the boot package when `described`.
std::vector<datagen::SourceFile> level_files(bool described = true)
{
	// "marker" is part of the data but not of level.package, so loading "level" does not ask for
	// it; the mod tests put it in a package of their own. With `described` false the boot package
	// does not name "level", which the test of loose packages needs.
	return test::lua_game(
	    {
	        {"level.package", "data rock\ndata tree\n"},
	        {"rock.data", text("rock")},
	        {"tree.data", text("tree")},
	        {"marker.data", text("marker")},
	    },
	    test::lua_settings(), described ? "package level\n" : "");
}

// Runs each of its tests twice, from loose data and from bundles, since packages must behave the
// same to a script in both.
class LuaPackages : public LuaApplication, public testing::WithParamInterface<bool> {
protected:
	void start_level() { start(level_files(), GetParam()); }
	// Loads the package the Lua global names and waits for the loader, bringing
	// in what it finished as the frame would.
	bool load_and_wait(const char* global)
	{
		// A load that raised an error ends here, without waiting for something that was never
		// started.
		if (!run(std::string("ResourcePackage.load(") + global + ")").empty())
			return false;
		return test::eventually([&] {
			// No frame runs while the test polls, so finished loads have to be brought in by hand.
			// Otherwise has_loaded could go on answering false until the wait gives up.
			app->resource_manager()->bring_in();
			return eval(std::string("ResourcePackage.has_loaded(") + global + ")") == "true";
		});
	}
	bool online(const char* name) { return app->resource_manager()->is_online(IdString64("data"), IdString64(name)); }
};

TEST_P(LuaPackages, APackageLoadsFlushesUnloadsAndIsReleased)
{
	start_level();
	ASSERT_EQ("", run("p = Application.resource_package('level')"));
	// Making a package loads none of its contents; that takes ResourcePackage.load.
	EXPECT_FALSE(online("rock"));
	EXPECT_TRUE(load_and_wait("p"));
	EXPECT_EQ("", run("ResourcePackage.flush(p)"));
	EXPECT_TRUE(online("rock"));
	EXPECT_TRUE(online("tree"));
	EXPECT_EQ("true", eval("ResourcePackage.has_loaded(p)"));
	EXPECT_EQ("", run("ResourcePackage.unload(p)"));
	// Unloading takes effect at once, with no wait for the loader, and it comes before the
	// release.
	EXPECT_FALSE(online("rock"));
	EXPECT_EQ("", run("Application.release_resource_package(p)"));

	// The value that held it refers to nothing now.
	EXPECT_EQ("[ResourcePackage (deleted)]", eval("p"));
	// The Lua value outlives the package, so each function has to notice that on its own. Mod's
	// release reports the released package too, before the question of which module made it.
	for (const char* use : {"ResourcePackage.load(p)", "ResourcePackage.has_loaded(p)",
	                        "Application.release_resource_package(p)", "Mod.release_resource_package(p)"})
		EXPECT_NE(std::string::npos, run(use).find("ResourcePackage has been released")) << use;
}

TEST_P(LuaPackages, CallsOutOfOrderAreLuaErrorsThatChangeNothing)
{
	start_level();
	ASSERT_EQ("", run("p = Application.resource_package('level')"));
	EXPECT_NE(std::string::npos, run("ResourcePackage.flush(p)").find("Cannot flush a ResourcePackage that is not loaded"));
	EXPECT_NE(std::string::npos, run("ResourcePackage.unload(p)").find("Cannot unload a ResourcePackage that is not loaded"));
	// Polling is refused as well before a load. A script cannot mistake "never asked for" for "not
	// finished yet".
	EXPECT_NE(std::string::npos,
	          run("ResourcePackage.has_loaded(p)").find("Cannot poll a ResourcePackage that is not loaded"));
	EXPECT_EQ("", run("ResourcePackage.load(p)"));
	// The searched text stops before the state, because the package may be loading or already
	// loaded by the time of the second call.
	EXPECT_NE(std::string::npos, run("ResourcePackage.load(p)").find("Cannot load a ResourcePackage that is"));
	// Either outcome is right. If the release succeeded, p refers to nothing and the checks below
	// would fail for that reason, so they run only when it was refused.
	std::string release = run("Application.release_resource_package(p)");
	// The loader may have finished already; a package still loading stays.
	if (!release.empty()) {
		EXPECT_NE(std::string::npos, release.find("Cannot release a ResourcePackage that is"));
		// flush finishes the load by itself: "rock" is online right after it with no call to
		// bring_in(). It works once per load, as the second flush shows.
		EXPECT_EQ("", run("ResourcePackage.flush(p)"));
		EXPECT_NE(std::string::npos, run("ResourcePackage.flush(p)").find("Cannot flush a ResourcePackage that is flushed"));
		EXPECT_TRUE(online("rock"));
	}
	EXPECT_NE(std::string::npos, run("ResourcePackage.load({})").find("ResourcePackage expected"));
	// Left to the end of the game: unloaded and destroyed with it.
}

TEST_P(LuaPackages, ANameThatIsNoStringGivesAnEmptyPackageThatLoadsAtOnce)
{
	start_level();
	// The number 5 is not taken as a name and is no error either. has_loaded is true on the first
	// poll, with no wait, because there is nothing to load. The function wrapper keeps p local and
	// lets eval() return a single value.
	EXPECT_EQ("true", eval("(function() local p = Application.resource_package(5) ResourcePackage.load(p) "
	                       "local loaded = ResourcePackage.has_loaded(p) ResourcePackage.flush(p) "
	                       "Application.release_resource_package(p) return loaded end)()"));
}

TEST_P(LuaPackages, APackageIsReleasedThroughTheModuleThatMadeIt)
{
	start_level();
	ASSERT_EQ("", run("p = Application.resource_package('level')"));
	// The refusal names the function to use instead and leaves the package alone: p is still a
	// live value afterwards, and the right module can release it.
	EXPECT_NE(std::string::npos,
	          run("Mod.release_resource_package(p)")
	              .find("This ResourcePackage is released with Application.release_resource_package"));
	EXPECT_EQ("[ResourcePackage]", eval("p"));
	EXPECT_EQ("", run("Application.release_resource_package(p)"));
}

TEST_P(LuaPackages, LookupsAndThePreferenceOrder)
{
	start_level();
	// can_get asks whether a resource is available now. "rock" is in the data but its package has
	// not been loaded, so the answer is false. An unknown type also gives false and no error.
	EXPECT_EQ("true", eval("Application.can_get('lua', 'boot')"));
	EXPECT_EQ("false", eval("Application.can_get('data', 'rock')"));
	EXPECT_EQ("false", eval("Application.can_get('no_such_type', 'rock')"));
	EXPECT_EQ("", run("Application.set_resource_property_preference_order('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', "
	                  "'i', 'j')"));
	EXPECT_EQ(10u, app->property_preference_order()->size());
	// Ten names is the limit and index 9 the last of them, so this shows both that the full list
	// was taken and that its order was kept.
	EXPECT_EQ(IdString64("j"), (*app->property_preference_order())[9]);
	EXPECT_NE(std::string::npos, run("Application.set_resource_property_preference_order('a', 'b', 'c', 'd', 'e', "
	                                 "'f', 'g', 'h', 'i', 'j', 'k')")
	                                 .find("More than 10 properties specified"));
	// The eleven names were refused as a whole. An empty list, as below, is valid and clears the
	// preference.
	EXPECT_EQ(10u, app->property_preference_order()->size());
	EXPECT_EQ("", run("Application.set_resource_property_preference_order()"));
	EXPECT_EQ(0u, app->property_preference_order()->size());
	EXPECT_NE(std::string::npos, run("Application.get_animation('walk')").find("Animation not loaded: walk"));
}

// A package that the data does not hold is refused when it is made, before
// anything could try to load it.
TEST_P(LuaPackages, APackageTheDataLacksIsALuaError)
{
	start_level();
	// The wording depends on where the data comes from: bundles say "not found", loose data says
	// "not loaded". Either way the error comes when the package is made, and the line after it
	// shows that other packages can still be made.
	const std::string error = run("Application.resource_package('nowhere')");
	EXPECT_NE(std::string::npos, error.find(GetParam() ? "Package not found: nowhere" : "Package not loaded: nowhere"))
	    << error;
	EXPECT_EQ("true", eval("Application.resource_package('level') ~= nil"));
}

// The generator turns the parameter into a readable suffix, so a failure shows "loose" or
// "bundles" instead of an index.
INSTANTIATE_TEST_SUITE_P(Data, LuaPackages, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "bundles" : "loose"; });

TEST_F(LuaApplication, LoosePackagesNeedTheirLoadedDescription)
{
	// Leaves the description of "level" out of the boot package. With loose data the first attempt
	// therefore fails, although level.package itself is there.
	start(level_files(false));
	EXPECT_NE(std::string::npos, run("Application.resource_package('level')").find("Package not loaded: level"));
	EXPECT_EQ("", run("Application.set_autoload_enabled(true)"));
	// With autoload on, making the package fetches the missing description. A name that has no
	// description at all, like "nowhere" below, fails with the same message as before.
	EXPECT_EQ("[ResourcePackage]", eval("Application.resource_package('level')"));
	EXPECT_NE(std::string::npos, run("Application.resource_package('nowhere')").find("Package not loaded: nowhere"));
}

TEST_F(LuaApplication, AutoloadingAPackageGetsWhatTheDatabaseHolds)
{
	// "level" lists a resource that does not exist, to show that one bad entry does not stop the
	// rest.
	start(test::lua_game({{"level.package", "data rock\ndata missing\n"},
	                      {"rock.data", text("rock")},
	                      {"later.package", "data rock\ndata tree\n"},
	                      {"tree.data", text("tree")}},
	                     test::lua_settings("autoload = true\n")));
	// The capture has to begin before the call, as the warning about the missing resource goes to
	// standard output and not into a Lua error.
	testing::internal::CaptureStdout();
	EXPECT_EQ("", run("Application.autoload_resource_package('level')"));
	std::string log = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(app->resource_manager()->is_online(IdString64("data"), IdString64("rock")));
	// The warning names type and resource by the text of their IdString64 values, so the expected
	// line is built from the same values and not from "data" and "missing".
	std::string warning = "[ResourcePackage] Failed loading " + std::string(IdString64("data").to_string()) +
	                      " named " + IdString64("missing").to_string() + "\n";
	EXPECT_NE(std::string::npos, log.find(warning)) << log;
	// A name that is no string is accepted quietly, as it is when a package is made.
	EXPECT_EQ("", run("Application.autoload_resource_package(7)"));

	// Without autoload, a package whose resources are all got already is got
	// as it is; one with a resource still to load is refused, loading none.
	// Making a package of "later" autoloads its description alone.
	EXPECT_EQ("", run("Application.release_resource_package(Application.resource_package('later'))"));
	EXPECT_EQ("", run("Application.set_autoload_enabled(false)"));
	EXPECT_EQ("", run("Application.autoload_resource_package('level')"));
	// "rock" is already online from the first package, so "tree" is the resource that blocks this
	// one and the one the message names.
	const std::string refused = run("Application.autoload_resource_package('later')");
	EXPECT_NE(std::string::npos, refused.find(std::string("Autoload is disabled: ") + IdString64("data").to_string() +
	                                          " named " + IdString64("tree").to_string() + " is not loaded"))
	    << refused;
	// Refused means nothing was fetched on the way; the same call succeeds once autoload is back
	// on.
	EXPECT_FALSE(app->resource_manager()->is_online(IdString64("data"), IdString64("tree")));
	EXPECT_EQ("", run("Application.set_autoload_enabled(true)"));
	EXPECT_EQ("", run("Application.autoload_resource_package('later')"));
	EXPECT_TRUE(app->resource_manager()->is_online(IdString64("data"), IdString64("tree")));
}

TEST_F(LuaApplication, BundlesRefuseAutoload)
{
	start(level_files(), true);
	EXPECT_NE(std::string::npos,
	          run("Application.autoload_resource_package('level')").find("Autoload not supported for bundles."));
	EXPECT_NE(std::string::npos, run("Application.set_autoload_enabled(true)").find("Autoload not supported for bundles."));
	EXPECT_FALSE(app->resource_manager()->autoload_enabled());
	// Switching autoload off is accepted with bundles, since that asks for nothing they lack. Only
	// switching it on is an error.
	EXPECT_EQ("", run("Application.set_autoload_enabled(false)"));
}

// Mods ---------------------------------------------------------------------

class LuaMods : public LuaApplication {
protected:
	void start_with_mod()
	{
		datagen::ModContents alpha;
		// The length is given because the text holds a zero byte: 5 + 1 + 3 = 9 characters. Built
		// from the literal alone, the string would end after "alpha", and the test of Mod.info
		// would have nothing to prove.
		alpha.info = datagen::mod_description(std::string("alpha\0mod", 9));
		alpha.packages.push_back({"main", {datagen::Locator(datagen::id64("data"), datagen::id64("marker"))}});
		std::filesystem::create_directories(dir / "loose/mods");
		start(level_files());
		// Written after start(), so the mod is something a scan has to find.
		ASSERT_TRUE(datagen::write_file(dir / "loose/mods/alpha", datagen::write_mod(alpha)));
	}
	void scan()
	{
		ASSERT_EQ("", run("Mod.start_scan()"));
		ASSERT_TRUE(test::eventually([&] { return eval("Mod.is_scanning()") == "false"; }));
	}
};

TEST_F(LuaMods, ScanListDescribeAndLoadAModsPackage)
{
	start_with_mod();
	EXPECT_EQ("0", eval("#Mod.mods()"));
	// A second start_scan during a scan is harmless. The order of the reads matters: `still` is
	// taken after `during`, so if the scan was running then, it was running when the list was read
	// too.
	ASSERT_EQ("", run("Mod.start_scan() Mod.start_scan() during = #Mod.mods() still = Mod.is_scanning()"));
	// Only a list read while the scan still ran is known to be empty: a loaded
	// machine may let the scan finish before the read.
	if (eval("still") == "true")
		EXPECT_EQ("0", eval("during"));
	ASSERT_TRUE(test::eventually([&] { return eval("Mod.is_scanning()") == "false"; }));
	// Mod.mods() is a Lua array from 1 whose entries are mod indices from 0. Those entries are
	// what Mod.info and Mod.resource_package take.
	EXPECT_EQ("1 0", eval("#Mod.mods() .. ' ' .. Mod.mods()[1]"));
	// Compared inside Lua, where strings may hold zero bytes, so the whole description counts and
	// not just the part before the zero.
	EXPECT_EQ("true", eval("Mod.info(0) == 'alpha\\0mod'"));

	// Flushing straight after the load completes it without polling. "marker" is in no package of
	// the game itself, so its being online comes from the mod's package.
	ASSERT_EQ("", run("p = Mod.resource_package(0, 'main') ResourcePackage.load(p) ResourcePackage.flush(p)"));
	EXPECT_TRUE(app->resource_manager()->is_online(IdString64("data"), IdString64("marker")));
	EXPECT_NE(std::string::npos, run("Application.release_resource_package(p)")
	                                 .find("This ResourcePackage is released with Mod.release_resource_package"));
	EXPECT_EQ("", run("ResourcePackage.unload(p) Mod.release_resource_package(p)"));
	EXPECT_EQ("[ResourcePackage (deleted)]", eval("p"));
	EXPECT_NE(std::string::npos, run("Mod.resource_package(0, 'other')").find("Resource package not found in mod other"));
}

TEST_F(LuaMods, IndicesOutsideTheListAndScansInProgressAreRefused)
{
	start_with_mod();
	scan();
	// With one mod the valid index is 0. The message shows the index and the count, and a negative
	// index is caught by the same check.
	EXPECT_NE(std::string::npos, run("Mod.info(1)").find("Array index out of bounds 1 >= 1"));
	EXPECT_NE(std::string::npos, run("Mod.info(-1)").find("Array index out of bounds -1 >= 1"));
	EXPECT_NE(std::string::npos, run("Mod.resource_package(3, 'main')").find("Array index out of bounds 3 >= 1"));
	EXPECT_NE(std::string::npos, run("Mod.info('x')").find("number expected"));
	// The package is made before the new scan starts, and the last line of the test shows that it
	// can still be released after that scan.
	ASSERT_EQ("", run("p = Mod.resource_package(0, 'main') Mod.start_scan()"));
	std::string during = run("Mod.info(0)");
	// Only while the scan still runs; a quick scan may be over already.
	if (!during.empty())
		EXPECT_NE(std::string::npos, during.find("Cannot use mods while scanning"));
	ASSERT_TRUE(test::eventually([&] { return eval("Mod.is_scanning()") == "false"; }));
	EXPECT_EQ("", run("Mod.release_resource_package(p)"));
}

TEST_F(LuaMods, SecurityOptionsSetTheFlowLimits)
{
	start(level_files());
	// The arguments are a flat list of an option followed by its values. The script nodes option
	// takes one boolean, and the custom tables option takes the run of strings after it.
	ASSERT_EQ("", run("Mod.set_security_options(Mod.FLOW_SCRIPT_NODES_ENABLED, false, Mod.FLOW_CUSTOM_SCRIPT_TABLES, "
	                  "'a', 'b', 'c')"));
	EXPECT_FALSE(flow_global_options::script_nodes_enabled);
	// An assertion rather than an expectation, because the next line reads index 2 of the array.
	ASSERT_EQ(3u, flow_global_options::num_custom_script_tables);
	EXPECT_EQ(IdString64("c"), flow_global_options::custom_script_tables[2]);
	EXPECT_TRUE(flow_global_options::custom_script_table_allowed(IdString64("b")));
	EXPECT_FALSE(flow_global_options::custom_script_table_allowed(IdString64("d")));

	// A string, then a number read as the next option, which takes the boolean.
	ASSERT_EQ("", run("Mod.set_security_options(1, 'only', 0, true)"));
	EXPECT_TRUE(flow_global_options::script_nodes_enabled);
	// The new names replace the old ones and are not added to them: three tables before, one now.
	EXPECT_EQ(1u, flow_global_options::num_custom_script_tables);

	// Sixteen names fit; a seventeenth is refused and the sixteen stay.
	std::string names;
	// Each name brings its own leading comma, so the result can follow the option number directly:
	// "1, 't1', 't2'" and so on up to 't17'.
	for (int i = 1; i <= 17; ++i)
		names += ", 't" + std::to_string(i) + "'";
	EXPECT_NE(std::string::npos,
	          run("Mod.set_security_options(1" + names + ")").find("Too many custom script tables specified."));
	EXPECT_EQ(16u, flow_global_options::num_custom_script_tables);
	EXPECT_EQ(IdString64("t16"), flow_global_options::custom_script_tables[15]);
	// A boolean where an option number belongs, and an option number without its boolean, are both
	// errors.
	EXPECT_NE(std::string::npos, run("Mod.set_security_options(true)").find("number expected"));
	EXPECT_NE(std::string::npos, run("Mod.set_security_options(0)").find("boolean expected"));
	EXPECT_EQ("", run("Mod.set_security_options(7, 1)"));

	// No names lift the limit.
	ASSERT_EQ("", run("Mod.set_security_options(1)"));
	// Zero tables means no restriction, not that every table is forbidden, which is why an
	// arbitrary name is allowed here.
	EXPECT_EQ(0u, flow_global_options::num_custom_script_tables);
	EXPECT_TRUE(flow_global_options::custom_script_table_allowed(IdString64("anything")));
}

// DLC ----------------------------------------------------------------------

datagen::Bytes dlc_descriptor(const std::string& name, const std::string& package)
{
	// Builds the contents of a descriptor file by appending the fields one after another. The
	// order counts: the scan must read the name first and the package second.
	datagen::Bytes b;
	datagen::put_u32(b, 1);
	datagen::put_string(b, name);
	datagen::put_string(b, package);
	return b;
}

TEST_F(LuaApplication, DlcScanAndResults)
{
	start(level_files());
	// Before any scan has been asked for, the module counts as done and the result is an empty
	// list, so a script can read it without an error.
	EXPECT_EQ("true", eval("DLC.scan_done()"));
	EXPECT_EQ("0", eval("#DLC.scan_result()"));
	ASSERT_TRUE(datagen::write_file(dir / "loose/dlc/0123456789abcdef", dlc_descriptor("Winter", "packages/winter")));
	// pcall keeps the two refusals from ending the chunk and stores them in globals. All three
	// calls share one chunk to come as close to the running scan as possible, yet it may be over
	// already, so the messages are checked only if the calls failed.
	ASSERT_EQ("", run("DLC.scan_for_dlc() ok, result = pcall(DLC.scan_result) again, refused = pcall(DLC.scan_for_dlc)"));
	// Whichever calls came while the scan ran were refused with their messages.
	if (eval("ok") == "false")
		EXPECT_EQ("Cannot fetch result before scan is done", eval("result"));
	if (eval("again") == "false")
		EXPECT_EQ("Cannot start scan while scanning", eval("refused"));
	ASSERT_TRUE(test::eventually([&] { return eval("DLC.scan_done()") == "true"; }));
	// Waiting for scan_done first is required, since scan_result raises an error during a scan.
	// Each entry is a table with the name and the package from the descriptor.
	EXPECT_EQ("1 Winter packages/winter",
	          eval("(function() local r = DLC.scan_result() return #r .. ' ' .. r[1].name .. ' ' .. r[1].package end)()"));
}

}  // namespace
}  // namespace kelvaron
