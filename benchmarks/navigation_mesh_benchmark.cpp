// The engine's navigation mesh against Detour on the same polygons: a floor
// of 64 x 64 unit quads, written by our data writer and handed to
// dtCreateNavMeshData quad for quad with the same links.
// - 10000 random pairs of points: our A* search between their polygons
//   against dtNavMeshQuery::findPath between the same polygons;
// - the same 10000 points: our nearest-polygon look-up against
//   dtNavMeshQuery::findNearestPoly with a box reaching 2 m around the point;
// - merging two meshes of 500 and of 2000 quads side by side (1000 and 4000
//   polygons), ours alone: Detour has no such operation. The tree build pairs
//   nodes greedily and grows with the square of the polygon count.

#include "benchmarks/benchmark_support.h"
#include "benchmarks/detour_floor.h"
#include "engine/ai/navigation_mesh.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/navigation_mesh_writer.h"

#include <DetourNavMeshQuery.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Times path search, nearest-polygon look-up and mesh merging, and prints the first two as ratios
// to Detour. The search and look-up benchmarks share one lazily built Fixture, which holds the
// same floor in both formats and one seeded list of points, so both sides answer identical
// queries. Polygon look-ups for the path benchmarks are done before their timed loops, leaving
// only the search inside. merge_ours builds its own floors. The report in main finds results by
// name, including the repetition suffix.
constexpr int SIDE = 64;
constexpr int PAIRS = 10000;
// One search node per quad, given to both searches, so neither has fewer nodes than the floor has
// polygons.
constexpr int MAX_NODES = SIDE * SIDE;

// Corner to corner through edge neighbours is 127 quads at the shortest, so 512 leaves ample room.
constexpr int MAX_PATH = 512;

// A blob in 4-aligned words.
struct Blob {
	// The size is rounded up to whole words and the tail stays zero: 10 bytes take 3 words.
	explicit Blob(const datagen::Bytes& b) : words((b.size() + 3) / 4) { memcpy(words.data(), b.data(), b.size()); }
	// A view into words, not a copy: it is valid only while this Blob lives and words is not
	// resized.
	const navigation::MeshResource* resource() const
	{
		return reinterpret_cast<const navigation::MeshResource*>(words.data());
	}
	std::vector<uint32_t> words;
};

struct Fixture {
	// blob and detour are built from source, so source must stay declared before them.
	Fixture() : source(bench::floor_of(SIDE, SIDE)), blob(datagen::navigation_mesh_blob(source)), detour(source, MAX_NODES)
	{
		// The fixed seed repeats the points on each run. Points 2 * i and 2 * i + 1 form pair i,
		// and the 0.01 inset keeps them off the floor's outer border.
		std::mt19937 rng(7);
		std::uniform_real_distribution<float> at(0.01f, SIDE - 0.01f);
		for (int i = 0; i < 2 * PAIRS; ++i)
			points.push_back({at(rng), at(rng), 0.05f});
	}
	datagen::NavMesh source;
	Blob blob;
	bench::DetourMesh detour;
	std::vector<Vector3> points;
};

Fixture& fixture()
{
	// Built by the first benchmark that asks, before its timed loop, and then reused by the
	// others.
	static Fixture f;
	return f;
}

dtPolyRef detour_ref(const Fixture& f, const Vector3& p)
{
	// Detour is y-up while the height here is in z, so y and z swap: (3, 7, 0.05) becomes (3,
	// 0.05, 7). The extents are half sizes.
	const float c[3] = {p.x, p.z, p.y}, extents[3] = {2, 2, 2};
	dtQueryFilter filter;
	// Stays 0, Detour's null reference, if no polygon is found.
	dtPolyRef ref = 0;
	float nearest[3];
	f.detour.query->findNearestPoly(c, extents, &filter, &ref, nearest);
	return ref;
}

void path_ours(benchmark::State& state)
{
	Fixture& f = fixture();
	navigation::Mesh mesh(memory_globals::default_allocator(), matrix4x4_identity(), f.blob.resource());
	std::vector<int> polygons;
	for (const Vector3& p : f.points)
		polygons.push_back(int(navigation::find_polygon(p, mesh)));
	navigation::Mesh::SearchOptions o;
	o.max_search_nodes = MAX_NODES;
	Array<int> path(memory_globals::default_allocator());
	// Reserved up front to keep array growth out of the timed searches.
	path.reserve(MAX_PATH);
	long found = 0, length = 0;
	for (auto _ : state) {
		// Reset on each iteration, so the counters describe one pass over the pairs whatever the
		// iteration count.
		found = length = 0;
		for (int i = 0; i < PAIRS; ++i) {
			path.clear();
			found += mesh.search(polygons[2 * i], f.points[2 * i], polygons[2 * i + 1], f.points[2 * i + 1], o, path);
			length += path.size();
		}
		benchmark::DoNotOptimize(length);
	}
	state.counters["found"] = double(found);
	state.counters["polygons"] = double(length);
}

void path_detour(benchmark::State& state)
{
	Fixture& f = fixture();
	std::vector<dtPolyRef> refs;
	for (const Vector3& p : f.points)
		refs.push_back(detour_ref(f, p));
	dtQueryFilter filter;
	dtPolyRef path[MAX_PATH];
	long found = 0, length = 0;
	for (auto _ : state) {
		found = length = 0;
		for (int i = 0; i < PAIRS; ++i) {
			const Vector3& a = f.points[2 * i];
			const Vector3& b = f.points[2 * i + 1];
			const float pa[3] = {a.x, a.z, a.y}, pb[3] = {b.x, b.z, b.y};
			int count = 0;
			const dtStatus s = f.detour.query->findPath(refs[2 * i], refs[2 * i + 1], pa, pb, &filter, path, &count, MAX_PATH);
			// findPath also reports success when it only got part of the way, so partial results
			// are excluded and "found" counts complete paths.
			found += dtStatusSucceed(s) && !dtStatusDetail(s, DT_PARTIAL_RESULT);
			length += count;
		}
		benchmark::DoNotOptimize(length);
	}
	state.counters["found"] = double(found);
	state.counters["polygons"] = double(length);
}

void nearest_ours(benchmark::State& state)
{
	Fixture& f = fixture();
	navigation::Mesh mesh(memory_globals::default_allocator(), matrix4x4_identity(), f.blob.resource());
	long sum = 0;
	for (auto _ : state) {
		sum = 0;
		// Only the first 10000 of the 20000 points are used, the same ones as in nearest_detour.
		for (int i = 0; i < PAIRS; ++i)
			sum += navigation::find_nearest_polygon(f.points[i], mesh);
		benchmark::DoNotOptimize(sum);
	}
}

void nearest_detour(benchmark::State& state)
{
	Fixture& f = fixture();
	// Sums Detour references, not polygon indices, so it merely keeps the results in use and is
	// not comparable with the sum in nearest_ours.
	unsigned long sum = 0;
	for (auto _ : state) {
		sum = 0;
		for (int i = 0; i < PAIRS; ++i)
			sum += detour_ref(f, f.points[i]);
		benchmark::DoNotOptimize(sum);
	}
}

void merge_ours(benchmark::State& state)
{
	const int polygons = int(state.range(0));
	// Two meshes of polygons / 2 quads each, side by side along x.
	const int ny = polygons == 1000 ? 20 : 40;
	const datagen::NavMesh half = bench::floor_of(polygons / 2 / ny, ny);
	const Blob blob(datagen::navigation_mesh_blob(half));
	const navigation::MeshResource* list[2] = {blob.resource(), blob.resource()};
	Matrix4x4 tms[2] = {matrix4x4_identity(), matrix4x4_identity()};
	// Both entries use the same blob; moving the second by one mesh width, 25 or 50, makes the two
	// floors meet along an edge.
	set_translation(tms[1], {float(polygons / 2 / ny), 0, 0});
	Allocator& a = memory_globals::default_allocator();
	for (auto _ : state) {
		navigation::MeshResource* r = navigation::merge(a, 2, list, tms, navigation::MergeOptions());
		benchmark::DoNotOptimize(r);
		// merge allocates its result from the allocator passed in, so each one is returned there;
		// the release is part of the measured time.
		a.deallocate(r);
	}
}

BENCHMARK(path_ours)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(path_detour)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(nearest_ours)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(nearest_detour)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(merge_ours)->Arg(1000)->Arg(4000)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	const int rc = bench::run_with_ratios(argc, argv, [](const bench::RatioReporter& reporter) {
		// Repetitions(3) adds this suffix to the registered names, so it must follow that number.
		const std::string runs = "/repeats:3";
		printf("\nNavigation mesh, 64 x 64 quads, 10000 pairs, time, ours / Detour (below 1: ours faster; goal: ours within\n"
		       "1.5x of Detour)\n");
		printf("  %-36s %12s %14s\n", "", "ours (ms)", "ours / Detour");
		printf("  %-36s %12.3f %14.2f\n", "path search", reporter.time("path_ours" + runs),
		       reporter.ratio("path_ours" + runs, "path_detour" + runs));
		printf("  %-36s %12.3f %14.2f\n", "nearest polygon", reporter.time("nearest_ours" + runs),
		       reporter.ratio("nearest_ours" + runs, "nearest_detour" + runs));
		printf("\nMerge (flagged above 50 ms)\n");
		for (const char* n : {"1000", "4000"}) {
			const double ms = reporter.time(std::string("merge_ours/") + n + runs);
			printf("  %-36s %12.3f %s\n", (std::string(n) + " polygons").c_str(), ms, ms > 50 ? "  over 50 ms" : "");
		}
	});
	memory_globals::shutdown();
	return rc;
}
