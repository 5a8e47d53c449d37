/*
 * Reads config blobs in place through ConstConfigItem and checks that check_blob accepts
 * well-formed ones and refuses broken ones. Offsets count bytes from the start of the blob, and
 * the first two words give the root's type and its offset or value. Lookups on a wrong type or
 * index yield nil, whereas the typed readers assert.
 */
#include "foundation/config/const_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

// Blobs are written here word by word, as hand-checked goldens.
struct Blob {
	std::vector<unsigned> words;
	explicit Blob(std::initializer_list<unsigned> w) : words(w) {}
	unsigned size() const { return static_cast<unsigned>(words.size() * 4); }
	// Items refer to these words without copying them, so the blob must outlive each item taken
	// from it.
	ConstConfigItem root() const { return ConstConfigItem(*reinterpret_cast<const ConstConfigRoot*>(words.data())); }
};

// { a = 1 }
const Blob one_key = Blob({6, 8, 1, 24, 2, 1, 0x61});
// { b = "x", a = [1, 2.5] }
const Blob nested = Blob({6, 8, 2, 36, 5, 40, 56, 4, 60, 0x61, 3, 2, 0x3F800000, 0x40200000, 0x62, 0x78});

}  // namespace

TEST(ConstConfigReader, ReadsGoldenBlobs)
{
	// The root words say object (6) at byte 8. There the count 1 is followed by one entry of three
	// words: key at byte 24, type integer (2) and value 1. Byte 24 holds "a" with its zeros.
	ASSERT_EQ(const_config::check_blob(one_key.words.data(), one_key.size()), nullptr);
	ConstConfigItem root = one_key.root();
	EXPECT_TRUE(root.is_object());
	EXPECT_EQ(root.n_items(), 1);
	EXPECT_EQ(root["a"].to_integer(), 1);
	const char* key = nullptr;
	EXPECT_EQ(root.item(0, &key).to_integer(), 1);
	EXPECT_STREQ(key, "a");

	// The entry for "a" points to an array at byte 40: element type 3 for float, count 2, then the
	// two values without a type each. That is why the 1 reads back as a float. The string "x"
	// starts at byte 60.
	ASSERT_EQ(const_config::check_blob(nested.words.data(), nested.size()), nullptr);
	ConstConfigItem n = nested.root();
	EXPECT_STREQ(n["b"].to_string(), "x");
	ConstConfigItem a = n["a"];
	ASSERT_TRUE(a.is_array());
	EXPECT_EQ(a.size(), 2);
	EXPECT_EQ(a[0].to_float(), 1.0f);
	EXPECT_EQ(a[1].to_float(), 2.5f);
	EXPECT_EQ(n["b"].to_idstring64(), IdString64("x"));
	EXPECT_EQ(n["b"].raw_s(), reinterpret_cast<const char*>(nested.words.data()) + 60);
}

TEST(ConstConfigReader, LookupsNeverFail)
{
	ConstConfigItem n = nested.root();
	EXPECT_TRUE(n["missing"].is_nil());
	EXPECT_TRUE(n["b"]["x"].is_nil());  // key on a string
	EXPECT_TRUE(n["a"][5].is_nil());    // out of range
	EXPECT_TRUE(n["a"][-1].is_nil());   // negative
	EXPECT_TRUE(n[0].is_nil());         // index on an object
	const char* key = "untouched";
	EXPECT_TRUE(n.item(2, &key).is_nil());
	// A failed lookup must leave the caller's key pointer alone.
	EXPECT_STREQ(key, "untouched");
	EXPECT_TRUE(n.item(-1, &key).is_nil());

	// Nil answers further lookups with nil, so a whole path needs just one default at its end.
	EXPECT_EQ(n["missing"]["deeper"][3] || 7, 7);
	EXPECT_EQ(n["a"][1] || 7, 7);           // the int default ignores floats
	EXPECT_EQ(one_key.root()["a"] || 2.5f, 1.0f); // the float default takes integers
	EXPECT_EQ(n["a"][1] || 0.5f, 2.5f);
	EXPECT_STREQ(n["b"] || "default", "x");
	EXPECT_STREQ(n["a"] || "default", "default");
	EXPECT_EQ(n["b"] || IdString32("y"), IdString32("x"));
	EXPECT_EQ(n["q"] || IdString64("y"), IdString64("y"));
	EXPECT_EQ(n["b"] || true, true);
	// Between two items the right one is taken when the left is nil; a left item of another type,
	// as in the next line, is kept.
	EXPECT_TRUE((n["q"] || n["a"]).is_array());
	EXPECT_TRUE((n["b"] || n["a"]).is_string());

	ConstConfigItem nil;
	EXPECT_TRUE(nil.is_nil());
	EXPECT_TRUE(nil["x"].is_nil());
}

TEST(ConstConfigReader, CheckRefusesBrokenBlobs)
{
	// Positive even as a signed number, but multiplied by the 12 bytes of an entry it no longer
	// fits in 32 bits, so a size check must not multiply carelessly.
	const unsigned big = 0x7FFFFFF0;
	struct Case {
		const char* what;
		Blob blob;
		// Blobs are made of whole words, so a size such as 10 can only be given here.
		unsigned size;  // 0: the blob's own
	} cases[] = {
		{"shorter than the root", Blob({6}), 0},
		{"size not a multiple of 4", Blob({0, 0, 0}), 10},
		{"unknown root type", Blob({9, 0}), 0},
		{"object outside", Blob({6, 100}), 0},
		{"object at the root words", Blob({6, 0}), 0},
		{"unaligned object", Blob({6, 9, 0, 0}), 0},
		{"entry count past the end", Blob({6, 8, 2, 20, 0, 0, 0}), 0},
		{"huge entry count", Blob({6, 8, big, 0}), 0},
		{"negative entry count", Blob({6, 8, 0x80000000u, 0}), 0},
		{"key outside", Blob({6, 8, 1, 400, 0, 0}), 0},
		{"key without zero", Blob({6, 8, 1, 24, 0, 0, 0x61616161}), 0},
		{"string value outside", Blob({4, 64}), 0},
		{"array count past the end", Blob({5, 8, 2, 3, 1}), 0},
		{"unknown element type", Blob({5, 8, 9, 1, 0}), 0},
		{"object containing itself", Blob({6, 8, 1, 24, 6, 8, 0x61}), 0},
		{"array containing itself", Blob({5, 8, 5, 1, 8}), 0},
	};
	// Refusals include counts that overrun the blob: two entries from byte 12 would end at 36, but
	// that blob has 28 bytes. Blocks that point back to themselves must be refused without walking
	// them forever.
	for (const Case& c : cases)
		EXPECT_NE(const_config::check_blob(c.blob.words.data(), c.size ? c.size : c.blob.size()), nullptr) << c.what;

	// Blocks shared down a chain would make a walk exponential: refused.
	std::vector<unsigned> chain = {5, 8};
	// Each level is an array of two arrays that are the same next block. Twelve levels take only
	// 208 bytes, yet a plain walk would reach the last block 4096 times.
	for (unsigned level = 0; level < 12; ++level) {
		unsigned next = 8 + 16 * (level + 1);
		chain.insert(chain.end(), {5, 2, next, next});
	}
	// The last offset, 8 + 16 * 12 = 200, lands on this empty array, so every offset is valid and
	// only the sharing is at fault.
	chain.insert(chain.end(), {0, 0});
	EXPECT_NE(const_config::check_blob(chain.data(), static_cast<unsigned>(chain.size() * 4)), nullptr);

	// An 8-byte nil root, an empty array and an empty object are fine.
	EXPECT_EQ(const_config::check_blob(Blob({0, 0}).words.data(), 8), nullptr);
	EXPECT_EQ(const_config::check_blob(Blob({5, 8, 0, 0}).words.data(), 16), nullptr);
	EXPECT_EQ(const_config::check_blob(Blob({6, 8, 0}).words.data(), 12), nullptr);
	// Misaligned memory is refused before anything is read.
	std::vector<unsigned> w = {0, 0, 0};
	// Three words are reserved so that 8 bytes from offset 1 still lie inside the vector.
	EXPECT_NE(const_config::check_blob(reinterpret_cast<const char*>(w.data()) + 1, 8), nullptr);
}

TEST(ConstConfigReaderDeathTest, TypedReadersAssert)
{
	ConstConfigItem n = nested.root();
	EXPECT_EXIT(n.to_integer(), testing::ExitedWithCode(1), "Assertion failed: is_integer\\(\\)");
	// to_float also takes integers, so for a string the check that fails is the one for an
	// integer.
	EXPECT_EXIT(n["b"].to_float(), testing::ExitedWithCode(1), "Assertion failed: is_integer\\(\\)");
	EXPECT_EXIT(n.to_bool(), testing::ExitedWithCode(1), "Assertion failed: is_bool\\(\\)");
	EXPECT_EXIT(n.to_string(), testing::ExitedWithCode(1), "Assertion failed: is_string\\(\\)");
	// Arrays and objects have separate counts: size() refuses an object and n_items() refuses an
	// array.
	EXPECT_EXIT(n.size(), testing::ExitedWithCode(1), "Assertion failed: is_array\\(\\)");
	EXPECT_EXIT(n["a"].n_items(), testing::ExitedWithCode(1), "Assertion failed: is_object\\(\\)");
}
