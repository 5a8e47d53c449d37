// A pile of 1000 boxes falling onto a floor for 600 steps at 60 Hz through the
// physics kit, with touch reports (and their contact points) off and on,
// beside the same boxes in a plain Bullet world, as a user of Bullet would
// write it: one box shape per body, no compound, no per-shape filtering, no
// reports. The ratios are the cost of the kit's compounds, shape-pair
// filtering and report diffing.
//
// Then scene queries in a scene of 1000 actors: 10000 rays and 10000 sphere
// overlaps through the kit, beside Bullet's own rayTest and contactTest on
// the very world the kit's scene stands on. The kit's forms: without filter
// words, with words every shape passes, and (rays) a multiple query into a
// buffer of 16 hits.

#include "benchmarks/benchmark_support.h"
#include "platform/physics/cpu_dispatcher.h"
#include "platform/physics/foundation.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/rigid_body_ext.h"
#include "platform/physics/scene.h"
#include "platform/physics/scene_world.h"
#include "platform/physics/shape.h"
#include "platform/physics/simulation_event.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <string>
#include <vector>

namespace px = platform::physics;

namespace {

// The table that main prints spells out 1000 boxes and 600 steps as plain text, so a change of
// BOXES or STEPS needs the same change there.
constexpr int BOXES = 1000;
constexpr int STEPS = 600;
constexpr float DT = 1.0f / 60.0f;
constexpr float HALF = 0.5f;
// Both worlds simulate the same friction, 0.25: the kit averages two
// materials' values, Bullet multiplies two bodies'. With it the two worlds
// step alike to the last bit and the pile comes to rest in both (how soon a
// pile sleeps is chaotic: a change in the last bit changes it a lot).
constexpr float FRICTION = 0.25f;
// Bullet gets 0.5 x 0.5 = 0.25 from its two bodies, and the kit (0.25 + 0.25) / 2 = 0.25 from its
// materials. Changing one constant alone makes the two piles differ.
constexpr float FRICTION_EACH = 0.5f;

// Ten layers of 10 x 10 boxes, every other layer shifted by half a box so
// that they topple into a pile instead of stacking.
px::Vec3 box_position(int i)
{
	// Box 357 is in layer 3, row 5, column 7. The layer is odd, so x = 7 * 1.2 - 6 + 0.55 = 2.95,
	// y = 0.55 and z = 1 + 3 * 1.3 = 4.9.
	int layer = i / 100, row = (i / 10) % 10, column = i % 10;
	float shift = (layer & 1) ? 0.55f : 0.0f;
	// The boxes are 1 wide, so steps of 1.2 sideways and 1.3 upwards leave gaps of 0.2 and 0.3 and
	// no two overlap at the start. The lowest layer's undersides start at z = 0.5, above the
	// floor's top at 0.
	return {column * 1.2f - 6 + shift, row * 1.2f - 6 + shift, 1 + layer * 1.3f};
}

class Allocator final : public px::AllocatorCallback {
public:
	void* allocate(size_t size, const char*, const char*, int) override
	{
		// aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
		// up to the next 16: 20 becomes 32, and 32 stays 32.
		return std::aligned_alloc(16, (size + 15) / 16 * 16);
	}
	void deallocate(void* ptr) override { std::free(ptr); }
};

class Errors final : public px::ErrorCallback {
public:
	// An error is only printed and the run goes on, so look at stderr before believing a row's
	// numbers.
	void report_error(int code, const char* message, const char*, int) override
	{
		fprintf(stderr, "physics kit: %d %s\n", code, message);
	}
};

// Stands in for a game that reads its reports: it fetches the contact points as well as counting,
// so the row with reports on also pays for their extraction.
class Counter final : public px::SimulationEventCallback {
public:
	void on_constraint_break(px::ConstraintInfo*, uint32_t) override {}
	void on_wake(px::Actor**, uint32_t) override {}
	void on_sleep(px::Actor**, uint32_t) override {}
	void on_contact(const px::ContactPairHeader&, const px::ContactPair* pairs, uint32_t count) override
	{
		px::ContactPairPoint points[8];
		for (uint32_t i = 0; i < count; ++i) {
			// Counts pairs, not calls: one call with three pairs adds 3.
			++reports;
			// The local array hides the member of the same name, hence the this->.
			this->points += pairs[i].extract_contacts(points, 8);
		}
	}
	void on_trigger(px::TriggerPair*, uint32_t) override {}
	long reports = 0, points = 0;
};

// Ignores both objects' filter data, so every pair that reaches it gets the same flags.
px::FilterFlags resolve_only(px::FilterObjectAttributes, px::FilterData, px::FilterObjectAttributes, px::FilterData,
                             px::PairFlags& flags, const void*, uint32_t)
{
	flags = px::PairFlag::RESOLVE_CONTACTS;
	return px::FilterFlag::DEFAULT;
}

px::FilterFlags resolve_and_report(px::FilterObjectAttributes, px::FilterData, px::FilterObjectAttributes,
                                   px::FilterData, px::PairFlags& flags, const void*, uint32_t)
{
	// Asks for touches that last as well as those that begin or end, so the number of reports
	// grows with the steps a pair stays in touch.
	flags = px::PairFlag::RESOLVE_CONTACTS | px::PairFlag::NOTIFY_TOUCH_FOUND | px::PairFlag::NOTIFY_TOUCH_PERSISTS |
	        px::PairFlag::NOTIFY_TOUCH_LOST | px::PairFlag::NOTIFY_CONTACT_POINTS;
	return px::FilterFlag::DEFAULT;
}

// Each iteration builds a new world from the same positions and tears it down with the timer
// paused, leaving the stepping as what is measured. The argument is 0 for reports off and 1 for
// on.
void pile_kit(benchmark::State& state)
{
	const bool reports = state.range(0) != 0;
	long sleeping = 0, reported = 0;
	for (auto _ : state) {
		state.PauseTiming();
		Allocator allocator;
		Errors errors;
		Counter counter;
		px::Foundation* foundation = px::create_foundation(px::KIT_VERSION, allocator, errors);
		px::Physics* physics = px::create_base_physics(px::KIT_VERSION, *foundation, px::TolerancesScale());
		px::DefaultCpuDispatcher* dispatcher = px::default_cpu_dispatcher_create(1);
		px::SceneDesc desc(physics->get_tolerances_scale());
		desc.gravity = px::Vec3(0, 0, -9.82f);
		// The filter and the callback are switched together: with reports off no pair asks for
		// them and there is no callback to receive them.
		desc.filter_shader = reports ? resolve_and_report : resolve_only;
		desc.simulation_event_callback = reports ? &counter : nullptr;
		desc.cpu_dispatcher = dispatcher;
		px::Scene* scene = physics->create_scene(desc);
		px::Material* material = physics->create_material(FRICTION, FRICTION, 0.0f);
		// The centre at -0.5 with a half height of 0.5 puts the floor's top at z = 0, the same as
		// in the Bullet world.
		px::RigidStatic* floor = physics->create_rigid_static(px::Transform(px::Vec3(0, 0, -0.5f)));
		floor->create_shape(px::BoxGeometry(50, 50, 0.5f), *material);
		scene->add_actor(*floor);
		std::vector<px::RigidDynamic*> boxes;
		for (int i = 0; i < BOXES; ++i) {
			px::RigidDynamic* box = physics->create_rigid_dynamic(px::Transform(box_position(i)));
			box->create_shape(px::BoxGeometry(HALF, HALF, HALF), *material);
			// A box of side 1 has volume 1, so density 1 and mass 1 mean the same here, and the
			// Bullet bodies are given mass 1. With another HALF the two would no longer agree.
			px::rigid_body_ext::update_mass_and_inertia(*box, 1);
			scene->add_actor(*box);
			boxes.push_back(box);
		}
		state.ResumeTiming();

		for (int s = 0; s < STEPS; ++s) {
			scene->simulate(DT);
			scene->fetch_results(true);
		}

		state.PauseTiming();
		// Set back for each iteration, so the counter shows the boxes asleep at the end of the
		// last one and not a sum. The boxes have to be asked before the releases below.
		sleeping = 0;
		for (px::RigidDynamic* b : boxes)
			sleeping += b->is_sleeping();
		reported = counter.reports;
		// The dispatcher goes after the scene that was given it, and the foundation last. The
		// allocator, error and event callbacks are locals of the loop body and outlive all of
		// these calls.
		material->release();
		scene->release();
		physics->release();
		dispatcher->release();
		foundation->release();
		// The benchmark loop stops the timer itself when it ends, so the timer must be running
		// again by then.
		state.ResumeTiming();
	}
	state.counters["asleep"] = double(sleeping);
	state.counters["reports"] = double(reported);
}

void pile_bullet(benchmark::State& state)
{
	long sleeping = 0;
	for (auto _ : state) {
		state.PauseTiming();
		btDefaultCollisionConfiguration configuration;
		btCollisionDispatcher dispatcher(&configuration);
		btDbvtBroadphase broadphase;
		btSequentialImpulseConstraintSolver solver;
		// The world keeps pointers to the four objects above. Declared after them, it is destroyed
		// before them.
		btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
		world.setGravity(btVector3(0, 0, -9.82f));
		// Bullet then updates the bounding boxes of active bodies only, so sleeping boxes cost
		// less per step.
		world.setForceUpdateAllAabbs(false);
		btBoxShape floor_shape(btVector3(50, 50, 0.5f));
		// Mass 0 makes a body static in Bullet. There is no motion state to take a position from,
		// so the transform is set directly, before the body joins the world.
		btRigidBody floor(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &floor_shape));
		floor.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, 0, -0.5f)));
		floor.setFriction(FRICTION_EACH);
		floor.setRestitution(0);
		world.addRigidBody(&floor);
		btBoxShape box_shape(btVector3(HALF, HALF, HALF));
		btVector3 inertia;
		box_shape.calculateLocalInertia(1, inertia);
		std::vector<btRigidBody*> boxes;
		for (int i = 0; i < BOXES; ++i) {
			btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, &box_shape, inertia);
			info.m_friction = FRICTION_EACH;
			info.m_restitution = 0;
			// Bullet scales the velocity by (1 - damping)^dt each step, so this value gives
			// exp(-0.05 * dt), a decay rate of 0.05 per second.
			info.m_angularDamping = 1 - std::exp(-0.05f);
			// Lower than Bullet's defaults of 0.8 and 1.0: a box must be nearly still before it
			// may sleep, which affects both the time and the asleep counter.
			info.m_linearSleepingThreshold = 0.1f;
			info.m_angularSleepingThreshold = 0.1f;
			auto* box = new btRigidBody(info);
			px::Vec3 p = box_position(i);
			box->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z)));
			world.addRigidBody(box);
			boxes.push_back(box);
		}
		state.ResumeTiming();

		// With 0 as the most substeps, Bullet takes exactly one step of DT per call, with no
		// accumulator that could make it none or two.
		for (int s = 0; s < STEPS; ++s)
			world.stepSimulation(DT, 0, DT);

		state.PauseTiming();
		sleeping = 0;
		for (btRigidBody* b : boxes) {
			sleeping += !b->isActive();
			// The world does not own its bodies, so each is taken out before it is deleted.
			world.removeRigidBody(b);
			delete b;
		}
		// The floor is a local declared after the world and so destroyed before it. Left in, the
		// world's destructor would reach a dead body.
		world.removeRigidBody(&floor);
		state.ResumeTiming();
	}
	state.counters["asleep"] = double(sleeping);
}

// One iteration is a whole run of STEPS steps, so one is enough; the three repetitions show the
// spread.
BENCHMARK(pile_kit)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(pile_bullet)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

constexpr int QUERY_ACTORS = 1000;
constexpr int QUERIES = 10000;

// 500 static boxes and 500 bodies of one sphere scattered through a
// 100 x 100 x 20 m volume, every shape in query group 1; the rays and spheres
// of the queries, drawn once.
class QueryScene {
public:
	QueryScene()
	{
		foundation = px::create_foundation(px::KIT_VERSION, allocator, errors);
		physics = px::create_base_physics(px::KIT_VERSION, *foundation, px::TolerancesScale());
		dispatcher = px::default_cpu_dispatcher_create(0);
		px::SceneDesc desc(physics->get_tolerances_scale());
		desc.filter_shader = resolve_only;
		desc.cpu_dispatcher = dispatcher;
		scene = physics->create_scene(desc);
		material = physics->create_material(0.5f, 0.5f, 0);
		// The fixed seed gives the same scene on each run of a build. All draws share this
		// generator, so one draw more or less changes everything after it, and hit counts from
		// before and after cannot be compared.
		std::mt19937 random(7);
		std::uniform_real_distribution<float> across(-50, 50), up(0, 20), size(0.3f, 1.5f), unit(-1, 1);
		for (int i = 0; i < QUERY_ACTORS; ++i) {
			px::Vec3 at(across(random), across(random), up(random));
			px::RigidActor* actor;
			// Odd indices become static boxes and even ones dynamic spheres. Nothing steps this
			// scene, so the spheres stay where they are put.
			if (i % 2) {
				actor = physics->create_rigid_static(px::Transform(at));
				actor->create_shape(px::BoxGeometry(size(random), size(random), size(random)), *material);
			} else {
				auto* body = physics->create_rigid_dynamic(px::Transform(at));
				body->create_shape(px::SphereGeometry(size(random)), *material);
				body->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, true);
				actor = body;
			}
			px::Shape* shape;
			actor->get_shapes(&shape, 1);
			shape->set_query_filter_data(px::FilterData(1, 0, 0, 0));
			scene->add_actor(*actor);
		}
		for (int i = 0; i < QUERIES; ++i) {
			px::Vec3 dir(unit(random), unit(random), unit(random));
			// A very short vector has no dependable direction once normalized, and a zero one has
			// none. (0.03, 0.05, 0.04) has length 0.07 and is replaced by the x axis.
			if (dir.magnitude() < 0.1f)
				dir = px::Vec3(1, 0, 0);
			// The overlap queries use these points too, as the centres of their spheres.
			origins.push_back(px::Vec3(across(random), across(random), up(random)));
			directions.push_back(dir.get_normalized());
		}
	}
	~QueryScene()
	{
		material->release();
		scene->release();
		physics->release();
		dispatcher->release();
		foundation->release();
	}
	btCollisionWorld& bullet() { return scene->world().dynamics(); }

	// The kit is handed these two by reference. As members they outlive the destructor's body,
	// where the releases still need them.
	Allocator allocator;
	Errors errors;
	px::Foundation* foundation;
	px::Physics* physics;
	px::DefaultCpuDispatcher* dispatcher;
	px::Scene* scene;
	px::Material* material;
	std::vector<px::Vec3> origins, directions;
};

QueryScene& query_scene()
{
	// Built on the first call and shared by all the query rows. Each row calls this before its
	// timed loop, so the building is not measured.
	static QueryScene scene;
	return scene;
}

constexpr float RAY_LENGTH = 50;
constexpr float OVERLAP_RADIUS = 2;

// 0: nearest hit, no filter words; 1: nearest hit through the words; 2: every
// hit into a buffer of 16.
void rays_kit(benchmark::State& state)
{
	QueryScene& q = query_scene();
	const px::SceneQueryFilterData words(px::FilterData(1, 0, 0, 0),
	                                     px::SceneQueryFilterFlag::STATIC | px::SceneQueryFilterFlag::DYNAMIC);
	const px::SceneQueryFilterData none;
	// Bullet's closest-hit callback also works out a hit point and a normal, so both sides produce
	// similar results.
	const px::SceneQueryFlags fields = px::SceneQueryFlag::IMPACT | px::SceneQueryFlag::NORMAL | px::SceneQueryFlag::DISTANCE;
	long hits = 0;
	for (auto _ : state) {
		// Starts again at 0, so the counter is the hits of one pass over the queries, however many
		// iterations the benchmark chooses.
		hits = 0;
		for (int i = 0; i < QUERIES; ++i) {
			if (state.range(0) == 2) {
				px::RaycastHit buffer[16];
				bool blocking;
				hits += q.scene->raycast_multiple(q.origins[i], q.directions[i], RAY_LENGTH, fields, buffer, 16, blocking, words);
			} else {
				px::RaycastHit hit;
				hits += q.scene->raycast_single(q.origins[i], q.directions[i], RAY_LENGTH, fields, hit,
				                                state.range(0) ? words : none);
			}
		}
		benchmark::DoNotOptimize(hits);
	}
	state.counters["hits"] = double(hits);
}

void rays_bullet(benchmark::State& state)
{
	QueryScene& q = query_scene();
	long hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (int i = 0; i < QUERIES; ++i) {
			btVector3 from(q.origins[i].x, q.origins[i].y, q.origins[i].z);
			// Bullet takes two end points instead of a direction and a length: from (10, 0, 5)
			// along x the ray ends at (60, 0, 5).
			px::Vec3 end = q.origins[i] + q.directions[i] * RAY_LENGTH;
			btVector3 to(end.x, end.y, end.z);
			// The callback remembers the closest hit so far, so each ray needs a new one; a reused
			// one would carry over the hit of an earlier ray.
			btCollisionWorld::ClosestRayResultCallback result(from, to);
			q.bullet().rayTest(from, to, result);
			hits += result.hasHit();
		}
		benchmark::DoNotOptimize(hits);
	}
	state.counters["hits"] = double(hits);
}

// 0: no filter words; 1: through the words.
void overlaps_kit(benchmark::State& state)
{
	QueryScene& q = query_scene();
	const px::SceneQueryFilterData words(px::FilterData(1, 0, 0, 0),
	                                     px::SceneQueryFilterFlag::STATIC | px::SceneQueryFilterFlag::DYNAMIC);
	const px::SceneQueryFilterData none;
	const px::SphereGeometry sphere(OVERLAP_RADIUS);
	long hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (int i = 0; i < QUERIES; ++i) {
			px::Shape* buffer[64];
			// This counts shapes while the Bullet side counts objects. Each actor has one shape,
			// so the two counters measure the same thing.
			hits += q.scene->overlap_multiple(sphere, px::Transform(q.origins[i]), buffer, 64, state.range(0) ? words : none);
		}
		benchmark::DoNotOptimize(hits);
	}
	state.counters["hits"] = double(hits);
}

// Counts the objects a contact test touches, once each.
class Touched final : public btCollisionWorld::ContactResultCallback {
public:
	btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
	                         const btCollisionObjectWrapper* other, int, int) override
	{
		const btCollisionObject* o = other->getCollisionObject();
		// Bullet calls this once per contact point, and an object's points come one after another,
		// so comparing with the last object is enough: points on A, A, B count 2.
		if (o != last) {
			last = o;
			++count;
		}
		return 0;
	}
	const btCollisionObject* last = nullptr;
	long count = 0;
};

void overlaps_bullet(benchmark::State& state)
{
	QueryScene& q = query_scene();
	btSphereShape sphere(OVERLAP_RADIUS);
	// The probe is never added to the world, so moving it between queries is just a new transform.
	btCollisionObject probe;
	probe.setCollisionShape(&sphere);
	long hits = 0;
	for (auto _ : state) {
		hits = 0;
		for (int i = 0; i < QUERIES; ++i) {
			probe.setWorldTransform(btTransform(btQuaternion::getIdentity(),
			                                    btVector3(q.origins[i].x, q.origins[i].y, q.origins[i].z)));
			// A new counter per query, so an object that the previous sphere touched last is
			// counted again for this one.
			Touched touched;
			q.bullet().contactTest(&probe, touched);
			hits += touched.count;
		}
		benchmark::DoNotOptimize(hits);
	}
	state.counters["hits"] = double(hits);
}

// The query rows are not in the table main prints; their times and hits are in the benchmark's own
// output.
BENCHMARK(rays_kit)->Arg(0)->Arg(1)->Arg(2)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(rays_bullet)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(overlaps_kit)->Arg(0)->Arg(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(overlaps_bullet)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
	return kelvaron::bench::run_with_ratios(argc, argv, [](const kelvaron::bench::RatioReporter& reporter) {
		printf("\n1000 boxes piling up, 600 steps at 60 Hz, time, kit / Bullet (below 1: the kit faster; goal: the kit\n"
		       "without reports within 1.5x of Bullet)\n");
		printf("  %-28s %12s %14s\n", "", "time (ms)", "kit / Bullet");
		// Google Benchmark adds the Iterations and Repetitions settings to a row's name, as in
		// pile_kit/0/iterations:1/repeats:3. Change them at the registrations and this suffix must
		// follow, or the lookups miss their rows.
		const std::string runs = "/iterations:1/repeats:3";
		printf("  %-28s %12.1f %14.2f\n", "kit, reports off", reporter.time("pile_kit/0" + runs),
		       reporter.ratio("pile_kit/0" + runs, "pile_bullet" + runs));
		printf("  %-28s %12.1f %14.2f\n", "kit, reports and points on", reporter.time("pile_kit/1" + runs),
		       reporter.ratio("pile_kit/1" + runs, "pile_bullet" + runs));
		printf("  %-28s %12.1f %14s\n", "plain Bullet world", reporter.time("pile_bullet" + runs), "1.00");
	});
}
