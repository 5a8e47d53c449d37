/*
 * Writes the physics property tables and compares them with hex text, first one entry per table,
 * then several entries to show which tables are sorted and which keep the order given.
 */
#include "tools/datagen/physics_properties_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(PhysicsPropertiesWriter, golden_one_entry_per_table)
{
	PhysicsPropertiesRecord r;
	r.materials = {{"m", 0.5f, 0.25f, 1.0f, 2.0f, 3, 1}};
	r.shapes = {{"s", SHAPE_FLAG_TRIGGER, 8, 0x3FFFFFFFFFFFFFFFll}};
	// The fields not set here keep the struct's defaults, so the expected 0.1 and the damping of
	// 0.01 and 0.05 pin those defaults too.
	ActorTemplate a{"a", TEMPLATE_DYNAMIC, 5.0f};
	a.inertia[0] = 1;
	a.inertia[1] = 2;
	a.inertia[2] = 4;
	r.actors = {a};
	r.filters = {{"f", 1, 2}};
	r.drivable_surfaces = {"m"};
	r.tire_types = {"t"};
	r.tire_frictions = {{"t", {0.5f}}};
	// The expected text spells these ids low byte first, 0x296d4827 as 27486d29. Asserting them
	// beforehand shows a changed hash as such, not as a mismatch in the long string.
	ASSERT_EQ(0x296d4827u, id32("m"));
	ASSERT_EQ(0xa9f7b29fu, id32("t"));
	EXPECT_EQ("0c000000"                                                    // version 12
	          "01000000" "27486d29"                                         // one material "m"
	          "0000003f" "0000803e" "0000803f" "00000040"                   // 0.5, 0.25, 1, 2
	          "03000000" "01000000"                                         // MAX, MIN
	          "01000000" "4719dbe5" "20000000"                              // shape "s", trigger
	          "0800000000000000" "ffffffffffffff3f"                         // is group 3, collides with all
	          "01000000" "d2171707" "01000000" "0000a040" "cdcccc3d"        // actor "a", dynamic, 5 kg, 0.1
	          "0000803f" "00000040" "00008040" "0ad7233c" "cdcc4c3d"        // inertia 1 2 4, damping 0.01 0.05
	          "01000000" "e9bc4756" "0100000000000000" "0200000000000000"   // filter "f"
	          "01000000" "27486d29"                                         // drivable "m"
	          "01000000" "9fb2f7a9"                                         // tire type "t"
	          "01000000" "9fb2f7a9" "01000000" "0000003f",                  // "t": one friction 0.5
	          hex(physics_properties(r)));
}

TEST(PhysicsPropertiesWriter, maps_are_sorted_by_unsigned_id_and_lists_keep_their_order)
{
	PhysicsPropertiesRecord r;
	// id32 "t" has its top bit set, "m" not: an unsigned order puts "m" first.
	r.filters = {{"t", 1, 1}, {"m", 2, 2}};
	// The repeated "t" must survive, so the list is written with a count of 3.
	r.tire_types = {"t", "m", "t"};
	const Bytes sorted = physics_properties(r);
	// Passing false leaves the filters as given, so "t" directly follows the count.
	const Bytes as_given = physics_properties(r, PHYSICS_PROPERTIES_FORMAT, false);
	const std::string h = hex(sorted);
	EXPECT_NE(std::string::npos, h.find("02000000" "27486d29" "0200000000000000" "0200000000000000" "9fb2f7a9"));
	EXPECT_NE(std::string::npos, hex(as_given).find("02000000" "9fb2f7a9"));
	EXPECT_NE(std::string::npos, h.find("03000000" "9fb2f7a9" "27486d29" "9fb2f7a9"));
	// Eight hex digits are the first four bytes, the version: 13 is 0d.
	EXPECT_EQ("0d000000", hex(physics_properties(r, 13)).substr(0, 8));
}
