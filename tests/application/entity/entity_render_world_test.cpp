/*
 * Drives one entity's mesh from the component side to its render-side copy and back out. Changes
 * reach the render world in two steps: reflect() hands over the transforms, then apply() on the
 * pair makes them visible there, so each check on pair.rw follows an apply().
 */
#include "application/entity/mesh_component.h"
#include "application/entity/transform_component.h"
#include "application/world/render_world.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "foundation/entity/entity_manager.h"
#include "tests/application/world/render_world_pair.h"

#include <gtest/gtest.h>

using namespace kelvaron;

// The booted application made the entity manager, as it does before any world.
TEST(EntityRenderWorld, MeshesOfEntitiesReachTheRenderWorldAndFollowTheirTransform)
{
	test::BootedRenderer booted;
	test::RenderWorldPair pair(booted);
	MeshGeometry geometry(pair.allocator);
	geometry.bounding_volume = BoundingVolume{{-1, -1, -1}, {1, 1, 1}, 2};
	{
		TransformComponent tc(pair.wri);
		// Built on tc and declared after it, so it is destroyed first.
		MeshComponent mc(pair.wri, *booted.app->resource_manager(), tc);
		// A null owner means no world will destroy this entity.
		Entity e = entity_manager::get().create(nullptr);
		Instance m = mc.create(e, geometry, MeshOptions(), IdString64("scenes/box"));
		tc.reflect();
		pair.apply();
		const unsigned handle = mc.mesh(m).render_handle;
		const uint32_t slot = pair.rw.lookup_id(handle);
		EXPECT_EQ(RenderMeshObject::TYPE, pair.rw.object_types()[slot]);
		SceneGraph& graph = tc.scene_graph(tc.lookup(e));
		const auto* drawn = static_cast<const RenderSceneGraph*>(pair.rw.lookup_object(graph.render_handle));
		ASSERT_NE(nullptr, drawn);

		tc.set_local(tc.lookup(e), local_transform(matrix3x3_identity(), {3, 4, 5}));
		tc.reflect();
		pair.apply();
		// The pointer fetched before the move still serves: the same render object was updated.
		// Elements 12 and 14 hold x and z.
		EXPECT_EQ(3.0f, drawn->world_matrices()[0].v[12]);
		EXPECT_EQ(5.0f, drawn->world_matrices()[0].v[14]);

		// The entity's death takes its mesh off the render side.
		entity_manager::get().destroy(e);
		// An empty component still counts one instance.
		EXPECT_EQ(1u, mc.size());
		pair.apply();
		EXPECT_EQ(nullptr, pair.rw.objects()[slot]);
	}
	// Applied after the scope, once both components are gone.
	pair.apply();
	EXPECT_EQ(0u, pair.wri.num_registered());
}
