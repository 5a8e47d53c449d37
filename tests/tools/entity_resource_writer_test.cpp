/*
 * Compares entity blobs and the data of single components with hand-laid bytes, or with their size
 * where only the record lengths matter.
 */
#include "tools/datagen/entity_resource_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

// Checked by hand against the layout: header, parent table, one block.
TEST(EntityResourceWriter, golden_blob_with_one_debug_name)
{
	EntityBlob blob{{ENTITY_NO_PARENT}, {{"debug_name", {0}, entity_debug_name_data({"ab"}), 0}}};
	// The zeros are counted in hex digits, so 128 of them are 64 bytes. The two-letter name is
	// likewise filled up to 32 bytes.
	std::string expected = "656e7469747900000000000008000000" + std::string(128, '0') +
	                       "0100000001000000"  // entities, component types
	                       "ffffffff"          // parent of entity 0
	                       "91ab978a"          // id32("debug_name")
	                       "30000000"  // 12 + 4 + 32 bytes
	                       "01000000"
	                       "00000000"
	                       "6162" + std::string(60, '0');
	EXPECT_EQ(hex(entity_resource_bytes(blob)), expected);
}

TEST(EntityResourceWriter, golden_transform_mesh_and_actor_data)
{
	EntityTransform t;
	t.pos = {1, 2, 3};
	// Nine floats of identity rotation without row padding, then the position, a scale of one and
	// a closing zero: 64 bytes.
	EXPECT_EQ(hex(entity_transform_data({t})),
	          "0000803f000000000000000000000000"
	          "0000803f000000000000000000000000"
	          "0000803f0000803f0000004000004040"
	          "0000803f0000803f0000803f00000000");
	EXPECT_EQ(entity_mesh_data({EntityMesh{"s", "m", 3, {{"r", "k", ""}}}}).size(), 24u + 16u);
	EXPECT_EQ(entity_actor_data({EntityActor{"t", 2, t, {{}, {}}}}).size(), 80u + 2 * 96u);
}
