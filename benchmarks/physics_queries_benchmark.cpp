// The engine's physics world queries against plain Bullet's on the same scene,
// as a user of Bullet would write them: 1000 actors on a 10 x 10 x 10 grid
// 3 m apart, boxes and spheres in turn (the boxes static, the spheres
// dynamic), beside a btCollisionWorld with the same shapes in the same places.
// - 10000 rays from points in and around the grid in all directions, 30 m
//   long, the closest hit (raycast_closest beside rayTest);
// - 10000 spheres of radius 1 about points in the grid, every actor they
//   overlap listed once (overlap beside contactTest, gathering each object
//   once);
// - 1000 spheres of radius 0.5 swept 30 m in all directions, the first hit
//   (sweep beside convexSweepTest);
// - wind: a constant field's drag on 1000 awake dynamic balls, queued as
//   forces (apply_wind), beside a Bullet loop applying the same drag to each
//   body's centre of mass.
// The counters count the hits, so that both sides can be seen to answer
// alike.

#include "benchmarks/benchmark_support.h"
#include "benchmarks/physics_kit_services.h"
#include "engine/physics/actor_desc.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/physics_queries.h"
#include "engine/physics/physics_world.h"
#include "engine/vector_field/vector_fields.h"
#include "tools/datagen/vector_field_writer.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

using bench::KitServices;

// The query benchmarks build their scene and probes before the timed loop, so only the queries are
// measured. Their two sides stay comparable because both place shapes by grid_position and is_box
// and draw the same probes from the same seed. The hit count starts again from zero in each
// iteration, and the last one goes into a counter. The wind pair makes its own bodies instead and
// clears the gathered forces while the timer is paused. main runs the registered benchmarks and
// hands over print_ratios, which looks results up by function name.
constexpr int GRID = 10;
constexpr int ACTORS = GRID * GRID * GRID;
// Neighbours' surfaces are 3 - 2 * 0.5 = 2 m apart, so an overlap sphere of radius 1 can just
// touch two of them at once.
constexpr float SPACING = 3.0f;
constexpr float HALF = 0.5f;
constexpr float RADIUS = 0.5f;
constexpr int RAYS = 10000;
constexpr int OVERLAPS = 10000;
constexpr int SWEEPS = 1000;
// The outermost centres are 9 * 3 = 27 m apart, so a probe along an axis can cross the whole grid.
constexpr float LENGTH = 30.0f;
constexpr float OVERLAP_RADIUS = 1.0f;
constexpr float SWEEP_RADIUS = 0.5f;
// The kit grows every shape by its skin: the world's shapes are made that
// much smaller, so that both scenes have the same sizes.
constexpr float SKIN = 0.025f;
constexpr int WIND_BODIES = 1000;
constexpr float AIR_DENSITY = 1.225f;
constexpr float SPHERE_DRAG = 0.47f;
constexpr float PI = 3.1415927f;

// The index counts along x first, then y, then z. Index 234 has x cell 4, y cell 3 and z cell 2,
// which gives (12, 9, 6).
Vector3 grid_position(int i) { return {float(i % GRID) * SPACING, float(i / GRID % GRID) * SPACING, float(i / (GRID * GRID)) * SPACING}; }
// GRID is even, so the parity of the index is that of its x cell: a whole x layer holds one kind
// of shape, and the kinds take turns along x only.
bool is_box(int i) { return i % 2 == 0; }

// The same points and directions for both sides.
struct Random {
	uint32_t state = 12345;
	float unit()
	{
		// The generator relies on unsigned arithmetic wrapping at 32 bits.
		state = state * 1664525u + 1013904223u;
		// The top 24 bits fit a float exactly, so the result lies in [0, 1) and is never rounded
		// up to 1.
		return float(state >> 8) / float(1u << 24);
	}
	// In and a little around the grid.
	Vector3 point()
	{
		// With ten cells 3 m apart this is -2 to 29 on each axis, 2 m beyond the outermost
		// centres.
		const float lo = -2.0f, hi = float(GRID - 1) * SPACING + 2.0f;
		// A braced list is evaluated from left to right, so x, y and z take their numbers in a
		// fixed order. In ordinary call arguments the order could differ between compilers, and
		// with it the probes.
		return {lo + (hi - lo) * unit(), lo + (hi - lo) * unit(), lo + (hi - lo) * unit()};
	}
	Vector3 direction()
	{
		// Draws points in a cube and keeps those inside the unit ball, since normalising every
		// cube point would favour the corners. About half the draws are kept. Very short vectors
		// are drawn again too, so the division below stays well conditioned.
		for (;;) {
			const Vector3 d{2 * unit() - 1, 2 * unit() - 1, 2 * unit() - 1};
			const float l = std::sqrt(dot(d, d));
			if (l > 0.1f && l <= 1.0f)
				return d * (1.0f / l);
		}
	}
};

struct Probe {
	Vector3 from, dir;
};

// The same n and seed give the same list on every call, which is what lets two separate benchmarks
// be compared. The point is drawn before the direction; swapping them would change the whole
// sequence.
std::vector<Probe> probes(int n, uint32_t seed)
{
	Random r;
	r.state = seed;
	std::vector<Probe> p(n);
	for (Probe& q : p) {
		q.from = r.point();
		q.dir = r.direction();
	}
	return p;
}

Matrix4x4 at(const Vector3& p)
{
	Matrix4x4 m = matrix4x4_identity();
	set_translation(m, p);
	return m;
}

btVector3 bt(const Vector3& v) { return btVector3(v.x, v.y, v.z); }

ShapeProperties solid()
{
	ShapeProperties s;
	// Both values have the same bit set, and every actor of these benchmarks gets this one filter.
	s.collision_filter = CollisionFilter(1, 1);
	return s;
}

// Adds the grid's i-th actor. A box gets no actor flags here; a sphere is marked dynamic with its
// gravity off.
ActorConnector* add_actor(PhysicsWorld& w, int i)
{
	ActorDesc d(w.allocator());
	if (is_box(i)) {
		// Half extents of 0.5 - 0.025 = 0.475, which the skin brings back to 0.5.
		d.add_box({HALF - SKIN, HALF - SKIN, HALF - SKIN}, MaterialProperties(), solid());
	} else {
		d.actor().flags = (1u << ActorProperties::DYNAMIC) | (1u << ActorProperties::DISABLE_GRAVITY);
		d.add_sphere(RADIUS - SKIN, MaterialProperties(), solid());
	}
	return w.create_actor(d, w.allocator().make_new<DefaultInitialShapeState>(), at(grid_position(i)), nullptr,
	                      nullptr, IdString32("actor"), IdString64("bench"));
}

// The grid as a world; never stepped, so the spheres stay where they are made.
struct WorldScene {
	WorldScene() : world(kit.sdk.create_world(kit.drawer, PhysicsWorldSettings()))
	{
		for (int i = 0; i < ACTORS; ++i)
			add_actor(*world, i);
	}
	// The world has to go while the SDK that made it is alive. This body runs before the kit
	// member is destroyed, so the order holds.
	~WorldScene() { kit.sdk.release_world(world); }
	WorldScene(const WorldScene&) = delete;
	WorldScene& operator=(const WorldScene&) = delete;

	KitServices kit;
	PhysicsWorld* world;
};

// The grid as Bullet collision objects.
struct BulletScene {
	// Members are built in the order of their declaration, so the dispatcher finds its
	// configuration ready and the world finds all three of its parts. The two shapes are shared by
	// all the objects, which hold plain pointers to them.
	BulletScene()
	    : dispatcher(&configuration), world(&dispatcher, &broadphase, &configuration), box(btVector3(HALF, HALF, HALF)),
	      sphere(RADIUS)
	{
		for (int i = 0; i < ACTORS; ++i) {
			objects.emplace_back(new btCollisionObject());
			btCollisionObject& o = *objects.back();
			// The two addresses have unrelated pointer types, so one is cast to the common base to
			// give the conditional a type.
			o.setCollisionShape(is_box(i) ? static_cast<btCollisionShape*>(&box) : &sphere);
			// The transform is set before the object is added, because adding it computes its
			// broadphase bounds from that transform.
			o.setWorldTransform(btTransform(btQuaternion::getIdentity(), bt(grid_position(i))));
			world.addCollisionObject(&o);
		}
		// Bullet refreshes bounds as part of collision detection or a step, and neither is run on
		// this world.
		world.updateAabbs();
	}
	~BulletScene()
	{
		// The objects vector is declared last and so is destroyed before the world. Without this
		// loop the world's destructor would walk pointers to deleted objects.
		for (auto& o : objects)
			world.removeCollisionObject(o.get());
	}
	BulletScene(const BulletScene&) = delete;
	BulletScene& operator=(const BulletScene&) = delete;

	btDefaultCollisionConfiguration configuration;
	btCollisionDispatcher dispatcher;
	btDbvtBroadphase broadphase;
	btCollisionWorld world;
	btBoxShape box;
	btSphereShape sphere;
	std::vector<std::unique_ptr<btCollisionObject>> objects;
};

void rays_world(benchmark::State& state)
{
	WorldScene s;
	const std::vector<Probe> p = probes(RAYS, 1);
	// One cache serves all the rays of all iterations, so setting it up is not part of the timing.
	RayCache cache;
	double hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (const Probe& q : p) {
			Ray ray;
			ray.from = q.from;
			ray.dir = q.dir;
			ray.length = LENGTH;
			RayResult result;
			s.world->raycast_closest(ray, RayFilter(), cache, result);
			hits += result.any_hit;
			benchmark::DoNotOptimize(result.hit.distance);
		}
	}
	state.counters["hits"] = hits;
}

void rays_bullet(benchmark::State& state)
{
	BulletScene s;
	const std::vector<Probe> p = probes(RAYS, 1);
	double hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (const Probe& q : p) {
			// Bullet takes two end points where the engine takes a direction and a length. The
			// direction has unit length, so the end lies 30 m away.
			const btVector3 from = bt(q.from), to = bt(q.from + q.dir * LENGTH);
			btCollisionWorld::ClosestRayResultCallback result(from, to);
			s.world.rayTest(from, to, result);
			hits += result.hasHit();
			benchmark::DoNotOptimize(result.m_closestHitFraction);
		}
	}
	state.counters["hits"] = hits;
}

void overlaps_world(benchmark::State& state)
{
	WorldScene s;
	const std::vector<Probe> p = probes(OVERLAPS, 2);
	// The result is made once and only cleared between probes, as is the gathering list on
	// Bullet's side.
	OverlapResult result(memory_globals::default_allocator());
	double hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (const Probe& q : p) {
			OverlapShape shape;
			shape.type = OverlapShape::SPHERE;
			shape.tm = at(q.from);
			shape.size = {OVERLAP_RADIUS, OVERLAP_RADIUS, OVERLAP_RADIUS};
			// Cleared before the query, so that the size added below belongs to this probe alone.
			result.actors.clear();
			s.world->overlap(shape, OverlapFilter(), result);
			hits += result.actors.size();
		}
	}
	state.counters["hits"] = hits;
}

// Each object the probe touches, once.
struct GatherObjects : btCollisionWorld::ContactResultCallback {
	explicit GatherObjects(const btCollisionObject* probe) : probe(probe) {}
	// Bullet calls this for each contact point, and a pair of shapes can have several. The linear
	// search is enough because few objects are near a probe.
	btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper* a, int, int,
	                         const btCollisionObjectWrapper* b, int, int) override
	{
		// The probe may come as either of the two objects, so the other one is picked by comparing
		// addresses.
		const btCollisionObject* other = a->getCollisionObject() == probe ? b->getCollisionObject() : a->getCollisionObject();
		for (const btCollisionObject* o : objects)
			if (o == other)
				return 0;
		objects.push_back(other);
		return 0;
	}
	const btCollisionObject* probe;
	std::vector<const btCollisionObject*> objects;
};

void overlaps_bullet(benchmark::State& state)
{
	BulletScene s;
	const std::vector<Probe> p = probes(OVERLAPS, 2);
	btSphereShape shape(OVERLAP_RADIUS);
	// The probe is never added to the world: contactTest takes it from outside, and moving it
	// needs no broadphase update.
	btCollisionObject probe;
	probe.setCollisionShape(&shape);
	GatherObjects gather(&probe);
	double hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (const Probe& q : p) {
			probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), bt(q.from)));
			gather.objects.clear();
			s.world.contactTest(&probe, gather);
			hits += gather.objects.size();
		}
	}
	state.counters["hits"] = hits;
}

void sweeps_world(benchmark::State& state)
{
	WorldScene s;
	const std::vector<Probe> p = probes(SWEEPS, 3);
	SweepResult result(memory_globals::default_allocator());
	double hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (const Probe& q : p) {
			SphereSweep sweep;
			sweep.from = q.from;
			sweep.direction = q.dir;
			sweep.distance = LENGTH;
			sweep.radius = SWEEP_RADIUS;
			// Cleared for each probe, as the size is added to the count after the sweep.
			result.hits.clear();
			s.world->sweep(sweep, SweepFilter(), result);
			hits += result.hits.size();
		}
	}
	state.counters["hits"] = hits;
}

void sweeps_bullet(benchmark::State& state)
{
	BulletScene s;
	const std::vector<Probe> p = probes(SWEEPS, 3);
	btSphereShape shape(SWEEP_RADIUS);
	double hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (const Probe& q : p) {
			const btVector3 from = bt(q.from), to = bt(q.from + q.dir * LENGTH);
			btCollisionWorld::ClosestConvexResultCallback result(from, to);
			// Both transforms have the same rotation, so the sphere only moves and does not turn.
			s.world.convexSweepTest(&shape, btTransform(btQuaternion::getIdentity(), from),
			                        btTransform(btQuaternion::getIdentity(), to), result);
			hits += result.hasHit();
		}
	}
	state.counters["hits"] = hits;
}

// Rows of 32 balls, 3 m apart, all at z = 10. Ball 999 is in row 31, column 7, at (21, 93, 10);
// the last row holds only 8.
Vector3 wind_position(int i) { return {float(i % 32) * 3.0f, float(i / 32) * 3.0f, 10.0f}; }

void wind_world(benchmark::State& state)
{
	KitServices kit;
	PhysicsWorld* w = kit.sdk.create_world(kit.drawer, PhysicsWorldSettings());
	for (int i = 0; i < WIND_BODIES; ++i) {
		ActorDesc d(w->allocator());
		d.actor().flags = (1u << ActorProperties::DYNAMIC) | (1u << ActorProperties::DISABLE_GRAVITY);
		d.add_sphere(RADIUS - SKIN, MaterialProperties(), solid());
		w->create_actor(d, w->allocator().make_new<DefaultInitialShapeState>(), at(wind_position(i)), nullptr,
		                nullptr, IdString32("ball"), IdString64("bench"));
	}
	const datagen::Bytes program = datagen::constant_vector_field(10.0f, 0.0f, 0.0f);
	VectorField& wind = *vector_field::make(memory_globals::default_allocator());
	vector_field::EffectConfig effect;
	// The effect is given a plain pointer into program. That vector is declared before the field
	// and outlives it, so the bytes stay valid until the field is destroyed.
	effect.resource = reinterpret_cast<const VectorLanguageResource*>(program.data());
	effect.resource_length = static_cast<unsigned>(program.size());
	vector_field::add(wind, effect);
	// Every group membership bit is set in both halves of the filter.
	const CollisionFilter all(CollisionFilter::GROUP_MEMBERSHIP_BITS_MASK, CollisionFilter::GROUP_MEMBERSHIP_BITS_MASK);
	for (auto _ : state) {
		w->apply_wind(wind, all);
		// An update without a step drops the queued forces.
		state.PauseTiming();
		w->update(0.0f);
		state.ResumeTiming();
	}
	// Freed through the same allocator that made it.
	vector_field::destroy(memory_globals::default_allocator(), &wind);
	kit.sdk.release_world(w);
}

void wind_bullet(benchmark::State& state)
{
	btDefaultCollisionConfiguration configuration;
	btCollisionDispatcher dispatcher(&configuration);
	btDbvtBroadphase broadphase;
	btSequentialImpulseConstraintSolver solver;
	btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
	world.setGravity(btVector3(0, 0, 0));
	btSphereShape shape(RADIUS);
	btVector3 inertia;
	shape.calculateLocalInertia(1.0f, inertia);
	std::vector<std::unique_ptr<btRigidBody>> bodies;
	for (int i = 0; i < WIND_BODIES; ++i) {
		// There is no motion state, so the body starts at the origin. Its transform is set next,
		// before it is added, so that its first bounds are right.
		bodies.emplace_back(new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(1.0f, nullptr, &shape, inertia)));
		bodies.back()->setWorldTransform(btTransform(btQuaternion::getIdentity(), bt(wind_position(i))));
		world.addRigidBody(bodies.back().get());
	}
	const btVector3 wind(10.0f, 0.0f, 0.0f);
	// The sphere's cross-section, about 0.785 square metres. For a ball at rest in the 10 m/s wind
	// the drag comes to 0.5 * 1.225 * 0.47 * 0.785 * 10 * 10, about 22.6 N.
	const float area = PI * RADIUS * RADIUS;
	for (auto _ : state) {
		for (auto& b : bodies) {
			// The bodies are never stepped, so none falls asleep here; the test stays in the
			// timing as part of the work per body.
			if (!b->isActive())
				continue;
			const btVector3 air = wind - b->getLinearVelocity();
			const btScalar speed = air.length();
			if (speed <= 0)
				continue;
			b->applyForce(air * (0.5f * AIR_DENSITY * SPHERE_DRAG * area * speed), btVector3(0, 0, 0.5f * RADIUS));
		}
		// Forces add up in a body until cleared. Clearing them here makes each iteration start
		// alike without being counted.
		state.PauseTiming();
		for (auto& b : bodies)
			b->clearForces();
		state.ResumeTiming();
	}
	// Declared after the world, the bodies are destroyed first, so the world has to let go of them
	// before that.
	for (auto& b : bodies)
		world.removeRigidBody(b.get());
}

void print_ratios(const bench::RatioReporter& reporter)
{
	// The names must match the registered functions exactly. These benchmarks set no repetitions,
	// so the names have no suffix.
	const auto r = [&](const std::string& a, const std::string& b) { return reporter.ratio(a, b); };
	printf("\nTime, ours / Bullet (below 1: ours faster)\n");
	printf("10000 rays / Bullet rayTest: %.2f\n", r("rays_world", "rays_bullet"));
	printf("10000 overlaps / Bullet contactTest: %.2f\n", r("overlaps_world", "overlaps_bullet"));
	printf("1000 sweeps / Bullet convexSweepTest: %.2f\n", r("sweeps_world", "sweeps_bullet"));
	// The times are taken as microseconds, the unit the wind pair is registered with, and 1000
	// turns them into nanoseconds. A pass of 50 microseconds over 1000 bodies prints as 50.0.
	printf("wind, ns per awake body: %.1f (Bullet's hand-written drag: %.1f, ratio %.2f)\n",
	       reporter.time("wind_world") * 1000.0 / WIND_BODIES, reporter.time("wind_bullet") * 1000.0 / WIND_BODIES,
	       r("wind_world", "wind_bullet"));
}

}  // namespace

BENCHMARK(rays_world)->Unit(benchmark::kMillisecond);
BENCHMARK(rays_bullet)->Unit(benchmark::kMillisecond);
BENCHMARK(overlaps_world)->Unit(benchmark::kMillisecond);
BENCHMARK(overlaps_bullet)->Unit(benchmark::kMillisecond);
BENCHMARK(sweeps_world)->Unit(benchmark::kMillisecond);
BENCHMARK(sweeps_bullet)->Unit(benchmark::kMillisecond);
BENCHMARK(wind_world)->Unit(benchmark::kMicrosecond);
BENCHMARK(wind_bullet)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
	// The globals come first, as the error context stack below is made from one of their
	// allocators. The stack is deleted only after the benchmarks have run.
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	const int result = bench::run_with_ratios(argc, argv, print_ratios);
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
	return result;
}
