// Movers' geometry against Bullet's:
// - capsule sweeps: 10000 capsules swept onto a box's face by the physics
//   layer's sweep (the one the character controller runs per cached record)
//   and by Bullet's btContinuousConvexCollision, each with its largest error
//   against the closed-form distance;
// - separation of 1000 and 10000 movers standing on a grid (each overlapping
//   its neighbours) by Mover::separate_overlapping, against Bullet's
//   btDbvtBroadphase finding the same box pairs before the same capsule
//   distances, and against a plain loop over every pair.

#include "benchmarks/benchmark_support.h"
#include "benchmarks/physics_kit_services.h"
#include "engine/mover/mover.h"
#include "engine/mover/mover_desc.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physics_world.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "platform/physics/geometry_sweep.h"
#include "tools/datagen/game_resources.h"

#include <BulletCollision/NarrowPhaseCollision/btContinuousConvexCollision.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace kelvaron;

namespace {

namespace px = platform::physics;

// Times capsule sweeps and the separation of overlapping movers against reference methods, then
// prints the time ratios. Both sweep benchmarks take the same seeded list from starts() and
// measure their hits against exact(). Each separation benchmark builds its own Crowd before its
// timed loop; the Bullet and plain-loop versions find pairs differently but hand them to the same
// push_pair, so they differ in the cost of finding pairs. print_ratios looks results up by
// registered benchmark name, so those names and the registrations must change together.
constexpr int SWEEPS = 10000;
constexpr float RADIUS = 0.45f;
// Half the capsule's inner segment, without the round ends: the whole capsule is 2 * (0.5 + 0.45)
// = 1.9 long.
constexpr float HALF_HEIGHT = 0.5f;
// The box's face the capsules are swept onto, at x 5.
constexpr float FACE = 5.0f;

// A linear congruential generator with a fixed seed: each new Random repeats the same sequence.
// The recurrence relies on uint32_t arithmetic wrapping modulo 2^32.
struct Random {
	uint32_t state = 777;
	float unit()
	{
		// The upper 24 bits fit a float exactly, so the result is at least 0 and strictly below 1.
		state = state * 1664525u + 1013904223u;
		return float(state >> 8) / float(1u << 24);
	}
};

// Capsule centres in front of the face, within its extent, swept along +x.
std::vector<px::Vec3> starts()
{
	// x stays below 3, so the capsule reaches at most 3.45 and no sweep starts in contact with the
	// face at 5. y and z stay within 4 of the axis; the capsule's ends then reach at most 4.95,
	// inside the box's 6, so contact falls on the flat face and not on an edge, as exact()
	// assumes.
	Random r;
	std::vector<px::Vec3> s(SWEEPS);
	for (px::Vec3& p : s)
		p = {-5 + 8 * r.unit(), -4 + 8 * r.unit(), -4 + 8 * r.unit()};
	return s;
}

// Only the radius counts along x because the capsule stands along z. From x = -5 the travel is
// 9.55, from x = 3 it is 1.55, both within the 20 swept.
float exact(const px::Vec3& p) { return FACE - RADIUS - p.x; }

void sweeps_ours(benchmark::State& state)
{
	const std::vector<px::Vec3> s = starts();
	const px::CapsuleGeometry capsule(RADIUS, HALF_HEIGHT);
	// A quarter turn about y that takes the x axis to z, the axis Bullet's capsule stands on.
	const px::Quat upright(-1.5707963f, px::Vec3(0, 1, 0));
	const px::BoxGeometry box(1, 6, 6);
	// The box is 1 deep on either side of its centre, so a centre at 6 puts the near face at 5.
	const px::Transform box_pose(px::Vec3(FACE + 1, 0, 0));
	double worst = 0;
	for (auto _ : state) {
		for (const px::Vec3& p : s) {
			px::SweepHit hit;
			const bool met = px::sweep_geometry(px::Vec3(1, 0, 0), 20, capsule, px::Transform(p, upright), box, box_pose, hit);
			benchmark::DoNotOptimize(met);
			// A miss counts as an error of 1e9, so a single one shows in worst_error instead of
			// passing unnoticed.
			worst = std::fmax(worst, met ? std::fabs(hit.distance - exact(p)) : 1e9);
		}
	}
	state.counters["worst_error"] = worst;
	// kInvert turns sweeps per second into seconds per sweep: 10 ms for an iteration of 10000
	// sweeps gives 1e-6.
	state.counters["ns_per_record"] = benchmark::Counter(double(SWEEPS) * state.iterations(),
	                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sweeps_bullet(benchmark::State& state)
{
	const std::vector<px::Vec3> s = starts();
	// Bullet takes the full length of the cylinder part, hence twice the half height.
	btCapsuleShapeZ capsule(RADIUS, 2 * HALF_HEIGHT);
	btBoxShape box(btVector3(1, 6, 6));
	// Margins are part of Bullet's shapes; the capsule's is its radius.
	box.setMargin(0);
	btVoronoiSimplexSolver simplex;
	btGjkEpaPenetrationDepthSolver penetration;
	const btTransform box_pose(btQuaternion::getIdentity(), btVector3(FACE + 1, 0, 0));
	double worst = 0;
	for (auto _ : state) {
		for (const px::Vec3& p : s) {
			btContinuousConvexCollision ccd(&capsule, &box, &simplex, &penetration);
			btConvexCast::CastResult result;
			const btTransform from(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z));
			const btTransform to(btQuaternion::getIdentity(), btVector3(p.x + 20, p.y, p.z));
			const bool met = ccd.calcTimeOfImpact(from, to, box_pose, box_pose, result);
			benchmark::DoNotOptimize(met);
			// m_fraction is the share of the motion from `from` to `to`, so it is scaled by the 20
			// travelled before the comparison: 0.4 means a distance of 8.
			worst = std::fmax(worst, met ? std::fabs(double(result.m_fraction) * 20 - exact(p)) : 1e9);
		}
	}
	state.counters["worst_error"] = worst;
	state.counters["ns_per_record"] = benchmark::Counter(double(SWEEPS) * state.iterations(),
	                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The sample's physics properties as the global ones, for the movers' filter.
struct Properties {
	Properties() : bytes(datagen::sample_physics_properties_resource())
	{
		Allocator& a = memory_globals::default_allocator();
		SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), unsigned(bytes.size())), a);
		InputArchive archive(buffer);
		properties = static_cast<PhysicsProperties*>(physics_properties::load(nullptr, IdString64("global"), archive, a, nullptr));
		physics_properties::set_global(properties);
	}
	// The global pointer is cleared first, so it does not point at destroyed properties.
	~Properties()
	{
		physics_properties::set_global(nullptr);
		physics_properties::destroy(nullptr, properties, memory_globals::default_allocator(), nullptr);
	}
	datagen::Bytes bytes;
	PhysicsProperties* properties;
};

// n movers on a square grid 0.8 apart: each overlaps its four neighbours.
struct Crowd {
	// The initializer uses kit, which is ready because it is declared before world; properties
	// comes earlier still, so the global properties are set before any mover is created.
	explicit Crowd(int n) : world(kit.sdk.create_world(kit.drawer, PhysicsWorldSettings()))
	{
		MoverDesc d;
		d._collision_filter = IdString32("player");
		// Rounded up so that n movers fit: 1000 gives 32 columns with 8 movers in the last row,
		// 10000 gives 100 by 100.
		const int side = int(std::ceil(std::sqrt(double(n))));
		for (int i = 0; i < n; ++i) {
			Mover* m = world->create_mover(d, {0.8f * float(i % side), 0.8f * float(i / side), 0}, nullptr);
			m->set_collision_filter(CollisionFilter(4, 7));
			movers.push_back(m);
		}
	}
	// Movers go back before the world that made them, and the world before the kit, whose
	// destructor runs after this body.
	~Crowd()
	{
		for (Mover* m : movers)
			world->release_mover(*m);
		kit.sdk.release_world(world);
	}
	Properties properties;
	bench::KitServices kit;
	PhysicsWorld* world;
	std::vector<Mover*> movers;
};

// The push of one pair, as the pass makes it.
void push_pair(const Mover& a, const Mover& b, float dt, float* push)
{
	const Vector3 ca = a.center_position(), cb = b.center_position();
	const float ha = a.segment_length() * 0.5f, hb = b.segment_length() * 0.5f;
	// Each capsule is reduced to its inner segment, given by its lower end and a vector 2 * ha or
	// 2 * hb up z.
	const px::Vec3 a0(ca.x, ca.y, ca.z - ha), b0(cb.x, cb.y, cb.z - hb);
	float s, t;
	const float d = std::sqrt(px::distance_segment_segment_squared(a0, px::Vec3(0, 0, 2 * ha), b0, px::Vec3(0, 0, 2 * hb), &s, &t));
	const float radii = a.inner_radius() + b.inner_radius();
	if (radii > d) {
		float dx = ca.x - cb.x, dy = ca.y - cb.y;
		const float l = std::sqrt(dx * dx + dy * dy);
		// Each mover takes half the overlap, capped per step. With radii summing to 0.9 and
		// segments 0.8 apart the overlap is 0.1 and the share 0.05, unless the cap is lower.
		const float o = std::fmin(radii - d, Mover::MAX_OVERLAP_RECOVER * dt) * 0.5f;
		// Movers exactly above one another have no horizontal direction to part in and add
		// nothing. The push is only summed, so positions stay as they were.
		if (l > 0)
			*push += o;
	}
}

void separation_movers(benchmark::State& state)
{
	// Built once, outside the timing; whatever one pass changes in the movers carries over to the
	// next iteration.
	Crowd c(int(state.range(0)));
	for (auto _ : state) {
		Mover::separate_overlapping(c.movers.data(), unsigned(c.movers.size()), 1.0f / 60);
		benchmark::ClobberMemory();
	}
}

void separation_bullet_dbvt(benchmark::State& state)
{
	Crowd c(int(state.range(0)));
	btDbvtBroadphase broadphase;
	// No collision algorithm is attached to the pairs, so Bullet has nothing to release through a
	// dispatcher and null will do.
	btCollisionDispatcher* no_dispatcher = nullptr;
	std::vector<btBroadphaseProxy*> proxies;
	for (size_t i = 0; i < c.movers.size(); ++i) {
		const Mover& m = *c.movers[i];
		const Vector3 p = m.position();
		const float r = m.inner_radius(), h = m.segment_length() * 0.5f;
		// Group 1 with mask 1 on every proxy lets all pairs through the filter. The mover pointer
		// comes back as m_clientObject below.
		proxies.push_back(broadphase.createProxy(btVector3(p.x - r, p.y - r - h, p.z - r), btVector3(p.x + r, p.y + r + h, p.z + r),
		                                         0, c.movers[i], 1, 1, no_dispatcher));
	}
	float sum = 0;
	for (auto _ : state) {
		// The movers moved since the last pass: every box is given again.
		for (size_t i = 0; i < proxies.size(); ++i) {
			const Mover& m = *c.movers[i];
			const Vector3 p = m.position();
			const float r = m.inner_radius(), h = m.segment_length() * 0.5f;
			broadphase.setAabb(proxies[i], btVector3(p.x - r, p.y - r - h, p.z - r), btVector3(p.x + r, p.y + r + h, p.z + r),
			                   no_dispatcher);
		}
		broadphase.calculateOverlappingPairs(no_dispatcher);
		btOverlappingPairCache* pairs = broadphase.getOverlappingPairCache();
		float push = 0;
		// These are pairs of overlapping boxes; push_pair still decides whether the capsules
		// themselves overlap.
		for (int k = 0; k < pairs->getNumOverlappingPairs(); ++k) {
			const btBroadphasePair& pair = pairs->getOverlappingPairArray()[k];
			push_pair(*static_cast<Mover*>(pair.m_pProxy0->m_clientObject), *static_cast<Mover*>(pair.m_pProxy1->m_clientObject),
			          1.0f / 60, &push);
		}
		sum += push;
		benchmark::DoNotOptimize(push);
	}
	benchmark::DoNotOptimize(sum);
	for (btBroadphaseProxy* p : proxies)
		broadphase.destroyProxy(p, no_dispatcher);
}

void separation_naive(benchmark::State& state)
{
	Crowd c(int(state.range(0)));
	const size_t n = c.movers.size();
	float sum = 0;
	for (auto _ : state) {
		float push = 0;
		// Starting j at i + 1 visits each pair once: 499500 pairs for 1000 movers, 49995000 for
		// 10000.
		for (size_t i = 0; i < n; ++i)
			for (size_t j = i + 1; j < n; ++j)
				push_pair(*c.movers[i], *c.movers[j], 1.0f / 60, &push);
		sum += push;
		benchmark::DoNotOptimize(push);
	}
	benchmark::DoNotOptimize(sum);
}

void print_ratios(const bench::RatioReporter& reporter)
{
	const auto r = [&](const std::string& a, const std::string& b) { return reporter.ratio(a, b); };
	printf("\nTime, ours / the peer (below 1: ours faster)\n");
	printf("10000 capsule sweeps / Bullet btContinuousConvexCollision: %.2f\n", r("sweeps_ours", "sweeps_bullet"));
	for (const char* n : {"1000", "10000"}) {
		const std::string ours = std::string("separation_movers/") + n;
		printf("separation of %s movers / btDbvtBroadphase pairs: %.2f, / every pair: %.2f\n", n,
		       r(ours, std::string("separation_bullet_dbvt/") + n), r(ours, std::string("separation_naive/") + n));
	}
}

}  // namespace

BENCHMARK(sweeps_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(sweeps_bullet)->Unit(benchmark::kMillisecond);
// Arg reaches the function as range(0) and is appended to the name, giving the
// "separation_movers/1000" that print_ratios asks for.
BENCHMARK(separation_movers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(separation_bullet_dbvt)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(separation_naive)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
	memory_globals::init();
	// The stack is allocated from the debug allocator, so memory_globals::init must come first.
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	const int result = bench::run_with_ratios(argc, argv, print_ratios);
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
	return result;
}
