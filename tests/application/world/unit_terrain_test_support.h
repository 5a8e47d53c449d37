#pragma once
// A unit resource with LOD objects and terrains for tests: the mesh unit's
// meshes, two LOD objects over them and two terrains.

#include "engine/scene/renderable.h"
#include "tests/application/world/unit_mesh_test_support.h"
#include "tools/datagen/lod_records.h"
#include "tools/datagen/terrain_records.h"

namespace kelvaron::test {

// The mesh unit's five meshes with two LOD objects and two terrains:
// "near" (node 1, steps {mesh 0, mesh 1} and {mesh 2}, viewport visible) and
// "near" again (node 2, one step of mesh 1, a shadow caster); "ground" (node 2,
// viewport visible, base material "paint", a quadtree of 5 nodes) and "cellar"
// (node 0, an occluder only, so without a render side).
inline datagen::UnitResourceDesc terrain_unit()
{
	using datagen::id32;
	datagen::UnitResourceDesc d = mesh_unit();
	datagen::LODObjectRecord near_lod;
	near_lod.name = id32("near");
	near_lod.node = 1;
	near_lod.steps = {{1.0f, 0.5f, {0, 1}}, {0.5f, 0.0f, {2}}};
	near_lod.flags = renderable::VIEWPORT_VISIBLE;
	datagen::LODObjectRecord shadow_lod = near_lod;
	shadow_lod.node = 2;
	shadow_lod.steps = {{1.0f, 0.0f, {1}}};
	shadow_lod.flags = renderable::SHADOW_CASTER;
	d.lod_objects = {datagen::lod_object_record(near_lod), datagen::lod_object_record(shadow_lod)};
	datagen::TerrainRecord ground;
	ground.name = id32("ground");
	ground.node = 2;
	ground.min[0] = -4;
	ground.min[1] = -3;
	ground.min[2] = 0;
	ground.max[0] = 4;
	ground.max[1] = 3;
	ground.max[2] = 5;
	ground.flags = renderable::VIEWPORT_VISIBLE;
	ground.nodes = datagen::terrain_quadtree(1, 5.0f);
	ground.base_material = id32("paint");
	datagen::TerrainRecord cellar;
	cellar.name = id32("cellar");
	cellar.node = 0;
	cellar.flags = renderable::OCCLUDER;
	cellar.nodes = datagen::terrain_quadtree(0, 1.0f);
	cellar.base_material = id32("paint");
	d.terrains = {datagen::terrain_record(ground), datagen::terrain_record(cellar)};
	return d;
}

}  // namespace kelvaron::test
