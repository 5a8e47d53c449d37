#pragma once
// The Lua module "Gui": retained objects on a world's GUIs (triangles,
// rectangles, bitmaps, videos, texts) made, replaced and removed by id, text
// measuring and wrapping, the GUI's materials, visibility, transform and the
// screen resolution; and the value makers Vector2, Color and Rotation2D.

namespace kelvaron {

class VideoPlayer;

class Application;
class Gui;
class LuaEnvironment;
class LuaStack;

namespace script_interface_gui {

// The Gui and VideoPlayer modules and the value makers.
void load(LuaEnvironment& environment, Application& app);
// The application load was given.
Application& application();

// The GUI at i. Anything no world of the application holds, a destroyed GUI
// included, raises the type error naming "Gui" without being read.
Gui& gui_argument(LuaStack& stack, int i);
// The video player at i, which must be one that a world's GUI world holds:
// a destroyed one is refused.
VideoPlayer& video_player_argument(LuaStack& stack, int i);

}  // namespace script_interface_gui

}  // namespace kelvaron
