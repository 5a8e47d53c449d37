/*
 * Checks how transform instances combine into world matrices and how their links survive changes,
 * using an entity manager that is started and shut down around each test. Tests set local poses or
 * parent links and then read world matrices, which must already be up to date. The sweeps of gc
 * draw their probes from the global random generator, so those tests seed it first. An instance is
 * a slot number that a sweep can change, so tests look it up again by its entity.
 */
#include "application/entity/transform_component.h"

#include "application/world/world_render_interface.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/scene_graph.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/entity/entity_spawner.h"
#include "foundation/math/random.h"
#include "tests/support/default_allocator.h"
#include "tools/datagen/entity_resource_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kelvaron;

namespace transform_component_test {

LocalTransform at(float x, float y, float z)
{
	return local_transform(matrix3x3_identity(), {x, y, z});
}

// A rotation of a quarter turn about z, moved and scaled.
LocalTransform turned(float x, float y, float z, float s)
{
	// The rows are the images of the axes: x goes to +y and y goes to -x. With a scale of 2, the
	// point (1, 0, 0) lands on (0, 2, 0) before the move is added.
	Matrix3x3 r = matrix3x3_identity();
	r.x = {0, 1, 0};
	r.y = {-1, 0, 0};
	return local_transform(r, {x, y, z}, {s, s, s});
}

void expect_near(const Matrix4x4& a, const Matrix4x4& b)
{
	for (int i = 0; i < 16; ++i)
		EXPECT_NEAR(a.v[i], b.v[i], 1e-5f) << "element " << i;
}

class Transforms : public testing::Test {
protected:
	void SetUp() override { entity_manager::init(); }
	void TearDown() override { entity_manager::shutdown(); }
	EntityManager& em() { return entity_manager::get(); }
	// Returns the instance alone; a test that needs the entity gets it back through parent or
	// children of a linked instance.
	Instance make(const LocalTransform& t = local_transform_identity())
	{
		Instance i = tc.create(em().create(nullptr));
		tc.set_local(i, t);
		return i;
	}
	std::vector<Entity> children(Instance i)
	{
		Array<Entity> out(A());
		tc.children(i, out);
		return std::vector<Entity>(out.begin(), out.end());
	}

	// Members are built in this order, so wri exists when tc is constructed from it. Both are
	// built before SetUp starts the entity manager and destroyed after TearDown.
	WorldRenderInterface wri{A(), false};
	TransformComponent tc{wri};
};

}  // namespace transform_component_test

using namespace transform_component_test;

TEST_F(Transforms, LookupsOfEntitiesWithoutATransform)
{
	Entity e = em().create(nullptr);
	EXPECT_FALSE(is_valid(tc.lookup(e)));
	EXPECT_FALSE(is_valid(tc.create(nil_entity())));
	Instance i = tc.create(e);
	EXPECT_EQ(tc.create(e), i);
	EXPECT_EQ(tc.lookup(e), i);
	EXPECT_EQ(tc.parent(i), nil_entity());
	expect_near(tc.world(i), matrix4x4_identity());
	// Slot 0 is the nil instance, so one transform gives a size of 2; the repeated create added
	// nothing.
	EXPECT_EQ(tc.size(), 2u);
}

TEST_F(Transforms, WorldMatricesFollowTheParentDownTheSubtree)
{
	Instance root = make(), mid = make(), leaf = make();
	tc.set_parent(mid, root, at(1, 0, 0));
	tc.set_parent(leaf, mid, at(0, 2, 0));
	// Moving the root after both links are in place makes the change travel two levels down to
	// leaf.
	tc.set_local(root, turned(10, 0, 0, 2));
	// Local on the left: leaf = local(leaf) * local(mid) * local(root).
	expect_near(tc.world(leaf), matrix4x4(at(0, 2, 0)) * matrix4x4(at(1, 0, 0)) * matrix4x4(turned(10, 0, 0, 2)));
	// The root turns and doubles mid's offset (1, 0, 0) into (0, 2, 0), then adds 10 in x.
	// Elements 12 to 14 hold the translation.
	EXPECT_NEAR(tc.world(mid).v[12], 10.0f, 1e-5f);
	EXPECT_NEAR(tc.world(mid).v[13], 2.0f, 1e-5f);
	EXPECT_EQ(tc.parent(leaf), children(root)[0]);
	EXPECT_EQ(tc.lookup(children(mid)[0]), leaf);
}

TEST_F(Transforms, ChildrenAreListedNewestFirst)
{
	Instance p = make(), a = make(), b = make(), c = make();
	for (Instance child : {a, b, c})
		tc.set_parent(child, p, local_transform_identity());
	std::vector<Entity> got = children(p);
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(tc.lookup(got[0]), c);
	EXPECT_EQ(tc.lookup(got[1]), b);
	EXPECT_EQ(tc.lookup(got[2]), a);
	// Relinking onto the same parent keeps the list and only moves the child.
	tc.set_parent(b, p, at(0, 0, 5));
	EXPECT_EQ(children(p), got);
	EXPECT_NEAR(tc.world(b).v[14], 5.0f, 1e-6f);
}

TEST_F(Transforms, ClearingAParentKeepsTheWorldPose)
{
	Instance p = make(turned(3, 4, 5, 1)), child = make();
	tc.set_parent(child, p, at(1, 2, 3));
	// The parent turns (1, 2, 3) into (-2, 1, 3) and adds (3, 4, 5), so child stands at (1, 5, 8).
	// After clear_parent its local pose must hold that value.
	Matrix4x4 before = tc.world(child);
	tc.clear_parent(child);
	EXPECT_EQ(tc.parent(child), nil_entity());
	EXPECT_TRUE(children(p).empty());
	expect_near(tc.world(child), before);
	expect_near(matrix4x4(tc.local(child)), before);
	tc.set_local(p, at(0, 0, 0));
	expect_near(tc.world(child), before);
}

TEST_F(Transforms, ALinkThatWouldCloseALoopLeavesTheChildARoot)
{
	Instance a = make(), b = make(), c = make();
	tc.set_parent(b, a, at(1, 0, 0));
	tc.set_parent(c, b, at(1, 0, 0));
	struct Case {
		const char* what;
		Instance parent;
	};
	// A refused link still stores the given local pose. With a as a root at y = 7, its descendants
	// b and c, offset in x alone, must follow to y = 7.
	for (Case k : {Case{"itself", a}, Case{"a grandchild", c}, Case{"nil", nil_instance()}}) {
		tc.set_parent(a, k.parent, at(0, 7, 0));
		EXPECT_EQ(tc.parent(a), nil_entity()) << k.what;
		EXPECT_NEAR(tc.world(c).v[13], 7.0f, 1e-6f) << k.what;
	}
}

TEST_F(Transforms, ReclaimedParentsLeaveTheirChildrenAsRootsWhereTheyWere)
{
	Instance p = make(at(5, 0, 0)), c1 = make(), c2 = make();
	tc.set_parent(c1, p, at(0, 1, 0));
	tc.set_parent(c2, p, at(0, 2, 0));
	Entity pe = tc.parent(c1);
	// The newest child comes first, so c1 is at index 1. Entities are fetched before the sweep
	// because it moves the last instance into the freed slot, after which old instance values no
	// longer fit.
	Entity e1 = children(p)[1], e2 = children(p)[0];
	em().destroy(pe);
	// Every probe lands on the dead slot 1 or a live slot: try seeds until a
	// sweep reclaims it.
	for (unsigned seed = 1; is_valid(tc.lookup(pe)) && seed < 100; ++seed) {
		global_random().set_seed(seed);
		tc.gc();
	}
	ASSERT_FALSE(is_valid(tc.lookup(pe)));
	// The nil slot and the two children remain. p held slot 1, which c2 takes over from slot 3.
	EXPECT_EQ(tc.size(), 3u);
	Instance i1 = tc.lookup(e1), i2 = tc.lookup(e2);
	EXPECT_EQ(tc.parent(i1), nil_entity());
	EXPECT_NEAR(tc.world(i1).v[12], 5.0f, 1e-6f);
	EXPECT_NEAR(tc.world(i2).v[13], 2.0f, 1e-6f);
	// The moved instance keeps its links.
	tc.set_parent(i1, i2, at(0, 0, 1));
	EXPECT_EQ(children(i2), (std::vector<Entity>{e1}));
}

TEST_F(Transforms, AProbeOnTheNilSlotEndsTheSweep)
{
	Instance a = make();
	Entity ea = em().create(nullptr);
	tc.create(ea);
	em().destroy(ea);
	// Find a seed whose first probe of the 3 slots is slot 0.
	unsigned seed = 1;
	// A temporary generator with the same seed yields the first draw that gc will make. The slots
	// are nil, a and the dead ea, and a draw of 0 must stop the sweep before ea is reached.
	while (Random(seed)(3u) != 0)
		++seed;
	global_random().set_seed(seed);
	tc.gc();
	EXPECT_TRUE(is_valid(tc.lookup(ea)));
	(void)a;
}

// Each probe draws one value r and takes slot floor(size * r) of the instances
// left; the sweep ends at the first live one. The model replays the rule with
// its own generator: the sweep must remove the same instances, move the same
// last instances into their slots, and draw exactly as many values.
TEST_F(Transforms, ASweepTakesTheSlotsItsDrawsNameAndDrawsOncePerProbe)
{
	for (unsigned seed = 1; seed <= 40; ++seed) {
		TransformComponent sweep(wri);
		std::vector<Entity> slots{nil_entity()};
		for (unsigned i = 0; i < 48; ++i) {
			Entity e = em().create(nullptr);
			// The model relies on an entity's index in slots being its instance number.
			ASSERT_EQ(sweep.create(e).i, slots.size());
			slots.push_back(e);
		}
		const std::vector<Entity> made = slots;
		// Every fourth one stays alive, so sweeps of many lengths occur.
		for (unsigned i = 1; i < slots.size(); ++i)
			if (i % 4 != 0)
				em().destroy(slots[i]);

		Random model(seed);
		for (;;) {
			const unsigned slot = model(static_cast<unsigned>(slots.size()));
			// The draw that ends the sweep counts too, as it has already advanced the generator.
			if (slot == 0 || em().alive(slots[slot]))
				break;
			// The last entity fills the gap. With 49 slots and a hit on dead slot 5, the entity
			// from slot 48 moves to 5 and 48 slots remain; a hit on the last slot is just popped.
			slots[slot] = slots.back();
			slots.pop_back();
		}
		global_random().set_seed(seed);
		sweep.gc();

		EXPECT_EQ(global_random().seed(), model.seed()) << "seed " << seed;
		ASSERT_EQ(sweep.size(), slots.size()) << "seed " << seed;
		for (unsigned i = 1; i < slots.size(); ++i)
			EXPECT_EQ(sweep.lookup(slots[i]).i, i) << "seed " << seed;
		for (Entity e : made)
			if (std::find(slots.begin(), slots.end(), e) == slots.end())
				EXPECT_FALSE(is_valid(sweep.lookup(e))) << "seed " << seed;
		for (Entity e : made)
			em().destroy(e);
	}
}

TEST_F(Transforms, ScenesGraphsFollowTheWorldMatrixWhenReflected)
{
	StateReflectionStream srs(A());
	wri.set_srs(&srs);
	Instance p = make(), child = make();
	tc.set_parent(child, p, at(0, 1, 0));
	SceneGraph& sg = tc.scene_graph(child);
	EXPECT_EQ(&tc.scene_graph(child), &sg);
	EXPECT_EQ(tc.num_pending_reflections(), 1u);
	tc.set_local(p, at(4, 0, 0));
	// Moving p raises the count although a scene graph was requested for child alone.
	EXPECT_EQ(tc.num_pending_reflections(), 2u);
	tc.reflect();
	EXPECT_EQ(tc.num_pending_reflections(), 0u);
	EXPECT_EQ(srs.n_active_streams(), 2u);
	EXPECT_GT(srs.render_package_stream(1).write_head(), 0u);
	expect_near(sg.world(0), tc.world(child));
	EXPECT_EQ(wri.num_registered(), 1u);
	// srs is a local that dies before the fixture's wri, so its pointer must not stay behind.
	wri.set_srs(nullptr);
}

TEST_F(Transforms, SpawnedTransformsAreLinkedAfterTheirBlock)
{
	IEntitySpawner* spawner = make_entity_spawner(A());
	tc.register_spawner(*spawner);
	datagen::EntityTransform root, child;
	root.pos = {1, 0, 0};
	child.pos = {0, 2, 0};
	// Entity 1 has entity 0 as its parent, but the component data lists entity 1 first. The link
	// has to wait until the root, read second, has its transform too; the child then stands at (1,
	// 2, 0).
	datagen::Bytes blob = datagen::entity_resource_bytes(
	    {{datagen::ENTITY_NO_PARENT, 0}, {{"transform", {1, 0}, datagen::entity_transform_data({child, root}), 0}}});
	Entity e = spawner->spawn(*reinterpret_cast<const EntityResource*>(blob.data()), this);
	Instance r = tc.lookup(e);
	ASSERT_TRUE(is_valid(r));
	std::vector<Entity> kids = children(r);
	ASSERT_EQ(kids.size(), 1u);
	const Matrix4x4& w = tc.world(tc.lookup(kids[0]));
	EXPECT_NEAR(w.v[12], 1.0f, 1e-6f);
	EXPECT_NEAR(w.v[13], 2.0f, 1e-6f);
	destroy_entity_spawner(A(), spawner);
}
