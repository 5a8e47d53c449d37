/*
 * Starts a real application on game data built into a temporary directory, and checks which
 * resources its start-up packages bring online. The fixture builds the same sources both as loose
 * files and as bundles, and the command line from args() selects the form to read, so the
 * parameterised tests run once per form. A test has to build the data before it calls init(), then
 * reads content back by name through the fixture's static helpers. Several tests rewrite files on
 * disk while the application lives and call reboot(), to see what is reloaded, what is dropped and
 * what stays loaded.
 */
#include "application/application.h"

#include "application/application_options.h"
#include "application/plugin/engine_api.h"
#include "application/plugin/plugin_interface.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/loading_profiler.h"
#include "foundation/resource/dlc_list.h"
#include "foundation/resource/mod_manager.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/resource_manager.h"
#include "application/world/unit_resource.h"
#include "engine/physics/actor_resource.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/sample_car.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace kelvaron;

namespace {

// Overrides nothing, so whatever the tests observe comes from the application and not from a game.
class QuietGame : public Game {};

Game& make_quiet_game(Allocator& a, Application&) { return *a.make_new<QuietGame>(); }

const IdString64 DATA("data");

// The extra text goes after the three fixed keys, so it has to consist of complete settings
// entries.
std::string settings(const std::string& extra = "")
{
	return "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n" + extra;
}

// Raw data resources hold their bytes only; a terminator makes them readable as text.
std::string text(const std::string& s) { return s + std::string(1, '\0'); }

// The marker is the one content that tells two builds apart. Which package lists a resource
// matters: boot lists three and default one, which gives the four resources expected online, while
// shared and fallback_only are listed by the fallback package alone.
std::vector<datagen::SourceFile> game(const std::string& marker, const std::string& settings_text = settings())
{
	return {
	    {"settings.ini", settings_text},
	    {"boot.package", "lua boot\nphysics_properties global\ndata marker\n"},
	    {"default.package", "render_config default\n"},
	    {"fallback.package", "data shared\ndata fallback_only\n"},
	    {"default.render_config", "ps4_caps = {}\nviewports = {}\n"},
	    {"global.physics_properties", ""},
	    {"boot.lua", "function update(dt) end\n"},
	    {"marker.data", text(marker)},
	    {"shared.data", text("from the data")},
	    {"fallback_only.data", text("fallback")},
	};
}

datagen::Bytes bytes(const std::string& s) { return datagen::Bytes(s.begin(), s.end()); }

// A bundle holding raw "data" resources, as a patch or a replacement bundle.
void write_data_bundle(const std::string& path, const std::vector<std::pair<std::string, std::string>>& resources)
{
	// Types and names are stored as ids, so a lookup with the same strings finds the records. The
	// terminator is added here, and callers pass plain text, as they do for the marker of game().
	datagen::BundleContents contents;
	for (const auto& [name, data] : resources) {
		datagen::ResourceRecord r;
		r.type = DATA.id();
		r.name = IdString64(name.c_str()).id();
		r.variants.push_back(datagen::Variant{0, bytes(text(data)), {}});
		contents.records.push_back(r);
	}
	datagen::Bytes written = datagen::write_bundle(contents).bundle;
	io_test::write_file(path, std::string(written.begin(), written.end()));
}

// A patch of a package uses this same name with ".patch_" and a number added, which the tests
// append themselves.
std::string bundle_file(const char* package) { return datagen::bundle_name(IdString64(package).id()); }

class BootTimePackages : public testing::Test {
protected:

	// ApplicationPackages overrides this with its parameter; plain BootTimePackages tests get
	// loose data from args().
	virtual bool bundled() const { return false; }

	void build(const std::string& marker, const std::string& settings_text = settings())
	{
		// Both forms are written on each call, whatever bundled() says. A second call writes to
		// the same two directories, which is how a test changes the data under a running
		// application.
		std::string error;
		ASSERT_TRUE(datagen::build_game_data(game(marker, settings_text), dir / "loose", dir / "bundle", error)) << error;
	}

	Vector<DynamicString> args()
	{
		// Port 0 lets the system pick a free port, so test runs side by side do not compete for
		// one.
		Vector<DynamicString> v(memory_globals::default_allocator());
		std::vector<std::string> list = {"program", "-port", "0"};
		if (bundled())
			list.insert(list.end(), {"-bundle-dir", dir / "bundle"});
		else
			list.insert(list.end(), {"-data-dir", dir / "loose", "-bundle-dir", ""});
		for (const std::string& a : list)
			v.push_back(a.c_str());
		return v;
	}

	static std::string data(Application& app, const char* name)
	{
		ResourceManager& rm = *app.resource_manager();
		// Asking first keeps an absent resource apart from one that is online with no data: the
		// first gives "<not online>", the second "<null>", and both show up in the failure
		// message.
		if (!rm.is_online(DATA, IdString64(name)))
			return "<not online>";
		const char* p = static_cast<const char*>(app.get_resource(DATA, IdString64(name)));
		return p ? std::string(p) : "<null>";
	}

	// Gives type and name ids as a set, so comparisons do not depend on the order in which
	// packages were loaded.
	static std::set<std::pair<uint64_t, uint64_t>> listed(Application& app)
	{
		Vector<ResourceLocator> all(memory_globals::default_allocator());
		app.resource_packages()->loaded_resources(all);
		std::set<std::pair<uint64_t, uint64_t>> out;
		for (const ResourceLocator& l : all)
			out.insert({l.type.id(), l.name.id()});
		// A set drops duplicates, so equal sizes prove that no resource is listed twice.
		EXPECT_EQ(out.size(), all.size());
		return out;
	}

	// As a fixture member the directory outlives the Application, which the tests create as a
	// local variable.
	io_test::TempDirectory dir;
	test::ScopedErrorContextStack error_contexts;
};

// The parameter interface is added beside the fixture, and not through TestWithParam, so
// BootTimePackages itself stays usable with TEST_F.
class ApplicationPackages : public BootTimePackages, public testing::WithParamInterface<bool> {
protected:
	bool bundled() const override { return GetParam(); }
};

// Type comes first and name second, the same order listed() uses; swapped, the sets would not
// match.
std::pair<uint64_t, uint64_t> locator(const char* type, const char* name)
{
	return {IdString64(type).id(), IdString64(name).id()};
}

}  // namespace

TEST_P(ApplicationPackages, boot_and_render_configuration_packages_are_flushed_and_registered)
{
	build("first");
	Vector<DynamicString> a = args();
	ApplicationOptions options(a);
	// Stops early if the options read the command line differently from what args() meant, since
	// the later checks would then test the wrong form.
	ASSERT_EQ(bundled(), options.bundled());
	Application app(options, make_quiet_game);
	app.init();

	ASSERT_NE(nullptr, app.boot_package());
	ASSERT_NE(nullptr, app.render_config_package());
	// The plain settings() text names no fallback package, so there must be none.
	EXPECT_EQ(nullptr, app.fallback_resources_package());
	EXPECT_EQ(ResourcePackage::FLUSHED, app.boot_package()->state());
	EXPECT_EQ(ResourcePackage::FLUSHED, app.render_config_package()->state());
	// Just the package itself, as no patch was written beside it. A patch would raise the count.
	EXPECT_EQ(1u, app.boot_package()->num_packages());
	ASSERT_NE(nullptr, app.dlc_manager());
	ASSERT_NE(nullptr, app.mod_manager());
	// No "mods" folder: a scan finds nothing.
	EXPECT_TRUE(app.mod_manager()->start_scan());
	// The scan runs in the background, so its end has to be polled for before the mods are
	// counted.
	EXPECT_TRUE(test::eventually([&] { return !app.mod_manager()->is_scanning(); }));
	EXPECT_EQ(0u, app.mod_manager()->num_mods());

	// Loose data and bundles fill the registry alike.
	std::set<std::pair<uint64_t, uint64_t>> expected = {
	    locator("lua", "boot"), locator("physics_properties", "global"), locator("data", "marker"),
	    locator("render_config", "default")};
	EXPECT_EQ(expected, listed(app));
	EXPECT_EQ("first", data(app, "marker"));
	// The description of a package is not itself left online, only the resources it lists.
	EXPECT_FALSE(app.resource_manager()->is_online(IdString64("package"), IdString64("boot")));
	EXPECT_TRUE(app.update());
}

TEST_P(ApplicationPackages, a_reboot_reloads_the_boot_packages_from_the_current_data)
{
	build("first");
	Vector<DynamicString> a = args();
	ApplicationOptions options(a);
	Application app(options, make_quiet_game);
	app.init();
	// Kept to compare after the reboot: the same pointer shows that the package object was not
	// replaced.
	PatchedResourcePackage* render_config = app.render_config_package();
	EXPECT_EQ("first", data(app, "marker"));

	build("second");
	app.reboot(nullptr, nullptr, false);
	EXPECT_EQ("second", data(app, "marker"));
	ASSERT_NE(nullptr, app.boot_package());
	EXPECT_EQ(ResourcePackage::FLUSHED, app.boot_package()->state());
	// The render configuration stays loaded across a reboot.
	EXPECT_EQ(render_config, app.render_config_package());
	// Three resources from boot and one from default. More would mean leftovers from before the
	// reboot, fewer a package that was not loaded again.
	EXPECT_EQ(4u, listed(app).size());

	// The data has not changed since the last reboot, so the marker must read the same with the
	// last argument set.
	app.reboot(nullptr, nullptr, true);
	EXPECT_EQ("second", data(app, "marker"));
	EXPECT_TRUE(app.update());
}

TEST_P(ApplicationPackages, the_fallback_package_loads_before_the_boot_package_and_goes_with_it)
{
	build("first", settings("error_levels = { fallback_resource_package = \"fallback\" }\n"));
	// In bundles each package can carry its own copy of a resource, so the copy that is served
	// reveals the load order. Loose data has one shared.data file for everyone, which is why the
	// expected text differs between the two forms.
	if (bundled()) {
		// A resource both packages hold is served by the one loaded first.
		write_data_bundle(dir / ("bundle/" + bundle_file("fallback")),
		                  {{"shared", "from the fallback"}, {"fallback_only", "fallback"}});
		// The boot package does not list the shared resource, so a patch is what gives it a
		// competing copy. Were boot loaded first, the test would read "from the boot package".
		write_data_bundle(dir / ("bundle/" + bundle_file("boot") + ".patch_0"), {{"shared", "from the boot package"}});
	}
	Vector<DynamicString> a = args();
	ApplicationOptions options(a);
	Application app(options, make_quiet_game);
	app.init();
	ASSERT_NE(nullptr, app.fallback_resources_package());
	EXPECT_EQ(ResourcePackage::FLUSHED, app.fallback_resources_package()->state());
	EXPECT_EQ("fallback", data(app, "fallback_only"));
	EXPECT_EQ(bundled() ? "from the fallback" : "from the data", data(app, "shared"));

	app.reboot(nullptr, nullptr, false);
	ASSERT_NE(nullptr, app.fallback_resources_package());
	EXPECT_EQ("fallback", data(app, "fallback_only"));

	// Settings without the fallback drop it on the next reboot.
	io_test::write_file(dir / (bundled() ? "bundle/settings.ini" : "loose/settings.ini"), settings());
	app.reboot(nullptr, nullptr, false);
	EXPECT_EQ(nullptr, app.fallback_resources_package());
	// The file still exists in the data, so being offline shows that the package was released.
	EXPECT_FALSE(app.resource_manager()->is_online(DATA, IdString64("fallback_only")));
	EXPECT_EQ("first", data(app, "marker"));
}

TEST_P(ApplicationPackages, units_of_the_render_configuration_s_package_get_their_cooked_shapes_once_physics_starts)
{
	// That package comes online before physics; a car's convex hulls must
	// still be made, or spawning the car ends the program.
	std::vector<datagen::SourceFile> sources = game("first");
	// The unit is added to default.package, the one that holds the render configuration, because
	// the test depends on it being loaded that early.
	for (datagen::SourceFile& f : sources) {
		if (f.path == "default.package")
			f.content += "unit units/car\n";
	}
	const datagen::Bytes car = datagen::unit_resource(datagen::sample_car_unit());
	sources.push_back({"units/car.unit", std::string(car.begin(), car.end())});
	std::string error;
	ASSERT_TRUE(datagen::build_game_data(sources, dir / "loose", dir / "bundle", error)) << error;

	Vector<DynamicString> a = args();
	ApplicationOptions options(a);
	Application app(options, make_quiet_game);
	app.init();
	const IdString64 unit_type("unit"), car_name("units/car");
	ASSERT_TRUE(app.resource_manager()->is_online(unit_type, car_name));
	const UnitResource& unit = *static_cast<const UnitResource*>(app.resource_manager()->get_raw(unit_type, car_name));
	// Counts the shapes that were checked, since the loop would also pass on a unit that has none.
	unsigned cooked = 0;
	for (const ActorResource* actor : unit.actors()) {
		for (unsigned i = 0; i < actor->num_shapes(); ++i) {
			const ActorResource::Shape& shape = actor->shape(i);
			// Only convex and mesh shapes are expected to have a cooked shape behind them; other
			// types are skipped.
			if (shape.type == ActorDesc::CONVEX_SHAPE || shape.type == ActorDesc::MESH_SHAPE) {
				EXPECT_NE(nullptr, shape.shape) << "shape " << i;
				++cooked;
			}
		}
	}
	EXPECT_GT(cooked, 0u);
	EXPECT_TRUE(app.update());
}

// Bool() gives false and then true, and the lambda turns these into the readable test name endings
// "loose" and "bundle".
INSTANTIATE_TEST_SUITE_P(LooseAndBundled, ApplicationPackages, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "bundle" : "loose"; });

TEST_F(BootTimePackages, patches_of_a_boot_bundle_are_served_newest_first)
{
	build("base");
	const std::string boot = dir / ("bundle/" + bundle_file("boot"));
	// The "patched" resource exists in patch 0 alone. It shows that older patches still serve what
	// newer ones do not replace.
	write_data_bundle(boot + ".patch_0", {{"marker", "patch 0"}, {"patched", "patch 0"}});
	write_data_bundle(boot + ".patch_1", {{"marker", "patch 1"}});
	// The patch search stops at the first missing number.
	write_data_bundle(boot + ".patch_3", {{"marker", "patch 3"}});

	Vector<DynamicString> v(memory_globals::default_allocator());
	// The arguments are written out because bundled() is false in this fixture, so args() would
	// select the loose data.
	for (const std::string& s : {std::string("program"), std::string("-bundle-dir"), dir / "bundle", std::string("-port"),
	                             std::string("0")})
		v.push_back(s.c_str());
	ApplicationOptions options(v);
	Application app(options, make_quiet_game);
	app.init();
	// The base bundle, patch 0 and patch 1. Patch 3 is on disk but not counted, as number 2 is
	// missing.
	EXPECT_EQ(3u, app.boot_package()->num_packages());
	EXPECT_EQ("patch 1", data(app, "marker"));
	EXPECT_EQ("patch 0", data(app, "patched"));
	EXPECT_TRUE(app.resource_manager()->is_online(IdString64("lua"), IdString64("boot")));

	// Filling the gap makes patch 3 reachable too, so the count rises by two, from 3 to 5, and
	// patch 3 becomes the newest.
	write_data_bundle(boot + ".patch_2", {{"marker", "patch 2"}});
	app.reboot(nullptr, nullptr, false);
	EXPECT_EQ(5u, app.boot_package()->num_packages());
	EXPECT_EQ("patch 3", data(app, "marker"));
}

TEST_F(BootTimePackages, the_loading_profiler_and_the_dlc_list_live_with_the_application)
{
	build("first");
	std::filesystem::create_directories(dir / "loose/dlc");
	// The length is given because the bytes contain zeros, at the first of which a plain C string
	// would end.
	std::string descriptor("\x01\0\0\0\x04\0\0\0Moon\x09\0\0\0moon/pack", 25);
	io_test::write_file(dir / "loose/dlc/00112233445566aa", descriptor);
	Vector<DynamicString> v(memory_globals::default_allocator());
	for (const std::string& s : {std::string("program"), std::string("-data-dir"), dir / "loose",
	                             std::string("-bundle-dir"), std::string(""), std::string("-port"), std::string("0")})
		v.push_back(s.c_str());
	ApplicationOptions options(v);
	{
		// The inner scope destroys the application, so the checks below it see the state after
		// shutdown.
		Application app(options, make_quiet_game);
		// The profiler is made by init(), not by the constructor.
		EXPECT_FALSE(LoadingProfiler::exists());
		app.init();
		ASSERT_TRUE(LoadingProfiler::exists());
		// Every resource the boot-time packages read was recorded by the loader.
		EXPECT_GE(LoadingProfiler::get().num_events(), 2u * 6u);

		DLCList& list = *DLCList::get();
		list.scan_for_dlc();
		// Results are read only once the scan reports that it is done, as it works in the
		// background.
		ASSERT_TRUE(test::eventually([&] { return list.scan_done(); }));
		Vector<DLCConfig> found(memory_globals::default_allocator());
		list.get_result(found);
		ASSERT_EQ(1u, found.size());
		EXPECT_STREQ("Moon", found[0].name.c_str());
		EXPECT_STREQ("moon/pack", found[0].package.c_str());
		// A scan still running at shutdown is waited for.
		list.scan_for_dlc();

		// The frame streams loading events only to a connected tool; with none,
		// it turns streaming off again.
		LoadingProfiler::get().set_send_data(true);
		app.update();
		EXPECT_FALSE(LoadingProfiler::get().send_data());
	}
	EXPECT_FALSE(LoadingProfiler::exists());
	// Nothing the application made stays reachable through the plug-in tables.
	EXPECT_EQ(nullptr, plugin_interface::get_engine_api(engine_api_id::RESOURCE_MANAGER));
}
