// Physics debug lines: each shape kind drawn from the kit's own data, height
// fields coarse far away and whole near the camera, the world's visualisation
// colouring actors by kind and sleep, and the drawings of queries delivered
// with their callbacks.

#include "engine/physics/physx/debug_draw_shapes.h"

#include "engine/physics/physx/kit_shapes.h"
#include "engine/physics/physx/physx_physics_world.h"
#include "engine/physics/physx/physx_sdk.h"
#include "engine/scene/line_object.h"
#include "engine/scene/render_line_object_drawer.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/memory/memory_globals.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "tests/engine/physics/world_actors.h"
#include "tests/engine/renderer/render_object_type.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/triangle_mesh.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <set>
#include <vector>

using namespace kelvaron;

namespace physics_debug_draw_test_file {

using test::PhysicsSetup;

constexpr uint32_t COLOR = 0xFF123456u;

struct Lines {
	Lines() : lines(memory_globals::default_allocator(), 0) {}
	unsigned size() const { return lines.line_segments().size(); }
	const LineSegment& operator[](unsigned i) const { return lines.line_segments()[i]; }
	LineObject lines;
};

const px::Shape& only_shape(const ActorConnector& a)
{
	px::Shape* s;
	a.internal_actor().get_shapes(&s, 1);
	return *s;
}

// The cells a height-field drawing made, by the length of their edge along
// the rows: three segments each, the first from the cell's origin.
std::map<float, std::vector<float>> cell_origins(const Lines& lines)
{
	std::map<float, std::vector<float>> cells;
	for (unsigned i = 0; i + 2 < lines.size(); i += 3)
		cells[lines[i].p1.x - lines[i].p0.x].push_back(lines[i].p0.x);
	return cells;
}

float span(const std::vector<float>& origins, bool last)
{
	float v = origins[0];
	for (float o : origins)
		v = last ? std::fmax(v, o) : std::fmin(v, o);
	return v;
}

// The kit draws its shapes' bounds at `scale` (0: nothing) from the next step
// on; two updates later they are the step's the world drew.
void draw_kit_bounds(PhysxPhysicsWorld& w, float scale)
{
	w.scene().set_visualization_parameter(px::VisualizationParameter::SCALE, scale);
	w.scene().set_visualization_parameter(px::VisualizationParameter::COLLISION_AABBS, 1.0f);
	w.update(1.0f / 60.0f);
	w.update(1.0f / 60.0f);
}

// Records what raycasts handed to their callbacks.
unsigned delivered = 0;
void count_delivery(PhysicsWorld&, RayResult&) { ++delivered; }
void count_overlap(PhysicsWorld&, OverlapResult&) { ++delivered; }

// A callback that turns the SDK's raycast drawing on or off (its user data),
// as a script's callback can.
void toggle_raycast_drawing(PhysicsWorld&, RayResult& result)
{
	PhysicsSDK& sdk = *static_cast<PhysicsSDK*>(result.ud);
	sdk.set_debug_draw_raycasts(!sdk.debug_draw_raycasts());
}

}  // namespace physics_debug_draw_test_file

using namespace physics_debug_draw_test_file;

TEST(PhysicsDebugDraw, solids_are_drawn_at_their_pose_and_planes_not_at_all)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	ActorDesc d(w.allocator());
	d.add_capsule(0.5f, 2.0f, MaterialProperties(), test::solid());
	ActorConnector* capsule = test::make(w, d, matrix4x4_identity(), "capsule");
	Lines lines;
	debug_draw_shape(only_shape(*capsule), COLOR, lines.lines, matrix4x4_identity());
	ASSERT_GT(lines.size(), 0u);
	// Around x: the caps reach 1.025 + 0.525 along it, the side 0.525 from it.
	float far_x = 0.0f, far_side = 0.0f;
	for (unsigned i = 0; i < lines.size(); ++i) {
		for (const Vector3& v : {lines[i].p0, lines[i].p1}) {
			far_x = std::fmax(far_x, std::fabs(v.x));
			far_side = std::fmax(far_side, std::sqrt(v.y * v.y + v.z * v.z));
		}
		EXPECT_EQ(COLOR, lines[i].c);
	}
	EXPECT_NEAR(1.55f, far_x, 1e-4f);
	EXPECT_NEAR(0.525f, far_side, 1e-4f);

	// A sphere's drawing does not turn with it.
	Lines upright, turned;
	ActorDesc ball(w.allocator());
	ball.add_sphere(1.0f, MaterialProperties(), test::solid());
	Matrix4x4 turn = matrix4x4_identity();
	axis(turn, 0) = {0.0f, 1.0f, 0.0f};
	axis(turn, 1) = {-1.0f, 0.0f, 0.0f};
	set_translation(turn, {5.0f, 0.0f, 0.0f});
	debug_draw_shape(only_shape(*test::make(w, ball, test::at(5.0f, 0.0f, 0.0f))), COLOR, upright.lines, matrix4x4_identity());
	debug_draw_shape(only_shape(*test::make(w, ball, turn)), COLOR, turned.lines, matrix4x4_identity());
	ASSERT_EQ(upright.size(), turned.size());
	for (unsigned i = 0; i < upright.size(); ++i)
		EXPECT_EQ(0, memcmp(&upright[i], &turned[i], sizeof(LineSegment)));

	ActorDesc plane(w.allocator());
	plane.add_plane({0.0f, 0.0f, 1.0f}, MaterialProperties(), test::solid());
	Lines none;
	debug_draw_actor(test::make(w, plane, matrix4x4_identity())->internal_actor(), COLOR, none.lines, matrix4x4_identity());
	EXPECT_EQ(0u, none.size());
}

TEST(PhysicsDebugDraw, meshes_draw_every_triangle_edge_and_hulls_every_polygon_edge_scaled)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	px::Physics& physics = p.sdk.physx().physics();
	const datagen::Bytes mesh_bytes = datagen::cooked_triangle_mesh(
	    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}, {0, 1, 2, 0, 2, 3, 1, 4, 2});
	px::TriangleMesh* mesh = physics.create_triangle_mesh(mesh_bytes.data(), mesh_bytes.size());
	const datagen::Bytes hull_bytes = datagen::cooked_box_hull(0.5f, 0.5f, 0.5f);
	px::ConvexMesh* hull = physics.create_convex_mesh(hull_bytes.data(), hull_bytes.size());
	ASSERT_TRUE(mesh && hull);
	Matrix4x4 stretched = matrix4x4_identity();
	stretched.v[0] = 2.0f;
	set_translation(stretched, {0.0f, 0.0f, 10.0f});
	ActorConnector* mesh_actor = test::cooked_actor(w, ActorDesc::MESH_SHAPE, mesh, stretched);
	ActorConnector* hull_actor = test::cooked_actor(w, ActorDesc::CONVEX_SHAPE, hull, stretched);
	mesh->release();
	hull->release();

	Lines triangles, polygons;
	debug_draw_actor(mesh_actor->internal_actor(), COLOR, triangles.lines, matrix4x4_identity());
	ASSERT_EQ(9u, triangles.size());
	// The mesh's scale comes first, then its pose: vertex (2, 0, 0) at (4, 0, 10).
	bool far_corner = false;
	for (unsigned i = 0; i < triangles.size(); ++i)
		far_corner |= triangles[i].p0.x == 4.0f && triangles[i].p0.z == 10.0f;
	EXPECT_TRUE(far_corner);
	debug_draw_actor(hull_actor->internal_actor(), COLOR, polygons.lines, matrix4x4_identity());
	EXPECT_EQ(24u, polygons.size());
	for (unsigned i = 0; i < polygons.size(); ++i)
		EXPECT_EQ(1.0f, std::fabs(polygons[i].p0.x));
}

TEST(PhysicsDebugDraw, height_fields_draw_a_coarse_grid_and_the_window_about_the_camera)
{
	const struct {
		const char* what;
		unsigned rows, columns;
		Vector3 camera;
		unsigned coarse_cells;
		float coarse_step, coarse_first, coarse_last;
		unsigned fine_cells;
		float fine_first, fine_last;
	} cases[] = {
	    // Steps of two samples; the window spans the whole field.
	    {"64 by 64", 64, 64, {300, 5, 300}, 31 * 31, 2.0f, 0.0f, 60.0f, 62 * 62, 0.0f, 61.0f},
	    {"1000 by 1000 seen from (300, 300)", 1000, 1000, {300.5f, 5, 300.5f}, 31 * 31, 31.25f, 0.0f, 937.5f, 399 * 399,
	     100.0f, 498.0f},
	    {"a camera before the first row", 1000, 64, {-40, 5, 300.5f}, 31 * 31, 31.25f, 0.0f, 937.5f, 199 * 62, 0.0f,
	     198.0f},
	    {"a camera of no finite place", 64, 64, {NAN, 5, 0}, 0, 0, 0, 0, 0, 0, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		PhysicsSetup p;
		const datagen::Bytes bytes = datagen::cooked_height_field(
		    c.rows, c.columns, std::vector<datagen::CookedHeightSample>(c.rows * c.columns, {0, 0, 0, false}));
		px::HeightField* field = p.sdk.physx().physics().create_height_field(bytes.data(), bytes.size());
		ASSERT_NE(nullptr, field);
		ActorConnector* a = test::cooked_actor(*p.world, ActorDesc::HEIGHT_FIELD_SHAPE, field, matrix4x4_identity(),
		                                      {nullptr, c.columns, c.rows, 1.0f, 1.0f, 1.0f, false});
		field->release();
		Lines lines;
		debug_draw_actor(a->internal_actor(), COLOR, lines.lines, test::at(c.camera.x, c.camera.y, c.camera.z));
		EXPECT_EQ(3 * (c.coarse_cells + c.fine_cells), lines.size());
		if (!c.coarse_cells)
			continue;
		std::map<float, std::vector<float>> cells = cell_origins(lines);
		ASSERT_EQ(2u, cells.size());
		const std::vector<float>& coarse = cells[c.coarse_step];
		const std::vector<float>& fine = cells[1.0f];
		EXPECT_EQ(c.coarse_cells, coarse.size());
		EXPECT_EQ(c.coarse_first, span(coarse, false));
		EXPECT_EQ(c.coarse_last, span(coarse, true));
		EXPECT_EQ(c.fine_cells, fine.size());
		EXPECT_EQ(c.fine_first, span(fine, false));
		EXPECT_EQ(c.fine_last, span(fine, true));
	}
}

TEST(PhysicsWorldVisualisation, actors_are_drawn_by_kind_and_sleep_and_the_lines_reach_the_drawer)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	ActorDesc d(w.allocator());
	d.add_box({0.5f, 0.5f, 0.5f}, MaterialProperties(), test::solid());
	test::make(w, d, test::at(0.0f, 0.0f, 0.0f), "static");
	d.actor().flags = (1u << ActorProperties::DYNAMIC) | (1u << ActorProperties::DISABLE_GRAVITY);
	test::make(w, d, test::at(10.0f, 0.0f, 0.0f), "awake");
	test::make(w, d, test::at(20.0f, 0.0f, 0.0f), "asleep")->put_to_sleep();
	d.actor().flags |= 1u << ActorProperties::KINEMATIC;
	test::make(w, d, test::at(30.0f, 0.0f, 0.0f), "kinematic");

	w.update(1.0f / 60.0f);
	w.visualize();
	EXPECT_EQ(0u, w.lines().line_segments().size());
	w.set_debug_draw(true);
	w.update(1.0f / 60.0f);
	w.visualize();
	std::map<int, std::set<uint32_t>> colours;
	for (const LineSegment& s : w.lines().line_segments())
		colours[static_cast<int>(std::lround(s.p0.x / 10.0f))].insert(s.c);
	const std::map<int, std::set<uint32_t>> expected = {
	    {0, {0xFFFFFFFFu}}, {1, {0xFFFFFF00u}}, {2, {0xFF646400u}}, {3, {0xFF00FF00u}}};
	EXPECT_EQ(expected, colours);

	// The three line objects go to the renderer, the world's own first.
	TraceAllocator a("physics draw test", memory_globals::default_allocator(), false);
	StateReflectionStream srs(a);
	const test::ScopedRenderObjectType<RenderLineObjectDrawer> type(4);
	w.debug_draw(srs);
	RenderPackageStream& rps = srs.render_package_stream(0);
	RenderPackageStream::MessageHeader* h;
	void* data;
	unsigned messages = 0;
	while (rps.get_message(&h, &data)) {
		unsigned words[5];
		memcpy(words, data, sizeof(words));
		if (messages++ == 0)
			EXPECT_EQ(w.lines().line_segments().size(), words[3]);
	}
	EXPECT_EQ(3u, messages);

	// The kit's own visualisation joins the lines without the switch.
	w.set_debug_draw(false);
	draw_kit_bounds(w, 1.0f);
	w.visualize();
	EXPECT_GT(w.lines().line_segments().size(), 0u);
}

TEST(PhysicsWorldVisualisation, asynchronous_steps_are_drawn_by_the_next_update_once_fetched_and_not_by_visualize)
{
	PhysicsWorldSettings async;
	async.async_timestep = true;
	PhysicsSetup p(async);
	PhysxPhysicsWorld& w = p.physx();
	ActorDesc d(w.allocator());
	d.add_box({0.5f, 0.5f, 0.5f}, MaterialProperties(), test::solid());
	test::make(w, d, matrix4x4_identity());
	w.set_debug_draw(true);
	w.update(1.0f / 60.0f);
	const unsigned drawn = w.lines().line_segments().size();
	EXPECT_GT(drawn, 0u);
	w.visualize();
	EXPECT_EQ(drawn, w.lines().line_segments().size());

	// The kit's own lines of the step left running arrive with the update
	// that fetches it.
	w.set_debug_draw(false);
	draw_kit_bounds(w, 1.0f);
	EXPECT_GT(w.lines().line_segments().size(), 0u);
	draw_kit_bounds(w, 0.0f);
	EXPECT_EQ(0u, w.lines().line_segments().size());
}

TEST(PhysicsWorldVisualisation, delivered_queries_are_drawn_until_their_switch_goes_off)
{
	delivered = 0;
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	ActorDesc d(w.allocator());
	d.add_box({5.0f, 5.0f, 0.5f}, MaterialProperties(), test::solid());
	test::make(w, d, matrix4x4_identity(), "floor");
	p.sdk.set_debug_draw_raycasts(true);
	p.sdk.set_debug_draw_overlaps(true);
	RayCache cache;
	const auto cast = [&](const Vector3& from, const Vector3& dir, float length, int type) {
		Ray r;
		r.from = from;
		r.dir = dir;
		r.length = length;
		RayResult result;
		result.type = type;
		result.callback = count_delivery;
		w.raycast_closest(r, RayFilter(), cache, result);
	};
	cast({20, 0, 10}, {0, 0, -1}, FLT_MAX, RayResult::SINGLE);
	cast({20, 0, 10}, {0, 0, -1}, 5.0f, RayResult::SINGLE);
	w.process_queries();
	ASSERT_EQ(2u, w.raycast_lines().line_segments().size());
	for (unsigned i = 0; i < 2; ++i) {
		const LineSegment& s = w.raycast_lines().line_segments()[i];
		EXPECT_EQ(0xFFFF0000u, s.c);
		EXPECT_FLOAT_EQ(i == 0 ? 1000.0f : 5.0f, s.p0.z - s.p1.z);
	}
	// A hit: a line to it and a circle of 0.1 about its normal, green.
	cast({0, 0, 10}, {0, 0, -1}, 20.0f, RayResult::SINGLE);
	OverlapShape around;
	OverlapResult overlap;
	overlap.callback = count_overlap;
	w.overlap_any(around, OverlapFilter(), overlap);
	w.process_queries();
	EXPECT_EQ(4u, delivered);
	const LineSegments& drawn = w.raycast_lines().line_segments();
	ASSERT_EQ(2u + 1u + 12u, drawn.size());
	EXPECT_EQ(0xFFFF0000u, drawn[0].c);
	EXPECT_NEAR(0.525f, drawn[2].p1.z, 1e-4f);
	for (unsigned i = 2; i < drawn.size(); ++i) {
		EXPECT_EQ(0xFF00FF00u, drawn[i].c);
		if (i > 2)
			EXPECT_NEAR(0.1f, std::hypot(drawn[i].p0.x, drawn[i].p0.y), 1e-4f);
	}
	ASSERT_GT(w.overlap_lines().line_segments().size(), 0u);
	EXPECT_EQ(0xFF00FF00u, w.overlap_lines().line_segments()[0].c);

	// Off: the drawings go at the next pass, queued or not.
	p.sdk.set_debug_draw_raycasts(false);
	p.sdk.set_debug_draw_overlaps(false);
	w.process_queries();
	EXPECT_EQ(0u, w.raycast_lines().line_segments().size());
	EXPECT_EQ(0u, w.overlap_lines().line_segments().size());
}

// The switch is read for each query as it is delivered and again after the
// last: a callback that turns raycast drawing on has the queries after it
// drawn and kept; one that turns it off has the pass end by clearing them.
TEST(PhysicsWorldVisualisation, a_callback_that_switches_raycast_drawing_counts_from_the_next_query_on)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	RayCache cache;
	const auto cast = [&](float length, RayResult::Callback callback) {
		Ray r;
		r.from = {0, 0, 10};
		r.dir = {0, 0, -1};
		r.length = length;
		RayResult result;
		result.ud = &p.sdk;
		result.callback = callback;
		w.raycast_closest(r, RayFilter(), cache, result);
	};
	cast(3.0f, toggle_raycast_drawing);
	cast(4.0f, count_delivery);
	cast(5.0f, count_delivery);
	w.process_queries();
	EXPECT_TRUE(p.sdk.debug_draw_raycasts());
	const LineSegments& drawn = w.raycast_lines().line_segments();
	ASSERT_EQ(2u, drawn.size()) << "the two rays after the switch went on";
	EXPECT_FLOAT_EQ(4.0f, drawn[0].p0.z - drawn[0].p1.z);
	EXPECT_FLOAT_EQ(5.0f, drawn[1].p0.z - drawn[1].p1.z);

	// Drawn before the callback turns the switch off, then cleared.
	cast(6.0f, toggle_raycast_drawing);
	w.process_queries();
	EXPECT_FALSE(p.sdk.debug_draw_raycasts());
	EXPECT_EQ(0u, w.raycast_lines().line_segments().size());
}
