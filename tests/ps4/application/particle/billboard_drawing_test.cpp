// Billboards drawn for real: the sample scene's cube seen through the scene's
// camera, drawn into a depth target, then a particle effect of two clouds
// drawn by its billboard visualizers with the billboard shaders of our data,
// through the console device on the Vulkan executor (lavapipe), presented
// and written by video out's PNG sink. One cloud's particle stands in front
// of the cube and must cover the cells a golden mask gives; the other stands
// behind the cube's edge and must show only where the cube does not hide
// it, while the cube is drawn everywhere else it is seen.

#include "application/particle/particle_system.h"
#include "application/rendering/shader_library.h"
#include "application/world/render_world.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/render_material.h"
#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/scene/render_camera.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/semaphore.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/engine/support/mesh_test_data.h"
#include "tests/ps4/gnm_render_device/lavapipe_frame.h"
#include "tools/datagen/sample_scene.h"
#include "tools/datagen/shader_library_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace billboard_drawing_test {

constexpr uint32_t SIZE = 128;
constexpr uint32_t CELL = 8;
// The particle in front of the cube, 3 ahead of the camera, covers pixels 32
// to 64 across and 48 to 64 down; the one behind it, 9 ahead, 80 to 120
// across and 40 to 88 down, and reaches past the cube's right edge.
struct Quad {
	float distance;
	float left, right, top, bottom;  // pixels
};
constexpr Quad FRONT = {3.0f, 32, 64, 48, 64};
constexpr Quad BEHIND = {9.0f, 80, 120, 40, 88};

// Where the particle in front must show ('#': at least 90 % of the cell's
// pixels in its colour) and must not ('.': at most 10 %), in cells of 8 x 8.
const char* const GOLDEN_MASK[] = {
    "................", "................", "................", "................",
    "................", "................", "....####........", "....####........",
    "................", "................", "................", "................",
    "................", "................", "................", "................",
};

constexpr float CUBE_COLOR[4] = {0.9f, 0.3f, 0.1f, 1.0f};

bool green(const uint8_t* p) { return p[1] > 200 && p[0] < 60 && p[2] < 60; }
bool blue(const uint8_t* p) { return p[2] > 200 && p[0] < 60 && p[1] < 60; }
bool cube_colored(const uint8_t* p) { return std::abs(int(p[0]) - 230) < 8 && std::abs(int(p[1]) - 77) < 8 && p[2] < 40; }
bool black(const uint8_t* p) { return p[0] < 8 && p[1] < 8 && p[2] < 8; }

// Pixels a unit spans `distance` ahead of the scene's camera.
float pixels_per_unit(float distance)
{
	return SIZE * 0.5f / (distance * std::tan(datagen::SCENE_CAMERA_FOV * 0.5f));
}

// The centre a quad's particle stands at, and its size.
Vector3 centre_of(const Quad& q)
{
	const float s = pixels_per_unit(q.distance);
	return {((q.left + q.right) * 0.5f - SIZE * 0.5f) / s, q.distance, (SIZE * 0.5f - (q.top + q.bottom) * 0.5f) / s};
}

std::array<float, 2> size_of(const Quad& q)
{
	const float s = pixels_per_unit(q.distance);
	return {(q.right - q.left) / s, (q.bottom - q.top) / s};
}

bool inside(const Quad& q, float x, float y, float margin)
{
	return x > q.left + margin && x < q.right - margin && y > q.top + margin && y < q.bottom - margin;
}

// A cloud of one particle drawn as a billboard of the quad's size in a colour
// of its own: records of the centre, the size and the vertex colour.
datagen::ParticleCloudDesc billboard_cloud(const Quad& q, std::array<float, 3> rgb)
{
	datagen::ParticleCloudDesc c;
	c.capacity = 4;
	c.channels = {{"position", 16}, {"age", 4}, {"life", 4}};
	c.position_channel = "position";
	const datagen::ParticleLayout l = c.layout();
	const datagen::ParticleWords color =
	    datagen::particle_color_fields(l["age"], l["life"], datagen::particle_flat_curve(1.0f),
	                                   datagen::particle_vector3_curve({rgb}), 20u, datagen::PARTICLE_NONE);
	const std::array<float, 2> size = size_of(q);
	c.visualizers = {datagen::billboard_visualizer(
	    {{datagen::VC_POSITION, datagen::CT_FLOAT3}, {datagen::VC_TEXCOORD, datagen::CT_FLOAT2, 7},
	     {datagen::VC_COLOR, datagen::CT_UBYTE4}},
	    0, false,
	    {datagen::particle_operator(0, {l["position"], 0u}), datagen::particle_operator(1, {size[0], 12u, 0u}),
	     datagen::particle_operator(1, {size[1], 12u, 1u}), datagen::particle_operator(4, color)})};
	return c;
}

void place(Cloud& c, const Vector3& p)
{
	c.n = c.draw_n = 1;
	Particles view(c, 1);
	const datagen::ParticleLayout l = billboard_cloud(FRONT, {0, 0, 0}).layout();
	ParticlesVector4I(view, l["position"])[0] = vector4i(p.x, p.y, p.z, 0.0f);
	ParticlesFloat(view, l["age"])[0] = 0.5f;
	ParticlesFloat(view, l["life"])[0] = 1.0f;
}

class BillboardDrawing : public test::LavapipeFrame {
protected:
	void TearDown() override
	{
		if (executor) {
			run([&](RenderResourceContext* rrc) {
				if (system)
					system->dealloc_resources(rrc);
				mesh_geometry::unload_render_resources(geometry.get(), rrc);
				if (depth)
					rrc->dealloc_render_target(depth.get());
			});
			system.reset();
			if (cube_material)
				cube_material->shader().release();
			cube_material.reset();
			world.reset();
			rm.reset();
			loader.reset();
			if (waiting_queues)
				shutdown_global_waiting_queue_resource_pool(memory_globals::default_allocator());
			for (auto& l : libraries)
				remove_all(*l);
			platform::gnm::wait_for_gpu_idle();
		}
		geometry.reset();
		libraries.clear();
		test::LavapipeFrame::TearDown();
	}

	// Every shader and template of the library, drawn in `layer` of the
	// configuration (1 the scene, 2 what is drawn over it).
	void add_all(const datagen::ShaderLibraryRecord& record, unsigned layer)
	{
		libraries.push_back(std::make_unique<ShaderLibrary>(a, a));
		ShaderLibrary& library = *libraries.back();
		test::read_record(datagen::shader_library(record), library);
		library.patch_device_data();
		for (ShaderData& s : library.shaders())
			s.passes[0].sort_keys[0] = (uint64_t(layer) << 55) | 1;
		shaders->add_shaders_and_templates(library.templates().begin(), library.templates().size(),
		                                   library.shaders().begin(), library.shaders().size(), nullptr);
	}
	void remove_all(ShaderLibrary& library)
	{
		shaders->remove_shaders(library.shaders().begin(), library.shaders().size());
		shaders->remove_shader_templates(library.templates().begin(), library.templates().size());
	}

	RenderTarget* make_depth_target()
	{
		depth = test::depth_stencil_target(SIZE);
		run([&](RenderResourceContext* rrc) { rrc->alloc_render_target(depth.get()); });
		return depth.get();
	}

	// The scene's cube where the scene puts it, leaning its top towards the camera.
	Matrix4x4 cube_world() const
	{
		const float c = std::cos(datagen::SCENE_CUBE_PITCH), s = std::sin(datagen::SCENE_CUBE_PITCH);
		Matrix4x4 m = matrix4x4_identity();
		m.v[5] = c;
		m.v[6] = s;
		m.v[9] = -s;
		m.v[10] = c;
		set_translation(m, {0, datagen::SCENE_CUBE_DISTANCE, 0});
		return m;
	}

	void draw_cube(RenderContext* rc, RenderCamera& camera)
	{
		RenderJob job(a);
		job.resources.push_back(geometry->vertex_stream);
		job.resources.push_back(geometry->vertex_declaration);
		job.resources.push_back(geometry->index_stream);
		const MeshGeometry::BatchRange& range = geometry->batch_ranges[0];
		job.batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, 0, range.size, 3 * range.start, 0);
		const ShaderTemplate::Context& sc = cube_material->shader().context(rc->shader_context());
		ASSERT_NE(nullptr, sc.shader);
		void* data = rc->render(job, sc, 0, 0, 0.5f);
		ASSERT_NE(nullptr, data);
		ShaderResources block = *sc.resources;
		block.data = data;
		shader_pass_branching::Flags no_branch = 0;
		shader_helper::ObjectVariableBinder::Context c;
		c.device = device.get();
		c.resources = &block;
		c.material = cube_material.get();
		c.resource_set = resources.get();
		c.bv = &geometry->bounding_volume;
		c.branch_key = &no_branch;
		c.world = c.last_world = cube_world();
		c.view = camera.view();
		c.proj = camera.projection();
		sc.shader->object_variable_binder().update(c);
	}

	std::vector<std::unique_ptr<ShaderLibrary>> libraries;
	std::unique_ptr<RenderTarget> depth;
	std::unique_ptr<MeshGeometry> geometry;
	std::unique_ptr<RenderMaterial> cube_material;
	bool waiting_queues = false;
	std::unique_ptr<ResourceLoader> loader;
	std::unique_ptr<ResourceManager> rm;
	std::unique_ptr<RenderWorld> world;
	std::unique_ptr<test::ParticleEffect> effect;
	std::unique_ptr<ParticleSystem> system;
	EventStream external{memory_globals::default_allocator()};
	CriticalSection cs;
	RenderMeshDatabase meshes{memory_globals::default_allocator()};
	CollisionCache cache{memory_globals::default_allocator()};
};

}  // namespace billboard_drawing_test

using namespace billboard_drawing_test;

TEST_F(BillboardDrawing, a_billboard_in_front_of_the_cube_covers_its_mask_and_one_behind_shows_only_past_the_cube)
{
	open(SIZE);
	if (IsSkipped() || HasFatalFailure())
		return;
	add_all(datagen::depth_mesh_library("opaque"), 1);
	add_all(datagen::billboard_library("transparent"), 2);
	geometry = std::make_unique<MeshGeometry>(a);
	test::read_mesh_record(datagen::mesh_geometry_record(datagen::cube_geometry(datagen::SCENE_CUBE_HALF_SIZE)), *geometry);
	run([&](RenderResourceContext* rrc) { mesh_geometry::load_render_resources(geometry.get(), rrc); });
	cube_material = std::make_unique<RenderMaterial>(a);
	ASSERT_TRUE(shaders->init_shader_template(IdString32("depth_mesh"), &cube_material->shader()));
	shader_helper::set_vector4(cube_material->shader(), IdString32("color"),
	                           Vector4{CUBE_COLOR[0], CUBE_COLOR[1], CUBE_COLOR[2], CUBE_COLOR[3]});
	RenderTarget* depth_target = make_depth_target();

	// The effect: the green particle in front, the blue one behind.
	datagen::ParticleEffectDesc e = test::one_cloud(billboard_cloud(FRONT, {0, 255, 0}));
	e.clouds.push_back(billboard_cloud(BEHIND, {0, 0, 255}));
	effect = std::make_unique<test::ParticleEffect>(e);
	// The render world is made over a resource manager, whose loader waits on semaphores.
	init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
	waiting_queues = true;
	loader = std::make_unique<ResourceLoader>(*threading->manager, nullptr);
	rm = std::make_unique<ResourceManager>(*loader);
	world = std::make_unique<RenderWorld>(a, *shaders, *jobs, *rm);
	run([&](RenderResourceContext* rrc) {
		system = std::make_unique<ParticleSystem>(a, effect->resource(), matrix4x4_identity(), 1, rrc, nullptr,
		                                          world.get(), external, cs, meshes, cache, IdString64("fx/sample"));
	});
	ASSERT_EQ(2u, system->num_billboards());
	place(system->cloud(0), centre_of(FRONT));
	place(system->cloud(1), centre_of(BEHIND));

	// One frame through the scene's camera: black, depth at the far plane,
	// the cube, then the effect.
	CameraData cd = {};
	cd.near_range = datagen::SCENE_CAMERA_NEAR;
	cd.far_range = datagen::SCENE_CAMERA_FAR;
	cd.vertical_fov = datagen::SCENE_CAMERA_FOV;
	cd.type = CameraData::PERSPECTIVE_PROJECTION;
	RenderCamera camera(cd, matrix4x4_identity());
	camera.update(SIZE, SIZE, -1);
	RenderContext* rc = cleared_context();
	rc->begin_state_command(1);
	rc->set_depth_stencil_target(depth_target, 0, 0);
	rc->clear(RenderContext::CLEAR_DEPTH);
	rc->end_state_command();
	draw_cube(rc, camera);
	if (HasFatalFailure())
		return;
	system->render(rc, &camera, &camera, *device, *resources, 0, nullptr, false);
	dispatch(rc);

	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> rgb = test::present_png(*device, w, h);
	EXPECT_EQ(0u, executor->refused());
	EXPECT_EQ(3u, executor->draws());
	ASSERT_EQ(SIZE, w);
	ASSERT_EQ(SIZE, h);
	const std::vector<std::string> cells = test::cells_of(rgb, w, h, CELL, green);
	for (uint32_t cy = 0; cy < SIZE / CELL; ++cy)
		EXPECT_EQ(GOLDEN_MASK[cy], cells[cy]) << "cell row " << cy;

	// Pixel by pixel, away from the edges: the front particle wherever it is;
	// the cube wherever it is seen and the front particle is not, the one
	// behind included; the one behind past the cube's outline; black elsewhere.
	using namespace sample_scene::sample_scene_mask_internal;
	const std::vector<sample_scene::FramePoint> hull = silhouette(w, h, sample_scene::scene_cube());
	unsigned cube = 0, behind = 0, wrong = 0, hidden = 0;
	for (uint32_t y = 0; y < h; ++y) {
		for (uint32_t x = 0; x < w; ++x) {
			const float px = x + 0.5f, py = y + 0.5f;
			const float in_cube = inside_by(hull, {px, py});
			const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
			bool ok = true;
			if (inside(FRONT, px, py, 1.0f)) {
				ok = green(p);
			} else if (inside(FRONT, px, py, -1.0f)) {
				continue;
			} else if (in_cube > 2.5f) {
				ok = cube_colored(p);
				++cube;
				hidden += inside(BEHIND, px, py, 1.0f);
			} else if (in_cube > -2.5f) {
				continue;
			} else if (inside(BEHIND, px, py, 1.0f)) {
				ok = blue(p);
				++behind;
			} else if (!inside(BEHIND, px, py, -1.0f)) {
				ok = black(p);
			}
			wrong += !ok;
		}
	}
	EXPECT_EQ(0u, wrong);
	EXPECT_GT(cube, 1000u);
	EXPECT_GT(hidden, 200u) << "the particle behind reaches behind the cube";
	EXPECT_GT(behind, 400u);
}
