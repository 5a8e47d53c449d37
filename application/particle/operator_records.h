#pragma once
// What the loader's check and the dispatchers know of every operator kind's
// record: its size, the simulator state it takes and what its fields name
// (channels to read as vectors or floats, variables, clouds, fields of a
// visualizer's draw records and storage), so that broken offsets are refused
// before any instance reads through them.

#include <cstdint>

namespace kelvaron {
namespace particle_operator_records {

enum Role : uint8_t {
	END,
	VECTOR_CHANNEL,        // 16 bytes a particle, read as aligned four-lane vectors
	FLOAT_CHANNEL,         // 4 bytes a particle
	BYTES_CHANNEL,         // `extra` is the offset of the field that holds the element size
	VARIABLE,              // index into the system's variables
	OPTIONAL_VARIABLE,     // the same, or NONE
	CLOUD,                 // index of a cloud of the same effect
	COMPONENT,             // 0, 1 or 2
	// Vertex writers only.
	FLOAT_CHANNEL_IF,      // a float channel read only while the flag byte at `extra` has bit 0 set
	FLOAT_CHANNEL_UNLESS,  // one read only while it is clear
	RECORD_FIELD,          // `extra` bytes of the draw record
	OPTIONAL_RECORD_FIELD,  // the same, or NONE
	RECORD_FLOAT_AT,       // one f32 of a record field: `extra` is the offset of its index within the field
	STORAGE_FIELD,         // `extra` bytes of the visualizer's per-particle storage
	OPTIONAL_VECTOR_CHANNEL,  // a vector channel, or NONE
	FLOAT_CHANNEL_IF_ROTATION_2D,  // a float channel read only while the u32 at `extra` is 1
};

struct Field {
	uint16_t offset;
	uint8_t role;
	uint8_t extra;
};

struct Kind {
	// Bytes after the kind id, without trailing data.
	unsigned record_size;
	// Simulator state taken from the cloud's state area.
	unsigned state_size;
	Field fields[8];
};

constexpr unsigned NUM_INITIALIZER_KINDS = 18;
constexpr unsigned NUM_SIMULATOR_KINDS = 27;
constexpr unsigned NUM_VERTEX_WRITER_KINDS = 16;

// Kinds whose records are followed by data of their own length.
constexpr unsigned INITIALIZER_POSITION_MESH = 13;
constexpr unsigned INITIALIZER_POSITION_MESH_SKINNED = 14;
constexpr unsigned INITIALIZER_VECTOR_LANGUAGE_PROGRAM = 17;
constexpr unsigned SIMULATOR_GRID_COLLISION = 13;
constexpr unsigned SIMULATOR_VECTOR_LANGUAGE_PROGRAM = 26;
// The writer whose frame check stops the engine on a velocity it can take no
// direction of.
constexpr unsigned VERTEX_WRITER_ROTATION_FACE_VELOCITY = 11;

// The record of both vector-language kinds: the program follows it.
constexpr unsigned VECTOR_LANGUAGE_MAX_CHANNELS = 16;
constexpr unsigned VECTOR_LANGUAGE_RECORD_SIZE = 72;
// A grid collision keeps a pointer, then, from the next multiple of 8 bytes
// into the state area, the grid's 24-byte record and its heights. The state
// of the records after it starts past the heights. `at` is the offset into
// the state area, which starts 16-byte aligned.
constexpr unsigned GRID_POINTER_SIZE = 8;
constexpr unsigned GRID_RECORD_SIZE = 24;
constexpr uint64_t MIN_GRID_CELLS = 2;
constexpr uint64_t grid_record_at(uint64_t at) { return (at + GRID_POINTER_SIZE + 7) & ~uint64_t(7); }
constexpr uint64_t grid_state_end(uint64_t at, uint64_t cells)
{
	return grid_record_at(at) + GRID_RECORD_SIZE + 4 * cells * cells;
}

extern const Kind initializer_kinds[NUM_INITIALIZER_KINDS];
extern const Kind simulator_kinds[NUM_SIMULATOR_KINDS];
extern const Kind vertex_writer_kinds[NUM_VERTEX_WRITER_KINDS];

}  // namespace particle_operator_records
}  // namespace kelvaron
