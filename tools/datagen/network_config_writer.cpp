/*
 * Turns one NetworkConfigRecord into two binary forms, a little-endian resource and the
 * configuration section of a big-endian dump, and builds the dump's header and chunks. Both
 * configuration writers first run the same layout step, which sorts the objects and places their
 * names and default blocks, so ids, sizes and offsets agree between the two forms. Parameters keep
 * the caller's order, since fields and arrays refer to them by index. An override in a record or
 * in the counts replaces only the number written, not the bytes laid out. Each function returns
 * its own bytes and leaves joining them to the caller.
 */
#include "tools/datagen/network_config_writer.h"

#include <algorithm>
#include <cstring>

namespace datagen {

namespace network_config_writer_internal {

// Shifts the highest byte out first, so 0x00000105 becomes 00 00 01 05 on any host. The counter is
// signed because the loop ends by passing below zero.
void put_u32_be(Bytes& out, uint32_t v)
{
	for (int i = 3; i >= 0; --i)
		out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64_be(Bytes& out, uint64_t v)
{
	for (int i = 7; i >= 0; --i)
		out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_f32_be(Bytes& out, float v)
{
	uint32_t u;
	// The bit pattern is copied, not the value converted: 1.0f goes out as 3F 80 00 00.
	memcpy(&u, &v, 4);
	put_u32_be(out, u);
}
void put_cstring(Bytes& out, const std::string& s)
{
	put_bytes(out, s.data(), s.size());
	out.push_back(0);
}

uint32_t float_bits(float v)
{
	uint32_t u;
	memcpy(&u, &v, 4);
	return u;
}

uint64_t field_size_at(const NetworkConfigRecord& c, uint32_t parameter, size_t depth);

// The object types as laid out: sorted, with their names, sizes and default
// blocks placed.
struct Layout {
	// The vectors of ids, sizes and offsets run parallel to this one: entry i of each describes
	// objects[i] in sorted order, not in the caller's.
	std::vector<NetObjectRecord> objects;
	std::vector<uint32_t> ids;
	std::vector<uint32_t> data_sizes;
	std::vector<uint32_t> default_offsets;
	std::vector<uint16_t> name_offsets;
	std::string names;
	Bytes default_values;
};

// Walks the sorted objects once, growing the name and default blobs and noting where each object's
// part starts. An offset override does not move the blobs, so the objects after it keep their real
// places.
Layout layout(const NetworkConfigRecord& c)
{
	Layout l;
	l.objects = net_sorted_objects(c);
	for (const NetObjectRecord& o : l.objects) {
		l.ids.push_back(id32(o.name));
		uint64_t size = 0;
		for (const NetFieldRecord& f : o.fields)
			size += field_size_at(c, f.parameter, 0);
		// Taken before the block is appended, so it is the block's start: blocks of 12 and 8 bytes
		// get offsets 0 and 12.
		const uint32_t offset = static_cast<uint32_t>(l.default_values.size());
		// Zeros unless given; a size no data block could have gets none.
		Bytes block = !o.defaults.empty() ? o.defaults : size <= (1u << 24) ? Bytes(size, 0) : Bytes();
		// Given defaults go in at their own length, even where it differs from the computed size,
		// so later offsets follow the bytes actually appended.
		put_bytes(l.default_values, block);
		l.data_sizes.push_back(o.data_size >= 0 ? static_cast<uint32_t>(o.data_size) : static_cast<uint32_t>(size));
		l.default_offsets.push_back(o.default_data_offset >= 0 ? static_cast<uint32_t>(o.default_data_offset) : offset);
		// The start of this name, counting the terminators of those before it: after "ab" the next
		// name starts at 3. The resource stores it in 16 bits.
		const uint16_t name_at = static_cast<uint16_t>(l.names.size());
		l.name_offsets.push_back(o.name_offset >= 0 ? static_cast<uint16_t>(o.name_offset) : name_at);
		l.names += o.name;
		l.names.push_back('\0');
	}
	return l;
}

// Broken records (an index past the parameters, an array that holds itself)
// still write: such a size is 0.
uint64_t field_size_at(const NetworkConfigRecord& c, uint32_t parameter, size_t depth)
{
	// A chain of distinct parameters cannot be deeper than their count, so a greater depth means a
	// cycle. The zero returned there passes up through every enclosing array and ends the
	// recursion for good.
	if (parameter >= c.parameters.size() || depth > c.parameters.size())
		return 0;
	if (c.parameters[parameter].type == NET_ARRAY) {
		const uint64_t element = field_size_at(c, c.parameters[parameter].data0, depth + 1);
		// An array takes room for its maximum size plus four bytes: 8 elements of 12 bytes give 4
		// + 96 = 100. An element without a size makes the whole array 0 instead of 4. The product
		// is formed in 64 bits, because element is.
		return element == 0 ? 0 : 4 + c.parameters[parameter].data1 * element;
	}
	const NetParameterRecord& p = c.parameters[parameter];
	switch (p.type) {
	case NET_BOOL:
	case NET_INT:
	case NET_FLOAT: return 4;
	case NET_VECTOR3: return 12;
	case NET_QUATERNION: return 16;
	case NET_RESOURCE_ID:
	case NET_UINT64: return 8;
	// Strings and unknown types end here and add nothing to an object's size.
	default: return 0;
	}
}

// Counts shifts until the value is gone, which gives the position of the highest set bit: 4 needs
// 3 bits, 0 needs none.
uint8_t bits_to_store(uint32_t v)
{
	uint8_t bits = 0;
	while (v) {
		++bits;
		v >>= 1;
	}
	return bits;
}

// Copies exactly four characters, so the literal's terminator stays out of the stream.
Bytes chunk(const char* type)
{
	return Bytes(type, type + 4);
}

}  // namespace network_config_writer_internal

using namespace network_config_writer_internal;

NetParameterRecord net_float(const std::string& name, float min, float max, uint8_t bits)
{
	NetParameterRecord p;
	p.name = name;
	p.type = NET_FLOAT;
	p.bits = bits;
	p.data0 = float_bits(min);
	p.data1 = float_bits(max);
	return p;
}

NetParameterRecord net_array(const std::string& name, uint32_t element, uint32_t max_size)
{
	NetParameterRecord p;
	p.name = name;
	p.type = NET_ARRAY;
	p.bits = 0;
	p.data0 = element;
	p.data1 = max_size;
	return p;
}

uint32_t net_field_size(const NetworkConfigRecord& c, uint32_t parameter)
{
	return static_cast<uint32_t>(field_size_at(c, parameter, 0));
}

// Sorts a copy, leaving the caller's record as it was. The key is the hash of the name, not its
// spelling, and the stable sort keeps objects of equal id in their given order.
std::vector<NetObjectRecord> net_sorted_objects(const NetworkConfigRecord& c)
{
	std::vector<NetObjectRecord> objects = c.objects;
	std::stable_sort(objects.begin(), objects.end(),
	                 [](const NetObjectRecord& a, const NetObjectRecord& b) { return id32(a.name) < id32(b.name); });
	return objects;
}

std::vector<NetMessageRecord> net_sorted_messages(const NetworkConfigRecord& c)
{
	std::vector<NetMessageRecord> messages = c.messages;
	std::stable_sort(messages.begin(), messages.end(),
	                 [](const NetMessageRecord& a, const NetMessageRecord& b) { return id32(a.name) < id32(b.name); });
	return messages;
}

Bytes network_config(const NetworkConfigRecord& c)
{
	const Layout l = layout(c);
	Bytes out;
	put_u32(out, c.version);
	put_u32(out, c.network_type);
	put_u32(out, c.reliable_send_buffer_size);
	put_u32(out, c.reliable_receive_buffer_size);

	put_u32(out, static_cast<uint32_t>(c.parameters.size()));
	// Unsorted on purpose: the position in this table is the index that fields and array elements
	// carry.
	for (const NetParameterRecord& p : c.parameters) {
		put_u8(out, p.type);
		put_u8(out, p.bits);
		put_u8(out, p.interpolated);
		put_f32(out, p.interpolation_threshold);
		put_u32(out, id32(p.name));
		put_f32(out, p.tolerance);
		put_u32(out, p.data0);
		put_u32(out, p.data1);
	}

	// The count comes from the sorted layout, and the offsets stand in the same order as the
	// object records further down.
	put_u32(out, static_cast<uint32_t>(l.name_offsets.size()));
	for (uint16_t offset : l.name_offsets)
		put_u16(out, offset);
	put_u32(out, static_cast<uint32_t>(l.names.size()));
	put_bytes(out, l.names.data(), l.names.size());
	put_u32(out, static_cast<uint32_t>(l.default_values.size()));
	put_bytes(out, l.default_values);

	put_u32(out, static_cast<uint32_t>(l.objects.size()));
	for (size_t i = 0; i < l.objects.size(); ++i) {
		const NetObjectRecord& o = l.objects[i];
		put_u32(out, l.ids[i]);
		put_u32(out, l.data_sizes[i]);
		put_u32(out, l.default_offsets[i]);
		put_f32(out, o.priority);
		put_f32(out, o.update_rate);
		put_u32(out, static_cast<uint32_t>(o.fields.size()));
		for (const NetFieldRecord& f : o.fields)
			put_u32(out, f.parameter);
		// The fields go out as two separate counted arrays, first the parameter indices and then
		// the name ids, matched by position.
		put_u32(out, static_cast<uint32_t>(o.fields.size()));
		for (const NetFieldRecord& f : o.fields)
			put_u32(out, id32(f.name));
	}

	const std::vector<NetMessageRecord> messages = net_sorted_messages(c);
	put_u32(out, static_cast<uint32_t>(messages.size()));
	for (const NetMessageRecord& m : messages) {
		put_u32(out, id32(m.name));
		put_u8(out, m.reliable ? 1 : 0);
		put_f32(out, m.priority);
		put_u8(out, m.session_bound ? 1 : 0);
		// Zeroed first, so a short name leaves no stray stack bytes in the output and equal input
		// gives equal bytes.
		char name[64] = {};
		memcpy(name, m.name.data(), std::min<size_t>(m.name.size(), sizeof(name)));
		put_bytes(out, name, sizeof(name));
		put_u32(out, static_cast<uint32_t>(m.parameters.size()));
		for (uint32_t p : m.parameters)
			put_u32(out, p);
	}
	return out;
}

// Exactly four characters of the magic are read, so a shorter string must not be passed. The
// header is 24 bytes: 4 of magic, 4 of version, 8 of time and 8 of peer.
Bytes kvnd_header(uint64_t peer, int64_t time, uint32_t version, const char* magic)
{
	Bytes out(magic, magic + 4);
	put_u32_be(out, version);
	put_u64_be(out, static_cast<uint64_t>(time));
	put_u64_be(out, peer);
	return out;
}

Bytes kvnd_config(const NetworkConfigRecord& c, const KvndWidths& w, const KvndCounts& counts)
{
	const Layout l = layout(c);
	Bytes out;
	put_u8(out, static_cast<uint8_t>(c.network_type));
	put_u8(out, w.peers);
	put_u8(out, w.objects_per_peer);
	const uint32_t n = static_cast<uint32_t>(l.objects.size());
	// Indices run from 0 to n - 1, so five object types need the width of 4, which is 3 bits. With
	// one type or none there is nothing to tell apart and the width is 0.
	put_u8(out, w.object_type >= 0 ? static_cast<uint8_t>(w.object_type) : (n > 1 ? bits_to_store(n - 1) : 0));
	put_u8(out, w.packet_id);
	put_u8(out, w.reliable_size);
	put_u8(out, w.timestamp);
	put_u8(out, w.session);
	put_u32_be(out, c.reliable_send_buffer_size);
	put_u32_be(out, c.reliable_receive_buffer_size);

	// An overridden count changes this number alone; the whole block still follows it.
	put_u32_be(out, counts.default_values >= 0 ? static_cast<uint32_t>(counts.default_values)
	                                           : static_cast<uint32_t>(l.default_values.size()));
	put_bytes(out, l.default_values);

	put_u32_be(out, counts.parameters >= 0 ? static_cast<uint32_t>(counts.parameters)
	                                       : static_cast<uint32_t>(c.parameters.size()));
	// The field order differs from the resource's: the id comes first, and the interpolation
	// threshold is not written.
	for (const NetParameterRecord& p : c.parameters) {
		put_u32_be(out, id32(p.name));
		put_u8(out, p.type);
		put_u8(out, p.bits);
		put_u8(out, p.interpolated);
		put_f32_be(out, p.tolerance);
		put_u32_be(out, p.data0);
		put_u32_be(out, p.data1);
	}

	put_u32_be(out, counts.objects >= 0 ? static_cast<uint32_t>(counts.objects) : n);
	for (uint32_t i = 0; i < n; ++i) {
		const NetObjectRecord& o = l.objects[i];
		// Names stand inline with their terminator here, so the layout's name blob and name
		// offsets go unused in the dump.
		put_cstring(out, o.name);
		put_f32_be(out, o.priority);
		put_f32_be(out, o.update_rate);
		put_u32_be(out, l.ids[i]);
		put_u32_be(out, l.data_sizes[i]);
		put_u32_be(out, l.default_offsets[i]);
		put_u32_be(out, static_cast<uint32_t>(o.fields.size()));
		// Id and parameter are interleaved per field, id first, where the resource keeps two
		// arrays.
		for (const NetFieldRecord& f : o.fields) {
			put_u32_be(out, id32(f.name));
			put_u32_be(out, f.parameter);
		}
	}

	const std::vector<NetMessageRecord> messages = net_sorted_messages(c);
	put_u32_be(out, counts.messages >= 0 ? static_cast<uint32_t>(counts.messages)
	                                     : static_cast<uint32_t>(messages.size()));
	for (const NetMessageRecord& m : messages) {
		put_cstring(out, m.name);
		put_u8(out, m.reliable ? 1 : 0);
		put_u8(out, m.session_bound ? 1 : 0);
		put_f32_be(out, m.priority);
		put_u32_be(out, static_cast<uint32_t>(m.parameters.size()));
		for (uint32_t p : m.parameters)
			put_u32_be(out, p);
	}
	return out;
}

// The size counts the datagram alone, not the eight peer bytes between it and the data.
Bytes kvnd_received(uint64_t from, const Bytes& datagram)
{
	Bytes out = chunk("RECV");
	put_u32_be(out, static_cast<uint32_t>(datagram.size()));
	put_u64_be(out, from);
	put_bytes(out, datagram);
	return out;
}

Bytes kvnd_sent(uint64_t to, const Bytes& datagram)
{
	Bytes out = chunk("SEND");
	put_u32_be(out, static_cast<uint32_t>(datagram.size()));
	put_u64_be(out, to);
	put_bytes(out, datagram);
	return out;
}

// No size follows the tag; the payload is always the one float.
Bytes kvnd_frame(float time)
{
	Bytes out = chunk("FRAM");
	put_f32_be(out, time);
	return out;
}

Bytes kvnd_endpoint_create(uint64_t peer, const std::string& name)
{
	Bytes out = chunk("EPCR");
	// The terminator counts towards the size, so a name of 4 characters gives 5.
	put_u32_be(out, static_cast<uint32_t>(name.size() + 1));
	put_u64_be(out, peer);
	put_cstring(out, name);
	return out;
}

Bytes kvnd_endpoint_delete(uint64_t peer)
{
	Bytes out = chunk("EPDL");
	// Nothing follows the peer, and the zero size says so.
	put_u32_be(out, 0);
	put_u64_be(out, peer);
	return out;
}

Bytes kvnd_tag(const std::string& text)
{
	Bytes out = chunk("TAGS");
	put_u32_be(out, static_cast<uint32_t>(text.size() + 1));
	put_cstring(out, text);
	return out;
}

// Like the frame chunk it carries no size: the limit follows the tag directly, and the peer stands
// between the two rates.
Bytes kvnd_qos(uint64_t peer, float limit_kbps, float remote_incoming_kbps)
{
	Bytes out = chunk("QOSC");
	put_f32_be(out, limit_kbps);
	put_u64_be(out, peer);
	put_f32_be(out, remote_incoming_kbps);
	put_u32_be(out, 0);
	return out;
}

}  // namespace datagen
