#pragma once
// A world to scatter in: its services over a loose database holding the
// one-node unit "units/pebble", loaded, and brush configurations of it.

#include "application/level/scatter_system.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "tests/application/level/level_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tools/datagen/scene_records.h"

#include <algorithm>
#include <vector>

namespace kelvaron::test {

inline datagen::UnitResourceDesc pebble()
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	return d;
}

// Popping units of "units/pebble", unbounded, without preheating, kept whatever the density.
inline ScatterSystem::ScatterBrushConfiguration pebble_brush(float spawn_distance, float unspawn_distance,
                                                             ScatterSystem::FadeMethod fade = ScatterSystem::POP)
{
	ScatterSystem::ScatterBrushConfiguration c;
	c.unit = IdString64("units/pebble");
	c.spawn_distance = spawn_distance;
	c.unspawn_distance = unspawn_distance;
	c.fade_method = fade;
	c.fade_range = 1.0f;
	c.fade_from = 0.0f;
	c.fade_to = 1.0f;
	c.pool_size = ScatterSystem::NONE;
	c.preheat_pool = false;
	c.user_setting_density = true;
	return c;
}

// Units of "units/pebble" sliding up from 2 below their place over `range`
// of observer movement, reaching `spawn_distance`, unspawned 100 away.
inline ScatterSystem::ScatterBrushConfiguration sliding_pebbles(float range, float spawn_distance = 10)
{
	ScatterSystem::ScatterBrushConfiguration c = pebble_brush(spawn_distance, 100, ScatterSystem::SLIDE_Z);
	c.fade_from = -2;
	c.fade_to = 0;
	c.fade_range = range;
	return c;
}

class ScatterWorld {
public:
	ScatterWorld()
	    : db(database()), s(1, &db), materials(s.rm), loaded(s.rm, {}, {"units/pebble"}), w(s),
	      scatter(*w->scatter_system())
	{
	}

	// With the materials of a level's internal units.
	static datagen::LooseDatabase database()
	{
		datagen::LooseDatabase d = editor_material_database();
		add_unit(d, "units/pebble", pebble());
		return d;
	}
	void update(float dt = 0.1f) { w->update(dt, dt); }
	// The root positions of the world's units that have a node (a level's
	// empty prototype has none), by x, then y, then z.
	std::vector<Vector3> positions()
	{
		std::vector<Vector3> out;
		for (unsigned i = 0; i < w->num_units(); ++i)
			if (w->unit(static_cast<int>(i))->scene_graph().num_nodes())
				out.push_back(w->unit(static_cast<int>(i))->scene_graph().local(0).pos);
		std::sort(out.begin(), out.end(), [](const Vector3& a, const Vector3& b) {
			return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
		});
		return out;
	}
	unsigned num_units() { return w->num_units(); }

	datagen::LooseDatabase db;
	WorldServices s;
	EditorMaterials materials;
	LoadedResources loaded;
	TestWorld w;
	ScatterSystem& scatter;
};

}  // namespace kelvaron::test
