/*
 * Builds configuration values in memory and compares their text, character for character, with the
 * expected simplified JSON. The first test covers the value type itself: its scalars, nesting,
 * root form and editing. The second fills render configuration structs, which their helpers turn
 * into such values, so its results also depend on the formatting checked first.
 */
#include "tools/datagen/render_config_text.h"

#include <gtest/gtest.h>

using namespace datagen;
namespace rc = datagen::render_config;

TEST(ConfigText, values_are_written_as_simplified_json)
{
	ConfigValue v = ConfigValue::object({{"b", ConfigValue::boolean(true)},
	                                     {"i", ConfigValue::integer(-3)},
	                                     {"n", ConfigValue::number(2.0)},
	                                     {"f", ConfigValue::number(0.5)},
	                                     {"s", ConfigValue::string("a \"q\"\\\n\x01")},
	                                     {"a", ConfigValue::array({ConfigValue::integer(1), ConfigValue::strings({"x"})})},
	                                     {"o", ConfigValue::object()}});
	EXPECT_EQ("{\n"
	          "\t\"b\" = true\n"
	          "\t\"i\" = -3\n"
	          "\t\"n\" = 2.0\n"
	          "\t\"f\" = 0.5\n"
	          "\t\"s\" = \"a \\\"q\\\"\\\\\\n\\u0001\"\n"
	          "\t\"a\" = [1, [\"x\"]]\n"
	          "\t\"o\" = {}\n"
	          "}",
	          v.text());
	// The root form has no braces or indentation and, unlike text(), ends with a newline.
	EXPECT_EQ("\"b\" = true\n\"i\" = -3\n", ConfigValue::object({{"b", ConfigValue::boolean(true)},
	                                                            {"i", ConfigValue::integer(-3)}})
	                                              .root_text());

	// Setting a key again replaces it in place; nil removes it.
	v.set("b", ConfigValue::boolean(false)).set("i", ConfigValue());
	// Of seven members only "i" is gone, so "n" moves from index 2 to 1.
	ASSERT_EQ(6u, v.members().size());
	EXPECT_EQ("b", v.members()[0].first);
	EXPECT_EQ("n", v.members()[1].first);
}

TEST(RenderConfigText, layers_branches_and_resources_leave_unset_keys_out)
{
	rc::Layer l;
	l.name = "opaque";
	l.render_targets = {"albedo", "normal"};
	// With the flag set, the list is written as one string: targets joined by spaces, clear flags
	// by "|".
	l.render_targets_as_text = true;
	l.clear_flags = {"SURFACE", "DEPTH"};
	l.clear_flags_as_text = true;
	l.max_resolve_count = 2;
	EXPECT_EQ("{\n\t\"name\" = \"opaque\"\n\t\"render_targets\" = \"albedo normal\"\n"
	          "\t\"clear_flags\" = \"SURFACE|DEPTH\"\n\t\"max_resolve_count\" = 2\n}",
	          rc::layer(l).text());

	rc::Branch b;
	b.platforms = ConfigValue::strings({"win32"});
	b.pass = std::vector<ConfigValue>{rc::layer(rc::Layer{"L1"})};
	// An assigned empty list is still written, as [].
	b.fail = std::vector<ConfigValue>{};
	EXPECT_EQ("{\n\t\"type\" = \"static_branch\"\n\t\"platforms\" = [\"win32\"]\n"
	          "\t\"pass\" = [{\n\t\t\"name\" = \"L1\"\n\t}]\n\t\"fail\" = []\n}",
	          rc::static_branch(b).text());

	rc::RenderTarget t;
	t.name = "half";
	t.depends_on = "full";
	t.w_scale = 0.5;
	t.width_align = 64;
	// Whole components are written as numbers, 1 as 1.0.
	t.clear_color = std::array<double, 4>{1, 0, 0, 0};
	EXPECT_EQ("{\n\t\"type\" = \"render_target\"\n\t\"name\" = \"half\"\n\t\"depends_on\" = \"full\"\n"
	          "\t\"w_scale\" = 0.5\n\t\"width_align\" = 64\n\t\"clear_color\" = [1.0, 0.0, 0.0, 0.0]\n}",
	          rc::render_target(t).text());

	EXPECT_EQ("{\n\t\"type\" = \"alias\"\n\t\"name\" = \"a\"\n\t\"aliased_resource\" = \"b\"\n}",
	          rc::alias("a", "b").text());
	EXPECT_EQ("{\n\t\"resources\" = []\n\t\"layer_config\" = \"main\"\n\t\"output_rt\" = \"hdr\"\n"
	          "\t\"output_dst\" = \"back_buffer\"\n}",
	          rc::viewport({}, "main", "hdr", "back_buffer").text());
}
