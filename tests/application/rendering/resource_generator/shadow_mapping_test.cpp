// Shadow rendering of a light: the casters a light camera sees, culled and
// recorded in chunks of 128 into contexts of their own, the objects too small
// to matter, and what the light forms record for spot, omni and directional
// lights (targets, clears, markers, keys and the shadow-map matrix).

#include "application/rendering/resource_generator/cascaded_shadow_mapping.h"
#include "application/rendering/resource_generator/shadow_mapping.h"
#include "application/world/render_world.h"
#include "engine/culling/culling_statistics.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "engine/scene/renderable.h"
#include "engine/scene/scene_graph.h"
#include "foundation/thread/job.h"
#include "foundation/thread/job_manager.h"
#include "tests/application/rendering/resource_generator/resource_generator_support.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/application/world/world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

using namespace kelvaron;
using test::LoggedPlug;
using test::RenderWorldPair;

namespace shadow_mapping_test {

// Bit 55 equals the sort key both fixtures give their only layer. The two bits at 46 sit well
// above the bits the light tests OR in at 36: the largest value used there is 9, which ends at bit
// 39, so those ORs leave KEY's own bits unchanged.
constexpr uint64_t KEY = (1ull << 55) | (3ull << 46);

// A camera at `world` looking along its y axis: fov 1 rad, aspect 1.
RenderCamera light_camera(const Matrix4x4& world = matrix4x4_identity())
{
	RenderCamera c(CameraData{0.1f, 100.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION}, world);
	c.update(1.0f, 1.0f, 1.0f);
	return c;
}

using test::culling_counters;

// A booted renderer's world whose scene graph places the plugs that cast
// shadows; the light camera is at the origin looking along +y.
class ShadowCasters : public testing::Test {
protected:
	// Node 0 ahead of the light, 1 behind it, 2 a wall ahead, 3 behind the
	// wall, 4 beside what the wall hides.
	static constexpr int NODES = 5;

	ShadowCasters()
	    : pair(booted), graph(NODES), output(pair.allocator), lc(pair.allocator), rrs(pair.allocator),
	      stats(pair.allocator), scratch(pair.allocator), light(light_camera())
	{
		// The light's half angle is 0.5 rad, so at y = 20 the view reaches about 20 * tan(0.5) =
		// 10.9 to each side. A box of half size 0.5 on node 4 ends at x = 8.5 and is still in
		// view, so only occlusion could remove it.
		const Vector3 at[NODES] = {{0, 10, 0}, {0, -10, 0}, {0, 5, 0}, {0, 20, 0}, {8, 20, 0}};
		for (int i = 0; i < NODES; ++i) {
			Matrix4x4 m = matrix4x4_identity();
			set_translation(m, at[i]);
			graph.set_world_and_local(i, m);
			// The second handle value is 0 for now, as graph.render_handle is read only after the
			// graph has been created and applied. The loop further down overwrites each entry in
			// place.
			nodes.emplace_back(i, 0u);
		}
		pair.wri.create(graph);
		pair.apply();
		for (int i = 0; i < NODES; ++i)
			nodes[i] = RenderSceneGraph::Handle(i, graph.render_handle);
		Layer layer{};
		layer.sort_key = 1ull << 55;
		lc.layers.push_back(layer);
		lc.layer_config_index = 0;
	}
	// Plugs point at nodes of the graph, so they are destroyed and that is applied before the
	// graph itself goes. Contexts still held in output are given back to the device first.
	~ShadowCasters() override
	{
		for (RenderContext* rc : output)
			pair.ri.device()->release_context(rc);
		for (RenderPlugInterface& t : tables)
			pair.wri.destroy(t);
		pair.apply();
		pair.wri.destroy(graph);
	}

	// A plug on `node` with a box of +-half, cast into the shadow lists by `flags`.
	LoggedPlug& plug(int node, uint32_t flags, float half = 1.0f)
	{
		plugs.emplace_back();
		LoggedPlug& p = plugs.back();
		p.flags = flags;
		// The radius has to enclose the box: its half diagonal is half * sqrt(3), about 1.73 *
		// half, and 1.8 leaves a little margin.
		p.bv = BoundingVolume{{-half, -half, -half}, {half, half, half}, half * 1.8f};
		p.node = &nodes[node];
		// Each entry of tables belongs to the plug added in the same call. The destructor needs
		// only the tables to destroy the plugs.
		tables.push_back(LoggedPlug::table(true));
		// Tests call pair.apply() after their last plug and before rendering, so that the render
		// world's lists hold the new plugs.
		pair.wri.create(tables.back(), &p);
		return p;
	}

	// The result points into the fixture and owns nothing. Every IO made here shares one output
	// and one stats object, so contexts from a second run are appended to those of the first until
	// the test releases and clears them.
	ResourceGeneratorIO io()
	{
		ResourceGeneratorIO r;
		r.device = pair.ri.device();
		r.job_manager = booted.app->job_manager();
		r.output = &output;
		r.resource_set = &rrs;
		r.layer_config = &lc;
		r.world = &pair.rw;
		r.cull_camera = &light;
		r.shader_manager = &pair.ri.shader_manager();
		r.culling_stats = &stats;
		return r;
	}

	void render(bool occlusion = false)
	{
		ResourceGeneratorIO r = io();
		// The chunks' resource contexts go to the device from this thread.
		pair.ri.wait_until_idle();
		shadow_mapping::render_shadows(KEY, &light, &light, r, vector2(512.0f, 512.0f), true, occlusion, scratch);
	}

	// The counters in the plugs add up over runs. A test that renders twice has to reset them or
	// compare with the value from before.
	unsigned drawn() const
	{
		unsigned n = 0;
		for (const LoggedPlug& p : plugs)
			n += p.renders;
		return n;
	}

	// Members are built in declaration order, whatever the initialiser list says: booted must
	// precede pair, and pair must precede everything that takes pair.allocator.
	test::BootedRenderer booted;
	RenderWorldPair pair;
	SceneGraph graph;
	// Deques keep references valid while elements are added at the back. The plugs hold pointers
	// into nodes, and the render world is given the address of each LoggedPlug, so a vector that
	// reallocates would leave those pointers dangling.
	std::deque<RenderSceneGraph::Handle> nodes;
	std::deque<LoggedPlug> plugs;
	std::deque<RenderPlugInterface> tables;
	Vector<RenderContext*> output;
	LayerConfiguration lc;
	RenderResourceSet rrs;
	culling::CullingStatistics stats;
	Array<culling::Object> scratch;
	RenderCamera light;
};

TEST_F(ShadowCasters, three_hundred_casters_record_in_chunks_of_128_into_contexts_after_the_output)
{
	// 300 casters split into chunks of 128, 128 and 44, which gives three contexts and three
	// contribution counters.
	for (int i = 0; i < 300; ++i)
		plug(0, renderable::SHADOW_CASTER);
	pair.apply();
	ASSERT_EQ(300u, pair.rw.cullable_shadow_casters().objects().size());
	// A context that is already in the output shows that the chunks' contexts are appended behind
	// it and do not replace it.
	RenderContext* before = pair.ri.device()->new_context();
	output.push_back(before);

	render();

	ASSERT_EQ(4u, output.size()) << "what the output held, then one context per chunk";
	EXPECT_EQ(before, output[0]);
	const unsigned shadow_caster = pair.ri.shader_manager().context_id(IdString32("shadow_caster"));
	// The loop starts at 1 because output[0] is the context made by the test, not one of the
	// chunks'.
	for (unsigned i = 1; i < 4; ++i)
		EXPECT_EQ(shadow_caster, output[i]->shader_context());
	EXPECT_EQ(300u, drawn());
	for (const LoggedPlug& p : plugs) {
		EXPECT_EQ(KEY, p.last_sort_key);
		EXPECT_EQ(&light, p.last_camera);
	}
	// The first three counters are recorded once per call. The contribution counter comes once per
	// chunk, even when its value is 0.
	const std::vector<std::pair<std::string, uint32_t>> expected = {
	    {"SC Total: ", 300},
	    {"SC Survived VFC:", 300},
	    {"SC Survived Occl:", 300},
	    {"Contribution Culled Shadow Casters", 0},
	    {"Contribution Culled Shadow Casters", 0},
	    {"Contribution Culled Shadow Casters", 0},
	};
	EXPECT_EQ(expected, culling_counters(stats));
}

TEST_F(ShadowCasters, casters_the_light_does_not_see_start_no_job_and_add_no_context)
{
	for (int i = 0; i < 5; ++i)
		plug(1, renderable::SHADOW_CASTER);
	plug(0, renderable::VIEWPORT_VISIBLE);  // not a caster at all
	pair.apply();

	render();

	EXPECT_TRUE(output.empty());
	EXPECT_EQ(0u, drawn());
	// The total is 5 and not 6, as the plug that is merely visible in the viewport never enters
	// the caster list. There is no contribution entry, because without survivors no chunk runs.
	const std::vector<std::pair<std::string, uint32_t>> expected = {
	    {"SC Total: ", 5}, {"SC Survived VFC:", 0}, {"SC Survived Occl:", 0}};
	EXPECT_EQ(expected, culling_counters(stats));
}

TEST_F(ShadowCasters, casters_behind_an_occluder_are_not_drawn_and_only_the_survivors_count)
{
	// A wall at 5 before six casters at 20; four more beside them, in view.
	plug(2, renderable::OCCLUDER, 1.5f);
	for (int i = 0; i < 6; ++i)
		plug(3, renderable::SHADOW_CASTER, 0.5f);
	for (int i = 0; i < 4; ++i)
		plug(4, renderable::SHADOW_CASTER, 0.5f);
	pair.apply();

	render(true);

	unsigned hidden = 0, beside = 0;
	// plugs[0] is the wall, 1 to 6 stand behind it and 7 to 10 beside it. The wall has no
	// SHADOW_CASTER flag, which is why 10 casters and not 11 survive the view frustum.
	for (size_t i = 1; i < plugs.size(); ++i)
		(i <= 6 ? hidden : beside) += plugs[i].renders;
	EXPECT_EQ(0u, hidden);
	EXPECT_EQ(4u, beside);
	const std::vector<std::pair<std::string, uint32_t>> c = culling_counters(stats);
	ASSERT_GE(c.size(), 3u);
	EXPECT_EQ((std::pair<std::string, uint32_t>{"SC Survived VFC:", 10}), c[1]);
	EXPECT_EQ((std::pair<std::string, uint32_t>{"SC Survived Occl:", 4}), c[2]);

	// Without occlusion culling every caster in view is drawn.
	for (LoggedPlug& p : plugs)
		p.renders = 0;
	// The second run appends to the same output, so the first run's contexts are released and the
	// list emptied before it. The statistics are not reset, and nothing reads them after this
	// point.
	for (RenderContext* rc : output)
		pair.ri.device()->release_context(rc);
	output.clear();
	render(false);
	EXPECT_EQ(10u, drawn());
}

TEST_F(ShadowCasters, objects_of_at_most_four_pixels_each_way_are_skipped_and_counted)
{
	// On a 1024 x 1024 target one pixel is 1/512 of normalised device space.
	struct Row {
		float min_x, max_x, min_y, max_y;
		uint32_t flag;
		bool drawn;
	};
	// Normalised device space spans 2 units over 1024 pixels. 1/512 is a power of two, so 4 * PX
	// is exact in float and the 4 x 4 row lies precisely on the limit: a size equal to the limit
	// is still skipped.
	constexpr float PX = 1.0f / 512.0f;
	constexpr uint32_t SEEN = culling::VISIBLE | culling::PASSED_CULLING;
	// The two rows that start at -3 carry one flag of SEEN each, so either flag alone makes an
	// object count as seen. The second of them is 1026 pixels wide unclamped (2 + 2 * PX, times
	// 512) and would be drawn; cut off at -1 it is 2 wide and is skipped.
	const Row rows[] = {
	    {0, 4 * PX, 0, 3 * PX, SEEN, false},                  // 4 x 3: skipped
	    {0, 4.5f * PX, 0, 1 * PX, SEEN, true},                // wider than 4: drawn
	    {0, 1 * PX, 0, 5 * PX, SEEN, true},                   // taller than 4: drawn
	    {0, 4 * PX, 0, 4 * PX, SEEN, false},                  // 4 x 4: skipped
	    {0, PX, 0, PX, SEEN | culling::ALWAYS_VISIBLE, true},  // always drawn
	    {-3.0f, -1.0f + 2 * PX, 0, 0.5f, culling::VISIBLE, true},  // only its part in view counts: 2 x 128
	    {-3.0f, -1.0f + 2 * PX, 0, 2 * PX, culling::PASSED_CULLING, false},  // clamped to 2 x 2
	    {0, 0.5f, 0, 0.5f, 0, false},                         // culled: neither drawn nor counted
	};
	constexpr unsigned N = sizeof(rows) / sizeof(rows[0]);
	std::deque<LoggedPlug> logged(N);
	std::vector<RenderPlug> plugs_of(N);
	std::vector<void*> table(N);
	std::vector<culling::Object> objects(N);
	for (unsigned i = 0; i < N; ++i) {
		plugs_of[i] = RenderPlug{LoggedPlug::table(false), 0, &logged[i]};
		// Object i gets id i, which is also the index of its plug in this table, so the two loops
		// over rows can match results to rows by position.
		table[i] = &plugs_of[i];
		// Clears every field that the lines below don't set. The cast to void* tells the compiler
		// that overwriting the object's bytes is intended.
		memset(static_cast<void*>(&objects[i]), 0, sizeof(culling::Object));
		objects[i].type = RenderPlugInterface::TYPE;
		objects[i].id = i;
		objects[i].visibility_flag = rows[i].flag;
		// The order changes here: a Row lists both x bounds and then both y bounds, while the
		// extents hold the minimum corner followed by the maximum corner.
		objects[i].screen_extents_ndc = vector4i(rows[i].min_x, rows[i].min_y, rows[i].max_x, rows[i].max_y);
	}
	// The 1024 x 1024 size has to agree with PX above, and the 4 x 4 vector behind it is the limit
	// in pixels that the rows probe.
	shadow_mapping::RenderConstants constants{&light,
	                                          &light,
	                                          nullptr,
	                                          &pair.rw,
	                                          pair.ri.device(),
	                                          &rrs,
	                                          KEY,
	                                          1.0f,
	                                          booted.app->job_manager(),
	                                          nullptr,
	                                          vector2(1024.0f, 1024.0f),
	                                          vector2(4.0f, 4.0f),
	                                          &stats};
	RenderContext* rc = pair.ri.device()->new_context();
	output.push_back(rc);
	RenderResourceContext* rrc = nullptr;
	Job job("render_kernel");
	job.set_kernel(&shadow_mapping::render_world_kernel);
	job.set_count(N);
	job.set_input(0, objects.data(), N);
	job.set_inline_constant(1, &constants);
	job.set_inline_constant(2, table.data());
	// The per-chunk arrays hold a single entry, so all N rows must run as one chunk. That is also
	// why one contribution counter is expected at the end.
	job.set_per_chunk_data(3, &rc, 1);
	job.set_per_chunk_data(4, &rrc, 1);
	job.set_inline_constant(5, static_cast<void*>(nullptr));
	JobManager& jobs = *booted.app->job_manager();
	// The job works on locals of this test through pointers, so it must have finished before they
	// are read or go out of scope.
	jobs.wait(jobs.run_job(job, slice_settings(1, N, 1)));

	unsigned skipped = 0;
	for (unsigned i = 0; i < N; ++i) {
		EXPECT_EQ(rows[i].drawn ? 1u : 0u, logged[i].renders) << "row " << i;
		// Counts rows that were seen but not drawn: the 4 x 3, the 4 x 4 and the clamped 2 x 2
		// row, so 3. The last row has no flag set and is left out.
		skipped += (rows[i].flag & SEEN) && !rows[i].drawn;
	}
	const std::vector<std::pair<std::string, uint32_t>> expected = {{"Contribution Culled Shadow Casters", skipped}};
	EXPECT_EQ(expected, culling_counters(stats));
}

TEST_F(ShadowCasters, a_cascade_slice_draws_its_casters_from_a_camera_snapped_to_the_texels_of_its_rectangle)
{
	// A slice of the top right quarter of a 2048 x 2048 target: 1024 x 1024
	// texels. The caster ahead of the view is drawn through the slice's light
	// camera, which stands a whole number of those texels from the origin
	// along its right and up axes, whichever way the view has moved.
	RenderTarget depth(RenderResource::RENDER_TARGET);
	depth.format.width = depth.format.height = 2048;
	depth.format.mip_levels = depth.format.layers = 1;
	rrs.register_external(IdString32("depth"), &depth);
	LoggedPlug& caster = plug(0, renderable::SHADOW_CASTER);
	pair.apply();
	test::Config config("m = { light_direction = \"sun\" slices = [ { depth_start = 0 depth_end = 30 output = \"depth\" "
	                    "viewport = [0.5, 0, 0.5, 0.5] } ] }");
	resource_generator::CascadedShadowMapping cascades(pair.allocator);
	cascades.load(config["m"]);
	// The offsets are deliberately uneven, so a camera that simply followed the view would be
	// unlikely to land on whole texels.
	const Vector3 moves[] = {{0, 0, 0}, {0.37f, -1.21f, 0.05f}, {13.7f, 2.2f, -0.9f}};
	for (const Vector3& move : moves) {
		Matrix4x4 at = matrix4x4_identity();
		translation(at) = move;
		light.set_world(at);
		light.update(1.0f, 1.0f, 1.0f);
		ResourceGeneratorIO r = io();
		pair.ri.wait_until_idle();
		uint32_t index = 1;
		// The same caster is drawn again for every move, so the test checks for one more render
		// than before.
		const unsigned before = caster.renders;
		cascades.render_cascaded_shadows(KEY, index, cascades.slices(), normalize(Vector3{0.2f, 0.3f, -1.0f}), r);
		ASSERT_EQ(before + 1, caster.renders) << move.x;
		const CameraData& cd = caster.last_camera_data;
		EXPECT_EQ(CameraData::ORTHOGRAPHIC_PROJECTION, cd.type);
		// World size of one texel: the width of the orthographic view over the 1024 texels of the
		// slice. With a width of 20.48 a texel is 0.02; a camera 1.5 along an axis stands at 75
		// texels and passes, one at 1.51 stands at 75.5 and fails.
		const float texel = (cd.max_x - cd.min_x) / 1024.0f;
		const Matrix4x4& world = caster.last_camera_world;
		// The y axis is left out because the camera looks along it: moving that way does not shift
		// the texel grid sideways.
		for (const Vector3& axis : {x_axis(world), z_axis(world)}) {
			const float texels = dot(translation(world), axis) / texel;
			EXPECT_NEAR(std::round(texels), texels, 0.02f) << move.x;
		}
		for (RenderContext* rc : output)
			pair.ri.device()->release_context(rc);
		output.clear();
	}
}

TEST(ShadowMapping, the_scale_offset_matrix_maps_clip_space_onto_its_rectangle_of_texture_space)
{
	// Clip space has y up and texture space has v down, so u = x + w * (clip.x + 1) / 2 and v = y
	// + h * (1 - clip.y) / 2. For the rectangle {0.5, 0, 0.5, 0.5}, clip (1, -1) gives u = 0.5 +
	// 0.5 * 1 = 1 and v = 0 + 0.5 * 1 = 0.5.
	struct Row {
		float x, y, w, h;
		Vector3 clip;
		float u, v;
	};
	const Row rows[] = {
	    {0, 0, 1, 1, {-1, 1, 0}, 0, 0},      {0, 0, 1, 1, {1, -1, 0}, 1, 1},
	    {0, 0, 1, 1, {0, 0, 0}, 0.5f, 0.5f}, {0.5f, 0, 0.5f, 0.5f, {-1, 1, 0}, 0.5f, 0},
	    {0.5f, 0, 0.5f, 0.5f, {1, -1, 0}, 1, 0.5f},
	};
	for (const Row& r : rows) {
		const Vector3 t = transform(shadow_mapping::scale_offset_matrix(r.x, r.y, r.w, r.h), r.clip);
		EXPECT_FLOAT_EQ(r.u, t.x) << r.x << " " << r.y;
		EXPECT_FLOAT_EQ(r.v, t.y) << r.x << " " << r.y;
	}
}

TEST(ShadowMapping, each_cube_face_looks_along_its_axis_and_all_share_one_handedness)
{
	const Vector3 forward[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
	for (unsigned f = 0; f < 6; ++f) {
		// The faces are mirrored against an ordinary basis. For the identity matrix cross(z, y) is
		// (-1, 0, 0) while x is (1, 0, 0), so it would fail the handedness check below.
		const Matrix4x4 m = shadow_mapping::cube_face_world(f, Vector3{1, 2, 3});
		EXPECT_EQ(forward[f], y_axis(m)) << f;
		EXPECT_EQ((Vector3{1, 2, 3}), translation(m));
		// Every face has the same handedness (right = up x forward), as a cube
		// map's faces are read.
		EXPECT_EQ(x_axis(m), cross(z_axis(m), y_axis(m))) << f;
	}
}

// The light forms on the recording test device, in a world without casters:
// what the light's own context records.
class LightShadows : public test::GeneratorFixture {
protected:
	LightShadows()
	    : world_services(1), world(test::heap(), *manager, world_services.jobs, world_services.rm),
	      scratch(test::heap()), camera(light_camera())
	{
		// Added after the base fixture's three targets, so targets.back() is this one in every
		// test here. Its six layers take the six faces of an omni light.
		target("cube", 512, 512, 1, 6);
	}

	ResourceGeneratorIO view_io()
	{
		ResourceGeneratorIO r = io();
		r.world = &world;
		r.job_manager = &world_services.jobs;
		r.cull_camera = &camera;
		return r;
	}

	// The identity transform puts the light at the origin looking along +y, as light_camera does.
	// init fills the fields that are not set here, and cone is the full angle in radians.
	RenderLight light(LightData::Type type, float cone = 1.0f)
	{
		LightData ld;
		init(ld);
		ld.type = type;
		ld.falloff_end = 10.0f;
		ld.spot_angle_end = cone;
		ld.flags = LightData::CAST_SHADOWS;
		return RenderLight(ld, matrix4x4_identity());
	}

	// The packages of the dispatched frame's state commands, by key.
	std::vector<std::pair<uint64_t, std::vector<std::string>>> state_commands() const
	{
		// Reads the last dispatched frame, so dispatch() has to come first. Commands without the
		// state flag are passed over, and the rest keep their execution order.
		std::vector<std::pair<uint64_t, std::vector<std::string>>> out;
		for (const test::TestRenderDevice::ExecutedCommand& c : device.frame()) {
			if (!(c.command_flags & RenderContext::STATE_COMMAND))
				continue;
			std::vector<std::string> names;
			for (const test::TestRenderDevice::Package& p : c.packages)
				names.push_back(test::render_package_name(p.type));
			out.emplace_back(c.sort_key, names);
		}
		return out;
	}

	// world is constructed from the jobs and resource manager of world_services, so this member
	// has to stay declared ahead of it.
	test::WorldServices world_services;
	RenderWorld world;
	Array<culling::Object> scratch;
	RenderCamera camera;
};

TEST_F(LightShadows, an_omni_light_records_six_faces_under_six_keys_and_pushes_its_marker_once)
{
	RenderLight omni = light(LightData::OMNI);
	ResourceGeneratorIO r = view_io();
	// Faces 0 to 5 get the values 4 to 9 at bit 36. The keys rise with the face, so execution
	// order is face order, which the checks on keys and slices rely on.
	uint64_t keys[6];
	for (unsigned f = 0; f < 6; ++f)
		keys[f] = KEY | (uint64_t(4 + f) << 36);
	// An omni light takes no matrix here, and the marker name passed in is not used: the marker
	// checked below is called "deferred_shadow_casters".
	shadow_mapping::render_shadows(keys, *targets.back(), omni, r, nullptr, "ignored", scratch);
	ASSERT_EQ(1u, output.size()) << "no casters: only the light's own context";
	dispatch();

	const std::vector<std::pair<uint64_t, std::vector<std::string>>> commands = state_commands();
	ASSERT_EQ(6u, commands.size());
	unsigned pushes = 0;
	for (unsigned f = 0; f < 6; ++f)
		EXPECT_EQ(keys[f], commands[f].first) << f;
	std::vector<unsigned> slices;
	for (const test::TestRenderDevice::ExecutedCommand& c : device.frame()) {
		for (const test::TestRenderDevice::Package& p : c.packages) {
			if (p.type == RenderContext::MARKER) {
				const RenderContext::MarkerMessage m = p.as<RenderContext::MarkerMessage>();
				// The marker goes under the first face's key only, so it is pushed before the work
				// of the other five faces.
				EXPECT_EQ(keys[0], c.sort_key);
				EXPECT_STREQ("deferred_shadow_casters", m.name);
				EXPECT_EQ(unsigned(RenderContext::MarkerMessage::PUSH), m.operation);
				++pushes;
			}
			if (p.type == RenderContext::SET_DEPTH_STENCIL_TARGET)
				slices.push_back(p.as<RenderContext::SetDepthStencilTargetMessage>().surface_info.slice);
			if (p.type == RenderContext::CLEAR) {
				EXPECT_EQ(RenderContext::CLEAR_DEPTH, p.as<RenderContext::ClearMessage>().flags);
			}
		}
	}
	EXPECT_EQ(1u, pushes);
	EXPECT_EQ((std::vector<unsigned>{0, 1, 2, 3, 4, 5}), slices);
}

TEST_F(LightShadows, a_directional_light_records_nothing_but_still_appends_its_context)
{
	RenderLight sun = light(LightData::DIRECTIONAL);
	ResourceGeneratorIO r = view_io();
	uint64_t key = KEY;
	// An identity matrix goes in and must come out the same, so a directional light leaves the
	// caller's matrix untouched.
	Matrix4x4 m = matrix4x4_identity();
	shadow_mapping::render_shadows(&key, *targets.back(), sun, r, &m, "sun", scratch);
	ASSERT_EQ(1u, output.size());
	EXPECT_TRUE(output[0]->commands().empty());
	EXPECT_EQ(matrix4x4_identity(), m);
}

TEST_F(LightShadows, a_spot_light_binds_clears_and_marks_its_map_and_gives_the_texture_space_matrix)
{
	RenderLight spot = light(LightData::SPOT, 1.0f);
	ResourceGeneratorIO r = view_io();
	uint64_t key = KEY | (7ull << 36);
	// Starting from zero makes sure that the values checked at the end were written by the call.
	Matrix4x4 m = matrix4x4_zero();
	shadow_mapping::render_shadows(&key, *targets.back(), spot, r, &m, "spot_casters", scratch);
	ASSERT_EQ(1u, output.size());
	dispatch();
	const std::vector<std::pair<uint64_t, std::vector<std::string>>> commands = state_commands();
	ASSERT_EQ(1u, commands.size());
	EXPECT_EQ(key, commands[0].first);
	// The order matters: the depth target must be bound before CLEAR, as the clear acts on
	// whatever is bound at that point.
	std::vector<std::string> expected = {"SET_VIEWPORTS"};
	for (int i = 0; i < 8; ++i)
		expected.push_back("SET_RENDER_TARGET");
	expected.insert(expected.end(), {"SET_DEPTH_STENCIL_TARGET", "CLEAR", "MARKER"});
	EXPECT_EQ(expected, commands[0].second);
	for (const test::TestRenderDevice::Package& p : packages(RenderContext::MARKER))
		EXPECT_STREQ("spot_casters", p.as<RenderContext::MarkerMessage>().name);

	// The light looks along +y with a cone of 1 rad: its axis maps to the
	// map's centre, the cone's top edge to its top row.
	const auto texel = [&m](Vector3 p) {
		const float x = element(m, 0, 0) * p.x + element(m, 1, 0) * p.y + element(m, 2, 0) * p.z + element(m, 3, 0);
		const float y = element(m, 0, 1) * p.x + element(m, 1, 1) * p.y + element(m, 2, 1) * p.z + element(m, 3, 1);
		const float w = element(m, 0, 3) * p.x + element(m, 1, 3) * p.y + element(m, 2, 3) * p.z + element(m, 3, 3);
		return std::pair<float, float>(x / w, y / w);
	};
	const std::pair<float, float> centre = texel(Vector3{0, 5, 0});
	EXPECT_NEAR(0.5f, centre.first, 1e-5f);
	EXPECT_NEAR(0.5f, centre.second, 1e-5f);
	// Half of the 1 rad cone is 0.5 rad, so at distance 5 its upper edge is 5 * tan(0.5), about
	// 2.73, above the axis. That point must land on v = 0.
	const std::pair<float, float> top = texel(Vector3{0, 5, 5 * std::tan(0.5f)});
	EXPECT_NEAR(0.5f, top.first, 1e-5f);
	EXPECT_NEAR(0.0f, top.second, 1e-5f);
}

TEST_F(LightShadows, a_spot_light_without_a_cone_binds_its_map_but_draws_and_writes_nothing)
{
	RenderLight spot = light(LightData::SPOT, 0.0f);
	ResourceGeneratorIO r = view_io();
	uint64_t key = KEY;
	Matrix4x4 kept = matrix4x4_identity();
	// The offset makes an unwanted change visible: a reset to identity would lose the 0.25, and
	// moving the matrix to texture space over the full map would turn it into 0.25 * 0.5 + 0.5 =
	// 0.625.
	element(kept, 3, 0) = 0.25f;
	Matrix4x4 m = kept;
	// Twice: a matrix left from before is never moved to texture space again.
	for (int i = 0; i < 2; ++i)
		shadow_mapping::render_shadows(&key, *targets.back(), spot, r, &m, "spot_casters", scratch);
	EXPECT_EQ(kept, m);
	ASSERT_EQ(2u, output.size());
	dispatch();
	// One state command per call: binding the map still happens although nothing is drawn.
	EXPECT_EQ(2u, state_commands().size());
}

TEST_F(LightShadows, a_run_without_a_world_or_camera_records_nothing)
{
	RenderLight spot = light(LightData::SPOT);
	uint64_t key = KEY;
	ResourceGeneratorIO no_world = view_io();
	no_world.world = nullptr;
	shadow_mapping::render_shadows(&key, *targets.back(), spot, no_world, nullptr, "m", scratch);
	ResourceGeneratorIO no_camera = view_io();
	no_camera.cull_camera = nullptr;
	shadow_mapping::render_shadows(&key, *targets.back(), spot, no_camera, nullptr, "m", scratch);
	RenderCamera c = light_camera();
	// The overload that takes cameras is checked too: it has valid cameras, and the absent world
	// alone must stop it.
	shadow_mapping::render_shadows(KEY, &c, &c, no_world, vector2(64, 64), true, true, scratch);
	// Not even the light's own context is appended, unlike the directional light, which leaves an
	// empty one in the output.
	EXPECT_TRUE(output.empty());
}

}  // namespace shadow_mapping_test
