// The cost of the Level module's bindings from Lua, in the started
// application's own Lua state, against the same loops over the C++ calls a
// native caller would make:
//
// - level_units_binding: Level.units of a level of 10k units (a new table of
//   10k unit references); level_units_native: the same walk of the level's
//   unit slots into an array of unit references; lua_table_floor: a bare
//   lua_CFunction that only fills a table of 10k light userdata, the floor
//   under any binding that hands a level's units to Lua as one table.
// - next_random_point_binding: 100k Level.next_random_point_inside_volume
//   calls, each seed fed back, in top-level calls of BATCH as frames make
//   them (each returned point is one of a frame's temporary vectors);
//   next_random_point_native: 100k draws of a volume and a point with the same
//   generator, after the same name lookup.

#include "application/application.h"
#include "application/level/level.h"
#include "application/level/level_volume.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/booted_lua_program.h"
#include "benchmarks/lua_game_data.h"
#include "foundation/collection/array.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kelvaron;

namespace {

constexpr unsigned UNITS = 10000;
constexpr int POINTS = 100000;
constexpr int BATCH = 1000;

std::string data_directory;

const char* const BOOT = R"(
function init() end
function update(dt) end
function render() end
function shutdown() end
)";

const char* const SCRIPT = R"(
w = Application.new_world()
l = World.load_level(w, 'levels/field')
function units_binding() return #Level.units(l) end
function table_floor() return #bare_table(10000) end
seed = 1
function points_binding(n)
	local s = seed
	for i = 1, n do s = Level.next_random_point_inside_volume(l, 'zone', s) end
	seed = s
end
)";

std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

void build_data()
{
	datagen::UnitResourceDesc pebble;
	pebble.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	datagen::LevelRecord field;
	for (unsigned i = 0; i < UNITS; ++i) {
		datagen::LevelUnitRecord u;
		u.id = i + 1;
		u.type = datagen::id64("units/pebble");
		u.pos = {2.0f * float(i % 100), 2.0f * float(i / 100), 0.0f};
		field.units.push_back(u);
	}
	for (float x : {0.0f, 10.0f}) {
		datagen::LevelVolumeRecord v;
		v.name = datagen::id32("zone");
		v.tm[12] = x;
		v.points = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
		v.cap_triangles = {{0, 1, 2}, {0, 2, 3}};
		field.volumes.push_back(v);
	}
	const std::string material = text(datagen::material_resource({}));
	data_directory = bench::write_lua_game("lua_level_module_benchmark",
	                                       "unit units/pebble\nlevel levels/field\n"
	                                       "material core/editor_slave/prototype\nmaterial core/editor_slave/volume\n",
	                                       BOOT,
	                                       {
	                                           {"units/pebble.unit", text(datagen::unit_resource(pebble))},
	                                           {"levels/field.level", text(datagen::level_blob(field))},
	                                           {"core/editor_slave/prototype.material", material},
	                                           {"core/editor_slave/volume.material", material},
	                                       });
}

int bare_table(lua_State* L)
{
	const int n = static_cast<int>(lua_tointeger(L, 1));
	lua_createtable(L, n, 0);
	for (int i = 0; i < n; ++i) {
		lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(i) * 4u + 1u));
		lua_rawseti(L, -2, i + 1);
	}
	return 1;
}

struct Program : bench::BootedLuaProgram {
	Program() : BootedLuaProgram(data_directory + "/loose", SCRIPT, {{"bare_table", &bare_table}})
	{
		World* w = first_world();
		level = w && w->num_levels() ? w->level(0) : nullptr;
	}
	Level* level = nullptr;
};

void level_units_binding(benchmark::State& state)
{
	Program p;
	for (auto _ : state)
		if (!p.call("units_binding", 0))
			state.SkipWithError("units_binding");
	state.SetItemsProcessed(state.iterations() * UNITS);
}

void level_units_native(benchmark::State& state)
{
	Program p;
	if (!p.level) {
		state.SkipWithError("no level");
		return;
	}
	Array<UnitReference> units(memory_globals::default_allocator());
	for (auto _ : state) {
		units.clear();
		for (unsigned i = 0; i < p.level->num_unit_indices(); ++i)
			if (Unit* u = p.level->unit_by_index(i))
				units.push_back(u->reference());
		benchmark::DoNotOptimize(units.begin());
	}
	state.SetItemsProcessed(state.iterations() * UNITS);
}

void lua_table_floor(benchmark::State& state)
{
	Program p;
	for (auto _ : state)
		if (!p.call("table_floor", 0))
			state.SkipWithError("table_floor");
	state.SetItemsProcessed(state.iterations() * UNITS);
}

void next_random_point_binding(benchmark::State& state)
{
	Program p;
	for (auto _ : state)
		for (int b = 0; b < POINTS / BATCH; ++b)
			if (!p.call("points_binding", BATCH))
				state.SkipWithError("points_binding");
	state.SetItemsProcessed(state.iterations() * POINTS);
}

void next_random_point_native(benchmark::State& state)
{
	Program p;
	if (!p.level) {
		state.SkipWithError("no level");
		return;
	}
	for (auto _ : state) {
		Random gen(1);
		Vector3 sum = vector3(0, 0, 0);
		for (int i = 0; i < POINTS; ++i) {
			TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
			Array<const LevelVolume*> volumes(ta);
			p.level->volumes(IdString32("zone"), volumes);
			const unsigned pick = static_cast<unsigned>((uint64_t(volumes.size()) * gen.next()) >> 32);
			sum = sum + level_volume::random_point(*volumes[pick], p.level->pose(), gen);
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * POINTS);
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nTime, the binding / C++ (below 1: the binding faster)\n");
	printf("Level.units / C++ loop: %.2f (goal: within 2); the bare table alone / C++ loop: %.2f\n",
	       r.ratio("level_units_binding", "level_units_native"), r.ratio("lua_table_floor", "level_units_native"));
	printf("Level.next_random_point_inside_volume / C++ loop: %.2f (goal: within 2)\n",
	       r.ratio("next_random_point_binding", "next_random_point_native"));
}

}  // namespace

BENCHMARK(level_units_binding)->Unit(benchmark::kMicrosecond);
BENCHMARK(level_units_native)->Unit(benchmark::kMicrosecond);
BENCHMARK(lua_table_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(next_random_point_binding)->Unit(benchmark::kMillisecond);
BENCHMARK(next_random_point_native)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
	return bench::run_booting_the_application(argc, argv, build_data, data_directory, print_ratios);
}
