/*
 * Checks that Lua values survive being written to a byte record and read back, and that bad values
 * and bad records end in Lua errors. Values travel through Lua globals: one helper evaluates an
 * expression into "to_serialize" and returns its record, another decodes a record into "decoded",
 * which the tests then inspect with Lua expressions. Errors raised inside protected_run come back
 * as text, empty on success. Malformed records are assembled by hand from 32-bit words behind a
 * 16-byte header. The last test converts configuration data to Lua tables directly, without a
 * record.
 */
#include "application/script/utility/value_serializer.h"

#include "application/script/lua_environment.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/make_const_config.h"
#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

namespace kelvaron {
namespace {

using test::LuaTestEnvironment;

// The whole record, header included, as the Script module hands it to Lua.
std::string serialize_expression(LuaTestEnvironment& t, const char* expression, std::string* error = nullptr)
{
	std::string out;
	std::string code = std::string("to_serialize = ") + expression;
	EXPECT_EQ("", t.run(code.c_str()));
	std::string e = t.protected_run([&](lua_State* L) {
		lua_getglobal(L, "to_serialize");
		LuaStack s(L);
		unsigned size = 0;
		// Serializes the value on top of the stack. The block comes from the allocator passed in
		// and belongs to the caller, and size receives its full length, header included. On a Lua
		// error the lines below are skipped, so out stays empty.
		ScriptData* data = value_serializer::serialize(s, memory_globals::default_allocator(), size);
		out.assign(reinterpret_cast<const char*>(data), size);
		memory_globals::default_allocator().deallocate(data);
	});
	lua_settop(t.L, 0);
	// A caller that passes no error pointer sees a failure only as an empty record.
	if (error)
		*error = e;
	return out;
}

// Decodes a record into the global "decoded"; the error text or "".
std::string deserialize_into_global(LuaTestEnvironment& t, const std::string& record)
{
	// The record is read from 16-aligned memory, as a Lua string's bytes would lie.
	std::vector<double> aligned(record.size() / 8 + 2);
	memcpy(aligned.data(), record.data(), record.size());
	return t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		value_serializer::deserialize(s, reinterpret_cast<const ScriptData*>(aligned.data()),
		                              static_cast<unsigned>(record.size()));
		// Not reached when decoding raises an error, so "decoded" then keeps the value of the last
		// successful record.
		lua_setglobal(L, "decoded");
	});
}

std::string hex(const std::string& bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	// The bytes must be unsigned: a negative char shifted right would index before the digits.
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

// Pins the exact bytes, which a round trip cannot do: a layout change made to writer and reader
// alike would pass there. The first header word counts the stream without the header; 'ab' takes
// two words and two letters, ten bytes, hence 0a. The words are expected low byte first.
TEST(ValueSerializer, GoldenRecords)
{
	LuaTestEnvironment t;
	struct Case {
		const char* expression;
		const char* record;
	};
	Case cases[] = {
	    {"{}", "08000000000000000100000000000000"
	           "0000000001000000"},
	    {"1", "10000000000000000100000000000000"
	          "09000000" "00000000" "000000000000f03f"},
	    {"{a = true}", "19000000000000000100000000000000"
	                   "00000000040000000100000003000000010000006101000000"},
	    {"'ab'", "0a000000000000000100000000000000"
	             "0300000002000000"
	             "6162"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.record, hex(serialize_expression(t, c.expression))) << c.expression;
}

TEST(ValueSerializer, TablesRoundTrip)
{
	LuaTestEnvironment t;
	// Mixes array and named fields, a gap, a table and a boolean as keys, and a string with a zero
	// byte inside, which survives only if the stored length is used and not a terminator.
	t.run("original = { 1, 2.5, 'three', { nested = { deeper = true, [4] = 'x\\0y' } }, flag = false,"
	      " [10] = -7, [{ 'table key' }] = 'v', [true] = 1 }");
	std::string record = serialize_expression(t, "original");
	ASSERT_EQ("", deserialize_into_global(t, record));
	// gsub turns the zero byte into a visible backslash and 0, so that the comparison as text does
	// not stop there.
	EXPECT_EQ("1 2.5 three true x\\0y false -7 1", t.eval("decoded[1] .. ' ' .. decoded[2] .. ' ' .. decoded[3] .. ' ' .."
	                                                       " tostring(decoded[4].nested.deeper) .. ' ' .."
	                                                       " decoded[4].nested[4]:gsub('%z', '\\\\0') .. ' ' .."
	                                                       " tostring(decoded.flag) .. ' ' .. decoded[10] .. ' ' .. decoded[true]"));
	// A table key is found by identity, and the decoded key is a new table, so the entry has to be
	// searched for with pairs.
	EXPECT_EQ("v", t.eval("(function() for k, v in pairs(decoded) do if type(k) == 'table' then return k[1] == 'table key' and v end end end)()"));
	// A table reached twice is written twice.
	t.run("shared = { 1 } twice = { a = shared, b = shared }");
	// The sharing is lost but not the content: a and b come back as separate tables, each holding
	// 1.
	ASSERT_EQ("", deserialize_into_global(t, serialize_expression(t, "twice")));
	EXPECT_EQ("false 1", t.eval("tostring(decoded.a == decoded.b) .. ' ' .. decoded.b[1]"));
}

TEST(ValueSerializer, MathValuesAndBoxes)
{
	LuaTestEnvironment t;
	t.env->add_module_function("Vector3Box", "x", [](lua_State* L) {
		lua_pushnumber(L, static_cast<const float*>(lua_touserdata(L, 1))[0]);
		return 1;
	});
	// Element 15 is the last of the sixteen, and 1 in an identity matrix, so a box copied short
	// would show here.
	t.env->add_module_function("Matrix4x4Box", "m", [](lua_State* L) {
		lua_pushnumber(L, static_cast<const float*>(lua_touserdata(L, 1))[15]);
		return 1;
	});
	std::string record;
	std::string error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		int table = s.push_new_table();
		s.push_vector3(vector3(1, 2, 3));
		s.set_table_field(table, "v");
		s.push_matrix4x4(matrix4x4_identity());
		s.set_table_field(table, "m");
		// The boxes hold plain float arrays tagged with a type name. x() and m() above are looked
		// up on the decoded boxes by that name, so the test also covers that the type comes back.
		float box[3] = {4, 5, 6};
		s.push_float_array(box, 3, "Vector3Box");
		s.set_table_field(table, "vb");
		s.push_float_array(matrix4x4_identity().v, 16, "Matrix4x4Box");
		s.set_table_field(table, "mb");
		unsigned size = 0;
		ScriptData* data = value_serializer::serialize(s, memory_globals::default_allocator(), size);
		record.assign(reinterpret_cast<const char*>(data), size);
		memory_globals::default_allocator().deallocate(data);
	});
	ASSERT_EQ("", error);
	ASSERT_EQ("", deserialize_into_global(t, record));
	t.env->add_global_function("vector_y", [](lua_State* L) {
		LuaStack s(L);
		s.push_float(s.get_vector3(1)->y);
		return 1;
	});
	EXPECT_EQ("2", t.eval("vector_y(decoded.v)"));
	EXPECT_EQ("4 1", t.eval("decoded.vb:x() .. ' ' .. decoded.mb:m()"));
	EXPECT_EQ("userdata", t.eval("type(decoded.m)"));
}

TEST(ValueSerializer, UnsupportedAndCyclicValuesAreRefused)
{
	LuaTestEnvironment t;
	const char* unsupported = "Unsupported type serialized. Table, number, string, bool, Vector3, Vector3Box, "
	                          "Matrix4x4 and Matrix4x4Box is supported.";
	// The function appears as a value, as a key, and after a nested table is already written, so
	// refusal is tested in the middle of a record too.
	const char* cases[] = {"nil", "{ f = print }", "{ [print] = 1 }", "coroutine.create(print)", "{ { {}, print } }"};
	for (const char* c : cases) {
		std::string error;
		serialize_expression(t, c, &error);
		EXPECT_NE(std::string::npos, error.find(unsupported)) << c << ": " << error;
	}
	std::string error;
	// Only a table that contains itself is cyclic; one that is merely reached twice is accepted,
	// as the round trip test shows.
	t.run("loop = { child = {} } loop.child.parent = loop");
	serialize_expression(t, "loop", &error);
	EXPECT_NE(std::string::npos, error.find("Cyclic table serialized")) << error;
	// A chain of 1000 tables without a cycle gets an error of its own.
	t.run("deep = {} local d = deep for i = 1, 1000 do d.next = {} d = d.next end");
	serialize_expression(t, "deep", &error);
	EXPECT_NE(std::string::npos, error.find("Table nested too deeply to serialize")) << error;
	// Quaternions are refused although the other math values are supported. They need this
	// separate run because the value is pushed natively instead of coming from an expression.
	std::string q = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		s.push_quaternion(quaternion(0, 0, 0, 1));
		unsigned size = 0;
		value_serializer::serialize(s, memory_globals::default_allocator(), size);
	});
	EXPECT_NE(std::string::npos, q.find(unsupported)) << q;
}

// Puts a header in front of a stream. By default the size word is the stream's true length;
// another size makes the header lie. The parameter is a long long so that 0xFFFFFFF8 arrives as a
// large positive number and is not mistaken for the default -1.
std::string record_with(const std::string& stream, unsigned type = 0, unsigned version = 1, long long size = -1)
{
	unsigned header[4] = {size < 0 ? static_cast<unsigned>(stream.size()) : static_cast<unsigned>(size), type, version, 0};
	return std::string(reinterpret_cast<const char*>(header), 16) + stream;
}

std::string words(std::initializer_list<unsigned> ws)
{
	std::string out;
	for (unsigned w : ws)
		out.append(reinterpret_cast<const char*>(&w), 4);
	return out;
}

TEST(ValueSerializer, BadRecordsAreLuaErrors)
{
	LuaTestEnvironment t;
	struct Case {
		std::string record;
		const char* error;
	};
	float f = 2.5f;
	// The truncated streams stop after a type word, inside an open table, and in a string that
	// announces 100 bytes but has 2. Size 0xFFFFFFF8 plus the 16 header bytes wraps to 8 in 32
	// bits, so a check on that sum would let it through. Bytes after the announced stream, as in
	// "pad", are accepted.
	std::vector<Case> cases = {
	    {std::string(16, '\0'), "Bad serialized data"},
	    {record_with(words({4, 1}), 1), "Bad type for serialized data"},
	    {record_with(words({4, 1}), 0, 2), "Bad version for serialized data"},
	    {record_with(words({4})), "Unexpected end of stream"},
	    {record_with(words({0, 4, 1})), "Unexpected end of stream"},
	    {record_with(words({3, 100}) + "ab"), "Unexpected end of stream"},
	    {record_with(words({77})), "Unexpected datatype 77 in stream"},
	    {record_with(words({1})), "Unexpected datatype 1 in stream"},
	    // A header that announces more stream than the record holds is refused whole.
	    {record_with(words({4, 1}), 0, 1, 4000), "Bad serialized data"},
	    {record_with(words({0, 4, 1}), 0, 1, 4000), "Bad serialized data"},
	    {record_with(words({4, 1}), 0, 1, 0xFFFFFFF8u), "Bad serialized data"},
	    {record_with(words({4, 1}) + "pad", 0, 1, 8), ""},
	    {record_with(words({2}) + std::string(reinterpret_cast<const char*>(&f), 4)), ""},
	};
	std::string nested;
	for (int i = 0; i < 200; ++i)
		nested += words({0});
	// Opens 200 tables and closes none. The depth error must come before the reader gets to the
	// end of the stream, which would give a different message.
	cases.push_back({record_with(nested), "Serialized data nested too deeply"});
	for (const Case& c : cases) {
		std::string error = deserialize_into_global(t, c.record);
		if (!*c.error)
			EXPECT_EQ("", error) << hex(c.record);
		else
			EXPECT_NE(std::string::npos, error.find(c.error)) << hex(c.record) << ": " << error;
	}
	// The nested record ran last but failed, so this is still the value of the case before it.
	EXPECT_EQ("2.5", t.eval("decoded"));

	std::string good = record_with(words({4, 1}));
	std::vector<double> aligned(8);
	memcpy(aligned.data(), good.data(), good.size());
	LuaStack s(t.L);
	// can_deserialize answers with a bool where deserialize would raise. The record is 16 bytes of
	// header and 8 of stream: 24 suffices, while 16 leaves the announced stream outside.
	EXPECT_TRUE(value_serializer::can_deserialize(s, reinterpret_cast<const ScriptData*>(aligned.data()), 24));
	EXPECT_FALSE(value_serializer::can_deserialize(s, reinterpret_cast<const ScriptData*>(aligned.data()), 16));
	reinterpret_cast<ScriptData*>(aligned.data())->version = 2;
	EXPECT_FALSE(value_serializer::can_deserialize(s, reinterpret_cast<const ScriptData*>(aligned.data()), 24));
}

TEST(ValueSerializer, ConfigurationItemsReachLuaAsTables)
{
	LuaTestEnvironment t;
	DynamicConfigValue v(memory_globals::default_allocator());
	// 2^24 + 1, the smallest positive integer a 32-bit float cannot hold; passing through one
	// would give 16777216.
	v["big"].set_integer(16777217);
	v["name"].set_string("box");
	v["list"].push().set_float(1.5f);
	v["list"].push().set_integer(2);
	v["flag"].set_true();
	v["nothing"].set_nil();
	Buffer blob = make_const_config::make_const_config(memory_globals::default_allocator(), v, false);
	std::string error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		// Reads the items in place from the blob, which therefore must live until the conversion
		// is over.
		value_serializer::unserialize_value(ConstConfigItem(*reinterpret_cast<const ConstConfigRoot*>(blob.p)), s);
		lua_setglobal(L, "settings");
	});
	// Freed before the settings are read, so the Lua table has to own its strings and numbers by
	// now.
	memory_globals::default_allocator().deallocate(blob.p);
	ASSERT_EQ("", error);
	EXPECT_EQ("16777216 box 1.5 true 2", t.eval("string.format('%d', settings.big) .. ' ' .. settings.name .. ' ' .."
	                                           " settings.list[1] .. ' ' .. tostring(settings.flag) .. ' ' .. #settings.list"));
}

}  // namespace
}  // namespace kelvaron
