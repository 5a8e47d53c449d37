/*
 * Builds entity resource blobs with the datagen writer, then spawns them or feeds them to the
 * resource check. For spawning, the fixture registers recording functions under the names "a" and
 * "b"; they append what they receive to a global log, which the tests compare with the blob's
 * order of blocks and its parent links. The check tests take a sound blob and break it in one way
 * at a time, expecting the matching fault text. A blob has to pass the check before it is read as
 * an EntityResource, because that is a plain cast of the bytes.
 */
#include "foundation/entity/entity_spawner.h"

#include "foundation/entity/entity_manager.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"
#include "tools/datagen/entity_resource_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvaron;

namespace entity_spawner_test {

// What one registered component saw: its name, then per call the entities of
// its instances, or "parents" for a parent-function call.
struct Seen {
	std::string what;
	std::vector<Entity> entities;
	// For a spawn call, one data word per instance; for a parent call, the parent index of each
	// entity.
	std::vector<uint32_t> first_words;
};
std::vector<Seen> seen;

struct Recorder {
	std::string name;
};

// Instance i of a block belongs to entities[indices[i]]: indices {2, 0} over entities 1, 2, 3 log
// entities 3 and 1. The data is read as one 32-bit word per instance, so a block sent here needs
// at least that many words.
void record_spawn(void* user, const Entity* entities, unsigned k, const uint32_t* indices, const void* data)
{
	Seen s{static_cast<Recorder*>(user)->name, {}, {}};
	for (unsigned i = 0; i < k; ++i) {
		s.entities.push_back(entities[indices[i]]);
		s.first_words.push_back(static_cast<const uint32_t*>(data)[i]);
	}
	seen.push_back(s);
}

// Gets the whole list of spawned entities, not only those with an instance in the block, and
// parents[i] belongs to entities[i].
void record_parents(void* user, const Entity* entities, unsigned n, const uint32_t* parents)
{
	Seen s{static_cast<Recorder*>(user)->name + " parents", {}, {}};
	for (unsigned i = 0; i < n; ++i) {
		s.entities.push_back(entities[i]);
		s.first_words.push_back(parents[i]);
	}
	seen.push_back(s);
}

datagen::Bytes words(std::vector<uint32_t> values)
{
	datagen::Bytes b;
	for (uint32_t v : values)
		datagen::put_u32(b, v);
	return b;
}

class Spawner : public testing::Test {
protected:
	void SetUp() override
	{
		entity_manager::init();
		seen.clear();
		spawner = make_entity_spawner(A());
		// Without a parent function "a" logs one call per block, while "b" logs two.
		spawner->register_component_spawner("a", &record_spawn, nullptr, &a);
		spawner->register_component_spawner("b", &record_spawn, &record_parents, &b);
	}
	void TearDown() override
	{
		destroy_entity_spawner(A(), spawner);
		entity_manager::shutdown();
	}
	// The resource is read in place, so the bytes are kept in a fixture member that outlives the
	// call instead of in a local.
	Entity spawn(const datagen::EntityBlob& blob, const void* owner = nullptr)
	{
		bytes = datagen::entity_resource_bytes(blob);
		EXPECT_EQ(entity_resource::check(bytes.data(), bytes.size(), A()), nullptr);
		return spawner->spawn(*reinterpret_cast<const EntityResource*>(bytes.data()), owner);
	}
	Recorder a{"a"}, b{"b"};
	IEntitySpawner* spawner = nullptr;
	datagen::Bytes bytes;
};

}  // namespace entity_spawner_test

using namespace entity_spawner_test;

TEST_F(Spawner, OneEntityWithoutComponents)
{
	int owner = 0;
	Entity root = spawn({{datagen::ENTITY_NO_PARENT}, {}}, &owner);
	EXPECT_EQ(root.id, 1u);
	EXPECT_TRUE(entity_manager::get().alive(root));
	EXPECT_EQ(entity_manager::get().owner(root), &owner);
	EXPECT_TRUE(seen.empty());
}

TEST_F(Spawner, BlocksSpawnInBlobOrderAndParentsAreLinkedAfterEachBlock)
{
	datagen::EntityBlob blob;
	blob.parents = {datagen::ENTITY_NO_PARENT, 0, 1};
	// The first block lists entity 2 before entity 0 to show that instances keep the block's
	// order. Type "b" appears twice to show that blocks are neither merged nor sorted by type.
	blob.components = {{"b", {2, 0}, words({20, 0}), 0}, {"a", {1}, words({11}), 0}, {"b", {1}, words({21}), 0}};
	Entity root = spawn(blob);
	ASSERT_EQ(seen.size(), 5u);
	std::vector<std::string> order;
	for (const Seen& s : seen)
		order.push_back(s.what);
	EXPECT_EQ(order, (std::vector<std::string>{"b", "b parents", "a", "b", "b parents"}));
	// The manager is new, so ids start at 1 and blob entity 2 becomes id 3.
	EXPECT_EQ(seen[0].entities, (std::vector<Entity>{make_entity(3), root}));
	EXPECT_EQ(seen[0].first_words, (std::vector<uint32_t>{20, 0}));
	// Parents arrive as indices into the blob, not as entity handles, and the root keeps the
	// no-parent marker.
	EXPECT_EQ(seen[1].first_words, (std::vector<uint32_t>{datagen::ENTITY_NO_PARENT, 0, 1}));
	EXPECT_EQ(seen[2].entities, (std::vector<Entity>{make_entity(2)}));
	EXPECT_EQ(seen[3].first_words, (std::vector<uint32_t>{21}));
}

TEST_F(Spawner, ALaterRegistrationReplacesTheFirst)
{
	Recorder other{"other"};
	spawner->register_component_spawner("a", &record_spawn, nullptr, &other);
	spawn({{datagen::ENTITY_NO_PARENT}, {{"a", {0}, words({1}), 0}}});
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].what, "other");
}

TEST_F(Spawner, AnUnregisteredTypeStopsTheSpawn)
{
	datagen::EntityBlob blob{{datagen::ENTITY_NO_PARENT}, {{"actor", {0}, {}, 0}}};
	// The actor data has to be well formed, or the check would refuse the blob before the missing
	// spawner is reached.
	blob.components[0].data = datagen::entity_actor_data({datagen::EntityActor{}});
	char expected[96];
	// The brackets are escaped because the death test matches this text as a regular expression.
	snprintf(expected, sizeof(expected), "Assertion failed: sd.f != nullptr\n\nCannot spawn component type '#ID\\[%08x\\]'",
	         datagen::id32("actor"));
	EXPECT_EXIT(spawn(blob), testing::ExitedWithCode(1), expected);
}

// What the spawn would stop on can be asked first: the first block of a type
// nothing spawns, and nothing is spawned by asking.
TEST_F(Spawner, TheFirstUnregisteredTypeIsNamedBeforeAnySpawn)
{
	// A result of 0 means that every block can be spawned. In the third case both "c" and "d" are
	// unregistered, and the earlier one is named.
	const struct {
		std::vector<datagen::EntityComponentBlock> blocks;
		uint32_t named;
	} cases[] = {
	    {{}, 0},
	    {{{"b", {0}, words({1}), 0}, {"a", {0}, words({2}), 0}}, 0},
	    {{{"a", {0}, words({1}), 0}, {"c", {0}, words({2}), 0}, {"d", {0}, words({3}), 0}}, datagen::id32("c")},
	    {{{"d", {0}, words({1}), 0}}, datagen::id32("d")},
	};
	for (const auto& c : cases) {
		bytes = datagen::entity_resource_bytes({{datagen::ENTITY_NO_PARENT}, c.blocks});
		ASSERT_EQ(entity_resource::check(bytes.data(), bytes.size(), A()), nullptr);
		const auto& resource = *reinterpret_cast<const EntityResource*>(bytes.data());
		EXPECT_EQ(c.named, spawner->unspawnable_component(resource).id()) << c.blocks.size() << " blocks";
	}
	EXPECT_TRUE(seen.empty());
}

TEST(EntityResourceCheck, BrokenBlobsAreRefusedWithTheirFault)
{
	using namespace datagen;
	EntityTransform t;
	auto blob = [](std::vector<uint32_t> parents, std::vector<EntityComponentBlock> components) {
		return EntityBlob{parents, components};
	};
	// Holds one block of each type whose data the check looks into, plus a "custom" block with no
	// instances and free data, which must pass as well.
	EntityBlob sound = blob({ENTITY_NO_PARENT, 0},
	                        {{"transform", {0, 1}, entity_transform_data({t, t}), 0},
	                         {"debug_name", {1}, entity_debug_name_data({"child"}), 0},
	                         {"mesh", {0}, entity_mesh_data({EntityMesh{"s", "m", 1, {{"r", "k", ""}}}}), 0},
	                         {"actor", {1}, entity_actor_data({EntityActor{"t", 0, t, {EntityActorShape{}}}}), 0},
	                         {"custom", {}, words({1, 2}), 0}});
	EXPECT_EQ(entity_resource::check(entity_resource_bytes(sound).data(), entity_resource_bytes(sound).size(), A()), nullptr);

	struct Case {
		const char* fault;
		EntityBlob blob;
		size_t cut;  // bytes removed from the end
	};
	EntityBlob wrong_id = sound, wrong_version = sound;
	wrong_id.identifier = "entitx";
	wrong_version.version = 7;
	// All 32 bytes of the name are filled, which leaves no zero to end the string.
	EntityBlob bad_name = blob({ENTITY_NO_PARENT}, {{"debug_name", {0}, Bytes(32, 'x'), 0}});
	EntityActorShape height_field;
	height_field.type = 5;
	EntityActor bad_shape{"t", 0, t, {height_field}};
	// The last number in a block shifts the size its record states: -1 makes it no multiple of 4.
	// The first loop runs 1 to 2 to 3 and back to 1, out of reach of the root; the second is an
	// entity that is its own parent.
	std::vector<Case> cases = {
	    {"cut short before the end of its header", sound, entity_resource_bytes(sound).size() - 40},
	    {"wrong identifier", wrong_id, 0},
	    {"wrong version", wrong_version, 0},
	    {"no entities", blob({}, {}), 0},
	    {"parent index out of range", blob({ENTITY_NO_PARENT, 2}, {}), 0},
	    {"parents form a loop", blob({ENTITY_NO_PARENT, 2, 3, 1}, {}), 0},
	    {"parents form a loop", blob({0}, {}), 0},
	    {"component record cut short", sound, entity_resource_bytes(sound).size() - 88 - 8 - 4},
	    {"component record longer than the data", sound, 4},
	    {"component record size not a multiple of 4", blob({ENTITY_NO_PARENT}, {{"x", {}, Bytes(4), -1}}), 0},
	    {"component record too small for its instances", blob({ENTITY_NO_PARENT}, {{"x", {0, 0}, {}, -8}}), 0},
	    {"entity index out of range", blob({ENTITY_NO_PARENT}, {{"x", {1}, {}, 0}}), 0},
	    {"transform data cut short", blob({ENTITY_NO_PARENT}, {{"transform", {0}, Bytes(60), 0}}), 0},
	    {"debug name data cut short", blob({ENTITY_NO_PARENT}, {{"debug_name", {0}, Bytes(28), 0}}), 0},
	    {"debug name without its terminator", bad_name, 0},
	    {"mesh record cut short", blob({ENTITY_NO_PARENT}, {{"mesh", {0, 0}, entity_mesh_data({EntityMesh{}}), 0}}), 0},
	    {"mesh materials cut short",
	     blob({ENTITY_NO_PARENT}, {{"mesh", {0}, entity_mesh_data({EntityMesh{"s", "m", 1, {{}, {}}}}), -16}}), 0},
	    {"actor record cut short", blob({ENTITY_NO_PARENT}, {{"actor", {0}, Bytes(76), 0}}), 0},
	    {"actor shapes cut short",
	     blob({ENTITY_NO_PARENT}, {{"actor", {0}, entity_actor_data({EntityActor{"t", 0, t, {{}}}}), -96}}), 0},
	    {"unknown actor shape type", blob({ENTITY_NO_PARENT}, {{"actor", {0}, entity_actor_data({bad_shape}), 0}}), 0},
	};
	for (const Case& c : cases) {
		Bytes b = entity_resource_bytes(c.blob);
		// Cutting after the blob is written leaves the sizes stored in it unchanged, so they
		// promise more than is there. A cut of the full size less 40 keeps just the first 40
		// bytes.
		b.resize(b.size() - c.cut);
		const char* why = entity_resource::check(b.data(), b.size(), A());
		EXPECT_STREQ(why, c.fault);
	}
}

TEST(EntityResourceCheck, ARefusedBlobIsReportedAndLoadsWithoutEntities)
{
	datagen::Bytes bytes = datagen::entity_resource_bytes({{3}, {}});
	// Captures the bytes by reference, so the second call loads the sound blob assigned further
	// down.
	auto load = [&] {
		InputArchive archive(SharedPtr<InputBuffer>(
		    A().make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), A()));
		void* r = entity_resource::load(nullptr, IdString64(0x1234ull), archive, A(), nullptr);
		// Has to be read before the destroy below, which ends the resource's life.
		bool refused = entity_resource::refused(*static_cast<EntityResource*>(r));
		entity_resource::destroy(nullptr, r, A(), nullptr);
		return refused;
	};
	EXPECT_EXIT(load(), testing::ExitedWithCode(1),
	            "Entity resource #ID\\[0000000000001234\\] refused: parent index out of range");
	bytes = datagen::entity_resource_bytes({{datagen::ENTITY_NO_PARENT}, {}});
	EXPECT_FALSE(load());
}
