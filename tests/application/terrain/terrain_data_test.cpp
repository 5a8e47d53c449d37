/*
 * Writes terrain records as bytes, reads them into TerrainData and checks the layout, the values
 * and the refusal of broken input. One test pins the exact bytes and another the size of layers
 * with their contexts, so a change of format has to be made in writer and reader together. The
 * refusal tests share broken(), which returns a record with one named defect. Normally such a
 * record ends the process with a report; where reports return, the reader must leave the data
 * empty.
 */
#include "application/terrain/terrain_data.h"

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "tests/application/terrain/terrain_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/terrain_records.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using test::read_terrain;

TEST(TerrainData, a_record_without_layers_matches_its_golden_and_reads_back)
{
	datagen::TerrainRecord r;
	r.name = 0x11223344;
	r.node = 1;
	r.min[0] = -2.0f, r.min[1] = -2.0f, r.min[2] = 0.0f;
	r.max[0] = 2.0f, r.max[1] = 2.0f, r.max[2] = 1.0f;
	r.radius = 3.0f;
	r.flags = 3;
	// A leaf: the lowest and highest height, then -1 for all four children. That is 2 x 4 + 4 x 4
	// = 24 bytes.
	r.nodes = {{0.0f, 1.0f, {-1, -1, -1, -1}}};
	r.base_material = 0xAABBCCDD;
	// These two bytes lie on either side of the sign limit of a char, so a conversion that goes
	// through a signed type would show.
	r.height_data = {0x7F, 0x80};
	const datagen::Bytes bytes = datagen::terrain_record(r);
	// name, node, min, max, radius, flags, 1 node {0, 1, four -1}, base material, no layers, 2 height bytes.
	EXPECT_EQ("44332211"
	          "01000000"
	          "000000c0000000c000000000"
	          "00000040000000400000803f"
	          "00004040"
	          "03000000"
	          "01000000"
	          "000000000000803fffffffffffffffffffffffffffffffff"
	          "ddccbbaa"
	          "00000000"
	          "02000000"
	          "7f80",
	          datagen::hex(bytes));

	// Declared before the data that uses it, so that it is destroyed after it.
	TraceAllocator a("terrain data", memory_globals::default_allocator(), true);
	TerrainData d(a);
	read_terrain(d, bytes);
	EXPECT_EQ(IdString32(0x11223344u), d.name);
	EXPECT_EQ(1, d.node.index());
	EXPECT_EQ(-2.0f, d.bounding_volume.min.x);
	EXPECT_EQ(1.0f, d.bounding_volume.max.z);
	EXPECT_EQ(3.0f, d.bounding_volume.radius);
	EXPECT_EQ(3u, d.flags);
	ASSERT_EQ(1u, d.nodes.size());
	EXPECT_EQ(-1, d.nodes[0].children[0]);
	EXPECT_EQ(1.0f, d.nodes[0].height_max);
	EXPECT_EQ(IdString32(0xAABBCCDDu), d.base_material);
	EXPECT_EQ(0u, d.n_layers);
	ASSERT_EQ(2u, d.height_data.size());
	// The height bytes are plain chars, whose sign depends on the platform; casting the expected
	// value makes both sides agree either way.
	EXPECT_EQ(char(0x80), d.height_data[1]);
}

TEST(TerrainData, layers_hold_four_undergrowth_units_per_slot_and_their_contexts)
{
	datagen::TerrainRecord r;
	// One level below the root gives 1 + 4 = 5 nodes.
	r.nodes = datagen::terrain_quadtree(1, 10.0f);
	datagen::TerrainLayerRecord material;
	material.map = 0x0102030405060708ull;
	material.resolution = 512;
	material.type = 1;
	material.materials = {datagen::id32("grass"), 0, datagen::id32("rock"), 0};
	material.n_units = {1, 0, 0, 0};
	material.units[0][0] = {0x1111ull, datagen::id32("tuft"), 0.25f};
	// The count for this slot is 1, so entry 3 lies beyond it. A record always stores all four
	// entries, and the reader keeps them as they are; code that uses them has to stop at n_units.
	material.units[0][3] = {0x2222ull, datagen::id32("never_meant"), 0.5f};
	material.contexts = {{datagen::id32("footsteps"), {1, 2, 3, 4}}};
	datagen::TerrainLayerRecord hmap;
	hmap.map = 0x99;
	r.layers = {hmap, material};
	r.height_data = {1, 2, 3};
	const datagen::Bytes bytes = datagen::terrain_record(r);
	// A layer is 8 + 4 + 4 + 4 x (4 + 4 + 64) + 4 + 20 x contexts bytes.
	const size_t before_layers = 4 + 4 + 28 + 4 + 4 + 5 * 24 + 4 + 4;
	// A layer without contexts takes 8 + 4 + 4 + 4 x 72 + 4 = 308 bytes. One context adds a name
	// and four materials, 4 + 16 = 20, which gives 328. The last terms are the height count and
	// the three heights.
	EXPECT_EQ(before_layers + 308 + 328 + 4 + 3, bytes.size());

	TraceAllocator a("terrain data", memory_globals::default_allocator(), true);
	TerrainData d(a);
	read_terrain(d, bytes);
	ASSERT_EQ(2u, d.n_layers);
	EXPECT_EQ(TerrainData::Layer::HMAP, d.layers[0].type);
	EXPECT_EQ(0u, d.layers[0].surface_properties.num_contexts);
	const TerrainData::Layer& l = d.layers[1];
	EXPECT_EQ(IdString64(0x0102030405060708ull), l.map);
	EXPECT_EQ(512u, l.resolution);
	EXPECT_EQ(TerrainData::Layer::MATERIAL, l.type);
	EXPECT_EQ(IdString32("rock"), l.materials[2]);
	EXPECT_EQ(1u, l.undergrowth_materials[0].n_units);
	EXPECT_EQ(IdString32("tuft"), l.undergrowth_materials[0].units[0].mesh);
	EXPECT_EQ(0.25f, l.undergrowth_materials[0].units[0].density);
	EXPECT_EQ(IdString64(0x2222ull), l.undergrowth_materials[0].units[3].resource) << "stored though not meant";
	ASSERT_EQ(1u, l.surface_properties.num_contexts);
	EXPECT_EQ(IdString32("footsteps"), l.surface_properties.contexts[0].name);
	EXPECT_EQ(IdString32(4u), l.surface_properties.contexts[0].materials[3]);
	ASSERT_EQ(5u, d.nodes.size());
	EXPECT_EQ(4, d.nodes[0].children[3]);
	ASSERT_EQ(3u, d.height_data.size());
	EXPECT_EQ(3, d.height_data[2]);

	// No nodes at all is a readable record; it is not drawn.
	r.nodes.clear();
	// Reads into data that is already filled. The old five nodes must go, and the layers must be
	// replaced and not added to, or the count would be 4.
	read_terrain(d, datagen::terrain_record(r));
	EXPECT_TRUE(d.nodes.empty());
	EXPECT_EQ(2u, d.n_layers);
}

namespace terrain_data_test_internal {

// Starts from a valid tree of five nodes and spoils one thing, so that a single check can be
// blamed. A name that matches no branch returns the record unspoiled, and the death test then
// fails because nothing is refused.
datagen::TerrainRecord broken(const char* what)
{
	datagen::TerrainRecord r;
	r.nodes = datagen::terrain_quadtree(1, 10.0f);
	const std::string w = what;
	if (w == "layers") {
		r.layers.resize(17);
	} else if (w == "contexts") {
		r.layers.resize(1);
		r.layers[0].contexts.resize(9);
	} else if (w == "child past the count") {
		// The nodes are numbered 0 to 4, so 5 is the first index outside.
		r.nodes[0].children[2] = 5;
	} else if (w == "child before its parent") {
		// A child must have a higher index than its parent. This rule keeps a walk down the tree
		// from ever returning to a node above.
		r.nodes[1].children = {0, 2, 3, 4};
	} else if (w == "child is its parent") {
		r.nodes[0].children[1] = 0;
	} else if (w == "shared child") {
		// The root's children become 1, 1, 3 and 4. Each index is in range and above the parent,
		// so only the check for sharing can find this.
		r.nodes[0].children[1] = 1;
	} else if (w == "too deep") {
		// A chain of 33 levels below the root, four children at each.
		r.nodes.assign(1, datagen::TerrainNodeRecord{0, 1, {-1, -1, -1, -1}});
		int parent = 0;
		for (int level = 1; level <= 33; ++level) {
			const int first = static_cast<int>(r.nodes.size());
			for (int k = 0; k < 4; ++k)
				r.nodes.push_back({0, 1, {-1, -1, -1, -1}});
			// Level n starts at node 4 x (n - 1) + 1, so level 33 starts at 129, the node named in
			// the report. The parent is looked up by index after the pushes, since a reference
			// taken earlier could be left dangling when the vector grows.
			r.nodes[parent].children = {first, first + 1, first + 2, first + 3};
			parent = first;
		}
	} else if (w == "negative child") {
		// -1 is valid only when all four children are -1. Here the other three are set, so the
		// node is neither a leaf nor complete.
		r.nodes[0].children[1] = -1;
	} else if (w == "layer count past the data") {
		// 12 is below the limit of 16, so the limit does not catch it; the count has to be checked
		// against the bytes that remain. The 7 contexts below, with a limit of 8, do the same for
		// a layer.
		r.layer_count_override = 12;
	} else if (w == "context count past the data") {
		r.layers.resize(1);
		r.layers[0].context_count_override = 7;
	}
	return r;
}

}  // namespace terrain_data_test_internal

using namespace terrain_data_test_internal;

TEST(TerrainDataDeathTest, counts_past_the_arrays_and_quadtrees_that_do_not_end_are_refused)
{
	struct Row {
		const char* what;
		const char* report;
	};
	// The reports are matched as regular expressions. The number of bytes left depends on the
	// record's size, so it is matched as any digits.
	const Row rows[] = {
	    {"layers", "Assertion failed: layers_in_file <= MAX_LAYERS\n\nA terrain has 17 layers, at most 16 fit"},
	    {"contexts",
	     "Assertion failed: n <= TerrainData::Layer::SurfaceProperties::MAX_CONTEXTS\n\nA terrain layer has 9 "
	     "surface-property contexts, at most 8 fit"},
	    {"child past the count", "Broken terrain quadtree: node 0 has child 5 of 5 nodes"},
	    {"child before its parent", "Broken terrain quadtree: node 1 has child 0 of 5 nodes"},
	    {"child is its parent", "Broken terrain quadtree: node 0 has child 0 of 5 nodes"},
	    {"negative child", "Broken terrain quadtree: node 0 has child -1 of 5 nodes"},
	    {"shared child", "Broken terrain quadtree: node 1 is the child of more than one node"},
	    {"too deep", "Broken terrain quadtree: node 129 lies deeper than 32 levels"},
	    {"layer count past the data", "Element count 12 larger than the [0-9]+ bytes left"},
	    {"context count past the data", "Element count 7 larger than the [0-9]+ bytes left"},
	};
	TraceAllocator a("terrain data", memory_globals::default_allocator(), true);
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		TerrainData d(a);
		EXPECT_EXIT(read_terrain(d, datagen::terrain_record(broken(row.what))), testing::ExitedWithCode(1),
		            row.report);
	}
}

TEST(TerrainData, under_returning_reports_a_refused_record_keeps_no_nodes_or_layers)
{
	// While this is in scope a failed check returns to its caller and does not end the process, so
	// the reader itself has to stop and clean up.
	test::ScopedReturningReports reports;
	TraceAllocator a("terrain data", memory_globals::default_allocator(), true);
	for (const char* what : {"layers", "contexts", "child past the count", "child before its parent", "shared child",
	                         "layer count past the data", "context count past the data"}) {
		SCOPED_TRACE(what);
		TerrainData d(a);
		read_terrain(d, datagen::terrain_record(broken(what)));
		// Nodes come before layers in the record, so with a layer defect they have already been
		// read when the fault is found. They must be dropped again, so that no half-read terrain
		// is left to use.
		EXPECT_TRUE(d.nodes.empty());
		EXPECT_EQ(0u, d.n_layers);
		EXPECT_TRUE(d.height_data.empty());
	}
}
