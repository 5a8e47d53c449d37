// Math against glm: 4x4 products and inverses, transforming a million points,
// slerp (the foundation's and the one behind the Lua Quaternion module, which
// keeps its own order of operations); network bit packing throughput in Mbit/s.

#include "application/script/interface/lua_math_kernels.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/math/half.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/matrix4x4i.h"
#include "foundation/math/quaternion.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_bit_stream.h"

#include <benchmark/benchmark.h>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// An upper bound as well as a count: points() holds this many, and the transforms index that table
// up to their argument, so a larger argument needs a larger table.
constexpr int num_points = 1000000;
// Must stay a power of two, because the loops wrap their index with & (num_matrices - 1) instead
// of a division.
constexpr int num_matrices = 1024;

// One generator with a fixed seed feeds every random input here, so the values a table gets depend
// on how many draws were made before it was built, and thus on which benchmarks ran first.
std::mt19937& gen()
{
	static std::mt19937 g(1);
	return g;
}
float uniform() { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(gen()); }

Matrix4x4 random_pose()
{
	// Scaling to unit length makes the four draws a pure rotation; the translation below it has
	// components from -10 up to 10.
	Quaternion q = normalize(Quaternion{uniform(), uniform(), uniform(), uniform()});
	return matrix4x4(q, {uniform() * 10, uniform() * 10, uniform() * 10});
}

glm::mat4 to_glm(const Matrix4x4& m)
{
	// glm is column-major with column vectors: the same memory holds the transpose,
	// which is exactly the column-vector form of a row-vector pose.
	glm::mat4 g;
	memcpy(&g[0][0], m.v, sizeof(m.v));
	return g;
}

const std::vector<Matrix4x4>& matrices()
{
	// Built on the first call and shared afterwards. The benchmarks call this ahead of their
	// timing loops, so generation is not measured, and the multiply and inverse runs of both
	// libraries see the same 1024 poses.
	static std::vector<Matrix4x4> m = [] {
		std::vector<Matrix4x4> r(num_matrices);
		for (Matrix4x4& x : r)
			x = random_pose();
		return r;
	}();
	return m;
}

void multiply_ours(benchmark::State& state)
{
	const std::vector<Matrix4x4>& m = matrices();
	// Only a starting value: each iteration overwrites it with a fresh product, so no iteration
	// waits for the result of the one before.
	Matrix4x4 acc = matrix4x4_identity();
	size_t i = 0;
	for (auto _ : state) {
		// Multiplies neighbours and wraps at the end: i = 1023 takes m[1023] and m[1024 & 1023],
		// which is m[0].
		acc = m[i & (num_matrices - 1)] * m[(i + 1) & (num_matrices - 1)];
		benchmark::DoNotOptimize(acc);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(multiply_ours);

void multiply_ours_simd(benchmark::State& state)
{
	// The poses are converted once, before timing, so the loop measures the SIMD product alone and
	// not the cost of loading from Matrix4x4.
	std::vector<Matrix4x4I> m;
	for (const Matrix4x4& x : matrices())
		m.push_back(matrix4x4i(x));
	size_t i = 0;
	for (auto _ : state) {
		Matrix4x4I acc = multiply(m[i & (num_matrices - 1)], m[(i + 1) & (num_matrices - 1)]);
		benchmark::DoNotOptimize(acc);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(multiply_ours_simd);

void multiply_glm(benchmark::State& state)
{
	std::vector<glm::mat4> m;
	for (const Matrix4x4& x : matrices())
		m.push_back(to_glm(x));
	size_t i = 0;
	for (auto _ : state) {
		// Column-vector order: the glm form of ours a * b is b * a.
		glm::mat4 acc = m[(i + 1) & (num_matrices - 1)] * m[i & (num_matrices - 1)];
		benchmark::DoNotOptimize(acc);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(multiply_glm);

void inverse_ours(benchmark::State& state)
{
	const std::vector<Matrix4x4>& m = matrices();
	size_t i = 0;
	for (auto _ : state) {
		// Each pose is a rotation and a translation, so an inverse exists for each of them and no
		// singular input enters the timing.
		Matrix4x4 r = inverse(m[i & (num_matrices - 1)]);
		benchmark::DoNotOptimize(r);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(inverse_ours);

void inverse_glm(benchmark::State& state)
{
	std::vector<glm::mat4> m;
	for (const Matrix4x4& x : matrices())
		m.push_back(to_glm(x));
	size_t i = 0;
	for (auto _ : state) {
		glm::mat4 r = glm::inverse(m[i & (num_matrices - 1)]);
		benchmark::DoNotOptimize(r);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(inverse_glm);

std::vector<Vector3>& points()
{
	// Created on first use and kept for the whole program, so the scalar, SIMD and glm transforms
	// all start from the same coordinates.
	static std::vector<Vector3> p = [] {
		std::vector<Vector3> r(num_points);
		for (Vector3& v : r)
			v = {uniform(), uniform(), uniform()};
		return r;
	}();
	return p;
}

// Each transform runs over the first `state.range(0)` points: a count whose
// points and results stay in the caches measures the arithmetic, a million
// measures the memory traffic, where the 16-byte SIMD points move a third more
// bytes than the 12-byte ones.
void transform_points_ours(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	// Drawn anew each time the benchmark function is entered, so the three transforms share their
	// points but not their matrix.
	const Matrix4x4 m = random_pose();
	const std::vector<Vector3>& in = points();
	std::vector<Vector3> out(n);
	for (auto _ : state) {
		for (int i = 0; i < n; ++i)
			out[i] = transform(m, in[i]);
		// Handing out the pointer and then clobbering memory makes the compiler treat the results
		// as read, so it can't drop the stores to out or move them out of the iteration.
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	// One item is one point, which keeps the items per second comparable between the small and the
	// large count.
	state.SetItemsProcessed(state.iterations() * n);
}

void transform_points_ours_simd(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	const Matrix4x4I m = matrix4x4i(random_pose());
	std::vector<Vector4I> in(n);
	// The points are widened to four components before timing starts; w = 1 is what lets the
	// matrix's translation take effect.
	for (int i = 0; i < n; ++i)
		in[i] = vector4i(points()[i].x, points()[i].y, points()[i].z, 1.0f);
	std::vector<Vector4I> out(n);
	for (auto _ : state) {
		for (int i = 0; i < n; ++i)
			out[i] = transform(m, in[i]);
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void transform_points_glm(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	const glm::mat4 m = to_glm(random_pose());
	std::vector<glm::vec3> in(n);
	for (int i = 0; i < n; ++i)
		in[i] = glm::vec3(points()[i].x, points()[i].y, points()[i].z);
	std::vector<glm::vec3> out(n);
	for (auto _ : state) {
		// Here the widening to w = 1 is part of the measured work, since the input is kept as
		// vec3; converting back drops w without dividing by it.
		for (int i = 0; i < n; ++i)
			out[i] = glm::vec3(m * glm::vec4(in[i], 1.0f));
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// At 12 bytes a point this is 48 KiB of input and as much output; at 16 bytes it is 64 KiB each.
constexpr int cached_points = 4096;
// Each Arg is appended to the benchmark's name, as in transform_points_ours/4096, and main looks
// the results up under exactly those names.
BENCHMARK(transform_points_ours)->Arg(cached_points)->Arg(num_points)->Unit(benchmark::kMicrosecond);
BENCHMARK(transform_points_ours_simd)->Arg(cached_points)->Arg(num_points)->Unit(benchmark::kMicrosecond);
BENCHMARK(transform_points_glm)->Arg(cached_points)->Arg(num_points)->Unit(benchmark::kMicrosecond);

// A power of two for the same reason as num_matrices: the slerp loops wrap with a mask.
constexpr int num_rotations = 4096;

const std::vector<Quaternion>& rotations()
{
	static std::vector<Quaternion> q = [] {
		std::vector<Quaternion> r(num_rotations);
		for (Quaternion& x : r)
			x = normalize(Quaternion{uniform(), uniform(), uniform(), uniform()});
		return r;
	}();
	return q;
}

// The function is a template argument, not a runtime pointer, so each instantiation knows its
// callee at compile time and the compiler is free to inline it.
template <Quaternion (*SLERP)(const Quaternion&, const Quaternion&, float)>
void slerp_with(benchmark::State& state)
{
	const std::vector<Quaternion>& q = rotations();
	size_t i = 0;
	for (auto _ : state) {
		Quaternion r = SLERP(q[i & (num_rotations - 1)], q[(i + 1) & (num_rotations - 1)], 0.3f);
		benchmark::DoNotOptimize(r);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}

// Gives the foundation's slerp exactly the signature the template parameter asks for.
Quaternion foundation_slerp(const Quaternion& a, const Quaternion& b, float t) { return slerp(a, b, t); }

// A named wrapper, because BENCHMARK reports the function under the name it is given and main
// builds "slerp" + "_ours" to find it.
void slerp_ours(benchmark::State& state) { slerp_with<&foundation_slerp>(state); }
BENCHMARK(slerp_ours);
void slerp_lua_module(benchmark::State& state) { slerp_with<&lua_math_kernels::slerp>(state); }
BENCHMARK(slerp_lua_module);

void slerp_glm(benchmark::State& state)
{
	std::vector<glm::quat> q;
	// This glm constructor takes w first, unlike the x, y, z, w order of Quaternion, so the
	// components are passed by name.
	for (const Quaternion& x : rotations())
		q.push_back(glm::quat(x.w, x.x, x.y, x.z));
	size_t i = 0;
	for (auto _ : state) {
		glm::quat r = glm::slerp(q[i & (num_rotations - 1)], q[(i + 1) & (num_rotations - 1)], 0.3f);
		benchmark::DoNotOptimize(r);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(slerp_glm);

// A message mix like a game-object update: flags, ranged ints, quantised
// floats, a rotation and a variable-length id.

void pack_message(NetworkBitStream& s, unsigned i)
{
	pack_bits(s, i & 1, 1);
	pack_bits(s, i & 7, 3);
	// The value runs from -32 to 31, so its distance from the minimum of -64 is 32 to 95, which
	// fits in 7 bits.
	pack_int(s, static_cast<int>(i & 63) - 32, -64, 7);
	pack_float(s, 1.5f, -100.0f, 100.0f, 16);
	pack_float(s, 0.25f, 0.0f, 1.0f, 16);
	pack_float(s, -3.0f, -10.0f, 10.0f, 16);
	pack_quaternion(s, quaternion_identity(), 32);
	pack_mb32(s, i & 0x3FFF, 32);
}

void bit_packing_write(benchmark::State& state)
{
	std::vector<char> buffer(1 << 16);
	unsigned long long bits = 0;
	for (auto _ : state) {
		// A new stream over the same buffer for each iteration, so every pass writes from the
		// start and the buffer never has to grow.
		NetworkBitStream s(buffer.data(), static_cast<unsigned>(buffer.size()));
		for (unsigned i = 0; i < 2000; ++i)
			pack_message(s, i);
		// Finishes the last partial byte, so that the size taken next counts whole bytes.
		pack_complete_byte(s);
		bits += size(s) * 8ull;
		benchmark::DoNotOptimize(buffer.data());
	}
	// kIsRate divides the total by the measured time; with bits already scaled by 1e6 the counter
	// reads as Mbit/s.
	state.counters["Mbit/s"] = benchmark::Counter(static_cast<double>(bits) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(bit_packing_write);

void bit_packing_read(benchmark::State& state)
{
	std::vector<char> buffer(1 << 16);
	// The stream to be read is written once, outside the timing, and each iteration then decodes
	// the same bytes.
	NetworkBitStream w(buffer.data(), static_cast<unsigned>(buffer.size()));
	for (unsigned i = 0; i < 2000; ++i)
		pack_message(w, i);
	pack_complete_byte(w);
	const unsigned used = size(w);
	unsigned long long bits = 0;
	for (auto _ : state) {
		NetworkBitStream s(buffer.data(), used);
		unsigned acc = 0;
		// These calls mirror pack_message: same order, ranges and bit widths. The stream carries
		// no field markers here to resynchronise on, so a change on one side must be made on the
		// other.
		for (unsigned i = 0; i < 2000; ++i) {
			acc += unpack_bits(s, 1);
			acc += unpack_bits(s, 3);
			acc += static_cast<unsigned>(unpack_int(s, -64, 7));
			acc += static_cast<unsigned>(unpack_float(s, -100.0f, 100.0f, 16));
			acc += static_cast<unsigned>(unpack_float(s, 0.0f, 1.0f, 16));
			acc += static_cast<unsigned>(unpack_float(s, -10.0f, 10.0f, 16));
			acc += static_cast<unsigned>(unpack_quaternion(s, 32).w);
			acc += unpack_mb32(s, 32);
		}
		benchmark::DoNotOptimize(acc);
		if (s.error)
			state.SkipWithError("stream error");
		bits += used * 8ull;
	}
	state.counters["Mbit/s"] = benchmark::Counter(static_cast<double>(bits) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(bit_packing_read);

void bit_fields_write(benchmark::State& state)
{
	std::vector<char> buffer(1 << 16);
	unsigned long long bits = 0;
	for (auto _ : state) {
		NetworkBitStream s(buffer.data(), static_cast<unsigned>(buffer.size()));
		// Widths cycle through 13 to 20 bits while the value stays below 8192, so it fits the
		// narrowest. Eight fields take 132 bits, so 16000 take 264000 bits or 33000 bytes, about
		// half the buffer.
		for (unsigned i = 0; i < 16000; ++i)
			pack_bits(s, i & 0x1FFF, 13 + (i & 7));
		pack_complete_byte(s);
		bits += size(s) * 8ull;
		benchmark::DoNotOptimize(buffer.data());
	}
	state.counters["Mbit/s"] = benchmark::Counter(static_cast<double>(bits) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(bit_fields_write);

}  // namespace

// The memory system is built in main, as the program does: during static
// initialisation its own statics may not be ready yet.
int main(int argc, char** argv)
{
	memory_globals::init();
	half_globals::init();
	benchmark::Initialize(&argc, argv);
	// Collects the results while the benchmarks run; the ratios can be asked for by name only
	// after RunSpecifiedBenchmarks has returned.
	bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	printf("\nTime ratios against glm (ours / glm; below 1 means ours is faster)\n");
	for (const char* op : {"multiply", "inverse", "slerp"})
		printf("  %-22s %6.2f\n", op, reporter.ratio(std::string(op) + "_ours", std::string(op) + "_glm"));
	for (int n : {cached_points, num_points}) {
		// Rebuilds the suffix that Arg gave the names, for instance "/4096".
		std::string s = "/" + std::to_string(n);
		printf("  %-22s %6.2f  SIMD %6.2f  SIMD / scalar %6.2f\n", ("transform_points" + s).c_str(),
		       reporter.ratio("transform_points_ours" + s, "transform_points_glm" + s),
		       reporter.ratio("transform_points_ours_simd" + s, "transform_points_glm" + s),
		       reporter.ratio("transform_points_ours_simd" + s, "transform_points_ours" + s));
	}
	printf("  %-22s %6.2f\n", "slerp of Lua modules", reporter.ratio("slerp_lua_module", "slerp_glm"));
	benchmark::Shutdown();
	// Shut down in the reverse of the order in which they were set up, with the memory system
	// last.
	half_globals::shutdown();
	memory_globals::shutdown();
	return 0;
}
