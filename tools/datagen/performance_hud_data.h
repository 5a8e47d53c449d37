#pragma once
// The performance HUD's data: its material resource "core/performance_hud/gui"
// (the GUI materials, text drawn with "font") and a settings resource of type
// "config" that draws every page with the GUI font. Both use the GUI font and
// its texture (gui_data.h), which the data must hold as well.

#include "tools/datagen/game_data.h"

#include <string>
#include <vector>

namespace datagen {

inline constexpr const char* PERFORMANCE_HUD_MATERIAL = "core/performance_hud/gui";
inline constexpr const char* PERFORMANCE_HUD_SETTINGS = "core/performance_hud/settings";

// The settings as configuration text: sections "artist_hud" (with a frame
// breakdown of two parts over 33 ms), "lua_hud", "fps_hud", "audio_hud" and
// "memory_hud".
std::string performance_hud_settings_text();
// The material and the settings as source files.
std::vector<SourceFile> performance_hud_files();

}  // namespace datagen
