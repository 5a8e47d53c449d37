/*
 * Turns a small mod into bundle records, checks their order and bytes, then repeats this with
 * faults switched on. The last check ties write_mod to write_bundle over the same contents.
 */
#include "tools/datagen/mod_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(ModWriter, golden_description_and_package_lists)
{
	// 16 bytes the engine passes over, then the text.
	EXPECT_EQ("00000000000000000000000000000000" "6869", hex(mod_description("hi")));

	ModContents mod;
	mod.info = mod_description("hi");
	mod.packages.push_back({"p", {{1, 2}}});
	mod.resources.push_back({7, 8, {{0, {'x'}, {}}}});
	// The records come out as the mod's info, then its packages, then its resources; the indices
	// below rely on that order.
	BundleContents c = mod_bundle_contents(mod);
	ASSERT_EQ(3u, c.records.size());
	EXPECT_EQ(id64("mod"), c.records[0].type);
	EXPECT_EQ(id64("package"), c.records[1].type);
	EXPECT_EQ(id64("p"), c.records[1].name);
	EXPECT_EQ(7u, c.records[2].type);
	EXPECT_TRUE(c.property_slots.empty());
	ASSERT_EQ(1u, c.records[1].variants.size());
	EXPECT_EQ(0u, c.records[1].variants[0].property_mask);
	EXPECT_EQ("01000000"                          // count
	          "0100000000000000" "0200000000000000"  // type 1, name 2
	          "01",                               // bundle flag
	          hex(c.records[1].variants[0].data));

	// The false count replaces the real one while the single entry is still written, now without
	// its flag byte. The second info becomes a record of its own right after the first, which
	// moves the package from index 1 to 2.
	ModFaults faults;
	faults.first_package_count = 0x0a0b0c0d;
	faults.first_package_without_flag = true;
	faults.second_info = Bytes{9};
	faults.info_with_property_only = true;
	BundleContents broken = mod_bundle_contents(mod, faults);
	ASSERT_EQ(4u, broken.records.size());
	EXPECT_EQ((std::vector<uint64_t>{id64("mod_property")}), broken.property_slots);
	EXPECT_EQ(1u, broken.records[0].variants[0].property_mask);
	EXPECT_EQ(id64("mod_second"), broken.records[1].name);
	EXPECT_EQ("0d0c0b0a" "0100000000000000" "0200000000000000", hex(broken.records[2].variants[0].data));
	// The mod's bundle is an ordinary bundle of these contents.
	EXPECT_EQ(write_bundle(c).bundle, write_mod(mod));
}
