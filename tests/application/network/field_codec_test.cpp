// The wire form of configured values, bit for bit, and what the readers do
// with bytes no writer produced.

#include "application/network/field_codec.h"
#include "application/network/game_object_interpolation.h"
#include "foundation/network/network_bit_stream.h"
#include "tests/application/network/game_session_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kelvaron {

namespace field_codec_test_file {

enum : uint32_t {
	F8 = 0,  // float [0, 1], 8 bits
	H16,     // float [-10, 10], 16 bits
	Q32,     // quaternion, 32 bits
	Q8,      // quaternion, 8 bits
	I4,      // int, min -5, 4 bits
	B,       // bool
	U64,     // u64
	ARR5,    // array of I4, max size 5
	ARR0,    // array of I4, max size 0
	V16,     // vector3 [-1000, 1000], 16 bits
	STR,     // string
	RID,     // resource id
	I32,     // int, 32 bits
	F32,     // float, 32 bits
	V10,     // vector3 [-1, 1], 10 bits
	V32,     // vector3 [-1000, 1000], 32 bits
	Q50,     // quaternion, 50 bits: halves
	NUM_PARAMETERS
};

datagen::NetworkConfigRecord codec_config()
{
	datagen::NetworkConfigRecord c;
	datagen::NetParameterRecord q32{"q32", datagen::NET_QUATERNION, 32};
	datagen::NetParameterRecord q8{"q8", datagen::NET_QUATERNION, 8};
	datagen::NetParameterRecord i4{"i4", datagen::NET_INT, 4};
	i4.data0 = static_cast<uint32_t>(-5);
	datagen::NetParameterRecord v16 = datagen::net_float("v16", -1000.0f, 1000.0f, 16);
	v16.type = datagen::NET_VECTOR3;
	datagen::NetParameterRecord v10 = datagen::net_float("v10", -1.0f, 1.0f, 10);
	v10.type = datagen::NET_VECTOR3;
	datagen::NetParameterRecord v32 = datagen::net_float("v32", -1000.0f, 1000.0f, 32);
	v32.type = datagen::NET_VECTOR3;
	datagen::NetParameterRecord i32{"i32", datagen::NET_INT, 32};
	i32.data0 = 0x80000000u;
	c.parameters = {datagen::net_float("f8", 0.0f, 1.0f, 8),
	                datagen::net_float("h16", -10.0f, 10.0f, 16),
	                q32,
	                q8,
	                i4,
	                {"b", datagen::NET_BOOL, 1},
	                {"u64", datagen::NET_UINT64, 64},
	                datagen::net_array("arr5", I4, 5),
	                datagen::net_array("arr0", I4, 0),
	                v16,
	                {"str", datagen::NET_STRING, 0},
	                {"rid", datagen::NET_RESOURCE_ID, 64},
	                i32,
	                datagen::net_float("f32", -1.0f, 1.0f, 32),
	                v10,
	                v32,
	                {"q50", datagen::NET_QUATERNION, 50}};
	datagen::NetObjectRecord thing;
	thing.name = "thing";
	thing.fields = {{"flag", B}, {"big", U64}, {"level", I4}, {"path", ARR5}};
	c.objects = {thing};
	c.messages = {{"say", true, true, 1.0f, {STR, I4}}, {"nothing", false, false, 1.0f, {}}};
	return c;
}

using test::hex;

template <class T>
std::vector<char> bytes_of(const T& v)
{
	std::vector<char> b(sizeof(T));
	memcpy(b.data(), &v, sizeof(T));
	return b;
}

std::vector<char> floats(std::initializer_list<float> f)
{
	std::vector<char> b(f.size() * 4);
	memcpy(b.data(), f.begin(), b.size());
	return b;
}

std::vector<char> array_of(std::initializer_list<int> values, unsigned max_size)
{
	std::vector<char> b(4 + 4 * max_size, 0);
	const unsigned n = static_cast<unsigned>(values.size());
	memcpy(b.data(), &n, 4);
	if (n)
		memcpy(b.data() + 4, values.begin(), 4 * n);
	return b;
}

}  // namespace field_codec_test_file

using namespace field_codec_test_file;

TEST(FieldCodec, each_type_has_its_exact_bits_reads_back_and_is_skipped_to_the_same_place)
{
	test::ensure_half_table();
	test::ConfigPtr nc = test::load_network_config(codec_config());
	struct Case {
		const char* what;
		uint32_t parameter;
		std::vector<char> value;
		const char* wire;
		// What reads back, when it differs from the value.
		std::vector<char> read;
	};
	const unsigned long long u = 0x0102030405060708ull;
	const Case cases[] = {
	    {"8-bit [0,1]: 0.5 is code 127", F8, floats({0.5f}), "7F", floats({127.0f / 254.0f})},
	    {"8-bit [0,1]: 1.0 is code 254, never 255, and reads back exactly", F8, floats({1.0f}), "FE", {}},
	    {"8-bit [0,1]: 0.0 is code 0", F8, floats({0.0f}), "00", {}},
	    {"16 bits are a half: 1.0 is 0x3C00, low byte first", H16, floats({1.0f}), "00 3C", {}},
	    {"16 bits: -0.0 is written as 0 and reads as +0.0", H16, floats({-0.0f}), "00 00", floats({0.0f})},
	    {"16 bits: -2.5 is 0xC100", H16, floats({-2.5f}), "00 C1", {}},
	    // Index 3 (w) in 2 bits, then three 10-bit codes of 0.0: 511.
	    {"32-bit quaternion: 2 + 3 x 10 bits", Q32, floats({0.0f, 0.0f, 0.0f, 1.0f}), "FF F7 DF 7F", {}},
	    // The largest (x, negative) is dropped and the others negated: -q, the same rotation.
	    {"32-bit quaternion, largest negative", Q32, floats({-0.8f, 0.6f, 0.0f, 0.0f}), "54 F1 DF 7F",
	     floats({0.7998f, -0.6002f, 0.0f, 0.0f})},
	    // Codes 582, 653 and 724 of the raw components: no normalising first.
	    {"32-bit quaternion of length 0.97: written as given", Q32, floats({0.1f, 0.2f, 0.3f, 0.9f}), "1B D9 28 B5",
	     floats({0.10004f, 0.20008f, 0.30012f, 0.92730f})},
	    {"8-bit quaternion: three 2-bit components", Q8, floats({0.0f, 0.0f, 0.0f, 1.0f}), "57",
	     floats({0.0f, 0.0f, 0.0f, 1.0f})},
	    {"int: value - min in 4 bits", I4, bytes_of(3), "08", {}},
	    {"int: min itself is 0", I4, bytes_of(-5), "00", {}},
	    {"int: 32 bits are the raw value - min", I32, bytes_of(-1), "FF FF FF 7F", {}},
	    {"bool: one bit", B, std::vector<char>{1, 0, 0, 0}, "01", std::vector<char>{1}},
	    {"u64: big-endian after a pad", U64, bytes_of(u), "01 02 03 04 05 06 07 08", {}},
	    {"resource id: the same", RID, bytes_of(u), "01 02 03 04 05 06 07 08", {}},
	    // Count 3 in 3 bits, then 0, 5, 15 in 4 bits each.
	    {"array of max size 5: the count takes 3 bits", ARR5, array_of({-5, 0, 10}, 5), "83 7A", {}},
	    {"array of max size 5, empty", ARR5, array_of({}, 5), "00", {}},
	    {"array of max size 0: no count, no elements", ARR0, array_of({}, 0), "", {}},
	    {"vector3 at 16 bits: three halves", V16, floats({1.0f, -2.5f, 0.0f}), "00 3C 00 C1 00 00", {}},
	    {"32-bit float: the IEEE bits", F32, floats({-0.5f}), "00 00 00 BF", {}},
	    // (v + 1) / 2 x 1022 + 0.5: 511, 1022, 0.
	    {"vector3 at 10 bits", V10, floats({0.0f, 1.0f, -1.0f}), "FF F9 0F 00", {}},
	    // The forms without a code of their own write x, y and z in that order.
	    {"vector3 at 32 bits: three IEEE floats", V32, floats({1.0f, -2.5f, 0.5f}), "00 00 80 3F 00 00 20 C0 00 00 00 3F",
	     {}},
	    {"50-bit quaternion: the index, then three halves", Q50, floats({0.5f, -0.25f, 0.125f, 0.8f}),
	     "03 E0 00 D0 02 C0 00", floats({0.5f, -0.25f, 0.125f, 0.81968f})},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		const Parameter& p = nc->parameters[c.parameter];
		char buffer[64] = {};
		NetworkBitStream out(buffer, sizeof(buffer));
		pack_parameter(*nc, p, c.value.data(), IdString32("thing"), IdString32("field"), out);
		pack_complete_byte(out);
		ASSERT_EQ(0u, out.error);
		EXPECT_EQ(c.wire, hex(buffer, size(out)));

		std::vector<char> got(c.value.size() + 8, 0x55);
		NetworkBitStream in(buffer, size(out));
		unpack_parameter(got.data(), *nc, p, in);
		unpack_complete_byte(in);
		ASSERT_EQ(0u, in.error);
		const std::vector<char>& want = c.read.empty() ? c.value : c.read;
		if (p.type == Parameter::FLOAT_TYPE || p.type == Parameter::VECTOR3_TYPE ||
		    p.type == Parameter::QUATERNION_TYPE) {
			for (unsigned i = 0; i < want.size() / 4; ++i) {
				float w, g;
				memcpy(&w, want.data() + 4 * i, 4);
				memcpy(&g, got.data() + 4 * i, 4);
				EXPECT_NEAR(w, g, 1e-3f) << "component " << i;
				EXPECT_EQ(std::signbit(w), std::signbit(g)) << "component " << i;
			}
		} else {
			// An array writes its count and that many slots, nothing after.
			unsigned n = static_cast<unsigned>(want.size());
			if (p.type == Parameter::ARRAY_TYPE)
				n = 4 + 4 * static_cast<unsigned>(want[0]);
			EXPECT_EQ(hex(want.data(), n), hex(got.data(), n));
		}
		const unsigned read_to = size(in);

		NetworkBitStream skip(buffer, size(out));
		skip_parameter(*nc, p, skip);
		unpack_complete_byte(skip);
		EXPECT_EQ(0u, skip.error);
		EXPECT_EQ(read_to, size(skip));
	}
}

TEST(FieldCodec, exact_values_and_pads)
{
	test::ensure_half_table();
	test::ConfigPtr nc = test::load_network_config(codec_config());
	// 254 reads back as exactly 1.0.
	{
		char b[1] = {static_cast<char>(0xFE)};
		NetworkBitStream in(b, 1);
		float v = 0.0f;
		unpack_parameter(reinterpret_cast<char*>(&v), *nc, nc->parameters[F8], in);
		EXPECT_EQ(1.0f, v);
	}
	// A u64 after 3 bits starts at the next byte; the 5 padding bits are zero.
	{
		char b[16];
		memset(b, 0xAA, sizeof(b));
		NetworkBitStream out(b, sizeof(b));
		const char yes[4] = {1}, no[4] = {0};
		pack_parameter(*nc, nc->parameters[B], yes, {}, {}, out);
		pack_parameter(*nc, nc->parameters[B], no, {}, {}, out);
		pack_parameter(*nc, nc->parameters[B], yes, {}, {}, out);
		const unsigned long long u = 0x1122334455667788ull;
		pack_parameter(*nc, nc->parameters[U64], reinterpret_cast<const char*>(&u), {}, {}, out);
		EXPECT_EQ("05 11 22 33 44 55 66 77 88", hex(b, size(out)));
	}
	// Equal largest squares keep the earliest component as the dropped one.
	{
		char b[4];
		NetworkBitStream out(b, sizeof(b));
		const float q[4] = {0.5f, 0.5f, 0.5f, 0.5f};
		pack_parameter(*nc, nc->parameters[Q32], reinterpret_cast<const char*>(q), {}, {}, out);
		EXPECT_EQ(0u, static_cast<unsigned char>(b[0]) & 3u);
	}
	// unpack_64_bits with 0 bits reads nothing.
	{
		char b[1] = {7};
		NetworkBitStream in(b, 1);
		EXPECT_EQ(0u, unpack_64_bits(in, 0));
		EXPECT_EQ(0u, size(in));
		EXPECT_EQ(7u, unpack_64_bits(in, 3));
	}
}

TEST(FieldCodec, whole_objects_masked_field_sets_and_messages_are_read_and_skipped_alike)
{
	test::ensure_half_table();
	test::ConfigPtr nc = test::load_network_config(codec_config());
	const GameObjectConfig& thing = nc->objects[0];
	ASSERT_EQ(4u, thing.fields.size());
	ASSERT_EQ(4u + 8u + 4u + 24u, thing.data_size);
	std::vector<char> data(thing.data_size, 0);
	data[0] = 1;
	const unsigned long long u = 0xA1A2A3A4A5A6A7A8ull;
	memcpy(data.data() + 4, &u, 8);
	const int level = 7;
	memcpy(data.data() + 12, &level, 4);
	const std::vector<char> path = array_of({1, 2}, 5);
	memcpy(data.data() + 16, path.data(), path.size());

	char buffer[128];
	NetworkBitStream out(buffer, sizeof(buffer));
	pack_game_object_data(*nc, thing, data.data(), nullptr, out);
	// flag, pad, u64, level 12 in 4 bits, count 2 in 3 bits, 6 and 7: 25 bits.
	EXPECT_EQ("01 A1 A2 A3 A4 A5 A6 A7 A8 2C 3B", hex(buffer, size(out)));

	std::vector<char> back(thing.data_size, 0);
	NetworkBitStream in(buffer, size(out));
	unpack_game_object_data(*nc, thing, back.data(), in);
	EXPECT_EQ(0u, in.error);
	EXPECT_EQ(size(out), size(in));
	EXPECT_EQ(0, memcmp(data.data(), back.data(), data.size()));

	NetworkBitStream skip(buffer, size(out));
	skip_game_object_data(*nc, thing, skip);
	EXPECT_EQ(size(out), size(skip));

	// A masked set: fields 0 and 2 only (mask 0101 in 4 bits), then a pad.
	{
		char b[8];
		NetworkBitStream m(b, sizeof(b));
		pack_bits(m, 5, 4);
		pack_game_object_field(*nc, thing, 0, data.data(), nullptr, m);
		pack_game_object_field(*nc, thing, 2, data.data(), nullptr, m);
		pack_complete_byte(m);
		NetworkBitStream s(b, size(m));
		skip_game_object_fields(*nc, thing, s);
		EXPECT_EQ(0u, s.error);
		EXPECT_EQ(size(m), size(s));
	}

	// A remote procedure message: index, session id (bound), then a string and an int.
	const unsigned say = lookup_message(nc.get(), IdString32("say")) - &nc->messages[0];
	{
		char b[32];
		NetworkBitStream m(b, sizeof(b));
		pack<unsigned char>(m, static_cast<unsigned char>(say));
		pack_bits(m, 0xBEEF, 16);
		ASSERT_TRUE(pack_string_parameter(m, "hello", 5));
		const int v = 0;
		pack_parameter(*nc, nc->parameters[I4], reinterpret_cast<const char*>(&v), {}, {}, m);
		pack_complete_byte(m);
		pack<unsigned char>(m, 0x42);
		NetworkBitStream s(b, size(m));
		skip_rpc(*nc, s);
		EXPECT_EQ(0u, s.error);
		EXPECT_EQ(size(m) - 1, size(s));
	}
	std::string longest(MAX_STRING_PARAMETER_LENGTH + 1, 'x');
	char big[4096];
	NetworkBitStream too_long(big, sizeof(big));
	EXPECT_FALSE(pack_string_parameter(too_long, longest.data(), static_cast<unsigned>(longest.size())));
	EXPECT_EQ(0u, size(too_long));
	EXPECT_TRUE(pack_string_parameter(too_long, longest.data(), MAX_STRING_PARAMETER_LENGTH));
}

// Whether the stream has room to spare decides how an object is packed and
// read (without a bounds test per value, or with one); the bits, the values
// and the stream's state afterwards must not depend on it, wherever in a byte
// the object starts.
TEST(FieldCodec, an_object_is_the_same_with_room_to_spare_or_none)
{
	test::ensure_half_table();
	datagen::NetworkConfigRecord c = codec_config();
	datagen::NetObjectRecord every;
	every.name = "every";
	every.fields = {{"v16", V16}, {"q32", Q32}, {"i4", I4},   {"f8", F8},   {"h16", H16},  {"b", B},
	                {"u64", U64}, {"v10", V10}, {"f32", F32}, {"q8", Q8},   {"arr5", ARR5}, {"i32", I32}};
	c.objects.push_back(every);
	test::ConfigPtr nc = test::load_network_config(c);
	const GameObjectConfig* type = lookup_game_object(nc.get(), IdString32("every"));
	ASSERT_NE(nullptr, type);
	std::vector<char> data;
	auto add = [&](const std::vector<char>& v) { data.insert(data.end(), v.begin(), v.end()); };
	add(floats({999.0f, -0.001f, 12.5f}));
	add(floats({0.1f, -0.6f, 0.05f, 0.79f}));
	add(bytes_of(-2));
	add(floats({0.3f}));
	add(floats({-9.99f}));
	add(std::vector<char>{1, 0, 0, 0});
	add(bytes_of(0x8877665544332211ull));
	add(floats({-0.25f, 1.0f, 0.999f}));
	add(floats({0.75f}));
	add(floats({0.0f, 0.0f, 0.0f, 1.0f}));
	add(array_of({-5, 10, 1, 2}, 5));
	add(bytes_of(-123456));
	ASSERT_EQ(type->data_size, data.size());

	for (unsigned lead = 0; lead < 8; ++lead) {
		SCOPED_TRACE("bits before the object: " + std::to_string(lead));
		// Packed into a stream with room to spare and into one that ends at the
		// object's last byte.
		char roomy[256] = {}, tight[256] = {};
		NetworkBitStream a(roomy, sizeof(roomy));
		pack_bits(a, 0x55 & ((1u << lead) - 1), lead);
		pack_game_object_data(*nc, *type, data.data(), nullptr, a);
		ASSERT_EQ(0u, a.error);
		NetworkBitStream b(tight, size(a));
		pack_bits(b, 0x55 & ((1u << lead) - 1), lead);
		pack_game_object_data(*nc, *type, data.data(), nullptr, b);
		ASSERT_EQ(0u, b.error);
		ASSERT_EQ(size(a), size(b));
		EXPECT_EQ(hex(roomy, size(a)), hex(tight, size(b)));
		EXPECT_EQ(a.bits_in_byte, b.bits_in_byte);
		// One byte less does not fit.
		NetworkBitStream c(tight, size(a) - 1);
		pack_bits(c, 0x55 & ((1u << lead) - 1), lead);
		pack_game_object_data(*nc, *type, data.data(), nullptr, c);
		EXPECT_NE(0u, c.error);

		// Data that ends inside the object, by a byte or by most of it, fails
		// the read and the skip without reading past its end.
		for (unsigned cut = 1; cut <= size(a); ++cut) {
			SCOPED_TRACE("bytes cut off: " + std::to_string(cut));
			std::vector<char> part(roomy, roomy + size(a) - cut);
			std::vector<char> back(data.size(), 0x55);
			NetworkBitStream in(part.data(), static_cast<unsigned>(part.size()));
			unpack_bits(in, lead);
			unpack_game_object_data(*nc, *type, back.data(), in);
			EXPECT_NE(0u, in.error);
			NetworkBitStream skip(part.data(), static_cast<unsigned>(part.size()));
			unpack_bits(skip, lead);
			skip_game_object_data(*nc, *type, skip);
			EXPECT_NE(0u, skip.error);
		}

		// Read back from the exact bytes and from the same bytes with more and
		// more after them, until the most the type could take fits twice.
		for (unsigned extra = 0; extra <= 2 * type->max_packed_bytes + 8; ++extra) {
			SCOPED_TRACE("bytes after the object: " + std::to_string(extra));
			std::vector<char> back(data.size(), 0x55);
			NetworkBitStream in(roomy, size(a) + extra);
			unpack_bits(in, lead);
			unpack_game_object_data(*nc, *type, back.data(), in);
			ASSERT_EQ(0u, in.error);
			EXPECT_EQ(size(a), size(in));
			NetworkBitStream skip(roomy, size(a) + extra);
			unpack_bits(skip, lead);
			skip_game_object_data(*nc, *type, skip);
			EXPECT_EQ(size(a), size(skip));
			// What reads back is the value, within a step of its encoding.
			for (unsigned i = 0; i < type->fields.size(); ++i) {
				const unsigned offset = field_offset(*nc, *type, i);
				const Parameter& p = field_parameter(*nc, *type, i);
				if (p.type == Parameter::FLOAT_TYPE || p.type == Parameter::VECTOR3_TYPE ||
				    p.type == Parameter::QUATERNION_TYPE) {
					for (unsigned k = 0; k < field_size(*nc, p) / 4; ++k) {
						float w, g;
						memcpy(&w, data.data() + offset + 4 * k, 4);
						memcpy(&g, back.data() + offset + 4 * k, 4);
						EXPECT_NEAR(w, g, p.bits == 8 ? 0.5f : 0.01f * (std::fabs(w) + 1.0f)) << "field " << i;
					}
				} else {
					// A bool is its first byte; an array its count and the slots in use.
					const unsigned n = p.type == Parameter::BOOL_TYPE    ? 1
					                   : p.type == Parameter::ARRAY_TYPE ? 4 + 4 * 4
					                                                     : field_size(*nc, p);
					EXPECT_EQ(hex(data.data() + offset, n), hex(back.data() + offset, n)) << "field " << i;
				}
			}
		}
	}
}

// Parameters of every kind a whole object can hold and widths that change how
// the writers split them: ints alike enough to be packed together, floats of
// every form, halves whose range holds values a half cannot (the conversion's
// slow way), quaternions of codes wider than one put.
std::vector<datagen::NetParameterRecord> generated_parameters(std::mt19937& random)
{
	std::vector<datagen::NetParameterRecord> out;
	auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
	const uint8_t float_bits[] = {2, 3, 7, 8, 10, 12, 16, 16, 16, 18, 20, 24, 25, 31, 32};
	const float ranges[][2] = {{0.0f, 1.0f}, {-1.0f, 1.0f}, {-1000.0f, 1000.0f}, {-1e6f, 1e6f}, {5.0f, 6.5f}, {-1e-3f, 1e-3f}};
	for (unsigned i = 0; i < 40; ++i) {
		const std::string name = "p" + std::to_string(i);
		switch (pick(6)) {
		case 0: {
			datagen::NetParameterRecord r{name, datagen::NET_INT, static_cast<uint8_t>(1 + pick(32))};
			const int mins[] = {0, -5, 100, -1000000, INT32_MIN};
			r.data0 = static_cast<uint32_t>(mins[pick(5)]);
			out.push_back(r);
			break;
		}
		case 1:
		case 2: {
			const auto& range = ranges[pick(6)];
			datagen::NetParameterRecord r = datagen::net_float(name, range[0], range[1], float_bits[pick(15)]);
			r.type = pick(2) ? datagen::NET_FLOAT : datagen::NET_VECTOR3;
			out.push_back(r);
			break;
		}
		case 3: {
			const uint8_t bits[] = {8, 14, 20, 29, 32, 32, 38, 50, 56, 62, 77, 95};
			out.push_back({name, datagen::NET_QUATERNION, bits[pick(12)]});
			break;
		}
		case 4: out.push_back({name, datagen::NET_BOOL, 1}); break;
		default: out.push_back({name, pick(2) ? datagen::NET_UINT64 : datagen::NET_RESOURCE_ID, 64}); break;
		}
	}
	return out;
}

// A value the writers take: within its range, often at its ends, at zero of
// either sign or at ties of a quaternion's largest component.
void generated_value(const Parameter& p, char* out, std::mt19937& random)
{
	std::uniform_real_distribution<float> unit(0.0f, 1.0f);
	auto ranged = [&](float min, float max) {
		const float picks[] = {min, max, 0.0f, -0.0f, 1e-7f, -3e-6f, min + (max - min) * unit(random)};
		for (;;) {
			const float v = random() % 3 ? picks[6] : picks[random() % 6];
			if (min <= v && v <= max)
				return v;
		}
	};
	switch (p.type) {
	case Parameter::BOOL_TYPE: {
		const int v = static_cast<int>(random() % 3);
		memcpy(out, &v, 4);
		break;
	}
	case Parameter::INT_TYPE: {
		const int64_t min = int_parameter(p).min;
		const uint64_t span = p.bits >= 32 ? 1ull << 32 : 1ull << p.bits;
		const uint64_t picks[] = {0, span - 1, random() % span};
		const int v = static_cast<int>(static_cast<uint32_t>(min + static_cast<int64_t>(picks[random() % 3])));
		memcpy(out, &v, 4);
		break;
	}
	case Parameter::FLOAT_TYPE:
	case Parameter::VECTOR3_TYPE: {
		const FloatParameter f = float_parameter(p);
		for (unsigned k = 0; k < (p.type == Parameter::FLOAT_TYPE ? 1u : 3u); ++k) {
			const float v = ranged(f.min, f.max);
			memcpy(out + 4 * k, &v, 4);
		}
		break;
	}
	case Parameter::QUATERNION_TYPE: {
		const float ties[][4] = {{0.5f, 0.5f, 0.5f, 0.5f},       {-0.5f, 0.5f, -0.5f, 0.5f}, {0.0f, 0.0f, 0.0f, 1.0f},
		                         {0.0f, 0.0f, 0.0f, -1.0f},      {0.0f, -0.0f, 0.0f, 0.0f},  {0.7071068f, -0.7071068f, 0.0f, 0.0f},
		                         {0.0f, 0.6f, -0.8f, 0.0f},      {-0.6f, 0.0f, 0.0f, 0.8f}};
		float q[4];
		if (random() % 3 == 0) {
			memcpy(q, ties[random() % 8], sizeof(q));
		} else {
			float length = 0.0f;
			for (float& c : q) {
				c = 2.0f * unit(random) - 1.0f;
				length += c * c;
			}
			length = std::sqrt(length > 0.0f ? length : 1.0f);
			for (float& c : q)
				c /= length;
		}
		memcpy(out, q, sizeof(q));
		break;
	}
	default: {
		const uint64_t v = (static_cast<uint64_t>(random()) << 32) | random();
		memcpy(out, &v, 8);
		break;
	}
	}
}

// A configuration of 60 object types "t0".."t59" of random fields over
// generated parameters.
test::ConfigPtr generated_object_types(std::mt19937& random)
{
	datagen::NetworkConfigRecord c;
	c.parameters = generated_parameters(random);
	for (unsigned t = 0; t < 60; ++t) {
		datagen::NetObjectRecord o;
		o.name = "t" + std::to_string(t);
		const unsigned fields = 1 + random() % GameObjectConfig::MAX_FIELDS;
		for (unsigned f = 0; f < fields; ++f) {
			// Often the field before's parameter again, for runs of alike ints.
			const uint32_t parameter = f > 0 && random() % 2 ? o.fields.back().parameter
			                                                  : static_cast<uint32_t>(random() % c.parameters.size());
			o.fields.push_back({"f" + std::to_string(f), parameter});
		}
		c.objects.push_back(o);
	}
	return test::load_network_config(c);
}

// Twelve objects of random values of every type of four generated
// configurations, each with the bits that go before it in its stream:
// visit(config, type, data, lead, object, random) for each until a test fails.
template <class Visit>
void for_each_generated_object(unsigned seed, Visit visit)
{
	test::ensure_half_table();
	std::mt19937 random(seed);
	for (unsigned round = 0; round < 4; ++round) {
		test::ConfigPtr nc = generated_object_types(random);
		for (unsigned t = 0; t < 60; ++t) {
			const GameObjectConfig* type = lookup_game_object(nc.get(), IdString32(("t" + std::to_string(t)).c_str()));
			ASSERT_NE(nullptr, type);
			for (unsigned object = 0; object < 12; ++object) {
				std::vector<char> data(type->data_size);
				for (unsigned i = 0; i < type->fields.size(); ++i)
					generated_value(field_parameter(*nc, *type, i), data.data() + field_offset(*nc, *type, i), random);
				const unsigned lead = random() % 8;
				SCOPED_TRACE("round " + std::to_string(round) + ", type " + std::to_string(t) + ", object " +
				             std::to_string(object) + ", bits before " + std::to_string(lead));
				visit(*nc, *type, data, lead, object, random);
				if (::testing::Test::HasFailure())
					return;
			}
		}
	}
}

TEST(FieldCodec, whole_objects_are_the_bits_of_their_fields_written_one_by_one)
{
	for_each_generated_object(2718, [](const NetworkConfig& config, const GameObjectConfig& type,
	                                   const std::vector<char>& data, unsigned lead, unsigned, std::mt19937&) {
		// The whole object with room to spare, in a stream that ends at its
		// last byte, and field by field.
		char whole[512], tight[512], each[512];
		memset(whole, 0x33, sizeof(whole));
		NetworkBitStream a(whole, sizeof(whole)), e(each, sizeof(each));
		for (NetworkBitStream* s : {&a, &e})
			pack_bits(*s, 0x2A & ((1u << lead) - 1), lead);
		pack_game_object_data(config, type, data.data(), nullptr, a);
		for (unsigned i = 0; i < type.fields.size(); ++i)
			pack_game_object_field(config, type, i, data.data(), nullptr, e);
		pack_complete_byte(e);
		NetworkBitStream b(tight, size(a));
		pack_bits(b, 0x2A & ((1u << lead) - 1), lead);
		pack_game_object_data(config, type, data.data(), nullptr, b);
		ASSERT_EQ(0u, a.error);
		ASSERT_EQ(0u, b.error);
		ASSERT_EQ(0u, e.error);
		ASSERT_EQ(size(e), size(a));
		ASSERT_EQ(size(e), size(b));
		EXPECT_EQ(hex(each, size(e)), hex(whole, size(a)));
		EXPECT_EQ(hex(each, size(e)), hex(tight, size(b)));
		EXPECT_EQ(0u, a.bits_in_byte);
		EXPECT_EQ(0u, b.bits_in_byte);
	});
}

TEST(FieldCodec, whole_objects_read_as_their_fields_read_one_by_one_from_any_bytes)
{
	for_each_generated_object(3141, [](const NetworkConfig& config, const GameObjectConfig& type,
	                                   const std::vector<char>& data, unsigned lead, unsigned object,
	                                   std::mt19937& random) {
		char wire[512] = {};
		NetworkBitStream w(wire, sizeof(wire));
		pack_bits(w, 0x2A & ((1u << lead) - 1), lead);
		pack_game_object_data(config, type, data.data(), nullptr, w);
		ASSERT_EQ(0u, w.error);
		const unsigned bytes = size(w);
		// Every other object with a few bytes no writer chose: codes
		// above the top, halves outside their range, any bits at all.
		if (object % 2)
			for (unsigned k = 0; k < 1 + random() % 4; ++k)
				wire[random() % bytes] = static_cast<char>(random());
		// Data that ends at the object's last byte or goes on after it.
		const unsigned length = bytes + (object % 3) * 5;
		// The whole object, and field by field until a field fails: the
		// same values bit for bit before the field that fails, nothing
		// written after it. (After a failed value the readers' bits
		// mean nothing: the field itself and the place the stream is
		// left at may differ.)
		std::vector<char> whole(type.data_size, 0x5A), each(type.data_size, 0x5A);
		NetworkBitStream a(wire, length), e(wire, length);
		unpack_bits(a, lead);
		unpack_bits(e, lead);
		unpack_game_object_data(config, type, whole.data(), a);
		unsigned failed = type.fields.size();
		for (unsigned i = 0; i < type.fields.size() && e.error == 0; ++i) {
			unpack_game_object_field(each.data() + field_offset(config, type, i), config, type, i, e);
			if (e.error)
				failed = i;
		}
		unpack_complete_byte(e);
		EXPECT_EQ(e.error != 0, a.error != 0);
		EXPECT_EQ(0u, a.bits_in_byte);
		if (failed == type.fields.size()) {
			EXPECT_EQ(size(e), size(a));
			EXPECT_EQ(hex(each.data(), each.size()), hex(whole.data(), whole.size()));
		} else {
			const unsigned from = field_offset(config, type, failed);
			const unsigned to = from + field_size(config, field_parameter(config, type, failed));
			EXPECT_EQ(hex(each.data(), from), hex(whole.data(), from)) << "failed field " << failed;
			EXPECT_EQ(hex(each.data() + to, each.size() - to), hex(whole.data() + to, whole.size() - to))
			    << "failed field " << failed;
		}
		if (object % 2 == 0) {
			EXPECT_EQ(0u, a.error);
			EXPECT_EQ(bytes, size(a));
		}
	});
}

TEST(FieldCodec, bytes_no_writer_produced_set_the_stream_error_and_stay_inside_the_field)
{
	test::ensure_half_table();
	test::ConfigPtr nc = test::load_network_config(codec_config());
	struct Case {
		const char* what;
		uint32_t parameter;
		std::string bytes;
	};
	const Case cases[] = {
	    {"array count 7 above max size 5", ARR5, std::string("\x07\xFF\xFF", 3)},
	    {"8-bit float code 255", F8, "\xFF"},
	    {"u64 cut short", U64, "\x01\x02\x03"},
	    {"string longer than the data", STR, std::string("\x10\x00" "abc", 5)},
	    {"16-bit float beyond its range", H16, std::string("\x00\x7C", 2)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		const Parameter& p = nc->parameters[c.parameter];
		std::string copy = c.bytes;
		// The field's slots, then a guard that must stay untouched.
		std::vector<char> dest(64, 0x55);
		NetworkBitStream in(copy.data(), static_cast<unsigned>(copy.size()));
		if (p.type != Parameter::STRING_TYPE) {
			unpack_parameter(dest.data(), *nc, p, in);
			EXPECT_NE(0u, in.error);
			if (p.type == Parameter::ARRAY_TYPE) {
				for (unsigned i = 4; i < dest.size(); ++i)
					EXPECT_EQ(0x55, dest[i]) << i;
			}
		}
		NetworkBitStream skip(copy.data(), static_cast<unsigned>(copy.size()));
		skip_parameter(*nc, p, skip);
		EXPECT_NE(0u, skip.error);
		EXPECT_LE(size(skip), copy.size());
	}
	// A message index beyond the configured messages cannot be skipped.
	char b[2] = {static_cast<char>(nc->messages.size()), 0};
	NetworkBitStream s(b, 2);
	skip_rpc(*nc, s);
	EXPECT_NE(0u, s.error);
}

TEST(FieldCodecDeathTest, values_outside_their_range_are_assertions_on_the_writing_side)
{
	GTEST_FLAG_SET(death_test_style, "fast");
	test::ensure_half_table();
	test::ConfigPtr nc = test::load_network_config(codec_config());
	char b[64];
	const float too_big = 1.5f;
	EXPECT_EXIT(
	    {
		    NetworkBitStream out(b, sizeof(b));
		    pack_parameter(*nc, nc->parameters[F8], reinterpret_cast<const char*>(&too_big), IdString32(0x12345678u),
		                   IdString32(0x9ABCDEF0u), out);
	    },
	    testing::ExitedWithCode(1),
	    "Assertion failed: can_pack_float\\(v, actual_parameter.min, actual_parameter.max\\)\n\nGame object field out "
	    "of bounds #ID\\[12345678\\]:#ID\\[9abcdef0\\] = 1.500000");
	const int too_many = 16;
	EXPECT_EXIT(
	    {
		    NetworkBitStream out(b, sizeof(b));
		    pack_parameter(*nc, nc->parameters[I4], reinterpret_cast<const char*>(&too_many), IdString32(0x1u),
		                   IdString32(0x2u), out);
	    },
	    testing::ExitedWithCode(1),
	    "Assertion failed: can_pack_int\\(v, actual_parameter.min, actual_parameter.bits\\)\n\nGame object field out of "
	    "bounds #ID\\[00000001\\]:#ID\\[00000002\\] = 16");
}

}  // namespace kelvaron
