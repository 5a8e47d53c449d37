/*
 * Takes terrains with different renderable flags through a world interface paired with a render
 * world, and checks which culling lists their render objects land in. Calls on the terrain or on
 * pair.wri are looked at on the render side after pair.apply(), so each step applies before it
 * checks. The slot found from terrain.render_handle serves two purposes: it indexes the render
 * world's objects, and it is the id searched for in the lists.
 */
#include "application/terrain/render_terrain_object.h"
#include "application/terrain/terrain_object.h"
#include "engine/material/material_manager.h"
#include "engine/scene/renderable.h"
#include "engine/scene/scene_graph.h"
#include "tests/application/terrain/terrain_test_support.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/terrain_records.h"

#include <gtest/gtest.h>

using namespace kelvaron;

namespace terrain_in_render_world_test_internal {

bool listed(const culling::Objects& list, uint32_t slot)
{
	for (const culling::Object& o : list)
		if (o.id == slot)
			return true;
	return false;
}

// The visibility flag of the slot's record in the list; 0 when it is not listed.
unsigned listed_flag(const culling::Objects& list, uint32_t slot)
{
	for (const culling::Object& o : list)
		if (o.id == slot)
			return o.visibility_flag;
	return 0;
}

}  // namespace terrain_in_render_world_test_internal

using namespace terrain_in_render_world_test_internal;

TEST(TerrainInRenderWorld, flags_decide_the_lists_visibility_moves_it_and_destruction_releases_it)
{
	// `built` says whether a render object is expected at all; `cullable` and `shadow` name the
	// lists it must be in. A row can be built and still be in neither list, as the one with
	// CULLING_DISABLED is.
	struct Row {
		uint32_t flags;
		bool built, cullable, shadow;
		unsigned record_flag;  // the visibility flag its records start with
	};
	const Row rows[] = {
	    {renderable::VIEWPORT_VISIBLE, true, true, false, culling::VISIBLE},
	    {renderable::SHADOW_CASTER | renderable::OCCLUDER, true, false, true, culling::VISIBLE},
	    {renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER | renderable::CULLING_DISABLED, true, false, false, 0},
	    {renderable::OCCLUDER, false, false, false, 0},
	    // Always visible: its records pass every culling test from the start.
	    {renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER | renderable::CULLING_ALWAYS_VISIBLE, true, true, true,
	     culling::VISIBLE | culling::PASSED_CULLING | culling::ALWAYS_VISIBLE},
	};
	test::ScopedConsole console;
	test::BootedRenderer booted;
	test::RenderWorldPair pair(booted);
	TraceAllocator a("terrain world", memory_globals::default_allocator(), true);
	MaterialManager no_materials(a);
	SceneGraph graph(1);
	graph.data()._world[0] = matrix4x4_identity();
	pair.wri.create(graph);
	for (const Row& row : rows) {
		SCOPED_TRACE(row.flags);
		datagen::TerrainRecord r;
		r.nodes = datagen::terrain_quadtree(1, 10.0f);
		r.flags = row.flags;
		// Declared before the terrain that is built from it, so it is destroyed after it at the
		// end of each row.
		TerrainData data(a);
		test::read_terrain(data, datagen::terrain_record(r));
		TerrainObject terrain(a, data, no_materials, booted.app->resource_manager(), pair.wri);
		terrain.set_scene_graph(graph);
		pair.wri.create(terrain);
		pair.apply();
		EXPECT_EQ(row.built, terrain.render_handle != RenderStateObject::NOT_INITIALIZED);
		// Without a render object there is no slot to look up, so the remaining checks do not
		// apply.
		if (!row.built)
			continue;
		// Kept in a local because it is needed again after the destruction, to show that its entry
		// is null.
		const uint32_t slot = pair.rw.lookup_id(terrain.render_handle);
		// The type is asserted first because the static_cast on the next line checks nothing at
		// run time.
		ASSERT_EQ(RenderTerrainObject::TYPE, pair.rw.object_types()[slot]);
		auto* render = static_cast<RenderTerrainObject*>(pair.rw.objects()[slot]);
		EXPECT_NE(RenderResource::NOT_INITIALIZED, render->patch().index_stream.render_resource_handle);
		EXPECT_EQ(row.cullable, listed(pair.rw.cullable_objects().objects(), slot));
		EXPECT_EQ(row.shadow, listed(pair.rw.cullable_shadow_casters().objects(), slot));
		EXPECT_FALSE(listed(pair.rw.occluders().objects(), slot)) << "terrain never occludes";
		// The guard matters for the second row: it expects VISIBLE but is in the shadow list
		// alone, and listed_flag gives 0 for a list without the slot.
		if (row.cullable)
			EXPECT_EQ(row.record_flag, listed_flag(pair.rw.cullable_objects().objects(), slot));
		if (row.shadow)
			EXPECT_EQ(row.record_flag, listed_flag(pair.rw.cullable_shadow_casters().objects(), slot));

		// Hiding takes the records out of both lists while the render object stays; showing it
		// again brings them back without a new create.
		terrain.set_visibility(false);
		pair.apply();
		EXPECT_FALSE(listed(pair.rw.cullable_objects().objects(), slot));
		EXPECT_FALSE(listed(pair.rw.cullable_shadow_casters().objects(), slot));
		terrain.set_visibility(true);
		pair.apply();
		EXPECT_EQ(row.cullable, listed(pair.rw.cullable_objects().objects(), slot));

		pair.wri.destroy(terrain);
		pair.apply();
		EXPECT_EQ(nullptr, pair.rw.objects()[slot]);
		// Whole lists can be tested for emptiness because each row destroys its terrain before the
		// next one is made.
		EXPECT_TRUE(pair.rw.cullable_objects().objects().empty());
		EXPECT_TRUE(pair.rw.cullable_shadow_casters().objects().empty());
	}
	pair.wri.destroy(graph);
}
