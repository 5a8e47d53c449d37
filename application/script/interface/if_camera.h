#pragma once
// The Lua module "Camera": the projection, script data and screen queries of
// the cameras that units hand to scripts.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_camera {

void load(LuaEnvironment& environment, Application& application);
Application& application();

}  // namespace script_interface_camera

}  // namespace kelvaron
