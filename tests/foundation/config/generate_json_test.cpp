/*
 * Checks the JSON writer in its three formats, first against exact expected text and then by
 * reading the output back. The strings go through nlohmann::json as a strict reader, while numbers
 * and whole trees go through sjson::parse. Since some types change on the way through text,
 * normalise() turns a copy of the source tree into the tree the reader should deliver, and both
 * are compared as text from tree().
 */
#include "foundation/config/generate_json.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/sjson.h"
#include "foundation/memory/memory_globals.h"
#include "tests/foundation/config/config_tree.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;
using config_test::tree;

namespace {

// Builds the result from pointer and size, so a raw zero byte in the output would show up in a
// comparison instead of ending the text early.
std::string write(const DynamicConfigValue& v, generate_json::JsonFormat format)
{
	StringStream out(heap());
	generate_json::generate_json(v, out, format);
	return std::string(out.c_str(), out.size());
}

std::string write_float(float f)
{
	DynamicConfigValue v(heap());
	v.set_float(f);
	return write(v, generate_json::SINGLE_LINE);
}

// What a tree reads back as: floats holding a 32-bit integer value come back
// as integers, data as strings, NaN as null.
void normalise(DynamicConfigValue& v)
{
	if (v.is_float()) {
		float f = v.to_float_unsafe();
		// The upper bound is exclusive because 2147483648.0f is 2^31, one more than an int holds.
		// So 3.0 becomes the integer 3, while 1e30 and the infinities stay floats.
		if (std::isnan(f))
			v.set_nil();
		else if (f == std::floor(f) && f >= -2147483648.0f && f < 2147483648.0f)
			v.set_integer(static_cast<int>(f));
	} else if (v.is_data()) {
		// The bytes are copied out before set_nil gives up the value that holds them. set_string
		// then stops at the first zero byte, so this prediction suits only data without one.
		std::string bytes(v.to_data_unsafe().begin(), v.to_data_unsafe().size());
		v.set_nil(*v.allocator());
		v.set_string(bytes.c_str());
	} else if (v.is_array()) {
		for (unsigned i = 0; i < v.size(); ++i)
			normalise(v[i]);
	} else if (v.is_object()) {
		for (auto it = v.begin(); it != v.end(); ++it)
			normalise(it.value());
	}
}

}  // namespace

TEST(GenerateJson, Formats)
{
	DynamicConfigValue v(heap());
	v["a"] = 1;
	v["b"].push() = 1;
	v["b"].push() = 2.5f;
	// The single-line form puts a space after an opening bracket and after each comma, but none
	// before a closing bracket.
	EXPECT_EQ(write(v, generate_json::SINGLE_LINE), "{ \"a\" : 1, \"b\" : [ 1, 2.500000]}");
	EXPECT_EQ(write(v, generate_json::PRETTY), "{\n\t\"a\" : 1,\n\t\"b\" : [\n\t\t1,\n\t\t2.500000\n\t]\n}");
	EXPECT_EQ(write(v, generate_json::PRETTY_CRLF),
	          "{\r\n\t\"a\" : 1,\r\n\t\"b\" : [\r\n\t\t1,\r\n\t\t2.500000\r\n\t]\r\n}");

	DynamicConfigValue nested(heap());
	nested["o"]["p"] = true;
	nested["o"]["q"].set_nil();
	EXPECT_EQ(write(nested, generate_json::PRETTY), "{\n\t\"o\" : {\n\t\t\"p\" : true,\n\t\t\"q\" : null\n\t}\n}");

	DynamicConfigValue empty(heap());
	// An empty container gets no inner space on a single line, yet keeps its line break in the
	// pretty formats.
	empty.set_empty_array();
	EXPECT_EQ(write(empty, generate_json::SINGLE_LINE), "[]");
	EXPECT_EQ(write(empty, generate_json::PRETTY), "[\n]");
	empty.set_empty_object();
	EXPECT_EQ(write(empty, generate_json::SINGLE_LINE), "{}");
	EXPECT_EQ(write(empty, generate_json::PRETTY_CRLF), "{\r\n}");
}

TEST(GenerateJson, StringsAndData)
{
	DynamicConfigValue v(heap());
	v.set_string("q\"b\\ lf\n cr\r tab\t \x01\x1f\x7f \xC3\xA9");
	for (auto format : {generate_json::SINGLE_LINE, generate_json::PRETTY, generate_json::PRETTY_CRLF})
		EXPECT_EQ(write(v, format), "\"q\\\"b\\\\ lf\\n cr\\r tab\\t \\u0001\\u001f\x7f \xC3\xA9\"");

	// A string cannot turn into an object by being indexed, so the value goes back to nil first.
	v.set_nil(heap());
	v["k\"ey"] = 1;
	EXPECT_EQ(write(v, generate_json::SINGLE_LINE), "{ \"k\\\"ey\" : 1}");

	v.set_nil(heap());
	v.set_data("a\0b\"", 4);
	EXPECT_EQ(write(v, generate_json::SINGLE_LINE), "\"a\\u0000b\\\"\"");
}

// Strict readers refuse raw control characters inside strings: every byte
// value, in keys, strings and data, is written so that such a reader takes the
// text and reads the same bytes back.
TEST(GenerateJson, EveryByteIsReadBackByAStrictReader)
{
	std::string all;
	// Zero is left out because keys and strings are passed as C strings. Lone bytes from 128 up
	// are not valid UTF-8, so a complete three-byte sequence stands for that range.
	for (int c = 1; c < 128; ++c)
		all += static_cast<char>(c);
	all += "\xE2\x82\xAC";
	// The explicit length of 10 keeps the zero byte, which would otherwise end the literal after
	// "zero".
	std::string with_zero = std::string("zero\0after", 10) + all;
	for (auto format : {generate_json::SINGLE_LINE, generate_json::PRETTY, generate_json::PRETTY_CRLF}) {
		DynamicConfigValue v(heap());
		v[all.c_str()] = all.c_str();
		v["data"].set_data(with_zero.data(), static_cast<unsigned>(with_zero.size()));
		std::string text = write(v, format);
		// With false as the third argument a syntax error gives a discarded value instead of an
		// exception, and the assertion below can report it.
		nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
		ASSERT_FALSE(j.is_discarded()) << format;
		EXPECT_EQ(all, j[all].get<std::string>());
		EXPECT_EQ(with_zero, j["data"].get<std::string>());
		// The single-line form holds no line break or tab at all, not even between members.
		if (format == generate_json::SINGLE_LINE)
			for (char c : text)
				EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << "raw control byte in " << text;
	}
}

TEST(GenerateJson, NumbersReadBackUnchanged)
{
	// Fixed notation is kept where it reads back as the same float: 123456.789f is really
	// 123456.7890625, and 123456.789062 leads back to it. For 1.2345e-5 six decimals would give
	// 0.000012, another number, so the exponent form is used. Infinity is written as 1e+39, which
	// lies above the largest float and so reads as infinity again.
	struct Case {
		float value;
		const char* text;
	} cases[] = {
		{1.0f, "1.000000"},
		{0.1f, "0.100000"},
		{-2.5f, "-2.500000"},
		{123456.789f, "123456.789062"},
		{3e9f, "3000000000.000000"},
		// Six decimals would lose these or would not fit 19 characters.
		{1e20f, "1.00000002e+20"},
		{1e-10f, "1.00000001e-10"},
		{1.5e-5f, "0.000015"},
		{1.2345e-5f, "1.2345e-05"},
		{-3.4028235e38f, "-3.40282347e+38"},
		{1.4e-45f, "1.40129846e-45"},
		// No JSON number is infinite or NaN.
		{std::numeric_limits<float>::infinity(), "1e+39"},
		{-std::numeric_limits<float>::infinity(), "-1e+39"},
		{std::numeric_limits<float>::quiet_NaN(), "null"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(write_float(c.value), c.text) << c.value;

	DynamicConfigValue v(heap());
	// Written as a subtraction because 2147483648 does not fit an int, so negating that literal
	// would not be an int expression.
	v.set_integer(-2147483647 - 1);
	EXPECT_EQ(write(v, generate_json::SINGLE_LINE), "-2147483648");

	// Any float bit pattern survives the trip through text; written and read as
	// one array, so the test builds one tree instead of thousands.
	std::mt19937 random(7);
	DynamicConfigValue all(heap());
	std::vector<float> floats;
	for (int i = 0; i < 5000; ++i) {
		unsigned bits = random();
		float f;
		memcpy(&f, &bits, 4);
		// A NaN would be written as null and never equals itself, so it cannot take part in the
		// comparison.
		if (std::isnan(f))
			continue;
		all.push() = f;
		floats.push_back(f);
	}
	// The reader takes only an object at the root, so the array needs a key in front of it.
	std::string text = "x = " + write(all, generate_json::SINGLE_LINE);
	DynamicConfigValue back(heap());
	ASSERT_EQ(sjson::parse(Buffer(text.data(), static_cast<unsigned>(text.size())), back), nullptr);
	const DynamicConfigValue& read = back["x"];
	ASSERT_EQ(read.size(), floats.size());
	for (unsigned i = 0; i < read.size(); ++i) {
		// Whole numbers in the int range come back as integers, which to_float_unsafe also
		// accepts.
		float f = read[i].to_float_unsafe();
		ASSERT_TRUE(f == floats[i]) << write_float(floats[i]) << " read as " << f;
	}
}

TEST(GenerateJson, EveryFormatParsesBackToTheSameTree)
{
	DynamicConfigValue v(heap());
	v["name"] = "line\nbreak \"quoted\" back\\slash tab\t cr\r \xE2\x82\xAC";
	v["int"] = -7;
	v["big"] = 2147483647;
	v["float"] = 0.1f;
	v["whole float"] = 3.0f;
	v["huge"] = 1e30f;
	v["tiny"] = 1e-30f;
	v["yes"] = true;
	v["none"].set_nil();
	v["data"].set_data("raw", 3);
	v["empty array"].set_empty_array();
	v["empty object"].set_empty_object();
	DynamicConfigValue& list = v["list"];
	list.push() = 1;
	list.push() = "two";
	list.push()["three"] = 3.25f;
	list.push().push().push() = false;
	v["with = and : in key"]["nested {braces}"] = "[brackets]";

	DynamicConfigValue expected(heap());
	// Only the copy is normalised; v itself must keep its float and data values for the writer.
	expected = v;
	normalise(expected);
	for (auto format : {generate_json::PRETTY, generate_json::PRETTY_CRLF, generate_json::SINGLE_LINE}) {
		std::string text = write(v, format);
		DynamicConfigValue back(heap());
		const char* error = sjson::parse(Buffer(text.data(), static_cast<unsigned>(text.size())), back);
		ASSERT_EQ(error, nullptr) << text;
		EXPECT_EQ(tree(back), tree(expected)) << format;
	}
	EXPECT_EQ(write(v, generate_json::SINGLE_LINE).find('\n'), std::string::npos);
}
