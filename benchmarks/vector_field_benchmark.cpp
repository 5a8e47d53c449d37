// A vector field evaluated at 10k points with 1, 8 and 32 effects, each a
// push away from its own centre (p - c normalised, times a strength), run as
// one combined vector-language program (field), beside the same effects
// written by hand with SSE over the same points (sse).

#include "benchmarks/benchmark_support.h"
#include "engine/vector_field/vector_field.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/vector_field_writer.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>
#include <pmmintrin.h>

#include <cstdio>
#include <vector>

using namespace kelvaron;

namespace {

// Both benchmarks take their input from effects_of() and points(), so they differ only in how the
// sum is computed. field turns each effect into program text, adds it to one VectorField and
// evaluates all points in a single call. sse loops over the effects for each point.
constexpr unsigned POINTS = 10000;

struct Effect {
	float c[4];
	float strength;
};

std::vector<Effect> effects_of(int n)
{
	std::vector<Effect> effects;
	// Effect 7 has its centre at (0, 0, 0.5) and strength 0.17. Centres repeat after 30 effects,
	// so with 32 the last two share a centre with the first two but not the strength.
	for (int i = 0; i < n; ++i)
		effects.push_back({{float(i % 5) - 2.0f, float(i % 3) - 1.0f, 0.5f * float(i % 2), 0.0f}, 0.1f + 0.01f * float(i)});
	return effects;
}

std::vector<Vector4I> points()
{
	std::vector<Vector4I> p;
	// A 100 by 100 sheet from -5 to 4.9 in x and y. Its height of 0.25 lies between the centres'
	// heights of 0 and 0.5, so no point falls on a centre and the normalisation never divides by
	// zero.
	for (unsigned i = 0; i < POINTS; ++i)
		p.push_back(vector4i(float(i % 100) * 0.1f - 5.0f, float(i / 100) * 0.1f - 5.0f, 0.25f, 0.0f));
	return p;
}

void field(benchmark::State& state)
{
	const std::vector<Effect> effects = effects_of(int(state.range(0)));
	// Keeps the program bytes alive until after the field is destroyed, since config.resource
	// points into them.
	std::vector<datagen::Bytes> programs;
	VectorField* f = vector_field::make(memory_globals::default_allocator());
	for (const Effect& e : effects) {
		char text[256];
		// r2 and r3 are scratch, while r1 is read and added to, so the effects sum up rather than
		// replace each other.
		snprintf(text, sizeof(text),
		         "subtract r2, r0, (%g, %g, %g, 0); normalize r3, r2; multiply r3, r3, %g; add r1, r1, r3; end",
		         e.c[0], e.c[1], e.c[2], e.strength);
		programs.push_back(datagen::vector_field_program(text, 4));
		vector_field::EffectConfig config;
		config.resource = reinterpret_cast<const VectorLanguageResource*>(programs.back().data());
		config.resource_length = unsigned(programs.back().size());
		vector_field::add(*f, config);
	}
	const std::vector<Vector4I> where = points();
	std::vector<Vector4I> result(POINTS);
	// The box has to enclose every point passed to evaluate.
	const Vector4I lo = vector4i(-5, -5, 0, 0), hi = vector4i(5, 5, 1, 0);
	for (auto _ : state) {
		vector_field::evaluate(*f, lo, hi, POINTS, where.data(), result.data());
		benchmark::DoNotOptimize(result.data());
	}
	vector_field::destroy(memory_globals::default_allocator(), f);
	state.SetItemsProcessed(state.iterations() * POINTS);
}

void sse(benchmark::State& state)
{
	const std::vector<Effect> effects = effects_of(int(state.range(0)));
	const std::vector<Vector4I> where = points();
	std::vector<Vector4I> result(POINTS);
	for (auto _ : state) {
		for (unsigned i = 0; i < POINTS; ++i) {
			__m128 sum = _mm_setzero_ps();
			const __m128 p = where[i].v;
			for (const Effect& e : effects) {
				// Effect holds plain floats with no promise of 16-byte alignment, hence the
				// unaligned load.
				const __m128 d = _mm_sub_ps(p, _mm_loadu_ps(e.c));
				__m128 dot = _mm_mul_ps(d, d);
				// Two horizontal adds put the squared length in all four lanes: d = (3, 4, 0, 0)
				// goes from (9, 16, 0, 0) over (25, 0, 25, 0) to 25 everywhere, and n becomes
				// (0.6, 0.8, 0, 0).
				dot = _mm_hadd_ps(dot, dot);
				dot = _mm_hadd_ps(dot, dot);
				const __m128 n = _mm_div_ps(d, _mm_sqrt_ps(dot));
				sum = _mm_add_ps(sum, _mm_mul_ps(n, _mm_set1_ps(e.strength)));
			}
			result[i].v = sum;
		}
		benchmark::DoNotOptimize(result.data());
	}
	state.SetItemsProcessed(state.iterations() * POINTS);
}

}  // namespace

BENCHMARK(field)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(sse)->Arg(1)->Arg(8)->Arg(32);

int main(int argc, char** argv)
{
	memory_globals::init();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	memory_globals::shutdown();
	return 0;
}
