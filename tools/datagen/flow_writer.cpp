/*
 * Lays out a flow as one blob whose parts refer to each other by byte offset. Payloads and the
 * image are built first: FlowPayload collects a node's fields and, apart from them, the lists they
 * point at, while FlowImage hands out the offsets of data slots. flow_blob then places everything
 * in order and patches the offsets once the places are known.
 */
#include "tools/datagen/flow_writer.h"

#include <algorithm>
#include <cstring>

namespace datagen {

namespace flow_writer_internal {

constexpr uint32_t SUBROUTINE_KIND = 40;
constexpr uint32_t KEYBOARD_KIND = 65;

void put_list(Bytes& out, const FlowOutList& list)
{
	put_u32(out, static_cast<uint32_t>(list.size()));
	for (const FlowEventRef& e : list) {
		put_u16(out, e.node);
		put_u16(out, e.event);
	}
}

// Overwrites four bytes that must already exist; it never grows the buffer.
void set_u32(Bytes& out, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32(const Bytes& b, size_t at)
{
	return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void pad(Bytes& out, size_t alignment)
{
	while (out.size() % alignment)
		out.push_back(0);
}

}  // namespace flow_writer_internal

using namespace flow_writer_internal;

FlowPayload& FlowPayload::u32(uint32_t v)
{
	put_u32(bytes, v);
	return *this;
}

FlowPayload& FlowPayload::f32(float v)
{
	put_f32(bytes, v);
	return *this;
}

FlowPayload& FlowPayload::u64(uint64_t v)
{
	put_u64(bytes, v);
	return *this;
}

FlowPayload& FlowPayload::out(const FlowOutList& list)
{
	put_list(bytes, list);
	return *this;
}

FlowPayload& FlowPayload::out_array(const std::vector<FlowOutList>& slots)
{
	for (const FlowOutList& l : slots)
		put_list(bytes, l);
	return *this;
}

FlowPayload& FlowPayload::text(const std::string& s)
{
	put_bytes(bytes, s.data(), s.size());
	bytes.push_back(0);
	while (bytes.size() % 4)
		bytes.push_back(0);
	return *this;
}

// Until the blob is laid out, the field holds the list's offset within extra; its position is
// remembered so that flow_blob can add the place where extra lands.
FlowPayload& FlowPayload::extra_words(const std::vector<uint32_t>& words)
{
	extra_fixups.push_back(bytes.size());
	put_u32(bytes, static_cast<uint32_t>(extra.size()));
	for (uint32_t w : words)
		put_u32(extra, w);
	return *this;
}

FlowPayload& FlowPayload::extra_bytes(const Bytes& b)
{
	extra_fixups.push_back(bytes.size());
	put_u32(bytes, static_cast<uint32_t>(extra.size()));
	put_bytes(extra, b);
	// Padding after each piece keeps extra's size a multiple of 4, so the next list starts
	// aligned.
	pad(extra, 4);
	return *this;
}

FlowPayload& FlowPayload::extra_text(const std::string& s)
{
	Bytes b(s.begin(), s.end());
	b.push_back(0);
	return extra_bytes(b);
}

FlowPayload& FlowPayload::nested(const std::vector<uint32_t>& in_events, const std::vector<uint32_t>& out_events,
                                 const std::vector<std::array<uint32_t, 3>>& in_variables,
                                 const std::vector<std::array<uint32_t, 3>>& out_variables,
                                 const std::vector<FlowOutList>& out_slots)
{
	const auto flat = [](const std::vector<std::array<uint32_t, 3>>& v) {
		std::vector<uint32_t> w;
		for (const auto& r : v)
			w.insert(w.end(), r.begin(), r.end());
		return w;
	};
	// Each count is followed at once by the offset of its list, which gives eight words before the
	// out slots.
	u32(static_cast<uint32_t>(in_events.size())).extra_words(in_events);
	u32(static_cast<uint32_t>(out_events.size())).extra_words(out_events);
	u32(static_cast<uint32_t>(in_variables.size())).extra_words(flat(in_variables));
	u32(static_cast<uint32_t>(out_variables.size())).extra_words(flat(out_variables));
	return out_array(out_slots);
}

// Pads first, then returns the slot's offset in the image. An offset stays valid as later slots
// are added, where a pointer might not, since the resize can move the bytes. In a new image the
// first slot is at 32.
uint32_t FlowImage::zeros(uint32_t n, bool align8)
{
	pad(bytes, align8 ? 8 : 4);
	const uint32_t at = static_cast<uint32_t>(bytes.size());
	bytes.resize(bytes.size() + n, 0);
	return at;
}

uint32_t FlowImage::f32(float v)
{
	const uint32_t at = zeros(4);
	memcpy(&bytes[at], &v, 4);
	return at;
}

uint32_t FlowImage::u32(uint32_t v)
{
	const uint32_t at = zeros(4);
	set_u32(bytes, at, v);
	return at;
}

uint32_t FlowImage::vec3(float x, float y, float z)
{
	const uint32_t at = zeros(12);
	const float v[3] = {x, y, z};
	memcpy(&bytes[at], v, 12);
	return at;
}

uint32_t FlowImage::quat(float x, float y, float z, float w)
{
	const uint32_t at = zeros(16);
	const float v[4] = {x, y, z, w};
	memcpy(&bytes[at], v, 16);
	return at;
}

uint32_t FlowImage::str(const std::string& s)
{
	const uint32_t at = zeros(128);
	// At most 127 bytes are copied into the 128 zeroed ones, so a zero always ends the text.
	memcpy(&bytes[at], s.data(), std::min<size_t>(s.size(), 127));
	return at;
}

uint32_t FlowImage::id(uint64_t v)
{
	const uint32_t at = zeros(8, true);
	for (int i = 0; i < 8; ++i)
		bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
	return at;
}

// Header words are gathered in h and stored last, when the counts and offsets are known; until
// then the first 60 bytes are only reserved.
Bytes flow_blob(const FlowRecord& flow)
{
	Bytes out(60, 0);
	const uint32_t num_nodes = static_cast<uint32_t>(flow.nodes.size());
	uint32_t h[15] = {};
	h[0] = num_nodes;
	h[1] = static_cast<uint32_t>(out.size());
	out.resize(out.size() + 4 * num_nodes, 0);

	// Nodes, each 8-byte aligned; their extra lists and query lists follow all nodes.
	std::vector<size_t> node_at(num_nodes);
	for (uint32_t i = 0; i < num_nodes; ++i) {
		// With two nodes the index spans 60 to 68, so the first node is moved to 72.
		pad(out, 8);
		node_at[i] = out.size();
		set_u32(out, h[1] + 4 * i, static_cast<uint32_t>(out.size()));
		put_u32(out, flow.nodes[i].type);
		put_u32(out, 0);
		put_bytes(out, flow.nodes[i].payload.bytes);
	}
	for (uint32_t i = 0; i < num_nodes; ++i) {
		const FlowNodeRecord& n = flow.nodes[i];
		pad(out, 4);
		// Without a query the node's second word keeps the 0 written above.
		if (!n.query.empty()) {
			set_u32(out, node_at[i] + 4, static_cast<uint32_t>(out.size()));
			put_list(out, n.query);
		}
		const uint32_t extra_at = static_cast<uint32_t>(out.size());
		put_bytes(out, n.payload.extra);
		for (size_t f : n.payload.extra_fixups) {
			// Eight skips the node's own header. If extra lands at 200, a field holding 8 becomes
			// 208.
			const size_t field = node_at[i] + 8 + f;
			set_u32(out, field, extra_at + get_u32(out, field));
		}
	}

	std::vector<FlowExternalEventRecord> events = flow.external_events;
	std::vector<FlowExternalVariableRecord> variables = flow.external_variables;
	if (!flow.keep_external_order) {
		// Stable, so records with the same id stay in the order given.
		std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.id < b.id; });
		std::stable_sort(variables.begin(), variables.end(), [](auto& a, auto& b) { return a.id < b.id; });
	}
	h[2] = static_cast<uint32_t>(events.size());
	h[3] = static_cast<uint32_t>(out.size());
	for (const FlowExternalEventRecord& e : events) {
		put_u32(out, e.id);
		put_u16(out, e.event.node);
		put_u16(out, e.event.event);
	}
	h[4] = static_cast<uint32_t>(variables.size());
	h[5] = static_cast<uint32_t>(out.size());
	for (const FlowExternalVariableRecord& v : variables) {
		put_u32(out, v.id);
		put_u32(out, v.offset);
		put_u32(out, v.type);
	}
	if (!flow.external_query.empty()) {
		h[6] = static_cast<uint32_t>(out.size());
		put_list(out, flow.external_query);
	}
	pad(out, 8);
	h[7] = static_cast<uint32_t>(flow.preload_dependencies.size());
	h[8] = static_cast<uint32_t>(out.size());
	for (const auto& d : flow.preload_dependencies) {
		put_u64(out, d.first);
		put_u64(out, d.second);
	}
	// The offset is set even when no node matches; h[9] then stays 0.
	h[10] = static_cast<uint32_t>(out.size());
	for (uint32_t i = 0; i < num_nodes; ++i)
		if (flow.nodes[i].type == SUBROUTINE_KIND) {
			put_u32(out, i);
			++h[9];
		}
	h[12] = static_cast<uint32_t>(out.size());
	for (uint32_t i = 0; i < num_nodes; ++i)
		if (flow.nodes[i].type == KEYBOARD_KIND) {
			put_u32(out, i);
			++h[11];
		}
	// FlowImage aligns its 8-byte slots from the image's start, so the image must begin on a
	// multiple of 8 for them to be aligned in the blob too.
	pad(out, 8);
	h[13] = static_cast<uint32_t>(out.size());
	h[14] = static_cast<uint32_t>(flow.image.size());
	put_bytes(out, flow.image);
	// Overrides come after all computed words and change nothing but the header; indices above 14
	// are ignored, and of two for the same field the later wins.
	for (const auto& o : flow.header_overrides)
		if (o.first < 15)
			h[o.first] = o.second;
	for (unsigned i = 0; i < 15; ++i)
		set_u32(out, 4 * i, h[i]);
	return out;
}

}  // namespace datagen
