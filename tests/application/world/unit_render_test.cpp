/*
 * Builds units with meshes, LOD objects and terrain in a booted application and checks what
 * arrives in the render world. Changes on the unit side are carried over by pair.apply(), after
 * which the tests turn render handles into slots and look those slots up in the culling lists. The
 * same steps are repeated for hiding, showing and deleting the unit.
 */
#include "application/world/unit.h"

#include "application/rendering/lod_object.h"
#include "application/rendering/render_lod_object.h"
#include "application/terrain/render_terrain_object.h"
#include "application/terrain/terrain_object.h"
#include "application/world/unit_resource.h"
#include "engine/material/render_material.h"
#include "engine/scene/render_mesh_object.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/application/world/unit_terrain_test_support.h"

#include <gtest/gtest.h>

namespace kelvaron {

namespace unit_render_test_file {

// Culling entries carry the render world slot as their id, so a linear search for the slot tells
// whether an object is listed.
bool in_list(const culling::CullableObjects& list, uint32_t slot)
{
	for (const culling::Object& o : list.objects())
		if (o.id == slot)
			return true;
	return false;
}

// A world of the booted application whose render interface is the pair's.
struct RenderedWorld {
	explicit RenderedWorld(test::BootedRenderer& booted, test::RenderWorldPair& pair)
	{
		Application& app = *booted.app;
		world = memory_globals::default_allocator().make_new<World>(
		    *app.resource_manager(), *app.job_manager(), pair.wri, *app.physics_sdk(), *app.sound_device(), nullptr,
		    *app.input_manager(), nullptr, nullptr, WorldConfig());
	}
	// Uses the allocator that made the world. In the tests this object is declared after the pair,
	// so the world is deleted while the render interface it was given still exists.
	~RenderedWorld() { memory_globals::default_allocator().make_delete(world); }
	World* world;
};

}  // namespace unit_render_test_file

using namespace unit_render_test_file;

TEST(UnitRender, meshes_reach_the_render_world_in_the_culling_lists_their_flags_name)
{
	test::BootedRenderer booted;
	ASSERT_NE(nullptr, booted.app);
	test::RenderWorldPair pair(booted);
	ResourceManager& rm = *booted.app->resource_manager();
	test::LoadedUnit ur(test::mesh_unit());
	test::TestMaterials materials(rm, {"paint"});
	RenderedWorld w(booted, pair);
	{
		// Made straight from the world's unit allocator, not spawned, so the test owns the unit
		// and must hand it back to that same allocator.
		Unit* u = w.world->unit_allocator().make_new<Unit>(rm, ur.resource, &materials.manager, w.world,
		                                                    matrix4x4_identity(), 0, nullptr);
		pair.apply();
		// One row per mesh, in mesh order; the two empty rows are value-initialised to false,
		// meaning no list at all.
		const struct {
			bool cullable, shadow, occluder;
		} rows[] = {{true, false, false}, {false, true, false}, {false, false, true}, {}, {}};
		for (int i = 0; i < 5; ++i) {
			SCOPED_TRACE(i);
			MeshObject& m = *u->mesh(i);
			const bool rendered = rows[i].cullable || rows[i].shadow || rows[i].occluder;
			// Flags 4 and 8 alone: no render-side half at all.
			ASSERT_EQ(rendered, m.render_handle != RenderStateObject::NOT_INITIALIZED);
			// Without a render-side half there is no valid handle to look up, so the list checks
			// are skipped.
			if (!rendered)
				continue;
			const uint32_t slot = pair.rw.lookup_id(m.render_handle);
			EXPECT_EQ(RenderMeshObject::TYPE, pair.rw.object_types()[slot]);
			EXPECT_EQ(rows[i].cullable, in_list(pair.rw.cullable_objects(), slot));
			EXPECT_EQ(rows[i].shadow, in_list(pair.rw.cullable_shadow_casters(), slot));
			EXPECT_EQ(rows[i].occluder, in_list(pair.rw.occluders(), slot));
			const uint32_t material = pair.rw.lookup_id(m.materials()[0]->render_handle);
			EXPECT_EQ(RenderMaterial::TYPE, pair.rw.object_types()[material]);
		}
		// Hidden, the drawn mesh leaves the viewport list.
		const uint32_t drawn = pair.rw.lookup_id(u->mesh(0)->render_handle);
		u->set_unit_visibility(false);
		pair.apply();
		EXPECT_FALSE(in_list(pair.rw.cullable_objects(), drawn));
		u->set_unit_visibility(true);
		pair.apply();
		EXPECT_TRUE(in_list(pair.rw.cullable_objects(), drawn));

		w.world->unit_allocator().make_delete(u);
		// The deletion has to be applied before the lists can be expected empty.
		pair.apply();
	}
	EXPECT_TRUE(pair.rw.cullable_objects().objects().empty());
	EXPECT_TRUE(pair.rw.cullable_shadow_casters().objects().empty());
	EXPECT_TRUE(pair.rw.occluders().objects().empty());
}

TEST(UnitRender, lod_objects_and_terrains_reach_the_render_world_and_leave_it_with_the_unit)
{
	test::BootedRenderer booted;
	ASSERT_NE(nullptr, booted.app);
	test::RenderWorldPair pair(booted);
	ResourceManager& rm = *booted.app->resource_manager();
	test::LoadedUnit ur(test::terrain_unit());
	test::TestMaterials materials(rm, {"paint"});
	RenderedWorld w(booted, pair);
	{
		Unit* u = w.world->unit_allocator().make_new<Unit>(rm, ur.resource, &materials.manager, w.world,
		                                                    matrix4x4_identity(), 0, nullptr);
		pair.apply();
		// "near" is drawn, its twin only casts shadows.
		const uint32_t near_lod = pair.rw.lookup_id(u->lod_object(0)->render_handle);
		const uint32_t shadow_lod = pair.rw.lookup_id(u->lod_object(1)->render_handle);
		// Confirms the type before the static_cast further down, which has no check of its own.
		ASSERT_EQ(RenderLODObject::TYPE, pair.rw.object_types()[near_lod]);
		EXPECT_TRUE(in_list(pair.rw.cullable_objects(), near_lod));
		EXPECT_FALSE(in_list(pair.rw.cullable_shadow_casters(), near_lod));
		EXPECT_TRUE(in_list(pair.rw.cullable_shadow_casters(), shadow_lod));
		// Its first step draws the unit's first two meshes.
		u->lod_object(0)->set_static_select(0);
		// The chosen step has to reach the render-side object before select is called on it.
		pair.apply();
		Array<unsigned> selected(pair.allocator);
		static_cast<RenderLODObject*>(pair.rw.objects()[near_lod])->select(nullptr, selected, 1.0f);
		ASSERT_EQ(2u, selected.size());
		// select fills in render world slots, in the order of the step's meshes.
		EXPECT_EQ(pair.rw.lookup_id(u->mesh(0)->render_handle), selected[0]);
		EXPECT_EQ(pair.rw.lookup_id(u->mesh(1)->render_handle), selected[1]);
		const uint32_t ground = pair.rw.lookup_id(u->terrain(0)->render_handle);
		ASSERT_EQ(RenderTerrainObject::TYPE, pair.rw.object_types()[ground]);
		EXPECT_TRUE(in_list(pair.rw.cullable_objects(), ground));

		// Hidden, the unit's LOD object and terrain leave the viewport list.
		u->set_unit_visibility(false);
		pair.apply();
		EXPECT_FALSE(in_list(pair.rw.cullable_objects(), near_lod));
		EXPECT_FALSE(in_list(pair.rw.cullable_objects(), ground));
		u->set_unit_visibility(true);
		pair.apply();
		EXPECT_TRUE(in_list(pair.rw.cullable_objects(), near_lod));
		EXPECT_TRUE(in_list(pair.rw.cullable_objects(), ground));

		w.world->unit_allocator().make_delete(u);
		pair.apply();
		// The slot numbers were saved while the unit lived; its handles are gone with it, and the
		// emptied slots now hold null.
		EXPECT_EQ(nullptr, pair.rw.objects()[near_lod]);
		EXPECT_EQ(nullptr, pair.rw.objects()[ground]);
	}
	// The shadow-only twin has no slot check of its own after the deletion; the empty shadow
	// caster list covers it.
	EXPECT_TRUE(pair.rw.cullable_objects().objects().empty());
	EXPECT_TRUE(pair.rw.cullable_shadow_casters().objects().empty());
}

}  // namespace kelvaron
