/*
 * Checks how LOD objects and terrains get from a unit resource into a live unit. terrain_unit()
 * gives a description that loads; the tests use it whole, patch single fields at fixed byte
 * offsets so that loading refuses it, or strip parts from it. Live units are then built in a test
 * world, and the number of registered render objects and the allocator's total are compared before
 * and after to show that nothing stays behind. Visibility is read from the messages left in the
 * state reflection stream. Refusals run in child processes, whose exit code and stderr text carry
 * the result.
 */
#include "application/rendering/lod_object.h"
#include "application/terrain/terrain_data.h"
#include "application/terrain/terrain_object.h"
#include "application/world/unit_resource.h"
#include "engine/scene/renderable.h"
#include "tests/application/world/unit_terrain_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/lod_records.h"
#include "tools/datagen/terrain_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace kelvaron {

namespace unit_terrain_test_file {

using test::LoadedUnit;
using test::MeshUnit;
using test::TestMaterials;
using test::terrain_unit;

// Byte offsets inside a LOD record and a terrain record of the writer.
constexpr size_t LOD_STEP_COUNT = 8;
// The first step begins at 12, right after the step count at 8. Its two floats take 8 bytes, so
// its mesh count lies at 20 and its first mesh index at 24, which the edits below write as
// LOD_FIRST_MESH_COUNT + 4.
constexpr size_t LOD_FIRST_MESH_COUNT = 12 + 8;
// Adds up to 52. The node count lies at 4 + 4 + 28 + 4 = 40, the nodes start at 44, and the child
// index is 8 bytes into the first node. A change to the writer's record layout has to be followed
// here.
constexpr size_t TERRAIN_FIRST_CHILD = 4 + 4 + 28 + 4 + 4 + 8;

// Takes the record by value, so a description changes only when the result is assigned back to it.
// Four bytes are overwritten in host byte order; offset + 4 must not exceed the record's size.
datagen::Bytes patched(datagen::Bytes record, size_t offset, uint32_t value)
{
	memcpy(record.data() + offset, &value, 4);
	return record;
}

// Under reports that return, each broken description is refused and leaves
// the resource without records.
void load_refused_records()
{
	// Has to be in place before the first load: with the default reports the first refusal would
	// end the process and the remaining cases would never run.
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	using Edit = std::function<void(datagen::UnitResourceDesc&)>;
	// Each edit is applied to a fresh terrain_unit(). Node 3 is the first index past nodes 0 to 2
	// and mesh 5 the first past meshes 0 to 4; 0xFFFFFFFF reads as -1 in a signed index; a count
	// of 0x10000000 asks for far more entries than the bytes that follow can hold.
	const std::pair<const char*, Edit> cases[] = {
	    {"LOD step count past the data",
	     [](auto& d) { d.lod_objects[0] = patched(d.lod_objects[0], LOD_STEP_COUNT, 0x10000000); }},
	    {"LOD mesh count past the data",
	     [](auto& d) { d.lod_objects[1] = patched(d.lod_objects[1], LOD_FIRST_MESH_COUNT, 0x10000000); }},
	    {"LOD step naming a mesh past the meshes",
	     [](auto& d) { d.lod_objects[0] = patched(d.lod_objects[0], LOD_FIRST_MESH_COUNT + 4, 5); }},
	    {"LOD node past the graph", [](auto& d) { d.lod_objects[1] = patched(d.lod_objects[1], 4, 3); }},
	    {"negative LOD node", [](auto& d) { d.lod_objects[1] = patched(d.lod_objects[1], 4, 0xFFFFFFFF); }},
	    {"terrain node past the graph", [](auto& d) { d.terrains[0] = patched(d.terrains[0], 4, 3); }},
	    {"negative terrain node", [](auto& d) { d.terrains[1] = patched(d.terrains[1], 4, 0xFFFFFFFF); }},
	    {"terrain child before its parent",
	     [](auto& d) { d.terrains[0] = patched(d.terrains[0], TERRAIN_FIRST_CHILD, 0); }},
	    {"terrain with 17 layers", [](auto& d) {
		     datagen::TerrainRecord r;
		     r.layer_count_override = 17;
		     d.terrains[1] = datagen::terrain_record(r);
	     }},
	    {"terrain node count past the data",
	     [](auto& d) { d.terrains[1] = patched(d.terrains[1], 4 + 4 + 28 + 4, 0x10000000); }},
	};
	// Holds finished bytes rather than descriptions, so that the edited resources and the
	// truncated ones go through the same loop.
	std::vector<std::pair<const char*, datagen::Bytes>> resources;
	for (const auto& [what, edit] : cases) {
		datagen::UnitResourceDesc d = terrain_unit();
		edit(d);
		resources.emplace_back(what, datagen::unit_resource(d));
	}
	// Resources that end inside a LOD object or a terrain record.
	const datagen::UnitResourceDesc whole = terrain_unit();
	for (const datagen::Bytes* record : {&whole.lod_objects[1], &whole.terrains[0]}) {
		datagen::Bytes bytes = datagen::unit_resource(whole);
		// Finds the record by its content, which relies on the writer placing the record's bytes
		// unchanged in the resource. The cut then falls half a record after its start, so the
		// reader runs out in the middle of it.
		const auto at = std::search(bytes.begin(), bytes.end(), record->begin(), record->end());
		bytes.resize(static_cast<size_t>(at - bytes.begin()) + record->size() / 2);
		resources.emplace_back("cut inside a record", bytes);
	}
	unsigned refused = 0;
	for (const auto& [what, bytes] : resources) {
		LoadedUnit ur(bytes, "units/refused");
		// Being invalid is not enough: a refused resource must also show no LOD objects, terrains
		// or meshes, so nothing read before the bad field may remain.
		if (!ur->valid() && ur->lod_objects().empty() && ur->terrains().empty() && ur->meshes().empty())
			++refused;
		else
			fprintf(stderr, "kept: %s\n", what);
	}
	fprintf(stderr, "refused %u of %zu\n", refused, resources.size());
	// Ends the child process at once, without running destructors or exit handlers. The caller
	// matches the printed "refused 12 of 12" too (10 edits and 2 cuts), so adding a case means
	// changing that text.
	_exit(refused == resources.size() ? 0 : 1);
}

}  // namespace unit_terrain_test_file

using namespace unit_terrain_test_file;

TEST(UnitTerrains, lod_objects_and_terrains_are_read_after_the_lights)
{
	LoadedUnit ur(terrain_unit());
	ASSERT_TRUE(ur->valid());
	ASSERT_EQ(2u, ur->num_lod_objects());
	const LODObjectData& lod = *ur->lod_objects()[0];
	EXPECT_EQ(IdString32("near"), lod.name);
	EXPECT_EQ(1, lod.node.index());
	ASSERT_EQ(2u, lod.steps.size());
	EXPECT_EQ(2u, lod.steps[0].meshes.size());
	// The second step holds the single mesh 2, so a right value here also shows that the reader
	// stepped correctly over the first step's two meshes.
	EXPECT_EQ(2u, lod.steps[1].meshes[0]);
	EXPECT_EQ(renderable::SHADOW_CASTER, ur->lod_objects()[1]->flags);
	ASSERT_EQ(2u, ur->num_terrains());
	const TerrainData& ground = *ur->terrains()[0];
	EXPECT_EQ(IdString32("ground"), ground.name);
	EXPECT_EQ(2, ground.node.index());
	// A quadtree with one level below its root: 1 + 4 = 5 nodes.
	EXPECT_EQ(5u, ground.nodes.size());
	EXPECT_EQ(IdString32("paint"), ground.base_material);
	EXPECT_EQ(IdString32("cellar"), ur->terrains()[1]->name);
	// The records after them still read in place.
	EXPECT_EQ(5u, ur->num_meshes());
	EXPECT_EQ(1u, ur->visibility_groups().size());
}

TEST(UnitTerrainsDeathTest, broken_records_are_refused_with_a_clear_error)
{
	datagen::UnitResourceDesc d = terrain_unit();
	d.lod_objects[0] = patched(d.lod_objects[0], LOD_FIRST_MESH_COUNT + 4, 7);
	char text[160];
	// The expected text is used as a regular expression, hence the escaped brackets and
	// parentheses. The LOD object appears as the eight hex digits of its name's hash, not as
	// "near".
	snprintf(text, sizeof(text),
	         "Assertion failed: lod_step.meshes\\[m\\] < meshes.size\\(\\)\n\nStep 0 of LOD object %08x names mesh 7 "
	         "of a unit with 5 meshes",
	         IdString32("near").id());
	EXPECT_EXIT(LoadedUnit ur(d), testing::ExitedWithCode(1), text);
	// Starts again from a whole description, so that the mesh index patched above cannot be the
	// reason for the second refusal.
	d = terrain_unit();
	d.terrains[0] = patched(d.terrains[0], 4, 3);
	EXPECT_EXIT(LoadedUnit ur(d), testing::ExitedWithCode(1), "Unit resource refused: terrain node out of range");
	EXPECT_EXIT(load_refused_records(), testing::ExitedWithCode(0), "refused 12 of 12");
}

TEST(UnitTerrains, terrains_are_made_always_and_lod_objects_only_in_a_world_that_renders)
{
	for (bool rendering : {true, false}) {
		SCOPED_TRACE(rendering ? "rendering" : "not rendering");
		test::WorldServices s(1);
		WorldConfig config;
		config.disable_rendering = !rendering;
		test::TestWorld w(s, config);
		LoadedUnit ur(terrain_unit());
		TestMaterials materials(s.rm, {"paint"});
		// Both baselines are taken once the world, resource and materials exist but before the
		// unit does, so the comparison after the inner scope covers only what the unit made.
		const unsigned registered = w.wri.num_registered();
		const size_t allocated = w->unit_allocator().total_allocated();
		{
			MeshUnit u(s, *w, *ur, &materials.manager);
			ASSERT_EQ(2u, u->num_terrains());
			ASSERT_EQ(rendering ? 2u : 0u, u->num_lod_objects());
			TerrainObject& ground = *u->terrain(0);
			EXPECT_EQ(&u->scene_graph(), &ground.node().scene_graph());
			EXPECT_EQ(0, ground.node().index()) << "the terrain follows the unit's root, not its record's node";
			// Expected in both worlds: turning rendering off removes the LOD objects but leaves
			// this terrain its render handle.
			EXPECT_NE(RenderStateObject::NOT_INITIALIZED, ground.render_handle);
			EXPECT_EQ(RenderStateObject::NOT_INITIALIZED, u->terrain(1)->render_handle) << "an occluder alone";
			ASSERT_EQ(1u, ground.materials().size());
			// The terrain draws with a clone of its own, not with the manager's shared "paint".
			EXPECT_NE(materials.manager.material(IdString32("paint")), ground.materials().data(0));
			if (rendering) {
				// Unlike a terrain, a LOD object follows the node its record names.
				EXPECT_EQ(1, u->lod_object(0)->node().index());
				EXPECT_EQ(&u->scene_graph(), &u->lod_object(1)->node().scene_graph());
				EXPECT_NE(RenderStateObject::NOT_INITIALIZED, u->lod_object(1)->render_handle);
			}
			EXPECT_EQ(0u, u->find_terrain(IdString32("ground")));
			EXPECT_EQ(1u, u->find_terrain(IdString32("cellar")));
			// Terrains and LOD objects are looked up separately, so a LOD object's name finds no
			// terrain. Below, "near" is shared by both LOD objects and gives the lower index, 0.
			EXPECT_EQ(Unit::NONE, u->find_terrain(IdString32("near")));
			EXPECT_EQ(rendering ? 0u : Unit::NONE, u->find_lod_object(IdString32("near")));
			EXPECT_EQ(Unit::NONE, u->find_lod_object(IdString32("ground")));
		}
		// Every handle and every clone went with the unit.
		EXPECT_EQ(registered, w.wri.num_registered());
		EXPECT_EQ(allocated, w->unit_allocator().total_allocated());
	}
}

TEST(UnitTerrains, a_unit_without_usable_materials_gets_terrains_that_miss_theirs)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	datagen::UnitResourceDesc d = terrain_unit();
	d.mesh_objects.clear();
	d.visibility_groups.clear();
	// The LOD steps refer to meshes by index. With the meshes cleared, keeping them would get the
	// resource refused.
	d.lod_objects.clear();
	LoadedUnit ur(d);
	// A manager that holds "paint" before it was initialised has no material to clone.
	MaterialManager uninitialised(memory_globals::default_allocator());
	MaterialManager::Materials entries(uninitialised.allocator());
	entries.insert(IdString32("paint"), MaterialManager::MaterialData(uninitialised.allocator()));
	uninitialised.set_materials(entries);
	const MaterialManager* const managers[] = {nullptr, &uninitialised};
	for (const MaterialManager* manager : managers) {
		SCOPED_TRACE(manager ? "uninitialised manager" : "no manager");
		// A new console scope for each round, as the two messages expected below are those of one
		// manager. The unit is gone by the time they are counted, so a message from its
		// destruction would show up as well.
		test::ScopedConsole console;
		{
			MeshUnit u(s, *w, *ur, manager);
			ASSERT_EQ(2u, u->num_terrains());
			EXPECT_TRUE(u->terrain(0)->materials().empty());
		}
		ASSERT_EQ(2u, test::ConsoleRecorder::messages.size()) << "one report per terrain";
		// Position 0 means the message starts with this text; what follows it is left open.
		EXPECT_EQ(0u, test::ConsoleRecorder::messages[0].find("error|Terrain|The terrain's material "));
	}
}

TEST(UnitTerrains, hiding_the_unit_hides_its_lod_objects_and_rendered_terrains)
{
	test::MeshUnitWorld f(terrain_unit());
	Unit& u = *f.unit;
	StateReflectionStream& srs = f.world.srs;
	u.set_unit_visibility(false);
	for (int i = 0; i < 2; ++i) {
		const std::vector<test::Sent> p = test::sent_to(srs, *u.lod_object(i), LODObject::SET_VISIBILITY);
		ASSERT_EQ(1u, p.size()) << i;
		EXPECT_FALSE(static_cast<const LODObject::SetVisibilityPackage*>(p[0].data)->visibility);
	}
	// Only "ground" is asked about, since "cellar" has no render handle.
	const std::vector<test::Sent> p = test::sent_to(srs, *u.terrain(0), TerrainObject::SET_VISIBILITY);
	ASSERT_EQ(1u, p.size());
	EXPECT_FALSE(static_cast<const TerrainObject::SetVisibilityPackage*>(p[0].data)->visibility);
	u.set_unit_visibility(true);
	// The stream still holds the earlier message: one from hiding plus one from showing makes 2.
	EXPECT_EQ(2u, test::sent_to(srs, *u.terrain(0), TerrainObject::SET_VISIBILITY).size());
	EXPECT_EQ(2u, test::sent_to(srs, *u.lod_object(0), LODObject::SET_VISIBILITY).size());
}

TEST(UnitTerrains, the_box_holds_every_terrain_in_the_frame_of_the_first_node)
{
	// Without meshes the terrain alone makes the box: "ground" spans (-4, -3, 0)
	// to (4, 3, 5) around the root, which its terrain follows although its
	// record names node 2.
	datagen::UnitResourceDesc d = terrain_unit();
	d.mesh_objects.clear();
	d.visibility_groups.clear();
	d.lod_objects.clear();
	d.terrains.resize(1);
	test::MeshUnitWorld f(d, test::translation_matrix(10, 0, 0));
	const OOBB box = f.unit->oobb();
	// The pose stays in the box's transform while min and max remain relative to the root. In the
	// world the box thus runs from x = 10 - 4 = 6 to 10 + 4 = 14.
	EXPECT_EQ(10.0f, translation(box.tm).x);
	EXPECT_EQ(vector3(-4.0f, -3.0f, 0.0f), box.min);
	EXPECT_EQ(vector3(4.0f, 3.0f, 5.0f), box.max);
}

TEST(UnitTerrains, reloading_a_unit_makes_its_objects_again_without_leaving_any_behind)
{
	test::MeshUnitWorld f(terrain_unit());
	test::TestWorld& w = f.world;
	const unsigned registered = w.wri.num_registered();
	const size_t allocated = w->unit_allocator().total_allocated();
	// Keeps only the first LOD object and the first terrain. Declared after f, it is destroyed
	// before the unit, so the unit has to be back on f.resource by then.
	LoadedUnit smaller([] {
		datagen::UnitResourceDesc d = terrain_unit();
		d.lod_objects.resize(1);
		d.terrains.resize(1);
		return datagen::unit_resource(d);
	}(), "units/test");
	f.unit->reload(smaller.resource);
	EXPECT_EQ(1u, f.unit->num_lod_objects());
	EXPECT_EQ(1u, f.unit->num_terrains());
	f.unit->reload(f.resource.resource);
	EXPECT_EQ(2u, f.unit->num_lod_objects());
	EXPECT_EQ(2u, f.unit->num_terrains());
	// Compared only after returning to the first resource, because with the smaller one the unit
	// rightly owns fewer objects.
	EXPECT_EQ(registered, w.wri.num_registered());
	EXPECT_EQ(allocated, w->unit_allocator().total_allocated());
}

}  // namespace kelvaron
