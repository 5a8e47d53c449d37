#include "tools/datagen/network_config_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace datagen;

namespace network_config_writer_test_file {

std::string le(uint32_t v)
{
	Bytes b;
	put_u32(b, v);
	return hex(b);
}

std::string be(uint32_t v)
{
	char text[9];
	snprintf(text, sizeof(text), "%08x", v);
	return text;
}

// One int parameter, one object type of that field with default 5, one
// reliable message taking it.
NetworkConfigRecord tiny()
{
	NetworkConfigRecord c;
	c.parameters = {{"hp", NET_INT, 8}};
	NetObjectRecord a;
	a.name = "a";
	a.fields = {{"hp", 0}};
	a.defaults = {5, 0, 0, 0};
	c.objects = {a};
	c.messages = {{"m", true, false, 1.0f, {0}}};
	return c;
}

}  // namespace network_config_writer_test_file

using namespace network_config_writer_test_file;

TEST(NetworkConfigWriter, golden_resource)
{
	const std::string hp = le(id32("hp"));
	EXPECT_EQ("1e000000" "00000000" "00400000" "00400000"                  // version 30, peer to peer, buffers
	          "01000000" "01" "08" "00" "00000000" + hp + "00000000" "00000000" "00000000"  // int hp, 8 bits
	          "01000000" "0000"                                            // one name offset
	          "02000000" "6100"                                            // names "a\0"
	          "04000000" "05000000"                                        // default values
	          "01000000" + le(id32("a")) + "04000000" "00000000" "0000803f" "0000803f"  // id, size, offset, 1, 1
	          "01000000" "00000000" "01000000" + hp +                      // fields and their names
	          "01000000" + le(id32("m")) + "01" "0000803f" "00"            // message: reliable, 1.0, not bound
	          "6d" + std::string(126, '0') + "01000000" "00000000",        // name in 64 bytes, one parameter
	          hex(network_config(tiny())));
}

TEST(NetworkConfigWriter, golden_dump_header_and_configuration)
{
	EXPECT_EQ("4b564e44" "0000000f" "000000005f5e1000" "0102030405060708",
	          hex(kvnd_header(0x0102030405060708ull, 0x5F5E1000)));
	EXPECT_EQ("00" "060a000e0b1010" "00004000" "00004000"                  // type, widths, buffers
	          "00000004" "05000000"                                        // defaults, little-endian bytes
	          "00000001" + be(id32("hp")) + "01" "08" "00" "00000000" "00000000" "00000000"  // parameter
	          "00000001" "6100" "3f800000" "3f800000" + be(id32("a")) + "00000004" "00000000"  // object type
	          "00000001" + be(id32("hp")) + "00000000"                     // field id and parameter
	          "00000001" "6d00" "01" "00" "3f800000" "00000001" "00000000",  // message
	          hex(kvnd_config(tiny())));
}

TEST(NetworkConfigWriter, layout_sorts_by_id_and_sizes_arrays)
{
	NetworkConfigRecord c;
	c.parameters = {{"v", NET_VECTOR3, 16}, net_array("path", 0, 5), {"s", NET_STRING, 0}, net_array("self", 3, 2)};
	EXPECT_EQ(12u, net_field_size(c, 0));
	EXPECT_EQ(64u, net_field_size(c, 1));
	EXPECT_EQ(0u, net_field_size(c, 2));
	EXPECT_EQ(0u, net_field_size(c, 3));
	EXPECT_EQ(0u, net_field_size(c, 9));
	c.objects = {{"zeta"}, {"alpha"}, {"mid"}};
	const std::vector<NetObjectRecord> sorted = net_sorted_objects(c);
	for (size_t i = 1; i < sorted.size(); ++i)
		EXPECT_LT(id32(sorted[i - 1].name), id32(sorted[i].name));
	// Three types need 2 bits; the knob overrides the width.
	EXPECT_EQ(2, kvnd_config(c)[3]);
	KvndWidths w;
	w.object_type = 5;
	EXPECT_EQ(5, kvnd_config(c, w)[3]);
}
