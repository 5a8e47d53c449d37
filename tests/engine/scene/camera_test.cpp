/*
 * Checks that a scene camera keeps what its record and setters give it, and that changes reach its
 * render-side twin. In the fixture, create() links the camera to a stream, builds the twin from
 * the camera's state at that moment and queues a create message. Later setters post packages, and
 * apply() delivers what has gathered and empties the stream, so a check on the twin after a setter
 * needs an apply() in between. The tests without the fixture use a camera with no stream, whose
 * setters store and send nothing.
 */
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_camera.h"
#include "tests/engine/scene/scene_test_support.h"
#include "tests/engine/support/state_reflection_applier.h"
#include "tools/datagen/scene_records.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using test::matrices_near;
using test::RENDER_WORLD_TYPE;
using test::translation_matrix;

namespace {

// Render object type ids as the render object registry gives them.
constexpr unsigned RENDER_CAMERA_TYPE = 3;
// The applier's log prints handles in decimal, where this one reads 50331655.
constexpr unsigned CAMERA_HANDLE = 0x03000007u;

// A world that renders: a stream set, its interface and an applier standing in
// for the render world.
class CameraWorld : public testing::Test {
protected:
	CameraWorld()
	    : allocator("test", memory_globals::default_allocator(), true), srs(allocator), sri{&srs}, graph(3)
	{
		RenderCamera::TYPE = RENDER_CAMERA_TYPE;
		srs.set_object_allocator(&allocator);
		for (int i = 0; i < 3; ++i)
			graph.data()._world[i] = translation_matrix(0, 0, static_cast<float>(i));
		graph.render_handle = 0x01000002u;
	}
	// Gives the camera its render-side twin, as the world's render interface does.
	RenderCamera& create(Camera& camera)
	{
		// The handle and the interface come before any setter that should send: one addresses the
		// package, the other leads to the stream.
		camera.render_handle = CAMERA_HANDLE;
		camera.sri = &sri;
		RenderCamera* twin = srs.object_allocator().make_new<RenderCamera>(camera);
		test::write_create(srs, RENDER_WORLD_TYPE, CAMERA_HANDLE, twin);
		return *twin;
	}
	void apply()
	{
		applier.apply(srs);
		srs.reset();
	}

	// Members are built in this order and destroyed in reverse. The stream takes the allocator and
	// the interface points at the stream, so each has to follow what it uses.
	TraceAllocator allocator;
	StateReflectionStream srs;
	StateReflectionInterface sri;
	test::StateReflectionApplier applier{RENDER_WORLD_TYPE};
	SceneGraph graph;
};

}  // namespace

TEST(Camera, a_new_camera_and_its_copies)
{
	Camera c(memory_globals::default_allocator());
	EXPECT_EQ(Camera::CAMERA_MARKER, c._marker);
	EXPECT_EQ(0x967D35E4u, c._marker);
	EXPECT_EQ(RenderStateObject::NOT_INITIALIZED, c.render_handle);
	EXPECT_FALSE(c.node().valid());
	EXPECT_TRUE(c.name().empty());

	datagen::CameraRecord record;
	record.name = IdString32("eye").id();
	record.node = 2;
	record.near_range = 0.25f;
	record.far_range = 500.0f;
	record.vertical_fov = 1.1f;
	record.type = datagen::ORTHOGRAPHIC_PROJECTION;
	datagen::Bytes bytes = datagen::camera_record(record);
	test::RecordArchive r(bytes);
	c.serialize(r.archive);
	EXPECT_EQ(IdString32("eye"), c.name());
	EXPECT_EQ(2, c.node().index());
	EXPECT_EQ(0.25f, c.near_range());
	EXPECT_EQ(500.0f, c.far_range());
	EXPECT_EQ(1.1f, c.vertical_fov());
	EXPECT_EQ(CameraData::ORTHOGRAPHIC_PROJECTION, c.projection_type());
	// The read position ends exactly at the record's size, so serialize neither stops short nor
	// runs past it.
	EXPECT_EQ(bytes.size(), static_cast<size_t>(r.archive.position()));

	// Without a render-side half the setters only store.
	c.set_orthographic_view(-2, 2, -1, 3);
	c.set_post_projection_transform(matrix4x4_identity());
	// Planted so that the copy's uninitialized handle shows that the handle is not carried over.
	c.render_handle = 9;
	SceneGraph g(3);
	c.set_scene_graph(g);
	Camera copy(memory_globals::default_allocator(), c);
	EXPECT_EQ(Camera::CAMERA_MARKER, copy._marker);
	EXPECT_EQ(RenderStateObject::NOT_INITIALIZED, copy.render_handle);
	EXPECT_EQ(nullptr, copy.sri);
	EXPECT_TRUE(copy.node() == c.node());
	EXPECT_EQ(IdString32("eye"), copy.name());
	float min_x, max_x, min_z, max_z;
	copy.orthographic_view(min_x, max_x, min_z, max_z);
	EXPECT_EQ(-2.0f, min_x);
	EXPECT_EQ(3.0f, max_z);
	// Addresses are compared, not values: the copy reads node 2's matrix in the same graph rather
	// than holding its own.
	EXPECT_EQ(&g.world(2), &copy.world());
}

TEST_F(CameraWorld, setters_reach_the_render_side)
{
	Camera camera(allocator);
	// Node and graph are set before create(), because the twin takes the index and the graph's
	// handle when it is built.
	camera.node().set_index(1);
	camera.set_scene_graph(graph);
	RenderCamera& twin = create(camera);
	EXPECT_EQ(1, twin.node().index());
	EXPECT_EQ(0x01000002u, twin.node().scene_graph_handle());
	EXPECT_EQ(RENDER_CAMERA_TYPE, twin.type);

	camera.set_near_range(2.0f);
	camera.set_vertical_fov(0.5f);
	const Matrix4x4 shift = translation_matrix(0.25f, 0, 0);
	camera.set_post_projection_transform(shift);
	apply();
	// Near range and field of view each send the whole camera data as type 0, and the two are not
	// merged. The transform goes separately as type 1.
	EXPECT_EQ((std::vector<std::string>{"create 50331655 type 3", "update 50331655 type 0", "update 50331655 type 0",
	                                    "update 50331655 type 1"}),
	          applier.log());
	EXPECT_EQ(2.0f, twin.camera_data().near_range);
	EXPECT_EQ(0.5f, twin.camera_data().vertical_fov);
	// Detaching the twin from its node and giving it an identity world puts it on the same footing
	// as the plain camera below, leaving the post-projection transform as the difference.
	twin.set_world(matrix4x4_identity());
	twin.node() = RenderSceneGraph::Handle();
	twin.update(100, 100, 1);
	RenderCamera plain(twin.camera_data(), matrix4x4_identity());
	plain.update(100, 100, 1);
	EXPECT_TRUE(matrices_near(plain.projection() * shift, twin.projection(), 0.0f));
}

TEST_F(CameraWorld, packages_have_their_layout_and_unknown_kinds_change_nothing)
{
	Camera camera(allocator);
	RenderCamera& twin = create(camera);
	CameraData cd = camera.camera_data();
	cd.far_range = 77.0f;
	camera.set_camera_data(cd);
	RenderPackageStream& rps = srs.render_package_stream(0);
	RenderPackageStream::MessageHeader* header;
	void* data;
	ASSERT_TRUE(rps.get_message(&header, &data));
	EXPECT_EQ(Camera::CAMERA_DATA, header->type);
	EXPECT_EQ(16u + 40u, header->size);
	const auto* p = static_cast<const Camera::CameraDataPackage*>(data);
	EXPECT_EQ(RENDER_CAMERA_TYPE, p->header.object_type);
	EXPECT_EQ(CAMERA_HANDLE, p->header.handle);
	EXPECT_EQ(77.0f, p->camera_data.far_range);
	// Eight bytes of header (object type and handle) plus sixteen floats of matrix make 72.
	EXPECT_EQ(72u, sizeof(Camera::PostProjectionTransformPackage));
	rps.reset_read_head();

	// A package of a kind the camera does not know.
	Camera::CameraDataPackage odd = *p;
	odd.camera_data.far_range = 5.0f;
	// Posted behind the valid package, so if it were applied, 5 would replace 77.
	rps.post_message(7, &odd);
	apply();
	EXPECT_EQ(77.0f, twin.camera_data().far_range);
}

TEST(CameraDeathTest, zero_ranges_and_empty_views_are_refused)
{
	Camera c(memory_globals::default_allocator());
	// Each EXPECT_EXIT statement runs in a child process, so the camera here is still unchanged
	// for the next one.
	EXPECT_EXIT(c.set_near_range(0.0f), testing::ExitedWithCode(1), "Assertion failed: near_range != 0.f\n\n");
	EXPECT_EXIT(c.set_far_range(0.0f), testing::ExitedWithCode(1), "Assertion failed: far_range != 0.f\n\n");
	EXPECT_EXIT(c.set_vertical_fov(0.0f), testing::ExitedWithCode(1), "Assertion failed: fov != 0.f\n\n");
	EXPECT_EXIT(c.set_orthographic_view(1, 1, 0, 1), testing::ExitedWithCode(1), "Assertion failed: max_x > min_x\n\n");
	EXPECT_EXIT(c.set_orthographic_view(0, 1, 2, 1), testing::ExitedWithCode(1), "Assertion failed: max_z > min_z\n\n");
	// Any comparison with NaN is false, so a check written as max_x > min_x refuses it too.
	EXPECT_EXIT(c.set_orthographic_view(0, NAN, 0, 1), testing::ExitedWithCode(1), "Assertion failed: max_x > min_x\n\n");
}
