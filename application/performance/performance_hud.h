#pragma once
// The performance HUD: a developer overlay of live numbers, charts and graphs
// drawn over the game view into one immediate screen GUI of the debug world,
// its pages switched on and off from the developer console ("perfhud") and
// tuned by a "config" resource named in the settings. Main thread only.

#include "foundation/collection/const_string.h"
#include "foundation/collection/id_string.h"

namespace kelvaron {

class Allocator;
class Application;
class World;

class PerformanceHud {
public:
	virtual ~PerformanceHud() {}
	// Draws the pages that are on, with the settings resource named `config`.
	virtual void update(IdString64 config, float dt) = 0;
	// One console command; false when `cmd` is none of the HUD's words.
	virtual bool command(ConstString cmd, ConstString arg1) = 0;
};

// Null only when `a` gives no memory.
PerformanceHud* make_performance_hud(Allocator& a, Application& app, World& world);
void delete_performance_hud(Allocator& a, PerformanceHud& hud);

}  // namespace kelvaron
