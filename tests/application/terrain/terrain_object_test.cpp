/*
 * Checks the main-side half of a terrain: the material clones it makes, the node it follows, the
 * packages it sends and the surface contexts it answers for. Each test fills a record and gives it
 * to the fixture's spawn(), which serializes it into the fixture's data and builds the fixture's
 * terrain from that. No render object is built here; the package test sets a handle and an
 * interface by hand and reads the streams itself.
 */
#include "application/terrain/terrain_object.h"

#include "engine/scene/renderable.h"
#include "tests/application/terrain/terrain_world.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;

namespace terrain_object_test_internal {

class TerrainObjects : public test::TerrainWorld {};

// A layer of the type whose materials get cloned. Slots left at 0 name no material and add no
// clone.
datagen::TerrainLayerRecord material_layer(std::array<uint32_t, 4> materials)
{
	datagen::TerrainLayerRecord l;
	l.type = 1;
	l.materials = materials;
	return l;
}

std::vector<test::StreamPackage> packages(RenderPackageStream& rps) { return test::packages_of(rps); }

}  // namespace terrain_object_test_internal

using namespace terrain_object_test_internal;

TEST_F(TerrainObjects, every_use_of_a_material_gets_a_clone_and_each_clone_goes_with_the_terrain)
{
	datagen::TerrainRecord r = terrain_record();
	// Two material layers name "grass"; the base material is "ground".
	r.layers = {datagen::TerrainLayerRecord{}, material_layer({datagen::id32("grass"), 0, 0, 0}),
	            material_layer({datagen::id32("rock"), datagen::id32("grass"), 0, 0})};
	TerrainObject& t = spawn(r);
	// One clone for the base material, one for the first material layer and two for the second: 1
	// + 1 + 2 = 4. "grass" is in the list twice because clones are made per use, not per name.
	ASSERT_EQ(4u, t.materials().size());
	unsigned grass = 0;
	for (const auto& e : t.materials()) {
		grass += e.first == IdString32("grass");
		EXPECT_NE(unit_materials->material(e.first), e.second) << "a clone, not the unit's material";
		EXPECT_NE(RenderStateObject::NOT_INITIALIZED, e.second->render_handle) << "registered with the world";
	}
	EXPECT_EQ(2u, grass);
	// spawn() does not register the terrain itself, so this count is made up of the clones alone.
	EXPECT_EQ(4u, wri.num_registered());
	EXPECT_EQ(3u, t.layers().n_layers);
	EXPECT_EQ(IdString32("ground"), t.layers().base_material);
	EXPECT_EQ(IdString32("grass"), t.layers().layers[2].materials[1]);
	EXPECT_EQ(IdString32(), t.layers().layers[0].materials[0]) << "a height map layer names no materials";
	EXPECT_EQ(0u, t.node().index());
	terrain.reset();
	EXPECT_EQ(0u, wri.num_registered()) << "the clones were unregistered before they were deleted";
}

TEST_F(TerrainObjects, a_terrain_follows_the_root_node_whatever_node_its_record_names)
{
	datagen::TerrainRecord r = terrain_record();
	r.node = 2;
	TerrainObject& t = spawn(r);
	// Node 2 survives in the data, while the object binds to node 0 of the graph it was given and
	// takes its world transform from there.
	EXPECT_EQ(2, data->node.index()) << "the record keeps its node";
	EXPECT_EQ(0, t.node().index());
	EXPECT_EQ(&graph, &t.node().scene_graph());
	EXPECT_EQ(graph.world(0), t.world());
}

TEST_F(TerrainObjects, a_material_the_unit_lacks_is_reported_and_left_out)
{
	test::ScopedConsole console;
	datagen::TerrainRecord r = terrain_record();
	// The fixture loads "ground", "grass" and "rock", so "mud" finds nothing to clone and the base
	// material's clone is the only one left.
	r.layers = {material_layer({datagen::id32("mud"), 0, 0, 0})};
	TerrainObject& t = spawn(r);
	EXPECT_EQ(1u, t.materials().size());
	EXPECT_EQ(IdString32("ground"), t.materials().begin()->first);
}

TEST_F(TerrainObjects, packages_go_only_where_a_render_side_can_take_them)
{
	datagen::TerrainRecord r = terrain_record();
	r.flags = 0;
	TerrainObject& hidden = spawn(r);
	// A made-up handle and the fixture's interface stand in for a render side, so that the flags
	// are the only reason left for sending nothing.
	hidden.render_handle = 7;
	hidden.sri = &sri;
	hidden.set_visibility(false);
	EXPECT_TRUE(packages(srs.create_package_stream()).empty()) << "neither viewport visible nor a shadow caster";
	// The made-up handle is taken back before the next spawn() replaces this terrain. From then on
	// `hidden` refers to a deleted object and must not be used.
	hidden.render_handle = RenderStateObject::NOT_INITIALIZED;
	hidden.sri = nullptr;

	r.flags = renderable::SHADOW_CASTER;
	TerrainObject& t = spawn(r);
	// It has to differ from 0, the value the terrain starts with, or the calls below would change
	// nothing and send nothing.
	const uint64_t flags = 0x30;
	// Had this early call been kept, the later one with the same value would look like a repeat
	// and no package would reach the render side.
	t.set_shader_pass_flags(flags);
	EXPECT_EQ(0u, t.shader_pass_flags()) << "before the render side exists nothing is kept";
	t.render_handle = 7;
	t.sri = &sri;
	t.set_visibility(true);
	t.set_shader_pass_flags(flags);
	t.set_shader_pass_flags(flags);
	// The two setters use different streams: visibility goes into the create stream, shader pass
	// flags into the render package stream read further down.
	std::vector<test::StreamPackage> created = packages(srs.create_package_stream());
	ASSERT_EQ(1u, created.size());
	EXPECT_EQ(unsigned(TerrainObject::SET_VISIBILITY), created[0].type);
	EXPECT_EQ(unsigned(renderable::SHADOW_CASTER), created[0].as<TerrainObject::SetVisibilityPackage>().flags);
	EXPECT_TRUE(created[0].as<TerrainObject::SetVisibilityPackage>().visibility);
	std::vector<test::StreamPackage> updates = packages(srs.render_package_stream(0));
	ASSERT_EQ(1u, updates.size()) << "the same value twice sends once";
	EXPECT_EQ(unsigned(TerrainObject::SET_SHADER_PASS_FLAGS), updates[0].type);
	EXPECT_EQ(flags, updates[0].as<TerrainObject::SetShaderPassFlagsPackage>().flags);
	srs.reset();
	t.render_handle = RenderStateObject::NOT_INITIALIZED;
	t.sri = nullptr;
}

TEST_F(TerrainObjects, surface_contexts_answer_from_the_first_layer_that_names_them)
{
	datagen::TerrainRecord r = terrain_record();
	datagen::TerrainLayerRecord a, b;
	a.contexts = {{datagen::id32("footsteps"), {11, 12, 13, 14}}};
	b.contexts = {{datagen::id32("wheels"), {21, 22, 23, 24}}, {datagen::id32("footsteps"), {31, 32, 33, 34}}};
	r.layers = {a, b};
	TerrainObject& t = spawn(r);
	struct Row {
		const char* context;
		unsigned index;
		unsigned expected;
	};
	// "footsteps" is in both layers, and index 0 gives 11 from the first, not 31 from the second.
	// "wheels" is only in the second, so the search goes on to it and index 1 gives 22. A context
	// no layer names and an index past the four entries both give 0; 0xFFFFFFFF covers the largest
	// unsigned index.
	const Row rows[] = {{"footsteps", 0, 11}, {"footsteps", 3, 14}, {"wheels", 1, 22},
	                    {"footsteps", 4, 0},  {"bullets", 0, 0},   {"wheels", 0xFFFFFFFFu, 0}};
	for (const Row& row : rows)
		EXPECT_EQ(IdString32(row.expected), t.context_material_for_index(IdString32(row.context), row.index))
		    << row.context << " " << row.index;
}
