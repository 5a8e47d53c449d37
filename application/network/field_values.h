#pragma once
// The values of configured fields as the object codecs write and read them,
// one scalar at a time, and the programs that pack and unpack a whole object
// of scalar fields by its type's plan. Shared by the field codec and the
// object programs; nothing outside them calls these.

#include "application/network/field_plan.h"
#include "application/network/network_config.h"
#include "foundation/error/error.h"
#include "foundation/math/half.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"
#include "foundation/network/bit_codec.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

struct NetworkBitStream;

namespace field_values {

using namespace bit_codec;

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

// Widths a writer can use for an int; the plan sends the others down the
// general path, which refuses them.
inline bool int_bits_ok(unsigned bits) { return bits <= 32; }

// The three components of a vector, read one at a time, as SmallestThree
// reads a quaternion's.
[[gnu::always_inline]] inline Vector3 read_vector3(const char* value)
{
	return Vector3{read_value<float>(value), read_value<float>(value + 4), read_value<float>(value + 8)};
}

// Every kind but arrays, inlined where whole objects are packed so that the
// writer's register stays a register. False when a value is one the writer
// must not take (out of its range, bits no form has, a type no field has):
// the caller then reports it through report_unpackable, which makes the
// assertions, so that the loop over the fields makes no call.
template <class W>
[[gnu::always_inline]] inline bool put_scalar(const FieldStep& s, const char* value, W& w, const half* table)
{
	const FloatCoding& f = s.coding;
	switch (s.op) {
	case FieldStep::OP_BOOL: w.put_fitting(value[0] != 0 ? 1u : 0u, 1); return true;
	case FieldStep::OP_INT: {
		const unsigned u = read_value<unsigned>(value) - static_cast<unsigned>(s.int_min);
		w.put_fitting(u & s.int_top, s.bits);
		return u <= s.int_top;
	}
	case FieldStep::OP_FLOAT_HALF: {
		const float v = read_value<float>(value);
		w.put_fitting(float_to_half(v, table), 16);
		return in_range(v, f);
	}
	case FieldStep::OP_FLOAT_CODE: {
		const float v = read_value<float>(value);
		w.put_fitting(float_code(v, f), f.bits);
		return in_range(v, f);
	}
	// Components go in together where they fit one put: fewer tests of the
	// register's fill.
	case FieldStep::OP_VECTOR3_HALF: {
		const Vector3 v = read_vector3(value);
		w.put_fitting(float_to_half(v.x, table) | static_cast<uint32_t>(float_to_half(v.y, table)) << 16, 32);
		w.put_fitting(float_to_half(v.z, table), 16);
		return all_in_range(v.x, v.y, v.z, f);
	}
	case FieldStep::OP_VECTOR3_CODE: {
		const Vector3 v = read_vector3(value);
		const unsigned x = float_code(v.x, f), y = float_code(v.y, f), z = float_code(v.z, f);
		if (3 * f.bits <= 32) {
			w.put_fitting(x | y << f.bits | z << (2 * f.bits), 3 * f.bits);
		} else {
			w.put_fitting(x, f.bits);
			w.put_fitting(y, f.bits);
			w.put_fitting(z, f.bits);
		}
		return all_in_range(v.x, v.y, v.z, f);
	}
	case FieldStep::OP_QUATERNION_CODE: return put_quaternion_code(w, SmallestThree(value), f);
	case FieldStep::OP_U64:
		w.pad();
		w.u64_big_endian(read_value<unsigned long long>(value));
		return true;
	case FieldStep::OP_OTHER: break;
	default: __builtin_unreachable();
	}
	// The forms the cases above leave out.
	switch (s.kind) {
	case FieldStep::FLOAT: {
		const float v = read_value<float>(value);
		const bool written = put_float(w, v, f);
		return written & in_range(v, f);
	}
	case FieldStep::VECTOR3: {
		const Vector3 v = read_vector3(value);
		// One statement each: the operands of & have no order, and these write.
		bool written = put_float(w, v.x, f);
		written &= put_float(w, v.y, f);
		written &= put_float(w, v.z, f);
		return written & all_in_range(v.x, v.y, v.z, f);
	}
	case FieldStep::QUATERNION: return put_quaternion(w, SmallestThree(value), f);
	default: return false;
	}
}

// The values of an object put_scalar refused, reported in field order; the
// others pass their checks.
void report_refused(const GameObjectConfig& config, const char* data);

// Every kind but arrays, inlined where whole objects are read.
template <class R>
[[gnu::always_inline]] inline void get_scalar(char* dest, const FieldStep& s, R& r)
{
	const FloatCoding& f = s.coding;
	switch (s.op) {
	case FieldStep::OP_BOOL: dest[0] = r.get(1) ? 1 : 0; return;
	case FieldStep::OP_INT:
		write_value<int>(dest, static_cast<int>(r.get(s.bits) + static_cast<unsigned>(s.int_min)));
		return;
	case FieldStep::OP_FLOAT_HALF: write_value<float>(dest, get_half(r, f)); return;
	case FieldStep::OP_FLOAT_CODE: write_value<float>(dest, get_code(r, f)); return;
	case FieldStep::OP_VECTOR3_HALF: {
		const float x = get_half(r, f), y = get_half(r, f), z = get_half(r, f);
		write_value<Vector3>(dest, Vector3{x, y, z});
		return;
	}
	case FieldStep::OP_VECTOR3_CODE: {
		const float x = get_code(r, f), y = get_code(r, f), z = get_code(r, f);
		write_value<Vector3>(dest, Vector3{x, y, z});
		return;
	}
	case FieldStep::OP_QUATERNION_CODE: write_value<Quaternion>(dest, get_quaternion_code(r, f)); return;
	case FieldStep::OP_U64:
		r.pad();
		write_value<unsigned long long>(dest, r.u64_big_endian());
		return;
	case FieldStep::OP_OTHER: break;
	default: __builtin_unreachable();
	}
	// The forms the cases above leave out.
	switch (s.kind) {
	case FieldStep::FLOAT: write_value<float>(dest, get_float(r, f)); return;
	case FieldStep::VECTOR3: {
		const float x = get_float(r, f), y = get_float(r, f), z = get_float(r, f);
		write_value<Vector3>(dest, Vector3{x, y, z});
		return;
	}
	case FieldStep::QUATERNION: {
		const Quaternion q = get_quaternion(r, f);
		// A quaternion without a form writes nothing where it stands.
		if (f.form != FloatCoding::NO_FORM)
			write_value<Quaternion>(dest, q);
		return;
	}
	default: r.failed = true; return;
	}
}

// An object's whole data by its type's program, into a stream with room for
// the most the type can take.
void pack_by_program(const GameObjectConfig& config, const char* data, NetworkBitStream& nbs);
// An object's whole data read by its type's program, from a stream that holds
// the most the type can take.
void unpack_by_program(const GameObjectConfig& config, char* data, NetworkBitStream& ns);

}  // namespace field_values

}  // namespace kelvaron
