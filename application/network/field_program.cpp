// The object programs: a type whose fields are all scalars packs and reads
// its whole data by the program its plan made, vector and quaternion values
// worked out in SIMD lanes, range tests gathered and made once an object.

#include "application/network/field_values.h"

#include "foundation/network/network_bit_stream.h"

#include <smmintrin.h>

namespace kelvaron {

namespace field_program_internal {

using namespace field_values;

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

}  // namespace field_program_internal

namespace field_values {

// An object's whole data by its type's program, in a writer that stays in
// registers; values the writer must not take are reported once it is done.
// Each step's code jumps straight to the next step's: one indirect jump a
// step, each predicted from the step before it.
[[gnu::noinline]] void pack_by_program(const GameObjectConfig& config, const char* data, NetworkBitStream& nbs)
{
	using namespace field_program_internal;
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

}  // namespace field_values

namespace field_program_internal {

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

}  // namespace field_program_internal

namespace field_values {

// An object's whole data read by its type's program, from a stream that holds
// the most the type can take (roomy_to_read): each step reads what its
// packing step wrote, all of a vector's or quaternion's bits at once. A value
// no writer produced ends the reading after its field, as the field-by-field
// reading does: the field is written, the fields after it are not.
[[gnu::noinline]] void unpack_by_program(const GameObjectConfig& config, char* data, NetworkBitStream& ns)
{
	using namespace field_program_internal;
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

}  // namespace field_values

}  // namespace kelvaron
