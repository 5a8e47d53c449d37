// Network packing: golden bytes for every layout, round trips, running out of
// room, and malformed input that must end in the error flag.

#include "foundation/math/half.h"
#include "foundation/network/network_bit_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// size(s) counts finished bytes, so bits still waiting in a NetworkBitStream's partial byte do not
// show up here until pack_complete_byte has run.
std::vector<unsigned char> bytes(const NetworkStream& s)
{
	return std::vector<unsigned char>(s.start, s.start + size(s));
}

// The stream writes into data of the same object, so a copied Buffer would hold a stream still
// pointing into the original. 64 bytes is more than the cases that use it write.
struct Buffer {
	char data[64] = {};
	NetworkBitStream stream{data, sizeof(data)};
};

TEST(NetworkStream, BigEndianValues)
{
	Buffer b;
	NetworkStream& s = b.stream;
	// The template argument fixes the width on the wire. Without it the literal 0x1234 would be an
	// int and take four bytes instead of two.
	pack<bool>(s, true);
	pack<bool>(s, false);
	pack<char>(s, 'A');
	pack<unsigned char>(s, 0xFE);
	pack<unsigned short>(s, 0x1234);
	pack<int>(s, -2);
	pack<unsigned int>(s, 0xDEADBEEF);
	pack<unsigned long long>(s, 0x0102030405060708ull);
	// Multi-byte values go out most significant byte first, so -2 becomes FF FF FF FE. The sizes
	// add up to 1+1+1+1+2+4+4+8 = 22, which leaves 42 of the 64 bytes.
	EXPECT_EQ(bytes(s), (std::vector<unsigned char>{0x01, 0x00, 0x41, 0xFE, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE, 0xDE,
	                                                0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
	EXPECT_EQ(size(s), 22u);
	EXPECT_EQ(capacity_left(s), 42u);

	// The reader is limited to the 22 bytes written, so the final capacity_left of 0 proves that
	// the reads used up exactly what the packs produced.
	NetworkStream in(b.data, size(s));
	bool t, f;
	char c;
	unsigned char uc, peeked;
	unsigned short us;
	int i;
	unsigned u;
	unsigned long long ull;
	unpack(in, t);
	unpack(in, f);
	unpack(in, c);
	// A peek leaves the position alone, so the unpack that follows must give the same 0xFE.
	unpack_peek(in, peeked);
	unpack(in, uc);
	unpack(in, us);
	unpack(in, i);
	unpack(in, u);
	unpack(in, ull);
	EXPECT_EQ(in.error, 0u);
	EXPECT_TRUE(t);
	EXPECT_FALSE(f);
	EXPECT_EQ(c, 'A');
	EXPECT_EQ(peeked, 0xFE);
	EXPECT_EQ(uc, 0xFE);
	EXPECT_EQ(us, 0x1234);
	EXPECT_EQ(i, -2);
	EXPECT_EQ(u, 0xDEADBEEFu);
	EXPECT_EQ(ull, 0x0102030405060708ull);
	EXPECT_EQ(capacity_left(in), 0u);
}

TEST(NetworkStream, RunningOutOfRoomIsStickyAndWritesNothing)
{
	char data[8] = {};
	// The stream is told of four bytes while the array has eight, so the array has spare room
	// behind the stream's end.
	NetworkStream s(data, 4);
	pack_bytes(s, "12345", 5);
	EXPECT_EQ(s.error, 1u);
	EXPECT_EQ(size(s), 0u);
	// One byte would fit in the four that are still free. It is refused because the error flag
	// stays set and turns later packs into no-ops.
	pack<unsigned char>(s, 7);
	EXPECT_EQ(size(s), 0u);
	EXPECT_EQ(data[0], 0);

	NetworkStream r(data, 3);
	// An unsigned needs four bytes and three are there. The failed read must not move the
	// position, and the one-byte read after it is refused too, although a byte is available.
	unsigned v = 99;
	unpack(r, v);
	EXPECT_EQ(r.error, 1u);
	EXPECT_EQ(size(r), 0u);
	unsigned char byte = 5;
	unpack(r, byte);
	EXPECT_EQ(size(r), 0u);

	char out[4];
	NetworkStream peek(data, 2);
	unpack_peek_bytes(peek, out, 2);
	EXPECT_EQ(size(peek), 0u);
	// Reading exactly to the end is no error. Asking for one byte more through check_capacity is,
	// and that call sets the flag by itself without any read.
	unpack_bytes(peek, out, 2);
	EXPECT_EQ(size(peek), 2u);
	EXPECT_EQ(peek.error, 0u);
	check_capacity(peek, 1);
	EXPECT_EQ(peek.error, 1u);
}

TEST(NetworkStream, BoolOtherThanZeroOrOneIsMalformed)
{
	char data[1] = {2};
	NetworkStream s(data, 1);
	bool v = true;
	unpack(s, v);
	EXPECT_EQ(s.error, 1u);
}

// One golden layout: write packs the fields, and expected holds the bytes after the last partial
// byte is flushed. The lambdas capture nothing, which lets them convert to the plain function
// pointer.
struct BitsCase {
	const char* name;
	void (*write)(NetworkBitStream&);
	std::vector<unsigned char> expected;
};

// Fields fill each byte from bit 0: 5 in three bits and then 1 give 1101, or 0x0D. Ints store v -
// min, so -3 from -4 is 1. Floats store the nearest of the codes 0 to 2^bits - 2, so 0.5 in 8 bits
// is 127 of 254; 16 bits means a half and 32 a raw float. Quaternions store the largest
// component's index in two bits, then the other three over -0.72 to 0.72. The mb32 form puts a
// continuation bit before each group of up to seven bits: 300 is 44 with the bit set (0x59), then
// 2 (0x04).
const BitsCase bit_cases[] = {
    {"fields fill from bit 0", [](NetworkBitStream& s) { pack_bits(s, 5, 3); pack_bits(s, 1, 1); }, {0x0D}},
    {"16-bit field least significant first", [](NetworkBitStream& s) { pack_bits(s, 0x1234, 16); }, {0x34, 0x12}},
    {"32 bits", [](NetworkBitStream& s) { pack_bits(s, 0x89ABCDEF, 32); }, {0xEF, 0xCD, 0xAB, 0x89}},
    {"64 bits", [](NetworkBitStream& s) { pack_64_bits(s, 0x0102030405060708ull, 64); },
     {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
    {"40 of 64 bits", [](NetworkBitStream& s) { pack_64_bits(s, 0xFF00000001ull, 40); }, {0x01, 0x00, 0x00, 0x00, 0xFF}},
    {"ranged int", [](NetworkBitStream& s) { pack_int(s, -3, -4, 3); }, {0x01}},
    {"float 1.0 in 8 bits", [](NetworkBitStream& s) { pack_float(s, 1.0f, 0.0f, 1.0f, 8); }, {0xFE}},
    {"float 0.5 in 8 bits", [](NetworkBitStream& s) { pack_float(s, 0.5f, 0.0f, 1.0f, 8); }, {0x7F}},
    {"float 0.0 in 8 bits", [](NetworkBitStream& s) { pack_float(s, 0.0f, 0.0f, 1.0f, 8); }, {0x00}},
    {"half float ignores the range", [](NetworkBitStream& s) { pack_float(s, 1.0f, -5.0f, 5.0f, 16); }, {0x00, 0x3C}},
    {"half float zero", [](NetworkBitStream& s) { pack_float(s, -0.0f, -1.0f, 1.0f, 16); }, {0x00, 0x00}},
    {"raw float", [](NetworkBitStream& s) { pack_float(s, 1.0f, 0.0f, 2.0f, 32); }, {0x00, 0x00, 0x80, 0x3F}},
    {"identity quaternion, 32 bits",
     [](NetworkBitStream& s) { pack_quaternion(s, quaternion_identity(), 32); }, {0xFF, 0xF7, 0xDF, 0x7F}},
    {"quaternion, 32 bits", [](NetworkBitStream& s) { pack_quaternion(s, {0.6f, 0, 0, 0.8f}, 32); },
     {0xA7, 0xFE, 0xDF, 0x7F}},
    {"negated quaternion packs the same", [](NetworkBitStream& s) { pack_quaternion(s, {-0.6f, 0, 0, -0.8f}, 32); },
     {0xA7, 0xFE, 0xDF, 0x7F}},
    {"quaternion with half components", [](NetworkBitStream& s) { pack_quaternion(s, {0.6f, 0, 0, 0.8f}, 50); },
     {0x37, 0xE3, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"mb32 zero", [](NetworkBitStream& s) { pack_mb32(s, 0, 32); }, {0x00}},
    {"mb32 128", [](NetworkBitStream& s) { pack_mb32(s, 128, 32); }, {0x01, 0x02}},
    {"mb32 300", [](NetworkBitStream& s) { pack_mb32(s, 300, 32); }, {0x59, 0x04}},
    {"mb32 255 in 8 bits", [](NetworkBitStream& s) { pack_mb32(s, 255, 8); }, {0xFF, 0x02}},
    {"mixed", [](NetworkBitStream& s) {
	     // The fields take 3 + 3 + 8 + 16 = 30 bits and straddle byte borders. The first byte 0xCD
	     // holds 5, then 1, then the two low bits of 127.
	     pack_bits(s, 5, 3);
	     pack_int(s, -3, -4, 3);
	     pack_float(s, 0.5f, 0.0f, 1.0f, 8);
	     pack_mb32(s, 300, 32);
     }, {0xCD, 0x5F, 0x16, 0x01}},
    {"bytes after a flushed partial byte", [](NetworkBitStream& s) {
	     // The flush closes the byte begun by the single bit, so the short starts on a byte
	     // border. It is big endian (12 34), unlike a 16-bit bit field (34 12), and the next bit
	     // field starts at bit 0 again.
	     pack_bits(s, 1, 1);
	     pack_complete_byte(s);
	     pack<unsigned short>(s, 0x1234);
	     pack_bits(s, 3, 2);
     }, {0x01, 0x12, 0x34, 0x03}},
};

TEST(NetworkBitStream, GoldenBytes)
{
	for (const BitsCase& c : bit_cases) {
		Buffer b;
		c.write(b.stream);
		// Without the flush a last partial byte would be missing from the result. Where the fields
		// end on a byte border it adds nothing, as the two-byte 16-bit case shows.
		pack_complete_byte(b.stream);
		EXPECT_EQ(b.stream.error, 0u) << c.name;
		EXPECT_EQ(bytes(b.stream), c.expected) << c.name;
	}
}

// Bits written so far, counting the partial byte.
unsigned bit_count(const NetworkBitStream& s) { return size(s) * 8 + s.bits_in_byte; }

TEST(NetworkBitStream, FieldSizes)
{
	const struct {
		// Each group costs one continuation bit, and the last group shrinks to what is left of the
		// width. 255 in 8 bits takes 1+7 and 1+1, so 10 bits; 0xFFFFFFFF in 32 takes four groups
		// of 8 and one of 1+4, so 37. Even a width of 0 writes its one continuation bit.
		unsigned v, bits, written;
	} mb32[] = {{0, 32, 8}, {127, 32, 8}, {128, 32, 16}, {255, 8, 10}, {0xFFFFFFFF, 32, 37}, {5, 3, 4}, {0, 0, 1}};
	for (const auto& c : mb32) {
		Buffer b;
		pack_mb32(b.stream, c.v, c.bits);
		EXPECT_EQ(bit_count(b.stream), c.written) << c.v;
		pack_complete_byte(b.stream);
		NetworkBitStream in(b.data, size(b.stream));
		EXPECT_EQ(unpack_mb32(in, c.bits), c.v);
		EXPECT_EQ(in.error, 0u);
	}
	// Two bits name the largest component and the rest is split evenly over the other three: 32
	// gives 2 + 3*10 and 11 gives 2 + 3*3.
	for (int bits : {32, 50, 98, 20, 11}) {
		Buffer b;
		pack_quaternion(b.stream, quaternion_identity(), bits);
		EXPECT_EQ(bit_count(b.stream), 2u + 3u * unsigned((bits - 2) / 3)) << bits;
	}
	// The expected width is the position of the highest set bit plus one, and 0 for the value 0.
	// The pair 255 and 256 checks the step from 8 to 9 bits.
	const struct {
		unsigned v;
		unsigned char bits;
	} significant[] = {{0, 0}, {1, 1}, {2, 2}, {255, 8}, {256, 9}, {0x7FFFFFFF, 31}, {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
	for (const auto& c : significant)
		EXPECT_EQ(bits_to_store_unsigned(c.v), c.bits) << c.v;
	// Three bits from -4 reach -4 + 7 = 3, so -5 and 4 lie just outside at either end.
	EXPECT_FALSE(can_pack_int(-5, -4, 3));
	EXPECT_TRUE(can_pack_int(3, -4, 3));
	EXPECT_FALSE(can_pack_int(4, -4, 3));
	// With 32 bits even a value below min is accepted. Modulo 2^32 the difference here is 1, which
	// the field can hold.
	EXPECT_TRUE(can_pack_int(-2147483647 - 1, 2147483647, 32));
	EXPECT_TRUE(can_pack_float(1.0f, 0.0f, 1.0f));
	EXPECT_FALSE(can_pack_float(NAN, 0.0f, 1.0f));
}

TEST(NetworkBitStream, UnpackGolden)
{
	// These are the bytes of the "mixed" golden case. The stream carries no field types, so the
	// reads must repeat the order, widths and ranges of the packs.
	unsigned char raw[] = {0xCD, 0x5F, 0x16, 0x01};
	NetworkBitStream s(reinterpret_cast<char*>(raw), sizeof(raw));
	EXPECT_EQ(unpack_bits(s, 3), 5u);
	EXPECT_EQ(unpack_int(s, -4, 3), -3);
	// The code is 127 and the top code 254, so the result is the middle of the range.
	EXPECT_EQ(unpack_float(s, 0.0f, 1.0f, 8), 127.0f / 254.0f);
	EXPECT_EQ(unpack_mb32(s, 32), 300u);
	EXPECT_EQ(s.error, 0u);

	unsigned char top[] = {0xFE};
	NetworkBitStream one(reinterpret_cast<char*>(top), 1);
	EXPECT_EQ(unpack_float(one, 0.0f, 1.0f, 8), 1.0f);

	unsigned char identity[] = {0xFF, 0xF7, 0xDF, 0x7F};
	NetworkBitStream q(reinterpret_cast<char*>(identity), 4);
	// Exact equality holds because the three stored codes are 511 of 1022, which is exactly 0, and
	// that leaves the root of 1 for the fourth component.
	EXPECT_EQ(unpack_quaternion(q, 32), quaternion_identity());

	unsigned char half_one[] = {0x00, 0x3C};
	NetworkBitStream h(reinterpret_cast<char*>(half_one), 2);
	EXPECT_EQ(unpack_float(h, -5.0f, 5.0f, 16), 1.0f);

	// Skipping the rest of a byte.
	unsigned char skip[] = {0xFF, 0x12};
	NetworkBitStream k(reinterpret_cast<char*>(skip), 2);
	EXPECT_EQ(unpack_bits(k, 2), 3u);
	// Two bits of the first byte are used; this drops the other six, so that the byte-wise read
	// starts at 0x12.
	unpack_complete_byte(k);
	unsigned char next;
	unpack(k, next);
	EXPECT_EQ(next, 0x12);
}

TEST(NetworkBitStream, RandomRoundTrips)
{
	// The fixed seed repeats the generator's sequence in each run, so a failing round can be
	// reproduced.
	std::mt19937 gen(42);
	for (int round = 0; round < 300; ++round) {
		// The widest field is a 98-bit quaternion, and twelve of those take 147 bytes, so the
		// buffer cannot run out.
		char data[256];
		NetworkBitStream out(data, sizeof(data));
		// Remembers what was packed, because the reader needs the same kind and width to find the
		// next field. value serves the integer kinds, f the floats and q the quaternions.
		struct Field {
			int kind;
			unsigned bits;
			unsigned long long value;
			float f;
			Quaternion q;
		};
		std::vector<Field> fields;
		for (int i = 0; i < 12; ++i) {
			Field f{};
			f.kind = static_cast<int>(gen() % 5);
			switch (f.kind) {
			case 0:
				f.bits = gen() % 33;
				// Shifting a 32-bit value by 32 is undefined, so the full width skips the mask. A
				// width of 0 gives the mask 0 and hence the value 0, as the field demands. The
				// 64-bit kind treats its full width the same way.
				f.value = f.bits == 32 ? gen() : gen() & ((1u << f.bits) - 1);
				pack_bits(out, static_cast<unsigned>(f.value), f.bits);
				break;
			case 1:
				f.bits = gen() % 65;
				f.value = (static_cast<unsigned long long>(gen()) << 32) | gen();
				if (f.bits < 64)
					f.value &= (1ull << f.bits) - 1;
				pack_64_bits(out, f.value, f.bits);
				break;
			case 2:
				// Widths run from 2 to 21, since pack_float asserts on a single bit. The range
				// includes 16, which takes the half-float path.
				f.bits = 2 + gen() % 20;
				f.f = std::uniform_real_distribution<float>(-3.0f, 7.0f)(gen);
				pack_float(out, f.f, -3.0f, 7.0f, static_cast<int>(f.bits));
				break;
			case 3: {
				std::normal_distribution<float> n;
				// Four normally distributed values, once normalised, point in a random direction,
				// so any of the components can be the largest that is left out.
				f.q = normalize(Quaternion{n(gen), n(gen), n(gen), n(gen)});
				f.bits = 32 + gen() % 67;
				pack_quaternion(out, f.q, static_cast<int>(f.bits));
				break;
			}
			case 4:
				f.bits = 32;
				// The random shift varies the magnitude. Unshifted values would nearly all need
				// the longest chain of groups.
				f.value = gen() >> (gen() % 32);
				pack_mb32(out, static_cast<unsigned>(f.value), 32);
				break;
			}
			fields.push_back(f);
		}
		pack_complete_byte(out);
		ASSERT_EQ(out.error, 0u);
		NetworkBitStream in(data, size(out));
		for (const Field& f : fields) {
			switch (f.kind) {
			// ASSERT stops at the first mismatch, because after a wrong read the following fields
			// could start at the wrong bit and fail for no reason of their own.
			case 0: ASSERT_EQ(unpack_bits(in, f.bits), f.value); break;
			case 1: ASSERT_EQ(unpack_64_bits(in, f.bits), f.value); break;
			case 2: {
				float got = unpack_float(in, -3.0f, 7.0f, static_cast<int>(f.bits));
				if (f.bits == 16) {
					ASSERT_EQ(got, half_to_float(float_to_half(f.f)));
				} else {
					// Rounding to the nearest code is off by at most half a step. Two bits have
					// the codes 0 to 2 over a range of 10, so the step is 5 and the error at most
					// 2.5; the small extra term covers float arithmetic.
					float step = 10.0f / float((1u << f.bits) - 2);
					ASSERT_NEAR(got, f.f, step * 0.5f + 1e-5f);
				}
				break;
			}
			case 3: {
				Quaternion q = unpack_quaternion(in, static_cast<int>(f.bits));
				// q and -q are the same rotation and pack alike, so the sign of the dot product
				// says nothing.
				float d = std::fabs(dot(q, f.q));
				ASSERT_NEAR(d, 1.0f, f.bits >= 32 ? 2e-4f : 1e-2f) << f.bits;
				break;
			}
			case 4: ASSERT_EQ(unpack_mb32(in, 32), f.value); break;
			}
		}
		EXPECT_EQ(in.error, 0u);
		EXPECT_EQ(capacity_left(in), 0u);
	}
}

// Wide quantised floats: the range's ends and a value just inside it pack into
// codes that fit their field and read back within the range. From 25 bits the
// top code itself is no float, and the end of the range rounded beyond it.
TEST(NetworkBitStream, WideQuantisedFloatsPackTheEndsOfTheirRange)
{
	const float min = -3.0f, max = 7.0f;
	for (int bits = 22; bits <= 31; ++bits) {
		SCOPED_TRACE(bits);
		// The order matters: the code check and the reads below walk through the values in this
		// same order.
		const float values[] = {min, max, std::nextafter(max, min), 0.0f};
		char data[64];
		NetworkBitStream out(data, sizeof(data));
		for (float v : values)
			pack_float(out, v, min, max, bits);
		pack_complete_byte(out);
		ASSERT_EQ(out.error, 0u);

		// The same bytes are read twice, first as plain codes to check that 2^bits - 1 does not
		// occur, then as floats.
		NetworkBitStream codes(data, size(out));
		for (float v : values) {
			unsigned code = unpack_bits(codes, static_cast<unsigned>(bits));
			EXPECT_LE(code, (1u << bits) - 2) << v;
		}
		NetworkBitStream in(data, size(out));
		EXPECT_EQ(min, unpack_float(in, min, max, bits));
		EXPECT_EQ(max, unpack_float(in, min, max, bits));
		float below = unpack_float(in, min, max, bits);
		// The value just under max may round up to max, but not past it.
		EXPECT_LE(below, max);
		EXPECT_NEAR(below, max, 1e-5f);
		EXPECT_NEAR(0.0f, unpack_float(in, min, max, bits), 1e-5f);
		EXPECT_EQ(in.error, 0u);
	}
}

TEST(NetworkBitStream, RunningOutOfRoomSetsTheErrorFlag)
{
	char data[2] = {};
	// The stream gets one of the two bytes, so data[1] shows any write past the end.
	NetworkBitStream s(data, 1);
	pack_bits(s, 0xABC, 12);
	// The last four bits wait in the partial byte until it is flushed.
	EXPECT_EQ(s.error, 0u);
	EXPECT_EQ(size(s), 1u);
	EXPECT_EQ(static_cast<unsigned char>(data[0]), 0xBC);
	pack_complete_byte(s);
	EXPECT_EQ(s.error, 1u);
	EXPECT_EQ(size(s), 1u);
	EXPECT_EQ(data[1], 0);
	// The flag is set by now, so this pack changes neither the size nor the byte behind the end.
	pack_bits(s, 0xFF, 8);
	EXPECT_EQ(size(s), 1u);
	EXPECT_EQ(data[1], 0);

	unsigned char one[] = {0xFF};
	NetworkBitStream r(reinterpret_cast<char*>(one), 1);
	EXPECT_EQ(unpack_bits(r, 8), 0xFFu);
	// The first eight bits used up the single byte, so the ninth bit fails and reads as 0. The
	// reads after it return 0 or the range's minimum.
	EXPECT_EQ(unpack_bits(r, 1), 0u);
	EXPECT_EQ(r.error, 1u);
	EXPECT_EQ(unpack_bits(r, 0), 0u);
	EXPECT_EQ(unpack_float(r, 0.0f, 1.0f, 8), 0.0f);
	EXPECT_EQ(unpack_mb32(r, 32), 0u);

	// A null start with no capacity must fail like any exhausted stream, without touching the
	// pointer.
	NetworkBitStream empty(nullptr, 0);
	EXPECT_EQ(unpack_64_bits(empty, 64), 0u);
	EXPECT_EQ(empty.error, 1u);
	Quaternion q = unpack_quaternion(empty, 32);
	// Even after an error the caller gets a usable quaternion.
	EXPECT_TRUE(math::valid(q));
}

TEST(NetworkBitStream, MalformedInputSetsTheErrorFlag)
{
	// Continuation bits that never end: the declared width bounds the groups.
	std::vector<unsigned char> ones(64, 0xFF);
	// Four full groups use 28 of the 32 bits in four bytes. The fifth group has 4 bits left, so
	// its continuation bit is refused and reading stops within five of the 64 bytes.
	NetworkBitStream mb(reinterpret_cast<char*>(ones.data()), 64);
	unpack_mb32(mb, 32);
	EXPECT_EQ(mb.error, 1u);
	EXPECT_LE(size(mb), 5u);
	// A continuation where fewer than 8 bits of the width are left.
	unsigned char short_width[] = {0xFF, 0xFF};
	// The first group takes 7 of the 8 bits. The second has one bit left and still claims that
	// more follow.
	NetworkBitStream sw(reinterpret_cast<char*>(short_width), 2);
	unpack_mb32(sw, 8);
	EXPECT_EQ(sw.error, 1u);

	// The code 2^bits - 1 is never written.
	unsigned char top_code[] = {0xFF};
	// 0xFF is 255, one above the top code of 254. The read reports the error and returns the
	// minimum.
	NetworkBitStream tc(reinterpret_cast<char*>(top_code), 1);
	EXPECT_EQ(unpack_float(tc, 0.0f, 1.0f, 8), 0.0f);
	EXPECT_EQ(tc.error, 1u);

	// A raw float outside the range, or NaN.
	for (unsigned raw : {0x40400000u /* 3.0 */, 0x7FC00000u, 0xFF800000u}) {
		// The bytes are laid out by hand, least significant first, to match the raw float layout.
		// The last two patterns are a NaN and negative infinity.
		unsigned char b[4] = {static_cast<unsigned char>(raw), static_cast<unsigned char>(raw >> 8),
		                      static_cast<unsigned char>(raw >> 16), static_cast<unsigned char>(raw >> 24)};
		NetworkBitStream f(reinterpret_cast<char*>(b), 4);
		EXPECT_EQ(unpack_float(f, -1.0f, 1.0f, 32), -1.0f);
		EXPECT_EQ(f.error, 1u) << std::hex << raw;
	}
	// A half beyond the rounded range, and a half NaN.
	for (unsigned short h : {0x4000 /* 2.0 */, 0x7E00, 0x7C00}) {
		// 0x7E00 is a half NaN and 0x7C00 positive infinity.
		unsigned char b[2] = {static_cast<unsigned char>(h), static_cast<unsigned char>(h >> 8)};
		NetworkBitStream f(reinterpret_cast<char*>(b), 2);
		unpack_float(f, -0.72f, 0.72f, 16);
		EXPECT_EQ(f.error, 1u) << std::hex << h;
	}
	// The rounded bound itself is what a packer writes for 0.72.
	{
		// The nearest half to 0.72 is 1475/2048, about 0.7202. Comparing with the unrounded bound
		// would refuse a value that a packer may legally write.
		unsigned short h = float_to_half(0.72f);
		unsigned char b[2] = {static_cast<unsigned char>(h), static_cast<unsigned char>(h >> 8)};
		NetworkBitStream f(reinterpret_cast<char*>(b), 2);
		EXPECT_GT(unpack_float(f, -0.72f, 0.72f, 16), 0.72f);
		EXPECT_EQ(f.error, 0u);
	}
	// Three large components: the largest is the root of a clamped sum, never NaN.
	unsigned char big[] = {0xFF, 0xF7, 0xDF, 0x7F};
	// The codes become 959, 1007 and 1019 of 1022, or about 0.631, 0.699 and 0.716. Their squares
	// add up to about 1.4, so 1 minus the sum is negative and has to be clamped before the root.
	for (unsigned char& c : big)
		c = 0xFE;
	NetworkBitStream qs(reinterpret_cast<char*>(big), 4);
	Quaternion q = unpack_quaternion(qs, 32);
	EXPECT_TRUE(math::valid(q));
}

TEST(NetworkBitStream, NearlyUnitQuaternionsPack)
{
	// Drift after many products pushes a small component past 0.72 unless normalised.
	const Quaternion drifted = {0.7071068f * 1.05f, 0.7071068f * 1.05f, 0.0f, 0.0f};
	char data[16];
	NetworkBitStream out(data, sizeof(data));
	// The drifted components are about 0.742, beyond the 0.72 limit; at unit length they are 0.707
	// and fit.
	pack_quaternion(out, drifted, 32);
	pack_complete_byte(out);
	EXPECT_EQ(out.error, 0u);
	NetworkBitStream in(data, size(out));
	Quaternion q = unpack_quaternion(in, 32);
	EXPECT_NEAR(std::fabs(dot(q, normalize(drifted))), 1.0f, 1e-5f);

	Quaternion step = normalize(Quaternion{0.01f, 0.02f, 0.03f, 1.0f});
	// The product is deliberately not normalised along the way, so rounding errors of 10000 steps
	// add up. 50 bits selects half components.
	Quaternion acc = quaternion_identity();
	for (int i = 0; i < 10000; ++i)
		acc = acc * step;
	NetworkBitStream again(data, sizeof(data));
	pack_quaternion(again, acc, 50);
	EXPECT_EQ(again.error, 0u);
}

// EXPECT_EXIT runs each statement in a child process, so the parent's stream stays empty and the
// cases do not affect each other. The patterns also check the asserted condition, and for pack_int
// the values printed after it.
TEST(NetworkBitStream, ValuesOutOfRangeAssert)
{
	Buffer b;
	EXPECT_EXIT(pack_bits(b.stream, 8, 3), testing::ExitedWithCode(1),
	            "Assertion failed: bits == 32 \\|\\| v < \\(1u<<bits\\)");
	EXPECT_EXIT(pack_64_bits(b.stream, 1ull << 40, 40), testing::ExitedWithCode(1),
	            "Assertion failed: bits == 64 \\|\\| v < \\(uint64\\(1\\)<<bits\\)");
	EXPECT_EXIT(pack_int(b.stream, -5, -4, 3), testing::ExitedWithCode(1),
	            "Assertion failed: can_pack_int\\(v,min,bits\\)\n\n-5 -4 3");
	EXPECT_EXIT(pack_float(b.stream, 2.0f, 0.0f, 1.0f, 8), testing::ExitedWithCode(1),
	            "Assertion failed: can_pack_float\\(v,min,max\\)");
	// With one bit the top code 2^1 - 2 would be 0, leaving no steps to divide the range into.
	EXPECT_EXIT(pack_float(b.stream, 0.5f, 0.0f, 1.0f, 1), testing::ExitedWithCode(1), "Assertion failed: bits > 1");
}

}  // namespace
}  // namespace kelvaron
