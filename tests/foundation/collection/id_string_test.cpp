/*
 * Checks the 64-bit and 32-bit ids that are computed from text. Known texts fix the hash values
 * and the link between both widths, and further tests cover ordering, hex output, byte swapping
 * and the way back from an id to bytes that hash to it. The bracketed hex texts come from a small
 * ring of buffers in each thread, so a returned pointer holds its text only for a limited number
 * of further calls. Ids given as constants along with their text are compared with the hash in the
 * debug configuration only, so those tests differ by build.
 */
#include "foundation/collection/id_string.h"
#include "tests/support/known_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>

using namespace kelvaron;

TEST(IdString, KnownIds)
{
	for (const auto& k : known_ids::table) {
		EXPECT_EQ(IdString64(k.text).id(), k.id64) << k.text;
		EXPECT_EQ(IdString32(k.text).id(), k.id32) << k.text;
		// The 32-bit id is the upper half of the 64-bit one: 0xe0a48d0be9a7453f for "unit" gives
		// 0xe0a48d0b.
		EXPECT_EQ(IdString32(IdString64(k.text).id()), IdString32(k.text)) << k.text;
		EXPECT_EQ(IdString64(strlen32(k.text), k.text), IdString64(k.text));
	}
	EXPECT_TRUE(IdString64("").empty());
	EXPECT_EQ(IdString64(""), IdString64());
	EXPECT_EQ(IdString32(""), IdString32());
	EXPECT_TRUE(IdString64("unit").nonempty());
	// The length decides how much text is hashed, not the terminating zero.
	EXPECT_NE(IdString64(3, "unit"), IdString64("unit"));
	EXPECT_EQ(IdString64(3, "unit"), IdString64("uni"));
	EXPECT_EQ(IdString32(3, "unit"), IdString32("uni"));
}

TEST(IdString, ComparisonsAreNumeric)
{
	// The values with the top bit set catch a signed comparison, which would order them below 1.
	EXPECT_TRUE(IdString64(1ull) < IdString64(0xffffffffffffffffull));
	EXPECT_TRUE(IdString32(1u) < IdString32(0x80000000u));
	EXPECT_FALSE(IdString64(2ull) < IdString64(2ull));
	EXPECT_TRUE(IdString64(2ull) != IdString64(3ull));
}

TEST(IdString, HexTexts)
{
	char hex64[IdString64::HEX_BUFFER_SIZE];
	IdString64(0x1234ull).to_hex(hex64);
	EXPECT_STREQ(hex64, "0000000000001234");
	EXPECT_STREQ(IdString64(0x1234ull).to_id_hex(), "#ID[0000000000001234]");
	EXPECT_STREQ(IdString64(0x1234ull).to_string(), "#ID[0000000000001234]");
	char hex32[IdString32::HEX_BUFFER_SIZE];
	IdString32(0xabu).to_hex(hex32);
	EXPECT_STREQ(hex32, "000000ab");
	EXPECT_STREQ(IdString32(0xabu).to_id_hex(), "#ID[000000ab]");
}

TEST(IdString, RotatingTextBuffers)
{
	const char* first64 = IdString64(1ull).to_id_hex();
	for (unsigned long long i = 2; i <= 8; ++i)
		IdString64(i).to_id_hex();
	EXPECT_STREQ(first64, "#ID[0000000000000001]");
	// Eight buffers serve the 64-bit ids, so the ninth call writes over the first text. The 32-bit
	// ids below have thirteen, and the fourteenth call wraps.
	const char* ninth = IdString64(9ull).to_id_hex();
	EXPECT_EQ(ninth, first64);
	EXPECT_STREQ(first64, "#ID[0000000000000009]");

	const char* first32 = IdString32(1u).to_id_hex();
	for (unsigned i = 2; i <= 13; ++i)
		IdString32(i).to_id_hex();
	EXPECT_STREQ(first32, "#ID[00000001]");
	EXPECT_EQ(IdString32(14u).to_id_hex(), first32);
}

TEST(IdStringThreaded, TextBuffersArePerThread)
{
	// Every thread formats ids into its own buffers: no thread sees another's text.
	auto work = [](unsigned long long base, bool* ok) {
		for (unsigned long long i = 0; i < 2000; ++i) {
			const char* t = IdString64(base + i).to_id_hex();
			char expect[32];
			snprintf(expect, sizeof(expect), "#ID[%016llx]", base + i);
			if (strcmp(t, expect) != 0)
				*ok = false;
		}
	};
	// Each thread writes its own flag, and the flags are read after both joins.
	bool ok1 = true, ok2 = true;
	std::thread t1(work, 0x1000000000ull, &ok1), t2(work, 0x2000000000ull, &ok2);
	t1.join();
	t2.join();
	EXPECT_TRUE(ok1);
	EXPECT_TRUE(ok2);
}

TEST(IdString, PreImageHashesBack)
{
	std::mt19937_64 rng(11);
	for (int i = 0; i < 200; ++i) {
		IdString64 x(static_cast<unsigned long long>(rng()));
		// The pre-image is a number whose eight bytes, taken in memory order, hash to the id.
		unsigned long long pre = x.pre_image();
		char bytes[8];
		memcpy(bytes, &pre, 8);
		EXPECT_EQ(IdString64(8, bytes), x);
	}
}

TEST(IdString, EndianSwap)
{
	IdString32 id(0x11223344u);
	id.endian_swap();
	EXPECT_EQ(id.id(), 0x44332211u);
	id.endian_swap();
	EXPECT_EQ(id.id(), 0x11223344u);
}

TEST(IdString, StaticIds)
{
	EXPECT_EQ(IdString64("unit", 0xe0a48d0be9a7453full).id(), 0xe0a48d0be9a7453full);
	EXPECT_EQ(IdString32("unit", 0xe0a48d0bu).id(), 0xe0a48d0bu);
}

TEST(IdStringDeathTest, BadStaticIds)
{
	if (!debug_checks)
		GTEST_SKIP() << "the check exists only in the debug configuration";
	EXPECT_EXIT(IdString64("unit", 1ull), testing::ExitedWithCode(1),
	            "Assertion failed: _id == murmur_hash_64\\(s, strlen32\\(s\\), 0\\)\n\nBad static idstring unit");
	EXPECT_EXIT(IdString32("unit", 1u), testing::ExitedWithCode(1),
	            "Assertion failed: _id == \\(id64 >> 32\\)\n\nBad static idstring unit");
}

TEST(IdString, StaticIdStoresGivenIdInDevelopment)
{
	if (debug_checks)
		GTEST_SKIP() << "the debug configuration asserts instead";
	// Without the check the given number is stored as it is, even though it is not the hash of the
	// text.
	EXPECT_EQ(IdString64("unit", 1ull).id(), 1ull);
}
