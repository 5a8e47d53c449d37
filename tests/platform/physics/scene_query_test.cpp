// Scene queries: which shapes a ray, sweep or overlap sees (actor kinds,
// filter words, the pre-filter, scene-query flags), single, any and multiple
// answers with their buffers, and where each kind of geometry is hit.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/triangle_mesh.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <cmath>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace physics_test;

constexpr px::SceneQueryFlags ALL_FIELDS = px::SceneQueryFlag::IMPACT | px::SceneQueryFlag::NORMAL | px::SceneQueryFlag::DISTANCE;
const px::Vec3 ALONG_X(1, 0, 0);

void expect_near(const px::Vec3& expected, const px::Vec3& actual, float tolerance = 1e-4f)
{
	EXPECT_NEAR(expected.x, actual.x, tolerance);
	EXPECT_NEAR(expected.y, actual.y, tolerance);
	EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// Answers one verdict for every shape and counts how often it is asked.
class CountingFilter final : public px::SceneQueryFilterCallback {
public:
	px::SceneQueryHitType::Enum pre_filter(const px::FilterData&, const px::Shape* shape, px::SceneQueryFilterFlags&) override
	{
		++calls;
		return shape == blocking ? px::SceneQueryHitType::BLOCK : verdict;
	}
	px::SceneQueryHitType::Enum verdict = px::SceneQueryHitType::TOUCH;
	const px::Shape* blocking = nullptr;
	int calls = 0;
};

class SceneQueries : public PhysicsKit {
protected:
	px::Shape* box_at(const px::Vec3& at, bool dynamic, float half = 1)
	{
		px::RigidActor* a = dynamic ? static_cast<px::RigidActor*>(physics->create_rigid_dynamic(px::Transform(at)))
		                            : physics->create_rigid_static(px::Transform(at));
		px::Shape* s = a->create_shape(px::BoxGeometry(half, half, half), *material);
		if (dynamic)
			static_cast<px::RigidDynamic*>(a)->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, true);
		scene->add_actor(*a);
		return s;
	}
};

// Boxes of half size 1 at x = 5 and x = 10, a ray from the origin along x.
TEST_F(SceneQueries, a_ray_through_two_boxes_single_multiple_and_any)
{
	px::Shape* near_box = box_at(px::Vec3(5, 0, 0), false);
	px::Shape* far_box = box_at(px::Vec3(10, 0, 0), false);

	px::RaycastHit hit;
	ASSERT_TRUE(scene->raycast_single(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hit));
	EXPECT_EQ(near_box, hit.shape);
	EXPECT_EQ(&near_box->get_actor(), hit.actor);
	EXPECT_FLOAT_EQ(4, hit.distance);
	expect_near(px::Vec3(4, 0, 0), hit.impact);
	expect_near(px::Vec3(-1, 0, 0), hit.normal);
	EXPECT_EQ(ALL_FIELDS | px::SceneQueryFlag::BLOCKING_HIT, hit.flags);

	// Only the fields asked for are filled.
	px::RaycastHit bare;
	ASSERT_TRUE(scene->raycast_single(px::Vec3(), ALONG_X, 100, px::SceneQueryFlag::DISTANCE, bare));
	EXPECT_EQ(px::SceneQueryFlag::DISTANCE | px::SceneQueryFlag::BLOCKING_HIT, bare.flags);
	EXPECT_FLOAT_EQ(4, bare.distance);
	EXPECT_EQ(px::Vec3(), bare.impact);

	// Short of the first box: nothing.
	EXPECT_FALSE(scene->raycast_single(px::Vec3(), ALONG_X, 3.9f, ALL_FIELDS, hit));

	px::RaycastHit hits[4];
	bool blocking = true;
	ASSERT_EQ(2, scene->raycast_multiple(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hits, 4, blocking));
	EXPECT_FALSE(blocking);
	std::set<px::Shape*> shapes{hits[0].shape, hits[1].shape};
	EXPECT_EQ((std::set<px::Shape*>{near_box, far_box}), shapes);
	for (int i = 0; i < 2; ++i) {
		EXPECT_EQ(ALL_FIELDS | px::SceneQueryFlag::TOUCHING_HIT, hits[i].flags);
		EXPECT_FLOAT_EQ(hits[i].shape == near_box ? 4 : 9, hits[i].distance);
	}
	// A buffer smaller than the hits: -1; doubled, all of them.
	EXPECT_EQ(-1, scene->raycast_multiple(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hits, 1, blocking));
	EXPECT_EQ(2, scene->raycast_multiple(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hits, 2, blocking));

	// Any stops at the first shape it hits; a multiple query looks at both.
	CountingFilter counting;
	counting.verdict = px::SceneQueryHitType::BLOCK;
	px::SceneQueryFilterData with_callback(px::SceneQueryFilterFlag::STATIC | px::SceneQueryFilterFlag::PREFILTER);
	px::SceneQueryHit any;
	ASSERT_TRUE(scene->raycast_any(px::Vec3(), ALONG_X, 100, any, with_callback, &counting));
	EXPECT_TRUE(any.shape == near_box || any.shape == far_box);
	EXPECT_EQ(&any.shape->get_actor(), any.actor);
	EXPECT_EQ(px::SceneQueryFlag::BLOCKING_HIT, any.flags);
	EXPECT_EQ(1, counting.calls);
	counting.calls = 0;
	counting.verdict = px::SceneQueryHitType::TOUCH;
	EXPECT_EQ(2, scene->raycast_multiple(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hits, 4, blocking, with_callback, &counting));
	EXPECT_EQ(2, counting.calls);
	EXPECT_FALSE(scene->raycast_any(px::Vec3(), ALONG_X, 3.9f, any));
}

// From 1e18 m away the hit point rounds onto the sphere's centre, where its
// normal has no length: the hit faces the ray instead of answering NaN.
TEST_F(SceneQueries, a_ray_from_far_away_hits_with_a_finite_normal)
{
	px::RigidStatic* ball = physics->create_rigid_static(px::Transform());
	ball->create_shape(px::SphereGeometry(0.5f), *material);
	scene->add_actor(*ball);
	px::RaycastHit hit;
	ASSERT_TRUE(scene->raycast_single(px::Vec3(1e18f, 0, 0), px::Vec3(-1, 0, 0), 3e18f, ALL_FIELDS, hit));
	EXPECT_TRUE(hit.normal.is_finite());
	EXPECT_NEAR(1.0f, hit.normal.magnitude(), 1e-5f);
	EXPECT_TRUE(hit.impact.is_finite());
}

TEST_F(SceneQueries, the_filter_flags_choose_statics_or_dynamics)
{
	px::Shape* dynamic_near = box_at(px::Vec3(5, 0, 0), true);
	px::Shape* static_far = box_at(px::Vec3(10, 0, 0), false);
	px::RaycastHit hit;
	ASSERT_TRUE(scene->raycast_single(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hit));
	EXPECT_EQ(dynamic_near, hit.shape);
	ASSERT_TRUE(scene->raycast_single(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hit,
	                                  px::SceneQueryFilterData(px::SceneQueryFilterFlag::STATIC)));
	EXPECT_EQ(static_far, hit.shape);
	ASSERT_TRUE(scene->raycast_single(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hit,
	                                  px::SceneQueryFilterData(px::SceneQueryFilterFlag::DYNAMIC)));
	EXPECT_EQ(dynamic_near, hit.shape);
	// Kinematic bodies are dynamic.
	static_cast<px::RigidDynamic&>(dynamic_near->get_actor()).set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, true);
	ASSERT_TRUE(scene->raycast_single(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hit,
	                                  px::SceneQueryFilterData(px::SceneQueryFilterFlag::DYNAMIC)));
	EXPECT_EQ(dynamic_near, hit.shape);
	px::RaycastHit hits[2];
	bool blocking;
	EXPECT_EQ(1, scene->raycast_multiple(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hits, 2, blocking,
	                                     px::SceneQueryFilterData(px::SceneQueryFilterFlag::STATIC)));
	EXPECT_EQ(static_far, hits[0].shape);
	EXPECT_FALSE(scene->raycast_single(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hit, px::SceneQueryFilterData(0)));
}

// Query words against a shape's query filter data: the shape passes when the
// query's words are all 0 or some word shares a bit.
TEST_F(SceneQueries, the_default_filter_rule)
{
	px::Shape* box = box_at(px::Vec3(5, 0, 0), false);
	// The engine's filters: word0/1 the groups a shape is in, word2/3 those it
	// collides with; a query's words come swapped, so an all-groups query is
	// {all, all, 0, 0}.
	const px::FilterData all_groups_query(0xFFFFFFFF, 0x3FFFFFFF, 0, 0);
	struct Case {
		const char* name;
		px::FilterData query;
		px::FilterData shape;
		bool hit;
	} cases[] = {
	    {"zero query, zero shape", {}, {}, true},
	    {"zero query, any shape", {}, px::FilterData(0, 0, 0xFFFFFFFF, 0x3FFFFFFF), true},
	    {"all groups against a shape in no group", all_groups_query, px::FilterData(0, 0, 0xFFFFFFFF, 0x3FFFFFFF), false},
	    {"all groups against a shape in no group, colliding with nothing", all_groups_query, {}, false},
	    {"all groups against group 3", all_groups_query, px::FilterData(8, 0, 0, 0), true},
	    {"all groups against group 40", all_groups_query, px::FilterData(0, 1u << 8, 0, 0), true},
	    {"word 2 shared", px::FilterData(0, 0, 4, 0), px::FilterData(1, 0, 6, 0), true},
	    {"word 3 shared", px::FilterData(0, 0, 0, 0x80000000u), px::FilterData(0, 0, 0, 0x80000001u), true},
	    {"no bit shared", px::FilterData(1, 2, 4, 8), px::FilterData(2, 4, 8, 16), false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		box->set_query_filter_data(c.shape);
		px::RaycastHit hit;
		EXPECT_EQ(c.hit, scene->raycast_single(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hit,
		                                       px::SceneQueryFilterData(c.query, px::SceneQueryFilterFlag::STATIC)));
		px::Shape* overlapping[1];
		EXPECT_EQ(c.hit ? 1 : 0, scene->overlap_multiple(px::SphereGeometry(0.5f), px::Transform(px::Vec3(5, 0, 0)),
		                                                 overlapping, 1,
		                                                 px::SceneQueryFilterData(c.query, px::SceneQueryFilterFlag::STATIC)));
	}
}

TEST_F(SceneQueries, shapes_with_scene_queries_off_are_invisible)
{
	// One body, two children on the ray: the nearer one answers no queries.
	px::RigidStatic* body = physics->create_rigid_static(px::Transform(px::Vec3(5, 0, 0)));
	px::Shape* hidden = body->create_shape(px::BoxGeometry(0.5f, 0.5f, 0.5f), *material, px::Transform(px::Vec3(-1, 0, 0)));
	px::Shape* seen = body->create_shape(px::BoxGeometry(0.5f, 0.5f, 0.5f), *material, px::Transform(px::Vec3(1, 0, 0)));
	hidden->set_flag(px::ShapeFlag::SCENE_QUERY_SHAPE, false);
	scene->add_actor(*body);

	px::RaycastHit hit;
	ASSERT_TRUE(scene->raycast_single(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hit));
	EXPECT_EQ(seen, hit.shape);
	EXPECT_FLOAT_EQ(5.5f, hit.distance);
	px::RaycastHit hits[4];
	bool blocking;
	ASSERT_EQ(1, scene->raycast_multiple(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hits, 4, blocking));
	EXPECT_EQ(seen, hits[0].shape);
	px::Shape* overlapping[4];
	ASSERT_EQ(1, scene->overlap_multiple(px::SphereGeometry(3), px::Transform(px::Vec3(5, 0, 0)), overlapping, 4));
	EXPECT_EQ(seen, overlapping[0]);
	px::SweepHit swept;
	ASSERT_TRUE(scene->sweep_single(px::SphereGeometry(0.25f), px::Transform(), ALONG_X, 100, ALL_FIELDS, swept));
	EXPECT_EQ(seen, swept.shape);
}

TEST_F(SceneQueries, the_pre_filter_decides_touching_blocking_or_nothing)
{
	px::Shape* near_box = box_at(px::Vec3(5, 0, 0), false);
	px::Shape* middle_box = box_at(px::Vec3(10, 0, 0), false);
	box_at(px::Vec3(15, 0, 0), false);
	CountingFilter filter;
	px::SceneQueryFilterData with_callback(px::SceneQueryFilterFlag::STATIC | px::SceneQueryFilterFlag::PREFILTER);

	// The middle box blocks: the touch beyond it is dropped, the block comes last.
	filter.blocking = middle_box;
	px::RaycastHit hits[4];
	bool blocking = false;
	ASSERT_EQ(2, scene->raycast_multiple(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hits, 4, blocking, with_callback, &filter));
	EXPECT_TRUE(blocking);
	EXPECT_EQ(near_box, hits[0].shape);
	EXPECT_TRUE(hits[0].flags & px::SceneQueryFlag::TOUCHING_HIT);
	EXPECT_EQ(middle_box, hits[1].shape);
	EXPECT_TRUE(hits[1].flags & px::SceneQueryFlag::BLOCKING_HIT);
	// The block needs its own place in the buffer.
	EXPECT_EQ(-1, scene->raycast_multiple(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hits, 1, blocking, with_callback, &filter));

	// Single and any queries see only blocking hits.
	px::RaycastHit hit;
	ASSERT_TRUE(scene->raycast_single(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hit, with_callback, &filter));
	EXPECT_EQ(middle_box, hit.shape);
	filter.blocking = nullptr;
	EXPECT_FALSE(scene->raycast_single(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hit, with_callback, &filter));

	// NONE: nothing at all. Without PREFILTER the callback is not asked.
	filter.verdict = px::SceneQueryHitType::NONE;
	EXPECT_EQ(0, scene->raycast_multiple(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hits, 4, blocking, with_callback, &filter));
	px::Shape* overlapping[4];
	EXPECT_EQ(0, scene->overlap_multiple(px::SphereGeometry(20), px::Transform(), overlapping, 4, with_callback, &filter));
	filter.calls = 0;
	EXPECT_EQ(3, scene->raycast_multiple(px::Vec3(), ALONG_X, 100, ALL_FIELDS, hits, 4, blocking,
	                                     px::SceneQueryFilterData(), &filter));
	EXPECT_EQ(0, filter.calls);
}

TEST_F(SceneQueries, an_overlap_lists_every_child_of_a_body)
{
	px::RigidDynamic* body = physics->create_rigid_dynamic(px::Transform(px::Vec3(0, 0, 3)));
	px::Shape* children[3] = {
	    body->create_shape(px::SphereGeometry(0.4f), *material, px::Transform(px::Vec3(-1, 0, 0))),
	    body->create_shape(px::BoxGeometry(0.3f, 0.3f, 0.3f), *material),
	    body->create_shape(px::CapsuleGeometry(0.2f, 0.4f), *material, px::Transform(px::Vec3(1, 0, 0))),
	};
	body->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, true);
	scene->add_actor(*body);
	box_at(px::Vec3(0, 0, -5), false);

	px::Shape* overlapping[8];
	ASSERT_EQ(3, scene->overlap_multiple(px::SphereGeometry(2), px::Transform(px::Vec3(0, 0, 3)), overlapping, 8));
	EXPECT_EQ((std::set<px::Shape*>(children, children + 3)), (std::set<px::Shape*>(overlapping, overlapping + 3)));
	// More than fit: the buffer is filled and the answer is -1.
	overlapping[1] = nullptr;
	EXPECT_EQ(-1, scene->overlap_multiple(px::SphereGeometry(2), px::Transform(px::Vec3(0, 0, 3)), overlapping, 2));
	EXPECT_NE(nullptr, overlapping[1]);

	// Boxes and capsules too; near misses are not overlaps.
	EXPECT_EQ(3, scene->overlap_multiple(px::BoxGeometry(1.5f, 0.5f, 0.5f), px::Transform(px::Vec3(0, 0, 3)), overlapping, 8));
	EXPECT_EQ(1, scene->overlap_multiple(px::CapsuleGeometry(0.1f, 0.2f), px::Transform(px::Vec3(0, 0, 3)), overlapping, 8));
	EXPECT_EQ(children[1], overlapping[0]);
	EXPECT_EQ(0, scene->overlap_multiple(px::SphereGeometry(0.1f), px::Transform(px::Vec3(0, 0, 3.5f)), overlapping, 8));
	EXPECT_EQ(0, scene->overlap_multiple(px::SphereGeometry(2), px::Transform(px::Vec3(0, 0, 3)), overlapping, 8,
	                                     px::SceneQueryFilterData(px::SceneQueryFilterFlag::STATIC)));
}

// A box is its core rounded by its margin (0.04 here): a sphere meets it where
// its centre comes within the radius of that rounded surface, at faces, edges
// and corners alike, and from inside. A sphere is tested on its own path; a
// capsule of no length, the same solid, takes the library's general test, and
// both must agree.
TEST_F(SceneQueries, a_sphere_meets_a_box_where_the_box_s_rounded_surface_comes_within_its_radius)
{
	const px::Vec3 half(1, 0.5f, 0.25f);
	const float margin = 0.04f;
	const px::Vec3 core(half.x - margin, half.y - margin, half.z - margin);
	const px::Transform pose(px::Vec3(3, -2, 1), px::Quat(0.5f, px::Vec3(0.6f, 0, 0.8f)));
	px::RigidStatic* actor = physics->create_rigid_static(pose);
	actor->create_shape(px::BoxGeometry(half.x, half.y, half.z), *material);
	scene->add_actor(*actor);

	const float radius = 0.3f, gap = 0.002f;
	struct Case {
		const char* name;
		px::Vec3 from;  // a point of the core's surface, in the box's frame
		px::Vec3 out;   // the way out of the rounded surface there
	};
	const Case cases[] = {
	    {"face", px::Vec3(core.x, 0.1f, -0.05f), px::Vec3(1, 0, 0)},
	    {"other face", px::Vec3(0.3f, 0.2f, -core.z), px::Vec3(0, 0, -1)},
	    {"edge", px::Vec3(core.x, -core.y, 0.1f), px::Vec3(1, -1, 0)},
	    {"corner", px::Vec3(-core.x, core.y, core.z), px::Vec3(-1, 1, 1)},
	};
	px::Shape* shapes[4];
	for (const Case& c : cases) {
		const px::Vec3 out = c.out * (1.0f / c.out.magnitude());
		for (float reach : {margin + radius - gap, margin + radius + gap}) {
			const px::Transform at(pose.transform(c.from + out * reach));
			const int expected = reach < margin + radius ? 1 : 0;
			EXPECT_EQ(expected, scene->overlap_multiple(px::SphereGeometry(radius), at, shapes, 4)) << c.name << " at " << reach;
			EXPECT_EQ(expected, scene->overlap_multiple(px::CapsuleGeometry(radius, 0), at, shapes, 4)) << c.name << " at " << reach;
		}
	}
	// A small sphere inside the core, nearer one face than the others.
	const px::Transform inside(pose.transform(px::Vec3(0.5f, 0.1f, 0)));
	EXPECT_EQ(1, scene->overlap_multiple(px::SphereGeometry(0.01f), inside, shapes, 4));
	EXPECT_EQ(1, scene->overlap_multiple(px::CapsuleGeometry(0.01f, 0), inside, shapes, 4));
}

TEST_F(SceneQueries, a_sphere_swept_along_two_boxes_hits_the_first)
{
	px::Shape* first = box_at(px::Vec3(5, 0, 0), false);
	px::Shape* second = box_at(px::Vec3(10, 0, 0), false);
	px::SweepHit hit;
	ASSERT_TRUE(scene->sweep_single(px::SphereGeometry(0.5f), px::Transform(), ALONG_X, 100, ALL_FIELDS, hit));
	EXPECT_EQ(first, hit.shape);
	EXPECT_NEAR(3.5f, hit.distance, 1e-3f);
	expect_near(px::Vec3(-1, 0, 0), hit.normal, 1e-3f);
	expect_near(px::Vec3(4, 0, 0), hit.impact, 1e-2f);
	EXPECT_EQ(ALL_FIELDS | px::SceneQueryFlag::BLOCKING_HIT, hit.flags);
	EXPECT_FALSE(scene->sweep_single(px::SphereGeometry(0.5f), px::Transform(), ALONG_X, 3.4f, ALL_FIELDS, hit));

	px::SweepHit hits[2];
	bool blocking;
	ASSERT_EQ(2, scene->sweep_multiple(px::BoxGeometry(0.5f, 0.5f, 0.5f), px::Transform(), ALONG_X, 100, ALL_FIELDS, hits, 2, blocking));
	std::set<px::Shape*> shapes{hits[0].shape, hits[1].shape};
	EXPECT_EQ((std::set<px::Shape*>{first, second}), shapes);
	for (const px::SweepHit& h : hits)
		EXPECT_NEAR(h.shape == first ? 3.5f : 8.5f, h.distance, 1e-3f);
	EXPECT_EQ(-1, scene->sweep_multiple(px::BoxGeometry(0.5f, 0.5f, 0.5f), px::Transform(), ALONG_X, 100, ALL_FIELDS, hits, 1, blocking));
}

TEST_F(SceneQueries, a_capsule_swept_onto_a_ramp_meets_its_face)
{
	// A 30 degree ramp through the origin, rising along x.
	const float slope = std::tan(0.5235988f);
	datagen::Bytes bytes = datagen::cooked_triangle_mesh(
	    {{-5, -5, -5 * slope}, {5, -5, 5 * slope}, {5, 5, 5 * slope}, {-5, 5, -5 * slope}}, {0, 1, 2, 0, 2, 3});
	px::TriangleMesh* mesh = physics->create_triangle_mesh(bytes.data(), bytes.size());
	ASSERT_NE(nullptr, mesh);
	px::RigidStatic* ramp = physics->create_rigid_static(px::Transform());
	ramp->create_shape(px::TriangleMeshGeometry(mesh), *material);
	scene->add_actor(*ramp);
	mesh->release();

	// Upright: the capsule's x axis turned onto z.
	px::Transform upright(px::Vec3(0, 0, 5), px::Quat(-1.5707963f, px::Vec3(0, 1, 0)));
	px::SweepHit hit;
	ASSERT_TRUE(scene->sweep_single(px::CapsuleGeometry(0.3f, 0.5f), upright, px::Vec3(0, 0, -1), 10, ALL_FIELDS, hit));
	expect_near(px::Vec3(-0.5f, 0, 0.8660254f), hit.normal, 1e-2f);
	// The lower cap's centre comes to rest 0.3 from the ramp's plane.
	EXPECT_NEAR(5 - (0.5f + 0.3f / 0.8660254f), hit.distance, 1e-2f);
	EXPECT_TRUE(hit.face_index == 0 || hit.face_index == 1);

	// A ray finds the same face, from above only.
	px::RaycastHit ray;
	ASSERT_TRUE(scene->raycast_single(px::Vec3(1, 0, 5), px::Vec3(0, 0, -1), 10, ALL_FIELDS, ray));
	expect_near(px::Vec3(-0.5f, 0, 0.8660254f), ray.normal);
	EXPECT_NEAR(5 - slope, ray.distance, 1e-4f);
	EXPECT_FALSE(scene->raycast_single(px::Vec3(1, 0, -5), px::Vec3(0, 0, 1), 10, ALL_FIELDS, ray));
}

TEST_F(SceneQueries, sweeps_that_start_inside_report_it_only_when_asked)
{
	px::Shape* wall = box_at(px::Vec3(0, 0, 0), false);
	px::Shape* beyond = box_at(px::Vec3(6, 0, 0), false);
	px::SweepHit hit;
	ASSERT_TRUE(scene->sweep_single(px::SphereGeometry(0.5f), px::Transform(), ALONG_X, 100, ALL_FIELDS, hit));
	EXPECT_EQ(beyond, hit.shape);
	ASSERT_TRUE(scene->sweep_single(px::SphereGeometry(0.5f), px::Transform(), ALONG_X, 100,
	                                ALL_FIELDS | px::SceneQueryFlag::INITIAL_OVERLAP, hit));
	EXPECT_EQ(wall, hit.shape);
	EXPECT_EQ(0, hit.distance);
	expect_near(px::Vec3(-1, 0, 0), hit.normal);

	// With KEEP the overlap touches and the sweep goes on to block beyond it.
	CountingFilter blocks;
	blocks.verdict = px::SceneQueryHitType::BLOCK;
	px::SceneQueryFilterData with_callback(px::SceneQueryFilterFlag::STATIC | px::SceneQueryFilterFlag::PREFILTER);
	px::SweepHit hits[4];
	bool blocking;
	ASSERT_EQ(1, scene->sweep_multiple(px::SphereGeometry(0.5f), px::Transform(), ALONG_X, 100,
	                                   ALL_FIELDS | px::SceneQueryFlag::INITIAL_OVERLAP, hits, 4, blocking, with_callback, &blocks));
	EXPECT_EQ(wall, hits[0].shape);
	ASSERT_EQ(2, scene->sweep_multiple(px::SphereGeometry(0.5f), px::Transform(), ALONG_X, 100,
	                                   ALL_FIELDS | px::SceneQueryFlag::INITIAL_OVERLAP | px::SceneQueryFlag::INITIAL_OVERLAP_KEEP,
	                                   hits, 4, blocking, with_callback, &blocks));
	EXPECT_TRUE(blocking);
	EXPECT_EQ(wall, hits[0].shape);
	EXPECT_EQ(beyond, hits[1].shape);
}

TEST_F(SceneQueries, bad_query_arguments_are_invalid_parameters)
{
	box_at(px::Vec3(5, 0, 0), false);
	const float nan = std::nanf("");
	px::RaycastHit ray;
	px::SweepHit sweep;
	px::Shape* shapes[4];
	bool blocking;
	struct Case {
		const char* name;
		std::function<bool()> query;
	} cases[] = {
	    {"negative capsule half height overlap", [&] { return scene->overlap_multiple(px::CapsuleGeometry(0.5f, -0.1f), px::Transform(px::Vec3(5, 0, 0)), shapes, 4) != 0; }},
	    {"negative capsule half height sweep", [&] { return scene->sweep_single(px::CapsuleGeometry(0.5f, -0.1f), px::Transform(), ALONG_X, 10, ALL_FIELDS, sweep); }},
	    {"zero sphere overlap", [&] { return scene->overlap_multiple(px::SphereGeometry(0), px::Transform(px::Vec3(5, 0, 0)), shapes, 4) != 0; }},
	    {"zero box sweep", [&] { return scene->sweep_multiple(px::BoxGeometry(1, 0, 1), px::Transform(), ALONG_X, 10, ALL_FIELDS, &sweep, 1, blocking) != 0; }},
	    {"zero capsule radius", [&] { return scene->overlap_multiple(px::CapsuleGeometry(0, 1), px::Transform(px::Vec3(5, 0, 0)), shapes, 4) != 0; }},
	    {"plane sweep", [&] { return scene->sweep_single(px::PlaneGeometry(), px::Transform(), ALONG_X, 10, ALL_FIELDS, sweep); }},
	    {"not a pose", [&] { return scene->overlap_multiple(px::SphereGeometry(1), px::Transform(px::Vec3(5, 0, 0), px::Quat(0, 0, 0, 2)), shapes, 4) != 0; }},
	    {"nan origin", [&] { return scene->raycast_single(px::Vec3(nan, 0, 0), ALONG_X, 10, ALL_FIELDS, ray); }},
	    {"infinite direction", [&] { return scene->raycast_any(px::Vec3(), px::Vec3(INFINITY, 0, 0), 10, ray); }},
	    {"negative distance", [&] { return scene->raycast_multiple(px::Vec3(), ALONG_X, -1, ALL_FIELDS, &ray, 1, blocking) != 0; }},
	    {"nan sweep distance", [&] { return scene->sweep_single(px::SphereGeometry(1), px::Transform(), ALONG_X, nan, ALL_FIELDS, sweep); }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_FALSE(c.query());
		EXPECT_EQ(1, errors.count(px::ErrorCode::INVALID_PARAMETER));
		errors.clear();
	}
	// A zero direction meets nothing and is no error; a direction that is not
	// of unit length is taken as its direction.
	EXPECT_FALSE(scene->raycast_single(px::Vec3(), px::Vec3(), 10, ALL_FIELDS, ray));
	ASSERT_TRUE(scene->raycast_single(px::Vec3(), px::Vec3(3, 0, 0), 10, ALL_FIELDS, ray));
	EXPECT_FLOAT_EQ(4, ray.distance);
}

// A ray straight down onto each kind of geometry, through the scene and
// through the shape alone.
class GeometryRays : public SceneQueries {
protected:
	void TearDown() override
	{
		for (px::RefCounted* r : owned)
			r->release();
		SceneQueries::TearDown();
	}
	std::vector<px::RefCounted*> owned;
};

TEST_F(GeometryRays, each_kind_is_hit_on_its_surface)
{
	datagen::Bytes hull_bytes = datagen::cooked_box_hull(1, 2, 0.5f);
	px::ConvexMesh* hull = physics->create_convex_mesh(hull_bytes.data(), hull_bytes.size());
	// A square at z 0.25 in two triangles with materials 3 and 7.
	datagen::Bytes mesh_bytes = datagen::cooked_triangle_mesh(
	    {{-1, -1, 0.25f}, {1, -1, 0.25f}, {1, 1, 0.25f}, {-1, 1, 0.25f}}, {0, 1, 2, 0, 2, 3}, {3, 7});
	px::TriangleMesh* mesh = physics->create_triangle_mesh(mesh_bytes.data(), mesh_bytes.size());
	// 3 x 3 samples, heights 2 at the middle sample, else 0 (scaled by 0.5).
	std::vector<datagen::CookedHeightSample> samples(9);
	samples[4].height = 2;
	datagen::Bytes field_bytes = datagen::cooked_height_field(3, 3, samples);
	px::HeightField* field = physics->create_height_field(field_bytes.data(), field_bytes.size());
	ASSERT_TRUE(hull && mesh && field);
	owned = {hull, mesh, field};

	// The field's heights turned onto z.
	const px::Quat field_up(2.0943951f, px::Vec3(1, 1, 1).get_normalized());
	const px::Quat plane_up(-1.5707963f, px::Vec3(0, 1, 0));
	const px::Quat capsule_across(1.5707963f, px::Vec3(0, 0, 1));
	struct Case {
		const char* name;
		std::function<px::Shape*(px::RigidStatic&)> make;
		px::Vec3 from;
		float distance;
		px::Vec3 normal;
	} cases[] = {
	    {"sphere", [&](px::RigidStatic& a) { return a.create_shape(px::SphereGeometry(0.5f), *material); }, {0.3f, 0, 5}, 5 - std::sqrt(0.25f - 0.09f), px::Vec3(0.3f, 0, std::sqrt(0.25f - 0.09f)) * 2},
	    {"box", [&](px::RigidStatic& a) { return a.create_shape(px::BoxGeometry(1, 1, 0.5f), *material); }, {0.9f, 0.9f, 5}, 4.5f, {0, 0, 1}},
	    {"capsule side", [&](px::RigidStatic& a) { return a.create_shape(px::CapsuleGeometry(0.5f, 1), *material, px::Transform(capsule_across)); }, {0, 0.8f, 5}, 4.5f, {0, 0, 1}},
	    {"capsule cap", [&](px::RigidStatic& a) { return a.create_shape(px::CapsuleGeometry(0.5f, 1), *material); }, {1.3f, 0, 5}, 5 - std::sqrt(0.25f - 0.09f), px::Vec3(0.3f, 0, std::sqrt(0.25f - 0.09f)) * 2},
	    {"plane", [&](px::RigidStatic& a) { return a.create_shape(px::PlaneGeometry(), *material, px::Transform(plane_up)); }, {7, -3, 5}, 5, {0, 0, 1}},
	    {"hull", [&](px::RigidStatic& a) { return a.create_shape(px::ConvexMeshGeometry(hull), *material); }, {0.5f, 1.5f, 5}, 4.5f, {0, 0, 1}},
	    {"scaled hull", [&](px::RigidStatic& a) { return a.create_shape(px::ConvexMeshGeometry(hull, px::MeshScale(px::Vec3(1, 1, 4), px::Quat())), *material); }, {0.5f, 1.5f, 5}, 3, {0, 0, 1}},
	    {"mesh", [&](px::RigidStatic& a) { return a.create_shape(px::TriangleMeshGeometry(mesh), *material); }, {0.5f, -0.5f, 5}, 4.75f, {0, 0, 1}},
	    {"scaled mesh", [&](px::RigidStatic& a) { return a.create_shape(px::TriangleMeshGeometry(mesh, px::MeshScale(px::Vec3(2, 2, 4), px::Quat())), *material); }, {1.5f, -1, 5}, 4, {0, 0, 1}},
	    // Columns along x, rows along y: (1.25, 1.25) is on the first triangle of
	    // cell (1, 1), which falls from the middle sample (height 1) to 0.
	    {"height field", [&](px::RigidStatic& a) { return a.create_shape(px::HeightFieldGeometry(field, 0, 0.5f, 1, 1), *material, px::Transform(field_up)); }, {1.25f, 1.25f, 5}, 4.5f, px::Vec3(1, 1, 1)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		px::RigidStatic* actor = physics->create_rigid_static(px::Transform());
		px::Shape* shape = c.make(*actor);
		ASSERT_NE(nullptr, shape);
		scene->add_actor(*actor);
		px::RaycastHit hit;
		ASSERT_TRUE(scene->raycast_single(c.from, px::Vec3(0, 0, -1), 20, ALL_FIELDS, hit));
		EXPECT_EQ(shape, hit.shape);
		EXPECT_NEAR(c.distance, hit.distance, 1e-4f);
		expect_near(c.normal.get_normalized(), hit.normal);
		expect_near(c.from + px::Vec3(0, 0, -c.distance), hit.impact);
		// The shape alone answers the same, here and moved 10 along x.
		px::RaycastHit alone;
		ASSERT_EQ(1u, px::shape_ext::raycast(*shape, c.from, px::Vec3(0, 0, -1), 20, ALL_FIELDS, 1, &alone));
		EXPECT_NEAR(c.distance, alone.distance, 1e-4f);
		px::Transform moved(px::Vec3(10, 0, 0), px::shape_ext::get_global_pose(*shape).q);
		if (shape->get_geometry_type() != px::GeometryType::PLANE) {
			EXPECT_EQ(0u, px::shape_ext::raycast(*shape, c.from, px::Vec3(0, 0, -1), 20, ALL_FIELDS, 1, &alone, false, &moved));
		}
		ASSERT_EQ(1u, px::shape_ext::raycast(*shape, c.from + px::Vec3(10, 0, 0), px::Vec3(0, 0, -1), 20, ALL_FIELDS, 1, &alone, false, &moved));
		EXPECT_NEAR(c.distance, alone.distance, 1e-4f);
		actor->release();
	}
}

TEST_F(GeometryRays, mesh_and_field_hits_name_their_triangle_and_solids_hold_their_inside)
{
	datagen::Bytes mesh_bytes = datagen::cooked_triangle_mesh(
	    {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {0, 1, 2, 0, 2, 3}, {3, 7});
	px::TriangleMesh* mesh = physics->create_triangle_mesh(mesh_bytes.data(), mesh_bytes.size());
	ASSERT_NE(nullptr, mesh);
	owned = {mesh};
	px::RigidStatic* actor = physics->create_rigid_static(px::Transform());
	px::Shape* floor = actor->create_shape(px::TriangleMeshGeometry(mesh), *material);
	px::Shape* ball = actor->create_shape(px::SphereGeometry(0.5f), *material, px::Transform(px::Vec3(5, 0, 0)));
	scene->add_actor(*actor);

	px::RaycastHit hit;
	ASSERT_EQ(1u, px::shape_ext::raycast(*floor, px::Vec3(0.5f, -0.5f, 1), px::Vec3(0, 0, -1), 5, ALL_FIELDS, 1, &hit));
	EXPECT_EQ(0u, hit.face_index);
	EXPECT_EQ(3, mesh->get_triangle_material_index(hit.face_index));
	ASSERT_EQ(1u, px::shape_ext::raycast(*floor, px::Vec3(-0.5f, 0.5f, 1), px::Vec3(0, 0, -1), 5, ALL_FIELDS, 1, &hit));
	EXPECT_EQ(1u, hit.face_index);
	EXPECT_EQ(7, mesh->get_triangle_material_index(hit.face_index));
	// From below the mesh is not there, unless double-sided.
	EXPECT_EQ(0u, px::shape_ext::raycast(*floor, px::Vec3(0.5f, -0.5f, -1), px::Vec3(0, 0, 1), 5, ALL_FIELDS, 1, &hit));
	floor->set_geometry(px::TriangleMeshGeometry(mesh, px::MeshScale(), px::MeshGeometryFlag::DOUBLE_SIDED));
	ASSERT_EQ(1u, px::shape_ext::raycast(*floor, px::Vec3(0.5f, -0.5f, -1), px::Vec3(0, 0, 1), 5, ALL_FIELDS, 1, &hit));
	expect_near(px::Vec3(0, 0, -1), hit.normal);

	// From inside a solid: distance 0, against the ray.
	ASSERT_EQ(1u, px::shape_ext::raycast(*ball, px::Vec3(5.1f, 0, 0), px::Vec3(0, 1, 0), 5, ALL_FIELDS, 1, &hit));
	EXPECT_EQ(0, hit.distance);
	expect_near(px::Vec3(0, -1, 0), hit.normal);
	// Too short, or pointing away: nothing.
	EXPECT_EQ(0u, px::shape_ext::raycast(*ball, px::Vec3(5, 0, 3), px::Vec3(0, 0, -1), 2.4f, ALL_FIELDS, 1, &hit));
	EXPECT_EQ(0u, px::shape_ext::raycast(*ball, px::Vec3(5, 0, 3), px::Vec3(0, 0, 1), 20, ALL_FIELDS, 1, &hit));
}

TEST_F(GeometryRays, a_long_ray_across_a_height_field_finds_the_first_rise)
{
	// 64 x 64 flat samples with one raised sample at row 40, column 20.
	std::vector<datagen::CookedHeightSample> samples(64 * 64);
	samples[40 * 64 + 20].height = 100;
	datagen::Bytes bytes = datagen::cooked_height_field(64, 64, samples);
	px::HeightField* field = physics->create_height_field(bytes.data(), bytes.size());
	ASSERT_NE(nullptr, field);
	owned = {field};
	px::RigidStatic* actor = physics->create_rigid_static(px::Transform());
	px::Shape* shape = actor->create_shape(px::HeightFieldGeometry(field, 0, 0.01f, 1, 1), *material);
	scene->add_actor(*actor);

	// Along the rows at height 0.25 (y is up here), between columns 20 and 21.
	px::RaycastHit hit;
	ASSERT_TRUE(scene->raycast_single(px::Vec3(-5, 0.25f, 20.5f), px::Vec3(1, 0, 0), 200, ALL_FIELDS, hit));
	EXPECT_EQ(shape, hit.shape);
	// The first triangle of cell (39, 20) rises from row 39 (height 0) to the
	// raised sample: 0.25 at row 39.25.
	EXPECT_NEAR(44.25f, hit.distance, 1e-3f);
	EXPECT_LT(hit.normal.x, 0);
	EXPECT_GT(hit.normal.y, 0);
	// Diagonally, far across the whole field without a rise: nothing.
	EXPECT_FALSE(scene->raycast_single(px::Vec3(-5, 0.5f, -5), px::Vec3(1, 0, 1).get_normalized(), 500, ALL_FIELDS, hit));
	// Straight down anywhere: the surface.
	ASSERT_TRUE(scene->raycast_single(px::Vec3(10.3f, 5, 50.6f), px::Vec3(0, -1, 0), 200, ALL_FIELDS, hit));
	EXPECT_NEAR(5, hit.distance, 1e-4f);
}

class SceneQueriesThreaded : public PhysicsKit {
protected:
	SceneQueriesThreaded() : PhysicsKit(2) {}
};

// Queries of one scene run while another steps on another thread, and a query
// asked while its own scene's step runs on a worker waits for it.
TEST_F(SceneQueriesThreaded, queries_run_beside_steps)
{
	static_box(px::Vec3(0, 0, -0.5f), px::Vec3(5, 5, 0.5f));
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 3), 0.5f);

	px::SceneDesc desc(physics->get_tolerances_scale());
	desc.gravity = px::Vec3(0, 0, -9.82f);
	desc.filter_shader = group_shader;
	desc.cpu_dispatcher = dispatcher;
	px::Scene* other = physics->create_scene(desc);
	px::RigidStatic* ground = physics->create_rigid_static(px::Transform(px::Vec3(0, 0, -0.5f)));
	ground->create_shape(px::BoxGeometry(5, 5, 0.5f), *material)->set_simulation_filter_data(words(1, 1));
	other->add_actor(*ground);
	for (int i = 0; i < 10; ++i) {
		px::RigidDynamic* body = physics->create_rigid_dynamic(px::Transform(px::Vec3(float(i) - 5, 0, 1.0f + i)));
		body->create_shape(px::BoxGeometry(0.3f, 0.3f, 0.3f), *material)->set_simulation_filter_data(words(1, 1));
		other->add_actor(*body);
	}
	std::thread stepping([other] {
		for (int i = 0; i < 60; ++i) {
			other->simulate(1.0f / 60.0f);
			other->fetch_results(true);
		}
	});
	for (int i = 0; i < 60; ++i) {
		px::RaycastHit hit;
		EXPECT_TRUE(scene->raycast_single(px::Vec3(0, 0, 10), px::Vec3(0, 0, -1), 20, ALL_FIELDS, hit));
		px::Shape* shapes[4];
		EXPECT_EQ(1, scene->overlap_multiple(px::SphereGeometry(0.6f), px::Transform(px::Vec3(0, 0, 3)), shapes, 4));
		px::SweepHit swept;
		EXPECT_TRUE(scene->sweep_single(px::BoxGeometry(0.2f, 0.2f, 0.2f), px::Transform(px::Vec3(0, 0, 10)),
		                                px::Vec3(0, 0, -1), 20, ALL_FIELDS, swept));
	}
	stepping.join();
	other->release();

	// The step starts on a worker; the query waits for it to end.
	for (int i = 0; i < 20; ++i) {
		scene->simulate(1.0f / 60.0f);
		scene->check_results(false);
		px::RaycastHit hit;
		ASSERT_TRUE(scene->raycast_single(px::Vec3(0, 0, 10), px::Vec3(0, 0, -1), 20, ALL_FIELDS, hit));
		EXPECT_EQ(static_cast<px::RigidActor*>(ball), hit.actor);
		ASSERT_TRUE(scene->fetch_results(true));
	}
}

}  // namespace
