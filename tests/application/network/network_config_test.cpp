/*
 * Builds small network configurations as plain records, turns them into resource bytes with the
 * datagen writer and checks what the loader makes of them. One reference record serves nearly the
 * whole set: a test takes a fresh copy, edits a single detail and compares the outcome with that
 * of the unedited one. Loading goes either through the resource loader, which reports a refused
 * configuration as an error, or through the serializer and the checker directly, which hand the
 * reason back as text. What the loader returns lives on the heap and has to be released by the
 * test that asked for it. The last two tests leave loading aside and measure when a field counts
 * as changed and which bytes a copy then writes.
 */
#include "application/network/field_comparison.h"
#include "application/network/network_config.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/network_config_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace kelvaron {

namespace network_config_test_file {

using datagen::NetworkConfigRecord;


// Loads through the resource type's loader, as the resource manager does.
NetworkConfig* load(datagen::Bytes bytes)
{
	// Declared first, so it is destroyed last and covers the whole load, reports included.
	test::ScopedErrorContextStack contexts;
	// The bytes parameter belongs to this call and dies on return, while the configuration lives
	// on. Nothing in the result may therefore point into the input.
	SharedPtr<InputBuffer> buffer(heap().make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())),
	                              heap());
	InputArchive archive(buffer);
	return static_cast<NetworkConfig*>(
	    game_session_config::load(nullptr, IdString64("network/game"), archive, heap(), nullptr));
}

// Counterpart of load: it gives the configuration back to the heap it was loaded from. Call it
// once for each loaded configuration, and not for one declared as a local variable, which cleans
// up after itself.
void release(NetworkConfig* c) { game_session_config::destroy(nullptr, c, heap(), nullptr); }

// Reads without the loader's report: the problem, or "" for a usable one.
std::string problem(const datagen::Bytes& bytes)
{
	// The buffer is given a pointer and a size, so the copy is declared before it and stays alive
	// until the archive and the buffer are gone.
	datagen::Bytes copy = bytes;
	SharedPtr<InputBuffer> buffer(heap().make_new<MemoryInputBuffer>(copy.data(), static_cast<unsigned>(copy.size())),
	                              heap());
	InputArchive archive(buffer);
	NetworkConfig c(heap());
	const char* p = c.serialize(archive);
	// The checker runs only on a configuration that was read completely. Cut data is thus reported
	// as cut and does not show up as some broken index.
	if (!p)
		p = network_config::check(c);
	return p ? p : "";
}

// Parameters: 0 position, 1 health, 2 alive, 3 rotation, 4 path (5 positions),
// 5 speed, 6 name (string), 7 unit, 8 uid.
NetworkConfigRecord game()
{
	// Tests refer to parameters, objects and messages by their position in this record, so
	// reordering any list here changes what their edits hit.
	NetworkConfigRecord c;
	c.network_type = 1;
	c.reliable_send_buffer_size = 8192;
	c.reliable_receive_buffer_size = 4096;
	// Built as a float to get its range filled in, then turned into a vector. The range stays in
	// place and is read back later as the vector's min and max.
	datagen::NetParameterRecord position = datagen::net_float("position", -1000.0f, 1000.0f, 16);
	position.type = datagen::NET_VECTOR3;
	position.interpolated = 1;
	position.interpolation_threshold = 5.0f;
	position.tolerance = 0.01f;
	datagen::NetParameterRecord health{"health", datagen::NET_INT, 8};
	datagen::NetParameterRecord alive{"alive", datagen::NET_BOOL, 1};
	datagen::NetParameterRecord rotation{"rotation", datagen::NET_QUATERNION, 32};
	datagen::NetParameterRecord speed = datagen::net_float("speed", 0.0f, 10.0f, 8);
	datagen::NetParameterRecord name{"name", datagen::NET_STRING, 0};
	datagen::NetParameterRecord unit{"unit", datagen::NET_RESOURCE_ID, 64};
	datagen::NetParameterRecord uid{"uid", datagen::NET_UINT64, 64};
	// Nine entries make 9 the first free index. The refusal cases count on that: a field naming
	// parameter 9 must name nothing, and an array appended by a test must land on 9. A tenth entry
	// here would break both.
	c.parameters = {position, health, alive, rotation, datagen::net_array("path", 0, 5), speed, name, unit, uid};
	datagen::NetObjectRecord player;
	player.name = "player";
	player.priority = 2.0f;
	// Each field pairs its own name with a parameter index, and the order sets the layout: 12
	// bytes of position, 16 of rotation, 4 of alive, 64 of path and 8 of unit, 104 in all.
	player.fields = {{"position", 0}, {"rotation", 3}, {"alive", 2}, {"path", 4}, {"unit", 7}};
	datagen::NetObjectRecord crate;
	crate.name = "crate";
	crate.fields = {{"health", 1}, {"speed", 5}};
	// The bytes are little endian and follow the field order. The int 100 is 64 00 00 00 in hex
	// and the float 10 is 0x41200000, stored as 00 00 20 41.
	crate.defaults = {100, 0, 0, 0, 0, 0, 0x20, 0x41};  // health 100, speed 10
	// A type without fields is legal: it takes no data and must still be found by its name.
	datagen::NetObjectRecord marker;
	marker.name = "marker";
	c.objects = {player, crate, marker};
	// A row holds name, reliable, session bound, priority and parameter indices. Chat carries
	// parameters 6 and 1, the string and the health; ping carries none.
	c.messages = {{"chat", true, true, 1.0f, {6, 1}}, {"fire", false, false, 3.0f, {0}}, {"ping", false, false, 1.0f, {}}};
	return c;
}

// The caller owns the result and hands it to release.
NetworkConfig* load_game() { return load(datagen::network_config(game())); }

}  // namespace network_config_test_file

using namespace network_config_test_file;

TEST(NetworkConfig, a_written_configuration_loads_and_is_looked_up)
{
	NetworkConfig* c = load_game();
	EXPECT_EQ(CLIENT_SERVER, c->network_type);
	EXPECT_EQ(8192u, c->reliable_send_buffer_size);
	EXPECT_EQ(4096u, c->reliable_receive_buffer_size);
	ASSERT_EQ(9u, c->parameters.size());
	const Parameter& position = c->parameters[0];
	EXPECT_EQ(IdString32("position"), position.name);
	EXPECT_EQ(Parameter::VECTOR3_TYPE, position.type);
	EXPECT_EQ(16, position.bits);
	EXPECT_TRUE(position.interpolated);
	EXPECT_EQ(5.0f, position.interpolation_threshold);
	// These limits come from the range given to net_float and show that it survives the change of
	// type to a vector.
	EXPECT_EQ(-1000.0f, vector3_parameter(position).min);
	EXPECT_EQ(1000.0f, vector3_parameter(position).max);
	EXPECT_EQ(10.0f, float_parameter(c->parameters[5]).max);
	EXPECT_EQ(0u, array_parameter(c->parameters[4]).element);
	EXPECT_EQ(5u, array_parameter(c->parameters[4]).max_size);

	// Sizes: an array of 5 Vector3 takes 4 + 5 * 12 bytes.
	const unsigned sizes[] = {12, 4, 4, 16, 64, 4, 0, 8, 8};
	// The string is left out because asking for its size is an error, which another test covers.
	// Its 0 in the table is never compared.
	for (unsigned i = 0; i < 9; ++i)
		if (c->parameters[i].type != Parameter::STRING_TYPE)
			EXPECT_EQ(sizes[i], field_size(*c, c->parameters[i])) << i;

	ASSERT_EQ(3u, c->objects.size());
	// Objects come out in strictly rising id order, whatever order the record lists them in, so no
	// id occurs twice. An object's index in the record says nothing about its index here.
	for (unsigned i = 1; i < c->objects.size(); ++i)
		EXPECT_LT(c->objects[i - 1].id.id(), c->objects[i].id.id());
	const GameObjectConfig* player = lookup_game_object(c, IdString32("player"));
	ASSERT_NE(nullptr, player);
	EXPECT_EQ(2.0f, player->priority);
	// 12 + 16 + 4 + 64 + 8 bytes.
	EXPECT_EQ(104u, player->data_size);
	EXPECT_EQ(3u, field_index(*player, IdString32("path")));
	// Health is a parameter of this configuration but a field of the crate only. A name the type
	// does not have gives the largest 32-bit value, which callers must test for before using it as
	// an index.
	EXPECT_EQ(0xFFFFFFFFu, field_index(*player, IdString32("health")));
	// Running sums of the sizes before each field: the path starts at 12 + 16 + 4 = 32 and takes
	// 64 bytes, which puts the unit at 96.
	const unsigned offsets[] = {0, 12, 28, 32, 96};
	for (unsigned f = 0; f < 5; ++f)
		EXPECT_EQ(offsets[f], field_offset(*c, *player, f)) << f;
	EXPECT_STREQ("player", game_object_id_to_name(*c, IdString32("player")));
	// The position is worked out from the pointer, as sorting by id decides where the player ends
	// up.
	const unsigned player_index = static_cast<unsigned>(player - c->objects.begin());
	EXPECT_STREQ("player", game_object_index_to_name(*c, player_index));

	const GameObjectConfig* crate = lookup_game_object(c, IdString32("crate"));
	ASSERT_NE(nullptr, crate);
	int health = 0;
	float speed = 0.0f;
	// Default values are raw bytes, so they are copied into typed variables rather than read
	// through a cast pointer. Speed is field 1 and lies 4 bytes in, right after health.
	memcpy(&health, default_data(*c, *crate), 4);
	memcpy(&speed, default_data(*c, *crate) + field_offset(*c, *crate, 1), 4);
	EXPECT_EQ(100, health);
	EXPECT_EQ(10.0f, speed);
	const GameObjectConfig* marker = lookup_game_object(c, IdString32("marker"));
	ASSERT_NE(nullptr, marker);
	// With no fields the sum is 0, yet the lookup above still returned the type and not null.
	EXPECT_EQ(0u, marker->data_size);
	EXPECT_EQ(nullptr, lookup_game_object(c, IdString32("missing")));

	const Message* chat = lookup_message(c, IdString32("chat"));
	ASSERT_NE(nullptr, chat);
	EXPECT_STREQ("chat", chat->name);
	EXPECT_TRUE(chat->reliable);
	EXPECT_TRUE(chat->session_bound);
	ASSERT_EQ(2u, chat->parameters.size());
	EXPECT_EQ(6u, chat->parameters[0]);
	const Message* fire = lookup_message(c, IdString32("fire"));
	ASSERT_NE(nullptr, fire);
	EXPECT_FALSE(fire->reliable);
	EXPECT_EQ(3.0f, fire->priority);
	EXPECT_EQ(nullptr, lookup_message(c, IdString32("missing")));
	release(c);

	// A configuration with no tables at all must answer a lookup with null, the same as for an
	// unknown name.
	NetworkConfig empty(heap());
	EXPECT_EQ(nullptr, lookup_game_object(&empty, IdString32("player")));
	EXPECT_EQ(nullptr, lookup_message(&empty, IdString32("chat")));
}

TEST(NetworkConfig, the_hash_covers_what_peers_must_agree_on)
{
	// Takes the record through writer and loader, so the hash is that of a configuration as a
	// running peer would hold it. The hash is taken before the release, since it reads the tables.
	auto hash_of = [](const NetworkConfigRecord& r) {
		NetworkConfig* c = load(datagen::network_config(r));
		const uint64_t h = network_hash(*c);
		release(c);
		return h;
	};
	const uint64_t base = hash_of(game());
	// Two separate loads sit at different addresses. Equal hashes mean that neither addresses nor
	// leftover memory enter the result.
	EXPECT_EQ(base, hash_of(game()));

	// A row is one edit and whether it must move the hash. Rows marked false are settings in which
	// two peers may differ and still get equal hashes. In the field order row both fields are 4
	// bytes, so the data size stays 8 and the order alone makes the difference. A new setting in
	// the hash or out of it needs a row here.
	struct Change {
		const char* what;
		void (*apply)(NetworkConfigRecord&);
		bool changes;
	} changes[] = {
	    {"a field's bits", [](NetworkConfigRecord& r) { r.parameters[0].bits = 17; }, true},
	    {"an interpolation threshold", [](NetworkConfigRecord& r) { r.parameters[0].interpolation_threshold = 6; }, true},
	    {"a tolerance", [](NetworkConfigRecord& r) { r.parameters[1].tolerance = 1; }, true},
	    {"the network type", [](NetworkConfigRecord& r) { r.network_type = 0; }, true},
	    {"a default value", [](NetworkConfigRecord& r) { r.objects[1].defaults[0] = 99; }, true},
	    {"a field order", [](NetworkConfigRecord& r) { std::swap(r.objects[1].fields[0], r.objects[1].fields[1]); }, true},
	    {"a message parameter", [](NetworkConfigRecord& r) { r.messages[1].parameters = {1}; }, true},
	    {"an object type without fields", [](NetworkConfigRecord& r) { r.objects.push_back({"another"}); }, true},
	    {"a message priority", [](NetworkConfigRecord& r) { r.messages[0].priority = 9; }, false},
	    {"a message's channel", [](NetworkConfigRecord& r) { r.messages[0].reliable = false; }, false},
	    {"a message's session binding", [](NetworkConfigRecord& r) { r.messages[0].session_bound = false; }, false},
	    {"a type's priority", [](NetworkConfigRecord& r) { r.objects[0].priority = 9; }, false},
	    {"a type's update rate", [](NetworkConfigRecord& r) { r.objects[0].update_rate = 9; }, false},
	    {"the buffer sizes", [](NetworkConfigRecord& r) { r.reliable_send_buffer_size = 1; }, false},
	};
	for (const Change& c : changes) {
		// A fresh record for each row keeps the edits from adding up.
		NetworkConfigRecord r = game();
		c.apply(r);
		EXPECT_EQ(c.changes, hash_of(r) != base) << c.what;
	}

	// An empty configuration hashes its network type alone, with the fixed seed.
	NetworkConfig empty(heap());
	const uint32_t type = 0;
	EXPECT_EQ(datagen::murmur_hash_64(&type, 4, NETWORK_HASH_SEED), network_hash(empty));
	// Pinned as a number because another seed would change every hash, and peers with equal
	// configurations would then disagree.
	EXPECT_EQ(0x4E43u, NETWORK_HASH_SEED);
}

TEST(NetworkConfig, broken_configurations_are_refused_with_the_reason)
{
	// A row damages one thing in an otherwise valid record and names the exact text expected.
	// Where an edit upsets more than one rule, the text also fixes which rule is reported.
	struct Broken {
		const char* what;
		void (*apply)(NetworkConfigRecord&);
		const char* problem;
	} cases[] = {
	    {"an array that holds itself", [](NetworkConfigRecord& r) { r.parameters[4].data0 = 4; },
	     "an array parameter contains itself"},
	    {"two arrays holding each other",
	     [](NetworkConfigRecord& r) {
		     // Path now holds parameter 9, which is the array appended on the next line, and that
		     // one holds path at index 4. Following the elements goes 4, 9, 4 and never reaches a
		     // plain type.
		     r.parameters[4].data0 = 9;
		     r.parameters.push_back(datagen::net_array("loop", 4, 2));
		     // A data size of 0 does not fit the player's fields either, but the loop has to be
		     // the problem reported: a sum of sizes means nothing while one of them has no end.
		     r.objects[0].data_size = 0;
	     },
	     "an array parameter contains itself"},
	    {"an array of nothing", [](NetworkConfigRecord& r) { r.parameters[4].data0 = 40; },
	     "an array parameter names no parameter"},
	    {"an array past 32 bits",
	     [](NetworkConfigRecord& r) {
		     // 4294967295 elements of 12 bytes plus the count make 51539607544 bytes. Kept in 32
		     // bits the size would wrap to a small number and could pass as a valid one.
		     r.parameters[4].data1 = 0xFFFFFFFFu;
		     r.objects[0].defaults = {0};
	     },
	     "an array parameter larger than 32 bits count"},
	    {"an unknown type", [](NetworkConfigRecord& r) { r.parameters[8].type = 9; }, "a parameter of an unknown type"},
	    {"a field of nothing", [](NetworkConfigRecord& r) { r.objects[1].fields[1].parameter = 9; },
	     "a field names no parameter"},
	    {"a string field", [](NetworkConfigRecord& r) { r.objects[1].fields[1].parameter = 6; },
	     "a field of a type without a size"},
	    {"a data size too large", [](NetworkConfigRecord& r) { r.objects[1].data_size = 12; },
	     "an object type whose data size is not the sum of its fields"},
	    {"defaults past the values", [](NetworkConfigRecord& r) { r.objects[1].default_data_offset = 200; },
	     "an object type whose defaults lie past the default values"},
	    {"a name offset past the names", [](NetworkConfigRecord& r) { r.objects[1].name_offset = 400; },
	     "an object name offset past the names"},
	    {"33 fields",
	     [](NetworkConfigRecord& r) {
		     // The crate has 2 fields already, so 31 more make 33, one above the limit.
		     for (int i = 0; i < 31; ++i)
			     r.objects[1].fields.push_back({"f" + std::to_string(i), 1});
	     },
	     "an object type with more than 32 fields"},
	    {"a message parameter of nothing", [](NetworkConfigRecord& r) { r.messages[0].parameters = {6, 50}; },
	     "a message parameter names no parameter"},
	    {"a message name without terminator", [](NetworkConfigRecord& r) { r.messages[2].name = std::string(64, 'p'); },
	     "a message name without its terminator"},
	    {"an unknown network type", [](NetworkConfigRecord& r) { r.network_type = 2; }, "an unknown network type"},
	    {"a flag that is no bool", [](NetworkConfigRecord& r) { r.parameters[0].interpolated = 2; },
	     "a bool that is neither 0 nor 1"},
	    // 150 ids of 64 bits, each after a pad: more than a reliable message holds.
	    {"an object too large to migrate whole",
	     [](NetworkConfigRecord& r) {
		     // The new array gets index 9, named by the field below, and its elements are the
		     // 64-bit uid at index 8. The ids alone are 150 * 8 = 1200 bytes, above the 1142 of a
		     // reliable message before any padding is added.
		     r.parameters.push_back(datagen::net_array("ids", 8, 150));
		     r.objects[1].fields.push_back({"ids", 9});
		     // The 8 default bytes covered health and speed only, not the block with the array
		     // added.
		     r.objects[1].defaults = {};
	     },
	     "an object type whose whole data does not fit a reliable message of 1142 bytes"},
	};
	// The unedited record must pass. Otherwise a row below could get its text from a fault in the
	// record and not from its own edit.
	EXPECT_EQ("", problem(datagen::network_config(game())));
	// 120 ids still fit.
	NetworkConfigRecord fits = game();
	// 120 ids are 960 bytes. Even with 7 bits of padding before each one they come to 1065, still
	// under 1142.
	fits.parameters.push_back(datagen::net_array("ids", 8, 120));
	fits.objects[1].fields.push_back({"ids", 9});
	fits.objects[1].defaults = {};
	EXPECT_EQ("", problem(datagen::network_config(fits)));
	for (const Broken& b : cases) {
		NetworkConfigRecord r = game();
		b.apply(r);
		// The text returned is a std::string, so this compares characters and not pointers.
		EXPECT_EQ(b.problem, problem(datagen::network_config(r))) << b.what;
	}

	// Counts and tables that run past the data.
	const datagen::Bytes whole = datagen::network_config(game());
	// Starts at 4 because input with no bytes has an error text of its own, checked at the end.
	// Steps of 7 make the cuts fall at changing places inside the 4-byte values.
	for (size_t cut = 4; cut < whole.size(); cut += 7) {
		datagen::Bytes b(whole.begin(), whole.begin() + static_cast<long>(cut));
		EXPECT_EQ("the data ends inside its tables", problem(b)) << cut;
	}
	datagen::Bytes counted = whole;
	// The count becomes 4294967295. It has to be held against the bytes that remain before any
	// table of that size is made or read.
	for (int i = 0; i < 4; ++i)
		counted[16 + i] = 0xFF;  // the parameter count
	EXPECT_EQ("the data ends inside its tables", problem(counted));
	EXPECT_EQ("the data ends before its version", problem({}));
}

TEST(NetworkConfigDeathTest, a_refused_configuration_is_a_clear_error_and_stands_empty)
{
	NetworkConfigRecord r = game();
	r.parameters[4].data0 = 4;
	// In the fast style the child process is forked and runs the statement at once, without
	// starting the test program again from the top. Each expected exit ends the child only, and
	// this process carries on.
	GTEST_FLAG_SET(death_test_style, "fast");
	EXPECT_EXIT(load(datagen::network_config(r)), testing::ExitedWithCode(1),
	            "Network configuration refused: an array parameter contains itself");
	NetworkConfigRecord old = game();
	// The version is refused on both sides of 30: 29 here and 31 further down.
	old.version = 29;
	EXPECT_EXIT(load(datagen::network_config(old)), testing::ExitedWithCode(1),
	            "expected resource version 30, but found 29\\. Try update your data-compiler\\.");

	// Under reports that return, each broken one loads as the empty configuration.
	auto load_all = [] {
		// Holds for the rest of this lambda, so a refusal returns to the caller instead of ending
		// the process and load hands back a configuration that can be inspected.
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		NetworkConfigRecord a = game();
		a.parameters[4].data0 = 4;
		NetworkConfigRecord b = game();
		b.version = 31;
		datagen::Bytes cut = datagen::network_config(game());
		// Three bytes short, so the input ends inside its last value.
		cut.resize(cut.size() - 3);
		unsigned empty = 0;
		for (const datagen::Bytes& bytes : {datagen::network_config(a), datagen::network_config(b), cut}) {
			NetworkConfig* c = load(bytes);
			// The combined condition adds 1 only if all three tables are empty; a configuration
			// left half filled adds 0. It must still be releasable like a normal one.
			empty += c->parameters.empty() && c->objects.empty() && c->messages.empty();
			release(c);
		}
		// The lambda runs in a child process, whose variables the test cannot see. The count goes
		// out through stderr and the verdict through the exit code.
		fprintf(stderr, "empty %u of 3\n", empty);
		_exit(empty == 3 ? 0 : 1);
	};
	EXPECT_EXIT(load_all(), testing::ExitedWithCode(0), "empty 3 of 3");
}

TEST(NetworkConfigDeathTest, unknown_names_are_assertions)
{
	GTEST_FLAG_SET(death_test_style, "fast");
	NetworkConfig* c = load_game();
	// The id is given as a number, not made from a name, so that the hex value in the message is
	// known.
	EXPECT_EXIT(game_object_id_to_name(*c, IdString32(0x1234u)), testing::ExitedWithCode(1),
	            "Assertion failed: goc\n\nTrying to lookup game object name using invalid id 0x00001234");
	// Three objects have the indices 0 to 2, so 3 is the first one out of range.
	EXPECT_EXIT(game_object_index_to_name(*c, 3), testing::ExitedWithCode(1), "Game object index out of range: 3");
	NetworkConfig empty(heap());
	Parameter string;
	string.type = Parameter::STRING_TYPE;
	EXPECT_EXIT(field_size(empty, string), testing::ExitedWithCode(1), "Cannot determine field size for parameter 5");
	EXPECT_EXIT(has_changed(empty, string, "", ""), testing::ExitedWithCode(1), "Unknown parameter type");
	// An array that holds itself, in a configuration made by hand (a loaded one
	// is refused): the size is reported as unknown instead of recursing.
	NetworkConfig hand_made(heap());
	Parameter self;
	self.type = Parameter::ARRAY_TYPE;
	// For an array data[0] is the element's parameter index and data[1] the number of slots. The
	// push below puts this array at index 0, which makes it its own element.
	self.data[0] = 0;
	self.data[1] = 2;
	hand_made.parameters.push_back(self);
	EXPECT_EXIT(field_size(hand_made, hand_made.parameters[0]), testing::ExitedWithCode(1),
	            "Cannot determine field size for parameter 8");
	release(c);
}

TEST(FieldComparison, changes_are_measured_per_type_against_the_tolerance)
{
	// Gives a value's bytes exactly as they lie in memory. The literal's type sets the length: 2
	// gives four bytes and 7ull gives eight, so operands must be written in the type the field
	// has.
	auto bytes = [](auto v) {
		std::string s(sizeof(v), '\0');
		memcpy(s.data(), &v, sizeof(v));
		return s;
	};
	// A field has changed only if its distance is greater than the tolerance. The ints 5 and 8 are
	// 3 apart, which counts at tolerance 2 and not at 3. The vector (3, 4, 0) has length 5, which
	// counts at 4.9 and not at 5. The outermost ints are 4294967295 apart, more than an int can
	// hold.
	struct Case {
		const char* what;
		uint8_t type;
		float tolerance;
		std::string a, b;
		bool changed;
	} cases[] = {
	    {"bools compare their lowest bit", Parameter::BOOL_TYPE, 0.0f, bytes(2), bytes(0), false},
	    {"bools 1 and 3 are equal", Parameter::BOOL_TYPE, 0.0f, bytes(1), bytes(3), false},
	    {"bools 1 and 0 differ whatever the tolerance", Parameter::BOOL_TYPE, 1e30f, bytes(1), bytes(0), true},
	    {"ints by their difference", Parameter::INT_TYPE, 2.0f, bytes(5), bytes(8), true},
	    {"ints within tolerance", Parameter::INT_TYPE, 3.0f, bytes(5), bytes(8), false},
	    {"ints far apart", Parameter::INT_TYPE, 0.0f, bytes(INT32_MIN), bytes(INT32_MAX), true},
	    {"floats", Parameter::FLOAT_TYPE, 0.5f, bytes(1.0f), bytes(1.6f), true},
	    {"vectors by length", Parameter::VECTOR3_TYPE, 5.0f, bytes(Vector3{0, 0, 0}), bytes(Vector3{3, 4, 0}), false},
	    {"vectors beyond", Parameter::VECTOR3_TYPE, 4.9f, bytes(Vector3{0, 0, 0}), bytes(Vector3{3, 4, 0}), true},
	    {"q and -q are the same", Parameter::QUATERNION_TYPE, 0.0f, bytes(Quaternion{0.5f, 0.5f, 0.5f, 0.5f}),
	     bytes(Quaternion{-0.5f, -0.5f, -0.5f, -0.5f}), false},
	    {"quaternions 0.1 apart", Parameter::QUATERNION_TYPE, 0.05f, bytes(Quaternion{0, 0, 0, 1}),
	     bytes(Quaternion{0, 0, 0.1f, 0.995f}), true},
	    {"u64 by difference", Parameter::UINT_64_TYPE, 0.0f, bytes(~0ull), bytes(0ull), true},
	    {"resource ids equal", Parameter::RESOURCE_ID_TYPE, 0.0f, bytes(7ull), bytes(7ull), false},
	};
	// Empty is enough here: these types carry their meaning in themselves, while an array would
	// need to look up its element.
	NetworkConfig empty(heap());
	for (const Case& c : cases) {
		Parameter p;
		p.type = c.type;
		p.tolerance = c.tolerance;
		EXPECT_EQ(c.changed, has_changed(empty, p, c.a.data(), c.b.data())) << c.what;
		std::string dst = c.a;
		// The copy must report a change exactly when the plain comparison does.
		EXPECT_EQ(c.changed, set_field(empty, p, dst.data(), c.b.data())) << c.what;
		// Bools are left out because their copy keeps only the lowest bit, so the four bytes need
		// not match the source afterwards.
		if (c.changed && c.type != Parameter::BOOL_TYPE)
			EXPECT_EQ(c.b, dst) << c.what;
	}

	// The bool copy writes one byte, the source's lowest bit.
	char dst[4] = {0, 9, 9, 9};
	const char src[4] = {3, 0, 0, 0};
	// 3 has its lowest bit set and 0 does not, so this is a change, and what gets stored is 1 and
	// not 3.
	EXPECT_TRUE(update_field<bool>(dst, src, 0.0f));
	EXPECT_EQ(1, dst[0]);
	EXPECT_EQ(9, dst[1]);
	// Both sides are the same bytes. A distance of 0 is not above a tolerance of 0, so unchanged
	// fields stay quiet even without any tolerance.
	EXPECT_FALSE(field_is_updated<float>(reinterpret_cast<const char*>(&src), reinterpret_cast<const char*>(&src), 0.0f));
	EXPECT_FLOAT_EQ(0.0f, field_error(Quaternion{0, 0, 0, 1}, Quaternion{0, 0, 0, -1}));
	// Two different bools are the largest finite float apart, which is above any tolerance a
	// configuration would normally set.
	EXPECT_FLOAT_EQ(3.40282347e38f, field_error(true, false));
}

TEST(FieldComparison, arrays_compare_counts_exactly_and_then_the_first_elements)
{
	NetworkConfig* c = load_game();
	// path: up to 5 positions, each with tolerance 0.01.
	const Parameter& path = c->parameters[4];
	// Mirrors the path field in memory: a 4-byte count, then 5 slots of 12 bytes, 64 in total. If
	// the slots of path in the reference record change, this has to follow.
	struct Block {
		uint32_t count;
		Vector3 items[5];
	};
	Block a{2, {{0, 0, 0}, {1, 1, 1}, {7, 7, 7}, {0, 0, 0}, {0, 0, 0}}};
	Block b = a;
	EXPECT_FALSE(has_changed(*c, path, reinterpret_cast<char*>(&a), reinterpret_cast<char*>(&b)));
	b.items[2] = Vector3{9, 9, 9};  // beyond the count
	EXPECT_FALSE(has_changed(*c, path, reinterpret_cast<char*>(&a), reinterpret_cast<char*>(&b)));
	b.items[1].x = 1.005f;  // within the element's tolerance
	EXPECT_FALSE(has_changed(*c, path, reinterpret_cast<char*>(&a), reinterpret_cast<char*>(&b)));
	b.items[1].x = 1.5f;
	EXPECT_TRUE(has_changed(*c, path, reinterpret_cast<char*>(&a), reinterpret_cast<char*>(&b)));
	// The third element was there all along and equals the one in a; only the count differs, and
	// that alone is a change.
	Block grown = a;
	grown.count = 3;
	EXPECT_TRUE(has_changed(*c, path, reinterpret_cast<char*>(&a), reinterpret_cast<char*>(&grown)));

	// set_field copies every changed element, not only the first.
	Block src{3, {{5, 0, 0}, {1, 1, 1}, {6, 0, 0}, {8, 8, 8}, {0, 0, 0}}};
	Block dst = a;
	EXPECT_TRUE(set_field(*c, path, reinterpret_cast<char*>(&dst), reinterpret_cast<char*>(&src)));
	EXPECT_EQ(3u, dst.count);
	EXPECT_EQ(5.0f, dst.items[0].x);
	EXPECT_EQ(6.0f, dst.items[2].x);
	EXPECT_EQ(0.0f, dst.items[3].x);  // beyond the count: untouched
	// A second copy finds nothing left to do. The 8s in slot 3 still differ but lie beyond the
	// count of 3.
	EXPECT_FALSE(set_field(*c, path, reinterpret_cast<char*>(&dst), reinterpret_cast<char*>(&src)));

	// A count beyond the slots reads no slot past the field.
	Block wild = a;
	// Taken at its word this count would reach 12000000 bytes, while the slots hold 60.
	wild.count = 1000000;
	EXPECT_TRUE(has_changed(*c, path, reinterpret_cast<char*>(&a), reinterpret_cast<char*>(&wild)));
	Block copy = a;
	EXPECT_TRUE(set_field(*c, path, reinterpret_cast<char*>(&copy), reinterpret_cast<char*>(&wild)));

	// A field of an object's block, by index.
	const GameObjectConfig* player = lookup_game_object(c, IdString32("player"));
	// As large as the player's data size, because the field is addressed by its offset inside the
	// whole block.
	char data[104] = {};
	const Vector3 moved{1, 2, 3};
	EXPECT_TRUE(set_field(*c, *player, 0, data, reinterpret_cast<const char*>(&moved)));
	Vector3 stored;
	memcpy(&stored, data, 12);
	EXPECT_EQ(2.0f, stored.y);
	release(c);
}

}  // namespace kelvaron
