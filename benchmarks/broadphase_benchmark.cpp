// One frame of AI proximity work: 10000 spheres move a little and each asks
// what lies within 1 m of it, through our wrapped grid and through Bullet's
// btDbvtBroadphase (setAabb and aabbTest, the sphere test in the callback; its
// pair bookkeeping off, as nothing here wants pairs). Then candidate pairs
// among 1000 and 10000 spheres of one radius that jitter each frame: sphere
// pruning from scratch against Bullet's btDbvt (the tree btDbvtBroadphase
// keeps) updated in place and collided with itself.

#include "benchmarks/benchmark_support.h"
#include "engine/ai/box_prune.h"
#include "engine/ai/broadphase.h"

#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Four benchmarks come in two rival pairs, and both sides of a pair build a Crowd from the same
// seed, so they start from equal positions and velocities. Each timed iteration is one frame: step
// the crowd, bring the search structure up to date, then ask it for hits or pairs. Building the
// structures stays outside the timed loop, while the crowd's own step is inside it on both sides.
// main finds the times by run name, so the registrations and the strings in main have to agree.
constexpr int ITEMS = 10000;
constexpr float ITEM_RADIUS = 0.5f;
constexpr float QUERY_RADIUS = 1.0f;
constexpr float SIDE = 300.0f;

struct Crowd {
	explicit Crowd(int n, float side, unsigned seed)
	{
		std::mt19937 rng(seed);
		std::uniform_real_distribution<float> at(0.0f, side);
		std::uniform_real_distribution<float> step(-0.2f, 0.2f);
		for (int i = 0; i < n; ++i) {
			p.push_back({at(rng), at(rng), 0.0f});
			v.push_back({step(rng), step(rng), 0.0f});
		}
	}
	// Everyone moves one step and turns back at the edges.
	void step(float side)
	{
		for (size_t i = 0; i < p.size(); ++i) {
			// The move comes before the edge test, so a sphere may stand outside for one frame:
			// from x = 0.1 with a step of -0.15 it lands on -0.05, its step turns to +0.15, and
			// the next frame brings it back to 0.1.
			p[i] = p[i] + v[i];
			if (p[i].x < 0 || p[i].x > side)
				v[i].x = -v[i].x;
			if (p[i].y < 0 || p[i].y > side)
				v[i].y = -v[i].y;
		}
	}
	std::vector<Vector3> p;
	std::vector<Vector3> v;
};

void move_and_query_ours(benchmark::State& state)
{
	Allocator& a = memory_globals::default_allocator();
	Crowd crowd(ITEMS, SIDE, 1);
	Broadphase bp(a, 1.0f, ITEMS);
	std::vector<unsigned> ids;
	for (int i = 0; i < ITEMS; ++i)
		ids.push_back(bp.add(reinterpret_cast<void*>(uintptr_t(i)), crowd.p[i], ITEM_RADIUS));
	Vector<Broadphase::GridItem> found(a);
	long hits = 0;
	for (auto _ : state) {
		crowd.step(SIDE);
		// Cleared every frame, so the counter reports the last frame's hits and not a sum over the
		// iterations.
		hits = 0;
		// All spheres move before the first query, so every query sees one and the same frame.
		for (int i = 0; i < ITEMS; ++i)
			bp.move(ids[i], crowd.p[i]);
		for (int i = 0; i < ITEMS; ++i) {
			found.clear();
			bp.query(crowd.p[i], QUERY_RADIUS, found);
			hits += found.size();
		}
		benchmark::DoNotOptimize(hits);
	}
	state.counters["hits"] = double(hits);
}

struct SphereHits : btBroadphaseAabbCallback {
	// Must point at the crowd's positions before aabbTest runs; a proxy's client object is an
	// index into them, not an address.
	const std::vector<Vector3>* p;
	Vector3 q;
	long count = 0;
	bool process(const btBroadphaseProxy* proxy) override
	{
		const Vector3& c = (*p)[reinterpret_cast<uintptr_t>(proxy->m_clientObject)];
		// Bullet offers boxes, so corners have to be weeded out: a sphere 1.4 m away on both axes
		// passes the box test, but its distance of 1.98 m is beyond 1.0 + 0.5.
		if (QUERY_RADIUS + ITEM_RADIUS > length(q - c))
			++count;
		return true;
	}
};

btVector3 bt(const Vector3& v) { return btVector3(v.x, v.y, v.z); }

void move_and_query_bullet(benchmark::State& state)
{
	Crowd crowd(ITEMS, SIDE, 1);
	btNullPairCache pairs;
	btDbvtBroadphase bp(&pairs);
	// With this set, setAabb and createProxy leave pair finding to a later pass, which this
	// benchmark never asks for.
	bp.m_deferedcollide = true;
	const btVector3 r(ITEM_RADIUS, ITEM_RADIUS, ITEM_RADIUS);
	std::vector<btBroadphaseProxy*> proxies;
	for (int i = 0; i < ITEMS; ++i)
		proxies.push_back(bp.createProxy(bt(crowd.p[i]) - r, bt(crowd.p[i]) + r, SPHERE_SHAPE_PROXYTYPE,
		                                 reinterpret_cast<void*>(uintptr_t(i)), 1, -1, nullptr));
	const btVector3 qr(QUERY_RADIUS, QUERY_RADIUS, QUERY_RADIUS);
	long hits = 0;
	for (auto _ : state) {
		crowd.step(SIDE);
		for (int i = 0; i < ITEMS; ++i)
			bp.setAabb(proxies[i], bt(crowd.p[i]) - r, bt(crowd.p[i]) + r, nullptr);
		SphereHits cb;
		cb.p = &crowd.p;
		for (int i = 0; i < ITEMS; ++i) {
			cb.q = crowd.p[i];
			bp.aabbTest(bt(crowd.p[i]) - qr, bt(crowd.p[i]) + qr, cb);
		}
		hits = cb.count;
		benchmark::DoNotOptimize(hits);
	}
	state.counters["hits"] = double(hits);
	for (btBroadphaseProxy* proxy : proxies)
		bp.destroyProxy(proxy, nullptr);
}

// The density of the first benchmark: about 0.11 spheres per square metre.
float pair_side(int n) { return SIDE * std::sqrt(float(n) / ITEMS); }

void pairs_ours(benchmark::State& state)
{
	Allocator& a = memory_globals::default_allocator();
	const int n = int(state.range(0));
	// 1000 spheres get a side of 300 * sqrt(0.1) = 94.9 m, 10000 the full 300 m.
	const float side = pair_side(n);
	Crowd crowd(n, side, 2);
	Vector<Vector3> c(a);
	c.resize(unsigned(n));
	Vector<box_prune::CollisionPair> pairs(a);
	for (auto _ : state) {
		crowd.step(side);
		// sphere_prune takes the engine's Vector, so the positions are copied over each frame, and
		// the copy is part of our time.
		for (int i = 0; i < n; ++i)
			c[unsigned(i)] = crowd.p[i];
		pairs.clear();
		box_prune::sphere_prune(c, ITEM_RADIUS, 0, pairs);
		benchmark::DoNotOptimize(pairs.begin());
	}
	state.counters["pairs"] = double(pairs.size());
}

struct PairCount : btDbvt::ICollide {
	long count = 0;
	void Process(const btDbvtNode*, const btDbvtNode*) override { ++count; }
};

void pairs_bullet(benchmark::State& state)
{
	const int n = int(state.range(0));
	const float side = pair_side(n);
	Crowd crowd(n, side, 2);
	btDbvt tree;
	const btVector3 r(ITEM_RADIUS, ITEM_RADIUS, ITEM_RADIUS);
	std::vector<btDbvtNode*> leaves;
	for (int i = 0; i < n; ++i)
		leaves.push_back(tree.insert(btDbvtVolume::FromMM(bt(crowd.p[i]) - r, bt(crowd.p[i]) + r),
		                             reinterpret_cast<void*>(uintptr_t(i))));
	long count = 0;
	for (auto _ : state) {
		crowd.step(side);
		for (int i = 0; i < n; ++i) {
			// A named local, because update takes the volume by non-const reference. The leaf is
			// taken out and put back as the same node, so the pointers in leaves stay valid.
			btDbvtVolume v = btDbvtVolume::FromMM(bt(crowd.p[i]) - r, bt(crowd.p[i]) + r);
			tree.update(leaves[i], v);
		}
		PairCount collide;
		// Given the same root twice, collideTT reports each overlapping pair of leaves once and no
		// leaf with itself. These are box overlaps: centres 0.9 m apart on both axes count, though
		// the spheres are 1.27 m apart.
		tree.collideTT(tree.m_root, tree.m_root, collide);
		count = collide.count;
		benchmark::DoNotOptimize(count);
	}
	state.counters["pairs"] = double(count);
}

// The repetitions become part of the run's name, as in pairs_ours/1000/repeats:3.
BENCHMARK(move_and_query_ours)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(move_and_query_bullet)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(pairs_ours)->Arg(1000)->Arg(10000)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(pairs_bullet)->Arg(1000)->Arg(10000)->Repetitions(3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	const int rc = bench::run_with_ratios(argc, argv, [](const bench::RatioReporter& reporter) {
		// Has to match the Repetitions above; a name that is not found prints as 0.
		const std::string runs = "/repeats:3";
		printf("\nProximity per frame, time, ours / Bullet (below 1: ours faster; goal: ours within 1.0x of Bullet)\n");
		printf("  %-36s %12s %14s\n", "", "ours (ms)", "ours / Bullet");
		printf("  %-36s %12.3f %14.2f\n", "10000 spheres moved and queried", reporter.time("move_and_query_ours" + runs),
		       reporter.ratio("move_and_query_ours" + runs, "move_and_query_bullet" + runs));
		for (const char* n : {"1000", "10000"}) {
			const std::string ours = std::string("pairs_ours/") + n + runs;
			const std::string bullet = std::string("pairs_bullet/") + n + runs;
			// The pair rows are timed in microseconds, hence the division for the ms column; the
			// ratio needs none, as both sides share a unit.
			printf("  %-36s %12.3f %14.2f\n", (std::string("candidate pairs among ") + n).c_str(),
			       reporter.time(ours) / 1000.0, reporter.ratio(ours, bullet));
		}
	});
	memory_globals::shutdown();
	return rc;
}
