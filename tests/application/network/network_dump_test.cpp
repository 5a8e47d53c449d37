/*
 * Writes network dump chunks and configuration sections into memory and compares them byte for
 * byte with fixed hex and with a second writer from datagen that shares the layout but not the
 * code. The way back is covered too: a restored configuration is held against the one it was
 * dumped from, and damaged or foreign sections must be refused with an exact text. A dump opens
 * with a 24-byte header followed directly by the configuration, so tests that need only the
 * section skip those 24 bytes. One recorded configuration is the base throughout, and tests edit
 * copies of it.
 */
#include "application/network/network_config.h"
#include "application/network/network_dump.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/output_archive.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/network_config_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

namespace kelvaron {

namespace network_dump_test_file {

// What a writer puts into an archive, as bytes.
datagen::Bytes written(const std::function<void(OutputArchive&)>& write)
{
	// Runs a write function against a memory buffer and copies out what arrived there. The shared
	// pointer keeps the buffer alive after the archive is gone.
	SharedPtr<OutputBuffer> buffer(heap().make_new<MemoryOutputBuffer>(heap()), heap());
	{
		// The inner scope ends the archive before the buffer is flushed and measured, so nothing
		// is written after the size is taken.
		OutputArchive archive(buffer);
		write(archive);
	}
	// The cast is valid because the buffer was made as a memory buffer just above. The size has to
	// be read after the flush.
	auto* memory = static_cast<MemoryOutputBuffer*>(buffer.get());
	memory->flush();
	datagen::Bytes bytes(static_cast<size_t>(memory->stored_size()));
	memory->read(bytes.data(), bytes.size());
	return bytes;
}

// An archive over bytes that outlive it.
struct Reading {
	// The order of these members matters. They are initialised from top to bottom, and the buffer
	// takes its pointer from bytes, so bytes must come first. On destruction the archive goes
	// first and the bytes last.
	datagen::Bytes bytes;
	SharedPtr<InputBuffer> buffer;
	InputArchive archive;
	// Takes the bytes by value and moves them in, so a temporary may be passed. The buffer is
	// built from the member and not from b, which is empty by then.
	explicit Reading(datagen::Bytes b)
	    : bytes(std::move(b)),
	      buffer(heap().make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), heap()),
	      archive(buffer)
	{
	}
};

datagen::NetworkConfigRecord recorded_game()
{
	datagen::NetworkConfigRecord c;
	c.network_type = 1;
	c.reliable_send_buffer_size = 2048;
	c.reliable_receive_buffer_size = 1024;
	// Made as a float for the sake of its range and then declared a vector, which keeps the range.
	datagen::NetParameterRecord position = datagen::net_float("position", -100.0f, 100.0f, 16);
	position.type = datagen::NET_VECTOR3;
	position.interpolated = 1;
	position.interpolation_threshold = 3.0f;
	position.tolerance = 0.5f;
	datagen::NetParameterRecord health{"health", datagen::NET_INT, 8};
	datagen::NetParameterRecord name{"name", datagen::NET_STRING, 0};
	// Path, at index 2, is an array of up to 4 positions and takes 4 + 4 * 12 = 52 bytes.
	c.parameters = {position, health, datagen::net_array("path", 0, 4), name};
	datagen::NetObjectRecord player;
	player.name = "player";
	player.priority = 2.0f;
	player.update_rate = 0.5f;
	player.fields = {{"position", 0}, {"health", 1}, {"path", 2}};
	// Position, health and path take 12 + 4 + 52 = 68 bytes. Health follows the position, so its
	// lowest byte is number 12 and its default is 100.
	player.defaults = datagen::Bytes(68, 0);
	player.defaults[12] = 100;
	datagen::NetObjectRecord crate;
	crate.name = "crate";
	crate.fields = {{"health", 1}};
	// Player has all its settings given, crate leaves priority, rate and defaults to the record,
	// and marker has no fields at all.
	c.objects = {player, crate, {"marker"}};
	c.messages = {{"chat", true, true, 1.5f, {3, 1}}, {"ping", false, false, 1.0f, {}}};
	return c;
}

NetworkConfig* load_record(const datagen::NetworkConfigRecord& r)
{
	// The configuration outlives both this object and the reader, so the loader must have copied
	// what it needs. The caller passes the result to unload.
	test::ScopedErrorContextStack contexts;
	Reading in(datagen::network_config(r));
	return static_cast<NetworkConfig*>(game_session_config::load(nullptr, IdString64("n"), in.archive, heap(), nullptr));
}

void unload(NetworkConfig* c) { game_session_config::destroy(nullptr, c, heap(), nullptr); }

// The configuration section of a dump of r, restored: the problem or "".
std::string restored(const datagen::Bytes& section, NetworkConfig& out)
{
	// The reader copies the section, so one section can be cut and restored many times. The reason
	// is turned into a string before the reader goes away.
	Reading in(section);
	const char* problem = network::restore_config(in.archive, out);
	return problem ? problem : "";
}

}  // namespace network_dump_test_file

using namespace network_dump_test_file;

TEST(NetworkDump, chunks_are_big_endian_records)
{
	const PeerId peer = 0x0102030405060708ull;
	// Each chunk is held against fixed hex and against the datagen writer. The hex settles the
	// format, and the writer is thereby proven for the larger sections below, where no hex is
	// spelled out. Lengths count the payload only, with the text's final zero but without the peer
	// id: "abc" gives 4, "pc" gives 3, and an endpoint delete gives 0 although 8 bytes of peer
	// follow. The frame and QOSC chunks have no length.
	struct Golden {
		const char* what;
		std::function<void(OutputArchive&)> write;
		const char* hex;
		datagen::Bytes ours;
	} goldens[] = {
	    {"TAGS abc", [](OutputArchive& a) { network::dump_tag(a, "abc"); }, "5441475300000004616263" "00",
	     datagen::kvnd_tag("abc")},
	    {"FRAM 1.0", [](OutputArchive& a) { network::dump_frame_start(a, 1.0f); }, "4652414d3f800000",
	     datagen::kvnd_frame(1.0f)},
	    {"EPDL", [peer](OutputArchive& a) { network::dump_endpoint_delete(a, peer); },
	     "4550444c000000000102030405060708", datagen::kvnd_endpoint_delete(peer)},
	    {"EPCR", [peer](OutputArchive& a) { network::dump_endpoint_create(a, peer, "pc"); },
	     "45504352000000030102030405060708" "706300", datagen::kvnd_endpoint_create(peer, "pc")},
	    {"RECV", [peer](OutputArchive& a) { network::dump_received(a, peer, "\xAA\xBB", 2); },
	     "52454356000000020102030405060708" "aabb", datagen::kvnd_received(peer, {0xAA, 0xBB})},
	    {"SEND", [](OutputArchive& a) { network::dump_sent(a, 9, "", 0); }, "53454e44000000000000000000000009",
	     datagen::kvnd_sent(9, {})},
	    {"QOSC", [peer](OutputArchive& a) { network::dump_qos(a, peer, 256.0f, -2.0f); },
	     "514f5343438000000102030405060708c000000000000000", datagen::kvnd_qos(peer, 256.0f, -2.0f)},
	};
	for (const Golden& g : goldens) {
		const datagen::Bytes bytes = written(g.write);
		EXPECT_EQ(g.hex, datagen::hex(bytes)) << g.what;
		EXPECT_EQ(datagen::hex(g.ours), datagen::hex(bytes)) << g.what;
	}

	// The value writers.
	const datagen::Bytes values = written([](OutputArchive& a) {
		network::write<uint8_t>(a, 7);
		network::write<bool>(a, true);
		network::write<uint32_t>(a, 0x11223344u);
		network::write<IdString32>(a, IdString32(0xA0B0C0D0u));
		network::write<float>(a, -1.0f);
		network::write<const char*>(a, "hi");
	});
	EXPECT_EQ("0701" "11223344" "a0b0c0d0" "bf800000" "686900", datagen::hex(values));
}

TEST(NetworkDump, the_header_and_configuration_match_the_independent_writer)
{
	NetworkConfig* c = load_record(recorded_game());
	ASSERT_EQ(4u, c->parameters.size());
	// The header stamps the current time, which a test cannot fix in advance. Reading the clock
	// before and after gives the range it must lie in.
	const int64_t before = static_cast<int64_t>(time(nullptr));
	const datagen::Bytes bytes = written([c](OutputArchive& a) { network::dump_header(a, *c, 1); });
	const int64_t after = static_cast<int64_t>(time(nullptr));

	Reading in(bytes);
	network::Header h;
	ASSERT_TRUE(network::restore_header(in.archive, h));
	EXPECT_EQ(0, memcmp(h.type, "KVND", 4));
	EXPECT_EQ(15u, h.version);
	EXPECT_EQ(1u, h.peer);
	EXPECT_GE(h.time, before);
	EXPECT_LE(h.time, after);
	EXPECT_EQ(nullptr, network::header_problem(h));
	// The time just read back goes into the expected header, so the remaining bytes can be
	// compared exactly.
	EXPECT_EQ(datagen::hex(datagen::kvnd_header(1, h.time)), datagen::hex(datagen::Bytes(bytes.begin(), bytes.begin() + 24)));
	// Object type bits 2 for three types; the rest as our own writer lays it out.
	EXPECT_EQ(2, bytes[24 + 3]);
	// Everything after the 24 header bytes is the configuration, with nothing following it.
	EXPECT_EQ(datagen::hex(datagen::kvnd_config(recorded_game())), datagen::hex(datagen::Bytes(bytes.begin() + 24, bytes.end())));
	unload(c);

	// Object type bits for 0, 1 and 3 types.
	const unsigned types[] = {0, 1, 3};
	// The width is what the highest type index needs. Three types have indices up to 2, binary 10,
	// so 2 bits; a single type has index 0 only and needs none, the same as no type at all.
	const uint8_t bits[] = {0, 0, 2};
	for (unsigned i = 0; i < 3; ++i) {
		datagen::NetworkConfigRecord r;
		for (unsigned t = 0; t < types[i]; ++t)
			r.objects.push_back({"type" + std::to_string(t)});
		NetworkConfig* n = load_record(r);
		const datagen::Bytes b = written([n](OutputArchive& a) { network::dump_header(a, *n, 1); });
		// The fourth byte of the configuration section, after the 24 bytes of header.
		EXPECT_EQ(bits[i], b[27]) << types[i];
		unload(n);
	}
}

TEST(NetworkDump, restore_config_gives_back_the_configuration)
{
	NetworkConfig* original = load_record(recorded_game());
	const datagen::Bytes bytes = written([original](OutputArchive& a) { network::dump_header(a, *original, 5); });
	// A local configuration frees itself at the end of the test, unlike the loaded original, which
	// needs unload.
	NetworkConfig back(heap());
	EXPECT_EQ("", restored(datagen::Bytes(bytes.begin() + 24, bytes.end()), back));

	EXPECT_EQ(original->network_type, back.network_type);
	EXPECT_EQ(2048u, back.reliable_send_buffer_size);
	EXPECT_EQ(1024u, back.reliable_receive_buffer_size);
	ASSERT_EQ(original->default_values.size(), back.default_values.size());
	EXPECT_EQ(0, memcmp(original->default_values.begin(), back.default_values.begin(), back.default_values.size()));
	ASSERT_EQ(original->parameters.size(), back.parameters.size());
	for (unsigned i = 0; i < back.parameters.size(); ++i) {
		const Parameter& a = original->parameters[i];
		const Parameter& b = back.parameters[i];
		EXPECT_EQ(a.name, b.name);
		EXPECT_EQ(a.type, b.type);
		EXPECT_EQ(a.bits, b.bits);
		EXPECT_EQ(a.interpolated, b.interpolated);
		EXPECT_EQ(a.tolerance, b.tolerance);
		EXPECT_EQ(a.data[0], b.data[0]);
		EXPECT_EQ(a.data[1], b.data[1]);
		// A dump does not carry the thresholds. The position was recorded with 3 and still comes
		// back with 0.
		EXPECT_EQ(0.0f, b.interpolation_threshold);
	}
	ASSERT_EQ(3u, back.objects.size());
	for (unsigned i = 0; i < 3; ++i) {
		const GameObjectConfig& a = original->objects[i];
		const GameObjectConfig& b = back.objects[i];
		// Names are compared by index, which works because dump and restore keep the objects in
		// the order of the original.
		EXPECT_STREQ(game_object_index_to_name(*original, i), game_object_index_to_name(back, i));
		EXPECT_EQ(a.id, b.id);
		EXPECT_EQ(a.priority, b.priority);
		EXPECT_EQ(a.update_rate, b.update_rate);
		EXPECT_EQ(a.data_size, b.data_size);
		EXPECT_EQ(a.default_data_offset, b.default_data_offset);
		ASSERT_EQ(a.fields.size(), b.fields.size());
		for (unsigned f = 0; f < a.fields.size(); ++f) {
			EXPECT_EQ(a.fields[f], b.fields[f]);
			EXPECT_EQ(a.field_ids[f], b.field_ids[f]);
		}
	}
	// The restored table can be searched by name like a loaded one.
	ASSERT_NE(nullptr, lookup_game_object(&back, IdString32("player")));
	EXPECT_EQ(68u, lookup_game_object(&back, IdString32("player"))->data_size);
	ASSERT_EQ(2u, back.messages.size());
	for (unsigned i = 0; i < 2; ++i) {
		const Message& a = original->messages[i];
		const Message& b = back.messages[i];
		EXPECT_EQ(a.reliable, b.reliable);
		EXPECT_EQ(a.session_bound, b.session_bound);
		EXPECT_EQ(a.priority, b.priority);
		ASSERT_EQ(a.parameters.size(), b.parameters.size());
		// Ids of messages come back as 0 while the names survive. Code working on a restored
		// configuration has to tell messages apart by index or name.
		EXPECT_EQ(0u, b.id.id());
		EXPECT_STREQ(a.name, b.name);
	}
	// A 70-character name is stored in full in a dump and comes back cut to 63.
	datagen::NetworkConfigRecord named = recorded_game();
	// Goes through the datagen writer directly, since the point is a name longer than a
	// configuration in memory can hold: 63 characters and a final zero.
	named.messages[1].name = std::string(70, 'm');
	const datagen::Bytes section = datagen::kvnd_config(named);
	const std::string long_name(70, 'm');
	EXPECT_NE(section.end(), std::search(section.begin(), section.end(), long_name.begin(), long_name.end()));
	NetworkConfig cut(heap());
	EXPECT_EQ("", restored(section, cut));
	// The loop alone would pass if no such message came back, so finding one is checked as well.
	// It is searched by its first letter, so its position does not matter.
	bool found = false;
	for (const Message& m : cut.messages)
		if (m.name[0] == 'm') {
			EXPECT_EQ(std::string(63, 'm'), m.name);
			found = true;
		}
	EXPECT_TRUE(found);
	// No thresholds and no message ids: the hash differs from the recorder's.
	EXPECT_NE(network_hash(*original), network_hash(back));
	unload(original);
}

TEST(NetworkDump, dumps_of_other_engines_or_broken_sections_are_refused)
{
	NetworkConfig c(heap());
	// A row lists the widths in the order the section stores them, repeats the matching ones up to
	// the point of interest and changes the last. The -1 in third place leaves the object type
	// width to the writer, which derives it from the types.
	struct Width {
		datagen::KvndWidths widths;
		const char* message;
	} widths[] = {
	    {{7}, "Number of bits for peers differ in engine and dump."},
	    {{6, 9}, "Number of game objects per peer differ in engine and dump."},
	    {{6, 10, -1, 15}, "Number of packet id bits differ in engine and dump."},
	    {{6, 10, -1, 14, 12}, "Number of bits for reliable size differ in engine and dump."},
	    {{6, 10, -1, 14, 11, 32}, "Number of bits for timestamp differ in engine and dump."},
	    {{6, 10, -1, 14, 11, 16, 8}, "Number of bits for session id differ in engine and dump."},
	    // The object type width follows from the types and is not compared.
	    {{6, 10, 7}, ""},
	};
	for (const Width& w : widths) {
		EXPECT_EQ(w.message, restored(datagen::kvnd_config(recorded_game(), w.widths), c)) << w.message;
		// The same target is used for every row. After a refusal it must hold no parameters, and
		// after the accepted last row all 4.
		EXPECT_EQ(w.message[0] ? 0u : 4u, c.parameters.size());
	}

	// Reliable buffers a replay would give every recorded peer: kilobytes in a
	// real game, gigabytes or none in a damaged dump.
	struct Buffers {
		uint32_t send, receive;
		const char* message;
	} buffers[] = {
	    {4u << 20, 4u << 20, ""},
	    {(4u << 20) + 1, 1024, "Network dump refused, it asks for reliable buffers of 4194305 bytes, more than the "
	                           "4194304 a replay allows."},
	    {2048, 737607680, "Network dump refused, it asks for reliable buffers of 737607680 bytes, more than the "
	                      "4194304 a replay allows."},
	    {2048, 0, "Network dump refused, it asks for a reliable buffer of 0 bytes."},
	    {0, 2048, "Network dump refused, it asks for a reliable buffer of 0 bytes."},
	    {1, 1, ""},
	};
	for (const Buffers& b : buffers) {
		datagen::NetworkConfigRecord game = recorded_game();
		game.reliable_send_buffer_size = b.send;
		game.reliable_receive_buffer_size = b.receive;
		EXPECT_EQ(b.message, restored(datagen::kvnd_config(game), c)) << b.receive;
		// The first row is accepted and fills the target, so the refusal after it also shows that
		// old contents are cleared and not left behind.
		EXPECT_EQ(b.message[0] ? 0u : 4u, c.parameters.size());
	}

	// Headers the replay refuses.
	network::Header h;
	memcpy(h.type, "KVND", 4);
	// Only 15 is supported. The neighbours on both sides get different texts, so a user can tell
	// an old dump from an old engine.
	h.version = 14;
	EXPECT_STREQ("Network dump has a too old format version 14. This engine supports format 15.",
	             network::header_problem(h));
	h.version = 16;
	EXPECT_STREQ("Network dump has a too new format version 16. This engine supports format 15.",
	             network::header_problem(h));
	memcpy(h.type, "KVNX", 4);
	h.version = 15;
	EXPECT_STREQ("Network replay can only use network dumps as input.", network::header_problem(h));
	// One byte less than a header.
	Reading short_header(datagen::Bytes(23, 0));
	EXPECT_FALSE(network::restore_header(short_header.archive, h));
	Reading other(datagen::kvnd_header(3, 77, 14, "ABCD"));
	// Reading a header succeeds for any 24 bytes. A foreign type or version is only judged by
	// header_problem, so callers need both steps.
	ASSERT_TRUE(network::restore_header(other.archive, h));
	EXPECT_EQ(0, memcmp(h.type, "ABCD", 4));
	EXPECT_EQ(14u, h.version);
	EXPECT_EQ(77, h.time);

	// Sections cut short or counting past their bytes.
	const char* cut_short = "Network dump ends inside its configuration.";
	const datagen::Bytes whole = datagen::kvnd_config(recorded_game());
	// Starts at 0, since an empty section gets the same text as one that is cut later on.
	for (size_t cut = 0; cut < whole.size(); cut += 5)
		EXPECT_EQ(cut_short, restored(datagen::Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), c)) << cut;
	// Four counts in the order of the section, one raised in each row, while -1 keeps the writer's
	// own. The last is only 1000, which no overflow would catch: the count must be compared with
	// the bytes left.
	const datagen::KvndCounts counts[] = {{0xFFFFFFFF}, {-1, 0xFFFFFFFF}, {-1, -1, 0x7FFFFFFF}, {-1, -1, -1, 1000}};
	for (const datagen::KvndCounts& k : counts)
		EXPECT_EQ(cut_short, restored(datagen::kvnd_config(recorded_game(), {}, k), c));
	EXPECT_EQ(0u, c.parameters.size());

	// Indices and sizes that do not hold together.
	datagen::NetworkConfigRecord loop = recorded_game();
	// Path is parameter 2, so it now holds itself. The reason inside the message is the same text
	// the resource loader gives, with a prefix in front and a full stop behind.
	loop.parameters[2].data0 = 2;
	EXPECT_EQ("Network dump refused, its configuration is broken: an array parameter contains itself.",
	          restored(datagen::kvnd_config(loop), c));
	datagen::NetworkConfigRecord sized = recorded_game();
	// The crate has health alone, 4 bytes, and claims 400.
	sized.objects[1].data_size = 400;
	EXPECT_EQ("Network dump refused, its configuration is broken: an object type whose data size is not the sum of its "
	          "fields.",
	          restored(datagen::kvnd_config(sized), c));
	datagen::NetworkConfigRecord field = recorded_game();
	// The configuration has 4 parameters, so 77 names none of them.
	field.objects[0].fields[1].parameter = 77;
	EXPECT_EQ("Network dump refused, its configuration is broken: a field names no parameter.",
	          restored(datagen::kvnd_config(field), c));
	EXPECT_TRUE(c.objects.empty());
}

TEST(NetworkDump, value_readers_are_big_endian_and_bools_take_the_lowest_bit)
{
	// One stream read from front to back, with a value for each read below: two single bytes,
	// three values of 4 bytes, a finished string and one that lacks its zero.
	Reading in(datagen::from_hex("0602" "11223344" "bf800000" "a0b0c0d0" "616200" "6364"));
	EXPECT_EQ(6, network::read<uint8_t>(in.archive));
	// The byte is 2. It is not zero, yet its lowest bit is, so the bool is false.
	EXPECT_FALSE(network::read<bool>(in.archive));
	EXPECT_EQ(0x11223344u, network::read<uint32_t>(in.archive));
	EXPECT_EQ(-1.0f, network::read<float>(in.archive));
	EXPECT_EQ(0xA0B0C0D0u, network::read<IdString32>(in.archive).id());
	Array<char> text(heap());
	EXPECT_TRUE(network::read(in.archive, text));
	EXPECT_STREQ("ab", text.begin());
	// Emptied so that the size checked below counts the second string alone.
	text.resize(0);
	// The data ends after two characters with no final zero. The read reports failure but leaves
	// those characters in the array, so callers must look at the result before treating the array
	// as a string.
	EXPECT_FALSE(network::read(in.archive, text));
	EXPECT_EQ(2u, text.size());
}

}  // namespace kelvaron
