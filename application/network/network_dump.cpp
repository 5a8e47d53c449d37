/*
 * Writes a recording of a network session and reads its opening part back. dump_header puts down a
 * fixed 24-byte header and then the whole configuration; the other dump functions append chunks
 * that start with a four-letter tag. Reading goes restore_header, header_problem, restore_config,
 * and the last takes its values in exactly the order dump_header wrote them, so the two must
 * change together. Numbers are stored with the highest byte first, whatever the machine. On a
 * refusal restore_config leaves the configuration empty and returns the reason.
 */
#include "application/network/network_dump.h"

#include "application/network/network_config.h"
#include "foundation/collection/string_functions.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/output_archive.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/profiler/profile.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace kelvaron::network {

namespace network_dump_internal {

// Writes the lowest `bytes` bytes of v, highest first: 0x0102 in 4 bytes becomes 00 00 01 02.
// Higher bytes are dropped.
void put_be(char* out, uint64_t v, unsigned bytes)
{
	for (unsigned i = 0; i < bytes; ++i)
		out[i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}

// The input must be unsigned: a plain char of 0x80 or more could be sign-extended and would then
// overwrite the bytes already gathered.
uint64_t get_be(const unsigned char* in, unsigned bytes)
{
	uint64_t v = 0;
	for (unsigned i = 0; i < bytes; ++i)
		v = v << 8 | in[i];
	return v;
}

// Copies the bit pattern without converting the value, so 1.0f becomes 0x3F800000 and float_of
// gives back the same float.
uint32_t bits_of(float f)
{
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

float float_of(uint32_t u)
{
	float f;
	memcpy(&f, &u, 4);
	return f;
}

// A chunk of up to 24 bytes built in place and written at once.
struct ChunkBytes {
	// The appending calls do not check for room. The largest chunk, QOSC, fills the array exactly:
	// 4 + 4 + 8 + 4 + 4 = 24; a longer one needs a larger array.
	char bytes[24];
	unsigned size = 0;

	explicit ChunkBytes(const char* type)
	{
		memcpy(bytes, type, 4);
		size = 4;
	}
	ChunkBytes& u32(uint32_t v)
	{
		put_be(bytes + size, v, 4);
		size += 4;
		return *this;
	}
	ChunkBytes& u64(uint64_t v)
	{
		put_be(bytes + size, v, 8);
		size += 8;
		return *this;
	}
	ChunkBytes& f32(float v) { return u32(bits_of(v)); }
	void write_to(OutputArchive& a) const { a.write(bytes, size); }
};

// The fewest bytes one entry takes in the dump, used to test a count before anything is allocated.
// A parameter is its name (4), type, bits and flag (3), tolerance (4) and two data words (8).
// Adding a member to the dump changes these sums.
constexpr unsigned PARAMETER_DUMP_BYTES = 19;
// A name's zero byte and five u32.
constexpr unsigned OBJECT_DUMP_BYTES = 25;
// A name's zero byte, two flags, a float and a count.
constexpr unsigned MESSAGE_DUMP_BYTES = 11;
// Object names are found by 16-bit offsets.
constexpr unsigned MAX_OBJECT_NAMES = 0xFFFF;

const char* const CUT_SHORT = "Network dump ends inside its configuration.";

// A replay gives every recorded peer a reliable receive buffer of the dump's
// size: a damaged size would make a few bytes of dump ask for gigabytes.
// Real configurations keep these buffers to kilobytes.
constexpr uint32_t MAX_RELIABLE_BUFFER_SIZE = 4u << 20;

// Reads the configuration section, checking each read against the bytes left
// so that a cut or lying file is refused instead of read past.
struct DumpReader {
	InputArchive& a;
	// Once set, this stays set: later numbers read as 0, counts as 0 and strings fail. Loops
	// therefore run out quickly, and restore_config can test once after many reads.
	bool short_read;

	bool need(uint64_t bytes)
	{
		const int64_t left = a.size() - a.position();
		if (short_read || left < 0 || bytes > static_cast<uint64_t>(left)) {
			short_read = true;
			return false;
		}
		return true;
	}
	uint64_t number(unsigned bytes)
	{
		// Zeroed so that a refused read yields 0 instead of leftover bytes.
		unsigned char b[8] = {};
		if (need(bytes))
			a.read(b, bytes);
		return get_be(b, bytes);
	}
	uint8_t u8() { return static_cast<uint8_t>(number(1)); }
	bool flag() { return (u8() & 1) != 0; }
	uint32_t u32() { return static_cast<uint32_t>(number(4)); }
	float f32() { return float_of(u32()); }
	unsigned count(unsigned element_size)
	{
		// The product is taken in 64 bits, so a huge count cannot wrap to a small one. A count of
		// 100 parameters needs 1900 bytes still in the archive; with fewer, the result is 0 and
		// short_read is set, so the caller's resize stays in proportion to the file.
		const uint32_t n = u32();
		return need(static_cast<uint64_t>(n) * element_size) ? n : 0;
	}
	// Up to and including the zero byte.
	bool string(Array<char>& out)
	{
		if (!short_read && !network::read(a, out))
			short_read = true;
		return !short_read;
	}
};

}  // namespace network_dump_internal

using namespace network_dump_internal;

template <>
void write<uint8_t>(OutputArchive& a, uint8_t v)
{
	a.write(&v, 1);
}
template <>
void write<bool>(OutputArchive& a, bool v)
{
	write<uint8_t>(a, v ? 1 : 0);
}
template <>
void write<uint32_t>(OutputArchive& a, uint32_t v)
{
	char b[4];
	put_be(b, v, 4);
	a.write(b, 4);
}
template <>
void write<IdString32>(OutputArchive& a, IdString32 v)
{
	write<uint32_t>(a, v.id());
}
template <>
void write<float>(OutputArchive& a, float v)
{
	write<uint32_t>(a, bits_of(v));
}
template <>
void write<const char*>(OutputArchive& a, const char* v)
{
	// The terminator is written too, because no length is stored and the reader stops at the zero
	// byte.
	a.write(v, static_cast<unsigned>(strlen(v)) + 1);
}
template <>
void write<char*>(OutputArchive& a, char* v)
{
	write<const char*>(a, v);
}

void dump_header(OutputArchive& a, const NetworkConfig& config, PeerId self)
{
	// 4 bytes of tag, 4 of version, 8 of time and 8 of peer; restore_header reads the same
	// offsets.
	char header[24];
	memcpy(header, "KVND", 4);
	put_be(header + 4, VERSION, 4);
	put_be(header + 8, static_cast<uint64_t>(static_cast<int64_t>(time(nullptr))), 8);
	put_be(header + 16, self, 8);
	a.write(header, sizeof(header));

	const unsigned num_objects = config.objects.size();
	write<uint8_t>(a, static_cast<uint8_t>(config.network_type));
	write<uint8_t>(a, MAX_PEERS_BITS);
	write<uint8_t>(a, GAME_OBJECTS_PER_PEER_BITS);
	// The width is worked out from the highest type index, num_objects - 1. With no types that
	// subtraction would wrap around, so 0 is written instead.
	write<uint8_t>(a, num_objects ? bits_to_store_unsigned(num_objects - 1) : 0);
	write<uint8_t>(a, PACKET_ID_BITS);
	write<uint8_t>(a, RELIABLE_SIZE_BITS);
	write<uint8_t>(a, TIMESTAMP_BITS);
	write<uint8_t>(a, SESSION_BITS);
	write<uint32_t>(a, config.reliable_send_buffer_size);
	write<uint32_t>(a, config.reliable_receive_buffer_size);

	write<uint32_t>(a, config.default_values.size());
	a.write(config.default_values.begin(), config.default_values.size());

	write<uint32_t>(a, config.parameters.size());
	// One entry is 19 bytes, matching PARAMETER_DUMP_BYTES. The interpolation threshold is not
	// part of it.
	for (const Parameter& p : config.parameters) {
		write<IdString32>(a, p.name);
		write<uint8_t>(a, p.type);
		write<uint8_t>(a, p.bits);
		write<bool>(a, p.interpolated);
		write<float>(a, p.tolerance);
		write<uint32_t>(a, p.data[0]);
		write<uint32_t>(a, p.data[1]);
	}

	write<uint32_t>(a, num_objects);
	for (unsigned i = 0; i < num_objects; ++i) {
		const GameObjectConfig& o = config.objects[i];
		write<const char*>(a, game_object_index_to_name(config, i));
		write<float>(a, o.priority);
		write<float>(a, o.update_rate);
		write<IdString32>(a, o.id);
		write<uint32_t>(a, o.data_size);
		write<uint32_t>(a, o.default_data_offset);
		write<uint32_t>(a, o.fields.size());
		// Id and parameter index are written in pairs, 8 bytes a field, which is the size
		// restore_config passes when it reads the count. field_ids must be as long as fields.
		for (unsigned f = 0; f < o.fields.size(); ++f) {
			write<IdString32>(a, o.field_ids[f]);
			write<uint32_t>(a, o.fields[f]);
		}
	}

	write<uint32_t>(a, config.messages.size());
	for (const Message& m : config.messages) {
		write<const char*>(a, m.name);
		write<bool>(a, m.reliable);
		write<bool>(a, m.session_bound);
		write<float>(a, m.priority);
		write<uint32_t>(a, m.parameters.size());
		for (uint32_t p : m.parameters)
			write<uint32_t>(a, p);
	}
}

void dump_received(OutputArchive& a, PeerId from, const void* data, unsigned size)
{
	Profile profile("dump_received");
	// The size covers the payload alone, not the 16 bytes of tag, size and peer before it.
	ChunkBytes("RECV").u32(size).u64(from).write_to(a);
	a.write(data, size);
}

void dump_sent(OutputArchive& a, PeerId to, const void* data, unsigned size)
{
	Profile profile("dump_sent");
	ChunkBytes("SEND").u32(size).u64(to).write_to(a);
	a.write(data, size);
}

void dump_frame_start(OutputArchive& a, float time) { ChunkBytes("FRAM").f32(time).write_to(a); }

void dump_endpoint_create(OutputArchive& a, PeerId peer, const char* name)
{
	const unsigned size = static_cast<unsigned>(strlen(name)) + 1;
	ChunkBytes("EPCR").u32(size).u64(peer).write_to(a);
	a.write(name, size);
}

// Has no payload, but keeps the size word at 0 so the layout matches EPCR.
void dump_endpoint_delete(OutputArchive& a, PeerId peer) { ChunkBytes("EPDL").u32(0).u64(peer).write_to(a); }

void dump_tag(OutputArchive& a, const char* text)
{
	const unsigned size = static_cast<unsigned>(strlen(text)) + 1;
	// A tag belongs to no peer, so its text starts right after 8 bytes, not 16.
	ChunkBytes("TAGS").u32(size).write_to(a);
	a.write(text, size);
}

void dump_qos(OutputArchive& a, PeerId peer, float limit_kbps, float remote_incoming_kbps)
{
	// The limit stands where RECV and SEND have their size, as the time does in FRAM, so a reader
	// has to look at the tag before it takes that word as a length.
	ChunkBytes("QOSC").f32(limit_kbps).u64(peer).f32(remote_incoming_kbps).u32(0).write_to(a);
}

bool restore_header(InputArchive& a, Header& header)
{
	// With fewer than 24 bytes left, nothing is read and the header stays untouched.
	const int64_t left = a.size() - a.position();
	if (left < 24)
		return false;
	unsigned char b[24];
	a.read(b, sizeof(b));
	memcpy(header.type, b, 4);
	header.version = static_cast<uint32_t>(get_be(b + 4, 4));
	header.time = static_cast<int64_t>(get_be(b + 8, 8));
	header.peer = get_be(b + 16, 8);
	return true;
}

const char* header_problem(const Header& header)
{
	// The tag is compared first, since the version of a file of another kind means nothing.
	if (memcmp(header.type, "KVND", 4) != 0)
		return "Network replay can only use network dumps as input.";
	if (header.version != VERSION)
		return eprintf("Network dump has a too %s format version %u. This engine supports format %u.",
		               header.version < VERSION ? "old" : "new", header.version, VERSION);
	return nullptr;
}

const char* restore_config(InputArchive& a, NetworkConfig& config)
{
	// Names and offsets are appended further down, so leftovers from an earlier configuration
	// would shift every offset.
	config.clear();
	DumpReader r{a, false};
	config.network_type = static_cast<NetworkType>(r.u8());
	const uint8_t max_peers_bits = r.u8();
	const uint8_t max_game_objects_bits = r.u8();
	r.u8();  // object type bits: follow from the object types
	const uint8_t packet_id_bits = r.u8();
	const uint8_t reliable_size_bits = r.u8();
	const uint8_t timestamp_bits = r.u8();
	const uint8_t session_bits = r.u8();
	// Tested before the widths are compared: missing bytes read as 0 and would be reported as a
	// differing width instead of a cut file.
	if (r.short_read)
		return CUT_SHORT;
	const char* width = nullptr;
	if (max_peers_bits != MAX_PEERS_BITS)
		width = "Number of bits for peers differ in engine and dump.";
	else if (max_game_objects_bits != GAME_OBJECTS_PER_PEER_BITS)
		width = "Number of game objects per peer differ in engine and dump.";
	else if (packet_id_bits != PACKET_ID_BITS)
		width = "Number of packet id bits differ in engine and dump.";
	else if (reliable_size_bits != RELIABLE_SIZE_BITS)
		width = "Number of bits for reliable size differ in engine and dump.";
	else if (timestamp_bits != TIMESTAMP_BITS)
		width = "Number of bits for timestamp differ in engine and dump.";
	else if (session_bits != SESSION_BITS)
		width = "Number of bits for session id differ in engine and dump.";
	// The network type is already set at this point, so the configuration is cleared again before
	// returning.
	if (width) {
		config.clear();
		return width;
	}

	config.reliable_send_buffer_size = r.u32();
	config.reliable_receive_buffer_size = r.u32();

	// The count is checked at one byte per element, so the block is known to be in the archive
	// before memory is taken for it.
	config.default_values.resize(r.count(1));
	if (!config.default_values.empty() && r.need(config.default_values.size()))
		a.read(config.default_values.begin(), config.default_values.size());

	config.parameters.resize(r.count(PARAMETER_DUMP_BYTES));
	for (Parameter& p : config.parameters) {
		p.name = IdString32(r.u32());
		p.type = r.u8();
		p.bits = r.u8();
		p.interpolated = r.flag();
		p.tolerance = r.f32();
		p.data[0] = r.u32();
		p.data[1] = r.u32();
	}

	Allocator& temp = memory_globals::default_allocator();
	Array<char> name(temp);
	config.objects.resize(r.count(OBJECT_DUMP_BYTES));
	for (GameObjectConfig& o : config.objects) {
		// The string reader appends, so the shared buffer has to be emptied for each name.
		name.resize(0);
		if (!r.string(name))
			break;
		// Tested before the cast to 16 bits: a start of 65535 still fits, while 65536 would become
		// 0 and point at the first name. Only the start must fit; the last name may run beyond it.
		if (config.object_names.size() > MAX_OBJECT_NAMES) {
			config.clear();
			return "Network dump names more object types than its offsets reach.";
		}
		config.object_name_offsets.push_back(static_cast<uint16_t>(config.object_names.size()));
		// The zero byte is in the buffer and is copied along, which keeps the names separated in
		// object_names.
		for (char c : name)
			config.object_names.push_back(c);
		o.priority = r.f32();
		o.update_rate = r.f32();
		o.id = IdString32(r.u32());
		o.data_size = r.u32();
		o.default_data_offset = r.u32();
		const unsigned m = r.count(8);
		o.fields.resize(m);
		o.field_ids.reserve(m);
		for (unsigned f = 0; f < m; ++f) {
			o.field_ids.push_back(IdString32(r.u32()));
			o.fields[f] = r.u32();
		}
	}

	config.messages.resize(r.count(MESSAGE_DUMP_BYTES));
	for (Message& m : config.messages) {
		name.resize(0);
		if (!r.string(name))
			break;
		string::copy(m.name, name.begin(), Message::MAX_NAME_LENGTH);
		m.reliable = r.flag();
		m.session_bound = r.flag();
		m.priority = r.f32();
		m.parameters.resize(r.count(4));
		for (uint32_t& p : m.parameters)
			p = r.u32();
	}

	// One test covers all the reads since the widths. It comes before the check of the contents
	// because the zeros standing in for missing values might pass that check.
	if (r.short_read) {
		config.clear();
		return CUT_SHORT;
	}
	// Indices and offsets come straight from the file, and lookups such as default_data use them
	// without testing, so nothing is handed back until they are checked.
	if (const char* problem = network_config::check(config)) {
		config.clear();
		return eprintf("Network dump refused, its configuration is broken: %s.", problem);
	}
	// A recorded game had both buffers; a dump without them is damaged, and
	// a replayed peer cannot be given a buffer of no bytes.
	if (config.reliable_send_buffer_size == 0 || config.reliable_receive_buffer_size == 0) {
		config.clear();
		return "Network dump refused, it asks for a reliable buffer of 0 bytes.";
	}
	// The limit itself is allowed: 4u << 20 is 4194304 bytes, and one byte more is refused.
	if (config.reliable_send_buffer_size > MAX_RELIABLE_BUFFER_SIZE ||
	    config.reliable_receive_buffer_size > MAX_RELIABLE_BUFFER_SIZE) {
		// Taken before clear, which resets both sizes; the larger one is reported, as it is over
		// the limit whichever buffer caused the refusal.
		const uint32_t asked = std::max(config.reliable_send_buffer_size, config.reliable_receive_buffer_size);
		config.clear();
		return eprintf("Network dump refused, it asks for reliable buffers of %u bytes, more than the %u a replay "
		               "allows.",
		               asked, MAX_RELIABLE_BUFFER_SIZE);
	}
	return nullptr;
}

template <>
uint8_t read<uint8_t>(InputArchive& a)
{
	// Unlike DumpReader, these typed reads do not look at how many bytes are left; that is up to
	// the caller.
	unsigned char b = 0;
	a.read(&b, 1);
	return b;
}
template <>
bool read<bool>(InputArchive& a)
{
	return (read<uint8_t>(a) & 1) != 0;
}
template <>
uint32_t read<uint32_t>(InputArchive& a)
{
	unsigned char b[4] = {};
	a.read(b, 4);
	return static_cast<uint32_t>(get_be(b, 4));
}
template <>
IdString32 read<IdString32>(InputArchive& a)
{
	return IdString32(read<uint32_t>(a));
}
template <>
float read<float>(InputArchive& a)
{
	return float_of(read<uint32_t>(a));
}

bool read(InputArchive& a, Array<char>& out)
{
	// Appends byte by byte, terminator included, so "ab" adds three characters. If the archive
	// ends first the result is false and the characters read so far remain in out.
	while (a.position() < a.size()) {
		char c = 0;
		a.read(&c, 1);
		out.push_back(c);
		if (c == 0)
			return true;
	}
	return false;
}

}  // namespace kelvaron::network
