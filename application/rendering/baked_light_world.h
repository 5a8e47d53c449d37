#pragma once
// A world's baked lighting: the light maps and probes of its units.
//
// No baked data is loaded yet; units are only forgotten.

namespace kelvaron {

class Allocator;
class RenderInterface;
class Unit;
class World;

class BakedLightWorld {
public:
	BakedLightWorld(RenderInterface* ri, Allocator& a, World& world) : _world(world), _removed_units(0) {}

	// Forgets the unit and removes its baked data.
	void remove_unit(Unit& unit) { ++_removed_units; }
	unsigned removed_units() const { return _removed_units; }

	BakedLightWorld(const BakedLightWorld&) = delete;
	BakedLightWorld& operator=(const BakedLightWorld&) = delete;

private:
	World& _world;
	unsigned _removed_units;
};

}  // namespace kelvaron
