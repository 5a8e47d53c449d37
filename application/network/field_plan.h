#pragma once
// One field of an object type as the codec runs it: the parameter's type,
// bits, range and place in the data block, with what the arithmetic needs
// worked out once when the configuration loads. Packing or reading an object
// walks its type's steps and never goes back to the parameter table, except
// for the elements of arrays.

#include <cstdint>

namespace kelvaron {

struct FieldStep {
	enum Kind : uint8_t { BOOL, INT, FLOAT, VECTOR3, QUATERNION, U64, ARRAY, STRING, UNKNOWN };
	// How one float (a float, a component of a vector or of a quaternion)
	// goes on the wire: a half, its own 32 bits, a code of its range, or, for
	// bits no form has, not at all (a reader fails on it).
	enum Form : uint8_t { HALF, RAW, CODE, NO_FORM };

	uint8_t kind;
	uint8_t form;
	// Of an int, of each float component, of an array's count.
	uint8_t bits;
	bool interpolated;
	// Of the value in the data block.
	uint32_t offset;
	// Bytes of the value in memory.
	uint32_t size;
	int32_t int_min;
	// The float forms: the range, max - min as the encoding divides by it,
	// and the top code 2^bits - 2 as a float and as an integer.
	float min;
	float max;
	float range;
	float top;
	uint32_t top_code;
	// What a reader accepts: the range, for halves rounded to halves.
	float low;
	float high;
	// Arrays: the element's parameter index and the most elements.
	uint32_t element;
	uint32_t max_size;
};

struct GameObjectConfig;
struct NetworkConfig;
struct Parameter;

// A value of the parameter as a step, at `offset` in a data block: what the
// codec runs for a remote procedure argument and an array's elements.
FieldStep field_step(const NetworkConfig& nc, const Parameter& p, unsigned offset);

// Makes every object type's plan and its most packed bytes; the loader calls
// it once the configuration has passed its checks, and the object functions
// of the codec need it.
void prepare_field_plans(NetworkConfig& nc);

// The most a reliable message holds: a complete MIGRATE (an object's whole
// data behind its header) must fit one.
constexpr unsigned MAX_MIGRATE_MESSAGE_BYTES = 1142;

// The most bytes the type's whole data can take on the wire, from its
// parameters; UINT64_MAX when it cannot be bounded.
uint64_t most_packed_bytes(const NetworkConfig& nc, const GameObjectConfig& config);

// The most bytes a complete MIGRATE of the type can take, its header included;
// the configuration check refuses a type whose MIGRATE could exceed
// MAX_MIGRATE_MESSAGE_BYTES.
uint64_t most_migrate_bytes(const NetworkConfig& nc, const GameObjectConfig& config);

}  // namespace kelvaron
