// One unit's skinned mesh through a whole frame: records written by the data
// writer, the mesh spawned and attached through the state-reflection
// applier, the transform pass and the render scene graph's update, cullable
// objects and frustum culling, recording in a job from a pooled render
// context, and the device's command list.

#include "engine/culling/cullable_objects.h"
#include "engine/culling/frustum_culling.h"
#include "engine/renderer/device/render_device.h"
#include "foundation/thread/job_manager.h"
#include "tests/engine/culling/culling_test_support.h"
#include "tests/engine/scene/cameras_without_near_plane.h"
#include "tests/engine/scene/mesh_test_support.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using test::heap;
using test::id;

namespace {

// What the recording job reads: the visible objects and one view.
struct UnitFrameView {
	const std::vector<const RenderMeshObject*>* objects;
	RenderCamera* camera;
	RenderDevice* device;
	RenderResourceSet* resource_set;
	std::vector<RenderContext*>* contexts;
};

// Each item records one object into a context of its own, as the render
// world's drawing jobs do.
void record_kernel(KernelWorkload w)
{
	UnitFrameView* v = w.inline_constant<UnitFrameView*>(0);
	for (unsigned i = w.offset(); i < w.offset() + w.count(); ++i) {
		RenderContext* rc = (*v->contexts)[i];
		(*v->objects)[i]->render(rc, v->camera, *v->device, *v->resource_set, 0, nullptr);
	}
}

class UnitFrame : public test::MeshWorld {
protected:
	UnitFrame()
	    : profiler(memory_globals::debug_allocator(), resource_world.thread_manager()),
	      pool(2, resource_world.thread_manager(), profiler), jobs(pool), cullables(heap()),
	      camera(test::camera_at(matrix4x4_identity(), 1.2f, 1.0f, 100.0f))
	{
	}

	// The frame's render half for one camera: cull, record in a job, dispatch.
	const std::vector<test::TestRenderDevice::ExecutedCommand>& render_frame(
	    const std::vector<const RenderMeshObject*>& all)
	{
		cullables.update(graph.render_handle, graph_twin);
		const culling::Objects& in = cullables.objects();
		std::vector<culling::Object> out(in.size());
		Matrix4x4I vp = test::view_projection(camera);
		TaskId cull = culling::camera_frustum_cull(out.data(), in.begin(), in.size(), &vp, jobs, culling::vfc_kernel);
		if (cull != NO_TASK)
			jobs.wait(cull);
		std::vector<const RenderMeshObject*> visible;
		for (const culling::Object& o : out)
			if (!culling::failed_visibility_test(o))
				visible.push_back(all[o.id]);
		std::vector<RenderContext*> contexts;
		for (size_t i = 0; i < visible.size(); ++i)
			contexts.push_back(view_context());
		UnitFrameView view{&visible, &camera, &device, &resource_set, &contexts};
		Job job("render_mesh_objects");
		job.set_kernel(record_kernel);
		job.set_count(static_cast<unsigned>(visible.size()));
		job.set_inline_constant(0, &view);
		TaskId t = jobs.run_job(job, slice_settings(0, 1, 1));
		if (t != NO_TASK)
			jobs.wait(t);
		device.dispatch(static_cast<unsigned>(contexts.size()), contexts.data());
		for (RenderContext* rc : contexts)
			device.release_context(rc);
		return device.frame();
	}
	// The main thread's half of a frame: the transform pass and its reflection.
	void update_frame()
	{
		SceneFlags exported;
		graph.transform_with_external(&exported);
		render_scene_graph::update(srs.render_package_stream(0), graph, exported);
		apply();
	}
	void add_cullable(const MeshObject& m, uint32_t id)
	{
		const BoundingVolume& bv = m.bounding_volume();
		culling::Object o = test::box(matrix4x4_identity(), bv.min, bv.max, id);
		RenderSceneGraph::Handle h(m.node().index(), graph.render_handle);
		cullables.add(o, h);
	}

	// The data of the draw a command names, and a value of the skinned shader in it.
	static const char* draw_data(const test::TestRenderDevice::ExecutedCommand& c)
	{
		const RenderJobPackage p = c.packages.at(0).as<RenderJobPackage>();
		return c.packages.at(0).payload.data() + p.shader_resource_data_offset;
	}
	unsigned offset_of(const char* variable) const
	{
		return test::variable_offset(test::skinned_shader("skinned_shader"), 0, id(variable));
	}

	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
	culling::CullableObjects cullables;
	RenderCamera camera;
};

uint32_t depth_of(uint64_t key) { return uint32_t(key >> render_sorting::DEPTH_START_BIT) & 0xFFFFu; }

}  // namespace

TEST_F(UnitFrame, a_skinned_unit_is_recorded_through_culling_and_a_job)
{
	MeshObject& m = spawn();
	RenderMeshObject* r = attach(m);
	add_cullable(m, 0);
	update_frame();

	const auto& frame = render_frame({r});
	ASSERT_EQ(3u, frame.size());
	// Object depth 0.5 ((51 - 1) / 100); batches 3 x 2^-16 before it, then one step apart.
	EXPECT_EQ((std::vector<uint32_t>{32765, 32766, 32767}),
	          (std::vector<uint32_t>{depth_of(frame[0].sort_key), depth_of(frame[1].sort_key), depth_of(frame[2].sort_key)}));
	for (const auto& c : frame)
		EXPECT_EQ(1ull << 55, c.sort_key & ~(0xFFFFull << render_sorting::DEPTH_START_BIT));
	// "world" holds the node's matrix transposed: its translation in the fourth column.
	const char* d0 = draw_data(frame[0]);
	EXPECT_EQ(51.0f, test::float_at(d0, offset_of("world") + 4 * 7));
	EXPECT_EQ(0.0f, test::float_at(d0, offset_of("world") + 4 * 13));
	// "bones" of bone set 0: bone 0 on node 1, identity bind, so the node's
	// offset (1, 2, 3) from the mesh lands in the fourth column; bone 1 on node 2.
	const unsigned bones = offset_of("bones");
	EXPECT_EQ((std::vector<float>{1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}), test::floats_at(d0, bones, 16));
	EXPECT_EQ((std::vector<float>{4, 5, 6}), (std::vector<float>{test::float_at(d0, bones + 64 + 12),
	                                                           test::float_at(d0, bones + 64 + 28),
	                                                           test::float_at(d0, bones + 64 + 44)}));
	// Batch 1 draws bone set 1: one bone on the mesh's own node, the identity;
	// the second matrix of its array is not the set's and stays as the shader had it.
	const char* d1 = draw_data(frame[1]);
	EXPECT_EQ(matrix4x4_identity(), test::matrix_at(d1, bones));
	EXPECT_EQ(matrix4x4_zero(), test::matrix_at(d1, bones + 64));
	// Each draw names its batch's job and its material's defaults.
	EXPECT_EQ(r->batches()[2].render_job->uid, frame[2].packages[0].as<RenderJobPackage>().uid);
	EXPECT_EQ(0.5f, test::float_at(d0, offset_of("gloss")));

	// A value set on the material reaches the next draw; a reload resets it.
	m.materials()[0]->set_scalar(IdString32("gloss"), 0.25f);
	update_frame();
	EXPECT_EQ(0.25f, test::float_at(draw_data(render_frame({r})[0]), offset_of("gloss")));
	m.materials()[0]->reload(m.materials()[0]->material_template(), rm);
	update_frame();
	EXPECT_EQ(0.5f, test::float_at(draw_data(render_frame({r})[0]), offset_of("gloss")));

	// The unit moves out of view: culling leaves nothing to record.
	LocalTransform away = graph.local(0);
	away.pos = {0, -50, 0};
	graph.set_local(0, away);
	update_frame();
	EXPECT_TRUE(render_frame({r}).empty());
}

TEST_F(UnitFrame, depths_are_clamped_and_saturate_instead_of_wrapping)
{
	MeshObject& m = spawn();
	RenderMeshObject* r = attach(m);
	struct Case {
		float y;
		std::vector<uint32_t> depths;
	};
	const Case cases[] = {
	    {51.0f, {32765, 32766, 32767}},
	    // Behind the near plane: 0 for the first batch.
	    {-20.0f, {0, 1, 2}},
	    // At the far range the batches still fit below 1.
	    {101.0f, {65533, 65534, 65535}},
	    // Beyond it: 1 for the first batch; the depth field saturates instead
	    // of wrapping the later batches to small values.
	    {102.0f, {0xFFFF, 0xFFFF, 0xFFFF}},
	    {500.0f, {0xFFFF, 0xFFFF, 0xFFFF}},
	};
	for (const Case& c : cases) {
		LocalTransform t = graph.local(0);
		t.pos = {0, c.y, 0};
		graph.set_local(0, t);
		update_frame();
		RenderContext* rc = view_context();
		r->render(rc, &camera, device, resource_set, 0, nullptr);
		std::vector<uint32_t> depths;
		for (const RenderContext::Command& cmd : rc->commands())
			depths.push_back(depth_of(cmd.sort_key));
		EXPECT_EQ(c.depths, depths) << c.y;
		device.release_context(rc);
	}
}

// Scripts can give a camera equal near and far ranges, ranges whose
// difference overflows or a post-projection transform that flattens depth:
// such a camera has no near plane to measure a depth from. Its draws sort as
// the nearest instead of failing the depth check, which stops the program.
TEST_F(UnitFrame, a_camera_without_a_near_plane_sorts_the_mesh_nearest)
{
	MeshObject& m = spawn();
	RenderMeshObject* r = attach(m);
	LocalTransform t = graph.local(0);
	t.pos = {0, 51, 0};
	graph.set_local(0, t);
	update_frame();
	for (const test::CameraWithoutNearPlane& c : test::CAMERAS_WITHOUT_NEAR_PLANE) {
		RenderCamera flat(test::with_ranges(camera.camera_data(), c), matrix4x4_identity());
		test::finish(flat, c, 512, 512);
		RenderContext* rc = view_context();
		r->render(rc, &flat, device, resource_set, 0, nullptr);
		std::vector<uint32_t> depths;
		for (const RenderContext::Command& cmd : rc->commands())
			depths.push_back(depth_of(cmd.sort_key));
		EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), depths) << c.what;
		device.release_context(rc);
	}
}

TEST_F(UnitFrame, a_material_without_contexts_stops_the_rest_of_the_mesh)
{
	MeshObject& m = spawn();
	RenderMeshObject* r = attach(m);
	update_frame();
	// Slot 1 (batch 1) gets a new deferred material whose shader is not bound
	// until the mesh's shaders are updated: batches 1 and 2 are not drawn.
	MeshObject::SetMaterialResult changed = m.set_material(IdString32("skin_b"), *materials, IdString32("skin_b"));
	ASSERT_NE(nullptr, changed.new_material);
	MaterialFixture::attach(*changed.new_material);
	m.update_materials();
	apply();
	EXPECT_EQ(0u, twin(*changed.new_material)->shader().n_contexts());
	auto draws = [&] {
		RenderContext* rc = view_context();
		r->render(rc, &camera, device, resource_set, 0, nullptr);
		unsigned n = rc->commands().size();
		device.release_context(rc);
		return n;
	};
	EXPECT_EQ(1u, draws());
	m.update_shaders(nullptr, 0);
	apply();
	EXPECT_EQ(3u, draws());
}

TEST_F(UnitFrame, bones_are_written_only_where_the_shader_has_room)
{
	// A shader with room for one bone and one without bones at all.
	extra_shader(test::skinned_shader("one_bone_shader", 1));
	extra_shader(test::lit_shader("plain_shader"));
	extra_template("one_bone", "one_bone_shader");
	extra_template("plain", "plain_shader");

	MeshObject& m = spawn();
	RenderMeshObject* r = attach(m);
	update_frame();
	m.materials()[0]->set_shader(IdString32("one_bone"));
	m.materials()[1]->set_shader(IdString32("plain"));
	apply();
	RenderContext* rc = view_context();
	r->render(rc, &camera, device, resource_set, 0, nullptr);
	device.dispatch(1, &rc);
	device.release_context(rc);
	const auto& frame = device.frame();
	// The batch whose shader has no "bones" draws all the same.
	ASSERT_EQ(3u, frame.size());
	// Bone set 0 has two bones; only the first fits, and the block ends after it.
	const datagen::ShaderDataRecord one = test::skinned_shader("one_bone_shader", 1);
	const unsigned bones = test::variable_offset(one, 0, id("bones"));
	const char* d0 = draw_data(frame[0]);
	EXPECT_EQ(1.0f, test::float_at(d0, bones + 12));
	EXPECT_EQ(2.0f, test::float_at(d0, bones + 28));
	EXPECT_GE(one.block_size, bones + 64);
	const RenderJobPackage p0 = frame[0].packages[0].as<RenderJobPackage>();
	EXPECT_LE(p0.shader_resource_data_offset + one.block_size, frame[0].packages[0].payload.size());
}

namespace {

class UnitFrameThreaded : public UnitFrame {};

}  // namespace

// The render world's jobs may record one object for several views at once:
// recording changes nothing in the object, so every copy comes out the same.
TEST_F(UnitFrameThreaded, one_object_recorded_from_many_jobs_at_once_gives_equal_draws)
{
	MeshObject& m = spawn();
	RenderMeshObject* r = attach(m);
	update_frame();
	constexpr unsigned COPIES = 64;
	std::vector<const RenderMeshObject*> same(COPIES, r);
	std::vector<RenderContext*> contexts;
	for (unsigned i = 0; i < COPIES; ++i)
		contexts.push_back(view_context());
	UnitFrameView view{&same, &camera, &device, &resource_set, &contexts};
	Job job("render_mesh_objects");
	job.set_kernel(record_kernel);
	job.set_count(COPIES);
	job.set_inline_constant(0, &view);
	jobs.wait(jobs.run_job(job, slice_settings(0, 1, 1)));
	device.dispatch(COPIES, contexts.data());
	for (RenderContext* rc : contexts)
		device.release_context(rc);
	const auto& frame = device.frame();
	ASSERT_EQ(3 * COPIES, frame.size());
	for (unsigned i = 0; i < frame.size(); ++i) {
		// Equal keys keep their context order: batch b of every copy sits together.
		const auto& first = frame[i - i % COPIES];
		EXPECT_EQ(first.sort_key, frame[i].sort_key) << i;
		EXPECT_EQ(first.packages.at(0).payload, frame[i].packages.at(0).payload) << i;
	}
}
