#pragma once
// The network dump: a binary log of one peer's traffic. A 24-byte header
// (magic "KVND", version, wall-clock time, recording peer), the network
// configuration in use, then chunks until the end of the file: every datagram
// sent and received, the start of every connection tick, endpoints made and
// deleted, text tags and quality-of-service decisions. Every number is
// big-endian (floats as their bit patterns) except the configuration's default
// values, which are the in-memory little-endian bytes. A reader knows each
// chunk's length from its type; nothing marks the end of the file.

#include "application/network/network_types.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"

#include <cstdint>
#include <type_traits>

namespace kelvaron {

class InputArchive;
class OutputArchive;
struct NetworkConfig;

namespace network {

constexpr uint32_t VERSION = 15;

struct Header {
	char type[4];
	uint32_t version;
	// Seconds since 1970-01-01 00:00 UTC when the dump was opened.
	int64_t time;
	PeerId peer;
};

// "RECV" (sender) and "SEND" (receiver), followed by the datagram's size bytes.
struct RawDataChunk {
	char type[4];
	uint32_t size;
	PeerId peer;
};
// "FRAM": the connection's clock at the start of a tick.
struct FrameDividerChunk {
	char type[4];
	float time;
};
// "EPCR", followed by the peer's name with its zero byte (size bytes).
struct EndpointCreateChunk {
	char type[4];
	uint32_t size;
	PeerId peer;
};
// "EPDL".
struct EndpointDeleteChunk {
	char type[4];
	uint32_t padding;
	PeerId peer;
};
// "TAGS", followed by the text with its zero byte (size bytes).
struct TagChunk {
	char type[4];
	uint32_t size;
};
// "QOSC": the upload limit chosen for a peer and what the peer reported it
// receives, kilobits per second.
struct QoSChunk {
	char type[4];
	float limit_kbps;
	PeerId peer;
	float remote_incoming_kbps;
	uint32_t padding;
};

// The header (time taken now) and the configuration section.
void dump_header(OutputArchive& a, const NetworkConfig& config, PeerId self);
void dump_received(OutputArchive& a, PeerId from, const void* data, unsigned size);
void dump_sent(OutputArchive& a, PeerId to, const void* data, unsigned size);
void dump_frame_start(OutputArchive& a, float time);
void dump_endpoint_create(OutputArchive& a, PeerId peer, const char* name);
void dump_endpoint_delete(OutputArchive& a, PeerId peer);
void dump_tag(OutputArchive& a, const char* text);
void dump_qos(OutputArchive& a, PeerId peer, float limit_kbps, float remote_incoming_kbps);

// u8 and bool as one byte (0 or 1); u32, IdString32 and f32 as 4 bytes
// big-endian; strings as their bytes and a zero byte.
template <class T>
void write(OutputArchive& a, T v);
template <>
void write<uint8_t>(OutputArchive& a, uint8_t v);
template <>
void write<bool>(OutputArchive& a, bool v);
template <>
void write<uint32_t>(OutputArchive& a, uint32_t v);
template <>
void write<IdString32>(OutputArchive& a, IdString32 v);
template <>
void write<float>(OutputArchive& a, float v);
template <>
void write<const char*>(OutputArchive& a, const char* v);
template <>
void write<char*>(OutputArchive& a, char* v);

// The 24 header bytes with the numbers in host order; the type characters are
// left as read. False, reading nothing, when fewer than 24 bytes are left.
bool restore_header(InputArchive& a, Header& header);
// What the replay refuses in a header ("Network replay can only use network
// dumps as input." or the version message), or null.
const char* header_problem(const Header& header);
// Reads the configuration section into config. Returns null, or the reason the
// dump is refused: a bit width other than this engine's (with its own
// message), a section cut short, or indices, offsets and sizes that do not
// hold together; config is then left empty.
const char* restore_config(InputArchive& a, NetworkConfig& config);

// u8, bool (the lowest bit of one byte), u32, IdString32 and f32, big-endian.
// A read past the archive's end is the archive's report.
template <class T>
T read(InputArchive& a);
template <>
uint8_t read<uint8_t>(InputArchive& a);
template <>
bool read<bool>(InputArchive& a);
template <>
uint32_t read<uint32_t>(InputArchive& a);
template <>
IdString32 read<IdString32>(InputArchive& a);
template <>
float read<float>(InputArchive& a);
// Appends bytes up to and including the first zero byte; false when the
// archive ends first.
bool read(InputArchive& a, Array<char>& out);

}  // namespace network

}  // namespace kelvaron
