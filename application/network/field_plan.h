#pragma once
// One field of an object type as the codec runs it: the parameter's type,
// bits, range and place in the data block, with what the arithmetic needs
// worked out once when the configuration loads. Packing or reading an object
// walks its type's steps and never goes back to the parameter table, except
// for the elements of arrays.

#include "foundation/network/bit_codec.h"

#include <cstdint>

namespace kelvaron {

struct FieldStep {
	enum Kind : uint8_t { BOOL, INT, FLOAT, VECTOR3, QUATERNION, U64, ARRAY, STRING, UNKNOWN };
	// The kinds and forms the codec runs most, each as one case: a switch on
	// the op reaches them in one jump. OTHER sends the rest by kind.
	enum Op : uint8_t { OP_BOOL, OP_INT, OP_FLOAT_HALF, OP_FLOAT_CODE, OP_VECTOR3_HALF, OP_VECTOR3_CODE,
	                    OP_QUATERNION_CODE, OP_U64, OP_OTHER };

	uint8_t kind;
	uint8_t op;
	// Of an int, of each float component, of an array's count.
	uint8_t bits;
	bool interpolated;
	// The parameter's own type, for callers that tell apart types the codec
	// writes alike (a resource id is no remote procedure argument).
	uint8_t type;
	// Of the value in the data block.
	uint32_t offset;
	// Bytes of the value in memory.
	uint32_t size;
	int32_t int_min;
	// An int's largest v - min that fits its bits.
	uint32_t int_top;
	// How each float of a float, a vector or a quaternion goes on the wire;
	// the form is NO_FORM for the other kinds.
	bit_codec::FloatCoding coding;
	// Arrays: the element's parameter index and the most elements.
	uint32_t element;
	uint32_t max_size;
};

// One step of the program a type's whole data is packed and read by when its
// fields are all scalars: the plan made straight, with adjacent ints of one
// width and range packed by one step, and each range held once per lane so
// that a vector's, a quaternion's or a run of ints' values are worked out at
// once. A step knows everything it writes and reads; the loops over them look
// nothing up.
struct FieldOp {
	// INTS + n - 1 packs n ints whose bits go in more than 32; NARROW_INTS +
	// n - 1 n ints in at most 32. Vectors and quaternions whose codes go in
	// one put have ops of their own, quaternions whose index and codes go in
	// 32 bits (NARROW_QUATERNION_CODE) another; STEP runs the field's plan step.
	enum Op : uint8_t {
		END,
		BOOL,
		INTS,
		NARROW_INTS = INTS + 4,
		FLOAT_HALF = NARROW_INTS + 4,
		FLOAT_CODE,
		VECTOR3_HALF,
		VECTOR3_CODE,
		QUATERNION_CODE,
		NARROW_QUATERNION_CODE,
		STEP
	};
	static constexpr unsigned MOST_INTS = 4;
	// The most bits one put takes.
	static constexpr unsigned MOST_PUT_BITS = 56;

	uint8_t op;
	// Of each int or float component.
	uint8_t bits;
	// Ints in the step, each four bytes after the one before.
	uint8_t count;
	// The field of the step's first value, for STEP the one put_scalar runs.
	uint8_t field;
	uint32_t offset;
	int32_t int_min;
	uint32_t int_top;
	bit_codec::FloatCoding coding;
	float min[4];
	float max[4];
	// What a reader accepts in each lane (FloatCoding's low and high).
	float low[4];
	float high[4];
	float range[4];
	float top[4];
	uint32_t top_code[4];
	// Narrow ints: the min of each lane; the top of each lane in use and all
	// ones past them; what each lane in use is multiplied by to move it to its
	// bits, and 0 past them. A narrow quaternion's three codes are moved to
	// their bits past the index by int_scales in the same way.
	int32_t int_mins[4];
	uint32_t int_tops[4];
	uint32_t int_scales[4];
};

struct GameObjectConfig;
struct NetworkConfig;
struct Parameter;

// A value of the parameter as a step, at `offset` in a data block: what the
// codec runs for a remote procedure argument and an array's elements.
FieldStep field_step(const NetworkConfig& nc, const Parameter& p, unsigned offset);

// Makes every object type's plan and its most packed bytes, and every
// message's plan; the loader calls it once the configuration has passed its
// checks, and the object functions of the codec need it.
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
