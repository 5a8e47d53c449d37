// The physics scene data blob: datagen's blobs read back through the checked
// accessors, and every broken header refused with the check that fails.

#include "engine/physics/physics_scene_data.h"

#include "tests/engine/physics/global_physics_properties.h"
#include "tests/engine/physics/scene_data_blobs.h"
#include "tests/support/error_context_stack.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvaron;

namespace physics_scene_data_test_internal {

using datagen::id32;
using test::SceneBlob;
namespace blobs = test::scene_data_blobs;

// Where the header's fields sit in the blob.
constexpr unsigned HEADER = 128;
// Offsets are counted from the start of the header, which takes up the last 128 bytes of the blob.
// In a blob of 1000 bytes the header starts at 872, so MATERIAL_OVERRIDE_COUNT, at 124, is the
// blob's last four bytes, 996 to 999. Each table has its offset first and its entry count four
// bytes later.
enum Field : unsigned {
	MARKER = 0,
	SHARED_OFFSET = 8,
	SHARED_SIZE = 12,
	SCENE_OFFSET = 80,
	SCENE_SIZE = 84,
	ACTOR_TABLE = 88,
	ACTOR_COUNT = 92,
	FREE_JOINT_TABLE = 96,
	FREE_JOINT_COUNT = 100,
	SHAPE_STATE_TABLE = 104,
	SHAPE_STATE_COUNT = 108,
	SHAPE_OVERRIDE_TABLE = 112,
	SHAPE_OVERRIDE_COUNT = 116,
	MATERIAL_OVERRIDE_TABLE = 120,
	MATERIAL_OVERRIDE_COUNT = 124,
};

// The blob has to be at least HEADER bytes long, since the header is found by counting back from
// the end.
uint32_t get(const datagen::Bytes& b, unsigned field)
{
	uint32_t v;
	memcpy(&v, b.data() + b.size() - HEADER + field, 4);
	return v;
}

void set(datagen::Bytes& b, unsigned field, uint32_t v) { memcpy(b.data() + b.size() - HEADER + field, &v, 4); }

// Three actors, the first and last of one name; the second disabled, moving
// and with two free joints.
datagen::PhysicsSceneDataDesc three_actors()
{
	datagen::PhysicsSceneDataDesc d;
	d.shared_resources = {1, 2, 3, 4};
	d.scene_objects = {5, 6, 7};
	// Sixteen different values, 1 to 16, so that an element read from the wrong place shows:
	// element 0 must read 1 and element 15 must read 16.
	for (unsigned i = 0; i < 16; ++i)
		d.scene_to_root_point_tm[i] = float(i + 1);
	datagen::SceneActorRecord a;
	a.object_index = 7;
	a.name = id32("twin");
	a.node = id32("root");
	datagen::SceneActorRecord b;
	b.object_index = 9;
	b.name = id32("mover");
	b.node = id32("arm");
	b.flags = 0;
	b.linear_velocity[0] = 1, b.linear_velocity[1] = 2, b.linear_velocity[2] = 3;
	b.angular_velocity[2] = -4;
	// The list runs against the order of the joint table, so list order and table order can be
	// told apart when it is read back.
	b.free_joints = {1, 0};
	for (unsigned i = 0; i < 6; ++i)
		b.events[i] = 100 + i;
	datagen::SceneActorRecord c = a;
	c.object_index = 11;
	d.actors = {a, b, c};
	datagen::SceneFreeJointRecord j0, j1;
	j0.object_index = 20;
	j1.object_index = 21;
	j1.unattached_end_pose[12] = 5;
	d.free_joints = {j0, j1};
	// An entry gives the actor index, the shape's index within that actor, the shape's object
	// index and, where stated, its flags. Entries go by actor and then by shape. Actor 1 has a
	// trigger and a shape with no flags at all; the two entries that state no flags take the
	// default, simulation and queries.
	d.shape_states = {{0, 0, 30}, {1, 0, 31, datagen::SCENE_SHAPE_TRIGGER}, {1, 1, 32, 0}, {2, 0, 33}};
	// Overrides name a shape by its object index: 32 is shape 1 of actor 1 and 33 is shape 0 of
	// actor 2, as the entries above have it.
	d.shape_overrides = {{32, id32("ghost")}, {33, id32("trigger")}};
	d.material_overrides = {{0, id32("ice")}};
	return d;
}

TEST(PhysicsSceneData, datagen_s_blob_reads_back_through_the_accessors)
{
	SceneBlob blob(datagen::physics_scene_data(three_actors()));
	const Array<char>& b = blob.data;
	// check gives null for a blob it accepts and the text of the failed condition otherwise. The
	// test stops here on a refusal, as the accessors below assert on a broken header.
	ASSERT_EQ(nullptr, physics_scene_data::check(b.begin(), b.size()));
	EXPECT_EQ(3u, physics_scene_data::actor_count(b));
	EXPECT_EQ(2u, physics_scene_data::free_joint_count(b));
	EXPECT_EQ(16.0f, physics_scene_data::scene_to_root_point_tm(b).v[15]);
	EXPECT_EQ(1.0f, physics_scene_data::scene_to_root_point_tm(b).v[0]);

	EXPECT_TRUE(physics_scene_data::is_actor_enabled(b, 0));
	EXPECT_FALSE(physics_scene_data::is_actor_enabled(b, 1));
	EXPECT_EQ(IdString32("arm"), physics_scene_data::actor_node_name(b, 1));
	EXPECT_EQ(IdString32("mover"), physics_scene_data::actor_name(b, 1));
	EXPECT_EQ(9u, physics_scene_data::actor_index_to_collection_object_index(b, 1));
	const Vector3 v = physics_scene_data::actor_initial_linear_velocity(b, 1);
	EXPECT_EQ(1.0f, v.x);
	EXPECT_EQ(3.0f, v.z);
	EXPECT_EQ(-4.0f, physics_scene_data::actor_initial_angular_velocity(b, 1).z);
	EXPECT_EQ(105u, physics_scene_data::actor_event_data(b, 1).on_trigger_stay);
	EXPECT_EQ(100u, physics_scene_data::actor_event_data(b, 1).on_start_touch);
	EXPECT_EQ(0xFFFFFFFFu, physics_scene_data::actor_event_data(b, 0).on_start_touch);

	// The free-joint lists, in the order the actor lists them.
	EXPECT_EQ(0u, physics_scene_data::actor_free_joint_count(b, 0));
	ASSERT_EQ(2u, physics_scene_data::actor_free_joint_count(b, 1));
	EXPECT_EQ(1u, physics_scene_data::actor_free_joint_index(b, 1, 0));
	EXPECT_EQ(0u, physics_scene_data::actor_free_joint_index(b, 1, 1));
	EXPECT_EQ(21u, physics_scene_data::free_joint_index_to_collection_object_index(b, 1));
	EXPECT_EQ(5.0f, physics_scene_data::free_joint_unattached_end_pose(b, 1).v[12]);

	// A missing name finds no actor, a name given twice its first.
	EXPECT_EQ(0xFFFFFFFFu, physics_scene_data::actor_index(b, IdString32("nobody")));
	EXPECT_EQ(0u, physics_scene_data::actor_index(b, IdString32("twin")));
	EXPECT_EQ(1u, physics_scene_data::actor_index(b, IdString32("mover")));

	EXPECT_EQ(1u, physics_scene_data::material_override_count(b));
	EXPECT_EQ(IdString32("ice"), physics_scene_data::material_override(b, 0).template_name);
	// Offsets count from the first byte of the blob, though the header sits at its end. The
	// expected offset comes from a second blob of the same description, so datagen has to lay both
	// out alike.
	EXPECT_EQ(b.begin() + get(datagen::physics_scene_data(three_actors()), SHARED_OFFSET),
	          physics_scene_data::shared_resources_data(b));
}

TEST(PhysicsSceneData, shapes_start_from_their_override_template_or_their_entry)
{
	test::ScopedErrorContextStack context;
	// The templates "ghost" and "trigger" that the blob names get their meaning from these
	// properties, so they have to be in place before a shape state is asked for.
	test::GlobalPhysicsProperties properties;
	SceneBlob blob(datagen::physics_scene_data(three_actors()));
	// Where a shape has an override, the template's roles replace the entry's flags instead of
	// adding to them. Actor 1's shape 1 has flags 0, yet "ghost" leaves it answering queries;
	// actor 2's shape 0 starts with simulation and queries, and "trigger" takes the queries away.
	const struct {
		unsigned actor, shape;
		bool trigger, simulation, scene_query, response;
	} cases[] = {
	    // The entry's flags (simulation and queries), with response.
	    {0, 0, false, true, true, true},
	    {1, 0, true, false, false, true},
	    // "ghost": no collision; queries and response stay.
	    {1, 1, false, false, true, true},
	    // "trigger": a trigger without queries.
	    {2, 0, true, true, false, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.actor << " " << c.shape);
		physics_scene_data::InitialShapeState s(blob.data, c.actor);
		EXPECT_EQ(c.trigger, s.is_trigger_shape(c.shape));
		EXPECT_EQ(c.simulation, s.is_simulation_shape(c.shape));
		EXPECT_EQ(c.scene_query, s.is_scene_query_shape(c.shape));
		EXPECT_EQ(c.response, s.is_collision_response_enabled(c.shape));
	}
}

TEST(PhysicsSceneData, sums_stay_below_the_size_for_collections_and_within_it_for_tables)
{
	const datagen::Bytes good = datagen::physics_scene_data(three_actors());
	const uint32_t size = static_cast<uint32_t>(good.size());
	// One edit to a good blob. The last member is the exact text check has to return, or null
	// where the edited blob is still acceptable.
	struct Case {
		const char* what;
		void (*change)(datagen::Bytes&, uint32_t size);
		const char* fails;
	};
	// A collection must end below the size, while a table may end at it: one material entry of 8
	// bytes at size - 8 ends at size and passes, at size - 4 it ends at size + 4 and fails. The
	// wrapping shared part is 64 + 0xFFFFFFF0, which in 32 bits would come to 48 and look small
	// enough, so the sum has to be taken wider. With the joint count at 1, actor 1's first listed
	// joint, 1, is already out of range.
	const Case cases[] = {
	    {"marker", [](datagen::Bytes& b, uint32_t) { set(b, MARKER, 0x7E2D); }, "header.marker == Header::MARKER"},
	    {"shared part reaching the end",
	     [](datagen::Bytes& b, uint32_t size) { set(b, SHARED_SIZE, size - get(b, SHARED_OFFSET)); },
	     "header.shared_resources_offset + header.shared_resources_size < compiled.size()"},
	    {"shared part one byte short of the end",
	     [](datagen::Bytes& b, uint32_t size) { set(b, SHARED_SIZE, size - 1 - get(b, SHARED_OFFSET)); }, nullptr},
	    {"shared sum wrapping in 32 bits",
	     [](datagen::Bytes& b, uint32_t) {
		     set(b, SHARED_OFFSET, 64);
		     set(b, SHARED_SIZE, 0xFFFFFFF0u);
	     },
	     "header.shared_resources_offset + header.shared_resources_size < compiled.size()"},
	    {"empty shared part", [](datagen::Bytes& b, uint32_t) { set(b, SHARED_SIZE, 0); },
	     "header.shared_resources_size > 0"},
	    {"scene objects past the end", [](datagen::Bytes& b, uint32_t size) { set(b, SCENE_OFFSET, size); },
	     "header.scene_objects_offset < compiled.size()"},
	    {"scene objects reaching the end",
	     [](datagen::Bytes& b, uint32_t size) { set(b, SCENE_SIZE, size - get(b, SCENE_OFFSET)); },
	     "header.scene_objects_offset + header.scene_objects_size < compiled.size()"},
	    {"material table ending at the size",
	     [](datagen::Bytes& b, uint32_t size) { set(b, MATERIAL_OVERRIDE_TABLE, size - 8); }, nullptr},
	    {"material table one entry past the size",
	     [](datagen::Bytes& b, uint32_t size) { set(b, MATERIAL_OVERRIDE_TABLE, size - 4); },
	     "header.material_override_table_offset + header.material_override_count * sizeof(OverrideTableEntry) <= "
	     "compiled.size()"},
	    {"actor table wrapping in 32 bits",
	     [](datagen::Bytes& b, uint32_t) { set(b, ACTOR_COUNT, 0x3C3C3C3Du); },
	     "header.actor_lookup_table_offset + header.actor_count * sizeof(ActorLookupTableEntry) <= "
	     "compiled.size()"},
	    {"free-joint table past the end", [](datagen::Bytes& b, uint32_t size) { set(b, FREE_JOINT_TABLE, size); },
	     "header.free_joint_lookup_table_offset < compiled.size()"},
	    {"shape states past the end", [](datagen::Bytes& b, uint32_t) { set(b, SHAPE_STATE_COUNT, 1000); },
	     "header.initial_shape_state_table_offset + header.initial_shape_state_count * "
	     "sizeof(InitialShapeStateTableEntry) <= compiled.size()"},
	    {"shape override table past the end",
	     [](datagen::Bytes& b, uint32_t size) { set(b, SHAPE_OVERRIDE_TABLE, size + 8); },
	     "header.shape_override_table_offset < compiled.size()"},
	    {"a free-joint list naming a joint the table lacks",
	     [](datagen::Bytes& b, uint32_t) { set(b, FREE_JOINT_COUNT, 1); },
	     "free_joint_index < header.free_joint_count"},
	    {"a blob shorter than its header", [](datagen::Bytes& b, uint32_t) { b.erase(b.begin(), b.end() - 100); },
	     "compiled.size() >= sizeof(Header)"},
	    {"no bytes", [](datagen::Bytes& b, uint32_t) { b.clear(); }, "!compiled.empty()"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Each case starts from the good blob, so edits do not pile up.
		datagen::Bytes b = good;
		c.change(b, size);
		const char* result = physics_scene_data::check(reinterpret_cast<const char*>(b.data()), b.size());
		if (!c.fails)
			EXPECT_EQ(nullptr, result);
		else
			EXPECT_STREQ(c.fails, result ? result : "(accepted)");
	}
}

TEST(PhysicsSceneData, a_free_joint_list_outside_the_blob_is_refused)
{
	datagen::PhysicsSceneDataDesc d = three_actors();
	datagen::Bytes b = datagen::physics_scene_data(d);
	// Actor 1's list offset (at 40 in its 72-byte entry) moved to the header.
	const uint32_t entry = get(b, ACTOR_TABLE) + 72 + 40;
	// Actor 1 lists two joints of 4 bytes each. From size - 4 the list would end at size + 4, past
	// the blob, though its offset alone lies within it.
	const uint32_t past = static_cast<uint32_t>(b.size()) - 4;
	memcpy(b.data() + entry, &past, 4);
	EXPECT_STREQ("entry.free_joint_indices_offset + entry.free_joint_count * 4 <= compiled.size()",
	             physics_scene_data::check(reinterpret_cast<const char*>(b.data()), b.size()));
}

TEST(PhysicsSceneDataDeathTest, the_accessors_check_the_header_and_their_indices)
{
	datagen::Bytes bytes = datagen::physics_scene_data(three_actors());
	// Taken before the marker is cleared below; the index checks further down need a blob whose
	// header still passes.
	SceneBlob good(bytes);
	set(bytes, MARKER, 0);
	SceneBlob bad(bytes);
	SceneBlob tiny(datagen::Bytes(64, 0));
	// Each statement runs in a child process, so its death leaves the blobs here usable for the
	// next one.
	EXPECT_DEATH(physics_scene_data::actor_count(bad.data), "Assertion failed: header.marker == Header::MARKER");
	EXPECT_DEATH(physics_scene_data::header(tiny.data), "Assertion failed: compiled.size\\(\\) >= sizeof\\(Header\\)");
	EXPECT_DEATH(physics_scene_data::actor_name(good.data, 3), "Assertion failed: actor_index < h.actor_count");
	EXPECT_DEATH(physics_scene_data::actor_free_joint_index(good.data, 1, 2),
	             "Assertion failed: joint_index < entry.free_joint_count");
	EXPECT_DEATH(physics_scene_data::free_joint_unattached_end_pose(good.data, 2),
	             "Assertion failed: free_joint_index < h.free_joint_count");
	EXPECT_DEATH(physics_scene_data::InitialShapeState(good.data, 3),
	             "Assertion failed: actor_index < physics_scene_data::actor_count\\(physics_scene_data\\)");
	// A shape without an entry.
	EXPECT_DEATH(physics_scene_data::InitialShapeState(good.data, 0).is_trigger_shape(1),
	             "Assertion failed: entry->actor_index == actor_index && entry->shape_index == shape_index");
	// Actor 0's missing shape 1 would sit between entries (0, 0) and (1, 0), so a neighbouring
	// entry is found and the comparison fails. Actor 2's shape 1 would come after (2, 0), the last
	// entry, so the lookup reaches the end of the table and a different assertion fires.
	EXPECT_DEATH(physics_scene_data::InitialShapeState(good.data, 2).is_trigger_shape(1),
	             "Assertion failed: entry != initial_shape_state_table_end");
}

}  // namespace physics_scene_data_test_internal
