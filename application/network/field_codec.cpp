// The wire form of configured values: the primitives of the bit stream applied
// per parameter type, with the checks a reader of outside input needs.

#include "application/network/field_codec.h"

#include "application/network/game_object_interpolation.h"
#include "foundation/error/error.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"
#include "foundation/network/network_bit_stream.h"

#include <cstring>

namespace kelvaron {

namespace field_codec_internal {

template <class T>
T read_value(const char* p)
{
	T v;
	memcpy(&v, p, sizeof(T));
	return v;
}

template <class T>
void write_value(char* p, const T& v)
{
	memcpy(p, &v, sizeof(T));
}

inline void mark_broken(NetworkBitStream& ns) { ns.error = 1; }

// Widths a writer can use: an int of up to 32 bits, a float of 2 to 32, a
// quaternion whose three components each get 2 to 32.
inline bool int_bits_ok(unsigned bits) { return bits <= 32; }
inline bool float_bits_ok(unsigned bits) { return bits >= 2 && bits <= 32; }
inline bool quaternion_bits_ok(unsigned bits) { return bits >= 8 && float_bits_ok((bits - 2) / 3); }

inline float read_float(NetworkBitStream& ns, const Parameter& p, float min, float max)
{
	if (!float_bits_ok(p.bits)) {
		mark_broken(ns);
		return min;
	}
	return unpack_float(ns, min, max, p.bits);
}

}  // namespace field_codec_internal

using namespace field_codec_internal;

void pack_parameter(const NetworkConfig& nc, const Parameter& p, const char* value, IdString32 object_id,
                    IdString32 field_id, NetworkBitStream& nbs)
{
	const Parameter& actual_parameter = p;
	switch (p.type) {
	case Parameter::BOOL_TYPE:
		pack_bits(nbs, value[0] != 0 ? 1u : 0u, 1);
		break;
	case Parameter::INT_TYPE: {
		const int v = read_value<int>(value);
		const IntParameter ip = int_parameter(p);
		KV_ASSERT_TEXT(can_pack_int(v, ip.min, actual_parameter.bits),
		               "can_pack_int(v, actual_parameter.min, actual_parameter.bits)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %i", object_id.id(), field_id.id(), v);
		pack_int(nbs, v, ip.min, p.bits);
		break;
	}
	case Parameter::FLOAT_TYPE: {
		const float v = read_value<float>(value);
		const FloatParameter fp = float_parameter(p);
		KV_ASSERT_TEXT(can_pack_float(v, fp.min, fp.max), "can_pack_float(v, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v));
		pack_float(nbs, v, fp.min, fp.max, p.bits);
		break;
	}
	case Parameter::VECTOR3_TYPE: {
		const Vector3 v = read_value<Vector3>(value);
		const Vector3Parameter vp = vector3_parameter(p);
		KV_ASSERT_TEXT(can_pack_float(v.x, vp.min, vp.max),
		               "can_pack_float(v.x, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v.x));
		KV_ASSERT_TEXT(can_pack_float(v.y, vp.min, vp.max),
		               "can_pack_float(v.y, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v.y));
		KV_ASSERT_TEXT(can_pack_float(v.z, vp.min, vp.max),
		               "can_pack_float(v.z, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v.z));
		pack_float(nbs, v.x, vp.min, vp.max, p.bits);
		pack_float(nbs, v.y, vp.min, vp.max, p.bits);
		pack_float(nbs, v.z, vp.min, vp.max, p.bits);
		break;
	}
	case Parameter::QUATERNION_TYPE:
		pack_quaternion(nbs, read_value<Quaternion>(value), p.bits);
		break;
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE:
		pack_complete_byte(nbs);
		pack<unsigned long long>(nbs, read_value<unsigned long long>(value));
		break;
	case Parameter::ARRAY_TYPE: {
		const ArrayParameter ap = array_parameter(p);
		const Parameter& e = nc.parameters[ap.element];
		const unsigned n = read_value<unsigned>(value);
		KV_ASSERT_TEXT(n <= ap.max_size, "n <= max_size", "Array of %u elements exceeds its max size %u", n,
		               ap.max_size);
		pack_bits(nbs, n, bits_to_store_unsigned(ap.max_size));
		const unsigned stride = field_size(nc, e);
		for (unsigned i = 0; i < n && i < ap.max_size; ++i)
			pack_parameter(nc, e, value + 4 + stride * i, object_id, field_id, nbs);
		break;
	}
	default:
		KV_ERROR("Unknown parameter type");
		break;
	}
}

namespace field_codec_internal {

// Field `field`, whose bytes start at `value` in the data block.
void pack_field_at(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field, const char* value,
                   const GameObjectInterpolation* interpolation, NetworkBitStream& nbs)
{
	const Parameter& p = field_parameter(nc, config, field);
	if (p.interpolated && interpolation) {
		if (const char* target = interpolation->target_value(field))
			value = target;
	}
	pack_parameter(nc, p, value, config.id, config.field_ids[field], nbs);
}

}  // namespace field_codec_internal

void pack_game_object_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field, const char* data,
                            const GameObjectInterpolation* interpolation, NetworkBitStream& nbs)
{
	pack_field_at(nc, config, field, data + field_offset(nc, config, field), interpolation, nbs);
}

void pack_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, const char* data,
                           const GameObjectInterpolation* interpolation, NetworkBitStream& nbs)
{
	// Offsets run along with the fields: the block is the fields back to back.
	unsigned offset = 0;
	for (unsigned i = 0; i < config.fields.size(); ++i) {
		pack_field_at(nc, config, i, data + offset, interpolation, nbs);
		offset += field_size(nc, field_parameter(nc, config, i));
	}
	pack_complete_byte(nbs);
}

bool pack_string_parameter(NetworkBitStream& nbs, const char* s, unsigned length)
{
	if (length > MAX_STRING_PARAMETER_LENGTH)
		return false;
	pack_bits(nbs, length, 11);
	pack_complete_byte(nbs);
	pack_bytes(nbs, s, length);
	return true;
}

void unpack_parameter(char* dest, const NetworkConfig& nc, const Parameter& p, NetworkBitStream& ns)
{
	if (ns.error)
		return;
	switch (p.type) {
	case Parameter::BOOL_TYPE:
		dest[0] = unpack_bits(ns, 1) ? 1 : 0;
		break;
	case Parameter::INT_TYPE: {
		if (!int_bits_ok(p.bits)) {
			mark_broken(ns);
			return;
		}
		write_value<int>(dest, unpack_int(ns, int_parameter(p).min, p.bits));
		break;
	}
	case Parameter::FLOAT_TYPE: {
		const FloatParameter fp = float_parameter(p);
		write_value<float>(dest, read_float(ns, p, fp.min, fp.max));
		break;
	}
	case Parameter::VECTOR3_TYPE: {
		const Vector3Parameter vp = vector3_parameter(p);
		Vector3 v;
		v.x = read_float(ns, p, vp.min, vp.max);
		v.y = read_float(ns, p, vp.min, vp.max);
		v.z = read_float(ns, p, vp.min, vp.max);
		write_value<Vector3>(dest, v);
		break;
	}
	case Parameter::QUATERNION_TYPE: {
		if (!quaternion_bits_ok(p.bits)) {
			mark_broken(ns);
			return;
		}
		write_value<Quaternion>(dest, unpack_quaternion(ns, p.bits));
		break;
	}
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE: {
		unpack_complete_byte(ns);
		unsigned long long v = 0;
		unpack<unsigned long long>(ns, v);
		write_value<unsigned long long>(dest, v);
		break;
	}
	case Parameter::ARRAY_TYPE: {
		const ArrayParameter ap = array_parameter(p);
		const unsigned n = unpack_bits(ns, bits_to_store_unsigned(ap.max_size));
		// The field has max_size slots: a larger count is no writer's.
		if (ns.error || n > ap.max_size) {
			mark_broken(ns);
			return;
		}
		write_value<unsigned>(dest, n);
		const Parameter& e = nc.parameters[ap.element];
		const unsigned stride = field_size(nc, e);
		for (unsigned i = 0; i < n && !ns.error; ++i)
			unpack_parameter(dest + 4 + stride * i, nc, e, ns);
		break;
	}
	default:
		mark_broken(ns);
		break;
	}
}

void unpack_game_object_field(char* dest, const NetworkConfig& nc, const GameObjectConfig& config, unsigned field,
                              NetworkBitStream& ns)
{
	unpack_parameter(dest, nc, field_parameter(nc, config, field), ns);
}

void unpack_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, char* data,
                             NetworkBitStream& ns)
{
	unsigned offset = 0;
	for (unsigned i = 0; i < config.fields.size(); ++i) {
		const Parameter& p = field_parameter(nc, config, i);
		unpack_parameter(data + offset, nc, p, ns);
		offset += field_size(nc, p);
	}
	unpack_complete_byte(ns);
}

void skip_parameter(const NetworkConfig& nc, const Parameter& p, NetworkBitStream& ns)
{
	if (ns.error)
		return;
	switch (p.type) {
	case Parameter::STRING_TYPE: {
		const unsigned length = unpack_bits(ns, 11);
		unpack_complete_byte(ns);
		if (ns.error)
			return;
		if (length > capacity_left(ns)) {
			ns.p = ns.start + ns.capacity;
			mark_broken(ns);
			return;
		}
		ns.p += length;
		break;
	}
	case Parameter::ARRAY_TYPE: {
		const ArrayParameter ap = array_parameter(p);
		const unsigned n = unpack_bits(ns, bits_to_store_unsigned(ap.max_size));
		if (ns.error || n > ap.max_size) {
			mark_broken(ns);
			return;
		}
		const Parameter& e = nc.parameters[ap.element];
		for (unsigned i = 0; i < n && !ns.error; ++i)
			skip_parameter(nc, e, ns);
		break;
	}
	case Parameter::BOOL_TYPE:
	case Parameter::INT_TYPE:
	case Parameter::FLOAT_TYPE:
	case Parameter::VECTOR3_TYPE:
	case Parameter::QUATERNION_TYPE:
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE: {
		// The largest in-memory value of these is a quaternion.
		alignas(8) char scratch[16];
		unpack_parameter(scratch, nc, p, ns);
		break;
	}
	default:
		mark_broken(ns);
		break;
	}
}

void skip_game_object_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field,
                            NetworkBitStream& ns)
{
	skip_parameter(nc, field_parameter(nc, config, field), ns);
}

void skip_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, NetworkBitStream& ns)
{
	for (unsigned i = 0; i < config.fields.size(); ++i)
		skip_game_object_field(nc, config, i, ns);
	unpack_complete_byte(ns);
}

void skip_game_object_fields(const NetworkConfig& nc, const GameObjectConfig& config, NetworkBitStream& ns)
{
	const unsigned n = config.fields.size();
	const unsigned long long mask = unpack_64_bits(ns, n);
	for (unsigned i = 0; i < n; ++i)
		if (mask & (1ull << i))
			skip_game_object_field(nc, config, i, ns);
	unpack_complete_byte(ns);
}

void skip_rpc_parameters(const Message& m, const NetworkConfig& nc, NetworkBitStream& ns)
{
	for (unsigned i = 0; i < m.parameters.size(); ++i)
		skip_parameter(nc, nc.parameters[m.parameters[i]], ns);
	unpack_complete_byte(ns);
}

void skip_rpc(const NetworkConfig& nc, NetworkBitStream& ns)
{
	unsigned char index = 0;
	unpack<unsigned char>(ns, index);
	if (ns.error)
		return;
	if (index >= nc.messages.size()) {
		mark_broken(ns);
		return;
	}
	const Message& m = nc.messages[index];
	if (m.session_bound)
		unpack_bits(ns, 16);
	skip_rpc_parameters(m, nc, ns);
}

bool any_interpolation(const NetworkConfig& nc, const GameObjectConfig& config)
{
	for (unsigned i = 0; i < config.fields.size(); ++i)
		if (field_parameter(nc, config, i).interpolated)
			return true;
	return false;
}

}  // namespace kelvaron
