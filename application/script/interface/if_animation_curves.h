#pragma once
// The "AnimationCurves" module: scripts take a loaded "animation_curves"
// resource by name and sample one of its curves at a time, each channel's
// values as Lua numbers, a Quaternion or a Matrix4x4.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_animation_curves {

void load(LuaEnvironment& env, Application& app);

}  // namespace script_interface_animation_curves

}  // namespace kelvaron
