// The ice painter's render plug in a render world over the booted renderer
// (null executor): every batch of the painted mesh binds the painter's
// declaration and state stream, packages of one frame give one upload, and
// the batches get their own declaration back when the painter goes.

#include "game/ice_painter.h"
#include "game/ice_painter_render_plug.h"

#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/renderer/device/render_job.h"
#include "engine/scene/render_mesh_object.h"
#include "tests/application/rendering/decal_world_support.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/application/world/unit_mesh_test_support.h"
#include "tests/application/world/unit_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace kelvaron;

namespace ice_painter_render_test {

// The resources each batch of the mesh binds, by handle.
std::vector<std::vector<unsigned>> bound(RenderMeshObject& mesh)
{
	// The outer index follows the mesh's batch order and each inner list keeps the job's resource
	// order, so two snapshots can be compared with a plain ==.
	std::vector<std::vector<unsigned>> out;
	for (RenderMeshObject::Batch& b : mesh.batches()) {
		std::vector<unsigned> handles;
		RenderResource* r = render_job::resources(b.render_job);
		for (unsigned i = 0; i < b.render_job->n_resources; ++i)
			handles.push_back(r[i].render_resource_handle);
		out.push_back(handles);
	}
	return out;
}

bool holds(const std::vector<unsigned>& v, unsigned h) { return std::find(v.begin(), v.end(), h) != v.end(); }

}  // namespace ice_painter_render_test

using namespace ice_painter_render_test;

TEST(IcePainterRenderPlug, every_batch_reads_the_states_one_upload_a_frame_and_the_batches_are_restored)
{
	test::BootedRenderer booted;
	ASSERT_NE(nullptr, booted.app);
	test::RenderWorldPair pair(booted);
	Application& app = *booted.app;
	ResourceManager& rm = *app.resource_manager();
	test::LoadedUnit ur(test::decal_unit(test::floor_geometry(), {0u, 1u | (1u << 27)}));
	ur->patch_geometry_triangle_finders();
	test::TestMaterials materials(rm, {"stone", "wood"});
	Allocator& a = memory_globals::default_allocator();
	World* world = a.make_new<World>(rm, *app.job_manager(), pair.wri, *app.physics_sdk(), *app.sound_device(), nullptr,
	                                 *app.input_manager(), nullptr, nullptr, WorldConfig());
	Unit* u = world->unit_allocator().make_new<Unit>(rm, ur.resource, &materials.manager, world, matrix4x4_identity(), 0,
	                                                 nullptr);
	// Spawning the unit does not put the mesh in the render world by itself. Packages have to be
	// applied before the lookup by render handle below can find it.
	pair.apply();
	MeshObject& mesh = *u->mesh(0);
	RenderMeshObject* rmo = static_cast<RenderMeshObject*>(pair.rw.lookup_object(mesh.render_handle));
	ASSERT_NE(nullptr, rmo);
	// Taken before a painter exists. It is the reference for the size check, the swapped
	// declaration and the final restore.
	const std::vector<std::vector<unsigned>> before = bound(*rmo);
	ASSERT_EQ(2u, before.size()) << "two batches";

	VertexColorManipulator* painter = a.make_new<VertexColorManipulator>(a, pair.wri, mesh);
	pair.apply();
	RenderVertexColorManipulator* side = nullptr;
	// Nothing here hands out the painter's render side, so it is found by its type among the
	// world's objects. With one painter there is at most one plug to match.
	for (unsigned i = 0; i < pair.rw.objects().size(); ++i)
		if (pair.rw.object_types()[i] == RenderPlugInterface::TYPE)
			side = static_cast<RenderVertexColorManipulator*>(static_cast<RenderPlug*>(pair.rw.objects()[i])->user_data);
	ASSERT_NE(nullptr, side);
	// The handles are read after the apply above, because the plug's resources must have been
	// created by then for the batch checks to mean anything.
	const unsigned declaration = side->vertex_declaration().render_resource_handle;
	const unsigned stream = side->vertex_stream().render_resource_handle;
	ASSERT_NE(RenderResource::NOT_INITIALIZED, declaration);
	ASSERT_NE(RenderResource::NOT_INITIALIZED, stream);
	const std::vector<std::vector<unsigned>> hooked = bound(*rmo);
	for (unsigned b = 0; b < hooked.size(); ++b) {
		SCOPED_TRACE(b);
		EXPECT_TRUE(holds(hooked[b], declaration));
		EXPECT_TRUE(holds(hooked[b], stream));
		// The count grows by one although two resources are new: the painter's declaration takes
		// the slot of the mesh's own, and the stream is added at the end.
		EXPECT_EQ(before[b].size() + 1, hooked[b].size());
		EXPECT_EQ(stream, hooked[b].back()) << "appended";
	}
	for (unsigned h : before[0])
		if (render_resource::handle_type(h) == RenderResource::VERTEX_DECLARATION)
			EXPECT_FALSE(holds(hooked[0], h)) << "the mesh's own declaration is swapped out";

	// A frame without a package leaves nothing to upload; two packages in a frame, one upload.
	EXPECT_FALSE(side->dirty());
	// A state above zero is needed first, since an update with the whole mesh at rest posts no
	// package.
	painter->set_state_for_index(0, 0.5f);
	// Both updates run before a single apply, so their two packages reach the render side in the
	// same frame.
	painter->update(0.1f);
	painter->update(0.1f);
	pair.apply();
	EXPECT_TRUE(side->dirty());
	RenderContext* rc = booted.ri->device()->new_context();
	RenderPlugInterface::RenderParameters first, second;
	// Both renders get the same context. The second call could upload too, so staying not dirty
	// shows the flag was cleared by the first.
	first.rc = second.rc = rc;
	vcm_plug::render(side, &first);
	EXPECT_FALSE(side->dirty()) << "uploaded in the first render";
	vcm_plug::render(side, &second);
	EXPECT_FALSE(side->dirty());
	booted.ri->device()->release_context(rc);
	pair.apply();
	EXPECT_FALSE(side->dirty()) << "no package, no upload";

	// Deleting the painter does not touch the batches at once; the restore arrives with the next
	// apply, so the comparison has to wait for it.
	a.make_delete(painter);
	pair.apply();
	EXPECT_EQ(before, bound(*rmo)) << "the batches bind what they bound before";

	// The unit came from the world's own allocator and must go back to it while the world still
	// exists. The apply then delivers its removal before the world is deleted.
	world->unit_allocator().make_delete(u);
	pair.apply();
	a.make_delete(world);
}
