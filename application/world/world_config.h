#pragma once
// The options of a new world: which per-world services it leaves out, the
// settings of its physics world and the decal database it projects from.

#include "engine/physics/physics_world_settings.h"
#include "foundation/collection/id_string.h"

namespace kelvaron {

struct WorldConfig {
	// No physics world and no actor component; the world never steps physics.
	bool disable_physics = false;
	// Handed to the sound world and the zozazed world interface.
	bool disable_sound = false;
	// The world's render-side world is made disabled; rendering() is false.
	bool disable_rendering = false;
	bool enable_replay = false;
	PhysicsWorldSettings physics_world_settings;
	// The decal database; empty: no decal world.
	IdString64 decals;
};

}  // namespace kelvaron
