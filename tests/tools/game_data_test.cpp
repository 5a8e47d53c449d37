/*
 * These tests run the whole data build on small in-memory source lists and look at what lands on
 * disk. build_game_data turns sources named "name.type" into loose files, found again by the hash
 * of type and name, and into one bundle per package. Refused input must give a reason, and a
 * sample scene must expand into its resources. Each building test works in its own temporary
 * directory.
 */
#include "tools/datagen/game_data.h"

#include "tests/support/temp_directory.h"
#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/const_config_writer.h"
#include "tools/datagen/game_resources.h"
#include "tools/datagen/loose_database_writer.h"
#include "tools/datagen/sample_scene.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace datagen;

TEST(GameResources, golden_bytes)
{
	// A count, then type and name for each entry, then one flag byte, which is 1 unless the second
	// argument is false.
	EXPECT_EQ("01000000" "0200000000000000" "0300000000000000" "01",
	          hex(package_resource({{2, 3}})));
	EXPECT_EQ("00000000" "00", hex(package_resource({}, false)));
	// The source's length, a zero word and the text without a terminating zero.
	EXPECT_EQ("05000000" "00000000" "7072696e74", hex(lua_resource("print")));
	EXPECT_EQ("0c000000" "00000000" "00000000" "00000000" "00000000" "00000000" "00000000" "00000000",
	          hex(empty_physics_properties()));
}

TEST(GameData, builds_loose_data_and_one_bundle_per_package)
{
	kelvaron::io_test::TempDirectory dir;
	std::string error;
	// The extension gives the type and the rest of the path, folders included, gives the name, so
	// "sub/lib.lua" is what the package line "lua sub/lib" refers to.
	ASSERT_TRUE(build_game_data({{"settings.ini", "boot_package = \"boot\"\n"},
	                             {"boot.package", "lua boot\nlua sub/lib\n"},
	                             {"boot.lua", "print(1)"},
	                             {"sub/lib.lua", "return 2"}},
	                            dir / "loose", dir / "bundle", error))
	    << error;
	namespace fs = std::filesystem;
	EXPECT_TRUE(fs::exists(dir / "loose/settings.ini"));
	EXPECT_TRUE(fs::exists(dir / "loose/exploded_database.db"));
	// Loose resources are not stored under their source names; the path has to be worked out from
	// the file number, just as the writer does it.
	std::string lib = kelvaron::io_test::read_file(
	    dir / ("loose/" + data_path(loose_file_number(id64("lua"), id64("sub/lib"), 0, false))));
	EXPECT_EQ(hex(lua_resource("return 2")), hex(Bytes(lib.begin(), lib.end())));
	// A bundle is named by the hash of its package's name.
	EXPECT_TRUE(fs::exists(dir / ("bundle/" + bundle_name(id64("boot")))));
	EXPECT_TRUE(fs::exists(dir / "bundle/settings.ini"));
}

TEST(GameData, inconsistent_sources_are_refused_with_a_reason)
{
	// Each case breaks a single rule, and the expected text is only a part of the message, so the
	// wording around it may change.
	struct Case {
		std::vector<SourceFile> sources;
		const char* reason;
	} cases[] = {
	    {{{"boot.package", ""}}, "no settings.ini"},
	    {{{"settings.ini", ""}, {"noextension", ""}}, "without a type extension"},
	    {{{"settings.ini", ""}, {"a.package", "lua"}}, "without a name"},
	    {{{"settings.ini", ""}, {"a.package", "lua missing"}}, "which has no source"},
	    {{{"settings.ini", ""}, {"g.physics_properties", "x"}}, "must be empty"},
	    {{{"settings.ini", ""}, {"s.sample_scene", "units"}}, "s.sample_scene: the scene is written by the data writer"},
	};
	kelvaron::io_test::TempDirectory dir;
	for (const Case& c : cases) {
		// Fresh for each case, so a reason left by an earlier one cannot satisfy the search.
		std::string error;
		EXPECT_FALSE(build_game_data(c.sources, dir / "loose", dir / "bundle", error));
		EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
	}
}

// The sample game names the scene by an empty file; its render configuration
// and package take the file's name, and the package brings in the units and
// the shading environment.
TEST(GameData, a_sample_scene_file_stands_for_the_scene_and_its_package)
{
	kelvaron::io_test::TempDirectory dir;
	std::string error;
	// A file holding just a line break still counts as empty, while the "units" text in the
	// refusal cases does not.
	ASSERT_TRUE(build_game_data({{"settings.ini", ""}, {"look.sample_scene", "\n"}}, dir / "loose", dir / "bundle", error))
	    << error;
	// Gives an empty string when the file does not exist, so the checks for non-empty contents
	// below also prove that the resource was written.
	auto loose = [&](const char* type, const char* name) {
		return kelvaron::io_test::read_file(dir / ("loose/" + data_path(loose_file_number(id64(type), id64(name), 0, false))));
	};
	// The render configuration is stored frozen.
	Bytes frozen;
	// Frozen here from the same text, so the comparison follows any change to the scene's
	// configuration.
	ASSERT_TRUE(freeze_config_text(scene_render_config(), frozen, error)) << error;
	EXPECT_EQ(std::string(frozen.begin(), frozen.end()), loose("render_config", "look"));
	const std::string package = loose("package", "look");
	const std::pair<const char*, const char*> listed[] = {{"unit", SCENE_CUBE_UNIT},
	                                                      {"unit", SCENE_CAMERA_UNIT},
	                                                      {"unit", SCENE_LIGHT_UNIT},
	                                                      {"unit", SCENE_FLOOR_UNIT},
	                                                      {"unit", SCENE_UNIT},
	                                                      {"unit", SCENE_LIGHT_PROXIES},
	                                                      {"texture", SCENE_FLOOR_TEXTURE},
	                                                      {"shading_environment", SCENE_SHADING_ENVIRONMENT}};
	for (const auto& [type, name] : listed) {
		EXPECT_FALSE(loose(type, name).empty()) << type << " " << name;
		// The 16 bytes by which a package lists a resource: type hash, then name hash. Both
		// strings are built from iterators, so zero bytes inside them do not cut the search short.
		Bytes locator;
		put_u64(locator, id64(type));
		put_u64(locator, id64(name));
		EXPECT_NE(std::string::npos, package.find(std::string(locator.begin(), locator.end()))) << type << " " << name;
	}
	EXPECT_TRUE(std::filesystem::exists(dir / ("bundle/" + bundle_name(id64("look")))));
}

// A game edits one of the written resources by giving a file of its path:
// that file's bytes are the resource, the package still lists it and the
// other written resources stay as they are.
TEST(GameData, a_source_file_takes_the_place_of_the_written_resource_of_its_path)
{
	kelvaron::io_test::TempDirectory dir;
	std::string error;
	// The scene's constants carry no extension, but a source file needs one to be given its type.
	const std::string texture = std::string(SCENE_CHECKER_TEXTURE) + ".texture";
	ASSERT_TRUE(build_game_data({{"settings.ini", ""}, {"look.sample_scene", ""}, {texture, "edited"}}, dir / "loose",
	                            dir / "bundle", error))
	    << error;
	auto loose = [&](const char* type, const char* name) {
		return kelvaron::io_test::read_file(dir / ("loose/" + data_path(loose_file_number(id64(type), id64(name), 0, false))));
	};
	// The bytes are taken as they are: "edited" is no valid texture, yet it is stored unchanged.
	EXPECT_EQ("edited", loose("texture", SCENE_CHECKER_TEXTURE));
	EXPECT_FALSE(loose("texture", SCENE_FLOOR_TEXTURE).empty());
	// Replacing one texture must not spill over to another of the same type.
	EXPECT_NE("edited", loose("texture", SCENE_FLOOR_TEXTURE));
	Bytes locator;
	put_u64(locator, id64("texture"));
	put_u64(locator, id64(SCENE_CHECKER_TEXTURE));
	EXPECT_NE(std::string::npos, loose("package", "look").find(std::string(locator.begin(), locator.end())));
}
