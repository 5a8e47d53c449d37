// The vector-language interpreter on a particle-like program over 1e5 elements,
// against the same computation written by hand with SSE. The interpreter's counter
// "x_sse" is its time per element over the hand-written loop's.

#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/utility/vector_language.h"
#include "tools/vmasm/vector_assembler.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <smmintrin.h>
#include <vector>

using namespace kelvaron;

namespace {

// Steps a set of particles two ways, with an SSE loop and with the assembled program text, and
// times both. Each side works on its own Particles, built from the same starting values, and the
// two must agree bit for bit before the SSE side is timed. The SSE benchmark leaves its mean time
// per run in a global that the interpreter's benchmark divides by, so it has to run first.
constexpr unsigned N = 100000;
constexpr float DT = 1.0f / 60.0f;

// Channels: position, velocity, life, colour; one local register for the step.
const char* const program_text = R"(
add r1, r1, (0, 0, -0.1635, 0)      # gravity times dt
multiply r1, r1, 0.995              # drag
multiply r4, r1, 0.016666668        # step = velocity * dt
add r0, r0, r4                      # position += step
subtract r2, r2, 0.016666668        # life -= dt
multiply r3, r2, (0.25, 0.5, 1, 0.25)  # colour fades with life
end
)";

// _mm_load_ps and _mm_store_ps fault on an address that is not a multiple of 16, hence the
// alignment. The size of 16 bytes is also what the strides and the memcmp lengths assume.
struct alignas(16) Element {
	float v[4];
};

struct Particles {
	std::vector<Element> position, velocity, life, colour;
	Particles() : position(N), velocity(N), life(N), colour(N)
	{
		for (unsigned i = 0; i < N; ++i) {
			// The remainders make neighbouring elements differ: i = 137 starts at (37, 26, 10, 1)
			// with velocity (0.5, -0.25, 4, 0).
			position[i] = Element{{float(i % 100), float(i % 37), 10.0f, 1.0f}};
			velocity[i] = Element{{0.5f, -0.25f, float(i % 7), 0.0f}};
			life[i] = Element{{4.0f, 4.0f, 4.0f, 4.0f}};
			colour[i] = Element{};
		}
	}
};

void hand_written(Particles& p)
{
	const __m128 gravity = _mm_setr_ps(0, 0, -0.1635f, 0);
	const __m128 drag = _mm_set1_ps(0.995f);
	const __m128 dt = _mm_set1_ps(0.016666668f);
	const __m128 fade = _mm_setr_ps(0.25f, 0.5f, 1.0f, 0.25f);
	float* pos = p.position[0].v;
	float* vel = p.velocity[0].v;
	float* life = p.life[0].v;
	float* colour = p.colour[0].v;
	for (unsigned i = 0; i < N; ++i) {
		// Same operations in the same order as program_text, since float rounding depends on the
		// order. The position below uses the new velocity: a z velocity of 6 becomes (6 - 0.1635)
		// * 0.995 = 5.8073, and z moves from 10 to about 10.0968.
		__m128 v = _mm_mul_ps(_mm_add_ps(_mm_load_ps(vel + 4 * i), gravity), drag);
		_mm_store_ps(vel + 4 * i, v);
		_mm_store_ps(pos + 4 * i, _mm_add_ps(_mm_load_ps(pos + 4 * i), _mm_mul_ps(v, dt)));
		__m128 l = _mm_sub_ps(_mm_load_ps(life + 4 * i), dt);
		_mm_store_ps(life + 4 * i, l);
		_mm_store_ps(colour + 4 * i, _mm_mul_ps(l, fade));
	}
}

struct Interpreted {
	std::vector<uint32_t> code;
	alignas(16) char scratch[16384];
	Interpreted() : code(vmasm::vector_program(program_text).code) {}

	void run(Particles& p)
	{
		// The order of the pointers is the register numbering of the program: r0 position, r1
		// velocity, r2 life, r3 colour. r4 has no channel, so its values do not outlive the run.
		char* data[4] = {reinterpret_cast<char*>(p.position.data()), reinterpret_cast<char*>(p.velocity.data()),
		                 reinterpret_cast<char*>(p.life.data()), reinterpret_cast<char*>(p.colour.data())};
		unsigned stride[4] = {16, 16, 16, 16};
		vector_language::Channels channels = {4, data, stride};
		vector_language::Scratch s = {sizeof(scratch), scratch};
		vector_language::run(reinterpret_cast<const char*>(code.data()), 5, N, channels, s);
	}
};

// Both ways give the same bits, or the comparison means nothing.
void check_same_results()
{
	Particles a, b;
	static Interpreted interpreted;
	// Every step starts from the last one's results, so a difference in rounding carries forward
	// into the final comparison.
	for (int step = 0; step < 3; ++step) {
		hand_written(a);
		interpreted.run(b);
	}
	if (memcmp(a.position.data(), b.position.data(), N * 16) || memcmp(a.velocity.data(), b.velocity.data(), N * 16) ||
	    memcmp(a.life.data(), b.life.data(), N * 16) || memcmp(a.colour.data(), b.colour.data(), N * 16)) {
		fprintf(stderr, "vmlang_benchmark: the interpreter and the SSE loop disagree\n");
		abort();
	}
}

double sse_seconds_per_run = 0.0;

void particles_sse(benchmark::State& state)
{
	check_same_results();
	Particles p;
	double total = 0.0;
	for (auto _ : state) {
		auto start = std::chrono::steady_clock::now();
		hand_written(p);
		total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		benchmark::ClobberMemory();
	}
	// The library may call this function several times with growing iteration counts; the last
	// call's mean is the one that stays.
	sse_seconds_per_run = total / double(state.iterations());
	state.SetItemsProcessed(state.iterations() * N);
}

void particles_vector_language(benchmark::State& state)
{
	Particles p;
	static Interpreted interpreted;
	double total = 0.0;
	for (auto _ : state) {
		auto start = std::chrono::steady_clock::now();
		interpreted.run(p);
		total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * N);
	// Still zero when a filter left the SSE benchmark out; the counter is then omitted. 300 us
	// against 100 us gives 3.
	if (sse_seconds_per_run > 0.0)
		state.counters["x_sse"] = (total / double(state.iterations())) / sse_seconds_per_run;
}

}  // namespace

// Benchmarks run in the order they are registered, which puts the SSE time in place before the
// interpreter needs it.
BENCHMARK(particles_sse)->Unit(benchmark::kMicrosecond);
BENCHMARK(particles_vector_language)->Unit(benchmark::kMicrosecond);

// The memory system is built in main, as the program does: a static object's
// constructor may run before the memory system's own statics are ready, and its
// destructor after they are gone.
int main(int argc, char** argv)
{
	memory_globals::init();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	memory_globals::shutdown();
	return 0;
}
