// Playing stories move their units' nodes and set their properties, in the
// story's frame, and leave alone what no curve drives.

#include "application/story/story_player.h"
#include "application/world/unit_properties.h"
#include "engine/scene/light.h"
#include "foundation/math/local_transform.h"
#include "tests/application/world/unit_test_support.h"
#include "tools/datagen/story_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace story_write_out_test {

using datagen::id32;
using datagen::story_node_curve;
using datagen::STORY_LINEAR;
using datagen::STORY_QUATERNION;

// A constant curve of one value (a single key holds it at every time).
datagen::StoryCurveRecord constant(unsigned unit, const char* node, unsigned parameter, float value)
{
	// A null node name becomes id 0, which the tests use to drive a unit's root, local node 0.
	return story_node_curve(unit, node ? id32(node) : 0, parameter, STORY_LINEAR, {{0, value}});
}

void expect_near(const Vector3& expected, const Vector3& actual, const char* what)
{
	EXPECT_NEAR(expected.x, actual.x, 1e-5f) << what;
	EXPECT_NEAR(expected.y, actual.y, 1e-5f) << what;
	EXPECT_NEAR(expected.z, actual.z, 1e-5f) << what;
}

// Gives each test a world with two units of the same three-node resource. Node 0 is the root, node
// 1 is "arm" and node 2 is "hand", whose own position has y = 2; that 2 turns up in expected
// positions where no curve drives y.
class StoryWriteOutTest : public ::testing::Test {
protected:
	StoryWriteOutTest() : world(services), resource(test::three_node_unit())
	{
		for (int i = 0; i < 2; ++i)
			units.push_back(test::spawn(*world, *resource));
	}

	// Plays the curves on the test's units at `pose` and writes them out once at time 0.
	PlayingStoryId play(std::vector<datagen::StoryCurveRecord> curves, const Matrix4x4& pose = matrix4x4_identity(),
	                    std::vector<Unit*> on = {})
	{
		datagen::StoryRecord s;
		s.end = 10.0f;
		s.curves = std::move(curves);
		blobs.push_back(datagen::story_blob(s));
		// A null result means the blob is well formed. This has to be an EXPECT, since the ASSERT
		// forms return without a value and cannot stand in a function that returns an id.
		EXPECT_EQ(nullptr, story::check_blob(blobs.back().data(), blobs.back().size()));
		// An empty list stands for the fixture's two units, so a story without units cannot be
		// played through this helper.
		if (on.empty())
			on = units;
		const PlayingStoryId id =
		    player().play(nullptr, *reinterpret_cast<const story::StoryBlob*>(blobs.back().data()), pose,
		                  static_cast<unsigned>(on.size()), on.data());
		// Writes out every story still playing, not just the new one. A test that calls play more
		// than once must stop the earlier stories or allow for them writing first.
		player().write_out();
		return id;
	}

	StoryPlayer& player() { return *world->story_player(); }
	const LocalTransform& local(unsigned unit, int node) { return units[unit]->scene_graph().local(node); }

	// The order of these members matters: the world is constructed from the services and, since
	// members are destroyed in reverse, is gone before them.
	test::WorldServices services{1};
	test::TestWorld world;
	test::LoadedUnit resource;
	std::vector<Unit*> units;
	std::vector<datagen::Bytes> blobs;
};

TEST_F(StoryWriteOutTest, a_position_curve_leaves_rotation_and_scale_bit_identical)
{
	LocalTransform before = local(0, 1);
	// A tilted rotation and uneven scale, under a turned and moved frame, would lose their last
	// bits if they were taken into the frame and back. Values such as identity could survive that
	// unnoticed.
	before.rot = matrix3x3(quaternion(normalize(Vector3{1, 2, 3}), 0.7f));
	before.scale = {0.5f, 2.0f, 3.0f};
	units[0]->scene_graph().set_local(1, before);
	Matrix4x4 pose = matrix4x4(quaternion(Vector3{0, 0, 1}, 0.3f));
	set_translation(pose, {4, 5, 6});
	play({constant(0, "arm", story::POSITION_Y, 7.0f)}, pose);
	const LocalTransform& after = local(0, 1);
	// Compares bytes because a float comparison with tolerance would accept the small rounding
	// that this test is meant to catch.
	EXPECT_EQ(0, memcmp(&before.rot, &after.rot, sizeof(before.rot)));
	EXPECT_EQ(0, memcmp(&before.scale, &after.scale, sizeof(before.scale)));
}

TEST_F(StoryWriteOutTest, position_scale_and_euler_curves_in_the_identity_frame)
{
	const float quarter = 1.5707963f;
	play({constant(0, "arm", story::POSITION_X, 3.0f), constant(0, "arm", story::POSITION_Z, -1.0f),
	      constant(0, "arm", story::SCALE_Y, 2.0f), constant(0, "arm", story::SCALE_Z, 0.0f),
	      constant(0, "arm", story::ROTATION_X, quarter), constant(0, "arm", story::ROTATION_Y, quarter)});
	const LocalTransform& t = local(0, 1);
	expect_near({3, 0, -1}, t.pos, "position: y kept from the node");
	expect_near({1, 2, 0.000001f}, t.scale, "scale: zero written as a millionth");
	// x first; then y about the y row that x made, (0, 0, 1).
	expect_near({0, 1, 0}, t.rot.x, "rotation x row");
	// After the x turn the rows are (1, 0, 0), (0, 0, 1) and (0, -1, 0). A quarter turn about (0,
	// 0, 1) takes the first to (0, 1, 0) and the last to (1, 0, 0), and leaves the y row, being
	// the axis, alone. The other order of turns would give different rows.
	expect_near({0, 0, 1}, t.rot.y, "rotation y row");
	expect_near({1, 0, 0}, t.rot.z, "rotation z row");
}

TEST_F(StoryWriteOutTest, euler_angles_one_at_a_time)
{
	const struct {
		unsigned parameter;
		Vector3 axis;
	} cases[] = {{story::ROTATION_X, {1, 0, 0}}, {story::ROTATION_Y, {0, 1, 0}}, {story::ROTATION_Z, {0, 0, 1}}};
	for (const auto& c : cases) {
		// The stories of earlier rounds play on and drive the same node. The rows still match a
		// single turn, so rotation curves replace the node's rotation and do not add to it, and
		// the story started last is written last.
		play({constant(0, nullptr, c.parameter, 0.4f)});
		const Matrix3x3 expected = matrix3x3(quaternion(c.axis, 0.4f));
		const LocalTransform& t = local(0, 0);
		expect_near(expected.x, t.rot.x, "x row");
		expect_near(expected.y, t.rot.y, "y row");
		expect_near(expected.z, t.rot.z, "z row");
	}
}

TEST_F(StoryWriteOutTest, a_quaternion_curve_wins_over_euler_curves)
{
	// The key is the time followed by x, y, z and w. With z and w both the root of one half, the
	// half angle is 45 degrees, so this is a quarter turn about z.
	datagen::StoryCurveRecord q = story_node_curve(0, id32("hand"), story::ROTATION_QUATERNION, STORY_QUATERNION,
	                                               {{0, 0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}});
	play({q, constant(0, "hand", story::ROTATION_X, 1.0f)});
	const Matrix3x3 expected = matrix3x3(quaternion(Vector3{0, 0, 1}, 1.5707963f));
	expect_near(expected.x, local(0, 2).rot.x, "x row");
	expect_near(expected.y, local(0, 2).rot.y, "y row");
}

TEST_F(StoryWriteOutTest, runs_of_one_node_apart_are_written_in_turn)
{
	// Neighbouring curves of one node form a run and are written together. Here the arm has two
	// runs: the first puts x at 5, then the hand is written, then the second run sets x to 7 and y
	// to 8.
	play({constant(0, "arm", story::POSITION_X, 5.0f), constant(0, "hand", story::POSITION_X, 6.0f),
	      constant(0, "arm", story::POSITION_X, 7.0f), constant(0, "arm", story::POSITION_Y, 8.0f)});
	expect_near({7, 8, 0}, local(0, 1).pos, "the later run wins");
	expect_near({6, 2, 0}, local(0, 2).pos, "the run between");
}

TEST_F(StoryWriteOutTest, missing_nodes_units_and_channels_are_passed_over)
{
	// Four curves have no target: a node name the unit lacks, a parameter 10 that is no channel,
	// unit 1, which is null, and unit 3, which is past the three units given. None of them may
	// stop the curves that follow.
	play({constant(0, "nowhere", story::POSITION_X, 5.0f), constant(0, "hand", story::POSITION_X, 6.0f),
	      constant(0, "hand", 10, 9.0f), constant(1, nullptr, story::POSITION_X, 4.0f),
	      constant(2, nullptr, story::POSITION_X, 3.0f), constant(3, nullptr, story::POSITION_X, 2.0f)},
	     matrix4x4_identity(), {units[0], nullptr, units[1]});
	expect_near({6, 2, 0}, local(0, 2).pos, "the run after a missing node");
	// Unit indices are places in the story's list, and a null entry keeps its place. Index 2
	// therefore reaches units[1] with x = 3, and the 4 meant for index 1 goes nowhere.
	expect_near({3, 0, 0}, local(1, 0).pos, "the third unit of the story, not the null second");
}

TEST_F(StoryWriteOutTest, destroyed_units_are_skipped)
{
	datagen::StoryRecord s;
	s.curves = {constant(0, nullptr, story::POSITION_X, 5.0f), constant(1, nullptr, story::POSITION_X, 6.0f)};
	const datagen::Bytes b = datagen::story_blob(s);
	player().play(nullptr, *reinterpret_cast<const story::StoryBlob*>(b.data()), matrix4x4_identity(), 2,
	              units.data());
	// Destroyed between play and write_out, so the story still lists a unit that no longer exists.
	// From here on units[0] must not be dereferenced.
	world->destroy_unit(*units[0]);
	player().write_out();
	expect_near({6, 0, 0}, local(1, 0).pos, "the live unit");
	// A write-out also enters the units it moved in the world's list of moving keyframed units;
	// the destroyed one must not appear there.
	EXPECT_EQ(1u, world->moving_keyframed().size());
	EXPECT_EQ(units[1], world->moving_keyframed()[0]);
}

TEST_F(StoryWriteOutTest, root_positions_are_in_the_story_frame)
{
	Matrix4x4 pose = matrix4x4_identity();
	// The first story is stopped so that it does not write the same root again during the second
	// play.
	player().stop(play({constant(0, nullptr, story::POSITION_X, 2.0f)}));
	expect_near({2, 0, 0}, local(0, 0).pos, "identity frame");
	// y and z, which no curve drives, come back from the frame as they were.
	set_translation(pose, {10, 20, 30});
	// The driven x is 2 in the frame, so 10 + 2 = 12. The undriven y is 0, which is 0 - 20 = -20
	// in the frame and -20 + 20 = 0 on the way out; z does the same with 30.
	play({constant(0, nullptr, story::POSITION_X, 2.0f)}, pose);
	expect_near({12, 0, 0}, local(0, 0).pos, "moved frame");
}

TEST_F(StoryWriteOutTest, property_curves_set_unit_properties)
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	datagen::LightRecord lamp;
	lamp.name = id32("lamp");
	d.lights = {lamp};
	test::LoadedUnit lit(d);
	// The fixture's units are made from a resource to which no light was added, so this test
	// spawns its own.
	Unit* u = test::spawn(*world, *lit);
	datagen::StoryCurveRecord c;
	c.target_type = datagen::STORY_UNIT_PROPERTY;
	// The keys form a path: the group, the object's name in it, then the value to set.
	c.property_keys = {id32("lights"), id32("lamp"), id32("intensity")};
	c.keys = {{0, 2}, {1, 4}};
	datagen::StoryRecord s;
	s.curves = {c};
	const datagen::Bytes b = datagen::story_blob(s);
	const PlayingStoryId id =
	    player().play(nullptr, *reinterpret_cast<const story::StoryBlob*>(b.data()), matrix4x4_identity(), 1, &u);
	// Halfway between the keys (0, 2) and (1, 4) the intensity is 3, a value that neither key
	// holds, so a match shows that the curve was interpolated.
	player().set_time(id, 0.5f);
	player().write_out();
	EXPECT_FLOAT_EQ(3.0f, u->light(0)->intensity());
	// The story reads from b, a local, while the player lives on in the fixture's world.
	player().stop(id);
}

TEST_F(StoryWriteOutTest, world_updates_move_a_node_along_its_curve)
{
	datagen::StoryRecord s;
	s.end = 2.0f;
	s.curves = {story_node_curve(0, id32("arm"), story::POSITION_Z, STORY_LINEAR, {{0, 0}, {2, 4}})};
	const datagen::Bytes b = datagen::story_blob(s);
	const PlayingStoryId id = player().play(nullptr, *reinterpret_cast<const story::StoryBlob*>(b.data()),
	                                        matrix4x4_identity(), 1, units.data());
	for (int frame = 1; frame <= 4; ++frame) {
		// Nothing here calls the player, so the update itself must advance the story and then
		// write it out. The curve climbs 4 in 2 seconds, so each quarter second adds 0.5; writing
		// out before advancing would leave the node one step behind.
		world->update(0.25f, 0.25f);
		EXPECT_FLOAT_EQ(0.25f * frame, player().time(id));
		EXPECT_FLOAT_EQ(0.5f * frame, local(0, 1).pos.z) << frame;
	}
	// The world matrix follows one update later.
	world->update(0.0f, 0.0f);
	EXPECT_FLOAT_EQ(2.0f, translation(units[0]->scene_graph().world(1)).z);
}

}  // namespace story_write_out_test
