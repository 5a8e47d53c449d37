#pragma once
// A world's decals, projected from its decal database onto the meshes of its
// units and drawn by decal drawers that tick with the world.
//
// No decal is projected yet: updates are counted.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class Allocator;
class MeshObject;
class ResourceManager;
class Unit;
class World;

class DecalWorld {
public:
	DecalWorld(Allocator& a, World* world, IdString64 decals, ResourceManager* rm)
	    : _world(world), _decals(decals), _updates(0), _removed_units(0)
	{
	}

	void update(float dt) { ++_updates; }
	// Destroys the unit's decals.
	void remove_unit(Unit& unit) { ++_removed_units; }
	void set_visibility(Unit& unit, MeshObject& mesh, bool visible) {}

	IdString64 decals() const { return _decals; }
	unsigned updates() const { return _updates; }
	unsigned removed_units() const { return _removed_units; }

	DecalWorld(const DecalWorld&) = delete;
	DecalWorld& operator=(const DecalWorld&) = delete;

private:
	World* _world;
	IdString64 _decals;
	unsigned _updates;
	unsigned _removed_units;
};

}  // namespace kelvaron
