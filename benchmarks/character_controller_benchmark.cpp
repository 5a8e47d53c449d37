// The character controller's move against Bullet's btKinematicCharacterController
// on the same scene: a 224 x 224 grid of gently rolling ground (100352
// triangles) with 500 boxes standing on it, and 1, 100 or 1000 controllers
// walking in circles under a constant fall. A round is one move of every
// controller; the time per move is the round's time over the controllers.
// Our controllers keep their scene caches from move to move; the counter
// static_rebuilds_per_1000_moves says how often the cached region was left;
// standing is the share of moves (ours) or controllers at the end (Bullet's)
// that stand on ground, to show both walk on the scene;
// allocations_outside_rebuilds counts the blocks the physics layer handed out
// during our moves that kept their cached region.
// Bullet's controllers are stepped by their world (one step a round), which
// is how a user of Bullet moves them.

#include "benchmarks/benchmark_support.h"
#include "benchmarks/physics_kit_services.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/physx/physx_physics_world.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "physx_cct/controller.h"
#include "platform/physics/foundation.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"
#include "platform/physics/triangle_mesh.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace kelvaron;

namespace {

namespace px = platform::physics;

// Both benchmarks put one shared Layout into their own physics world and drive the controllers
// with the same walk() steps. move_ours calls cct::move for each controller and carries its feet
// position and caches on to the next move; move_bullet sets a walk direction on each controller
// and lets one world step move them all. Building the scene and taking it down stay outside the
// timed loops. The counters are worked out after the loop, and print_ratios then sets the two
// times against each other.
constexpr int GRID = 224;
constexpr int BOXES = 500;
constexpr float STEP = 0.05f;
constexpr float FALL = 0.02f;
// Both sides do the same number of rounds, so their times per iteration compare directly: 10 moves
// for 1 controller, 10000 for 1000.
constexpr int ROUNDS_PER_ITERATION = 10;

float ground_height(float x, float y) { return 0.5f * std::sin(x * 0.1f) * std::cos(y * 0.1f); }

struct Random {
	uint32_t state = 4242;
	float unit()
	{
		state = state * 1664525u + 1013904223u;
		// The upper 24 bits over 2^24 give a value from 0 up to but not including 1, and a float
		// holds each of them exactly.
		return float(state >> 8) / float(1u << 24);
	}
};

struct Layout {
	Layout()
	{
		for (int j = 0; j <= GRID; ++j)
			for (int i = 0; i <= GRID; ++i)
				vertices.push_back({float(i), float(j), ground_height(float(i), float(j))});
		for (int j = 0; j < GRID; ++j)
			for (int i = 0; i < GRID; ++i) {
				// Vertices lie in rows of GRID + 1 = 225. Cell i = 1, j = 0 has a = 1, b = 2, c =
				// 226, d = 227 and gives triangles 1, 2, 227 and 1, 227, 226, both
				// counter-clockwise seen from above, so they face up.
				const uint32_t a = uint32_t(j * (GRID + 1) + i), b = a + 1, c = a + GRID + 1, d = c + 1;
				indices.insert(indices.end(), {a, b, d, a, d, c});
			}
		Random r;
		for (int k = 0; k < BOXES; ++k) {
			// Between 10 and 214 on each axis, which keeps the boxes 10 m or more from the edge of
			// the ground.
			const float x = 10 + (GRID - 20) * r.unit(), y = 10 + (GRID - 20) * r.unit();
			// The centre is half a box above the ground, so the middle of the base touches it.
			boxes.push_back({x, y, ground_height(x, y) + 0.5f});
		}
	}
	// Start points spread over the middle of the ground, and circle phases.
	std::vector<px::Vec3> starts(int n) const
	{
		Random r;
		// A fixed state of its own: every call gives the same points, and the starts for 100
		// controllers are the first 100 of those for 1000.
		r.state = 99;
		std::vector<px::Vec3> s;
		for (int k = 0; k < n; ++k) {
			const float x = 20 + (GRID - 40) * r.unit(), y = 20 + (GRID - 40) * r.unit();
			// A drop of 0.1 at 0.02 a move takes about five moves, so the first few moves may not
			// count as standing.
			s.push_back({x, y, ground_height(x, y) + 0.1f});
		}
		return s;
	}
	std::vector<datagen::CookedVertex> vertices;
	std::vector<uint32_t> indices;
	std::vector<px::Vec3> boxes;
};

const Layout& layout()
{
	// Built at the first call, which both benchmarks make during set-up, and kept to the program's
	// end; Bullet's mesh reads these arrays in place.
	static Layout l;
	return l;
}

// Counts the blocks the physics layer asks for while its foundation is the
// current one; the blocks come from the foundation it stands in for.
struct CountingAllocator final : px::AllocatorCallback {
	explicit CountingAllocator(px::AllocatorCallback& real) : real(real) {}
	void* allocate(size_t size, const char* type_name, const char* file, int line) override
	{
		// Counts calls, not bytes. Blocks pass through unchanged, so one handed out before the
		// counting began can be freed during it, and the other way round.
		++blocks;
		return real.allocate(size, type_name, file, line);
	}
	void deallocate(void* p) override { real.deallocate(p); }
	px::AllocatorCallback& real;
	long blocks = 0;
};

// The heading turns 0.01 radians a round while the step is 0.05, which makes a circle of radius
// 0.05 / 0.01 = 5 m, closed after about 628 rounds. The controller's number, in radians, is its
// starting angle.
px::Vec3 walk(int controller, int round)
{
	const float a = 0.01f * float(round) + float(controller);
	return {STEP * std::cos(a), STEP * std::sin(a), -FALL};
}

void move_ours(benchmark::State& state)
{
	const int n = int(state.range(0));
	bench::KitServices kit;
	PhysicsWorld* world = kit.sdk.create_world(kit.drawer, PhysicsWorldSettings());
	px::Scene& scene = static_cast<PhysxPhysicsWorld*>(world)->scene();
	px::Physics& physics = scene.get_physics();
	px::Material* material = physics.create_material(0.5f, 0.5f, 0);
	const datagen::Bytes bytes = datagen::cooked_triangle_mesh(layout().vertices, layout().indices);
	px::TriangleMesh* mesh = physics.create_triangle_mesh(bytes.data(), bytes.size());
	std::vector<px::RigidActor*> actors;
	actors.push_back(physics.create_rigid_static(px::Transform()));
	actors.back()->create_shape(px::TriangleMeshGeometry(mesh), *material);
	for (const px::Vec3& b : layout().boxes) {
		actors.push_back(physics.create_rigid_static(px::Transform(b)));
		actors.back()->create_shape(px::BoxGeometry(0.5f, 0.5f, 0.5f), *material);
	}
	for (px::RigidActor* a : actors)
		scene.add_actor(*a);

	// Radius 0.45, height 1.0 and step height 0.3 are repeated as plain numbers for Bullet's
	// capsule and controller; change both sides together, or they time different walkers.
	cct::ControllerParameters cc;
	cc.up_direction = px::Vec3(0, 0, 1);
	cc.radius = 0.45f;
	cc.height = 1.0f;
	cc.auto_step_height = 0.3f;
	std::vector<std::unique_ptr<cct::SceneCache>> caches;
	std::vector<cct::MoveCache> move_caches(n);
	std::vector<px::Vec3> feet = layout().starts(n);
	for (int k = 0; k < n; ++k)
		caches.push_back(std::make_unique<cct::SceneCache>());
	Array<cct::Hit> hits(memory_globals::default_allocator());
	const cct::UserObstacles none;
	int round = 0;
	long moves = 0, rebuilds = 0, standing = 0, allocations = 0;
	px::Foundation& foundation = *px::detail::current_foundation();
	CountingAllocator counting(foundation.get_allocator_callback());
	px::Foundation counted(counting, foundation.get_error_callback());
	// Swapped in only now, so that set-up is not counted. The real foundation must be current
	// again before this function ends, because the counting one is a local.
	px::detail::set_current_foundation(&counted);
	for (auto _ : state) {
		for (int r = 0; r < ROUNDS_PER_ITERATION; ++r, ++round)
			for (int k = 0; k < n; ++k) {
				hits.clear();
				// Copied before the move, since the move may replace the bounds it is compared
				// with.
				const px::Bounds3 before = caches[k]->bounds;
				const long blocks = counting.blocks;
				const cct::ControllerMoveResult result =
				    cct::move(cc, *caches[k], move_caches[k], &scene, none, feet[k], walk(k, round), hits);
				// The next move starts where this one ended, so the walk goes on across rounds and
				// iterations.
				feet[k] = result.position;
				standing += result.down_walkable;
				const bool rebuilt =
				    !(caches[k]->bounds.minimum == before.minimum && caches[k]->bounds.maximum == before.maximum);
				rebuilds += rebuilt;
				// Blocks taken by a move that changed its cached bounds are left out, so the
				// counter shows only what a move costs while its region holds.
				if (!rebuilt)
					allocations += counting.blocks - blocks;
				++moves;
			}
	}
	px::detail::set_current_foundation(&foundation);
	state.counters["allocations_outside_rebuilds"] = double(allocations);
	state.counters["us_per_move"] = benchmark::Counter(double(moves), benchmark::Counter::kIsRate | benchmark::Counter::kInvert) ;
	state.counters["static_rebuilds_per_1000_moves"] = 1000.0 * double(rebuilds) / double(moves);
	state.counters["standing"] = double(standing) / double(moves);
	// Taken down in the reverse of the order of set-up: caches, actors, the mesh and material
	// their shapes use, and last the world.
	caches.clear();
	for (px::RigidActor* a : actors)
		a->release();
	mesh->release();
	material->release();
	kit.sdk.release_world(world);
}

void move_bullet(benchmark::State& state)
{
	const int n = int(state.range(0));
	btDefaultCollisionConfiguration configuration;
	btCollisionDispatcher dispatcher(&configuration);
	btDbvtBroadphase broadphase;
	btGhostPairCallback ghost_pairs;
	// Without this callback the ghost objects never learn what they overlap, and the controllers,
	// which sweep against their ghost's overlaps, would find no ground.
	broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghost_pairs);
	btSequentialImpulseConstraintSolver solver;
	btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
	world.setGravity(btVector3(0, 0, 0));

	// Bullet keeps pointers and strides instead of copying: three ints per triangle and one
	// CookedVertex per vertex. The const_cast compiles only while btScalar is the type of the
	// vertex's x.
	btTriangleIndexVertexArray triangles(int(layout().indices.size() / 3), const_cast<int*>(reinterpret_cast<const int*>(layout().indices.data())),
	                                     3 * sizeof(int), int(layout().vertices.size()),
	                                     const_cast<btScalar*>(&layout().vertices[0].x), sizeof(datagen::CookedVertex));
	btBvhTriangleMeshShape ground(&triangles, true);
	btCollisionObject ground_object;
	ground_object.setCollisionShape(&ground);
	world.addCollisionObject(&ground_object, btBroadphaseProxy::StaticFilter);
	btBoxShape box(btVector3(0.5f, 0.5f, 0.5f));
	std::vector<std::unique_ptr<btCollisionObject>> boxes;
	for (const px::Vec3& b : layout().boxes) {
		boxes.push_back(std::make_unique<btCollisionObject>());
		boxes.back()->setCollisionShape(&box);
		boxes.back()->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(b.x, b.y, b.z)));
		world.addCollisionObject(boxes.back().get(), btBroadphaseProxy::StaticFilter);
	}
	btCapsuleShapeZ capsule(0.45f, 1.0f);
	std::vector<std::unique_ptr<btPairCachingGhostObject>> ghosts;
	std::vector<std::unique_ptr<btKinematicCharacterController>> controllers;
	const std::vector<px::Vec3> feet = layout().starts(n);
	for (int k = 0; k < n; ++k) {
		ghosts.push_back(std::make_unique<btPairCachingGhostObject>());
		// Bullet places the capsule by its centre. Half its height is 0.5 + 0.45 = 0.95, so
		// raising it by 1.0 leaves its lower end 0.05 above the start point.
		ghosts.back()->setWorldTransform(
		    btTransform(btQuaternion::getIdentity(), btVector3(feet[k].x, feet[k].y, feet[k].z + 1.0f)));
		ghosts.back()->setCollisionShape(&capsule);
		ghosts.back()->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
		controllers.push_back(std::make_unique<btKinematicCharacterController>(ghosts.back().get(), &capsule, 0.3f,
		                                                                        btVector3(0, 0, 1)));
		// From rest, one step of 1/60 s under 0.02 * 60 * 60 = 72 falls 72 / 60 / 60 = 0.02, the
		// FALL that walk() gives our controllers.
		controllers.back()->setGravity(btVector3(0, 0, -FALL * 60 * 60));
		// The mask leaves out the character group, so controllers pass through one another, as
		// ours do, whose scene holds only the ground and boxes.
		world.addCollisionObject(ghosts.back().get(), btBroadphaseProxy::CharacterFilter,
		                         btBroadphaseProxy::StaticFilter | btBroadphaseProxy::DefaultFilter);
		world.addAction(controllers.back().get());
	}
	int round = 0;
	long moves = 0;
	for (auto _ : state) {
		for (int r = 0; r < ROUNDS_PER_ITERATION; ++r, ++round) {
			for (int k = 0; k < n; ++k) {
				const px::Vec3 w = walk(k, round);
				// Only the level part is passed on; the fall comes from the controller's own
				// gravity.
				controllers[k]->setWalkDirection(btVector3(w.x, w.y, 0));
			}
			// With 0 substeps Bullet takes exactly one step of the given length, so each call is
			// one move of every controller. The time includes the world's other work in that step.
			world.stepSimulation(1.0f / 60, 0);
			moves += n;
		}
	}
	state.counters["us_per_move"] = benchmark::Counter(double(moves), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	long standing = 0;
	for (int k = 0; k < n; ++k)
		standing += controllers[k]->onGround();
	// One sample per controller, so with a single controller this is either 0 or 1.
	state.counters["standing"] = double(standing) / double(n);
	// These objects are declared after the world and so are destroyed before it; left registered,
	// they would be dangling pointers when the world cleans up.
	for (int k = 0; k < n; ++k) {
		world.removeAction(controllers[k].get());
		world.removeCollisionObject(ghosts[k].get());
	}
	for (auto& b : boxes)
		world.removeCollisionObject(b.get());
	world.removeCollisionObject(&ground_object);
}

void print_ratios(const bench::RatioReporter& reporter)
{
	printf("\nTime, ours / Bullet (below 1: ours faster)\n");
	// The names are the function and its Arg, as in move_ours/100. A row that the command line
	// left out prints 0.00.
	for (const char* n : {"1", "100", "1000"})
		printf("%s controllers, move / Bullet's kinematic character controller: %.2f\n", n,
		       reporter.ratio(std::string("move_ours/") + n, std::string("move_bullet/") + n));
}

}  // namespace

BENCHMARK(move_ours)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(move_bullet)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
	memory_globals::init();
	// Made after the memory system, whose debug allocator it is given, and deleted with the same
	// allocator once the ratios are printed.
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	const int result = bench::run_with_ratios(argc, argv, print_ratios);
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
	return result;
}
