/*
 * Builds string resources in memory and checks key lookup in them, with and without overrides.
 * Each resource is a byte image viewed in place as a LocalizerResource, so the word vector behind
 * it has to stay alive during the lookups. Overrides are set by key text without naming a
 * resource, yet lookups by hashed id see them first.
 */
#include "application/localization/localizer.h"

#include "foundation/collection/id_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace kelvaron;

namespace {

// A "strings" resource laid out as compiled: header, sorted entries, texts.
std::vector<uint32_t> make_resource(std::vector<std::pair<std::string, std::string>> entries)
{
	// Ordered by the unsigned value of the hashed id, not by key text.
	std::sort(entries.begin(), entries.end(),
	          [](const auto& a, const auto& b) { return IdString32(a.first.c_str()).id() < IdString32(b.first.c_str()).id(); });
	// Header and entry table are sized up front, so the current size is the next text's offset.
	// With two entries texts start at 24; if "Quit" comes first, it takes 5 bytes with its
	// terminator and the next starts at 29.
	std::vector<char> bytes(8 + 8 * entries.size());
	uint32_t n = static_cast<uint32_t>(entries.size());
	int32_t marker = 0x12345678;
	memcpy(bytes.data(), &marker, 4);
	memcpy(bytes.data() + 4, &n, 4);
	for (size_t i = 0; i < entries.size(); ++i) {
		uint32_t id = IdString32(entries[i].first.c_str()).id();
		uint32_t offset = static_cast<uint32_t>(bytes.size());
		memcpy(bytes.data() + 8 + 8 * i, &id, 4);
		memcpy(bytes.data() + 12 + 8 * i, &offset, 4);
		bytes.insert(bytes.end(), entries[i].second.begin(), entries[i].second.end());
		bytes.push_back(0);
	}
	// Rounded up to whole words, which also gives the cast below its 4-byte alignment: 35 bytes
	// become 9 words, the spare byte zero.
	std::vector<uint32_t> words((bytes.size() + 3) / 4);
	memcpy(words.data(), bytes.data(), bytes.size());
	return words;
}

const LocalizerResource& as_resource(const std::vector<uint32_t>& words)
{
	return *reinterpret_cast<const LocalizerResource*>(words.data());
}

// A missing text becomes a visible mismatch, as building a std::string from null is undefined.
std::string text(const char* s) { return s ? s : "<null>"; }

}  // namespace

TEST(Localizer, LooksUpEveryKeyOfTheResource)
{
	std::vector<std::pair<std::string, std::string>> entries;
	for (int i = 0; i < 50; ++i)
		entries.push_back({"key_" + std::to_string(i), "text " + std::to_string(i)});
	std::vector<uint32_t> words = make_resource(entries);
	const LocalizerResource& r = as_resource(words);
	for (const auto& [key, value] : entries)
		EXPECT_EQ(text(lookup(r, IdString32(key.c_str()).id())), value) << key;
	EXPECT_EQ(lookup(r, IdString32("absent").id()), nullptr);

	// Just the 8-byte header, with a count of zero.
	std::vector<uint32_t> empty = make_resource({});
	EXPECT_EQ(lookup(as_resource(empty), IdString32("key_1").id()), nullptr);
}

TEST(Localizer, OverridesWinUntilCleared)
{
	std::vector<uint32_t> words = make_resource({{"menu_start", "Start"}, {"menu_quit", "Quit"}});
	const LocalizerResource& r = as_resource(words);
	unsigned start = IdString32("menu_start").id();
	unsigned fresh = IdString32("menu_new").id();

	localizer::clear_overrides();  // without overrides: nothing happens
	EXPECT_EQ(localizer::overrides_lookup(start), nullptr);

	localizer::set_override("menu_start", "Begin");
	localizer::set_override("menu_start", "Go");  // replaces the first
	localizer::set_override("menu_new", "New");
	EXPECT_EQ(text(lookup(r, start)), "Go");
	// The resource has no such key, so this text can only come from the override.
	EXPECT_EQ(text(lookup(r, fresh)), "New");
	EXPECT_EQ(text(lookup(r, IdString32("menu_quit").id())), "Quit");
	EXPECT_EQ(text(localizer::overrides_lookup(fresh)), "New");

	localizer::clear_overrides();
	// The resource's own text is back, and the key that existed only as an override is gone.
	EXPECT_EQ(text(lookup(r, start)), "Start");
	EXPECT_EQ(lookup(r, fresh), nullptr);
	EXPECT_EQ(localizer::overrides_lookup(fresh), nullptr);
}
