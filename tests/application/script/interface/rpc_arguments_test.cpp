// The bytes a remote procedure message's arguments become, bit for bit, for
// every parameter type and the float widths that take different paths.

#include "application/network/field_codec.h"
#include "application/network/network_config.h"
#include "application/script/interface/script_rpc.h"
#include "application/script/lua_stack.h"
#include "foundation/network/network_bit_stream.h"
#include "tests/application/network/game_session_test_support.h"
#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace kelvaron {
namespace rpc_arguments_test {

using test::hex;

// Builds small network configs in memory, pushes Lua values and compares the bytes pack_arguments
// writes for them, or the error text it raises. The first test compares against literal hex, the
// mixed-message test against a second stream filled through the codec's own writers, and the two
// refusal tests look for parts of the message. Each packing runs inside protected_run, so a Lua
// error comes back as a string, empty on success. Values must sit on the Lua stack from index 1 in
// the order the message lists its parameters.
datagen::NetParameterRecord ranged(const char* name, uint8_t type, float min, float max, uint8_t bits)
{
	datagen::NetParameterRecord r = datagen::net_float(name, min, max, bits);
	// net_float fills in the range and width; replacing only the type lets a vector carry the same
	// min, max and bits, applied to each of its components.
	r.type = type;
	return r;
}

// One parameter of each type and of each float width the encoding treats
// apart, and a message of each alone.
datagen::NetworkConfigRecord config()
{
	datagen::NetworkConfigRecord c;
	datagen::NetParameterRecord count{"count", datagen::NET_INT, 10};
	// The int's minimum is kept in an unsigned field, so -5 is stored as its two's complement. The
	// wire holds value minus minimum: 300 becomes 305, or 0x131, sent as 31 01.
	count.data0 = static_cast<uint32_t>(-5);
	datagen::NetParameterRecord small{"small", datagen::NET_INT, 4};
	small.data0 = static_cast<uint32_t>(-5);
	// Order matters here: messages, the test cases and the array refer to parameters by position.
	// The array "path" takes its elements from entry 12, "small", so inserting an entry earlier
	// shifts all of these.
	c.parameters = {count,
	                ranged("unit", datagen::NET_FLOAT, 0.0f, 1.0f, 8),
	                ranged("half", datagen::NET_FLOAT, -10.0f, 10.0f, 16),
	                ranged("raw", datagen::NET_FLOAT, -1.0f, 1.0f, 32),
	                ranged("fine", datagen::NET_FLOAT, -1.0f, 1.0f, 27),
	                ranged("spot", datagen::NET_VECTOR3, -100.0f, 100.0f, 16),
	                ranged("direction", datagen::NET_VECTOR3, -1.0f, 1.0f, 10),
	                {"turn", datagen::NET_QUATERNION, 32},
	                {"fine_turn", datagen::NET_QUATERNION, 50},
	                {"flag", datagen::NET_BOOL, 1},
	                {"text", datagen::NET_STRING, 0},
	                {"big", datagen::NET_UINT64, 64},
	                small,
	                datagen::net_array("path", 12, 5)};
	for (uint32_t i = 0; i < c.parameters.size(); ++i) {
		// Message "m" plus i holds just parameter i, so a case can find its message from the
		// parameter's number.
		c.messages.push_back({"m" + std::to_string(i), true, false, 1.0f, {i}});
	}
	return c;
}

}  // namespace rpc_arguments_test

using namespace rpc_arguments_test;

TEST(RpcArguments, each_parameter_type_packs_to_its_exact_bits)
{
	test::ensure_half_table();
	test::ConfigPtr nc = test::load_network_config(config());
	test::LuaTestEnvironment t;
	struct Case {
		const char* what;
		unsigned parameter;
		std::function<void(LuaStack&)> push;
		const char* wire;
	};
	// Codes fill the stream from the low bit up. For the 10-bit vector, 0.25 in [-1, 1] is 0.625 *
	// 1022 = 638.75, so 639; -1 is 0 and 1 is 1022. Together they make 0x3FE0027F, sent low byte
	// first. In the second quaternion the largest component is negative, so the others change
	// sign, which gives the same rotation: 0.6 goes out as code 85, the mirror of 937 (1022 -
	// 937).
	const Case cases[] = {
	    {"an int from its min", 0, [](LuaStack& s) { s.push_double(300); }, "31 01"},
	    {"the top int", 0, [](LuaStack& s) { s.push_double(1018); }, "FF 03"},
	    {"8 bits of [0, 1]: 0.7 is code 178", 1, [](LuaStack& s) { s.push_double(0.7); }, "B2"},
	    {"8 bits of [0, 1]: 1 is code 254", 1, [](LuaStack& s) { s.push_double(1.0); }, "FE"},
	    {"16 bits are a half", 2, [](LuaStack& s) { s.push_double(-2.5); }, "00 C1"},
	    {"32 bits are the float's own", 3, [](LuaStack& s) { s.push_double(0.3); }, "9A 99 99 3E"},
	    {"27 bits: the top code stays inside the field", 4, [](LuaStack& s) { s.push_double(1.0); }, "FE FF FF 07"},
	    // Half way is 2^26 - 0.5 in single precision, which is 2^26.
	    {"27 bits: the middle", 4, [](LuaStack& s) { s.push_double(0.0); }, "00 00 00 04"},
	    {"a vector of halves", 5, [](LuaStack& s) { s.push_vector3(Vector3{1.5f, -2.0f, 30.0f}); }, "00 3E 00 C0 80 4F"},
	    {"a vector of 10-bit codes", 6, [](LuaStack& s) { s.push_vector3(Vector3{0.25f, -1.0f, 1.0f}); },
	     "7F 02 E0 3F"},
	    // Index 3, then the codes 937, 511 and 511 of 0.6, 0 and 0.
	    {"a 32-bit quaternion", 7, [](LuaStack& s) { s.push_quaternion(Quaternion{0.6f, 0.0f, 0.0f, 0.8f}); },
	     "A7 FE DF 7F"},
	    {"a 32-bit quaternion whose largest is negative", 7,
	     [](LuaStack& s) { s.push_quaternion(Quaternion{0.0f, 0.6f, 0.0f, -0.8f}); }, "FF 57 C5 7F"},
	    // Index 3, then the halves 2E66, B266 and 34CD.
	    {"a quaternion of halves", 8, [](LuaStack& s) { s.push_quaternion(Quaternion{0.1f, -0.2f, 0.3f, 0.9f}); },
	     "9B B9 98 C9 36 D3 00"},
	    {"a bool", 9, [](LuaStack& s) { s.push_bool(true); }, "01"},
	    {"a string: its length in 11 bits, a pad, the bytes", 10, [](LuaStack& s) { s.push_string("player_7", 8); },
	     "08 00 70 6C 61 79 65 72 5F 37"},
	    {"a u64 from its hex text", 11, [](LuaStack& s) { s.push_cstring("a1b2c3d4e5f60718"); },
	     "A1 B2 C3 D4 E5 F6 07 18"},
	    {"an array: its count in 3 bits, then the elements", 13,
	     [](LuaStack& s) {
		     // The elements are 4-bit ints from -5, so 1, -5 and 10 become 6, 0 and 15. Behind the
		     // count 3 in 3 bits that is 3 + (6 << 3) + (15 << 11) = 0x7833, sent as 33 78.
		     const int t = s.push_new_table();
		     const double values[] = {1, -5, 10};
		     for (int i = 0; i < 3; ++i) {
			     s.push_double(values[i]);
			     s.set_table_index(t, i + 1);
		     }
	     },
	     "33 78"},
	};
	for (const Case& c : cases) {
		char buffer[64];
		// Stays 0 if packing raises an error, so the byte comparison then fails along with the
		// error check.
		unsigned n = 0;
		const std::string error = t.protected_run([&](lua_State* L) {
			// Empties the stack so that the pushed value lands at index 1, the first argument
			// index given to pack_arguments.
			lua_settop(L, 0);
			LuaStack stack(L);
			c.push(stack);
			NetworkBitStream out(buffer, sizeof(buffer));
			const Message& m = *lookup_message(nc.get(), IdString32(("m" + std::to_string(c.parameter)).c_str()));
			script_game_session::pack_arguments(L, 1, *nc, m, out);
			// Fills up the last partial byte before the size is taken; a 10-bit int, for one, ends
			// as two whole bytes.
			pack_complete_byte(out);
			EXPECT_EQ(0u, out.error) << c.what;
			n = size(out);
		});
		EXPECT_EQ("", error) << c.what;
		EXPECT_EQ(c.wire, hex(buffer, n)) << c.what;
	}
}

// A quaternion whose smaller components leave the range the encoding
// covers is far from unit length; a script gets an error, not the codec's
// assertion.
TEST(RpcArguments, a_quaternion_far_from_unit_length_is_refused)
{
	test::ensure_half_table();
	test::ConfigPtr nc = test::load_network_config(config());
	test::LuaTestEnvironment t;
	const Message& m = *lookup_message(nc.get(), IdString32("m7"));
	// In a unit quaternion no component but the largest can exceed about 0.707, since two squares
	// of that size already sum to 1. Here the components left after the largest is dropped include
	// a 1 and a 2.
	for (const Quaternion& q : {Quaternion{1.0f, 1.0f, 0.0f, 0.0f}, Quaternion{0.0f, 0.0f, -3.0f, 2.0f}}) {
		const std::string error = t.protected_run([&](lua_State* L) {
			lua_settop(L, 0);
			LuaStack(L).push_quaternion(q);
			char buffer[64];
			NetworkBitStream out(buffer, sizeof(buffer));
			script_game_session::pack_arguments(L, 1, *nc, m, out);
		});
		// Only the start and end of the message are matched, which leaves the formatting of the
		// components free. The parameter number counts from 1.
		EXPECT_NE(std::string::npos, error.find("Failed to pack parameter 1, Quaternion(")) << error;
		EXPECT_NE(std::string::npos, error.find("is not of unit length")) << error;
	}
}

// Values that go in one put of many bits, or in several when they do not fit
// one, after as many pending bits as the message leaves: each packs as the
// codec's own writers put it value by value.
TEST(RpcArguments, wide_values_after_pending_bits_pack_as_value_by_value)
{
	test::ensure_half_table();
	datagen::NetworkConfigRecord c;
	datagen::NetParameterRecord wide{"wide", datagen::NET_INT, 32};
	// The full 32-bit width together with a negative minimum makes the offset part of what is
	// tested.
	wide.data0 = static_cast<uint32_t>(-5);
	c.parameters = {{"odd", datagen::NET_INT, 7},
	                ranged("v18", datagen::NET_VECTOR3, -1.0f, 1.0f, 18),
	                ranged("v20", datagen::NET_VECTOR3, -1.0f, 1.0f, 20),
	                ranged("v16", datagen::NET_VECTOR3, -100.0f, 100.0f, 16),
	                ranged("v32", datagen::NET_VECTOR3, -1.0f, 1.0f, 32),
	                wide,
	                ranged("f27", datagen::NET_FLOAT, -1.0f, 1.0f, 27),
	                {"flag", datagen::NET_BOOL, 1},
	                {"text", datagen::NET_STRING, 0}};
	// The 7-bit int first leaves 7 bits pending before the 54 of v18, the
	// most a put has with the widest of one put.
	c.messages = {{"mixed", true, false, 1.0f, {0, 1, 0, 2, 0, 3, 0, 4, 5, 0, 6, 7, 0, 8, 0}}};
	test::ConfigPtr nc = test::load_network_config(c);
	test::LuaTestEnvironment t;
	const Vector3 v{0.3f, -0.7f, 1.0f};
	// The longest string allowed, so the length field and the byte copy are tested at their upper
	// limit.
	const std::string text(MAX_STRING_PARAMETER_LENGTH, 'q');

	char expected[4096];
	NetworkBitStream e(expected, sizeof(expected));
	// Writes the three components one at a time, giving the plain reference that any combined put
	// must match.
	const auto vector = [&](float min, float max, int bits) {
		pack_float(e, v.x, min, max, bits);
		pack_float(e, v.y, min, max, bits);
		pack_float(e, v.z, min, max, bits);
	};
	pack_int(e, 101, 0, 7);
	vector(-1.0f, 1.0f, 18);
	pack_int(e, 1, 0, 7);
	vector(-1.0f, 1.0f, 20);
	pack_int(e, 127, 0, 7);
	vector(-100.0f, 100.0f, 16);
	pack_int(e, 3, 0, 7);
	vector(-1.0f, 1.0f, 32);
	// pack_64_bits is given no minimum, so the 5 is added by hand: 123456789 - (-5) = 123456794.
	pack_64_bits(e, 123456789ull + 5, 32);
	pack_int(e, 64, 0, 7);
	pack_float(e, -0.4f, -1.0f, 1.0f, 27);
	pack_bits(e, 1, 1);
	pack_int(e, 5, 0, 7);
	pack_bits(e, static_cast<unsigned>(text.size()), 11);
	// The string's bytes start on a byte boundary, so the bits after the 11-bit length are padded
	// first. The 7-bit int that follows the text needs its own padding at the end.
	pack_complete_byte(e);
	pack_bytes(e, text.data(), static_cast<unsigned>(text.size()));
	pack_int(e, 9, 0, 7);
	pack_complete_byte(e);
	// Stops here if the reference stream itself failed, as comparing against it would then mean
	// nothing.
	ASSERT_EQ(0u, e.error);

	char buffer[4096];
	unsigned n = 0;
	const std::string error = t.protected_run([&](lua_State* L) {
		lua_settop(L, 0);
		LuaStack stack(L);
		// These pushes must follow the message's parameter list one for one; a change to either
		// needs the same change in the reference stream above.
		stack.push_double(101);
		stack.push_vector3(v);
		stack.push_double(1);
		stack.push_vector3(v);
		stack.push_double(127);
		stack.push_vector3(v);
		stack.push_double(3);
		stack.push_vector3(v);
		stack.push_double(123456789);
		stack.push_double(64);
		stack.push_double(-0.4);
		stack.push_bool(true);
		stack.push_double(5);
		stack.push_string(text.data(), static_cast<unsigned>(text.size()));
		stack.push_double(9);
		NetworkBitStream out(buffer, sizeof(buffer));
		script_game_session::pack_arguments(L, 1, *nc, *lookup_message(nc.get(), IdString32("mixed")), out);
		pack_complete_byte(out);
		EXPECT_EQ(0u, out.error);
		n = size(out);
	});
	EXPECT_EQ("", error);
	EXPECT_EQ(hex(expected, size(e)), hex(buffer, n));
}

// Each component of a vector is tested in order, whichever way its codes go.
TEST(RpcArguments, a_vector_component_out_of_range_is_named)
{
	test::ensure_half_table();
	datagen::NetworkConfigRecord c;
	// Widths of 16 and 32 bits are sent as halves and raw floats, which could hold values beyond
	// the range, yet the range must still be enforced for them.
	c.parameters = {ranged("v18", datagen::NET_VECTOR3, -1.0f, 1.0f, 18),
	                ranged("v20", datagen::NET_VECTOR3, -1.0f, 1.0f, 20),
	                ranged("v16", datagen::NET_VECTOR3, -1.0f, 1.0f, 16),
	                ranged("v32", datagen::NET_VECTOR3, -1.0f, 1.0f, 32)};
	for (uint32_t i = 0; i < c.parameters.size(); ++i)
		c.messages.push_back({"m" + std::to_string(i), true, false, 1.0f, {i}});
	test::ConfigPtr nc = test::load_network_config(c);
	test::LuaTestEnvironment t;
	// Every ordered comparison with NaN is false, so a check that only asks whether a value is
	// below min or above max would let it through.
	const float nan = std::numeric_limits<float>::quiet_NaN();
	for (uint32_t i = 0; i < c.parameters.size(); ++i) {
		const Message& m = *lookup_message(nc.get(), IdString32(("m" + std::to_string(i)).c_str()));
		const auto refusal = [&](const Vector3& v) {
			return t.protected_run([&](lua_State* L) {
				lua_settop(L, 0);
				LuaStack(L).push_vector3(v);
				char buffer[64];
				NetworkBitStream out(buffer, sizeof(buffer));
				script_game_session::pack_arguments(L, 1, *nc, m, out);
			});
		};
		// Both x and y are out of range; the error must name x, the first in order.
		const std::string y = refusal(Vector3{2.0f, -3.0f, 0.0f});
		EXPECT_NE(std::string::npos,
		          y.find("Failed to pack parameter 1 (2.000000) as float x in Vector3 [-1.000000..1.000000]"))
		    << y;
		// y is exactly the maximum and must pass, so that the error names z.
		const std::string z = refusal(Vector3{0.0f, 1.0f, nan});
		EXPECT_NE(std::string::npos, z.find("as float z in Vector3 [-1.000000..1.000000]")) << z;
		// The match stops before the value because the printed form of NaN differs between
		// platforms.
		EXPECT_NE(std::string::npos, z.find("Failed to pack parameter 1 (")) << z;
	}
}

}  // namespace kelvaron
