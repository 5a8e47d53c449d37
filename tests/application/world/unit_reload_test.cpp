/*
 * Runs a resource reload under two live units, from writing a first database to unloading the
 * replaced resource. The camera count, one before and two after, tells the two versions apart.
 * Order matters: the old resource stays loaded until the units have been rebuilt and their locks
 * moved.
 */
#include "application/world/unit.h"

#include "application/world/unit_resource.h"
#include "tests/application/world/unit_test_support.h"

#include <gtest/gtest.h>

namespace kelvaron {

namespace unit_reload_test_file {

datagen::LooseDatabase box_database(unsigned cameras)
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.cameras.resize(cameras);
	datagen::LooseDatabase db;
	db.resources.push_back({datagen::id64("unit"), datagen::id64("units/box"), {{0, datagen::unit_resource(d), {}}}});
	return db;
}

}  // namespace unit_reload_test_file

using namespace unit_reload_test_file;

// Units spawned by name lock their resource; a reload rebuilds them from the
// new one, the manager moves the locks over, the old resource can go, and the
// last unit's destruction releases the lock once.
TEST(UnitReload, reloading_the_resource_keeps_units_valid_and_locks_balanced)
{
	const datagen::LooseDatabase first = box_database(1);
	test::WorldServices s(1, &first);
	const IdString64 type("unit"), name("units/box");
	s.rm.register_type(type)
	    .load(&unit_resource::load, &unit_resource::destroy)
	    .resource_lookup(&unit_resource::resource_lookup);
	// The load is flushed before the world spawns by name, so the resource is present when
	// spawn_unit looks it up.
	s.rm.load(IdString32(), type, name, nullptr);
	s.rm.flush();
	test::TestWorld w(s);
	Unit* a = w->spawn_unit(name, test::translation_matrix(2, 0, 0));
	Unit* b = w->spawn_unit(name, matrix4x4_identity());
	const UnitResource* old_resource = a->resource();
	ASSERT_TRUE(s.rm.is_locked(old_resource));
	const UnitReference ra = a->reference(), rb = b->reference();

	ASSERT_TRUE(datagen::write_loose_database(s.resources.dir.c_str(), box_database(2)));
	// reload hands back the replaced resource, which stays loaded under this pointer until the
	// unload below; after the flush the name resolves to the new one.
	void* old = s.rm.reload(IdString32(), type, name);
	s.rm.flush();
	const auto* new_resource = static_cast<const UnitResource*>(s.rm.get_void_ptr(type, name));
	ASSERT_NE(old_resource, new_resource);
	w->reload_units(old_resource, new_resource);
	ResourcesReloaded items(memory_globals::default_allocator());
	items.push_back(ResourcesReloadedItem(type, name, old, nullptr));
	s.rm.patch_locks(items);
	EXPECT_FALSE(s.rm.is_locked(old_resource));
	s.rm.unload(type, old);

	for (Unit* u : {a, b}) {
		EXPECT_EQ(new_resource, u->resource());
		EXPECT_EQ(2u, u->num_cameras());
	}
	// The units were rebuilt in place: references taken before the reload still lead to the same
	// addresses, and unit a keeps its x position of 2.
	EXPECT_EQ(a, unit_reference::dereference(ra));
	EXPECT_EQ(b, unit_reference::dereference(rb));
	EXPECT_EQ(2.0f, translation(a->scene_graph().world(0)).x);
	EXPECT_TRUE(s.rm.is_locked(new_resource));
	w->destroy_unit(*a);
	w->destroy_deferred_units();
	// Unit b still uses the resource, so the lock has to outlast a.
	EXPECT_TRUE(s.rm.is_locked(new_resource));
	w->destroy_unit(*b);
	w->destroy_deferred_units();
	EXPECT_FALSE(s.rm.is_locked(new_resource));
	w.destroy();
	s.rm.unload(type, name, nullptr);
}

}  // namespace kelvaron
