// The particle collision cache: 1M lookups of particles' cached planes, each
// a key of the particle's 3-metre cell and main direction and then a look in
// the current generation and, on a miss, the older one. Ours against the
// same two-generation lookup with the same keys in absl::flat_hash_map and
// std::unordered_map. The cache holds 1500 answers (a full older generation
// of 1000 and 500 in the current one); the particles ask about 3000 places,
// so half of them miss.

#include "application/particle/collision.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned LOOKUPS = 1000000;
constexpr unsigned STORED = 1500;
constexpr unsigned PLACES = 3000;

struct Ask {
	Vector3 pos;
	Vector3 vel;
};

// Places 3 m apart along a row, each with one of the direction classes; the
// first STORED of them have answers.
Ask place(unsigned i)
{
	static const Vector3 directions[7] = {{0, 0, 0}, {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
	return {{3.0f * float(i / 7) + 4.0f, 1.0f, -2.0f}, directions[i % 7]};
}

const std::vector<Ask>& asks()
{
	static const std::vector<Ask> a = [] {
		std::mt19937 g(7);
		std::vector<Ask> out;
		for (unsigned i = 0; i < LOOKUPS; ++i) {
			Ask q = place(g() % PLACES);
			// Somewhere in the place's cell.
			q.pos.y += float(g() % 100) * 0.01f;
			out.push_back(q);
		}
		return out;
	}();
	return a;
}

QueryResult answer(unsigned i) { return {true, {0, 0, 1}, float(i)}; }

void BM_ours_query_cache(benchmark::State& state)
{
	CollisionCache cache(memory_globals::default_allocator());
	for (unsigned i = 0; i < STORED; ++i)
		update_cache(cache, place(i).pos, place(i).vel, answer(i));
	const std::vector<Ask>& a = asks();
	for (auto _ : state) {
		float sum = 0;
		for (const Ask& q : a)
			sum += query_cache(cache, q.pos, q.vel).offset;
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * LOOKUPS);
}

// The same two generations in another map.
template <class Map>
void BM_peer_query_cache(benchmark::State& state)
{
	Map generations[2];
	unsigned current = 0;
	for (unsigned i = 0; i < STORED; ++i) {
		generations[current][make_cache_key(place(i).pos, place(i).vel)] = answer(i);
		if (generations[current].size() >= collision_cache::GENERATION_SIZE) {
			generations[current ^ 1].clear();
			current ^= 1;
		}
	}
	const Map& now = generations[current];
	const Map& older = generations[current ^ 1];
	const std::vector<Ask>& a = asks();
	for (auto _ : state) {
		float sum = 0;
		for (const Ask& q : a) {
			const unsigned key = make_cache_key(q.pos, q.vel);
			auto it = now.find(key);
			if (it != now.end() && it->second.hit) {
				sum += it->second.offset;
				continue;
			}
			auto old = older.find(key);
			sum += old != older.end() ? old->second.offset : 0.0f;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * LOOKUPS);
}

void BM_absl_query_cache(benchmark::State& state) { BM_peer_query_cache<absl::flat_hash_map<unsigned, QueryResult>>(state); }
void BM_std_unordered_query_cache(benchmark::State& state)
{
	BM_peer_query_cache<std::unordered_map<unsigned, QueryResult>>(state);
}

}  // namespace

BENCHMARK(BM_ours_query_cache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_absl_query_cache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_unordered_query_cache)->Unit(benchmark::kMillisecond);

namespace {

void print_ratios(const bench::RatioReporter& r)
{
	const double ours = r.time("BM_ours_query_cache"), absl = r.time("BM_absl_query_cache"),
	             std_map = r.time("BM_std_unordered_query_cache");
	printf("\nns per lookup, %u lookups, time (below 1: ours faster; goal: ours at or below absl::flat_hash_map):\n",
	       LOOKUPS);
	if (ours > 0 && absl > 0)
		printf("  ours / absl::flat_hash_map      %6.2f / %6.2f ns = %5.2fx\n", ours * 1e6 / LOOKUPS, absl * 1e6 / LOOKUPS, ours / absl);
	if (ours > 0 && std_map > 0)
		printf("  ours / std::unordered_map       %6.2f / %6.2f ns = %5.2fx\n", ours * 1e6 / LOOKUPS, std_map * 1e6 / LOOKUPS,
		       ours / std_map);
}

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	return bench::run_with_ratios(argc, argv, &print_ratios);
}
