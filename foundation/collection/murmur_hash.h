#pragma once
// The engine's hash functions: MurmurHash2 (32-bit) and MurmurHash64A (64-bit),
// their exact inverses for one-block keys, and the bare block scrambles.

namespace kelvaron {

// Stored data (resource names and types) holds ids made with these, so the
// constants can never change.
constexpr unsigned MURMUR_M32 = 0x5bd1e995u;
constexpr unsigned MURMUR_M32_INVERSE = 0xe59b19bdu;
constexpr unsigned long long MURMUR_M64 = 0xc6a4a7935bd1e995ull;
constexpr unsigned long long MURMUR_M64_INVERSE = 0x5f7a0ea7e59b19bdull;

unsigned murmur_hash(const void* key, int len, unsigned seed);
unsigned long long murmur_hash_64(const void* key, int len, unsigned long long seed);
// The 4-byte (8-byte) key whose hash with seed is h.
unsigned murmur_hash_inverse(unsigned h, unsigned seed);
unsigned long long murmur_hash_64_inverse(unsigned long long h, unsigned long long seed);
// Undoes hs = h ^ (h >> s), for s from 8 to 16.
unsigned invert_shift_xor(unsigned hs, unsigned s);

// One 8-byte block folded into h, as murmur_hash_64 does.
inline unsigned long long mix(unsigned long long h, unsigned long long k)
{
	k *= MURMUR_M64;
	k ^= k >> 47;
	k *= MURMUR_M64;
	return (h ^ k) * MURMUR_M64;
}

// The block scramble alone of the 4 (8) bytes at p: the cheap hash of integer
// and pointer keys.
inline unsigned four_byte_hash(const void* p)
{
	unsigned k;
	__builtin_memcpy(&k, p, 4);
	k *= MURMUR_M32;
	k ^= k >> 24;
	k *= MURMUR_M32;
	return k;
}

inline unsigned long long eight_byte_hash_64(const void* p)
{
	unsigned long long k;
	__builtin_memcpy(&k, p, 8);
	k *= MURMUR_M64;
	k ^= k >> 47;
	k *= MURMUR_M64;
	return k;
}

}  // namespace kelvaron
