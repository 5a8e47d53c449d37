// The character controller over scenes of the physics layer: walls, slopes
// and ceilings met by the four passes of a move, the scene cache's records
// and rebuilds, and the invisible walls of steep triangles.

#include "foundation/memory/memory_globals.h"
#include "physx_cct/controller.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/triangle_mesh.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <cmath>
#include <vector>

namespace character_controller_test_internal {

using namespace kelvaron;
namespace px = platform::physics;

// The scene of a kit-backed physics world, with actors of the test's own that
// go before it.
class KitScene : public testing::Test {
protected:
	KitScene()
	    : scene(&setup.physx().scene()), physics(&scene->get_physics()), material(physics->create_material(0.5f, 0.5f, 0))
	{
	}
	~KitScene() override
	{
		for (px::RigidActor* a : actors)
			a->release();
		for (px::RefCounted* o : owned)
			o->release();
		material->release();
	}
	template <class T>
	T* keep(T* actor)
	{
		actors.push_back(actor);
		return actor;
	}

	test::PhysicsSetup setup;
	px::Scene* scene;
	px::Physics* physics;
	px::Material* material;
	std::vector<px::RigidActor*> actors;
	std::vector<px::RefCounted*> owned;
};

const px::Quat X_TO_Z(-1.5707963f, px::Vec3(0, 1, 0));
const px::Vec3 UP(0, 0, 1);
constexpr float PI = 3.14159265f;

// A mover-sized capsule: radius 0.45 and 1.0 between its end spheres, up +z.
cct::ControllerParameters mover_parameters()
{
	cct::ControllerParameters cc;
	cc.up_direction = UP;
	cc.radius = 0.45f;
	cc.height = 1.0f;
	return cc;
}

class CharacterController : public KitScene {
protected:
	CharacterController() : hits(memory_globals::default_allocator()) {}

	px::Shape* add_static(const px::Geometry& g, const px::Transform& pose, uint32_t flags = 0)
	{
		px::RigidStatic* a = keep(physics->create_rigid_static(pose));
		px::Shape* s = a->create_shape(g, *material);
		if (flags)
			s->set_flags(flags);
		scene->add_actor(*a);
		return s;
	}
	px::Shape* add_plane() { return add_static(px::PlaneGeometry(), px::Transform(px::Vec3(), X_TO_Z)); }
	// A box of half size (2, 5, 0.5) whose top passes through the origin,
	// tilted about y by angle (raised towards +x).
	px::Shape* add_ramp(float angle)
	{
		const px::Quat tilt(-angle, px::Vec3(0, 1, 0));
		return add_static(px::BoxGeometry(2, 5, 0.5f), px::Transform(tilt.rotate(px::Vec3(0, 0, -0.5f)), tilt));
	}
	cct::ControllerMoveResult move(const px::Vec3& foot, const px::Vec3& by)
	{
		DisableNewDeleteAssertScope kit_allocates;
		return cct::move(cc, cache, move_cache, scene, obstacles, foot, by, hits);
	}
	// Moves by `by` n times from foot; the last result.
	cct::ControllerMoveResult walk(px::Vec3 foot, const px::Vec3& by, int n)
	{
		cct::ControllerMoveResult r;
		for (int i = 0; i < n; ++i) {
			r = move(foot, by);
			foot = r.position;
		}
		return r;
	}

	cct::ControllerParameters cc = mover_parameters();
	cct::SceneCache cache;
	cct::MoveCache move_cache;
	cct::UserObstacles obstacles;
	Array<cct::Hit> hits;
};

TEST_F(CharacterController, a_wall_stops_the_capsule_one_skin_away)
{
	add_plane();
	add_static(px::BoxGeometry(0.5f, 5, 5), px::Transform(px::Vec3(3, 0, 0)));
	cct::ControllerMoveResult r = move({0, 0, 0}, {5, 0, 0});
	// The wall's face at x 2.5; the capsule's surface a skin before it.
	EXPECT_NEAR(2.5f - 0.45f - 0.05f, r.position.x, 1e-4f);
	EXPECT_NEAR(0, r.position.z, 1e-3f);
	EXPECT_TRUE(r.side_collision);
	EXPECT_TRUE(r.down_collision);
	EXPECT_TRUE(r.down_walkable);
	EXPECT_EQ(cct::MESH, r.down_geom.type);
}

TEST_F(CharacterController, a_zero_move_lifts_and_lowers_by_the_skin_and_without_skin_or_step_sweeps_nothing)
{
	px::Shape* floor = add_plane();
	cct::ControllerMoveResult r = move({0, 0, 0}, {0, 0, 0});
	EXPECT_NEAR(0, r.position.z, 1e-4f);
	EXPECT_FALSE(r.up_collision);
	EXPECT_FALSE(r.side_collision);
	EXPECT_TRUE(r.down_collision);
	ASSERT_EQ(1u, hits.size());
	EXPECT_EQ(cct::SHAPE, hits[0].type);
	EXPECT_EQ(floor, hits[0].shape);
	// The lift and the descent went the skin each way.
	EXPECT_NEAR(-1, hits[0].dir.z, 1e-5f);
	EXPECT_NEAR(0.05f, hits[0].length, 1e-5f);

	hits.clear();
	cc.skin = 0;
	r = move({0, 0, 0.3f}, {0, 0, 0});
	EXPECT_EQ(0u, hits.size());
	EXPECT_FALSE(r.up_collision || r.side_collision || r.down_collision || r.down_walkable);
	EXPECT_EQ(px::Vec3(0, 0, 0.3f), r.position);
	EXPECT_EQ(cct::LAST, r.down_geom.type);
}

TEST_F(CharacterController, the_capsule_climbs_a_30_degree_ramp_and_slides_down_a_60_degree_one)
{
	add_ramp(30 * PI / 180);
	// From the ramp's low end, walking uphill: the side pass slides up the surface.
	const float tan30 = std::tan(30 * PI / 180);
	px::Vec3 start(-1, 0, -tan30 + 0.01f);
	cct::ControllerMoveResult r = walk(start, {0.1f, 0, 0}, 10);
	EXPECT_GT(r.position.x, start.x + 0.9f);
	EXPECT_GT(r.position.z, start.z + 0.45f);
	EXPECT_TRUE(r.down_walkable);
}

TEST_F(CharacterController, on_a_60_degree_ramp_the_down_pass_slides_downhill_and_is_not_walkable)
{
	add_ramp(60 * PI / 180);
	// Above the ramp's middle, falling onto it.
	px::Vec3 foot(0, 0, 0.5f);
	cct::ControllerMoveResult r = walk(foot, {0, 0, -0.2f}, 8);
	EXPECT_TRUE(r.down_collision);
	EXPECT_FALSE(r.down_walkable);
	EXPECT_LT(r.position.x, foot.x - 0.1f);
	EXPECT_LT(r.position.z, foot.z - 0.3f);
}

TEST_F(CharacterController, hits_come_pass_by_pass_up_side_down_slide)
{
	// A ceiling just over the capsule's top, a wall ahead and 60 degree ground.
	px::Shape* ground = add_ramp(60 * PI / 180);
	px::Shape* ceiling = add_static(px::BoxGeometry(5, 5, 0.5f), px::Transform(px::Vec3(0, 0, 2 + 0.5f + 0.08f)));
	px::Shape* wall = add_static(px::BoxGeometry(0.5f, 5, 5), px::Transform(px::Vec3(-1.2f, 0, 0)));
	cct::ControllerMoveResult r = move({-0.2f, 0, 0.1f}, {-1, 0, 0});
	EXPECT_TRUE(r.up_collision);
	EXPECT_TRUE(r.side_collision);
	EXPECT_TRUE(r.down_collision);
	ASSERT_GE(hits.size(), 4u);
	EXPECT_EQ(ceiling, hits[0].shape);
	unsigned i = 1;
	while (i < hits.size() && hits[i].shape == ceiling)
		++i;
	ASSERT_LT(i, hits.size());
	EXPECT_EQ(wall, hits[i].shape);
	while (i < hits.size() && hits[i].shape != ground)
		++i;
	ASSERT_LT(i + 1, hits.size());
	// The down pass meets the ground once and stops; the slide pass goes on from there.
	EXPECT_LT(hits[i].dir.z, -0.99f);
	EXPECT_EQ(ground, hits[i + 1].shape);
	EXPECT_FALSE(r.down_walkable);
}

TEST_F(CharacterController, a_contact_closer_than_the_skin_holds_the_capsule_but_still_turns_its_way)
{
	add_plane();
	px::Shape* wall = add_static(px::BoxGeometry(0.5f, 5, 5), px::Transform(px::Vec3(3, 0, 0)));
	// 0.02 from the wall's face, nearer than the skin.
	const float x = 2.5f - 0.45f - 0.02f;
	cct::ControllerMoveResult r = move({x, 0, 0}, {1, 1, 0});
	EXPECT_NEAR(x, r.position.x, 1e-4f);
	EXPECT_GT(r.position.y, 0.5f);
	ASSERT_GE(hits.size(), 1u);
	EXPECT_EQ(wall, hits[0].shape);
	EXPECT_NEAR(std::sqrt(2.0f), hits[0].length, 1e-4f);
}

TEST_F(CharacterController, the_capsule_stands_on_meshes_height_fields_hulls_and_boxes)
{
	// A 20 x 20 square in two triangles at z 0.
	datagen::Bytes mesh_bytes =
	    datagen::cooked_triangle_mesh({{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}}, {0, 1, 2, 0, 2, 3});
	px::TriangleMesh* mesh = physics->create_triangle_mesh(mesh_bytes.data(), mesh_bytes.size());
	std::vector<datagen::CookedHeightSample> samples(9);
	datagen::Bytes field_bytes = datagen::cooked_height_field(3, 3, samples);
	px::HeightField* field = physics->create_height_field(field_bytes.data(), field_bytes.size());
	datagen::Bytes hull_bytes = datagen::cooked_box_hull(2, 2, 0.5f);
	px::ConvexMesh* hull = physics->create_convex_mesh(hull_bytes.data(), hull_bytes.size());
	ASSERT_TRUE(mesh && field && hull);
	owned = {mesh, field, hull};
	// Heights of the field along z: rows along x, columns along y.
	const px::Quat field_up(2.0943951f, px::Vec3(1, 1, 1).get_normalized());
	struct Case {
		const char* name;
		px::GeometryHolder geometry;
		px::Transform pose;
		float top;
	} cases[] = {
	    {"mesh", px::GeometryHolder(px::TriangleMeshGeometry(mesh)), px::Transform(px::Vec3(0, 0, 1)), 1},
	    {"height field", px::GeometryHolder(px::HeightFieldGeometry(field, 0, 1, 4, 4)),
	     px::Transform(px::Vec3(-4, -4, 2), field_up), 2},
	    {"hull", px::GeometryHolder(px::ConvexMeshGeometry(hull)), px::Transform(px::Vec3(0, 0, 2.5f)), 3},
	    {"box", px::GeometryHolder(px::BoxGeometry(2, 2, 0.5f)), px::Transform(px::Vec3(0, 0, 3.5f)), 4},
	};
	for (const Case& c : cases) {
		px::Shape* s = add_static(c.geometry.any(), c.pose);
		cache.clear();
		hits.clear();
		cct::ControllerMoveResult r = walk({0.3f, 0.2f, c.top + 0.4f}, {0, 0, -0.2f}, 4);
		EXPECT_NEAR(c.top, r.position.z, 1e-3f) << c.name;
		EXPECT_TRUE(r.down_walkable) << c.name;
		EXPECT_EQ(s, r.down_geom.shape()) << c.name;
		EXPECT_NEAR(1, hits.back().world_normal.z, 1e-3f) << c.name;
	}
}

TEST_F(CharacterController, another_capsule_given_as_an_obstacle_is_slid_around_even_by_the_down_pass)
{
	// No scene: a capsule obstacle standing in the way below.
	px::Capsule other{{0.3f, 0, -1.5f}, {0.3f, 0, -0.5f}, 0.45f};
	obstacles.num_capsules = 1;
	obstacles.capsules = &other;
	cct::ControllerMoveResult r = move({0, 0, 0}, {0, 0, -0.5f});
	EXPECT_TRUE(r.down_collision);
	ASSERT_GE(hits.size(), 1u);
	EXPECT_EQ(cct::CAPSULE_OBSTACLE, hits[0].type);
	EXPECT_EQ(0u, hits[0].index);
	EXPECT_EQ(cct::USER_CAPSULE, r.down_geom.type);
	// It kept sliding past the obstacle's top, away from it.
	EXPECT_LT(r.position.x, -0.01f);
}

TEST_F(CharacterController, a_motion_that_is_not_finite_moves_nothing)
{
	add_plane();
	cct::ControllerMoveResult r = move({0, 0, 0}, {NAN, 0, 0});
	EXPECT_EQ(px::Vec3(0, 0, 0), r.position);
	EXPECT_FALSE(r.down_collision);
	EXPECT_EQ(0u, hits.size());
	r = move({0, 0, 0}, {INFINITY, 0, 0});
	EXPECT_EQ(px::Vec3(0, 0, 0), r.position);
}

// The cache.

const cct::WallGenerationParams NO_WALLS{UP, 0.707f, 0};

px::Bounds3 around(const px::Vec3& c, float half) { return {c - px::Vec3(half, half, half), c + px::Vec3(half, half, half)}; }

// The records of the stream, by kind.
std::vector<uint32_t> kinds(const cct::SceneCache& cache)
{
	std::vector<uint32_t> out;
	for (uint32_t at = 0; at < cache.geom_stream.size();) {
		const auto* g = reinterpret_cast<const cct::CachedGeom*>(&cache.geom_stream[at]);
		out.push_back(g->type);
		at += cct::geom_sizes[g->type];
	}
	return out;
}

class ControllerSceneCache : public CharacterController {
protected:
	bool update(const px::Bounds3& b, const px::Bounds3& sample, bool refresh, const cct::WallGenerationParams& walls = NO_WALLS)
	{
		DisableNewDeleteAssertScope kit_allocates;
		return cct::update_cache(cache, b, sample, refresh, scene, cct::Filter(), obstacles, walls);
	}
};

TEST_F(ControllerSceneCache, rebuilds_follow_the_region_touching_faces_count_inside_and_dynamic_refreshes_keep_the_static_words)
{
	add_static(px::BoxGeometry(1, 1, 1), px::Transform(px::Vec3(0, 0, 0)));
	add_static(px::SphereGeometry(0.5f), px::Transform(px::Vec3(2, 0, 0)), px::ShapeFlag::TRIGGER_SHAPE);
	px::RigidDynamic* body = keep(physics->create_rigid_dynamic(px::Transform(px::Vec3(-2, 0, 0))));
	body->create_shape(px::SphereGeometry(0.5f), *material);
	scene->add_actor(*body);
	px::Capsule other{{1, 1, 0}, {1, 1, 1}, 0.3f};
	obstacles.num_capsules = 1;
	obstacles.capsules = &other;

	EXPECT_TRUE(update(around({0, 0, 0}, 2), around({0, 0, 0}, 4), false));
	// The box, then the dynamic sphere, then the obstacle; the trigger makes no record.
	EXPECT_EQ((std::vector<uint32_t>{cct::BOX, cct::SPHERE, cct::USER_CAPSULE}), kinds(cache));
	EXPECT_EQ(uint32_t(sizeof(cct::CachedBox) / 4), cache.static_stream_size);
	const auto* box = reinterpret_cast<const cct::CachedBox*>(&cache.geom_stream[0]);
	EXPECT_EQ(px::Vec3(0, 0, 0), box->offset);

	// Touching the cached region's face from inside: nothing changes.
	EXPECT_FALSE(update({{0, -4, -4}, {4, 4, 4}}, {{0, -4, -4}, {4, 4, 4}}, false));
	// A refresh keeps the static words and rebuilds what follows them.
	std::vector<uint32_t> before(cache.geom_stream.begin(), cache.geom_stream.begin() + cache.static_stream_size);
	body->set_global_pose(px::Transform(px::Vec3(-3, 0, 0)));
	EXPECT_TRUE(update(around({0, 0, 0}, 1), around({0, 0, 0}, 1), true));
	EXPECT_EQ(before, std::vector<uint32_t>(cache.geom_stream.begin(), cache.geom_stream.begin() + cache.static_stream_size));
	const auto* sphere = reinterpret_cast<const cct::CachedSphere*>(&cache.geom_stream[cache.static_stream_size]);
	EXPECT_EQ(px::Vec3(-3, 0, 0), sphere->center);
	// Leaving the region re-centres every record.
	EXPECT_TRUE(update(around({1, 0, 0}, 3.5f), around({1, 0, 0}, 4), false));
	EXPECT_EQ(px::Vec3(1, 0, 0), reinterpret_cast<const cct::CachedGeom*>(&cache.geom_stream[0])->offset);
	cache.clear();
	EXPECT_TRUE(update(around({1, 0, 0}, 3.5f), around({1, 0, 0}, 4), false));
}

TEST_F(ControllerSceneCache, a_plane_becomes_a_patch_of_twice_the_diagonal_and_a_convex_fan_stays_unscaled_and_whole)
{
	add_plane();
	EXPECT_TRUE(update(around({1, 2, 3}, 1), {{-4, -3, -2}, {6, 7, 8}}, false));
	ASSERT_EQ((std::vector<uint32_t>{cct::MESH}), kinds(cache));
	ASSERT_EQ(2u, cache.world_triangles.size());
	const float l = px::Vec3(10, 10, 10).magnitude();
	float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
	for (const px::Triangle& t : cache.world_triangles)
		for (const px::Vec3& v : t.verts) {
			// Stored relative to the region's centre (1, 2, 3): on z = 0 means -3.
			EXPECT_NEAR(-3, v.z, 1e-4f);
			lo[0] = std::min(lo[0], v.x), hi[0] = std::max(hi[0], v.x);
			lo[1] = std::min(lo[1], v.y), hi[1] = std::max(hi[1], v.y);
		}
	for (int k = 0; k < 2; ++k) {
		EXPECT_NEAR(0, lo[k] + hi[k], 1e-3f);
		// A square of side 2L, maybe turned in its plane: its extent lies between 2L and 2L sqrt 2.
		EXPECT_GE(hi[k] - lo[k], 2 * l - 1e-3f);
		EXPECT_LE(hi[k] - lo[k], 2 * l * 1.4143f);
	}

	// A hull of one quad and four triangles (a pyramid), scaled by 3, reaching
	// far beyond the region: all 6 triangles, unscaled.
	datagen::Bytes bytes = datagen::cooked_convex_hull({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 10}},
	                                                   {{0, 1, 2, 3}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}});
	px::ConvexMesh* hull = physics->create_convex_mesh(bytes.data(), bytes.size());
	ASSERT_NE(nullptr, hull);
	owned.push_back(hull);
	cache.clear();
	cache.world_triangles.clear();
	px::RigidStatic* a = keep(physics->create_rigid_static(px::Transform(px::Vec3(20, 0, 0))));
	a->create_shape(px::ConvexMeshGeometry(hull, px::MeshScale(3)), *material);
	scene->add_actor(*a);
	EXPECT_TRUE(update(around({20, 0, 0.5f}, 1), around({20, 0, 0.5f}, 1), false));
	// The plane's patch and the hull, in the kit's order.
	ASSERT_EQ((std::vector<uint32_t>{cct::MESH, cct::MESH}), kinds(cache));
	const auto* m = reinterpret_cast<const cct::CachedMesh*>(&cache.geom_stream[0]);
	if (m->num_tris == 2)
		m = reinterpret_cast<const cct::CachedMesh*>(&cache.geom_stream[cct::geom_sizes[cct::MESH]]);
	EXPECT_EQ(6u, m->num_tris);
	float top = -1e9f;
	for (uint32_t i = 0; i < m->num_tris; ++i)
		for (const px::Vec3& v : cache.world_triangles[m->index_world_triangles + i].verts)
			top = std::max(top, v.z + m->offset.z);
	EXPECT_NEAR(10, top, 1e-4f);
}

TEST_F(ControllerSceneCache, more_than_a_hundred_shapes_in_the_region_all_come_in)
{
	for (int i = 0; i < 150; ++i)
		add_static(px::BoxGeometry(0.05f, 0.05f, 0.05f), px::Transform(px::Vec3(0.2f * (i % 15), 0.2f * (i / 15), 0)));
	EXPECT_TRUE(update(around({1.5f, 1, 0}, 2), around({1.5f, 1, 0}, 2), false));
	EXPECT_EQ(150u, kinds(cache).size());
}

TEST_F(ControllerSceneCache, steep_mesh_triangles_are_replaced_by_their_walls)
{
	// A flat triangle and a vertical one.
	datagen::Bytes bytes = datagen::cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}, {2, 0, 1}},
	                                                     {0, 1, 2, 3, 4, 5});
	px::TriangleMesh* mesh = physics->create_triangle_mesh(bytes.data(), bytes.size());
	ASSERT_NE(nullptr, mesh);
	owned.push_back(mesh);
	add_static(px::TriangleMeshGeometry(mesh), px::Transform());
	const cct::WallGenerationParams walls{UP, 0.707f, 2};
	EXPECT_TRUE(update(around({1, 0.5f, 0.5f}, 2), around({1, 0.5f, 0.5f}, 2), false, walls));
	const auto* m = reinterpret_cast<const cct::CachedMesh*>(&cache.geom_stream[0]);
	EXPECT_EQ(7u, m->num_tris);
	EXPECT_EQ(7u, cache.world_triangles.size());
}

// The walls' triangles live on the kit's memory.
class ControllerWalls : public KitScene {};

TEST_F(ControllerWalls, steep_triangles_get_six_walls_in_a_fixed_order_and_the_slope_test_has_its_edges)
{
	const cct::WallGenerationParams params{UP, 0.707f, 2};
	const px::Vec3 p0(0, 0, 0), p1(1, 0, 0), p2(0, 0, 1);
	const px::Vec3 u(0, 0, 2);
	const px::Vec3 q0 = p0 + u, q1 = p1 + u, q2 = p2 + u;
	cct::TriArray out;
	ASSERT_EQ(6u, cct::create_invisible_walls(params, {{p0, p1, p2}}, out));
	const px::Vec3 expected[6][3] = {{p0, p1, q0}, {q0, p1, q1}, {q1, p1, q2}, {q2, p1, p2}, {q0, p2, p0}, {q0, q2, p2}};
	ASSERT_EQ(6u, out.size());
	for (int i = 0; i < 6; ++i)
		for (int k = 0; k < 3; ++k)
			EXPECT_EQ(expected[i][k], out[i].verts[k]) << i << " " << k;

	struct Case {
		const char* name;
		px::Triangle triangle;
		cct::WallGenerationParams params;
		uint32_t walls;
	} cases[] = {
	    {"flat", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, params, 0},
	    {"facing down", {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}}, params, 0},
	    {"degenerate", {{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}}, params, 6},
	    {"height 0", {{p0, p1, p2}}, {UP, 0.707f, 0}, 0},
	    {"slope limit 0", {{p0, p1, p2}}, {UP, 0, 2}, 0},
	    {"negative limit", {{p0, p1, p2}}, {UP, -0.5f, 2}, 0},
	};
	for (const Case& c : cases) {
		cct::TriArray none;
		EXPECT_EQ(c.walls, cct::create_invisible_walls(c.params, c.triangle, none)) << c.name;
		EXPECT_EQ(c.walls, none.size()) << c.name;
	}

	// A normal tilted exactly to the limit is walkable; one that is not a number is not.
	const float limit = 0.5f;
	const px::Vec3 at_limit(std::sqrt(1 - limit * limit), 0, limit);
	EXPECT_TRUE(cct::walkable(at_limit, UP, at_limit.z));
	EXPECT_FALSE(cct::walkable(at_limit, UP, std::nextafter(at_limit.z, 1.0f)));
	EXPECT_FALSE(cct::walkable({NAN, 0, NAN}, UP, 0.707f));
	EXPECT_TRUE(cct::walkable({0, 0, -1}, UP, 0.707f));
	EXPECT_FALSE(cct::walkable({1, 0, 0}, UP, 0.707f));
	EXPECT_FALSE(cct::walkable({0, 0, 1}, UP, 1.5f));
}

}  // namespace character_controller_test_internal
