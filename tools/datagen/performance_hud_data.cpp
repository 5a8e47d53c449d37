/*
 * Builds the settings text and the GUI material as in-memory source files, putting the same font
 * choice into all seven HUD sections.
 */
#include "tools/datagen/performance_hud_data.h"

#include "tools/datagen/gui_data.h"

namespace datagen {

std::string performance_hud_settings_text()
{
	// Holds two complete assignments with their quotes closed, so it can stand on its own line or
	// inside a one-line section.
	const std::string font = std::string("font = \"") + GUI_FONT + "\" font_material = \"" + GUI_FONT_MATERIAL + "\"";
	return "artist_hud = {\n"
	       "  " + font + "\n"
	       "  frame_breakdown = {\n"
	       "    chart_max_time = 33\n"
	       "    show_remaining = true\n"
	       "    counters = [\n"
	       "      { name = \"Scene\" counters = [\"render_world\"] budget = 10 }\n"
	       "      { name = \"Debug\" counters = [\"drovik_debug\"] budget = 1 }\n"
	       "    ]\n"
	       "  }\n"
	       "}\n"
	       "lua_hud = { " + font + " }\n"
	       "fps_hud = { " + font + " fps_target = 60 fps_limit = 30 fps_tolerance = 2 }\n"
	       "audio_hud = { " + font + " }\n"
	       "memory_hud = { " + font + " }\n"
	       "network_hud = { " + font + " }\n"
	       "rozu_hud = { " + font + " }\n";
}

std::vector<SourceFile> performance_hud_files()
{
	// Building the string from the iterator range keeps the full length, even if the bytes contain
	// a zero.
	const Bytes materials = gui_materials();
	return {
	    {std::string(PERFORMANCE_HUD_MATERIAL) + ".material", std::string(materials.begin(), materials.end())},
	    {std::string(PERFORMANCE_HUD_SETTINGS) + ".config", performance_hud_settings_text()},
	};
}

}  // namespace datagen
