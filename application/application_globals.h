#pragma once
// The application the process runs, for code that callbacks reach without a
// pointer to it: the Lua modules and the plug-in interface.

namespace kelvaron {

class Application;

namespace application_globals {

// Installed by whoever sets up those callers (the plug-in manager at start-up, a
// Lua module when it loads); null before that and once the plug-ins unload.
void set_application(Application* application);
Application* application();

}  // namespace application_globals

}  // namespace kelvaron
