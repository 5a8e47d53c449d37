// Vector3 operations from Lua: the engine's temporary values (a ring slot and a
// light userdata per result) against the plain binding a user would write
// otherwise (a full userdata with a metatable per result, left to the
// collector), and for the operators c = (a + b) * 2 also against vectors as
// plain Lua tables. All run in the same interpreter with the JIT off, called the
// same way: batches of BATCH operations per top-level call, as a frame's update
// would make them; time and bytes asked of the allocator per operation.

#include "application/script/interface/if_math.h"
#include "application/script/lua_environment.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"

#include <benchmark/benchmark.h>
#include <luajit.h>

#include <cstdio>

using namespace kelvaron;

namespace {

constexpr int BATCH = 1000;

int temp_make(lua_State* L)
{
	LuaStack s(L);
	s.push_vector3(vector3(s.get_float(1), s.get_float(2), s.get_float(3)));
	return 1;
}

int temp_add(lua_State* L)
{
	LuaStack s(L);
	s.push_vector3(*s.get_vector3(1) + *s.get_vector3(2));
	return 1;
}

int temp_x(lua_State* L)
{
	LuaStack s(L);
	s.push_float(s.get_vector3(1)->x);
	return 1;
}

int plain_push(lua_State* L, const Vector3& v)
{
	Vector3* block = static_cast<Vector3*>(lua_newuserdata(L, sizeof(Vector3)));
	*block = v;
	luaL_getmetatable(L, "PlainVector3");
	lua_setmetatable(L, -2);
	return 1;
}

int plain_make(lua_State* L)
{
	return plain_push(L, vector3(static_cast<float>(luaL_checknumber(L, 1)), static_cast<float>(luaL_checknumber(L, 2)),
	                             static_cast<float>(luaL_checknumber(L, 3))));
}

int plain_add(lua_State* L)
{
	const Vector3* a = static_cast<const Vector3*>(luaL_checkudata(L, 1, "PlainVector3"));
	const Vector3* b = static_cast<const Vector3*>(luaL_checkudata(L, 2, "PlainVector3"));
	return plain_push(L, *a + *b);
}

int plain_multiply(lua_State* L)
{
	const Vector3* a = static_cast<const Vector3*>(luaL_checkudata(L, 1, "PlainVector3"));
	return plain_push(L, *a * static_cast<float>(luaL_checknumber(L, 2)));
}

int plain_x(lua_State* L)
{
	lua_pushnumber(L, static_cast<const Vector3*>(luaL_checkudata(L, 1, "PlainVector3"))->x);
	return 1;
}

const char* const SCRIPT = R"(
function temp_batch(n)
	local a = TempVector3.make(1, 2, 3)
	local b = TempVector3.make(0.5, 0.25, 0.125)
	local x = 0
	for i = 1, n do
		x = x + TempVector3.x(TempVector3.add(a, b))
	end
	return x
end
local function operators(a, b, n)
	local c
	for i = 1, n do
		c = (a + b) * 2
	end
	return c
end

function temp_operators(n) return operators(Vector3(1, 2, 3), Vector3(0.5, 0.25, 0.125), n) end

function plain_operators(n)
	return operators(PlainVector3.make(1, 2, 3), PlainVector3.make(0.5, 0.25, 0.125), n)
end

local TableVector3 = {}
TableVector3.__add = function(a, b)
	return setmetatable({x = a.x + b.x, y = a.y + b.y, z = a.z + b.z}, TableVector3)
end
TableVector3.__mul = function(a, s)
	return setmetatable({x = a.x * s, y = a.y * s, z = a.z * s}, TableVector3)
end
function table_operators(n)
	return operators(setmetatable({x = 1, y = 2, z = 3}, TableVector3),
	                 setmetatable({x = 0.5, y = 0.25, z = 0.125}, TableVector3), n)
end

function plain_batch(n)
	local a = PlainVector3.make(1, 2, 3)
	local b = PlainVector3.make(0.5, 0.25, 0.125)
	local x = 0
	for i = 1, n do
		x = x + PlainVector3.x(PlainVector3.add(a, b))
	end
	return x
end
)";

LuaEnvironment* make_environment()
{
	LuaEnvironment* env = memory_globals::default_allocator().make_new<LuaEnvironment>(LuaScriptSource());
	env->add_module_function("TempVector3", "make", &temp_make);
	env->add_module_function("TempVector3", "add", &temp_add);
	env->add_module_function("TempVector3", "x", &temp_x);
	env->add_module_function("PlainVector3", "make", &plain_make);
	env->add_module_function("PlainVector3", "add", &plain_add);
	env->add_module_function("PlainVector3", "x", &plain_x);
	env->add_module_function("PlainVector3", "__add", &plain_add);
	env->add_module_function("PlainVector3", "__mul", &plain_multiply);
	script_interface_math::load(*env);
	LuaStack r = env->do_string(SCRIPT, IGNORE_ERROR);
	if (r.error())
		fprintf(stderr, "%s\n", r.to_cstring(1));
	env->clear_stack();
	return env;
}

void run(benchmark::State& state, const char* function)
{
	LuaEnvironment* env = make_environment();
	// A first call outside the measurement: what is made once is made there.
	LuaStack warm = env->stack();
	warm.push_int(BATCH);
	env->call_global(function, IGNORE_ERROR, warm);
	env->clear_stack();
	// LuaJIT collects on its own here, so the plain binding pays for its garbage as it would in a game.
	unsigned allocs_before = env->frame_alloc_count();
	double bytes = 0.0;
	for (auto _ : state) {
		unsigned bytes_before = env->frame_alloc_bytes();
		LuaStack args = env->stack();
		args.push_int(BATCH);
		LuaStack r = env->call_global(function, IGNORE_ERROR, args);
		if (r.error())
			state.SkipWithError(r.to_cstring(1));
		env->clear_stack();
		bytes += env->frame_alloc_bytes() - bytes_before;
	}
	double ops = static_cast<double>(state.iterations()) * BATCH;
	state.SetItemsProcessed(static_cast<int64_t>(ops));
	state.counters["ns_per_op"] = benchmark::Counter(ops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	state.counters["allocs_per_op"] = static_cast<double>(env->frame_alloc_count() - allocs_before) / ops;
	state.counters["gc_bytes_per_op"] = bytes / ops;
	memory_globals::default_allocator().make_delete(env);
}

void BM_temp_vector3_add(benchmark::State& state) { run(state, "temp_batch"); }
void BM_full_userdata_vector3_add(benchmark::State& state) { run(state, "plain_batch"); }
void BM_temp_vector3_operators(benchmark::State& state) { run(state, "temp_operators"); }
void BM_table_vector3_operators(benchmark::State& state) { run(state, "table_operators"); }
void BM_full_userdata_vector3_operators(benchmark::State& state) { run(state, "plain_operators"); }

// The plain binding in a bare state on LuaJIT's own allocator (interpreter only),
// as a user would set it up without the engine: shows what the engine's
// counting allocator costs.
void BM_full_userdata_vector3_add_bare_state(benchmark::State& state)
{
	lua_State* L = luaL_newstate();
	luaL_openlibs(L);
	luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
	static const luaL_Reg functions[] = {{"make", &plain_make}, {"add", &plain_add}, {"x", &plain_x}, {nullptr, nullptr}};
	luaL_register(L, "PlainVector3", functions);
	lua_setfield(L, LUA_REGISTRYINDEX, "PlainVector3");
	luaL_dostring(L, SCRIPT);
	lua_settop(L, 0);
	for (auto _ : state) {
		lua_getglobal(L, "plain_batch");
		lua_pushinteger(L, BATCH);
		benchmark::DoNotOptimize(lua_pcall(L, 1, 1, 0));
		lua_settop(L, 0);
	}
	double ops = static_cast<double>(state.iterations()) * BATCH;
	state.SetItemsProcessed(static_cast<int64_t>(ops));
	state.counters["ns_per_op"] = benchmark::Counter(ops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	lua_close(L);
}

BENCHMARK(BM_temp_vector3_add);
BENCHMARK(BM_full_userdata_vector3_add);
BENCHMARK(BM_full_userdata_vector3_add_bare_state);
BENCHMARK(BM_temp_vector3_operators);
BENCHMARK(BM_table_vector3_operators);
BENCHMARK(BM_full_userdata_vector3_operators);

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nTime ratios (ours / theirs; below 1 means ours is faster); garbage per operation is gc_bytes_per_op above\n");
	printf("  add, temporaries / full userdata                   %6.2f\n",
	       r.ratio("BM_temp_vector3_add", "BM_full_userdata_vector3_add"));
	printf("  add, temporaries / full userdata in a bare state   %6.2f\n",
	       r.ratio("BM_temp_vector3_add", "BM_full_userdata_vector3_add_bare_state"));
	printf("  (a + b) * 2, temporaries / Lua tables              %6.2f\n",
	       r.ratio("BM_temp_vector3_operators", "BM_table_vector3_operators"));
	printf("  (a + b) * 2, temporaries / full userdata           %6.2f\n",
	       r.ratio("BM_temp_vector3_operators", "BM_full_userdata_vector3_operators"));
}

}  // namespace

// The memory system is built in main, as the program does.
int main(int argc, char** argv)
{
	memory_globals::init();
	benchmark::Initialize(&argc, argv);
	bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	print_ratios(reporter);
	benchmark::Shutdown();
	memory_globals::shutdown();
	return 0;
}
