/*
 * Ties the 32-bit and 64-bit murmur hashes to known values, then checks their inverses, their
 * block steps and the functors built on them. Apart from the fixed values, the tests compute one
 * function's expected result with another, so the known values anchor the rest.
 */
#include "foundation/collection/hash_functors.h"
#include "foundation/collection/murmur_hash.h"
#include "tests/support/known_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace kelvaron;

TEST(MurmurHash, KnownValuesOfBothHashes)
{
	// strlen leaves out the terminating zero, so it is not part of the hashed bytes.
	for (const auto& k : known_ids::murmur2_table)
		EXPECT_EQ(murmur_hash(k.text, static_cast<int>(strlen(k.text)), 0), k.hash) << k.text;
	for (const auto& k : known_ids::table)
		EXPECT_EQ(murmur_hash_64(k.text, static_cast<int>(strlen(k.text)), 0), k.id64) << k.text;
	// Seeds enter the starting value.
	EXPECT_EQ(murmur_hash("abcde", 5, 0x9747b28cu), 0x1b897eddu);
	// 11 bytes are one 8-byte block and a tail of 3, so both paths run with a seed.
	EXPECT_EQ(murmur_hash_64("abcdefghijk", 11, 0x123456789abcdef0ull), 0x9e36fc7695b0d1d7ull);
}

TEST(MurmurHash, InversesRebuildOneBlockKeys)
{
	std::mt19937_64 rng(7);
	for (int i = 0; i < 1000; ++i) {
		// Every third round uses seed 0, the others a random one. The same seed must be passed to
		// the hash and to its inverse.
		unsigned long long k64 = rng(), s64 = i % 3 ? rng() : 0;
		EXPECT_EQ(murmur_hash_64_inverse(murmur_hash_64(&k64, 8, s64), s64), k64);
		unsigned k32 = static_cast<unsigned>(rng()), s32 = i % 3 ? static_cast<unsigned>(rng()) : 0;
		EXPECT_EQ(murmur_hash_inverse(murmur_hash(&k32, 4, s32), s32), k32);
	}
	// The other direction: start from a hash, obtain an 8-byte key for it, and hash that key
	// again.
	unsigned long long pre = murmur_hash_64_inverse(0xe0a48d0be9a7453full, 0);
	EXPECT_EQ(murmur_hash_64(&pre, 8, 0), 0xe0a48d0be9a7453full);
}

TEST(MurmurHash, InvertShiftXorForEveryShift)
{
	std::mt19937 rng(3);
	for (unsigned s = 8; s <= 16; ++s)
		for (int i = 0; i < 200; ++i) {
			// The top s bits of x ^ (x >> s) are those of x, which makes the step reversible. For
			// s = 8, 0x12345678 becomes 0x1226622e; 0x12 is unchanged, and 0x26 ^ 0x12 gives back
			// 0x34.
			unsigned x = rng();
			EXPECT_EQ(invert_shift_xor(x ^ (x >> s), s), x) << s;
		}
}

TEST(MurmurHashDeathTest, InvertShiftXorOutsideRange)
{
	EXPECT_EXIT(invert_shift_xor(1, 7), testing::ExitedWithCode(1), "Assertion failed: s >= 8 && s <= 16");
	EXPECT_EXIT(invert_shift_xor(1, 17), testing::ExitedWithCode(1), "Assertion failed: s >= 8 && s <= 16");
}

TEST(MurmurHash, BlockScramblesAndMix)
{
	// One 8-byte key: the full hash is the starting value mixed with the block, then the final mix.
	unsigned long long k = 0x0123456789abcdefull;
	unsigned long long h = mix(8 * MURMUR_M64, k);
	h ^= h >> 47;
	h *= MURMUR_M64;
	h ^= h >> 47;
	EXPECT_EQ(h, murmur_hash_64(&k, 8, 0));
	// Mixing into 0 leaves just the scrambled block times the multiplier, so eight_byte_hash_64 is
	// the scramble without the final multiplication.
	EXPECT_EQ(mix(0, k), eight_byte_hash_64(&k) * MURMUR_M64);
	unsigned w = 0xdeadbeefu;
	unsigned s = w * MURMUR_M32;
	s ^= s >> 24;
	s *= MURMUR_M32;
	EXPECT_EQ(four_byte_hash(&w), s);
}

TEST(MurmurHash, Functors)
{
	unsigned u = 42;
	int i = -5;
	unsigned long long ull = 0x1122334455667788ull;
	EXPECT_EQ(default_hash()(u), four_byte_hash(&u));
	EXPECT_EQ(default_hash()(i), four_byte_hash(&i));
	EXPECT_EQ(default_hash()(ull), murmur_hash(&ull, 8, 0));

	// Pointer keys hash by address: equal text at two addresses differs.
	char a[] = "same", b[] = "same";
	EXPECT_NE(default_hash()(static_cast<const char*>(a)), default_hash()(static_cast<const char*>(b)));
	// Only the low 32 bits of an address count.
	const void* p1 = reinterpret_cast<const void*>(0x0000000100001234ull);
	const void* p2 = reinterpret_cast<const void*>(0x0000000200001234ull);
	EXPECT_EQ(default_hash()(p1), default_hash()(p2));
	// The pointer needs a variable of its own because the expected value hashes its 8 bytes, not
	// the text it points to.
	const char* pa = a;
	EXPECT_EQ(pointer_hash()(pa), static_cast<unsigned>(eight_byte_hash_64(&pa)));

	// Two unsigned members leave no padding, so all 8 hashed bytes have defined values.
	struct Key {
		unsigned x, y;
	} key{1, 2};
	EXPECT_EQ(bitwise_hash()(key), murmur_hash(&key, 8, 0));
	// raw_hash keeps the low half of a 64-bit value, while idstring_hash keeps the high half of a
	// 64-bit id and a 32-bit id unchanged.
	EXPECT_EQ(raw_hash()(0xaabbccdd11223344ull), 0x11223344u);
	EXPECT_EQ(idstring_hash()(IdString64(0xe0a48d0be9a7453full)), 0xe0a48d0bu);
	EXPECT_EQ(idstring_hash()(IdString32(0x1234u)), 0x1234u);
	EXPECT_EQ(string_hash64()("unit"), 0xe0a48d0be9a7453full);
}
