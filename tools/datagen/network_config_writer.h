#pragma once
// Writers of the network configuration: the "network_config" resource (version
// 30, little-endian) and the network dump file ("KVND", version 15,
// big-endian, except the default values, which keep their little-endian bytes)
// with its configuration section and its seven chunk kinds. Object types and
// messages are sorted by id, names, data sizes and default blocks laid out as
// a data compiler would; knobs give counts, sizes, offsets, versions and bit
// widths that do not describe the data.

#include "tools/datagen/bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace datagen {

constexpr uint32_t NETWORK_CONFIG_VERSION = 30;
constexpr uint32_t KVND_VERSION = 15;

enum NetParameterType : uint8_t {
	NET_BOOL = 0,
	NET_INT = 1,
	NET_FLOAT = 2,
	NET_VECTOR3 = 3,
	NET_QUATERNION = 4,
	NET_STRING = 5,
	NET_RESOURCE_ID = 6,
	NET_UINT64 = 7,
	NET_ARRAY = 8,
};

struct NetParameterRecord {
	std::string name;
	uint8_t type = NET_INT;
	uint8_t bits = 32;
	uint8_t interpolated = 0;
	float interpolation_threshold = 0.0f;
	float tolerance = 0.0f;
	// int: min; float and vector3: min and max (as float bits); array: element
	// index and max size.
	uint32_t data0 = 0;
	uint32_t data1 = 0;
};

NetParameterRecord net_float(const std::string& name, float min, float max, uint8_t bits);
NetParameterRecord net_array(const std::string& name, uint32_t element, uint32_t max_size);

struct NetFieldRecord {
	std::string name;
	uint32_t parameter = 0;
};

struct NetObjectRecord {
	std::string name;
	float priority = 1.0f;
	float update_rate = 1.0f;
	std::vector<NetFieldRecord> fields;
	// The default data block; empty gives zeros of the data size.
	Bytes defaults;
	// Knobs: a data size, default offset or name offset other than the layout's.
	int64_t data_size = -1;
	int64_t default_data_offset = -1;
	int64_t name_offset = -1;
};

struct NetMessageRecord {
	std::string name;
	bool reliable = true;
	bool session_bound = false;
	float priority = 1.0f;
	std::vector<uint32_t> parameters;
};

struct NetworkConfigRecord {
	uint32_t version = NETWORK_CONFIG_VERSION;
	uint32_t network_type = 0;
	uint32_t reliable_send_buffer_size = 16384;
	uint32_t reliable_receive_buffer_size = 16384;
	std::vector<NetParameterRecord> parameters;
	std::vector<NetObjectRecord> objects;
	std::vector<NetMessageRecord> messages;
};

// A field's bytes in a data block by the writer's own rules (0 for a string).
uint32_t net_field_size(const NetworkConfigRecord& c, uint32_t parameter);
// The objects (and messages) in the order the resource lists them: by id.
std::vector<NetObjectRecord> net_sorted_objects(const NetworkConfigRecord& c);
std::vector<NetMessageRecord> net_sorted_messages(const NetworkConfigRecord& c);

// The resource. A message name is written in its first 64 bytes, zero-filled:
// a name of 64 or more bytes has no terminator.
Bytes network_config(const NetworkConfigRecord& c);

// Bit widths of a dump's configuration; object_type < 0 takes the one the
// object count needs.
struct KvndWidths {
	uint8_t peers = 6;
	uint8_t objects_per_peer = 10;
	int object_type = -1;
	uint8_t packet_id = 14;
	uint8_t reliable_size = 11;
	uint8_t timestamp = 16;
	uint8_t session = 16;
};

// Counts other than the tables' (knobs); < 0 writes the real ones.
struct KvndCounts {
	int64_t default_values = -1;
	int64_t parameters = -1;
	int64_t objects = -1;
	int64_t messages = -1;
};

Bytes kvnd_header(uint64_t peer, int64_t time, uint32_t version = KVND_VERSION, const char* magic = "KVND");
Bytes kvnd_config(const NetworkConfigRecord& c, const KvndWidths& widths = {}, const KvndCounts& counts = {});

Bytes kvnd_received(uint64_t from, const Bytes& datagram);
Bytes kvnd_sent(uint64_t to, const Bytes& datagram);
Bytes kvnd_frame(float time);
Bytes kvnd_endpoint_create(uint64_t peer, const std::string& name);
Bytes kvnd_endpoint_delete(uint64_t peer);
Bytes kvnd_tag(const std::string& text);
Bytes kvnd_qos(uint64_t peer, float limit_kbps, float remote_incoming_kbps);

}  // namespace datagen
