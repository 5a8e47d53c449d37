/*
 * Checks the settings table: typed variables kept in order of their key hash and read by name, id
 * or index. A configuration object fills the table through parse; single variables can then be
 * assigned values of other types, and rows can be added with set, or with grow and set_key
 * followed by sort. An absent name reads as one shared nil value, for which the caller can give a
 * fallback. Writes also move a version number, by which a reader can tell that the table changed.
 * Tables built on a tracing allocator show that payloads are given back.
 */
#include "engine/renderer/render_settings.h"

#include "foundation/memory/trace_allocator.h"
#include "tests/engine/renderer/shader_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>

using namespace kelvaron;

namespace {

using Variable = render_settings::Variable;

// Returns the root object, so callers pick the value under "x". In an expression such as
// parsed(...)["x"] the root is a temporary that lives to the end of the full expression, long
// enough for the assignment to read from it. A parse error shows as a non-null result and is
// recorded, but does not stop the test.
DynamicConfigValue parsed(const char* text)
{
	DynamicConfigValue v(memory_globals::default_allocator());
	EXPECT_EQ(sjson::parse(Buffer(text, static_cast<unsigned>(strlen(text))), v), nullptr);
	return v;
}

}  // namespace

TEST(RenderSettings, a_section_fills_typed_values_in_key_order)
{
	test::Config config("s = { flag = true, scale = 3, ratio = 0.5, mode = \"deferred\", size = [1280, 720.5] }");
	RenderSettings settings(memory_globals::default_allocator());
	render_settings::parse(settings, config["s"]);
	ASSERT_EQ(5u, settings.size());
	// Strictly rising ids show both the order and that no key occurs twice. The loop starts at 1
	// because each row is compared with the one before it.
	for (unsigned i = 1; i < settings.size(); ++i)
		EXPECT_LT(settings[i - 1].key().id(), settings[i].key().id());

	EXPECT_TRUE(settings["flag"].to_bool());
	// Integers are numbers; there is no integer type.
	EXPECT_TRUE(settings["scale"].is_number());
	EXPECT_EQ(3.0f, settings["scale"].to_number());
	// The || here is an overloaded operator that yields the value, or the right side as a
	// fallback. It does not yield a truth value: the result is 0.5, and 9.0 is ignored because the
	// setting exists.
	EXPECT_EQ(0.5f, settings["ratio"] || 9.0f);
	EXPECT_STREQ("deferred", settings["mode"].to_string());
	EXPECT_EQ(IdString32("deferred"), settings["mode"].to_id_string());
	// The size counts array elements, so text has size 0 whatever its length.
	EXPECT_EQ(0u, settings["mode"].size());
	ASSERT_TRUE(settings["size"].is_array());
	ASSERT_EQ(2u, settings["size"].size());
	EXPECT_EQ(1280.0f, settings["size"][0]);
	EXPECT_EQ(720.5f, settings["size"][1]);
}

TEST(RenderSettings, absent_names_read_as_the_shared_nil_value)
{
	test::Config config("empty = {}");
	RenderSettings settings(memory_globals::default_allocator());
	render_settings::parse(settings, config["empty"]);
	EXPECT_EQ(0u, settings.size());
	// The cast selects the const lookup. Comparing addresses, not just types, shows that the
	// result is the one shared object and that no row was made for the name.
	const Variable& v = static_cast<const RenderSettings&>(settings)["absent"];
	EXPECT_EQ(&RenderSettings::NIL_VALUE, &v);
	EXPECT_TRUE(v.is_nil());
	EXPECT_EQ(0u, v.size());
	EXPECT_EQ(0.5f, v || 0.5f);
	EXPECT_TRUE(v || true);
	EXPECT_FALSE(settings.has("absent"));
	EXPECT_EQ(nullptr, settings.find(IdString32("absent")));
}

TEST(RenderSettings, values_change_type_and_keep_their_allocator)
{
	// Counts the allocations still held. The table lives in the inner block so that it is
	// destroyed before the count is read.
	TraceAllocator a("settings test", memory_globals::default_allocator(), false);
	{
		test::Config config("s = { v = 1.5 }");
		RenderSettings settings(a);
		render_settings::parse(settings, config["s"]);
		// The reference is kept through the changes of type below. That works because nothing in
		// between grows the table, which could move the variable.
		Variable& v = settings["v"];
		v = true;
		EXPECT_TRUE(v.is_bool());
		EXPECT_EQ(1.0f, v || 1.0f);
		// A setting that held a number or a bool still has room for text or numbers.
		v = "text";
		EXPECT_STREQ("text", v.to_string());
		v = 2.0f;
		v = parsed("x = [1, 2.5, 3]")["x"];
		ASSERT_EQ(3u, v.size());
		EXPECT_EQ(2.5f, v[1]);
		v = false;
		v = parsed("x = \"again\"")["x"];
		EXPECT_STREQ("again", v.to_string());
		// Assigns the variable its own text. The source may be the very storage being replaced, so
		// it must not be freed before it has been copied.
		v = v.to_string();
		EXPECT_STREQ("again", v.to_string());
		// An object or nil leaves the setting nil under its key.
		v = parsed("x = { a = 1 }")["x"];
		EXPECT_TRUE(v.is_nil());
		// Turning nil does not remove the row: has() still finds the key, and the next assignment
		// fills the same variable again.
		EXPECT_TRUE(settings.has("v"));
		v = parsed("x = 4")["x"];
		EXPECT_EQ(4.0f, v.to_number());
	}
	// Payloads of replaced and destroyed values were all given back.
	EXPECT_EQ(0u, a.allocations());
}

TEST(RenderSettings, set_adds_a_bool_and_keeps_the_order)
{
	RenderSettings settings(memory_globals::default_allocator());
	const char* names[] = {"development", "alpha", "zeta", "mid"};
	// No sort() follows these calls, so set must itself leave the table in key order for the
	// lookups below.
	for (const char* n : names)
		settings.set(n, true);
	ASSERT_EQ(4u, settings.size());
	for (unsigned i = 1; i < settings.size(); ++i)
		EXPECT_LT(settings[i - 1].key().id(), settings[i].key().id());
	for (const char* n : names)
		EXPECT_TRUE(settings[n].to_bool()) << n;
}

TEST(RenderSettings, parse_replaces_the_table_and_returns_new_tables)
{
	test::Config config("a = { x = \"one\", y = [1] }\nb = { z = false }");
	TraceAllocator a("settings test", memory_globals::default_allocator(), false);
	{
		// This form allocates the table from the given allocator and hands it to the caller, who
		// returns it with make_delete on the same allocator.
		RenderSettings* settings = render_settings::parse(a, config["a"]);
		EXPECT_EQ(2u, settings->size());
		// Parsing into a filled table starts over rather than merging: x and y go, leaving only z,
		// and the text and array they held must be freed for the final count to reach zero.
		render_settings::parse(*settings, config["b"]);
		EXPECT_EQ(1u, settings->size());
		EXPECT_FALSE(settings->has("x"));
		EXPECT_FALSE((*settings)["z"].to_bool());
		a.make_delete(settings);
	}
	EXPECT_EQ(0u, a.allocations());
}

TEST(RenderSettingsDeathTest, misuse_and_bad_sections_are_reported)
{
	// The death statements run in a child process, so what they do to the table is not seen here.
	// "b" stays a bool holding true for each check that follows. The expected texts are regular
	// expressions, which is why parentheses and bars are escaped.
	RenderSettings settings(memory_globals::default_allocator());
	settings.set("b", true);
	test::Config config("list = [1, 2]\ns = { a = [\"x\"] }\nt = { a = { b = 1 } }\nstr = { s = \"text\" }");
	EXPECT_EXIT(render_settings::parse(settings, config["list"]), testing::ExitedWithCode(1),
	            "Assertion failed: source.is_object\\(\\)\n\nRender settings can only be initialized from objects.");
	// set only adds. A key that is already there is an error, even with another value; changing it
	// goes through an assignment instead.
	EXPECT_EXIT(settings.set("b", false), testing::ExitedWithCode(1), "Assertion failed: !has\\(key\\)\n\n");
	EXPECT_EXIT(settings["b"].to_number(), testing::ExitedWithCode(1), "Assertion failed: is_number\\(\\)\n\n");
	EXPECT_EXIT(settings["b"].set_string(), testing::ExitedWithCode(1), "Assertion failed: is_nil\\(\\)\n\n");
	EXPECT_EXIT(settings["b"][0], testing::ExitedWithCode(1), "Assertion failed: is_array\\(\\)\n\n");
	EXPECT_EXIT(render_settings::parse(settings, config["s"]), testing::ExitedWithCode(1),
	            "Assertion failed: el.is_float\\(\\) \\|\\| el.is_integer\\(\\)\n\nNon-numeric element in value of setting 'a'");
	EXPECT_EXIT(render_settings::parse(settings, config["t"]), testing::ExitedWithCode(1),
	            "Unsupported value type for setting 'a'");
	// The first element is a valid number and the second is not, so the whole array has to be
	// checked. An assigned value reaches the variable without a setting name, hence the message
	// without one, while parse names the setting.
	EXPECT_EXIT(settings["b"] = parsed("x = [1, \"y\"]")["x"], testing::ExitedWithCode(1),
	            "Assertion failed: el.is_number\\(\\)\n\nNon-numeric element in value of setting.");
	RenderSettings strings(memory_globals::default_allocator());
	render_settings::parse(strings, config["str"]);
	EXPECT_EXIT(strings["s"].to_bool(), testing::ExitedWithCode(1), "Assertion failed: is_bool\\(\\)\n\n");
}

TEST(RenderSettings, lookups_find_every_key_however_the_keys_crowd)
{
	RenderSettings settings(memory_globals::default_allocator());
	std::vector<unsigned> keys;
	// Many keys sharing their top bits, spread ones, and the extremes.
	for (unsigned i = 0; i < 40; ++i)
		keys.push_back(0xABC00000u + 3 * i);
	// Unsigned multiplication wraps, which scatters these keys over the 32-bit range. The first
	// product is 0, so the lowest possible key is covered too.
	for (unsigned i = 0; i < 300; ++i)
		keys.push_back(i * 2654435761u);
	keys.push_back(0xFFFFFFFFu);
	keys.push_back(1u);
	for (unsigned k : keys) {
		// The reference must be used before the next grow, which may move the rows. The stored
		// value is worked out from the key, so the check below can tell a right row from a
		// neighbour: key 4294967295 holds 295.
		Variable& v = settings.grow();
		v.set_key(IdString32(k));
		v = float(k % 1000);
	}
	// The rows were appended out of order; lookups come only after the table is sorted.
	settings.sort();
	for (unsigned k : keys) {
		const Variable* v = settings.find(IdString32(k));
		ASSERT_NE(nullptr, v) << std::hex << k;
		EXPECT_EQ(float(k % 1000), v->to_number());
	}
	// These misses lie close to keys that exist: between the first two crowded ones, one step past
	// the last of them (40 steps of 3), just above 1 and just below the highest key.
	for (unsigned k : {0xABC00001u, 0xABC00000u + 3 * 40, 2u, 0xFFFFFFFEu, 0x80000000u})
		EXPECT_EQ(nullptr, settings.find(IdString32(k))) << std::hex << k;
	settings.clear();
	EXPECT_EQ(nullptr, settings.find(IdString32(1u)));
	Variable& one = settings.grow();
	// A table of one row is the smallest that can give a hit. No value is written, so the row is
	// found by its key alone.
	one.set_key(IdString32(5u));
	settings.sort();
	EXPECT_NE(nullptr, settings.find(IdString32(5u)));
}

// Every way to write a table or one of its variables moves the table's
// version to one no table showed before; reads leave it.
TEST(RenderSettings, every_write_moves_the_version_to_a_new_one_and_reads_do_not)
{
	test::Config config("s = { flag = true, scale = 3, mode = \"deferred\", size = [1, 2] }\nt = { other = 1 }");
	const DynamicConfigValue value = parsed("x = 2.5");
	const Array<float> elements(memory_globals::default_allocator());
	RenderSettings settings(memory_globals::default_allocator());
	render_settings::parse(settings, config["s"]);
	std::set<uint64_t> seen = {settings.version()};
	// The insertion reports false if the version was seen at any earlier point, so this catches a
	// version that returns to an old value as well as one that stays put.
	const auto moved = [&](const char* what) {
		EXPECT_TRUE(seen.insert(settings.version()).second) << what;
	};
	// Looks the variable up again on each call, because entries that add rows may have moved it
	// since the last one.
	const auto v = [&](const char* name) -> Variable& { return settings[name]; };
	// For writes that need a step first: the version that step left is seen.
	const auto mark = [&] { seen.insert(settings.version()); };
	// The entries run in order on one table and lean on each other. "destroy" leaves mode nil for
	// set_number; the later set_ entries destroy it first, because set_string, for one, asserts
	// that the variable is nil. The entries using scale, flag, mode and size must come before
	// "parse", which replaces the section they belong to.
	const std::pair<const char*, std::function<void()>> writes[] = {
	    {"a number", [&] { v("scale") = 4.0f; }},
	    {"a bool", [&] { v("flag") = false; }},
	    {"text over text", [&] { v("mode") = "forward"; }},
	    {"text over another type", [&] { v("scale") = "three"; }},
	    {"numbers over numbers", [&] { v("size") = elements; }},
	    {"numbers over another type", [&] { v("flag") = elements; }},
	    {"a configuration value", [&] { v("mode") = value["x"]; }},
	    {"destroy", [&] { v("mode").destroy(); }},
	    {"set_number", [&] { v("mode").set_number(); }},
	    {"set_bool", [&] { v("mode").destroy(), mark(), v("mode").set_bool(); }},
	    {"set_string", [&] { v("mode").destroy(), mark(), v("mode").set_string(); }},
	    {"set_array", [&] { v("mode").destroy(), mark(), v("mode").set_array(); }},
	    {"through find", [&] { *settings.find(IdString32("scale")) = 5.0f; }},
	    {"through an id", [&] { settings[IdString32("scale")] = 6.0f; }},
	    {"set", [&] { settings.set("added", true); }},
	    {"grow", [&] { settings.grow(); }},
	    {"set_key by name",
	     [&] {
		     Variable& late = settings.grow();
		     // grow moves the version by itself. Recording that step means only set_key can supply
		     // the new version looked for afterwards.
		     mark();
		     late.set_key("late");
	     }},
	    {"set_key by id",
	     [&] {
		     Variable& later = settings.grow();
		     mark();
		     later.set_key(IdString32("later"));
	     }},
	    {"sort", [&] { settings.sort(); }},
	    {"parse", [&] { render_settings::parse(settings, config["t"]); }},
	    {"clear", [&] { settings.clear(); }},
	};
	for (const auto& w : writes) {
		// Each write alone: the version before it is one already seen.
		seen.insert(settings.version());
		w.second();
		moved(w.first);
	}

	// A variable moved by the table's growth still moves its table.
	render_settings::parse(settings, config["s"]);
	// Adding 100 rows to a table of four forces its storage to grow, so variables made by parse
	// end up at new addresses. The write below then checks that a moved variable still reports to
	// its table.
	for (int i = 0; i < 100; ++i)
		settings.grow().set_key(IdString32(unsigned(1000 + i)));
	settings.sort();
	seen.insert(settings.version());
	settings["flag"] = true;
	moved("after growth");

	const uint64_t before = settings.version();
	// Reading through a const reference picks the const lookups, which can't hand out a variable
	// for writing.
	const RenderSettings& read = settings;
	EXPECT_TRUE(read["flag"].to_bool());
	EXPECT_NE(nullptr, read.find(IdString32("scale")));
	EXPECT_TRUE(read.has("mode"));
	EXPECT_EQ(3.0f, read["scale"] || 0.0f);
	EXPECT_EQ(before, settings.version()) << "reads";

	// A table made where another one was starts at a version neither showed.
	alignas(RenderSettings) unsigned char room[sizeof(RenderSettings)];
	// Placement new puts both tables at one address. A cache that remembers a table by address and
	// version would take the second for the first if versions started afresh with each table, so
	// they have to be unique across tables.
	RenderSettings* first = new (room) RenderSettings(memory_globals::default_allocator());
	seen.insert(first->version());
	first->set("x", true);
	seen.insert(first->version());
	// An object made by placement new is destroyed by hand; the array it sits in frees nothing.
	first->~RenderSettings();
	RenderSettings* second = new (room) RenderSettings(memory_globals::default_allocator());
	EXPECT_TRUE(seen.insert(second->version()).second) << "a table in the room of another";
	second->~RenderSettings();
}
