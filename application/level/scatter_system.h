#pragma once
// The world's scatter system: units spawned in pools around observers and
// faded in and out as the observers move.
//
// No scatter is set up yet; an update spawns nothing.

#include "foundation/memory/allocator.h"

namespace kelvaron {

class World;

class ScatterSystem {
public:
	static ScatterSystem* make_new(Allocator& a, World& world) { return a.make_new<ScatterSystem>(world); }
	static void make_delete(Allocator& a, ScatterSystem* s) { a.make_delete(s); }

	explicit ScatterSystem(World& world) : _world(world), _updates(0) {}

	void update(float dt) { ++_updates; }
	unsigned updates() const { return _updates; }

	ScatterSystem(const ScatterSystem&) = delete;
	ScatterSystem& operator=(const ScatterSystem&) = delete;

private:
	World& _world;
	unsigned _updates;
};

}  // namespace kelvaron
