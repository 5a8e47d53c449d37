/*
 * Checks that actor references go stale when their actor is released, and that the slot collection
 * behind them grows, reuses and frees its slots. A reference pairs a pointer with an id, so a
 * reused slot does not satisfy a reference to its former tenant. The first tests go through a
 * fixture's physics world. The allocation test drives the collection template alone with a small
 * item type and a counting allocator. The last test follows the SDK's count of worlds.
 */
#include "engine/physics/actor_connector.h"

#include "engine/physics/physx/physics_sdk.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/line_object_drawer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/engine/physics/test_actors.h"
#include "tests/foundation/collection/counting_allocator.h"
#include "tests/foundation/thread/threading_setup.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;

using test::PhysicsSetup;

TEST(ActorConnector, references_stop_matching_once_the_actor_is_released)
{
	PhysicsSetup p;
	ActorConnectorCollection& actors = p.world->actors();
	ActorConnector* a = test::make_test_actor(*p.world, nullptr, nullptr, IdString32("a"));
	ActorConnector* b = test::make_test_actor(*p.world, nullptr, nullptr, IdString32("b"));
	EXPECT_EQ(ActorConnector::MARKER, a->marker());
	EXPECT_EQ(ActorConnector::NO_EVENT, a->on_trigger_stay());
	// Ids are handed out on the first reference, counting up.
	const ActorConnectorReference rb = actors.reference(b);
	const ActorConnectorReference ra = actors.reference(a);
	// b was made second but referenced first, so it gets 0 and a gets 1.
	EXPECT_EQ(0u, rb.id);
	EXPECT_EQ(1u, ra.id);
	EXPECT_EQ(1u, actors.reference(a).id);
	EXPECT_EQ(a, actors.dereference(ra));
	EXPECT_EQ(nullptr, actors.dereference(ActorConnectorReference()));
	EXPECT_EQ(nullptr, actors.reference(nullptr).actor);
	p.world->release_actor(*a);
	EXPECT_EQ(nullptr, actors.dereference(ra));
	// A new actor in the freed slot answers only its own references.
	ActorConnector* c = test::make_test_actor(*p.world, nullptr, nullptr, IdString32("c"));
	// The address is the same, so only the id can make the old reference read null below.
	EXPECT_EQ(static_cast<void*>(a), static_cast<void*>(c));
	EXPECT_EQ(nullptr, actors.dereference(ra));
	EXPECT_EQ(2u, actors.reference(c).id);
	EXPECT_EQ(2u, actors.size());
}

TEST(ActorConnector, the_collection_grows_by_buckets_and_frees_what_is_left)
{
	PhysicsSetup p;
	ActorConnectorCollection& actors = p.world->actors();
	std::vector<ActorConnector*> made;
	for (unsigned i = 0; i < ActorConnectorCollection::BUCKET_SIZE + 5; ++i)
		made.push_back(test::make_test_actor(*p.world, nullptr, nullptr, IdString32("x")));
	for (unsigned i = 0; i < made.size(); i += 2)
		p.world->release_actor(*made[i]);
	// Even indices were released, and the division rounds down to match: of 5 made, 0, 2 and 4 go
	// and 5 / 2 = 2 stay.
	EXPECT_EQ(made.size() / 2, actors.size());
	for (unsigned i = 1; i < made.size(); i += 2)
		EXPECT_EQ(ActorConnector::MARKER, made[i]->marker());
	// The world's trace allocator checks that the collection freed the rest.
}

// Releasing takes no memory: a freed slot keeps the link to the one freed
// before it, and only a new bucket of slots allocates. The slot freed last is
// the first used again.
TEST(ActorConnector, the_collection_allocates_for_new_buckets_only)
{
	struct Item {
		explicit Item(int v) : value(v) {}
		int value;
		char rest[60];
	};
	struct Ref {
		Item* item;
		unsigned id;
	};
	using Collection = ConnectorCollection<Item, Ref>;
	test::CountingAllocator a;
	{
		// The inner scope destroys the collection before the live count is read, while BUCKET_SIZE
		// + 1 items are still in it.
		Collection c(a);
		std::vector<Item*> made;
		for (unsigned i = 0; i < Collection::BUCKET_SIZE; ++i)
			made.push_back(c.make_new(static_cast<int>(i)));
		const int after_making = a.allocations;
		for (Item* item : made)
			c.make_delete(item);
		EXPECT_EQ(after_making, a.allocations) << "releasing allocates nothing";
		EXPECT_EQ(0u, c.size());
		// Items were freed in the order they were made, so slots come back from the end of the
		// list.
		EXPECT_EQ(made.back(), c.make_new(7));
		EXPECT_EQ(made[made.size() - 2], c.make_new(8));
		// Starts at 2 because two slots are already taken again; this leaves the bucket exactly
		// full for the next make_new.
		for (unsigned i = 2; i < Collection::BUCKET_SIZE; ++i)
			c.make_new(static_cast<int>(i));
		EXPECT_EQ(after_making, a.allocations) << "the freed slots are used again";
		c.make_new(9);
		EXPECT_LT(after_making, a.allocations) << "a full bucket opens the next";
	}
	EXPECT_EQ(0, a.live);
}

TEST(PhysicsSDK, counts_the_worlds_it_made)
{
	PhysicsSetup p;
	// The fixture's own world is the first one counted.
	EXPECT_EQ(1u, p.sdk.num_worlds());
	PhysicsWorldSettings settings;
	settings.step_frequency = 30;
	PhysicsWorld* second = p.sdk.create_world(p.drawer, settings);
	EXPECT_EQ(30, second->settings().step_frequency);
	EXPECT_EQ(2u, p.sdk.num_worlds());
	p.sdk.release_world(second);
	// Releasing null is accepted and leaves the count alone: 2 - 1 = 1.
	p.sdk.release_world(nullptr);
	EXPECT_EQ(1u, p.sdk.num_worlds());
}
