#include "application/world/unit.h"

#include "application/world/unit_resource.h"
#include "engine/material/render_material.h"
#include "engine/scene/render_mesh_object.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/application/world/unit_mesh_test_support.h"

#include <gtest/gtest.h>

namespace kelvaron {

namespace unit_render_test_file {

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
		Unit* u = w.world->unit_allocator().make_new<Unit>(rm, ur.resource, &materials.manager, w.world,
		                                                    matrix4x4_identity(), 0, nullptr);
		pair.apply();
		const struct {
			bool cullable, shadow, occluder;
		} rows[] = {{true, false, false}, {false, true, false}, {false, false, true}, {}, {}};
		for (int i = 0; i < 5; ++i) {
			SCOPED_TRACE(i);
			MeshObject& m = *u->mesh(i);
			const bool rendered = rows[i].cullable || rows[i].shadow || rows[i].occluder;
			// Flags 4 and 8 alone: no render-side half at all.
			ASSERT_EQ(rendered, m.render_handle != RenderStateObject::NOT_INITIALIZED);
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
		pair.apply();
	}
	EXPECT_TRUE(pair.rw.cullable_objects().objects().empty());
	EXPECT_TRUE(pair.rw.cullable_shadow_casters().objects().empty());
	EXPECT_TRUE(pair.rw.occluders().objects().empty());
}

}  // namespace kelvaron
