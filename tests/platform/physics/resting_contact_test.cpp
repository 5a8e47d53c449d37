// Bodies dropped onto a static box: where they come to rest, when they sleep,
// and the touch reports of the way there and of leaving again.

#include "tests/platform/physics/physics_test_kit.h"

#include <cmath>

namespace {

using namespace physics_test;

// Drops spheres and a box onto a static floor box and checks the resting height, the sleep and
// wake events and the contact reports. The fixture builds the floor anew for each test; the test
// adds a body, advances the scene with step() and reads what was gathered in events. Calling
// events.clear() marks the start of the span a check covers, so its place before or after a step
// or a release is part of the test.
class RestingContact : public PhysicsKit {
protected:
	// The floor of the engine's sample: a box at the origin whose top is at z 0.525.
	void SetUp() override
	{
		PhysicsKit::SetUp();
		floor = static_box(px::Vec3(0, 0, 0), px::Vec3(5.025f, 5.025f, 0.525f));
	}

	px::RigidStatic* floor = nullptr;
};

TEST_F(RestingContact, sphere_finds_the_floor_once_persists_until_asleep_and_loses_it_once)
{
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 3), 0.525f);
	int found_at = -1, last_persist = -1, slept_at = -1;
	for (int i = 0; i < 900 && slept_at < 0; ++i) {
		// Cleared on each pass, so the counts below describe this one step and found_at,
		// last_persist and slept_at can hold its index.
		events.clear();
		step();
		if (events.count(px::PairFlag::NOTIFY_TOUCH_FOUND)) {
			EXPECT_EQ(-1, found_at) << "a second touch found at step " << i;
			found_at = i;
			ASSERT_EQ(1u, events.contacts.size());
			const Contact& c = events.contacts[0];
			EXPECT_TRUE(c.flags & px::ContactPairFlag::ACTOR_PAIR_HAS_FIRST_TOUCH);
			EXPECT_FALSE(c.points.empty());
		}
		if (events.count(px::PairFlag::NOTIFY_TOUCH_PERSISTS))
			last_persist = i;
		EXPECT_EQ(0, events.count(px::PairFlag::NOTIFY_TOUCH_LOST)) << "at step " << i;
		if (!events.slept.empty())
			slept_at = i;
	}
	ASSERT_GE(found_at, 0);
	ASSERT_GT(slept_at, found_at) << "the ball never fell asleep";
	EXPECT_GT(last_persist, found_at);
	// The floor's top at 0.525 plus the radius 0.525 puts the resting centre at 1.05.
	EXPECT_NEAR(1.05f, ball->get_global_pose().p.z, 0.01f);
	EXPECT_EQ(std::vector<px::Actor*>{ball}, events.slept);

	// Asleep on the floor: nothing more is reported.
	events.clear();
	step(30);
	EXPECT_TRUE(events.contacts.empty());
	EXPECT_NEAR(1.05f, ball->get_global_pose().p.z, 0.01f);

	// Thrown up: it wakes and loses the floor once.
	ball->set_linear_velocity(px::Vec3(0, 0, 6));
	events.clear();
	// At 6 m/s upward under 9.82 the ball would need about 1.22 s, some 73 steps of 1/60 s, to
	// fall back. After 40 it is still in the air, so no new touch may be found.
	step(40);
	EXPECT_EQ(1, events.count(px::PairFlag::NOTIFY_TOUCH_LOST));
	EXPECT_EQ(0, events.count(px::PairFlag::NOTIFY_TOUCH_FOUND));
	EXPECT_EQ(std::vector<px::Actor*>{ball}, events.woken);
	for (const Contact& c : events.contacts)
		if (c.events & px::PairFlag::NOTIFY_TOUCH_LOST) {
			EXPECT_TRUE(c.flags & px::ContactPairFlag::ACTOR_PAIR_LOST_TOUCH);
			// The deleted-shape bits tell a loss by release from a loss by moving apart; here both
			// shapes still exist.
			EXPECT_EQ(0, c.flags & (px::ContactPairFlag::DELETED_SHAPE_0 | px::ContactPairFlag::DELETED_SHAPE_1));
			EXPECT_TRUE(c.points.empty());
		}
}

TEST_F(RestingContact, contact_points_point_from_the_second_shape_to_the_first_and_carry_the_push)
{
	dynamic_sphere(px::Vec3(0, 0, 1.2f), 0.525f);
	// The ball starts 0.15 above its resting height and falls that far in about 0.17 s, or 11
	// steps. The remaining steps let it settle, yet it must still be awake for the persisting
	// touch below.
	step(30);
	events.clear();
	step();
	ASSERT_EQ(1, events.count(px::PairFlag::NOTIFY_TOUCH_PERSISTS));
	const Contact& c = events.contacts[0];
	ASSERT_FALSE(c.points.empty());
	// Whichever order the pair has, the normal leads from shape 1 to shape 0,
	// and the impulse holds the ball up against one step of its weight.
	float up = c.actors[0] == floor ? -1.0f : 1.0f;
	// Summed over the points, since the weight may be shared among several. Multiplying by up
	// makes a push on the ball positive in either pair order.
	float impulse = 0;
	for (const px::ContactPairPoint& p : c.points) {
		EXPECT_NEAR(up, p.normal.z, 1e-3f);
		EXPECT_NEAR(0.525f, p.position.z, 0.02f);
		EXPECT_LT(p.separation, 0.01f);
		impulse += p.impulse.z * up;
	}
	float mass = 1;
	// For mass 1 this is 9.82 / 60, about 0.164.
	EXPECT_NEAR(mass * 9.82f / 60.0f, impulse, 0.05f);
}

TEST_F(RestingContact, box_dropped_from_height_rests_flat_and_sleeps)
{
	px::RigidDynamic* box = physics->create_rigid_dynamic(px::Transform(px::Vec3(0, 0, 3)));
	box->create_shape(px::BoxGeometry(0.525f, 0.525f, 0.525f), *material)->set_simulation_filter_data(words(1, 1));
	box->set_actor_flag(px::ActorFlag::SEND_SLEEP_NOTIFIES, true);
	scene->add_actor(*box);
	ASSERT_GT(step_until_asleep(*box, 900), 0);
	px::Transform pose = box->get_global_pose();
	EXPECT_NEAR(1.05f, pose.p.z, 0.01f);
	EXPECT_NEAR(0.0f, pose.p.x, 0.01f);
	// The angle between its up axis and the world's.
	float tilt = std::acos(std::fmin(1.0f, pose.q.rotate(px::Vec3(0, 0, 1)).z));
	// One degree in radians, about 0.01745. The fmin above matters because rounding can bring z
	// slightly over 1, where acos gives NaN.
	EXPECT_LT(tilt, 1.0f * 3.14159265f / 180.0f);
}

TEST_F(RestingContact, releasing_a_touching_actor_reports_only_the_deleted_loss)
{
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 1.2f), 0.525f);
	// Fetched before the release, because afterwards the pointer serves only as an address to
	// compare with the reported shapes.
	px::Shape* ball_shape;
	ball->get_shapes(&ball_shape, 1);
	step(30);
	ASSERT_EQ(1, events.count(px::PairFlag::NOTIFY_TOUCH_FOUND));
	ball->release();
	// Clearing after release() means the loss has to be reported by a later step, and the single
	// contact expected over three steps shows it is not repeated.
	events.clear();
	step(3);
	ASSERT_EQ(1u, events.contacts.size());
	const Contact& c = events.contacts[0];
	// Compares the whole set of flags, so a found or persisting bit beside the loss would fail.
	EXPECT_EQ(px::PairFlags(px::PairFlag::NOTIFY_TOUCH_LOST), c.events);
	int side = c.shapes[0] == ball_shape ? 0 : 1;
	EXPECT_EQ(side == 0 ? px::ContactPairHeaderFlag::DELETED_ACTOR_0 : px::ContactPairHeaderFlag::DELETED_ACTOR_1,
	          c.header_flags);
	EXPECT_TRUE(c.flags & (side == 0 ? px::ContactPairFlag::DELETED_SHAPE_0 : px::ContactPairFlag::DELETED_SHAPE_1));
	EXPECT_TRUE(c.points.empty());
	EXPECT_TRUE(events.triggers.empty());
}

TEST_F(RestingContact, releasing_a_touching_shape_reports_its_pair_lost_and_keeps_the_actor)
{
	px::RigidDynamic* body = physics->create_rigid_dynamic(px::Transform(px::Vec3(0, 0, 1.2f)));
	// The centres lie 2 apart with radii of 0.525, so the spheres are clear of each other and each
	// makes its own pair with the floor.
	px::Shape* left = body->create_shape(px::SphereGeometry(0.525f), *material, px::Transform(px::Vec3(-1, 0, 0)));
	px::Shape* right = body->create_shape(px::SphereGeometry(0.525f), *material, px::Transform(px::Vec3(1, 0, 0)));
	left->set_simulation_filter_data(words(1, 1));
	right->set_simulation_filter_data(words(1, 1));
	scene->add_actor(*body);
	step(40);
	ASSERT_EQ(2, events.count(px::PairFlag::NOTIFY_TOUCH_FOUND));
	events.clear();
	left->release();
	step();
	ASSERT_EQ(1, events.count(px::PairFlag::NOTIFY_TOUCH_LOST));
	for (const Contact& c : events.contacts) {
		// The right sphere's pair may be reported in the same step; only the lost pair is
		// examined.
		if (!(c.events & px::PairFlag::NOTIFY_TOUCH_LOST))
			continue;
		// No actor was deleted, so the header carries no flag; the deletion shows on the shape's
		// side of the pair alone.
		EXPECT_EQ(0, c.header_flags);
		EXPECT_TRUE(c.flags & (c.shapes[0] == left ? px::ContactPairFlag::DELETED_SHAPE_0 : px::ContactPairFlag::DELETED_SHAPE_1));
		// The other sphere still touches: the actors have not lost touch.
		EXPECT_FALSE(c.flags & px::ContactPairFlag::ACTOR_PAIR_LOST_TOUCH);
	}
	EXPECT_EQ(1u, body->get_nb_shapes());
}

}  // namespace
