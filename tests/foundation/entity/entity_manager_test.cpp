/*
 * Tests the manager that issues entity handles, recycles their indices, tracks owners and runs
 * destruction callbacks. A handle combines an index with a generation; destroying an entity queues
 * its index, and create takes from that queue only while it holds more than 1024 indices, which
 * delays the moment when an old handle could match a new entity. The callback tests share the
 * global call log and manager pointer, so each one resets both before it destroys anything.
 */
#include "foundation/entity/entity_manager.h"

#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;

namespace entity_manager_test {

struct Call {
	void* user;
	unsigned id;
	bool alive_during_call;
};
std::vector<Call> calls;
// Must point at the running test's own manager before a destroy can reach record(), which
// dereferences it. The managers are locals, so the pointer is stale once a test ends.
EntityManager* calls_manager = nullptr;

// Asks the manager about the entity while destroy is still running, so a test can tell whether the
// entity was already dead when its callback ran.
void record(void* user, Entity e)
{
	calls.push_back({user, e.id, calls_manager->alive(e)});
}

}  // namespace entity_manager_test

using namespace entity_manager_test;

TEST(EntityManager, FirstEntityIsOneAndNilIsNeverAlive)
{
	EntityManager em;
	EXPECT_FALSE(em.alive(nil_entity()));
	Entity e = em.create(nullptr);
	EXPECT_EQ(e.id, 1u);
	EXPECT_TRUE(em.alive(e));
	EXPECT_FALSE(em.alive(nil_entity()));
	em.destroy(e);
	EXPECT_FALSE(em.alive(e));
	EXPECT_EQ(em.create(nullptr).id, 2u);
}

TEST(EntityManager, IndicesAreReusedOnlyPastTheFreeQueueMinimum)
{
	struct Case {
		unsigned destroyed;
		bool reuses_first;
	};
	// The cases sit on both sides of the limit. After 1024 destroys the queue is not past its
	// minimum, so the next entity gets new index 1025 with generation 0. After 1025 the oldest
	// free index, 1, comes back with generation 1.
	for (Case c : {Case{1024, false}, Case{1025, true}, Case{1030, true}}) {
		EntityManager em;
		std::vector<Entity> made;
		for (unsigned i = 0; i < c.destroyed; ++i)
			made.push_back(em.create(nullptr));
		for (Entity e : made)
			em.destroy(e);
		// Every index but the nil entity's, less the fresh ones used, and
		// the free ones that create takes before it appends.
		const unsigned fresh = (1u << ENTITY_INDEX_BITS) - 1 - c.destroyed;
		// For 1030 destroyed entities, 6 queued indices can be taken before the queue is down to
		// 1024, and they add to the fresh ones.
		EXPECT_EQ(fresh + (c.destroyed > 1024 ? c.destroyed - 1024 : 0), em.num_creatable()) << c.destroyed;
		Entity next = em.create(nullptr);
		if (c.reuses_first) {
			EXPECT_EQ(next.index(), made[0].index()) << c.destroyed;
			EXPECT_EQ(next.generation(), 1u);
			EXPECT_FALSE(em.alive(made[0]));
		} else {
			EXPECT_EQ(next.index(), c.destroyed + 1) << c.destroyed;
			EXPECT_EQ(next.generation(), 0u);
		}
	}
}

TEST(EntityManager, GenerationWrapsAfter256LivesOfOneIndex)
{
	EntityManager em;
	std::vector<Entity> made;
	for (unsigned i = 0; i < 1026; ++i)
		made.push_back(em.create(nullptr));
	for (Entity e : made)
		em.destroy(e);
	// Each create now takes the oldest free index and each destroy queues it
	// last, so index 1 comes back once every 1026 lives.
	unsigned lives_of_index_1 = 1;
	Entity e{};
	// Generations start at 0, so life 256 of index 1 carries generation 255, the last one before
	// the wrap.
	while (lives_of_index_1 < 256) {
		e = em.create(nullptr);
		if (e.index() == 1)
			++lives_of_index_1;
		em.destroy(e);
	}
	EXPECT_EQ(e.index(), 1u);
	EXPECT_EQ(e.generation(), 255u);
	// The first handle of index 1 reads as alive again only now, 256 lives on.
	while ((e = em.create(nullptr)).index() != 1)
		em.destroy(e);
	EXPECT_EQ(e.generation(), 0u);
	// Index 1 and generation 0 are again what the first handle holds, so the manager cannot tell
	// the old handle from the new entity.
	EXPECT_TRUE(em.alive(made[0]));
}

TEST(EntityManager, DestroyingAHandleThatIsNotAliveChangesNothing)
{
	EntityManager em;
	Entity live = em.create(nullptr);
	Entity gone = em.create(nullptr);
	em.destroy(gone);
	struct Case {
		const char* what;
		Entity e;
	};
	// Each handle fails for a different reason, and none may add a second entry to the free queue.
	// Queuing an index twice would let two entities share it.
	for (Case c : {Case{"nil", nil_entity()}, Case{"destroyed", gone}, Case{"never issued", make_entity(500, 0)},
	               Case{"wrong generation", make_entity(live.index(), 7)}, Case{"top index", make_entity(0x3FFFFF, 0)}}) {
		em.destroy(c.e);
		EXPECT_EQ(em.num_free_indices(), 1u) << c.what;
		EXPECT_TRUE(em.alive(live)) << c.what;
		EXPECT_FALSE(em.alive(c.e)) << c.what;
	}
	// Two entities were made; the third index is the nil entity's.
	EXPECT_EQ(em.num_indices(), 3u);
}

TEST(EntityManager, DestructionCallbacksRunNewestFirstAfterTheEntityDied)
{
	EntityManager em;
	calls.clear();
	calls_manager = &em;
	int a = 0, b = 0;
	EntityManager::CallbackHandler ha = em.register_callback_handler(&a);
	EntityManager::CallbackHandler hb = em.register_callback_handler(&b);
	EXPECT_EQ(ha.id, 1u);
	EXPECT_EQ(hb.id, 2u);
	Entity e = em.create(nullptr);
	Entity other = em.create(nullptr);
	em.add_destruction_callback(e, ha, &record);
	// Registered between the two callbacks of e, this one shows that chains are kept per entity:
	// it must not run when e dies.
	em.add_destruction_callback(other, ha, &record);
	em.add_destruction_callback(e, hb, &record);
	em.destroy(e);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].user, &b);
	EXPECT_EQ(calls[1].user, &a);
	EXPECT_EQ(calls[0].id, e.id);
	EXPECT_FALSE(calls[0].alive_during_call);
	// The chain is gone with the entity: a second destroy calls nothing.
	em.destroy(e);
	EXPECT_EQ(calls.size(), 2u);
}

TEST(EntityManager, UnregisteredHandlersAreDroppedAndTheirSlotsReused)
{
	EntityManager em;
	calls.clear();
	calls_manager = &em;
	int a = 0;
	EntityManager::CallbackHandler ha = em.register_callback_handler(&a);
	EntityManager::CallbackHandler null_user = em.register_callback_handler(nullptr);
	Entity e = em.create(nullptr);
	em.add_destruction_callback(e, ha, &record);
	// A handler with a null user counts as unregistered, so this callback must be skipped just
	// like the one whose handler is removed below.
	em.add_destruction_callback(e, null_user, &record);
	em.unregister_callback_handler(ha);
	unsigned slots = em.num_callback_slots();
	em.destroy(e);
	EXPECT_TRUE(calls.empty());
	Entity f = em.create(nullptr);
	// The destroy of e gave back two slots although neither callback ran, so these two additions
	// must not raise the slot count.
	em.add_destruction_callback(f, em.register_callback_handler(&a), &record);
	em.add_destruction_callback(f, em.register_callback_handler(&a), &record);
	EXPECT_EQ(em.num_callback_slots(), slots);
	// Ids 1 and 2 went to the first two handlers and 3 and 4 to the ones made for f, so the next
	// is 5 even though 1 was unregistered.
	EXPECT_EQ(em.register_callback_handler(&a).id, 5u) << "handler ids are never reused";
}

TEST(EntityManager, CallbackPoolGrowsKeepingEveryChain)
{
	EntityManager em;
	calls.clear();
	calls_manager = &em;
	int a = 0;
	EntityManager::CallbackHandler h = em.register_callback_handler(&a);
	std::vector<Entity> made;
	for (unsigned i = 0; i < 300; ++i) {
		made.push_back(em.create(nullptr));
		em.add_destruction_callback(made.back(), h, &record);
		em.add_destruction_callback(made.back(), h, &record);
	}
	EXPECT_EQ(em.callback_capacity(), 1024u);
	for (Entity e : made)
		em.destroy(e);
	ASSERT_EQ(calls.size(), 600u);
	// Every entity logs two calls in a row, so those of entity 10 are at 20 and 21. A link lost
	// while the pool grew would shift or break this pattern.
	for (unsigned i = 0; i < 300; ++i)
		EXPECT_EQ(calls[2 * i].id, made[i].id);
}

TEST(EntityManager, OwnedEntitiesAreListedAndDestroyedByOwner)
{
	EntityManager em;
	int world = 0, level = 0, nobody = 0;
	Entity w1 = em.create(&world);
	Entity l1 = em.create(&level);
	Entity free_entity = em.create(nullptr);
	Entity w2 = em.create(&world);
	Array<Entity> out(A());
	// The nil entry shows that get_owned adds to the array without clearing it: an owner with no
	// entities leaves the size at 1. Hence the clear before the next query.
	out.push_back(nil_entity());
	em.get_owned(&nobody, out);
	EXPECT_EQ(out.size(), 1u);
	out.clear();
	em.get_owned(&world, out);
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(out[0], w1);
	EXPECT_EQ(out[1], w2);
	EXPECT_EQ(em.owner(l1), &level);
	em.destroy_owned(&world);
	EXPECT_FALSE(em.alive(w1));
	EXPECT_FALSE(em.alive(w2));
	EXPECT_TRUE(em.alive(l1));
	EXPECT_TRUE(em.alive(free_entity));
	EXPECT_EQ(em.owner(w1), nullptr);
}

TEST(EntityManager, TheProcessWideInstanceIsMadeOnce)
{
	entity_manager::init();
	EXPECT_TRUE(entity_manager::is_inited());
	EXPECT_EQ(entity_manager::get().create(nullptr).id, 1u);
	// The death test runs its statement in a child process, so the instance here survives and can
	// still be shut down below.
	EXPECT_EXIT(entity_manager::init(), testing::ExitedWithCode(1), "Assertion failed: _default == nullptr\n\n");
	entity_manager::shutdown();
	EXPECT_FALSE(entity_manager::is_inited());
	EXPECT_EXIT(entity_manager::shutdown(), testing::ExitedWithCode(1), "Assertion failed: _default != nullptr\n\n");
}
