// The physics queries from Lua, in the started application's own Lua state,
// against Bullet's collision world on the same scene (a 200 x 200 m floor and
// 100 cubes of side 1 on a 10 x 10 grid, 2 m apart):
//
// - raycast_binding: 10k Raycast.cast calls of one "closest" Raycast object
//   straight down from 10 m, over the cubes in turn, then the World.update
//   that answers them to the script's callback (which adds up the distances);
//   update_binding: that World.update alone, with no casts to answer.
//   raycast_bullet: 10k btCollisionWorld::rayTest calls of the same rays with
//   a ClosestRayResultCallback, adding up the distances.
// - sphere_sweep_binding: 10k PhysicsWorld.linear_sphere_sweep calls of a
//   0.25 m sphere down onto the cubes, one hit each; sphere_sweep_bullet: 10k
//   btCollisionWorld::convexSweepTest calls of the same sweeps with a
//   ClosestConvexResultCallback.

#include "application/application.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/lua_game_data.h"
#include "benchmarks/booted_lua_program.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/unit_resource_writer.h"

#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

constexpr int CALLS = 10000;
constexpr int GRID = 10;
constexpr float SPACING = 2.0f;
constexpr float FROM = 10.0f;
constexpr float LENGTH = 20.0f;

std::string data_directory;

const char* const BOOT = R"(
function init() end
function update(dt) end
function render() end
function shutdown() end
)";

const char* const SCRIPT = R"(
w = Application.new_world()
pw = World.physics_world(w)
World.spawn_unit(w, 'units/floor', Vector3(0, 0, -0.5))
for i = 0, 9 do for j = 0, 9 do World.spawn_unit(w, 'units/cube', Vector3(i * 2, j * 2, 0.5)) end end
World.update(w, 1 / 30)
sum = 0
ray = PhysicsWorld.make_raycast(pw, function(hit, position, distance) if hit then sum = sum + distance end end)
function casts(n)
	local down = Vector3(0, 0, -1)
	for i = 1, n do
		local k = i % 100
		Raycast.cast(ray, Vector3((k % 10) * 2, math.floor(k / 10) * 2, 10), down, 20)
	end
	World.update(w, 1 / 30)
end
function updates(n) World.update(w, 1 / 30) end
function sweeps(n)
	local total = 0
	for i = 1, n do
		local k = i % 100
		local x, y = (k % 10) * 2, math.floor(k / 10) * 2
		local hits = PhysicsWorld.linear_sphere_sweep(pw, Vector3(x, y, 10), Vector3(x, y, -10), 0.25, 1)
		if hits then total = total + hits[1].distance end
	end
	return total
end
)";

std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

std::string box_unit(const char* templ, std::array<float, 3> half)
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	d.actors = {datagen::actor_record_on("body", "root", templ, true, {datagen::box_shape(half)})};
	return text(datagen::unit_resource(d));
}

void build_data()
{
	data_directory = bench::write_lua_game("lua_physics_benchmark", "unit units/floor\nunit units/cube\n", BOOT,
	                                       {
	                                           {"units/floor.unit", box_unit("static", {100, 100, 0.5f})},
	                                           {"units/cube.unit", box_unit("static", {0.5f, 0.5f, 0.5f})},
	                                       });
}

void raycast_binding(benchmark::State& state)
{
	bench::BootedLuaProgram p(data_directory + "/loose", SCRIPT);
	for (auto _ : state)
		if (!p.call("casts", CALLS))
			state.SkipWithError("casts");
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void update_binding(benchmark::State& state)
{
	bench::BootedLuaProgram p(data_directory + "/loose", SCRIPT);
	for (auto _ : state)
		if (!p.call("updates", CALLS))
			state.SkipWithError("updates");
}

void sphere_sweep_binding(benchmark::State& state)
{
	bench::BootedLuaProgram p(data_directory + "/loose", SCRIPT);
	for (auto _ : state)
		if (!p.call("sweeps", CALLS))
			state.SkipWithError("sweeps");
	state.SetItemsProcessed(state.iterations() * CALLS);
}

// The same scene in a Bullet collision world.
struct BulletScene {
	BulletScene() : dispatcher(&configuration), world(&dispatcher, &broadphase, &configuration)
	{
		add(btVector3(100, 100, 0.5f), btVector3(0, 0, -0.5f));
		for (int i = 0; i < GRID; ++i)
			for (int j = 0; j < GRID; ++j)
				add(btVector3(0.5f, 0.5f, 0.5f), btVector3(i * SPACING, j * SPACING, 0.5f));
		world.updateAabbs();
	}
	~BulletScene()
	{
		for (auto& o : objects)
			world.removeCollisionObject(o.get());
	}
	void add(const btVector3& half, const btVector3& at)
	{
		shapes.push_back(std::make_unique<btBoxShape>(half));
		objects.push_back(std::make_unique<btCollisionObject>());
		objects.back()->setCollisionShape(shapes.back().get());
		objects.back()->setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
		world.addCollisionObject(objects.back().get());
	}
	static btVector3 above(int i)
	{
		const int k = i % (GRID * GRID);
		return btVector3((k % GRID) * SPACING, (k / GRID) * SPACING, FROM);
	}
	btDefaultCollisionConfiguration configuration;
	btCollisionDispatcher dispatcher;
	btDbvtBroadphase broadphase;
	btCollisionWorld world;
	std::vector<std::unique_ptr<btBoxShape>> shapes;
	std::vector<std::unique_ptr<btCollisionObject>> objects;
};

void raycast_bullet(benchmark::State& state)
{
	BulletScene s;
	for (auto _ : state) {
		float sum = 0;
		for (int i = 1; i <= CALLS; ++i) {
			const btVector3 from = BulletScene::above(i), to = from - btVector3(0, 0, LENGTH);
			btCollisionWorld::ClosestRayResultCallback hit(from, to);
			s.world.rayTest(from, to, hit);
			if (hit.hasHit())
				sum += hit.m_closestHitFraction * LENGTH;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void sphere_sweep_bullet(benchmark::State& state)
{
	BulletScene s;
	btSphereShape sphere(0.25f);
	for (auto _ : state) {
		float sum = 0;
		for (int i = 1; i <= CALLS; ++i) {
			const btVector3 from = BulletScene::above(i), to = from - btVector3(0, 0, 2 * FROM);
			btCollisionWorld::ClosestConvexResultCallback hit(from, to);
			s.world.convexSweepTest(&sphere, btTransform(btQuaternion::getIdentity(), from),
			                        btTransform(btQuaternion::getIdentity(), to), hit);
			if (hit.hasHit())
				sum += hit.m_closestHitFraction * 2 * FROM;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * CALLS);
}

// Standard output is dropped while the application runs: the ratios go where the reporter writes.
void print_ratios(const bench::RatioReporter& r)
{
	const double rays = r.time("raycast_binding/iterations:30"), update = r.time("update_binding/iterations:30");
	const double bullet = r.time("raycast_bullet");
	fprintf(stderr, "\nTime, ours / Bullet (below 1: ours faster)\n");
	fprintf(stderr, "10k Raycast.cast with their callbacks and World.update / Bullet rayTest: %.2f (goal: within 2)\n",
	        bullet > 0 ? rays / bullet : 0.0);
	fprintf(stderr, "the same less the World.update alone / Bullet rayTest: %.2f\n",
	        bullet > 0 ? (rays - update) / bullet : 0.0);
	fprintf(stderr, "10k PhysicsWorld.linear_sphere_sweep / Bullet convexSweepTest: %.2f\n",
	        r.ratio("sphere_sweep_binding", "sphere_sweep_bullet"));
}

}  // namespace

// A world updated outside the application's frame keeps what it hands the
// renderer, which no frame takes: the updates are held to a few dozen.
BENCHMARK(raycast_binding)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(update_binding)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(raycast_bullet)->Unit(benchmark::kMillisecond);
BENCHMARK(sphere_sweep_binding)->Unit(benchmark::kMillisecond);
BENCHMARK(sphere_sweep_bullet)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
	return bench::run_booting_the_application(argc, argv, build_data, data_directory, print_ratios);
}
