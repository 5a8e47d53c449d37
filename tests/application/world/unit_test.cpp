/*
 * Follows units through their life in a test world: spawning, linking, hiding, detaching,
 * recycling and destruction. Small builder functions extend a three-node unit step by step, first
 * with a camera and a light, then with two meshes, and the tests compare the live unit with those
 * values. Destruction has two stages: destroy_unit takes the unit out of the world's count and
 * kills its reference, and a later update or destroy_deferred_units finishes the deletion. Counts
 * of registered render objects are therefore compared only after that second stage.
 */
#include "application/world/unit.h"

#include "application/world/unit_resource.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "tests/application/world/unit_mesh_test_support.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvaron {

namespace unit_test_file {

using test::LoadedUnit;
using test::spawn;

// A geometry without material slots (no batches), so units need no material manager.
datagen::Bytes slotless_geometry()
{
	datagen::MeshGeometryRecord g = test::triangle_geometry();
	g.batches.clear();
	g.materials.clear();
	return datagen::mesh_geometry_record(g);
}

// The camera and the light sit on different nodes, 2 and 1, and the light has an intensity of 3,
// so that the tests can tell that these values came from the records.
datagen::UnitResourceDesc camera_and_light_unit()
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	datagen::CameraRecord c;
	c.name = datagen::id32("eye");
	c.node = 2;
	d.cameras = {c};
	datagen::LightRecord l;
	l.name = datagen::id32("lamp");
	l.node = 1;
	l.intensity = 3.0f;
	d.lights = {l};
	return d;
}

// Two meshes on the hand and the root: one drawn, one casting shadows.
datagen::UnitResourceDesc must_show_unit()
{
	datagen::UnitResourceDesc d = camera_and_light_unit();
	d.mesh_geometries = {slotless_geometry()};
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("hull"), 2, 1, 0, 1),
	                  datagen::mesh_object_record(datagen::id32("shade"), 0, 1, 0, 2)};
	return d;
}

}  // namespace unit_test_file

using namespace unit_test_file;

TEST(Unit, a_unit_spawns_is_placed_linked_unlinked_hidden_and_destroyed)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	LoadedUnit ur(must_show_unit());
	ASSERT_TRUE(ur->valid());
	// Taken with the resource loaded but no unit spawned; the count has to return to this number
	// at the end.
	const unsigned registered = w.wri.num_registered();

	Unit* u = spawn(*w, *ur, test::translation_matrix(10, 0, 0));
	ASSERT_NE(nullptr, u);
	EXPECT_EQ(1u, w->num_units());
	EXPECT_EQ(u, unit_reference::dereference(u->reference()));
	EXPECT_TRUE(s.rm.is_locked(ur.resource));
	// The hierarchy, its two meshes, its camera and its light each have a render-side half.
	EXPECT_EQ(registered + 5, w.wri.num_registered());
	ASSERT_EQ(2u, u->num_meshes());
	EXPECT_EQ(1u, u->find_mesh(IdString32("shade")));
	// The mesh sits on the hand: 10 from the pose plus 1 from the hand's offset gives 11.
	EXPECT_EQ(11.0f, translation(u->mesh(0)->world()).x);
	ASSERT_EQ(1u, u->num_cameras());
	ASSERT_EQ(1u, u->num_lights());
	EXPECT_EQ(3.0f, u->light(0)->intensity());
	EXPECT_EQ(2, u->camera(0)->node().index());
	EXPECT_EQ(&u->scene_graph(), &u->camera(0)->node().scene_graph());
	// Placed: the hand is at the pose plus its resource position.
	EXPECT_EQ(11.0f, translation(u->scene_graph().world(2)).x);
	EXPECT_EQ(2.0f, translation(u->scene_graph().world(2)).y);

	Unit* parent = spawn(*w, *ur);
	Unit* sibling = spawn(*w, *ur);
	w->link(*sibling, 0, *parent, 1);
	// Linked after the sibling, yet listed before it below: children() does not list units in the
	// order they were linked.
	w->link(*u, 0, *parent, 2);
	Array<Unit*> children(memory_globals::default_allocator());
	parent->children(children);
	ASSERT_EQ(2u, children.size());
	EXPECT_EQ(u, children[0]);
	EXPECT_EQ(sibling, children[1]);
	EXPECT_EQ(1u, u->link_depth());
	w->unlink(*u);
	// Emptied so that the count below covers the second query alone.
	children.clear();
	parent->children(children);
	ASSERT_EQ(1u, children.size());
	EXPECT_EQ(nullptr, u->parent());

	u->set_unit_visibility(false);
	EXPECT_FALSE(u->light(0)->enabled());
	EXPECT_FALSE(u->mesh(0)->visibility(renderable::ALL_CONTEXTS));
	EXPECT_FALSE(u->mesh(1)->visibility(renderable::ALL_CONTEXTS));
	u->set_unit_visibility(true);
	EXPECT_TRUE(u->light(0)->enabled());
	EXPECT_TRUE(u->mesh(1)->visibility(renderable::ALL_CONTEXTS));

	// Copied first, because the unit must not be touched once it has been destroyed.
	const UnitReference r = u->reference();
	w->destroy_unit(*u);
	// Of three units two are left at once, before any update has run.
	EXPECT_EQ(2u, w->num_units());
	EXPECT_EQ(nullptr, unit_reference::dereference(r));
	w->destroy_unit(*parent);
	w->destroy_unit(*sibling);
	// The update carries out the pending deletions. After it the resource is unlocked, as no unit
	// uses it any more, and the render objects are back to the baseline.
	w->update(0.016f, 0.016f);
	EXPECT_EQ(0u, w->num_units_to_delete());
	EXPECT_FALSE(s.rm.is_locked(ur.resource));
	EXPECT_EQ(registered, w.wri.num_registered());
}

TEST(Unit, the_objects_a_unit_gets_follow_the_resource_and_rendering)
{
	datagen::UnitResourceDesc bare = test::three_node_unit();
	datagen::UnitResourceDesc named = camera_and_light_unit();
	// Gives cameras "eye", "eye" and "other" and two lights "lamp", so that lookups by a shared
	// name can be checked.
	named.cameras.push_back(named.cameras[0]);
	named.cameras.push_back(named.cameras[0]);
	named.cameras[2].name = datagen::id32("other");
	named.lights.push_back(named.lights[0]);
	const struct {
		const char* what;
		const datagen::UnitResourceDesc* desc;
		bool rendering;
		// The registered count is one for the hierarchy plus one for each camera and light: 1 + 3
		// + 2 = 6 with rendering and 1 + 3 = 4 without, where no lights are made.
		unsigned cameras, lights, registered;
	} cases[] = {
	    {"no objects: still a hierarchy render object and a reference", &bare, true, 0, 0, 1},
	    {"rendering: cameras and lights", &named, true, 3, 2, 6},
	    {"no rendering: cameras only", &named, false, 3, 0, 4},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		test::WorldServices s(1);
		WorldConfig config;
		config.disable_rendering = !c.rendering;
		test::TestWorld w(s, config);
		LoadedUnit ur(*c.desc);
		const unsigned before = w.wri.num_registered();
		Unit* u = spawn(*w, *ur);
		EXPECT_NE(unit_reference::null_reference(), u->reference());
		EXPECT_EQ(c.cameras, u->num_cameras());
		EXPECT_EQ(c.lights, u->num_lights());
		EXPECT_EQ(c.registered, w.wri.num_registered() - before);
		if (c.cameras) {
			// Shared names give the lower index; missing ones all ones.
			EXPECT_EQ(0u, u->find_camera(IdString32("eye")));
			EXPECT_EQ(2u, u->find_camera(IdString32("other")));
			EXPECT_EQ(4294967295u, u->find_camera(IdString32("nobody")));
		}
		if (c.lights)
			EXPECT_EQ(0u, u->find_light(IdString32("lamp")));
		w->destroy_unit(*u);
		// Finishes the deletion without an update, so that the count can be compared straight
		// away.
		w->destroy_deferred_units();
		EXPECT_EQ(before, w.wri.num_registered());
	}
}

TEST(Unit, after_detach_the_reference_is_gone_and_recycling_gives_a_new_one)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	LoadedUnit ur(must_show_unit());
	Unit* u = spawn(*w, *ur);
	const UnitReference old = u->reference();
	w->detach_unit(*u);
	EXPECT_EQ(unit_reference::null_reference(), u->reference());
	// The handle kept from before the detach is dead as well, not just the one the unit reports.
	EXPECT_EQ(nullptr, unit_reference::dereference(old));
	EXPECT_EQ(1u, u->num_cameras());
	EXPECT_FALSE(u->light(0)->enabled());
	// The meshes stay, hidden.
	ASSERT_EQ(2u, u->num_meshes());
	EXPECT_FALSE(u->mesh(0)->visibility(renderable::ALL_CONTEXTS));

	w->recycle_unit(*u, test::translation_matrix(0, 0, 5));
	// The unit object is reused but its reference is not, so a handle from before the detach
	// cannot reach the recycled unit.
	EXPECT_NE(old, u->reference());
	EXPECT_EQ(u, unit_reference::dereference(u->reference()));
	EXPECT_EQ(Unit::UNIT_MARKER, u->marker());
	EXPECT_TRUE(u->light(0)->enabled());
	EXPECT_TRUE(u->mesh(0)->visibility(renderable::ALL_CONTEXTS));
	EXPECT_EQ(1u, w->num_units());
	// Roots at resource transform x pose; children keep the resource's local transforms.
	EXPECT_EQ(5.0f, translation(u->scene_graph().world(0)).z);
	// The pose's z of 5 is applied at the root only; node 1 keeps its local position (1, ?, 0) in
	// x and z and gets the move through its parent.
	EXPECT_EQ(1.0f, u->scene_graph().local(1).pos.x);
	EXPECT_EQ(0.0f, u->scene_graph().local(1).pos.z);
	w->destroy_unit(*u);
}

TEST(Unit, node_overrides_apply_by_name_and_a_missing_node_warns)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	LoadedUnit ur(test::three_node_unit());
	UnitNodeTransformOverride o[2] = {};
	// Rotation and scale are the identity, so only the position differs. "arm" is node 1 of the
	// unit; "elbow" names no node.
	o[0] = {{0, 0, 7}, IdString32("arm"), {0, 0, 0, 1}, {1, 1, 1}, 0};
	o[1] = {{0, 0, 7}, IdString32("elbow"), {0, 0, 0, 1}, {1, 1, 1}, 0};
	// Opened after the resource is loaded, so that only messages from spawning onwards are
	// recorded.
	test::ScopedConsole console;
	Unit* u = w->spawn_unit(*ur, IdString64(), matrix4x4_identity(), 2, o, true);
	EXPECT_EQ(7.0f, u->scene_graph().local(1).pos.z);
	// The hand has no override of its own; it moves because it hangs below the arm.
	EXPECT_EQ(7.0f, translation(u->scene_graph().world(2)).z);
	// One message for two overrides: the missing node is reported, and the other override is
	// applied without a word.
	ASSERT_EQ(1u, test::ConsoleRecorder::messages.size());
	EXPECT_EQ(std::string("warning|Level|Could not apply orientation override for node \"") +
	              IdString32("elbow").to_string() + "\" in unit " + IdString64().to_string() + ".",
	          test::ConsoleRecorder::messages[0]);
	w->destroy_unit(*u);
}

}  // namespace kelvaron
