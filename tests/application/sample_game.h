#pragma once
// The smallest game data an application boots from: settings naming the boot
// package, script and render configuration, the packages and their resources.

#include "tools/datagen/game_data.h"

#include <string>
#include <vector>

namespace kelvaron::test {

inline std::vector<datagen::SourceFile> sample_game(const std::string& settings)
{
	return {
	    {"settings.ini", settings},
	    {"boot.package", "lua boot\nphysics_properties global\n"},
	    {"default.package", "render_config default\n"},
	    {"default.render_config", "ps4_caps = {}\nviewports = {}\n"},
	    {"global.physics_properties", ""},
	    {"boot.lua", "function update(dt) end\n"},
	};
}

// Settings of the sample with a "tag" to tell settings files apart.
inline std::string settings_tagged(const char* tag)
{
	return std::string("boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\ntag = \"") +
	       tag + "\"\n";
}

}  // namespace kelvaron::test
