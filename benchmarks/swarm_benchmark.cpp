// One step of the boid swarm at 100, 1k and 4k boids. The neighbour search is
// all pairs, so the time grows with the square of the count; beside it the
// same rules written the way a user would with glm's four-lane vectors.

#include "application/utility/swarming.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>

#include <cstdio>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Both sides draw their boids from spread() with a Random seeded 17: swarm_ours hands it to
// initialize_swarm as a callback, swarm_glm calls it directly. Each then advances its boids by
// 1/60 s per iteration under SETTINGS. Once the runs are over, the callback in main looks the
// timings up by benchmark name and prints one row per count.
const swarming::Settings SETTINGS{0.3f, 0.0625f, 0.2f, 0.0f, 2.0f, 0.5f, 12.0f, {0, 0, 0}};
// Must list the same counts as the Arg() calls below, because the report builds names such as
// "swarm_ours/1000" from them.
const int COUNTS[] = {100, 1000, 4000};

// Boids spread so that each has a few dozen neighbours, as a flock has.
void spread(Vector3& p, Vector3& v, void* user)
{
	Random& r = *static_cast<Random*>(user);
	// A braced list evaluates its calls left to right, so the six draws reach the same components
	// on every run with the same seed.
	p = {r(-15.0f, 15.0f), r(-15.0f, 15.0f), r(-5.0f, 5.0f)};
	v = {r(-1.0f, 1.0f), r(-1.0f, 1.0f), r(-1.0f, 1.0f)};
}

void swarm_ours(benchmark::State& state)
{
	const unsigned n = static_cast<unsigned>(state.range(0));
	Allocator& a = memory_globals::default_allocator();
	swarming::Swarm s = swarming::make_swarm(a, n);
	Random r(17);
	swarming::initialize_swarm(s, &spread, &r);
	for (auto _ : state) {
		swarming::simulate(s, 1.0f / 60.0f, SETTINGS);
		benchmark::DoNotOptimize(s.data);
	}
	swarming::delete_swarm(s, a);
}

struct GlmBoid {
	glm::vec4 position, velocity;
};

// Works in two passes. The first writes only next, so every boid sees the positions and velocities
// of the previous step; moving boids in place would let later ones react to already moved
// neighbours. next must hold at least boids.size() entries.
void simulate_glm(std::vector<GlmBoid>& boids, std::vector<glm::vec4>& next, float dt)
{
	const swarming::Settings& c = SETTINGS;
	const glm::vec4 target(c.tend_towards.x, c.tend_towards.y, c.tend_towards.z, 0.0f);
	const size_t n = boids.size();
	for (size_t i = 0; i < n; ++i) {
		glm::vec4 s(0.0f), sum_v(0.0f), sum_p(0.0f);
		unsigned k = 0;
		for (size_t j = 0; j < n; ++j) {
			if (j == i)
				continue;
			// Points from the neighbour to boid i, so adding it to s pushes the two apart.
			const glm::vec4 d = boids[i].position - boids[j].position;
			const float r = glm::length(d);
			if (r <= c.affection_radius) {
				sum_v += boids[j].velocity;
				sum_p += boids[j].position;
				++k;
				if (r < c.separation_radius)
					s += d;
			}
		}
		glm::vec4 v = boids[i].velocity + (target - boids[i].position) * (c.cohesion * 1.2f) + s * c.separation;
		// A boid without neighbours skips this and avoids a division by zero; the pull to the
		// target above still applies to it.
		if (k)
			v += (sum_p / float(k) - boids[i].position) * c.cohesion + sum_v / float(k) * c.alignment;
		next[i] = v;
	}
	for (size_t i = 0; i < n; ++i) {
		glm::vec4 v = next[i];
		const float len = glm::length(v);
		// The tiny term keeps the divisor above zero. A velocity of length 8 with a limit of 4 is
		// halved, direction kept.
		if (c.max_speed < len + 1.1754944e-38f)
			v = v / (len + 1.1754944e-38f) * c.max_speed;
		boids[i].position += v * dt;
		boids[i].velocity = v;
	}
}

void swarm_glm(benchmark::State& state)
{
	const size_t n = static_cast<size_t>(state.range(0));
	std::vector<GlmBoid> boids(n);
	std::vector<glm::vec4> next(n);
	Random r(17);
	for (GlmBoid& b : boids) {
		Vector3 p, v;
		spread(p, v, &r);
		b.position = glm::vec4(p.x, p.y, p.z, 1.0f);
		b.velocity = glm::vec4(v.x, v.y, v.z, 1.0f);
	}
	for (auto _ : state) {
		simulate_glm(boids, next, 1.0f / 60.0f);
		benchmark::DoNotOptimize(boids.data());
	}
}

BENCHMARK(swarm_ours)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(swarm_glm)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	return bench::run_with_ratios(argc, argv, [](const bench::RatioReporter& reporter) {
		printf("\nOne swarm step (all pairs): time per step and per boid pair, ours against glm; time, ours / glm (below 1:\n"
		       "ours faster)\n");
		printf("  %6s %12s %16s %12s\n", "boids", "ours (us)", "ns per pair", "ours / glm");
		for (int n : COUNTS) {
			const std::string arg = "/" + std::to_string(n);
			const double us = reporter.time("swarm_ours" + arg);
			// Ordered pairs, since each boid visits every other: 100 boids make 9900, so a step of
			// 99 us prints 10 ns per pair.
			printf("  %6d %12.1f %16.3f %12.2f\n", n, us, us * 1000.0 / (double(n) * (n - 1)),
			       reporter.ratio("swarm_ours" + arg, "swarm_glm" + arg));
		}
	});
}
