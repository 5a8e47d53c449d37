#include "foundation/utility/vector_language_interpreter.h"

#include "foundation/error/error.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <smmintrin.h>

namespace kelvaron {
namespace vector_language_internal {

Random _static_random;

namespace vector_language_interpreter_internal {

using namespace vector_language;

// Operand sources: a register (element i of an array) or an inline constant (the
// same vector for every element). Each combination gets its own loop body. Elements
// are addressed by byte offset, which folds into the load and store addresses.
struct Register {
	const char* base;
	__m128 get(size_t offset) const { return _mm_load_ps(reinterpret_cast<const float*>(base + offset)); }
};

struct Constant {
	__m128 v;
	__m128 get(size_t) const { return v; }
};

inline void store(char* a, size_t offset, __m128 v) { _mm_store_ps(reinterpret_cast<float*>(a + offset), v); }

// (b.x*c.x + b.y*c.y) + (b.z*c.z + b.w*c.w) in every lane; float addition commutes
// exactly, so the swapped pairs in the other lanes give the same bits.
inline __m128 dot(__m128 b, __m128 c)
{
	__m128 m = _mm_mul_ps(b, c);
	__m128 s = _mm_add_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
	return _mm_add_ps(s, _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 0, 3, 2)));
}

struct Add {
	static __m128 apply(__m128 b, __m128 c) { return _mm_add_ps(b, c); }
};
struct Subtract {
	static __m128 apply(__m128 b, __m128 c) { return _mm_sub_ps(b, c); }
};
struct Multiply {
	static __m128 apply(__m128 b, __m128 c) { return _mm_mul_ps(b, c); }
};
struct Divide {
	static __m128 apply(__m128 b, __m128 c) { return _mm_div_ps(b, c); }
};
struct Dot {
	static __m128 apply(__m128 b, __m128 c) { return dot(b, c); }
};
struct Cross {
	// Lane w is b.w*c.w - b.w*c.w: zero for finite values.
	static __m128 apply(__m128 b, __m128 c)
	{
		__m128 b1 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
		__m128 c1 = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 1, 0, 2));
		__m128 b2 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
		__m128 c2 = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 2, 1));
		return _mm_sub_ps(_mm_mul_ps(b1, c1), _mm_mul_ps(b2, c2));
	}
};
struct SelectGreaterThanZero {
	// An ordered comparison: a NaN lane of b selects +0.
	static __m128 apply(__m128 b, __m128 c) { return _mm_and_ps(_mm_cmpgt_ps(b, _mm_setzero_ps()), c); }
};
struct Normalize {
	static __m128 apply(__m128 b) { return _mm_div_ps(b, _mm_sqrt_ps(dot(b, b))); }
};
struct Copy {
	static __m128 apply(__m128 b) { return b; }
};
struct Sine {
	static __m128 apply(__m128 b)
	{
		alignas(16) float t[4];
		_mm_store_ps(t, b);
		t[0] = sinf(t[0]);
		t[1] = sinf(t[1]);
		t[2] = sinf(t[2]);
		t[3] = sinf(t[3]);
		return _mm_load_ps(t);
	}
};

// Eight elements per step, then the remainder through a fall-through sequence;
// elements in increasing order.
template <class Body>
inline void for_each_element(unsigned n, Body body)
{
	size_t offset = 0;
	const size_t unrolled_end = size_t(n / 8) * 8 * 16;
	for (; offset < unrolled_end; offset += 8 * 16) {
		body(offset);
		body(offset + 16);
		body(offset + 32);
		body(offset + 48);
		body(offset + 64);
		body(offset + 80);
		body(offset + 96);
		body(offset + 112);
	}
	switch (n % 8) {
	case 7: body(offset), offset += 16; [[fallthrough]];
	case 6: body(offset), offset += 16; [[fallthrough]];
	case 5: body(offset), offset += 16; [[fallthrough]];
	case 4: body(offset), offset += 16; [[fallthrough]];
	case 3: body(offset), offset += 16; [[fallthrough]];
	case 2: body(offset), offset += 16; [[fallthrough]];
	case 1: body(offset); [[fallthrough]];
	default: break;
	}
}

// Sources and destination are captured by value: a store through the destination
// must not make the compiler reload them.
template <class F, class B, class C>
void loop2(char* a, B b, C c, unsigned n)
{
	for_each_element(n, [a, b, c](size_t i) { store(a, i, F::apply(b.get(i), c.get(i))); });
}

template <class F, class B>
void loop1(char* a, B b, unsigned n)
{
	for_each_element(n, [a, b](size_t i) { store(a, i, F::apply(b.get(i))); });
}

// Constants are only 4-byte aligned in the bytecode: one unaligned load per instruction.
inline Constant constant(const unsigned*& cursor)
{
	Constant k = {_mm_loadu_ps(reinterpret_cast<const float*>(cursor))};
	cursor += 4;
	return k;
}

inline char* reg(const unsigned*& cursor, const Channels& channels)
{
	unsigned index = *cursor++;
	KV_DEBUG_ASSERT(index < channels.num_channels, "Register %u of %u", index, channels.num_channels);
	return channels.data[index];
}

template <class F>
void two_sources(unsigned kind, const unsigned*& cursor, unsigned n, const Channels& channels)
{
	char* a = reg(cursor, channels);
	switch (kind) {
	case 0: {
		Register b = {reg(cursor, channels)};
		Register c = {reg(cursor, channels)};
		loop2<F>(a, b, c, n);
		break;
	}
	case 1: {
		Register b = {reg(cursor, channels)};
		Constant c = constant(cursor);
		loop2<F>(a, b, c, n);
		break;
	}
	case 2: {
		Constant b = constant(cursor);
		Register c = {reg(cursor, channels)};
		loop2<F>(a, b, c, n);
		break;
	}
	default: {
		Constant b = constant(cursor);
		Constant c = constant(cursor);
		loop2<F>(a, b, c, n);
		break;
	}
	}
}

template <class F>
void one_source(bool is_constant, const unsigned*& cursor, unsigned n, const Channels& channels)
{
	char* a = reg(cursor, channels);
	if (is_constant) {
		Constant b = {F::apply(constant(cursor).v)};
		loop1<Copy>(a, b, n);
	} else {
		Register b = {reg(cursor, channels)};
		loop1<F>(a, b, n);
	}
}

inline float to_unit(uint32_t state) { return static_cast<float>(state) * 0x1p-32f; }

inline std::atomic_ref<unsigned> shared_state() { return std::atomic_ref<unsigned>(_static_random._state); }

// Takes 4n consecutive values of the shared sequence in one atomic step, so a batch
// never interleaves with draws of other threads.
void random_fill(char* a, unsigned n)
{
	unsigned start = shared_state().load(std::memory_order_relaxed);
	for (;;) {
		unsigned s = start;
		for (unsigned i = 0; i < n; ++i) {
			alignas(16) float t[4];
			for (unsigned lane = 0; lane < 4; ++lane) {
				s = s * Random::A + Random::B;
				t[lane] = to_unit(s);
			}
			store(a, 16 * size_t(i), _mm_load_ps(t));
		}
		if (shared_state().compare_exchange_weak(start, s, std::memory_order_relaxed))
			return;
	}
}

}  // namespace vector_language_interpreter_internal

using namespace vector_language_interpreter_internal;

Vector4 bc_unpack(const unsigned*& cursor)
{
	Vector4 v;
	memcpy(&v, cursor, sizeof(v));
	cursor += 4;
	return v;
}

float rnd()
{
	unsigned s = shared_state().load(std::memory_order_relaxed);
	unsigned next;
	do {
		next = s * Random::A + Random::B;
	} while (!shared_state().compare_exchange_weak(s, next, std::memory_order_relaxed));
	return to_unit(next);
}

void execute(const unsigned* byte_code, unsigned n, const Channels& channels)
{
	const unsigned* cursor = byte_code;
	for (;;) {
		unsigned op = *cursor++;
		if (op > OP_END) {
			KV_ERROR("Unknown opcode.");
			continue;
		}
		switch (op) {
		case OP_END: return;
		case OP_RND: random_fill(reg(cursor, channels), n); break;
		case OP_NORMALIZE_R:
		case OP_NORMALIZE_V: one_source<Normalize>(op & 1, cursor, n, channels); break;
		case OP_COPY_R:
		case OP_COPY_V: one_source<Copy>(op & 1, cursor, n, channels); break;
		case OP_SINE_R:
		case OP_SINE_V: one_source<Sine>(op & 1, cursor, n, channels); break;
		default:
			switch (op / 4) {
			case 0: two_sources<Add>(op % 4, cursor, n, channels); break;
			case 1: two_sources<Subtract>(op % 4, cursor, n, channels); break;
			case 2: two_sources<Multiply>(op % 4, cursor, n, channels); break;
			case 3: two_sources<Divide>(op % 4, cursor, n, channels); break;
			case 4: two_sources<Dot>(op % 4, cursor, n, channels); break;
			case 5: two_sources<Cross>(op % 4, cursor, n, channels); break;
			default: two_sources<SelectGreaterThanZero>(op % 4, cursor, n, channels); break;
			}
		}
	}
}

}  // namespace vector_language_internal
}  // namespace kelvaron
