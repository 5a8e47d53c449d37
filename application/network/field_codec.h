#pragma once
// How a value described by a Parameter of the network configuration goes on
// the wire and comes back: game-object fields, whole data blocks, masked field
// sets and the arguments of remote procedure messages. Bit fields go least
// significant bit first, byte-level values big-endian after a pad. There are
// no tags: writer and reader must hold the same configuration.
//
// Writers assert their ranges (the caller's own data). Readers and skippers
// take outside input: anything no writer could have produced (an array count
// above its max_size, a code above the top, bits the configuration cannot
// mean) sets the stream's error and writes nothing past the field's slots.

#include "application/network/network_config.h"

#include <cstdint>

namespace kelvaron {

class GameObjectInterpolation;
struct NetworkBitStream;

// The longest string argument of a remote procedure message: its length
// travels in 11 bits.
constexpr unsigned MAX_STRING_PARAMETER_LENGTH = 2047;

// One value in its in-memory form (see network_config.h). The two ids only
// name the value in the range assertions.
void pack_parameter(const NetworkConfig& nc, const Parameter& p, const char* value, IdString32 object_id,
                    IdString32 field_id, NetworkBitStream& nbs);
// Field `field` of an object's data block; an interpolated field of an object
// that has an interpolation sends its target, the last value received.
void pack_game_object_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field, const char* data,
                            const GameObjectInterpolation* interpolation, NetworkBitStream& nbs);
// Every field in type order, then a pad.
void pack_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, const char* data,
                           const GameObjectInterpolation* interpolation, NetworkBitStream& nbs);
// A string argument: its length in 11 bits, a pad, then the bytes. False, with
// nothing written, when it is longer than MAX_STRING_PARAMETER_LENGTH.
bool pack_string_parameter(NetworkBitStream& nbs, const char* s, unsigned length);

void unpack_parameter(char* dest, const NetworkConfig& nc, const Parameter& p, NetworkBitStream& ns);
void unpack_game_object_field(char* dest, const NetworkConfig& nc, const GameObjectConfig& config, unsigned field,
                              NetworkBitStream& ns);
void unpack_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, char* data,
                             NetworkBitStream& ns);

// Read exactly what the readers read and keep nothing; skip_parameter also
// passes over strings.
void skip_parameter(const NetworkConfig& nc, const Parameter& p, NetworkBitStream& ns);
void skip_game_object_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field,
                            NetworkBitStream& ns);
void skip_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, NetworkBitStream& ns);
// A field mask of one bit per field, the fields it names, then a pad.
void skip_game_object_fields(const NetworkConfig& nc, const GameObjectConfig& config, NetworkBitStream& ns);
// Every argument of the message, then a pad.
void skip_rpc_parameters(const Message& m, const NetworkConfig& nc, NetworkBitStream& ns);
// A remote procedure message after its type byte: index, session id when the
// message is session bound, arguments. An index beyond the configured messages
// cannot be skipped: the stream's error is set.
void skip_rpc(const NetworkConfig& nc, NetworkBitStream& ns);

// At least one field of the type is interpolated.
bool any_interpolation(const NetworkConfig& nc, const GameObjectConfig& config);

// The parameter of field `field` of the type.
inline const Parameter& field_parameter(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field)
{
	return nc.parameters[config.fields[field]];
}

}  // namespace kelvaron
