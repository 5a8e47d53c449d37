#pragma once
// The network configuration ("network_config" resource), which every peer of a
// game session loads identically: the session topology, the reliable buffer
// sizes, the value types ("parameters") that travel on the wire, the replicated
// game-object types with their fields and default values, and the remote
// procedure messages with their arguments. Immutable once loaded; every
// function here is a pure read and may run on any thread.

#include "application/network/field_plan.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

enum NetworkType : uint32_t { PEER_TO_PEER = 0, CLIENT_SERVER = 1 };

struct ParameterCommon {
	enum Type : uint8_t {
		BOOL_TYPE = 0,
		INT_TYPE = 1,
		FLOAT_TYPE = 2,
		VECTOR3_TYPE = 3,
		QUATERNION_TYPE = 4,
		STRING_TYPE = 5,
		RESOURCE_ID_TYPE = 6,
		UINT_64_TYPE = 7,
		ARRAY_TYPE = 8,
	};

	IdString32 name;
	// Distance above which a received sample of an interpolated field snaps.
	float interpolation_threshold;
	// Changes up to this are not changes (see field_comparison.h).
	float tolerance;
	uint8_t type;
	// Bits of the wire encoding.
	uint8_t bits;
	bool interpolated;
	// Always 0: the configuration hash reads the record's bytes.
	uint8_t padding;
};

// The two data words mean what the type says; read them through the views below.
struct Parameter : ParameterCommon {
	uint32_t data[2];

	// All 24 bytes zero.
	Parameter()
	{
		interpolation_threshold = 0.0f;
		tolerance = 0.0f;
		type = 0;
		bits = 0;
		interpolated = false;
		padding = 0;
		data[0] = 0;
		data[1] = 0;
	}
};
static_assert(sizeof(Parameter) == 24, "a parameter record is 24 bytes");

struct IntParameter {
	int32_t min;
};
struct FloatParameter {
	float min;
	float max;
};
// The same range for all three components.
struct Vector3Parameter {
	float min;
	float max;
};
struct QuaternionParameter {};
struct ArrayParameter {
	// Index in NetworkConfig::parameters of the element type.
	uint32_t element;
	uint32_t max_size;
};

// Inline: the field codec reads them for every value it packs.
inline IntParameter int_parameter(const Parameter& p)
{
	IntParameter v;
	memcpy(&v.min, &p.data[0], 4);
	return v;
}

inline FloatParameter float_parameter(const Parameter& p)
{
	FloatParameter v;
	memcpy(&v.min, &p.data[0], 4);
	memcpy(&v.max, &p.data[1], 4);
	return v;
}

inline Vector3Parameter vector3_parameter(const Parameter& p)
{
	Vector3Parameter v;
	memcpy(&v.min, &p.data[0], 4);
	memcpy(&v.max, &p.data[1], 4);
	return v;
}

inline ArrayParameter array_parameter(const Parameter& p) { return ArrayParameter{p.data[0], p.data[1]}; }

// One replicated object type. An object's data block holds its fields in
// order, each field_size bytes, with no gaps, in the machine's little-endian
// form: a bool in a 4-byte slot whose first byte holds it; an array as a u32
// count followed by max_size element slots.
struct GameObjectConfig {
	static constexpr unsigned MAX_FIELDS = 32;

	IdString32 id;
	uint32_t data_size;
	// Of the type's default block inside NetworkConfig::default_values.
	uint32_t default_data_offset;
	float priority;
	float update_rate;
	// For each field, the index of its parameter.
	Vector<uint32_t> fields;
	// The field names, in the same order.
	Array<IdString32> field_ids;
	// The fields as the codec runs them, made by the loader once the
	// configuration passed its checks (prepare_field_plans, field_codec.h).
	Array<FieldStep> plan;
	// The most bytes the type's whole data can take on the wire; UINT32_MAX
	// when it could take more.
	uint32_t max_packed_bytes;
	// The most bits the fields can take, without what waits of a byte before
	// them or the pad after; UINT64_MAX when unbounded.
	uint64_t max_field_bits;
	bool plan_has_arrays;
	// The plan as one program ending in FieldOp::END, for a type of at most
	// MAX_FIELDS fields and no arrays; empty for the others.
	Array<FieldOp> program;

	explicit GameObjectConfig(Allocator& a);
};

// One remote procedure message type.
struct Message {
	static constexpr unsigned MAX_NAME_LENGTH = 64;

	IdString32 id;
	bool reliable;
	// Carries the session id; dropped from peers outside the session.
	bool session_bound;
	float priority;
	// Zero-terminated and zero-filled.
	char name[MAX_NAME_LENGTH];
	// For each argument, the index of its parameter.
	Vector<uint32_t> parameters;
	// The arguments as the codec runs them, made with the object types' plans.
	Array<FieldStep> plan;

	explicit Message(Allocator& a);
};

struct NetworkConfig {
	static constexpr unsigned VERSION = 30;
	static constexpr unsigned MAX_OBJECTS = 255;
	static constexpr unsigned MAX_MESSAGES = 255;

	NetworkType network_type;
	uint32_t reliable_send_buffer_size;
	uint32_t reliable_receive_buffer_size;
	Vector<Parameter> parameters;
	// Per object type index, where its name starts in object_names.
	Array<uint16_t> object_name_offsets;
	// Zero-terminated names back to back.
	Array<char> object_names;
	// The default data blocks of all object types, back to back.
	Array<char> default_values;
	// Sorted by id: the position is the type index that travels on the wire.
	Vector<GameObjectConfig> objects;
	// Sorted by id: the position is the message index on the wire.
	Vector<Message> messages;

	explicit NetworkConfig(Allocator& a);

	// Reads the resource layout (version 30). Returns what is wrong with the
	// bytes, or null; nothing is read past the archive's end. A wrong version
	// goes through the archive's version check first.
	const char* serialize(InputArchive& a);
	// Back to the empty configuration.
	void clear();
};

namespace network_config {

// What makes the configuration unsafe to use, or null: every index, offset,
// count and size is checked against the tables it points into, array
// parameters must not contain themselves, and each object type's data size
// must be the sum of its fields.
const char* check(const NetworkConfig& config);

}  // namespace network_config

// The loader pair of the resource type "network_config". A configuration that
// fails the checks is reported ("Network configuration refused: ...") and
// stands as the empty one.
namespace game_session_config {
void* load(void* stream, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* stream, void* resource, Allocator& allocator, RenderResourceContext* rrc);
}  // namespace game_session_config

// Null when absent; the lookups rely on the two tables being sorted by id.
const Message* lookup_message(const NetworkConfig* config, IdString32 id);
const GameObjectConfig* lookup_game_object(const NetworkConfig* config, IdString32 id);
// 0xFFFFFFFF when the type has no such field.
unsigned field_index(const GameObjectConfig& goc, IdString32 field);
// An unknown id or index is an assertion.
const char* game_object_id_to_name(const NetworkConfig& config, IdString32 id);
const char* game_object_index_to_name(const NetworkConfig& config, unsigned index);
const char* default_data(const NetworkConfig& config, const GameObjectConfig& goc);

// Bytes of a field of the parameter's type in a data block; a string (or an
// unknown type) has none: an error report, then 0.
unsigned field_size(const NetworkConfig& config, const Parameter& p);
// The sum of the sizes of the fields before `field`.
unsigned field_offset(const NetworkConfig& config, const GameObjectConfig& goc, unsigned field);

// The starting seed of the configuration hash. Peers compare hashes, so it
// never changes: 0x4E43 ("NC").
constexpr uint64_t NETWORK_HASH_SEED = 0x4E43;

// A chain of MurmurHash64A calls, each seeded with the previous result, over
// what peers must agree on: the network type, the object names, the default
// values, the parameters (empty tables skipped), then per object type its id,
// data size, default offset, fields and field names, and per message its id,
// whole name and parameters (empty lists still hashed). Buffer sizes,
// priorities, update rates and channel flags are left out.
uint64_t network_hash(const NetworkConfig& config);

}  // namespace kelvaron
