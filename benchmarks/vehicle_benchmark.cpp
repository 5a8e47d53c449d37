// One substep's vehicle update of 1, 10 and 100 cars standing on a floor: the
// kit's suspension raycasts of all wheels in one batch and its vehicle update
// (vehicle_kit), beside Bullet's btRaycastVehicle updating as many cars of
// the same size, mass and wheels in a world of its own (vehicle_bullet). The
// worlds are not stepped: only the vehicles' own work is timed.

#include "benchmarks/benchmark_support.h"
#include "platform/physics/batch_query.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/cpu_dispatcher.h"
#include "platform/physics/foundation.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"
#include "platform/physics/vehicle_update.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <BulletDynamics/Vehicle/btRaycastVehicle.h>
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace px = platform::physics;

namespace {

// KitCars and BulletCars each build a floor and n cars in their constructors, outside the timed
// loop, and do one substep of vehicle work in update(). Both take their layout from car_position()
// and wheel_centre() and share DT, RADIUS and MASS. The kit casts every wheel's ray into a results
// array and then updates all cars from it, while Bullet handles one car after another, rays
// included.
constexpr float DT = 1.0f / 60.0f;
constexpr float RADIUS = 0.4f;
constexpr float MASS = 1500.0f;

class KitAllocator final : public px::AllocatorCallback {
public:
	void* allocate(size_t size, const char*, const char*, int) override
	{
		// aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 20
		// bytes become 32. The memory goes back through free().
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

// Suppresses every pair, so the scene makes no contacts between the cars and the floor; only the
// suspension rays find the ground.
px::FilterFlags no_pairs(px::FilterObjectAttributes, px::FilterData, px::FilterObjectAttributes, px::FilterData,
                         px::PairFlags&, const void*, uint32_t)
{
	return px::FilterFlag::SUPPRESS;
}

// Car shapes carry bit 0 of word0 and are passed through. A suspension ray starts within its own
// car, and without this filter it could stop at the chassis or wheel hull instead of reaching the
// floor.
px::SceneQueryHitType::Enum skip_vehicles(px::FilterData, px::FilterData shape, const void*, uint32_t,
                                          px::SceneQueryFilterFlags&)
{
	return (shape.word0 & 1) ? px::SceneQueryHitType::NONE : px::SceneQueryHitType::BLOCK;
}

// Wheels 0 and 1 are at the front (+y), 2 and 3 at the rear; odd ones are on the +x side. With the
// car at height 0.9 a wheel centre is at 0.4, which equals RADIUS, so the wheels just touch the
// floor's top at z = 0.
px::Vec3 wheel_centre(int i) { return px::Vec3(i % 2 ? 0.9f : -0.9f, i < 2 ? 1.2f : -1.2f, -0.5f); }

// Cars 6 m apart in rows of 10, each resting on its springs.
px::Vec3 car_position(int i) { return px::Vec3(6.0f * float(i % 10), 6.0f * float(i / 10), 0.9f); }

struct KitCars {
	explicit KitCars(int n)
	{
		// The foundation is given the allocator and errors members, which are destroyed only after
		// the destructor has released it.
		foundation = px::create_foundation(px::KIT_VERSION, allocator, errors);
		physics = px::create_base_physics(px::KIT_VERSION, *foundation, px::TolerancesScale());
		dispatcher = px::default_cpu_dispatcher_create(0);
		px::SceneDesc desc(physics->get_tolerances_scale());
		desc.gravity = px::Vec3(0, 0, -9.82f);
		desc.filter_shader = no_pairs;
		desc.cpu_dispatcher = dispatcher;
		scene = physics->create_scene(desc);
		material = physics->create_material(0.8f, 0.8f, 0.0f);
		// Comes before any vehicle call and is matched by close_vehicle_sdk() in the destructor.
		px::init_vehicle_sdk(*physics);
		// Up is z and forward is y, in agreement with gravity and with the wheel positions.
		px::vehicle_set_basis_vectors(px::Vec3(0, 0, 1), px::Vec3(0, 1, 0));
		floor = physics->create_rigid_static(px::Transform(px::Vec3(0, 0, -0.5f)));
		floor->create_shape(px::BoxGeometry(200, 200, 0.5f), *material);
		scene->add_actor(*floor);
		// The same half extents as Bullet's body_shape, so both sides have a body of 2 x 4 x 1 m.
		const datagen::Bytes body_bytes = datagen::cooked_box_hull(1, 2, 0.5f);
		const datagen::Bytes wheel_bytes = datagen::cooked_box_hull(0.15f, RADIUS, RADIUS);
		body_hull = physics->create_convex_mesh(body_bytes.data(), body_bytes.size());
		wheel_hull = physics->create_convex_mesh(wheel_bytes.data(), wheel_bytes.size());
		// One description of the four wheels, used to set up every car and freed after the last.
		px::VehicleWheelsSimData* sim = px::VehicleWheelsSimData::allocate(4);
		for (int w = 0; w < 4; ++w) {
			px::VehicleWheelData wheel;
			wheel.radius = RADIUS;
			// The inertia of a solid cylinder about its axle: a 20 kg wheel would get 0.5 * 20 *
			// 0.16 = 1.6.
			wheel.moi = 0.5f * wheel.mass * RADIUS * RADIUS;
			sim->set_wheel_data(w, wheel);
			sim->set_wheel_centre_offset(w, wheel_centre(w));
			// Forces act 0.2 m above the wheel centre, nearer the body's origin, which shortens
			// the lever arm with which side forces roll the car.
			sim->set_susp_force_app_point_offset(w, px::Vec3(wheel_centre(w).x, wheel_centre(w).y, -0.3f));
			sim->set_tire_force_app_point_offset(w, px::Vec3(wheel_centre(w).x, wheel_centre(w).y, -0.3f));
		}
		for (int i = 0; i < n; ++i) {
			px::RigidDynamic* actor = physics->create_rigid_dynamic(px::Transform(car_position(i)));
			// The body must be the first shape on the actor and the wheels must follow in order,
			// because the mapping below takes wheel w to be shape w + 1.
			actor->create_shape(px::ConvexMeshGeometry(body_hull), *material)->set_query_filter_data(px::FilterData(1, 0, 0, 0));
			for (int w = 0; w < 4; ++w)
				actor->create_shape(px::ConvexMeshGeometry(wheel_hull), *material, px::Transform(wheel_centre(w)))
				    ->set_query_filter_data(px::FilterData(1, 0, 0, 0));
			actor->set_mass(MASS);
			actor->set_mass_space_inertia_tensor(px::Vec3(2100, 600, 2500));
			scene->add_actor(*actor);
			px::VehicleDrive4W* car = px::VehicleDrive4W::allocate(4);
			car->setup(*physics, actor, *sim, px::VehicleDriveSimData4W(), 0);
			for (int w = 0; w < 4; ++w)
				car->set_wheel_shape_mapping(w, w + 1);
			// Current and target gear are set alike so that no gear change is pending at the first
			// update. The half throttle gives the drive train work to do.
			car->drive_dyn_data.set_current_gear(px::VehicleGearsData::FIRST);
			car->drive_dyn_data.set_target_gear(px::VehicleGearsData::FIRST);
			car->drive_dyn_data.set_analog_input(0.5f, px::VehicleDrive4WControl::ANALOG_INPUT_ACCEL);
			cars.push_back(car);
		}
		sim->free();
		// One entry per wheel. Both vectors need their final size here, because the batch query
		// keeps writing through the data pointers taken below; a later resize could leave those
		// dangling.
		results.resize(4 * n);
		hits.resize(4 * n);
		px::BatchQueryDesc batch_desc;
		batch_desc.raycast_results = results.data();
		batch_desc.raycast_hits = hits.data();
		batch_desc.hit_buffer_size = 4 * n;
		batch_desc.pre_filter_shader = skip_vehicles;
		batch = px::BatchQuery::create(*scene, batch_desc);
		pairs = px::VehicleDrivableSurfaceToTireFrictionPairs::allocate(1, 1);
		// One surface material and one tyre type, so the friction table has a single entry.
		const px::Material* materials[] = {material};
		const uint32_t types[] = {0};
		pairs->setup(1, 1, materials, types);
	}
	// Takes things down from the users to what they use: cars, batch and friction pairs first,
	// then the vehicle SDK, the scene and the shared meshes, with the foundation last.
	~KitCars()
	{
		// The vector holds base pointers because the kit's update calls take them in that form;
		// the cast back is valid since only VehicleDrive4W objects are added.
		for (px::VehicleWheels* car : cars)
			static_cast<px::VehicleDrive4W*>(car)->free();
		batch->release();
		pairs->release();
		px::close_vehicle_sdk();
		scene->release();
		body_hull->release();
		wheel_hull->release();
		material->release();
		physics->release();
		dispatcher->release();
		foundation->release();
	}
	void update()
	{
		const uint32_t n = uint32_t(cars.size());
		// Must run before vehicle_updates, which works from these wheel hits. The array passed
		// here is the one the batch was created with.
		px::vehicle_suspension_raycasts(*batch, n, cars.data(), uint32_t(results.size()), results.data());
		px::vehicle_updates(DT, px::Vec3(0, 0, -9.82f), *pairs, n, cars.data());
	}

	KitAllocator allocator;
	Errors errors;
	px::Foundation* foundation;
	px::Physics* physics;
	px::DefaultCpuDispatcher* dispatcher;
	px::Scene* scene;
	px::Material* material;
	px::RigidStatic* floor;
	px::ConvexMesh* body_hull;
	px::ConvexMesh* wheel_hull;
	std::vector<px::VehicleWheels*> cars;
	std::vector<px::RaycastQueryResult> results;
	std::vector<px::RaycastHit> hits;
	px::BatchQuery* batch = nullptr;
	px::VehicleDrivableSurfaceToTireFrictionPairs* pairs = nullptr;
};

void vehicle_kit(benchmark::State& state)
{
	KitCars cars(int(state.range(0)));
	for (auto _ : state)
		cars.update();
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Member order matters. world refers to the configuration, dispatcher, broadphase and solver
// declared before it, and vehicles refer to bodies, so reverse destruction frees each user before
// what it uses.
struct BulletCars {
	explicit BulletCars(int n)
	    : dispatcher(&configuration), world(&dispatcher, &broadphase, &solver, &configuration), raycaster(&world),
	      floor_shape(btVector3(200, 200, 0.5f)), body_shape(btVector3(1, 2, 0.5f))
	{
		world.setGravity(btVector3(0, 0, -9.82f));
		// Zero mass makes the floor a static body.
		btRigidBody::btRigidBodyConstructionInfo floor_info(0, nullptr, &floor_shape);
		floor_info.m_startWorldTransform.setOrigin(btVector3(0, 0, -0.5f));
		floor = std::make_unique<btRigidBody>(floor_info);
		world.addRigidBody(floor.get());
		// Bullet multiplies the spring force by the chassis mass, so stiffness is given per unit
		// of mass: 35000 / 1500 * 4 = 93.3.
		tuning.m_suspensionStiffness = 35000.0f / MASS * 4.0f;
		tuning.m_suspensionDamping = 2.0f;
		tuning.m_suspensionCompression = 2.0f;
		tuning.m_maxSuspensionTravelCm = 60.0f;
		tuning.m_frictionSlip = 1.0f;
		for (int i = 0; i < n; ++i) {
			btRigidBody::btRigidBodyConstructionInfo info(MASS, nullptr, &body_shape, btVector3(2100, 600, 2500));
			const px::Vec3 at = car_position(i);
			info.m_startWorldTransform.setOrigin(btVector3(at.x, at.y, at.z));
			auto body = std::make_unique<btRigidBody>(info);
			body->setActivationState(DISABLE_DEACTIVATION);
			world.addRigidBody(body.get());
			auto vehicle = std::make_unique<btRaycastVehicle>(tuning, body.get(), &raycaster);
			// Right, up and forward as axis indices: x, z and y, the same frame as on the kit's
			// side.
			vehicle->setCoordinateSystem(0, 2, 1);
			for (int w = 0; w < 4; ++w) {
				const px::Vec3 c = wheel_centre(w);
				// The ray starts 0.55 below the body's centre, just under the box's bottom at 0.5,
				// and so outside the car's own shape. It is rest length plus radius long, 0.3 +
				// 0.4 = 0.7 m, and from a height of 0.35 it reaches the floor.
				vehicle->addWheel(btVector3(c.x, c.y, -0.55f), btVector3(0, 0, -1), btVector3(1, 0, 0), 0.3f, RADIUS,
				                  tuning, w < 2);
			}
			// Wheels 2 and 3 are the rear ones, so the car is rear driven.
			vehicle->applyEngineForce(1000.0f, 2);
			vehicle->applyEngineForce(1000.0f, 3);
			world.addAction(vehicle.get());
			bodies.push_back(std::move(body));
			vehicles.push_back(std::move(vehicle));
		}
	}
	~BulletCars()
	{
		// The world holds plain pointers to actions and bodies, so they are taken out before the
		// unique_ptr members free them.
		for (auto& v : vehicles)
			world.removeAction(v.get());
		for (auto& b : bodies)
			world.removeRigidBody(b.get());
		world.removeRigidBody(floor.get());
	}
	void update()
	{
		for (auto& v : vehicles)
			v->updateVehicle(DT);
	}

	btDefaultCollisionConfiguration configuration;
	btCollisionDispatcher dispatcher;
	btDbvtBroadphase broadphase;
	btSequentialImpulseConstraintSolver solver;
	btDiscreteDynamicsWorld world;
	btDefaultVehicleRaycaster raycaster;
	btBoxShape floor_shape;
	btBoxShape body_shape;
	btRaycastVehicle::btVehicleTuning tuning;
	std::unique_ptr<btRigidBody> floor;
	std::vector<std::unique_ptr<btRigidBody>> bodies;
	std::vector<std::unique_ptr<btRaycastVehicle>> vehicles;
};

void vehicle_bullet(benchmark::State& state)
{
	BulletCars cars(int(state.range(0)));
	for (auto _ : state)
		cars.update();
	// Counts cars rather than updates, so the rate can be compared across 1, 10 and 100 cars.
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(vehicle_kit)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(vehicle_bullet)->Arg(1)->Arg(10)->Arg(100);

BENCHMARK_MAIN();
