// The wire form of configured values: the primitives of the bit stream applied
// per parameter type, with the checks a reader of outside input needs.
//
// Every object update goes through here, so values are packed with the
// stream's pending bits held in a 64-bit register and whole bytes moved at a
// time; the bits on the wire are those of pack_bits and unpack_bits, and the
// stream is handed back in the state those would have left it in.

#include "application/network/field_codec.h"

#include "application/network/game_object_interpolation.h"
#include "foundation/error/error.h"
#include "foundation/math/half.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"
#include "foundation/network/network_bit_stream.h"

#include <cmath>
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

inline uint64_t low_bits(unsigned n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

// The register moves to and from memory as its bytes lie, low byte first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit register is stored as little-endian bytes");

// Bits least significant first, as pack_bits writes them; the bits of the
// byte in progress stay in `acc` until it is full or padded. Up to eight bytes
// past the position, within the capacity, may be written ahead and are
// written again by what follows.
struct BitWriter {
	explicit BitWriter(NetworkBitStream& s)
	    : out(reinterpret_cast<unsigned char*>(s.start)), pos(size(s)), capacity(s.capacity),
	      acc(s.byte & low_bits(s.bits_in_byte)), nbits(s.bits_in_byte), failed(s.error != 0)
	{
	}

	void commit(NetworkBitStream& s)
	{
		s.p = s.start + pos;
		s.bits_in_byte = nbits;
		s.byte = static_cast<unsigned char>(acc);
		if (failed)
			s.error = 1;
	}

	[[gnu::always_inline]] void put(uint32_t v, unsigned n)
	{
		// n is at most 32.
		acc |= (v & ((1ull << n) - 1)) << nbits;
		nbits += n;
		if (nbits < 8)
			return;
		if (!failed && capacity - pos >= 8) {
			// All of the register at once, low byte first as the bits go: the
			// whole bytes stay, the rest is written again with later bits.
			const uint64_t little_endian = acc;
			memcpy(out + pos, &little_endian, 8);
			const unsigned whole = nbits / 8;
			pos += whole;
			acc >>= whole * 8;
			nbits -= whole * 8;
			return;
		}
		while (nbits >= 8) {
			emit(static_cast<unsigned char>(acc));
			acc >>= 8;
			nbits -= 8;
		}
	}

	void pad()
	{
		if (nbits == 0)
			return;
		emit(static_cast<unsigned char>(acc));
		acc = 0;
		nbits = 0;
	}

	// Byte-level values sit at the byte position whatever bits are pending;
	// the codec pads before each.
	void u64_big_endian(uint64_t v)
	{
		for (int shift = 56; shift >= 0; shift -= 8)
			emit(static_cast<unsigned char>(v >> shift));
	}

	[[gnu::always_inline]] void emit(unsigned char b)
	{
		if (failed || pos >= capacity) {
			failed = true;
			return;
		}
		out[pos++] = b;
	}

	unsigned char* out;
	unsigned pos;
	unsigned capacity;
	uint64_t acc;
	unsigned nbits;
	bool failed;
};

// The reader's register holds the unread bits of the byte in progress
// followed by whole bytes read ahead; those bytes go back to the stream when
// a byte-level value is read and when the stream is handed back.
struct BitReader {
	explicit BitReader(NetworkBitStream& s)
	    : in(reinterpret_cast<const unsigned char*>(s.start)), pos(size(s)), end(s.capacity),
	      acc(s.bits_in_byte ? static_cast<uint64_t>(s.byte >> (8 - s.bits_in_byte)) : 0), nbits(s.bits_in_byte),
	      failed(s.error != 0)
	{
	}

	void commit(NetworkBitStream& s)
	{
		const unsigned partial = nbits % 8;
		s.p = s.start + (pos - nbits / 8);
		s.bits_in_byte = partial;
		s.byte = static_cast<unsigned char>((acc & low_bits(partial)) << (8 - partial));
		if (failed)
			s.error = 1;
	}

	// Up to 32 bits.
	[[gnu::always_inline]] uint32_t get(unsigned n)
	{
		if (nbits < n && !fill(n))
			return 0;
		const uint32_t v = static_cast<uint32_t>(acc & low_bits(n));
		acc >>= n;
		nbits -= n;
		return v;
	}

	// At least n bits in the register, or the read fails.
	[[gnu::always_inline]] bool fill(unsigned n)
	{
		if (failed)
			return false;
		// Up to eight bytes at once, low byte first as the bits go; only whole
		// bytes are kept.
		const unsigned left = end - pos;
		uint64_t chunk = 0;
		if (left >= 8) {
			memcpy(&chunk, in + pos, 8);
		} else {
			for (unsigned i = 0; i < left; ++i)
				chunk |= static_cast<uint64_t>(in[pos + i]) << (8 * i);
		}
		unsigned take = (63 - nbits) / 8;
		if (take > left)
			take = left;
		acc |= chunk << nbits;
		pos += take;
		nbits += take * 8;
		acc &= low_bits(nbits);
		if (nbits < n) {
			failed = true;
			return false;
		}
		return true;
	}

	void pad()
	{
		const unsigned partial = nbits % 8;
		acc >>= partial;
		nbits -= partial;
	}

	// After a pad: the bytes read ahead go back first.
	uint64_t u64_big_endian()
	{
		unread_whole_bytes();
		if (failed || end - pos < 8) {
			failed = true;
			return 0;
		}
		uint64_t v = 0;
		for (unsigned i = 0; i < 8; ++i)
			v = (v << 8) | in[pos++];
		return v;
	}

	// After a pad: moves the byte position by n, or to the end and fails.
	void skip_bytes(unsigned n)
	{
		unread_whole_bytes();
		if (failed)
			return;
		if (end - pos < n) {
			pos = end;
			failed = true;
			return;
		}
		pos += n;
	}

	void unread_whole_bytes()
	{
		pos -= nbits / 8;
		acc = 0;
		nbits = 0;
	}

	const unsigned char* in;
	unsigned pos;
	unsigned end;
	uint64_t acc;
	unsigned nbits;
	bool failed;
};

// Widths a writer can use: an int of up to 32 bits, a float of 2 to 32, a
// quaternion whose three components each get 2 to 32.
inline bool int_bits_ok(unsigned bits) { return bits <= 32; }
inline bool float_bits_ok(unsigned bits) { return bits >= 2 && bits <= 32; }
inline bool quaternion_bits_ok(unsigned bits) { return bits >= 8 && float_bits_ok((bits - 2) / 3); }

constexpr float QUATERNION_BOUND = 0.72f;

inline float top_code(unsigned bits) { return static_cast<float>((1ull << bits) - 2); }

// The range tests are the caller's, with its own message.
[[gnu::always_inline]] inline void put_float(BitWriter& w, float v, float min, float max, unsigned bits)
{
	KV_ASSERT(bits > 1, "");
	if (bits == 16) {
		w.put(float_to_half(v), 16);
	} else if (bits == 32) {
		w.put(float_bits(v), 32);
	} else if (bits > 1 && bits < 32) {
		const float q = (v - min) / (max - min) * top_code(bits) + 0.5f;
		// An empty range gives no defined code; keep the conversion defined.
		unsigned code = q >= 0.0f && q < 4294967296.0f ? static_cast<unsigned>(q) : 0u;
		// From 25 bits on the top code is no float and rounds up past the field.
		const unsigned top = (1u << bits) - 2;
		if (code > top)
			code = top;
		w.put(code, bits);
	}
}

// What a reader accepts for a range: a value no writer could have produced
// for it fails the read. Half rounding is monotonic, so a written half lies
// between the rounded bounds; those are worked out once for all components.
struct FloatRange {
	[[gnu::always_inline]] FloatRange(float min, float max, unsigned bits) : min(min), max(max), low(min), high(max)
	{
		if (bits == 16) {
			low = half_to_float(float_to_half(min));
			high = half_to_float(float_to_half(max));
		}
	}
	float min, max, low, high;
};

[[gnu::always_inline]] inline float get_float(BitReader& r, const FloatRange& range, unsigned bits)
{
	if (!float_bits_ok(bits)) {
		r.failed = true;
		return range.min;
	}
	float v;
	bool sound;
	if (bits == 16) {
		v = half_to_float(static_cast<half>(r.get(16)));
		sound = range.low <= v && v <= range.high;
	} else if (bits == 32) {
		v = float_from_bits(r.get(32));
		sound = can_pack_float(v, range.min, range.max);
	} else {
		const unsigned code = r.get(bits);
		sound = code <= (1u << bits) - 2;
		v = static_cast<float>(code) / top_code(bits) * (range.max - range.min) + range.min;
	}
	if (r.failed)
		return range.min;
	if (!sound) {
		r.failed = true;
		return range.min;
	}
	return v;
}

// The largest component's index (the first of equal squares), then the other
// three in order, negated when the largest is negative, so the receiver can
// rebuild the largest as a positive root.
[[gnu::always_inline]] inline void put_quaternion(BitWriter& w, const Quaternion& q, unsigned bits)
{
	const float c[4] = {q.x, q.y, q.z, q.w};
	unsigned largest = 0;
	for (unsigned i = 1; i < 4; ++i)
		if (c[i] * c[i] > c[largest] * c[largest])
			largest = i;
	const float sign = c[largest] < 0.0f ? -1.0f : 1.0f;
	const unsigned per = (bits - 2) / 3;
	w.put(largest, 2);
	for (unsigned i = 0; i < 4; ++i) {
		if (i == largest)
			continue;
		const float v = c[i] * sign;
		KV_ASSERT_TEXT(can_pack_float(v, -QUATERNION_BOUND, QUATERNION_BOUND), "can_pack_float(v,min,max)", "");
		put_float(w, v, -QUATERNION_BOUND, QUATERNION_BOUND, per);
	}
}

[[gnu::always_inline]] inline Quaternion get_quaternion(BitReader& r, unsigned bits)
{
	const unsigned per = (bits - 2) / 3;
	const unsigned largest = r.get(2);
	const FloatRange range(-QUATERNION_BOUND, QUATERNION_BOUND, per);
	const float a = get_float(r, range, per);
	const float b = get_float(r, range, per);
	const float c = get_float(r, range, per);
	float rest = 1.0f - a * a - b * b - c * c;
	rest = rest < 0.0f ? 0.0f : (rest > 1.0f ? 1.0f : rest);
	const float others[3] = {a, b, c};
	float out[4];
	unsigned k = 0;
	for (unsigned i = 0; i < 4; ++i)
		out[i] = i == largest ? std::sqrt(rest) : others[k++];
	return Quaternion{out[0], out[1], out[2], out[3]};
}

// field_size without the walk for the fixed-size types.
inline unsigned value_size(const NetworkConfig& nc, const Parameter& p)
{
	switch (p.type) {
	case Parameter::VECTOR3_TYPE: return 12;
	case Parameter::QUATERNION_TYPE: return 16;
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE: return 8;
	case Parameter::ARRAY_TYPE: return field_size(nc, p);
	default: return 4;
	}
}

void put_value(const NetworkConfig& nc, const Parameter& p, const char* value, IdString32 object_id,
               IdString32 field_id, BitWriter& w);

// Every type but arrays, inlined where whole objects are packed so that the
// writer's register stays a register.
[[gnu::always_inline]] inline void put_scalar(const Parameter& p, const char* value, IdString32 object_id,
                                              IdString32 field_id, BitWriter& w)
{
	const Parameter& actual_parameter = p;
	switch (p.type) {
	case Parameter::BOOL_TYPE:
		w.put(value[0] != 0 ? 1u : 0u, 1);
		break;
	case Parameter::INT_TYPE: {
		const int v = read_value<int>(value);
		const IntParameter ip = int_parameter(p);
		KV_ASSERT_TEXT(can_pack_int(v, ip.min, actual_parameter.bits),
		               "can_pack_int(v, actual_parameter.min, actual_parameter.bits)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %i", object_id.id(), field_id.id(), v);
		KV_ASSERT(int_bits_ok(p.bits), "");
		w.put(static_cast<unsigned>(v) - static_cast<unsigned>(ip.min), p.bits);
		break;
	}
	case Parameter::FLOAT_TYPE: {
		const float v = read_value<float>(value);
		const FloatParameter fp = float_parameter(p);
		KV_ASSERT_TEXT(can_pack_float(v, fp.min, fp.max), "can_pack_float(v, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v));
		put_float(w, v, fp.min, fp.max, p.bits);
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
		put_float(w, v.x, vp.min, vp.max, p.bits);
		put_float(w, v.y, vp.min, vp.max, p.bits);
		put_float(w, v.z, vp.min, vp.max, p.bits);
		break;
	}
	case Parameter::QUATERNION_TYPE:
		put_quaternion(w, read_value<Quaternion>(value), p.bits);
		break;
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE:
		w.pad();
		w.u64_big_endian(read_value<unsigned long long>(value));
		break;
	default:
		KV_ERROR("Unknown parameter type");
		break;
	}
}

void put_value(const NetworkConfig& nc, const Parameter& p, const char* value, IdString32 object_id,
               IdString32 field_id, BitWriter& w)
{
	if (p.type != Parameter::ARRAY_TYPE) {
		put_scalar(p, value, object_id, field_id, w);
		return;
	}
	const ArrayParameter ap = array_parameter(p);
	const Parameter& e = nc.parameters[ap.element];
	const unsigned n = read_value<unsigned>(value);
	KV_ASSERT_TEXT(n <= ap.max_size, "n <= max_size", "Array of %u elements exceeds its max size %u", n, ap.max_size);
	w.put(n, bits_to_store_unsigned(ap.max_size));
	const unsigned stride = value_size(nc, e);
	for (unsigned i = 0; i < n && i < ap.max_size; ++i)
		put_value(nc, e, value + 4 + stride * i, object_id, field_id, w);
}

// An interpolated field of an object that has an interpolation sends its
// target; `value` is the field's bytes in the data block.
[[gnu::always_inline]] inline void put_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field,
                                             const char* value, const GameObjectInterpolation* interpolation,
                                             BitWriter& w)
{
	const Parameter& p = field_parameter(nc, config, field);
	if (p.interpolated && interpolation) {
		if (const char* target = interpolation->target_value(field))
			value = target;
	}
	if (p.type != Parameter::ARRAY_TYPE) {
		put_scalar(p, value, config.id, config.field_ids[field], w);
		return;
	}
	// Through a copy: a writer whose address is never taken stays in registers.
	BitWriter out = w;
	put_value(nc, p, value, config.id, config.field_ids[field], out);
	w = out;
}

void get_value(char* dest, const NetworkConfig& nc, const Parameter& p, BitReader& r);

// Every type but arrays, inlined where whole objects are read.
[[gnu::always_inline]] inline void get_scalar(char* dest, const Parameter& p, BitReader& r)
{
	switch (p.type) {
	case Parameter::BOOL_TYPE:
		dest[0] = r.get(1) ? 1 : 0;
		break;
	case Parameter::INT_TYPE:
		if (!int_bits_ok(p.bits)) {
			r.failed = true;
			return;
		}
		write_value<int>(dest, static_cast<int>(r.get(p.bits) + static_cast<unsigned>(int_parameter(p).min)));
		break;
	case Parameter::FLOAT_TYPE: {
		const FloatParameter fp = float_parameter(p);
		write_value<float>(dest, get_float(r, FloatRange(fp.min, fp.max, p.bits), p.bits));
		break;
	}
	case Parameter::VECTOR3_TYPE: {
		const Vector3Parameter vp = vector3_parameter(p);
		Vector3 v;
		const FloatRange range(vp.min, vp.max, p.bits);
		v.x = get_float(r, range, p.bits);
		v.y = get_float(r, range, p.bits);
		v.z = get_float(r, range, p.bits);
		write_value<Vector3>(dest, v);
		break;
	}
	case Parameter::QUATERNION_TYPE:
		if (!quaternion_bits_ok(p.bits)) {
			r.failed = true;
			return;
		}
		write_value<Quaternion>(dest, get_quaternion(r, p.bits));
		break;
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE:
		r.pad();
		write_value<unsigned long long>(dest, r.u64_big_endian());
		break;
	default:
		r.failed = true;
		break;
	}
}

void get_value(char* dest, const NetworkConfig& nc, const Parameter& p, BitReader& r)
{
	if (r.failed)
		return;
	if (p.type != Parameter::ARRAY_TYPE) {
		get_scalar(dest, p, r);
		return;
	}
	const ArrayParameter ap = array_parameter(p);
	const unsigned n = r.get(bits_to_store_unsigned(ap.max_size));
	// The field has max_size slots: a larger count is no writer's.
	if (r.failed || n > ap.max_size) {
		r.failed = true;
		return;
	}
	write_value<unsigned>(dest, n);
	const Parameter& e = nc.parameters[ap.element];
	const unsigned stride = value_size(nc, e);
	for (unsigned i = 0; i < n && !r.failed; ++i)
		get_value(dest + 4 + stride * i, nc, e, r);
}

void skip_value(const NetworkConfig& nc, const Parameter& p, BitReader& r)
{
	if (r.failed)
		return;
	switch (p.type) {
	case Parameter::STRING_TYPE: {
		const unsigned length = r.get(11);
		r.pad();
		r.skip_bytes(length);
		break;
	}
	case Parameter::ARRAY_TYPE: {
		const ArrayParameter ap = array_parameter(p);
		const unsigned n = r.get(bits_to_store_unsigned(ap.max_size));
		if (r.failed || n > ap.max_size) {
			r.failed = true;
			return;
		}
		const Parameter& e = nc.parameters[ap.element];
		for (unsigned i = 0; i < n && !r.failed; ++i)
			skip_value(nc, e, r);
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
		get_value(scratch, nc, p, r);
		break;
	}
	default:
		r.failed = true;
		break;
	}
}

}  // namespace field_codec_internal

using namespace field_codec_internal;

void pack_parameter(const NetworkConfig& nc, const Parameter& p, const char* value, IdString32 object_id,
                    IdString32 field_id, NetworkBitStream& nbs)
{
	BitWriter w(nbs);
	put_value(nc, p, value, object_id, field_id, w);
	w.commit(nbs);
}

void pack_game_object_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field, const char* data,
                            const GameObjectInterpolation* interpolation, NetworkBitStream& nbs)
{
	BitWriter w(nbs);
	put_field(nc, config, field, data + field_offset(nc, config, field), interpolation, w);
	w.commit(nbs);
}

void pack_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, const char* data,
                           const GameObjectInterpolation* interpolation, NetworkBitStream& nbs)
{
	BitWriter w(nbs);
	// Offsets run along with the fields: the block is the fields back to back.
	unsigned offset = 0;
	for (unsigned i = 0; i < config.fields.size(); ++i) {
		put_field(nc, config, i, data + offset, interpolation, w);
		offset += value_size(nc, field_parameter(nc, config, i));
	}
	w.pad();
	w.commit(nbs);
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
	BitReader r(ns);
	get_value(dest, nc, p, r);
	r.commit(ns);
}

void unpack_game_object_field(char* dest, const NetworkConfig& nc, const GameObjectConfig& config, unsigned field,
                              NetworkBitStream& ns)
{
	unpack_parameter(dest, nc, field_parameter(nc, config, field), ns);
}

void unpack_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, char* data,
                             NetworkBitStream& ns)
{
	BitReader r(ns);
	unsigned offset = 0;
	for (unsigned i = 0; i < config.fields.size() && !r.failed; ++i) {
		const Parameter& p = field_parameter(nc, config, i);
		if (p.type == Parameter::ARRAY_TYPE) {
			// Through a copy: a reader whose address is never taken stays in registers.
			BitReader in = r;
			get_value(data + offset, nc, p, in);
			r = in;
		} else {
			get_scalar(data + offset, p, r);
		}
		offset += value_size(nc, p);
	}
	r.pad();
	r.commit(ns);
}

void skip_parameter(const NetworkConfig& nc, const Parameter& p, NetworkBitStream& ns)
{
	BitReader r(ns);
	skip_value(nc, p, r);
	r.commit(ns);
}

void skip_game_object_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field,
                            NetworkBitStream& ns)
{
	skip_parameter(nc, field_parameter(nc, config, field), ns);
}

void skip_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, NetworkBitStream& ns)
{
	BitReader r(ns);
	for (unsigned i = 0; i < config.fields.size(); ++i)
		skip_value(nc, field_parameter(nc, config, i), r);
	r.pad();
	r.commit(ns);
}

void skip_game_object_fields(const NetworkConfig& nc, const GameObjectConfig& config, NetworkBitStream& ns)
{
	BitReader r(ns);
	const unsigned n = config.fields.size();
	// A checked configuration has at most 32 fields a type, so the mask is one read.
	const unsigned fields = n <= GameObjectConfig::MAX_FIELDS ? n : 0;
	if (fields != n)
		r.failed = true;
	const uint32_t mask = r.get(fields);
	for (unsigned i = 0; i < fields; ++i)
		if (mask & (1u << i))
			skip_value(nc, field_parameter(nc, config, i), r);
	r.pad();
	r.commit(ns);
}

void skip_rpc_parameters(const Message& m, const NetworkConfig& nc, NetworkBitStream& ns)
{
	BitReader r(ns);
	for (unsigned i = 0; i < m.parameters.size(); ++i)
		skip_value(nc, nc.parameters[m.parameters[i]], r);
	r.pad();
	r.commit(ns);
}

void skip_rpc(const NetworkConfig& nc, NetworkBitStream& ns)
{
	unsigned char index = 0;
	unpack<unsigned char>(ns, index);
	if (ns.error)
		return;
	if (index >= nc.messages.size()) {
		ns.error = 1;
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
