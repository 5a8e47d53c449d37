// A pile of 1000 boxes falling onto a floor for 600 steps at 60 Hz through the
// physics kit, with touch reports (and their contact points) off and on,
// beside the same boxes in a plain Bullet world, as a user of Bullet would
// write it: one box shape per body, no compound, no per-shape filtering, no
// reports. The ratios are the cost of the kit's compounds, shape-pair
// filtering and report diffing.

#include "benchmarks/benchmark_support.h"
#include "platform/physics/cpu_dispatcher.h"
#include "platform/physics/foundation.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/rigid_body_ext.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"
#include "platform/physics/simulation_event.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace px = platform::physics;

namespace {

constexpr int BOXES = 1000;
constexpr int STEPS = 600;
constexpr float DT = 1.0f / 60.0f;
constexpr float HALF = 0.5f;
// Both worlds simulate the same friction, 0.25: the kit averages two
// materials' values, Bullet multiplies two bodies'. With it the two worlds
// step alike to the last bit and the pile comes to rest in both (how soon a
// pile sleeps is chaotic: a change in the last bit changes it a lot).
constexpr float FRICTION = 0.25f;
constexpr float FRICTION_EACH = 0.5f;

// Ten layers of 10 x 10 boxes, every other layer shifted by half a box so
// that they topple into a pile instead of stacking.
px::Vec3 box_position(int i)
{
	int layer = i / 100, row = (i / 10) % 10, column = i % 10;
	float shift = (layer & 1) ? 0.55f : 0.0f;
	return {column * 1.2f - 6 + shift, row * 1.2f - 6 + shift, 1 + layer * 1.3f};
}

class Allocator final : public px::AllocatorCallback {
public:
	void* allocate(size_t size, const char*, const char*, int) override
	{
		return std::aligned_alloc(16, (size + 15) / 16 * 16);
	}
	void deallocate(void* ptr) override { std::free(ptr); }
};

class Errors final : public px::ErrorCallback {
public:
	void report_error(int code, const char* message, const char*, int) override
	{
		fprintf(stderr, "physics kit: %d %s\n", code, message);
	}
};

class Counter final : public px::SimulationEventCallback {
public:
	void on_constraint_break(px::ConstraintInfo*, uint32_t) override {}
	void on_wake(px::Actor**, uint32_t) override {}
	void on_sleep(px::Actor**, uint32_t) override {}
	void on_contact(const px::ContactPairHeader&, const px::ContactPair* pairs, uint32_t count) override
	{
		px::ContactPairPoint points[8];
		for (uint32_t i = 0; i < count; ++i) {
			++reports;
			this->points += pairs[i].extract_contacts(points, 8);
		}
	}
	void on_trigger(px::TriggerPair*, uint32_t) override {}
	long reports = 0, points = 0;
};

px::FilterFlags resolve_only(px::FilterObjectAttributes, px::FilterData, px::FilterObjectAttributes, px::FilterData,
                             px::PairFlags& flags, const void*, uint32_t)
{
	flags = px::PairFlag::RESOLVE_CONTACTS;
	return px::FilterFlag::DEFAULT;
}

px::FilterFlags resolve_and_report(px::FilterObjectAttributes, px::FilterData, px::FilterObjectAttributes,
                                   px::FilterData, px::PairFlags& flags, const void*, uint32_t)
{
	flags = px::PairFlag::RESOLVE_CONTACTS | px::PairFlag::NOTIFY_TOUCH_FOUND | px::PairFlag::NOTIFY_TOUCH_PERSISTS |
	        px::PairFlag::NOTIFY_TOUCH_LOST | px::PairFlag::NOTIFY_CONTACT_POINTS;
	return px::FilterFlag::DEFAULT;
}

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
		desc.filter_shader = reports ? resolve_and_report : resolve_only;
		desc.simulation_event_callback = reports ? &counter : nullptr;
		desc.cpu_dispatcher = dispatcher;
		px::Scene* scene = physics->create_scene(desc);
		px::Material* material = physics->create_material(FRICTION, FRICTION, 0.0f);
		px::RigidStatic* floor = physics->create_rigid_static(px::Transform(px::Vec3(0, 0, -0.5f)));
		floor->create_shape(px::BoxGeometry(50, 50, 0.5f), *material);
		scene->add_actor(*floor);
		std::vector<px::RigidDynamic*> boxes;
		for (int i = 0; i < BOXES; ++i) {
			px::RigidDynamic* box = physics->create_rigid_dynamic(px::Transform(box_position(i)));
			box->create_shape(px::BoxGeometry(HALF, HALF, HALF), *material);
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
		sleeping = 0;
		for (px::RigidDynamic* b : boxes)
			sleeping += b->is_sleeping();
		reported = counter.reports;
		material->release();
		scene->release();
		physics->release();
		dispatcher->release();
		foundation->release();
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
		btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
		world.setGravity(btVector3(0, 0, -9.82f));
		world.setForceUpdateAllAabbs(false);
		btBoxShape floor_shape(btVector3(50, 50, 0.5f));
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
			info.m_angularDamping = 1 - std::exp(-0.05f);
			info.m_linearSleepingThreshold = 0.1f;
			info.m_angularSleepingThreshold = 0.1f;
			auto* box = new btRigidBody(info);
			px::Vec3 p = box_position(i);
			box->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z)));
			world.addRigidBody(box);
			boxes.push_back(box);
		}
		state.ResumeTiming();

		for (int s = 0; s < STEPS; ++s)
			world.stepSimulation(DT, 0, DT);

		state.PauseTiming();
		sleeping = 0;
		for (btRigidBody* b : boxes) {
			sleeping += !b->isActive();
			world.removeRigidBody(b);
			delete b;
		}
		world.removeRigidBody(&floor);
		state.ResumeTiming();
	}
	state.counters["asleep"] = double(sleeping);
}

BENCHMARK(pile_kit)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(pile_bullet)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
	return kelvaron::bench::run_with_ratios(argc, argv, [](const kelvaron::bench::RatioReporter& reporter) {
		printf("\n1000 boxes piling up, 600 steps at 60 Hz (goal: the kit without reports within 1.5x of Bullet)\n");
		printf("  %-28s %12s %14s\n", "", "time (ms)", "kit / Bullet");
		const std::string runs = "/iterations:1/repeats:3";
		printf("  %-28s %12.1f %14.2f\n", "kit, reports off", reporter.time("pile_kit/0" + runs),
		       reporter.ratio("pile_kit/0" + runs, "pile_bullet" + runs));
		printf("  %-28s %12.1f %14.2f\n", "kit, reports and points on", reporter.time("pile_kit/1" + runs),
		       reporter.ratio("pile_kit/1" + runs, "pile_bullet" + runs));
		printf("  %-28s %12.1f %14s\n", "plain Bullet world", reporter.time("pile_bullet" + runs), "1.00");
	});
}
