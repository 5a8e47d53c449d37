/*
 * Two constant tables pair texts with expected hashes, so that a test can compare the engine's
 * results with values the engine did not compute. The first gives 64-bit ids with their 32-bit
 * forms, the second a separate 32-bit hash.
 */
#pragma once
// Ids of well-known texts, computed outside the engine (MurmurHash64A, seed 0),
// for tests that need to check ids stored in data or sent on wires.

namespace kelvaron::known_ids {

struct KnownId {
	const char* text;
	unsigned long long id64;
	// The upper half of id64, not its low bits: for "unit", 0xe0a48d0be9a7453f gives 0xe0a48d0b.
	unsigned id32;
};

// The hash takes eight bytes at a time: "abcdefgh" is exactly one block, "abcdefghi" leaves a
// one-byte tail and "a" is tail alone.
inline constexpr KnownId table[] = {
	{"", 0x0000000000000000ull, 0x00000000u},
	{"unit", 0xe0a48d0be9a7453full, 0xe0a48d0bu},
	{"lua", 0xa14e8dfa2cd117e2ull, 0xa14e8dfau},
	{"texture", 0xcd4238c6a0c69e32ull, 0xcd4238c6u},
	{"material", 0xeac0b497876adedfull, 0xeac0b497u},
	{"mesh", 0x48ff313713a997a1ull, 0x48ff3137u},
	{"package", 0xad9c6d9ed1e5e77aull, 0xad9c6d9eu},
	{"level", 0x2a690fd348fe9ac5ull, 0x2a690fd3u},
	{"shader", 0xcce8d5b5f5ae333full, 0xcce8d5b5u},
	{"sound", 0x90641b51c98b7aacull, 0x90641b51u},
	{"font", 0x9efe0a916aae7880ull, 0x9efe0a91u},
	{"config", 0x82645835e6b73232ull, 0x82645835u},
	{"script", 0x297611d5d18f8ad6ull, 0x297611d5u},
	{"network_config", 0x3b1fa9e8f6bac374ull, 0x3b1fa9e8u},
	{"physics_properties", 0xbf21403a3ab0bbb1ull, 0xbf21403au},
	{"render_config", 0x27862fe24795319cull, 0x27862fe2u},
	{"state_machine", 0xa486d4045106165cull, 0xa486d404u},
	{"animation", 0x931e336d7646cc26ull, 0x931e336du},
	{"position", 0x8bbeb160190f613aull, 0x8bbeb160u},
	{"rotation", 0x2060566242789baaull, 0x20605662u},
	{"scale", 0xeec8c5fba3c8bc0bull, 0xeec8c5fbu},
	{"default", 0xf27605035974b5ecull, 0xf2760503u},
	{"core/units/camera", 0x465f4895f3dc98d1ull, 0x465f4895u},
	{"message", 0x9c50eb75bfacb239ull, 0x9c50eb75u},
	{"a", 0x071717d2d36b6b11ull, 0x071717d2u},
	{"abcdefgh", 0xafdb0257ff41aa98ull, 0xafdb0257u},
	{"abcdefghi", 0xc9b9d84356146ac2ull, 0xc9b9d843u},
	{"The quick brown fox jumps over the lazy dog", 0x5589ca33042a861bull, 0x5589ca33u},
};

// MurmurHash2, seed 0, of the same kind of texts.
struct KnownHash32 {
	const char* text;
	// Not interchangeable with id32: "unit" is 0x516224cf here and 0xe0a48d0b there.
	unsigned hash;
};

// Blocks are four bytes here: "a" to "abc" are tails of one to three bytes, "abcd" is one block.
inline constexpr KnownHash32 murmur2_table[] = {
	{"", 0x00000000u},
	{"a", 0x92685f5eu},
	{"ab", 0x1aa14063u},
	{"abc", 0x13577c9bu},
	{"abcd", 0x26873021u},
	{"abcde", 0x5f09a8deu},
	{"unit", 0x516224cfu},
	{"The quick brown fox jumps over the lazy dog", 0x212729d0u},
};

}  // namespace kelvaron::known_ids
