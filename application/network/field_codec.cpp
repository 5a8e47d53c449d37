// The wire form of configured values: the primitives of the bit stream applied
// per parameter type, with the checks a reader of outside input needs.
//
// Every object update goes through here. Values go through the bit codec
// (bit_codec.h); an object type's fields run from the plan its
// configuration made when it loaded (field_plan.h), and when the stream has
// room for the most the type can take they run without a bounds test per
// value and, where every field is a scalar, from the type's program, which
// reads nothing but its own steps.

#include "application/network/field_codec.h"

#include "application/network/field_plan.h"
#include "application/network/game_object_interpolation.h"
#include "foundation/error/error.h"
#include "foundation/math/half.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"
#include "foundation/network/bit_codec.h"
#include "foundation/network/network_bit_stream.h"

#include <smmintrin.h>

#include <cmath>
#include <cstring>

namespace kelvaron {

namespace field_codec_internal {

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
		return put_float(w, v, f) & in_range(v, f);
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

// The assertions of a value put_scalar refused, in the order the checks
// stand in the encoding.
[[gnu::cold, gnu::noinline]] void report_unpackable(const FieldStep& s, const char* value, IdString32 object_id,
                                                    IdString32 field_id)
{
	switch (s.kind) {
	case FieldStep::INT: {
		const int v = read_value<int>(value);
		KV_ASSERT_TEXT(can_pack_int(v, s.int_min, s.bits), "can_pack_int(v, actual_parameter.min, actual_parameter.bits)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %i", object_id.id(), field_id.id(), v);
		KV_ASSERT(int_bits_ok(s.bits), "");
		break;
	}
	case FieldStep::FLOAT: {
		const float v = read_value<float>(value);
		KV_ASSERT_TEXT(in_range(v, s.coding), "can_pack_float(v, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v));
		const unsigned bits = s.bits;
		KV_ASSERT(s.coding.form != FloatCoding::NO_FORM || bits > 1, "");
		break;
	}
	case FieldStep::VECTOR3: {
		const Vector3 v = read_vector3(value);
		KV_ASSERT_TEXT(in_range(v.x, s.coding), "can_pack_float(v.x, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v.x));
		KV_ASSERT_TEXT(in_range(v.y, s.coding), "can_pack_float(v.y, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v.y));
		KV_ASSERT_TEXT(in_range(v.z, s.coding), "can_pack_float(v.z, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v.z));
		const unsigned bits = s.bits;
		KV_ASSERT(s.coding.form != FloatCoding::NO_FORM || bits > 1, "");
		break;
	}
	case FieldStep::QUATERNION: {
		const SmallestThree q(value);
		for (unsigned k = 0; k < 3; ++k) {
			const float v = q.other(k);
			KV_ASSERT_TEXT(in_range(v, s.coding), "can_pack_float(v,min,max)", "");
			const unsigned bits = s.bits;
			KV_ASSERT(s.coding.form != FloatCoding::NO_FORM || bits > 1, "");
		}
		break;
	}
	case FieldStep::BOOL:
	case FieldStep::U64: break;
	default: KV_ERROR("Unknown parameter type"); break;
	}
}

template <class W>
void put_value(const NetworkConfig& nc, const FieldStep& s, const char* value, IdString32 object_id,
               IdString32 field_id, W& w)
{
	if (s.kind != FieldStep::ARRAY) {
		if (!put_scalar(s, value, w, half_globals::_half_lookup))
			report_unpackable(s, value, object_id, field_id);
		return;
	}
	const unsigned n = read_value<unsigned>(value);
	KV_ASSERT_TEXT(n <= s.max_size, "n <= max_size", "Array of %u elements exceeds its max size %u", n, s.max_size);
	w.put(n, s.bits);
	const FieldStep e = field_step(nc, nc.parameters[s.element], 0);
	for (unsigned i = 0; i < n && i < s.max_size; ++i)
		put_value(nc, e, value + 4 + e.size * i, object_id, field_id, w);
}

// Where field `field` of an object is read from: its slot in the data block,
// or the interpolation's target for an interpolated field of an object that
// has one.
inline const char* field_value(const GameObjectConfig& config, unsigned field, const char* data,
                               const GameObjectInterpolation* interpolation)
{
	const FieldStep& s = config.plan[field];
	if (s.interpolated && interpolation) {
		if (const char* target = interpolation->target_value(field))
			return target;
	}
	return data + s.offset;
}

template <class W>
void put_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field, const char* value, W& w)
{
	put_value(nc, config.plan[field], value, config.id, config.field_ids[field], w);
}

template <class R>
void get_value(char* dest, const NetworkConfig& nc, const FieldStep& s, R& r);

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

template <class R>
void get_value(char* dest, const NetworkConfig& nc, const FieldStep& s, R& r)
{
	if (r.failed)
		return;
	if (s.kind != FieldStep::ARRAY) {
		get_scalar(dest, s, r);
		return;
	}
	const unsigned n = r.get(s.bits);
	// The field has max_size slots: a larger count is no writer's.
	if (r.failed || n > s.max_size) {
		r.failed = true;
		return;
	}
	write_value<unsigned>(dest, n);
	const FieldStep e = field_step(nc, nc.parameters[s.element], 0);
	for (unsigned i = 0; i < n && !r.failed; ++i)
		get_value(dest + 4 + e.size * i, nc, e, r);
}

template <class R>
void skip_value(const NetworkConfig& nc, const FieldStep& s, R& r)
{
	if (r.failed)
		return;
	switch (s.kind) {
	case FieldStep::STRING: {
		const unsigned length = r.get(11);
		r.pad();
		r.skip_bytes(length);
		break;
	}
	case FieldStep::ARRAY: {
		const unsigned n = r.get(s.bits);
		if (r.failed || n > s.max_size) {
			r.failed = true;
			return;
		}
		const FieldStep e = field_step(nc, nc.parameters[s.element], 0);
		for (unsigned i = 0; i < n && !r.failed; ++i)
			skip_value(nc, e, r);
		break;
	}
	case FieldStep::UNKNOWN:
		r.failed = true;
		break;
	default: {
		// The largest in-memory value of the others is a quaternion.
		alignas(8) char scratch[16];
		get_scalar(scratch, s, r);
		break;
	}
	}
}

// One field read into its place at dest.
template <class R>
[[gnu::always_inline]] inline void get_field(char* dest, const NetworkConfig& nc, const FieldStep& s, R& r)
{
	if (s.kind != FieldStep::ARRAY) {
		get_scalar(dest, s, r);
		return;
	}
	// Through a copy: a reader whose address is never taken stays in registers.
	R in = r;
	get_value(dest, nc, s, in);
	r = in;
}

const FieldStep& step_of(const GameObjectConfig& config, unsigned field)
{
	KV_ASSERT(config.plan.size() == config.fields.size(), "The type's field plan was not made when it loaded");
	return config.plan[field];
}

// Room to write the most the type can take and the eight bytes a register moves.
bool roomy(const NetworkBitStream& s, const GameObjectConfig& config)
{
	KV_ASSERT(config.plan.size() == config.fields.size(), "The type's field plan was not made when it loaded");
	return s.error == 0 && static_cast<uint64_t>(capacity_left(s)) >= static_cast<uint64_t>(config.max_packed_bytes) + 8;
}

// Bits enough, from the unread ones of the byte in progress on, for the most
// the type's fields can take and `more` bits beyond, and eight bytes in all: an
// object that ends the data is read as fast as one with data after it.
bool roomy_to_read(const NetworkBitStream& s, const GameObjectConfig& config, unsigned more = 0)
{
	KV_ASSERT(config.plan.size() == config.fields.size(), "The type's field plan was not made when it loaded");
	const uint64_t bits = 8 * static_cast<uint64_t>(capacity_left(s)) + s.bits_in_byte;
	return s.error == 0 && s.capacity >= 8 && config.max_field_bits <= bits && bits - config.max_field_bits >= more;
}

// An object's whole data in one writer. Where every field is a scalar read
// from the data block, the loop makes no call: the values put_scalar refused
// are reported once it is done.
template <class W>
[[gnu::noinline]] void pack_fields_one_by_one(const NetworkConfig& nc, const GameObjectConfig& config,
                                              const char* data, const GameObjectInterpolation* interpolation,
                                              NetworkBitStream& nbs)
{
	W w(nbs);
	for (unsigned i = 0; i < config.plan.size(); ++i)
		put_field(nc, config, i, field_value(config, i, data, interpolation), w);
	w.pad();
	w.commit(nbs);
}

// The values of an object put_scalar refused, reported in field order; the
// others pass their checks.
[[gnu::cold, gnu::noinline]] void report_refused(const GameObjectConfig& config, const char* data)
{
	for (unsigned i = 0; i < config.plan.size(); ++i) {
		const FieldStep& s = config.plan[i];
		char scratch[64];
		NetworkBitStream sink(scratch, sizeof(scratch));
		BitWriter w(sink);
		if (!put_scalar(s, data + s.offset, w, half_globals::_half_lookup))
			report_unpackable(s, data + s.offset, config.id, config.field_ids[i]);
	}
}

template <class W>
[[gnu::always_inline]] inline void pack_fields(const NetworkConfig& nc, const GameObjectConfig& config,
                                               const char* data, const GameObjectInterpolation* interpolation,
                                               NetworkBitStream& nbs)
{
	const unsigned n = config.plan.size();
	if (interpolation || config.program.empty()) {
		pack_fields_one_by_one<W>(nc, config, data, interpolation, nbs);
		return;
	}
	// A writer whose address is never taken stays in registers.
	W w(nbs);
	// One flag for the whole object, without a branch a field: which value
	// was refused is worked out again only when one was.
	bool sound = true;
	const FieldStep* const plan = config.plan.begin();
	// Loaded once: the writer's stores could otherwise be the table's.
	const half* const table = half_globals::_half_lookup;
	for (unsigned i = 0; i < n; ++i) {
		const FieldStep& s = plan[i];
		sound &= put_scalar(s, data + s.offset, w, table);
	}
	w.pad();
	w.commit(nbs);
	if (!sound)
		report_refused(config, data);
}

// The three floats of a vector in the low lanes; the fourth is 0.
[[gnu::always_inline]] inline __m128 load3(const char* value)
{
	const __m128 xy = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(value)));
	return _mm_insert_ps(xy, _mm_load_ss(reinterpret_cast<const float*>(value + 8)), 0x20);
}

// All ones in each of the low three lanes that lies in the step's range, and
// in the fourth: a writer of many values gathers these and tests them once.
[[gnu::always_inline]] inline __m128 three_in_range(__m128 v, const FieldOp& o)
{
	const __m128 fourth = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
	return _mm_or_ps(_mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(o.min), v), _mm_cmple_ps(v, _mm_loadu_ps(o.max))), fourth);
}

// float_code in each lane, to the same bits: the same operations in the same
// order, and the same answer for values outside what a code can hold (0 below
// zero, at 2^32 and beyond and for NaN; the top code above it).
[[gnu::always_inline]] inline __m128i codes(__m128 v, const FieldOp& o)
{
	const __m128 q = _mm_add_ps(
	    _mm_mul_ps(_mm_div_ps(_mm_sub_ps(v, _mm_loadu_ps(o.min)), _mm_loadu_ps(o.range)), _mm_loadu_ps(o.top)),
	    _mm_set1_ps(0.5f));
	const __m128 convertible = _mm_and_ps(_mm_cmpge_ps(q, _mm_setzero_ps()), _mm_cmplt_ps(q, _mm_set1_ps(4294967296.0f)));
	// From 2^31 the conversion gives 2^31, above every top code, as unsigned's does.
	const __m128i code = _mm_and_si128(_mm_cvttps_epi32(q), _mm_castps_si128(convertible));
	return _mm_min_epu32(code, _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.top_code)));
}

// The quaternion's codes as put_quaternion_code writes them, for codes that
// go in one put, and the lanes of its range test (three_in_range); its choice
// of the largest component as SmallestThree makes it (the first of equal
// squares) without a branch on the data. A NaN square, which the choice passes
// over, goes the scalar way. NARROW for codes that go in 32 bits with the
// index: they are moved to their bits in their lanes and put together there.
template <bool NARROW, class W>
[[gnu::always_inline]] inline __m128 put_quaternion_lanes(W& w, const char* value, const FieldOp& o)
{
	const __m128 q = _mm_loadu_ps(reinterpret_cast<const float*>(value));
	const __m128 squares = _mm_mul_ps(q, q);
	if (_mm_movemask_ps(_mm_cmpunord_ps(squares, squares)) != 0) [[unlikely]] {
		const bool inside = put_quaternion_code(w, SmallestThree(value), o.coding);
		return _mm_castsi128_ps(_mm_set1_epi32(inside ? -1 : 0));
	}
	__m128 most = _mm_max_ps(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 3, 0, 1)));
	most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(1, 0, 3, 2)));
	const __m128i equal = _mm_castps_si128(_mm_cmpeq_ps(squares, most));
	const unsigned largest = static_cast<unsigned>(__builtin_ctz(_mm_movemask_ps(_mm_castsi128_ps(equal))));
	// The others picked in the register, so that the codes do not wait for the
	// index: the lanes from the first largest on take the next component, and
	// the largest's own value goes to every lane for its sign.
	__m128i past = _mm_or_si128(equal, _mm_slli_si128(equal, 4));
	past = _mm_or_si128(past, _mm_slli_si128(past, 8));
	const __m128i first = _mm_andnot_si128(_mm_slli_si128(past, 4), past);
	const __m128 picked =
	    _mm_blendv_ps(q, _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 3, 2, 1)), _mm_castsi128_ps(past));
	__m128i own = _mm_and_si128(_mm_castps_si128(q), first);
	own = _mm_or_si128(own, _mm_shuffle_epi32(own, _MM_SHUFFLE(1, 0, 3, 2)));
	own = _mm_or_si128(own, _mm_shuffle_epi32(own, _MM_SHUFFLE(2, 3, 0, 1)));
	const __m128 negative = _mm_cmplt_ps(_mm_castsi128_ps(own), _mm_setzero_ps());
	// Times -1 where the largest is negative: its sign bit turned.
	const __m128 others = _mm_xor_ps(picked, _mm_and_ps(negative, _mm_set1_ps(-0.0f)));
	// The codes of each component as it is and negated, worked out while the
	// largest is being found and picked as the components are: the division
	// does not wait for the choice.
	const auto picked_lanes = [&](__m128i v) {
		return _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(v),
		                                      _mm_castsi128_ps(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 2, 1))),
		                                      _mm_castsi128_ps(past)));
	};
	const __m128i as_is = picked_lanes(codes(q, o));
	const __m128i negated = picked_lanes(codes(_mm_xor_ps(q, _mm_set1_ps(-0.0f)), o));
	const __m128i c =
	    _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(as_is), _mm_castsi128_ps(negated), negative));
	const unsigned b = o.bits;
	if (NARROW) {
		// The fourth lane's scale is 0.
		const __m128i moved = _mm_mullo_epi32(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.int_scales)));
		__m128i bits = _mm_or_si128(moved, _mm_shuffle_epi32(moved, _MM_SHUFFLE(1, 0, 3, 2)));
		bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1)));
		w.put_fitting(largest | static_cast<uint32_t>(_mm_cvtsi128_si32(bits)), 2 + 3 * b);
	} else {
		const uint64_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(c)),
		               y = static_cast<uint32_t>(_mm_extract_epi32(c, 1)),
		               z = static_cast<uint32_t>(_mm_extract_epi32(c, 2));
		w.put_fitting(largest | x << 2 | y << (2 + b) | z << (2 + 2 * b), 2 + 3 * b);
	}
	return three_in_range(others, o);
}

// A vector's halves one by one, for components three_halves leaves to the
// conversion's slow way.
[[gnu::cold, gnu::noinline]] uint64_t three_halves_slowly(const char* value)
{
	const half* const table = half_globals::_half_lookup;
	const Vector3 v = read_vector3(value);
	return float_to_half(v.x, table) | static_cast<uint64_t>(float_to_half(v.y, table)) << 16 |
	       static_cast<uint64_t>(float_to_half(v.z, table)) << 32;
}

// K ints of one width and range, in one put. The top is all ones, so the ints
// fit when all of them together do.
template <unsigned K, class W>
[[gnu::always_inline]] inline bool put_ints(W& w, const char* value, const FieldOp& o)
{
	uint64_t bits = 0;
	uint32_t all = 0;
	for (unsigned k = 0; k < K; ++k) {
		const uint32_t u = read_value<uint32_t>(value + 4 * k) - static_cast<uint32_t>(o.int_min);
		all |= u;
		bits |= static_cast<uint64_t>(u & o.int_top) << (k * o.bits);
	}
	w.put_fitting(bits, K * o.bits);
	return all <= o.int_top;
}

// K ints of one width and range whose bits go in at most 32, worked out in
// one register: each lane moved to its bits by a multiplication, and the
// lanes, whose bits do not meet, put together. All ones in each lane that
// fits.
template <unsigned K, class W>
[[gnu::always_inline]] inline __m128i put_narrow_ints(W& w, const char* value, const FieldOp& o)
{
	__m128i v;
	if (K == 1)
		v = _mm_cvtsi32_si128(read_value<int>(value));
	else if (K == 2)
		v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(value));
	else if (K == 3)
		v = _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(value)), read_value<int>(value + 8), 2);
	else
		v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value));
	const __m128i u = _mm_sub_epi32(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.int_mins)));
	const __m128i tops = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.int_tops));
	const __m128i moved =
	    _mm_mullo_epi32(_mm_and_si128(u, tops), _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.int_scales)));
	__m128i bits = _mm_or_si128(moved, _mm_shuffle_epi32(moved, _MM_SHUFFLE(1, 0, 3, 2)));
	bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1)));
	w.put_fitting(static_cast<uint32_t>(_mm_cvtsi128_si32(bits)), K * o.bits);
	return _mm_cmpeq_epi32(_mm_min_epu32(u, tops), u);
}

// An object's whole data by its type's program, in a writer that stays in
// registers; values the writer must not take are reported once it is done.
// Each step's code jumps straight to the next step's: one indirect jump a
// step, each predicted from the step before it.
[[gnu::noinline]] void pack_by_program(const GameObjectConfig& config, const char* data, NetworkBitStream& nbs)
{
	static const void* const STEPS[] = {
	    &&end,        &&boolean,      &&ints1,        &&ints2,           &&ints3, &&ints4, &&narrow_ints1, &&narrow_ints2,
	    &&narrow_ints3, &&narrow_ints4, &&float_half, &&float_code, &&vector3_half, &&vector3_code, &&quaternion_code,
	    &&narrow_quaternion_code, &&step};
	static_assert(sizeof(STEPS) / sizeof(STEPS[0]) == FieldOp::STEP + 1, "a step's code for every op");
	WordBitWriter w(nbs);
	bool sound = true;
	// The range tests of vectors, quaternions and narrow ints, lane by lane.
	__m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
	const FieldOp* o = config.program.begin();
	const char* value = data + o->offset;
#define KV_NEXT_STEP()                 \
	do {                               \
		++o;                           \
		value = data + o->offset;      \
		goto* STEPS[o->op];            \
	} while (0)
	goto* STEPS[o->op];
boolean:
	w.put_fitting(value[0] != 0 ? 1u : 0u, 1);
	KV_NEXT_STEP();
ints1:
	sound &= put_ints<1>(w, value, *o);
	KV_NEXT_STEP();
ints2:
	sound &= put_ints<2>(w, value, *o);
	KV_NEXT_STEP();
ints3:
	sound &= put_ints<3>(w, value, *o);
	KV_NEXT_STEP();
ints4:
	sound &= put_ints<4>(w, value, *o);
	KV_NEXT_STEP();
narrow_ints1:
	inside = _mm_and_ps(inside, _mm_castsi128_ps(put_narrow_ints<1>(w, value, *o)));
	KV_NEXT_STEP();
narrow_ints2:
	inside = _mm_and_ps(inside, _mm_castsi128_ps(put_narrow_ints<2>(w, value, *o)));
	KV_NEXT_STEP();
narrow_ints3:
	inside = _mm_and_ps(inside, _mm_castsi128_ps(put_narrow_ints<3>(w, value, *o)));
	KV_NEXT_STEP();
narrow_ints4:
	inside = _mm_and_ps(inside, _mm_castsi128_ps(put_narrow_ints<4>(w, value, *o)));
	KV_NEXT_STEP();
float_half: {
	const float v = read_value<float>(value);
	w.put_fitting(float_to_half(v, half_globals::_half_lookup), 16);
	sound &= in_range(v, o->coding);
	KV_NEXT_STEP();
}
float_code: {
	const float v = read_value<float>(value);
	w.put_fitting(float_code(v, o->coding), o->bits);
	sound &= in_range(v, o->coding);
	KV_NEXT_STEP();
}
vector3_half: {
	const __m128 v = load3(value);
	uint64_t halves;
	if (!three_halves(v, halves)) [[unlikely]]
		halves = three_halves_slowly(value);
	w.put_fitting(halves, 48);
	inside = _mm_and_ps(inside, three_in_range(v, *o));
	KV_NEXT_STEP();
}
vector3_code: {
	const __m128 v = load3(value);
	const __m128i c = codes(v, *o);
	const uint64_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(c)), y = static_cast<uint32_t>(_mm_extract_epi32(c, 1)),
	               z = static_cast<uint32_t>(_mm_extract_epi32(c, 2));
	const unsigned b = o->bits;
	w.put_fitting(x | y << b | z << (2 * b), 3 * b);
	inside = _mm_and_ps(inside, three_in_range(v, *o));
	KV_NEXT_STEP();
}
quaternion_code:
	inside = _mm_and_ps(inside, put_quaternion_lanes<false>(w, value, *o));
	KV_NEXT_STEP();
narrow_quaternion_code:
	inside = _mm_and_ps(inside, put_quaternion_lanes<true>(w, value, *o));
	KV_NEXT_STEP();
step:
	sound &= put_scalar(config.plan[o->field], value, w, half_globals::_half_lookup);
	KV_NEXT_STEP();
#undef KV_NEXT_STEP
end:
	w.finish(nbs);
	if (!sound || _mm_movemask_ps(inside) != 15)
		report_refused(config, data);
}

// A vector's or quaternion's three codes of `bits` bits each, from bit 0 of
// `codes` on, in the low three lanes; the fourth is 0.
[[gnu::always_inline]] inline __m128i three_codes_of(uint64_t codes, unsigned bits)
{
	const uint64_t mask = (1ull << bits) - 1;
	return _mm_setr_epi32(static_cast<int>(codes & mask), static_cast<int>(codes >> bits & mask),
	                      static_cast<int>(codes >> (2 * bits) & mask), 0);
}

// code_value in each lane, to the same bits: the same operations in the same
// order, on codes that a float holds exactly.
[[gnu::always_inline]] inline __m128 code_values(__m128i codes, const FieldOp& o)
{
	return _mm_add_ps(_mm_mul_ps(_mm_div_ps(_mm_cvtepi32_ps(codes), _mm_loadu_ps(o.top)), _mm_loadu_ps(o.range)),
	                  _mm_loadu_ps(o.min));
}

// Each of the low three codes at most the top code: the codes some writer made.
[[gnu::always_inline]] inline bool three_codes_fit(__m128i codes, const FieldOp& o)
{
	const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.top_code));
	return (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_min_epu32(codes, top), codes))) & 7) == 7;
}

// Each of the low three lanes within what a reader accepts; false for NaN.
[[gnu::always_inline]] inline bool three_accepted(__m128 v, const FieldOp& o)
{
	const __m128 inside = _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(o.low), v), _mm_cmple_ps(v, _mm_loadu_ps(o.high)));
	return (_mm_movemask_ps(inside) & 7) == 7;
}

// The low three lanes as a Vector3 at dest.
[[gnu::always_inline]] inline void store3(char* dest, __m128 v)
{
	_mm_storel_pi(reinterpret_cast<__m64*>(dest), v);
	_mm_store_ss(reinterpret_cast<float*>(dest + 8), _mm_movehl_ps(v, v));
}

// Lanes of each quaternion largest component: the three stored components in
// order around the rebuilt one, which comes in the fourth lane.
alignas(16) constexpr uint8_t STORED_AROUND_LARGEST[4][16] = {
    {12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 3, 12, 13, 14, 15, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 8, 9, 10, 11},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
};

// K ints of one width and range, in one read.
template <unsigned K>
[[gnu::always_inline]] inline void get_ints(char* dest, RoomyBitReader& r, const FieldOp& o)
{
	// Held before the first store, which the compiler cannot tell from the step's.
	const unsigned width = o.bits;
	const uint32_t top = o.int_top, min = static_cast<uint32_t>(o.int_min);
	const uint64_t bits = r.get_wide(K * width);
	for (unsigned k = 0; k < K; ++k)
		write_value<int>(dest + 4 * k, static_cast<int>((static_cast<uint32_t>(bits >> (k * width)) & top) + min));
}

// An object's whole data read by its type's program, from a stream that holds
// the most the type can take (roomy_to_read): each step reads what its
// packing step wrote, all of a vector's or quaternion's bits at once. A value
// no writer produced ends the reading after its field, as the field-by-field
// reading does: the field is written, the fields after it are not.
[[gnu::noinline]] void unpack_by_program(const GameObjectConfig& config, char* data, NetworkBitStream& ns)
{
	static const void* const STEPS[] = {
	    &&end,   &&boolean, &&ints1,      &&ints2,        &&ints3,         &&ints4,     &&ints1,
	    &&ints2, &&ints3,   &&ints4,      &&float_half,   &&float_code,    &&vector3_half, &&vector3_code,
	    &&quaternion_code, &&quaternion_code, &&step};
	static_assert(sizeof(STEPS) / sizeof(STEPS[0]) == FieldOp::STEP + 1, "a step's code for every op");
	RoomyBitReader r(ns);
	const FieldOp* o = config.program.begin();
	char* dest = data + o->offset;
#define KV_NEXT_STEP()            \
	do {                          \
		++o;                      \
		dest = data + o->offset;  \
		goto* STEPS[o->op];       \
	} while (0)
#define KV_NEXT_STEP_IF(sound)            \
	do {                                  \
		if (!(sound)) [[unlikely]] {      \
			r.failed = true;              \
			goto end;                     \
		}                                 \
		KV_NEXT_STEP();                   \
	} while (0)
	goto* STEPS[o->op];
boolean:
	dest[0] = r.get(1) ? 1 : 0;
	KV_NEXT_STEP();
ints1:
	get_ints<1>(dest, r, *o);
	KV_NEXT_STEP();
ints2:
	get_ints<2>(dest, r, *o);
	KV_NEXT_STEP();
ints3:
	get_ints<3>(dest, r, *o);
	KV_NEXT_STEP();
ints4:
	get_ints<4>(dest, r, *o);
	KV_NEXT_STEP();
float_half:
	write_value<float>(dest, get_half(r, o->coding));
	KV_NEXT_STEP_IF(!r.failed);
float_code:
	write_value<float>(dest, get_code(r, o->coding));
	KV_NEXT_STEP_IF(!r.failed);
vector3_half: {
	const __m128 v = three_floats_of_halves(r.get_wide(48));
	store3(dest, v);
	KV_NEXT_STEP_IF(three_accepted(v, *o));
}
vector3_code: {
	const __m128i codes = three_codes_of(r.get_wide(3 * o->bits), o->bits);
	store3(dest, code_values(codes, *o));
	KV_NEXT_STEP_IF(three_codes_fit(codes, *o));
}
quaternion_code: {
	const uint64_t bits = r.get_wide(2 + 3 * o->bits);
	const __m128i codes = three_codes_of(bits >> 2, o->bits);
	const __m128 stored = code_values(codes, *o);
	const float root = largest_component(_mm_cvtss_f32(stored), _mm_cvtss_f32(_mm_shuffle_ps(stored, stored, 1)),
	                                     _mm_cvtss_f32(_mm_movehl_ps(stored, stored)));
	const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(STORED_AROUND_LARGEST[bits & 3]));
	const __m128 q = _mm_insert_ps(stored, _mm_set_ss(root), 0x30);
	_mm_storeu_ps(reinterpret_cast<float*>(dest), _mm_castsi128_ps(_mm_shuffle_epi8(_mm_castps_si128(q), order)));
	KV_NEXT_STEP_IF(three_codes_fit(codes, *o));
}
step:
	get_scalar(dest, config.plan[o->field], r);
	KV_NEXT_STEP_IF(!r.failed);
#undef KV_NEXT_STEP_IF
#undef KV_NEXT_STEP
end:
	r.pad();
	r.commit(ns);
}

template <class R>
[[gnu::always_inline]] inline void unpack_fields(const NetworkConfig& nc, const GameObjectConfig& config, char* data,
                                                 NetworkBitStream& ns)
{
	R r(ns);
	const unsigned n = config.plan.size();
	const FieldStep* const plan = config.plan.begin();
	if (config.plan_has_arrays) {
		for (unsigned i = 0; i < n && !r.failed; ++i) {
			const FieldStep& s = plan[i];
			get_field(data + s.offset, nc, s, r);
		}
	} else {
		for (unsigned i = 0; i < n && !r.failed; ++i) {
			const FieldStep& s = plan[i];
			get_scalar(data + s.offset, s, r);
		}
	}
	r.pad();
	r.commit(ns);
}

template <class R>
void skip_fields(const NetworkConfig& nc, const GameObjectConfig& config, bool masked, NetworkBitStream& ns)
{
	R r(ns);
	const unsigned n = config.plan.size();
	uint32_t mask = ~0u;
	if (masked) {
		// A checked configuration has at most 32 fields a type, so the mask is one read.
		if (n > GameObjectConfig::MAX_FIELDS)
			r.failed = true;
		mask = r.get(n <= GameObjectConfig::MAX_FIELDS ? n : 0);
	}
	for (unsigned i = 0; i < n && !r.failed; ++i)
		if (mask & (1u << i))
			skip_value(nc, config.plan[i], r);
	r.pad();
	r.commit(ns);
}

// Every object the program does not pack: kept out of the program's caller so
// that the caller saves no registers for it.
[[gnu::noinline]] void pack_object_otherwise(const NetworkConfig& nc, const GameObjectConfig& config,
                                             const char* data, const GameObjectInterpolation* interpolation,
                                             NetworkBitStream& nbs)
{
	// With room, only the types and objects the program does not take come here.
	if (roomy(nbs, config))
		pack_fields_one_by_one<RoomyBitWriter>(nc, config, data, interpolation, nbs);
	else
		pack_fields<BitWriter>(nc, config, data, interpolation, nbs);
}

// Every object the program does not read, kept out of the program's caller
// for the same reason.
[[gnu::noinline]] void unpack_object_otherwise(const NetworkConfig& nc, const GameObjectConfig& config, char* data,
                                               NetworkBitStream& ns)
{
	if (roomy_to_read(ns, config))
		unpack_fields<RoomyBitReader>(nc, config, data, ns);
	else
		unpack_fields<BitReader>(nc, config, data, ns);
}

}  // namespace field_codec_internal

using namespace field_codec_internal;

void pack_parameter(const NetworkConfig& nc, const Parameter& p, const char* value, IdString32 object_id,
                    IdString32 field_id, NetworkBitStream& nbs)
{
	BitWriter w(nbs);
	put_value(nc, field_step(nc, p, 0), value, object_id, field_id, w);
	w.commit(nbs);
}

void pack_game_object_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field, const char* data,
                            const GameObjectInterpolation* interpolation, NetworkBitStream& nbs)
{
	const char* value = field_value(config, field, data, interpolation);
	if (roomy(nbs, config)) {
		RoomyBitWriter w(nbs);
		put_field(nc, config, field, value, w);
		w.commit(nbs);
	} else {
		BitWriter w(nbs);
		put_field(nc, config, field, value, w);
		w.commit(nbs);
	}
}

void pack_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, const char* data,
                           const GameObjectInterpolation* interpolation, NetworkBitStream& nbs)
{
	// A type with a program has its plan: roomy's test of that is left to the
	// other paths, so that this one saves no registers.
	if (interpolation || config.program.empty() || nbs.error != 0 ||
	    static_cast<uint64_t>(capacity_left(nbs)) < static_cast<uint64_t>(config.max_packed_bytes) + 8) {
		pack_object_otherwise(nc, config, data, interpolation, nbs);
		return;
	}
	pack_by_program(config, data, nbs);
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
	get_value(dest, nc, field_step(nc, p, 0), r);
	r.commit(ns);
}

void unpack_game_object_field(char* dest, const NetworkConfig& nc, const GameObjectConfig& config, unsigned field,
                              NetworkBitStream& ns)
{
	const FieldStep& s = step_of(config, field);
	if (roomy_to_read(ns, config)) {
		RoomyBitReader r(ns);
		get_value(dest, nc, s, r);
		r.commit(ns);
	} else {
		BitReader r(ns);
		get_value(dest, nc, s, r);
		r.commit(ns);
	}
}

void unpack_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, char* data,
                             NetworkBitStream& ns)
{
	// A type with a program has its plan: roomy_to_read's test of that is left
	// to the other paths, so that this one saves no registers.
	const uint64_t bits = 8 * static_cast<uint64_t>(capacity_left(ns)) + ns.bits_in_byte;
	if (config.program.empty() || ns.error != 0 || ns.capacity < 8 || config.max_field_bits > bits) {
		unpack_object_otherwise(nc, config, data, ns);
		return;
	}
	unpack_by_program(config, data, ns);
}

void skip_parameter(const NetworkConfig& nc, const Parameter& p, NetworkBitStream& ns)
{
	BitReader r(ns);
	skip_value(nc, field_step(nc, p, 0), r);
	r.commit(ns);
}

void skip_game_object_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field,
                            NetworkBitStream& ns)
{
	BitReader r(ns);
	skip_value(nc, step_of(config, field), r);
	r.commit(ns);
}

void skip_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, NetworkBitStream& ns)
{
	if (roomy_to_read(ns, config))
		skip_fields<RoomyBitReader>(nc, config, false, ns);
	else
		skip_fields<BitReader>(nc, config, false, ns);
}

void skip_game_object_fields(const NetworkConfig& nc, const GameObjectConfig& config, NetworkBitStream& ns)
{
	// The mask is at most 32 bits more than the whole data.
	if (roomy_to_read(ns, config, 32))
		skip_fields<RoomyBitReader>(nc, config, true, ns);
	else
		skip_fields<BitReader>(nc, config, true, ns);
}

void skip_rpc_parameters(const Message& m, const NetworkConfig& nc, NetworkBitStream& ns)
{
	BitReader r(ns);
	for (unsigned i = 0; i < m.parameters.size(); ++i)
		skip_value(nc, field_step(nc, nc.parameters[m.parameters[i]], 0), r);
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
