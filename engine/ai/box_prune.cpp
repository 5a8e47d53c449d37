#include "engine/ai/box_prune.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <smmintrin.h>

namespace kelvaron::box_prune {

namespace box_prune_internal {

constexpr unsigned LANES = 4;
constexpr unsigned DIGIT_BITS = 11;
constexpr unsigned DIGITS = 3;
constexpr unsigned BUCKETS = 1u << DIGIT_BITS;

// A float's bits turned so that unsigned order is the floats' order.
inline uint32_t sortable(float f)
{
	uint32_t u;
	memcpy(&u, &f, 4);
	return u & 0x80000000u ? ~u : u | 0x80000000u;
}

// Sorts the (key << 32 | index) records by key, three digits of 11 bits,
// least significant first, through `scratch` of the same size; the result
// ends in `records`. A sort without comparisons: random keys would mispredict
// every other comparison of a comparison sort.
void radix_sort(uint64_t* records, uint64_t* scratch, unsigned n)
{
	unsigned counts[DIGITS][BUCKETS] = {};
	for (unsigned i = 0; i < n; ++i)
		for (unsigned d = 0; d < DIGITS; ++d)
			++counts[d][(records[i] >> (32 + d * DIGIT_BITS)) & (BUCKETS - 1)];
	uint64_t* from = records;
	uint64_t* to = scratch;
	for (unsigned d = 0; d < DIGITS; ++d) {
		unsigned at = 0;
		for (unsigned b = 0; b < BUCKETS; ++b) {
			const unsigned c = counts[d][b];
			counts[d][b] = at;
			at += c;
		}
		for (unsigned i = 0; i < n; ++i)
			to[counts[d][(from[i] >> (32 + d * DIGIT_BITS)) & (BUCKETS - 1)]++] = from[i];
		uint64_t* t = from;
		from = to;
		to = t;
	}
	// An odd number of digits leaves the result in the scratch.
	if (from != records)
		memcpy(records, from, sizeof(uint64_t) * n);
}

}  // namespace box_prune_internal

using namespace box_prune_internal;

void sphere_prune(const Vector<Vector3>& c, float r, int axis, Vector<CollisionPair>& pairs)
{
	Profile p("sphere_prune");
	StepProfile step;
	step.step("setup");
	if (axis < 0 || axis > 2)
		return;
	const unsigned axis2 = (static_cast<unsigned>(axis) + 1) % 3;
	const unsigned axis3 = (axis2 + 1) % 3;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	const unsigned count = c.size();
	uint64_t* records = static_cast<uint64_t*>(ta.allocate(sizeof(uint64_t) * (count + 1), 16));
	uint64_t* scratch = static_cast<uint64_t*>(ta.allocate(sizeof(uint64_t) * (count + 1), 16));
	// A centre that is not finite would break the ordering or never end a
	// window: it is left out and so pairs with nothing.
	unsigned n = 0;
	for (unsigned i = 0; i < count; ++i) {
		const Vector3& v = c[i];
		if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
			continue;
		records[n++] = static_cast<uint64_t>(sortable(element(v, static_cast<unsigned>(axis)))) << 32 | i;
	}

	step.step("sort");
	radix_sort(records, scratch, n);

	step.step("collide");
	// The sorted centres as three arrays, padded so that four lanes can
	// always be loaded: four candidates of a window are tested at a time
	// without a branch, which random positions would mispredict half the time.
	const unsigned padded = n + LANES;
	float* along = static_cast<float*>(ta.allocate(sizeof(float) * padded, 16));
	float* second = static_cast<float*>(ta.allocate(sizeof(float) * padded, 16));
	float* third = static_cast<float*>(ta.allocate(sizeof(float) * padded, 16));
	unsigned* index = reinterpret_cast<unsigned*>(scratch);
	for (unsigned i = 0; i < n; ++i) {
		const unsigned k = static_cast<unsigned>(records[i]);
		const Vector3& v = c[k];
		along[i] = element(v, static_cast<unsigned>(axis));
		second[i] = element(v, axis2);
		third[i] = element(v, axis3);
		index[i] = k;
	}
	for (unsigned i = n; i < padded; ++i)
		along[i] = second[i] = third[i] = 0.0f;
	const float d = 2.0f * r;
	const __m128 window = _mm_set1_ps(d);
	const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
	const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
	for (unsigned i = 0; i < n; ++i) {
		const __m128 a = _mm_set1_ps(along[i]), b = _mm_set1_ps(second[i]), cc = _mm_set1_ps(third[i]);
		// Bounded by n as well: an infinite window would not end on its own,
		// and the lanes past it are masked.
		for (unsigned j = i + 1; j < n; j += LANES) {
			const __m128 in_bounds = _mm_castsi128_ps(_mm_cmplt_epi32(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(j)), lane),
			                                                          _mm_set1_epi32(static_cast<int>(n))));
			const __m128 in_window =
			    _mm_and_ps(_mm_cmplt_ps(_mm_sub_ps(_mm_loadu_ps(along + j), a), window), in_bounds);
			const __m128 near2 = _mm_cmplt_ps(_mm_and_ps(_mm_sub_ps(_mm_loadu_ps(second + j), b), magnitude), window);
			const __m128 near3 = _mm_cmplt_ps(_mm_and_ps(_mm_sub_ps(_mm_loadu_ps(third + j), cc), magnitude), window);
			unsigned hits = static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(in_window, _mm_and_ps(near2, near3))));
			while (hits) {
				const unsigned k = static_cast<unsigned>(__builtin_ctz(hits));
				pairs.push_back(CollisionPair(index[i], index[j + k]));
				hits &= hits - 1;
			}
			// The window is sorted: once a lane falls out, all after it do.
			if (_mm_movemask_ps(in_window) != 0xF)
				break;
		}
	}
}

}  // namespace kelvaron::box_prune
