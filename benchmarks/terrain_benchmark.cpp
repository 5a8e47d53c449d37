// The terrain patch's index order against meshoptimizer on the same 33 x 33
// grid: the vertex-cache miss rate (ACMR) through a 24-entry first-in first-out
// cache, which is what the order is for, and the time to build the order.

#include "application/terrain/terrain_grid.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

using namespace kelvaron;

namespace {

// Three benchmarks each build an index order for one grid: the terrain generator and two
// meshoptimizer passes that start from row_order(). The build alone is timed; report() then
// attaches the miss rates as counters. print_ratios() builds the orders again for its miss rates
// and takes only the times from the reporter.
constexpr unsigned QUADS = 32;
constexpr unsigned SIDE = QUADS + 1;
// Sizes the cache for the generator, for meshoptimizer's FIFO pass and for both measurements, so
// they stay comparable when it changes. The counter name "acmr_fifo24" carries the number as text
// and has to be changed with it.
constexpr unsigned CACHE = 24;
// The grid's own triangles: the degenerate ones that warm the cache are overhead, not work.
constexpr unsigned TRIANGLES = QUADS * QUADS * 2;

// The grid row by row, as a mesh exporter would give it to an optimiser.
std::vector<unsigned> row_order()
{
	std::vector<unsigned> out;
	for (unsigned y = 0; y < QUADS; ++y)
		for (unsigned x = 0; x < QUADS; ++x) {
			// b is the vertex one row on from a. The first quad gives 0, 33, 1 and 1, 33, 34; the
			// whole grid gives 32 * 32 * 6 = 6144 indices.
			const unsigned a = y * SIDE + x, b = a + SIDE;
			out.insert(out.end(), {a, b, a + 1, a + 1, b, b + 1});
		}
	return out;
}

std::vector<unsigned> ours()
{
	TraceAllocator a("terrain benchmark", memory_globals::default_allocator(), true);
	Array<uint16_t> list(a);
	terrain_grid::generate_cache_optimal_grid_index_buffer(list, 0, QUADS, 0, QUADS, QUADS, CACHE);
	// Widened to unsigned so that the same measuring functions take this order and
	// meshoptimizer's. The copy is made before list and its allocator go out of scope.
	return std::vector<unsigned>(list.begin(), list.end());
}

// Vertices loaded per grid triangle through a FIFO cache of CACHE entries.
double fifo_acmr(const std::vector<unsigned>& indices)
{
	std::deque<unsigned> cache;
	unsigned misses = 0;
	for (unsigned i : indices) {
		// A hit leaves the entry where it is. Moving it to the back would turn the model into a
		// least-recently-used cache and change the rates.
		if (std::find(cache.begin(), cache.end(), i) != cache.end())
			continue;
		++misses;
		cache.push_back(i);
		if (cache.size() > CACHE)
			cache.pop_front();
	}
	// Divides by the grid's triangles, not by indices.size() / 3, so misses on degenerate
	// triangles count while the triangles themselves do not flatter the rate. Loading each of the
	// 33 * 33 = 1089 vertices just once would give 1089 / 2048 = 0.532, the lower bound for an
	// order that draws the whole grid.
	return double(misses) / TRIANGLES;
}

double meshopt_acmr(const std::vector<unsigned>& indices)
{
	// The two zeros turn off the analyzer's warp and primitive group limits. Its own acmr field is
	// passed over because it divides by all triangles in the list, degenerate ones included.
	const meshopt_VertexCacheStatistics s = meshopt_analyzeVertexCache(indices.data(), indices.size(), SIDE * SIDE, CACHE, 0, 0);
	return double(s.vertices_transformed) / TRIANGLES;
}

void report(benchmark::State& state, const std::vector<unsigned>& order)
{
	state.counters["acmr_fifo24"] = fifo_acmr(order);
	state.counters["acmr_meshopt_analyzer"] = meshopt_acmr(order);
	state.counters["indices"] = double(order.size());
}

void BM_TerrainGridOrder_Ours(benchmark::State& state)
{
	TraceAllocator a("terrain benchmark", memory_globals::default_allocator(), true);
	Array<uint16_t> list(a);
	for (auto _ : state) {
		// Empties the list so that each iteration builds one order instead of appending to the
		// last.
		list.resize(0);
		terrain_grid::generate_cache_optimal_grid_index_buffer(list, 0, QUADS, 0, QUADS, QUADS, CACHE);
		benchmark::DoNotOptimize(list.begin());
	}
	// Runs after the timed loop, so the second build inside ours() does not count.
	report(state, ours());
}
BENCHMARK(BM_TerrainGridOrder_Ours);

void BM_TerrainGridOrder_Meshoptimizer(benchmark::State& state)
{
	const std::vector<unsigned> rows = row_order();
	std::vector<unsigned> out(rows.size());
	for (auto _ : state) {
		// Takes no cache size, unlike the FIFO pass below, which is told CACHE.
		meshopt_optimizeVertexCache(out.data(), rows.data(), rows.size(), SIDE * SIDE);
		benchmark::DoNotOptimize(out.data());
	}
	report(state, out);
}
BENCHMARK(BM_TerrainGridOrder_Meshoptimizer);

void BM_TerrainGridOrder_MeshoptimizerFifo(benchmark::State& state)
{
	const std::vector<unsigned> rows = row_order();
	std::vector<unsigned> out(rows.size());
	for (auto _ : state) {
		meshopt_optimizeVertexCacheFifo(out.data(), rows.data(), rows.size(), SIDE * SIDE, CACHE);
		benchmark::DoNotOptimize(out.data());
	}
	report(state, out);
}
BENCHMARK(BM_TerrainGridOrder_MeshoptimizerFifo);

void print_ratios(const bench::RatioReporter& reporter)
{
	std::vector<unsigned> optimized(row_order().size()), fifo(row_order().size());
	const std::vector<unsigned> rows = row_order();
	meshopt_optimizeVertexCache(optimized.data(), rows.data(), rows.size(), SIDE * SIDE);
	meshopt_optimizeVertexCacheFifo(fifo.data(), rows.data(), rows.size(), SIDE * SIDE, CACHE);
	const double mine = fifo_acmr(ours());
	std::printf("\nACMR per grid triangle, FIFO cache of %u, ratios ours / meshoptimizer (below 1: ours misses less; goal:\n"
	            "ours within 5%% of meshoptimizer):\n",
	            CACHE);
	std::printf("  ours %.4f, meshoptimizer %.4f (ratio %.3f), meshoptimizer FIFO %.4f (ratio %.3f), row order %.4f\n",
	            mine, fifo_acmr(optimized), mine / fifo_acmr(optimized), fifo_acmr(fifo), mine / fifo_acmr(fifo),
	            fifo_acmr(rows));
	// The names must match the registered functions letter for letter.
	std::printf("Time to build the order, ours / meshoptimizer: %.3f, ours / meshoptimizer FIFO: %.3f\n",
	            reporter.ratio("BM_TerrainGridOrder_Ours", "BM_TerrainGridOrder_Meshoptimizer"),
	            reporter.ratio("BM_TerrainGridOrder_Ours", "BM_TerrainGridOrder_MeshoptimizerFifo"));
}

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
