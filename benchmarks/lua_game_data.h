#pragma once
// The game a Lua benchmark boots: settings that name the boot package and its
// script, a boot package holding the script, the global physics properties
// and the benchmark's own resources, and an empty render configuration.

#include "tools/datagen/game_data.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kelvaron::bench {

// Writes the game into a fresh folder under /tmp named after `name` and returns
// that folder (the loose data is in its "loose"); `package` holds the boot
// package's further lines, `files` the resources they name. Ends the program
// when the data cannot be written: nothing could be measured.
inline std::string write_lua_game(const char* name, const std::string& package, const char* boot,
                                  std::vector<datagen::SourceFile> files)
{
	std::string pattern = std::string("/tmp/kv_") + name + "_XXXXXX";
	if (!mkdtemp(pattern.data())) {
		perror(pattern.c_str());
		exit(1);
	}
	files.push_back({"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"});
	files.push_back({"boot.package", "lua boot\nphysics_properties global\n" + package});
	files.push_back({"default.package", "render_config default\n"});
	files.push_back({"default.render_config", "ps4_caps = {}\n"});
	files.push_back({"global.physics_properties", ""});
	files.push_back({"boot.lua", boot});
	std::string error;
	if (!datagen::build_game_data(files, pattern + "/loose", "", error)) {
		fprintf(stderr, "%s\n", error.c_str());
		exit(1);
	}
	return pattern;
}

}  // namespace kelvaron::bench
