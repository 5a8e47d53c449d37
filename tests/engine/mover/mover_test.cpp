// Movers in a kit-backed physics world: their capsule from the description,
// moves against actors and other movers with the events they push, standing
// and its counters, the fit test, separation of overlapping movers, and the
// collection that holds them.

#include "engine/event/event_stream.h"
#include "engine/mover/mover.h"
#include "engine/mover/mover_desc.h"
#include "engine/mover/mover_events.h"
#include "engine/physics/actor_desc.h"
#include "engine/physics/actor_resource.h"
#include "engine/scene/line_object.h"
#include "foundation/math/matrix4x4.h"
#include "tests/engine/physics/physics_world_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace mover_test_internal {

using namespace kelvaron;

constexpr float PI = 3.14159265f;
// The world gives its box shapes this much skin: a wall at x 2.5 meets
// sweeps at 2.475.
constexpr float SHAPE_SKIN = 0.025f;
const CollisionFilter MOVERS_MEET(4, 7);

MoverDesc player_desc()
{
	MoverDesc d;
	d._collision_filter = IdString32("player");
	return d;
}

class Movers : public testing::Test {
protected:
	PhysicsWorld& pw() { return *setup.world; }
	// A static box of half extents `half` centred at `at`, in the static group.
	ActorConnector* box(const Vector3& at, const Vector3& half)
	{
		ActorDesc desc(pw().allocator());
		ShapeProperties shape;
		shape.collision_filter = CollisionFilter(1, 7);
		desc.add_box(half, MaterialProperties(), shape);
		Matrix4x4 tm = matrix4x4_identity();
		translation(tm) = at;
		return pw().create_actor(desc, pw().allocator().make_new<DefaultInitialShapeState>(), tm, nullptr, nullptr,
		                         IdString32("box"), IdString64("test"));
	}
	ActorConnector* floor() { return box({0, 0, -0.5f}, {20, 20, 0.5f}); }
	Mover* mover(const Vector3& at, const MoverDesc& d = player_desc())
	{
		Mover* m = pw().create_mover(d, at, nullptr);
		made.push_back(m);
		// Players meet statics, dynamics and each other.
		m->set_collision_filter(MOVERS_MEET);
		return m;
	}
	void TearDown() override
	{
		for (Mover* m : made)
			if (pw().movers().is_live(m))
				pw().release_mover(*m);
	}
	template <class T>
	std::vector<T> records()
	{
		std::vector<T> out;
		event::for_each(pw().events(), [&](const char* r) {
			if (event::type(r) == T::type) {
				EXPECT_EQ(sizeof(T), event::size(r));
				out.push_back(event::event<T>(r));
			}
		});
		return out;
	}

	test::PhysicsSetup setup;
	std::vector<Mover*> made;
};

TEST_F(Movers, the_capsule_comes_from_the_description_with_its_floors)
{
	struct Case {
		float height, radius;
		float r, h, centre;
	} cases[] = {
	    {2.0f, 0.5f, 0.45f, 1.0f, 1.0f},
	    {2.0f, 0.05f, 0.001f, 1.9f, 0.05f + 0.001f + 0.95f},
	    {1.0f, 0.5f, 0.45f, 0.001f, 0.05f + 0.45f + 0.0005f},
	};
	for (const Case& c : cases) {
		MoverDesc d = player_desc();
		d._height = c.height;
		d._radius = c.radius;
		Mover* m = mover({1, 2, 3}, d);
		EXPECT_NEAR(c.r, m->inner_radius(), 1e-6f);
		EXPECT_NEAR(c.h, m->segment_length(), 1e-6f);
		EXPECT_NEAR(3 + c.centre, m->center_position().z, 1e-5f);
		EXPECT_NEAR(c.r + 0.05f, m->radius(), 1e-6f);
		EXPECT_EQ(Mover::MARKER, m->marker());
	}
}

TEST_F(Movers, slope_limits_read_back_as_angles_clamped_to_their_range)
{
	Mover* m = mover({0, 0, 0});
	m->set_max_slope_angle(PI / 4);
	EXPECT_NEAR(0.70710678f, m->slope_limit(), 1e-6f);
	EXPECT_NEAR(PI / 4, m->max_slope_angle(), 1e-5f);
	for (auto [limit, angle] : {std::pair{1.5f, 0.0f}, std::pair{-2.0f, PI}}) {
		MoverDesc d = player_desc();
		d._slope_limit = limit;
		EXPECT_NEAR(angle, mover({0, 0, 0}, d)->max_slope_angle(), 1e-6f);
	}
}

TEST_F(Movers, a_wall_stops_the_mover_one_skin_away_and_standing_and_flying_are_counted)
{
	floor();
	box({3, 0, 1}, {0.5f, 5, 1});
	Mover* m = mover({0, 0, 0});
	m->move({5, 0, 0}, 1.0f / 60);
	EXPECT_NEAR(2.5f - SHAPE_SKIN - 0.5f, m->position().x, 1e-4f);
	EXPECT_TRUE(m->last_move_result().side_collision);
	EXPECT_TRUE(m->standing());
	m->move({0, 0, 0}, 1.0f / 60);
	EXPECT_EQ(2u, m->standing_frames());
	EXPECT_EQ(0u, m->flying_frames());
	// Off the floor's edge and high above nothing.
	m->set_position({0, 0, 50});
	m->move({0, 0, 0}, 1.0f / 60);
	m->move({0, 0, 0}, 1.0f / 60);
	EXPECT_EQ(0u, m->standing_frames());
	EXPECT_EQ(2u, m->flying_frames());
	EXPECT_EQ(MoverMoveResult::NONE, m->last_move_result().ground);
}

TEST_F(Movers, the_ground_actor_reads_null_once_released_and_the_time_step_changes_nothing)
{
	ActorConnector* ground = floor();
	Mover* a = mover({0, 0, 0});
	Mover* b = mover({5, 0, 0});
	a->move({1, 0.5f, 0}, 1.0f / 60);
	b->move({1, 0.5f, 0}, 1.0f);
	EXPECT_EQ(ground, a->last_down_actor());
	EXPECT_NEAR(a->position().x + 5, b->position().x, 1e-6f);
	EXPECT_NEAR(a->position().y, b->position().y, 1e-6f);
	EXPECT_NEAR(a->position().z, b->position().z, 1e-6f);
	pw().release_actor(*ground);
	EXPECT_EQ(nullptr, a->last_down_actor());
}

TEST_F(Movers, set_position_drops_the_pushes_waiting_and_a_later_push_is_carried_out)
{
	floor();
	Mover* m = mover({0, 0, 0});
	m->add_movement({1, 0, 0});
	m->set_position({2, 0, 0});
	EXPECT_EQ(0.0f, m->accumulator().x);
	m->add_movement({0, 0.5f, 0});
	m->move({0, 0, 0}, 0);
	EXPECT_NEAR(2, m->position().x, 1e-5f);
	EXPECT_NEAR(0.5f, m->position().y, 1e-4f);
	EXPECT_EQ(0.0f, m->accumulator().y);
	// A motion that is not finite moves nothing.
	m->move({NAN, 0, 0}, 0);
	EXPECT_NEAR(2, m->position().x, 1e-5f);
}

TEST_F(Movers, hits_become_event_records_only_for_the_events_the_mover_has)
{
	ActorConnector* ground = floor();
	box({3, 0, 1}, {0.5f, 5, 1});
	MoverDesc d = player_desc();
	d._on_actor_hit = 0x00010002u;
	Mover* walker = mover({0, 0, 0}, d);
	Mover* other = mover({0, 3, 0});
	walker->move({5, 0, 0}, 0);
	std::vector<MoverActorCollisionEvent> hits = records<MoverActorCollisionEvent>();
	ASSERT_GE(hits.size(), 2u);
	EXPECT_EQ(walker, pw().movers().dereference(hits[0].mover));
	EXPECT_NEAR(1, hits[0].motion_direction.x, 1e-5f);
	EXPECT_NEAR(5, hits[0].motion_length, 1e-4f);
	EXPECT_NEAR(2.5f - SHAPE_SKIN, hits[0].point.x, 1e-3f);
	EXPECT_NEAR(-1, hits[0].normal.x, 1e-3f);
	EXPECT_EQ(ground, pw().actors().dereference(hits.back().actor));
	// Walking into the other mover: it has no mover-hit event, so nothing.
	walker->set_position({0, 0, 0});
	walker->move({0, 5, 0}, 0);
	EXPECT_LT(walker->position().y, 3 - 0.9f);
	EXPECT_TRUE(records<MoverMoverCollisionEvent>().empty());
	// The other, with only a mover-hit event, records the walker and not the floor.
	pw().events().clear();
	other->on_mover_hit() = 0x00030004u;
	other->move({0, -5, 0}, 0);
	EXPECT_TRUE(records<MoverActorCollisionEvent>().empty());
	std::vector<MoverMoverCollisionEvent> mm = records<MoverMoverCollisionEvent>();
	ASSERT_EQ(1u, mm.size());
	EXPECT_EQ(other, pw().movers().dereference(mm[0].mover));
	EXPECT_EQ(walker, pw().movers().dereference(mm[0].other));
	EXPECT_EQ(MoverMoveResult::SHAPE, other->last_move_result().ground);
}

TEST_F(Movers, collides_with_masks_are_one_sided)
{
	floor();
	Mover* a = mover({0, 0, 0});
	Mover* b = mover({2, 0, 0});
	a->set_collision_filter(CollisionFilter(8, 16 | 3));
	b->set_collision_filter(CollisionFilter(16, 3));
	// A stops at B: their capsules 0.45 + 0.45 apart, and a skin between them.
	a->move({2, 0, 0}, 0);
	EXPECT_NEAR(2 - 0.45f - 0.45f - 0.05f, a->position().x, 1e-3f);
	// B goes through A.
	b->move({-4, 0, 0}, 0);
	EXPECT_NEAR(-2, b->position().x, 1e-4f);
}

TEST_F(Movers, standing_on_another_mover_gives_no_ground_actor)
{
	Mover* below = mover({0, 0, 0});
	Mover* above = mover({0, 0, 2.2f});
	(void)below;
	above->move({0, 0, -0.5f}, 0);
	EXPECT_EQ(MoverMoveResult::MOVER, above->last_move_result().ground);
	EXPECT_EQ(nullptr, above->last_down_actor());
}

TEST_F(Movers, a_capsule_fits_where_it_only_grazes_a_wall_within_the_margin)
{
	floor();
	box({3, 0, 1}, {0.5f, 5, 1});
	const MoverDesc d = player_desc();
	// Its surface 0.1 into the wall's face at x 2.5; within the 0.101 margin.
	const float face = 2.5f - SHAPE_SKIN;
	EXPECT_TRUE(Mover::fits_at(pw(), d, {face - 0.5f + 0.1f, 0, 0.05f}));
	EXPECT_FALSE(Mover::fits_at(pw(), d, {face - 0.5f + 0.11f, 0, 0.05f}));
	EXPECT_TRUE(Mover::fits_at(pw(), d, {0, 0, 0.05f}));
	// A description thinner than the margin is tested as a thin line.
	MoverDesc thin = d;
	thin._radius = 0.05f;
	EXPECT_TRUE(Mover::fits_at(pw(), thin, {0, 0, 0.2f}));
}

TEST_F(Movers, separation_pushes_overlapping_pairs_apart_across_up_at_most_four_metres_a_second)
{
	struct Case {
		const char* name;
		Vector3 b;
		float dt;
		float push;
	} cases[] = {
	    {"0.6 apart", {0.6f, 0, 0}, 1.0f / 60, 1.0f / 30},
	    {"0.85 apart", {0.85f, 0, 0}, 1.0f / 60, 0.025f},
	    {"the same spot", {0, 0, 0}, 1.0f / 60, 0},
	    {"1.2 apart along y", {0, 1.2f, 0}, 1.0f / 60, 0},
	    {"no time", {0.6f, 0, 0}, 0, 0},
	    {"one on the other", {0, 0, 1.0f}, 1.0f / 60, 0},
	};
	for (const Case& c : cases) {
		Mover* a = mover({0, 0, 0});
		Mover* b = mover(c.b);
		Mover* pair[] = {a, b};
		Mover::separate_overlapping(pair, 2, c.dt);
		const Vector3 pa = a->accumulator(), pb = b->accumulator();
		EXPECT_NEAR(c.push, std::sqrt(pa.x * pa.x + pa.y * pa.y + pa.z * pa.z), 1e-5f) << c.name;
		EXPECT_NEAR(0, pa.x + pb.x, 1e-6f) << c.name;
		EXPECT_EQ(0.0f, pa.z) << c.name;
		if (c.push > 0)
			EXPECT_LT(pa.x, 0) << c.name << ": a is pushed away from b";
		pw().release_mover(*a);
		pw().release_mover(*b);
	}
	// Capsules of any size are centred on the feet: a wide, tall mover (inner
	// radius 1.95, segment 2) with its foot 2.3 from a default one's overlaps
	// it by 0.1, though its capsule's middle stands 2 m higher.
	{
		MoverDesc wide = player_desc();
		wide._radius = 2.0f;
		wide._height = 6.0f;
		Mover* a = mover({0, 0, 0});
		Mover* b = mover({2.3f, 0, 0}, wide);
		Mover* pair[] = {a, b};
		Mover::separate_overlapping(pair, 2, 1.0f / 30);
		EXPECT_NEAR(-0.05f, a->accumulator().x, 1e-5f);
		EXPECT_NEAR(0.05f, b->accumulator().x, 1e-5f);
		pw().release_mover(*a);
		pw().release_mover(*b);
	}
	// A between two others: both pushes add up, and cancel.
	Mover* a = mover({0, 0, 0});
	Mover* left = mover({-0.85f, 0, 0});
	Mover* right = mover({0.6f, 0, 0});
	Mover* three[] = {left, a, right};
	Mover::separate_overlapping(three, 3, 1.0f / 60);
	EXPECT_NEAR(0.025f - 1.0f / 30, a->accumulator().x, 1e-5f);
	// One-sided: the pair is listed first-by-x, (first, second), and only the
	// first's collides-with mask is asked: here it holds nothing.
	pw().release_mover(*a);
	Mover* first = mover({0, 5, 0});
	Mover* second = mover({0.6f, 5, 0});
	first->set_collision_filter(CollisionFilter(4, 0));
	Mover* pair[] = {second, first};
	Mover::separate_overlapping(pair, 2, 1.0f / 60);
	EXPECT_EQ(0.0f, first->accumulator().x);
	EXPECT_EQ(0.0f, second->accumulator().x);
}

TEST_F(Movers, the_collection_opens_a_bucket_per_1024_reuses_the_last_freed_slot_and_keeps_creation_order)
{
	MoverCollection& c = pw().movers();
	std::vector<Mover*> all;
	for (int i = 0; i < 1025; ++i)
		all.push_back(mover({0, 0, 100.0f + i}));
	// The first 1024 lie in one block; the 1025th outside it.
	Mover* lo = all[0];
	Mover* hi = all[0];
	for (int i = 0; i < 1024; ++i) {
		lo = std::min(lo, all[i]);
		hi = std::max(hi, all[i]);
	}
	const ptrdiff_t span = reinterpret_cast<char*>(hi) - reinterpret_cast<char*>(lo);
	EXPECT_LT(span, ptrdiff_t(1024 * (sizeof(Mover) + 64)));
	EXPECT_TRUE(all[1024] < lo || all[1024] > hi);

	const MoverReference first = c.reference(all[1]);
	pw().release_mover(*all[1]);
	pw().release_mover(*all[5]);
	EXPECT_EQ(nullptr, c.dereference(first));
	EXPECT_EQ(1023u, c.num_movers());
	EXPECT_EQ(all[0], c.movers()[0]);
	EXPECT_EQ(all[2], c.movers()[1]);
	EXPECT_EQ(all[6], c.movers()[4]);
	// Last freed, first reused.
	Mover* again = mover({0, 0, 0});
	EXPECT_EQ(all[5], again);
	EXPECT_EQ(again, c.movers()[c.num_movers() - 1]);
	EXPECT_EQ(nullptr, c.dereference(first));
	EXPECT_EQ(again, c.dereference(c.reference(again)));
	EXPECT_EQ(nullptr, c.dereference(MoverReference()));
	EXPECT_EQ(nullptr, c.reference(nullptr).mover);
	EXPECT_EQ(0xFFFFFFFFu, c.reference(nullptr).id);
}

// Standing shows in the floor rings' colour; the capsules and arrow do not change.
TEST_F(Movers, debug_drawing_shows_both_capsules_and_floor_rings_coloured_by_standing)
{
	auto count = [](const LineObject& l, unsigned color) {
		unsigned n = 0;
		for (const LineSegment& s : l.line_segments())
			n += s.c == color;
		return n;
	};
	floor();
	Mover* m = mover({0, 0, 0});
	LineObject flying(memory_globals::default_allocator(), 0);
	m->debug_draw(flying);
	m->move({0, 0, 0}, 0);
	ASSERT_TRUE(m->standing());
	LineObject standing(memory_globals::default_allocator(), 1);
	m->debug_draw(standing);
	const unsigned inner = 0xFF803300u, outer = 0xFFFF8000u, arrow = 0xFFFFFF00u;
	const unsigned on_ground = 0xFF808080u, in_air = 0xFF3C3C3Cu;
	EXPECT_GT(count(standing, inner), 0u);
	EXPECT_EQ(count(standing, inner), count(standing, outer));
	EXPECT_GT(count(standing, arrow), 2u);
	// Rings of radius 1.0, 0.8, ... 0.2 of 40 segments, and the one the
	// float steps leave just above 0.
	EXPECT_EQ(6u * 40u, count(standing, on_ground));
	EXPECT_EQ(0u, count(standing, in_air));
	EXPECT_EQ(6u * 40u, count(flying, in_air));
	EXPECT_EQ(flying.line_segments().size(), standing.line_segments().size());
}

// A world going with movers still in it, their caches filled, frees them.
TEST(MoversWorld, a_world_destroyed_with_moved_movers_in_it_frees_them)
{
	test::PhysicsSetup setup;
	PhysicsWorld& pw = *setup.world;
	ActorDesc desc(pw.allocator());
	ShapeProperties shape;
	shape.collision_filter = CollisionFilter(1, 7);
	desc.add_box({20, 20, 0.5f}, MaterialProperties(), shape);
	Matrix4x4 tm = matrix4x4_identity();
	translation(tm) = {0, 0, -0.5f};
	pw.create_actor(desc, pw.allocator().make_new<DefaultInitialShapeState>(), tm, nullptr, nullptr, IdString32("floor"),
	                IdString64("test"));
	for (int i = 0; i < 3; ++i) {
		Mover* m = pw.create_mover(player_desc(), {float(i), 0, 0}, nullptr);
		m->move({0.5f, 0, 0}, 0);
		EXPECT_TRUE(m->standing());
	}
	EXPECT_EQ(3u, pw.movers().num_movers());
}

TEST(MoversDeathTest, a_collision_filter_not_among_the_properties_is_fatal)
{
	EXPECT_DEATH(
	    {
		    test::PhysicsSetup setup;
		    MoverDesc d;
		    d._collision_filter = IdString32("no_such_filter");
		    setup.world->create_mover(d, {0, 0, 0}, nullptr);
	    },
	    "No such collision filter");
}

}  // namespace mover_test_internal
