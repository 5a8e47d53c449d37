#pragma once
// The "Gui" module's functions beyond its object families, and the readers
// its files share; registered together, in the module's order, by its loader.

#include <lua.hpp>

namespace kelvaron {

class Gui;
class LuaStack;
struct GuiText;

namespace script_interface_gui {

// The text option pair ("letter_spacing", number) when it is next.
void get_text_options(LuaStack& stack, GuiText& text);
// Raises the resource manager's missing-resource text as a Lua error unless
// the GUI's resources can give it the font named at i.
void check_font(LuaStack& stack, int i, const Gui& gui);

// Measuring, transform and resolution (if_gui_text.cpp).
int text_extents(lua_State* L);
int word_wrap(lua_State* L);
int has_all_glyphs(lua_State* L);
int move(lua_State* L);
int resolution(lua_State* L);

// The value makers (if_gui_values.cpp).
int vector2(lua_State* L);
int color(lua_State* L);
int rotation_2d(lua_State* L);

}  // namespace script_interface_gui

}  // namespace kelvaron
