// The Lua math modules. In the interpreter (the JIT is off, as in the engine),
// c = (a + b) * 2 three ways: the engine's temporaries through the Vector3
// operators, vectors as plain Lua tables with a metatable, and a binding that
// makes one full userdata per result; time and garbage per operation. Then the
// native kernels behind the modules against glm: quaternion slerp, matrix
// product and inverse.

#include "application/script/interface/if_math.h"
#include "application/script/interface/lua_math_kernels.h"
#include "application/script/lua_environment.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/memory/memory_globals.h"

#include <benchmark/benchmark.h>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Operations per top-level call, as a frame's update would make them: each makes
// two temporaries, well below the live limit.
constexpr int BATCH = 1000;

int userdata_push(lua_State* L, const Vector3& v)
{
	Vector3* block = static_cast<Vector3*>(lua_newuserdata(L, sizeof(Vector3)));
	*block = v;
	luaL_getmetatable(L, "UserdataVector3");
	lua_setmetatable(L, -2);
	return 1;
}

int userdata_make(lua_State* L)
{
	return userdata_push(L, vector3(static_cast<float>(luaL_checknumber(L, 1)), static_cast<float>(luaL_checknumber(L, 2)),
	                                static_cast<float>(luaL_checknumber(L, 3))));
}

int userdata_add(lua_State* L)
{
	const Vector3* a = static_cast<const Vector3*>(luaL_checkudata(L, 1, "UserdataVector3"));
	const Vector3* b = static_cast<const Vector3*>(luaL_checkudata(L, 2, "UserdataVector3"));
	return userdata_push(L, *a + *b);
}

int userdata_multiply(lua_State* L)
{
	const Vector3* a = static_cast<const Vector3*>(luaL_checkudata(L, 1, "UserdataVector3"));
	return userdata_push(L, *a * static_cast<float>(luaL_checknumber(L, 2)));
}

const char* const SCRIPT = R"(
function temp_batch(n)
	local a = Vector3(1, 2, 3)
	local b = Vector3(0.5, 0.25, 0.125)
	local c
	for i = 1, n do
		c = (a + b) * 2
	end
	return c
end

local TableVector3 = {}
TableVector3.__index = TableVector3
TableVector3.__add = function(a, b)
	return setmetatable({x = a.x + b.x, y = a.y + b.y, z = a.z + b.z}, TableVector3)
end
TableVector3.__mul = function(a, s)
	return setmetatable({x = a.x * s, y = a.y * s, z = a.z * s}, TableVector3)
end
function table_batch(n)
	local a = setmetatable({x = 1, y = 2, z = 3}, TableVector3)
	local b = setmetatable({x = 0.5, y = 0.25, z = 0.125}, TableVector3)
	local c
	for i = 1, n do
		c = (a + b) * 2
	end
	return c
end

function userdata_batch(n)
	local a = UserdataVector3.make(1, 2, 3)
	local b = UserdataVector3.make(0.5, 0.25, 0.125)
	local c
	for i = 1, n do
		c = (a + b) * 2
	end
	return c
end
)";

LuaEnvironment* make_environment()
{
	LuaEnvironment* env = memory_globals::default_allocator().make_new<LuaEnvironment>(LuaScriptSource());
	script_interface_math::load(*env);
	env->add_module_function("UserdataVector3", "make", &userdata_make);
	env->add_module_function("UserdataVector3", "__add", &userdata_add);
	env->add_module_function("UserdataVector3", "__mul", &userdata_multiply);
	LuaStack r = env->do_string(SCRIPT, IGNORE_ERROR);
	if (r.error())
		fprintf(stderr, "%s\n", r.to_cstring(1));
	env->clear_stack();
	return env;
}

void run(benchmark::State& state, const char* function)
{
	LuaEnvironment* env = make_environment();
	// A first frame outside the measurement: tables and strings made once.
	LuaStack warm = env->stack();
	warm.push_int(BATCH);
	env->call_global(function, IGNORE_ERROR, warm);
	env->clear_stack();
	// The collector runs as LuaJIT paces it, so garbage is paid for where it is
	// made. Bytes Lua asks its allocator for are counted per call.
	double garbage = 0.0;
	for (auto _ : state) {
		unsigned before = env->frame_alloc_bytes();
		LuaStack args = env->stack();
		args.push_int(BATCH);
		LuaStack r = env->call_global(function, IGNORE_ERROR, args);
		if (r.error())
			state.SkipWithError(r.to_cstring(1));
		env->clear_stack();
		garbage += env->frame_alloc_bytes() - before;
	}
	double ops = static_cast<double>(state.iterations()) * BATCH;
	state.SetItemsProcessed(static_cast<int64_t>(ops));
	state.counters["ns_per_op"] = benchmark::Counter(ops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	state.counters["gc_bytes_per_op"] = garbage / ops;
	memory_globals::default_allocator().make_delete(env);
}

void lua_temporaries(benchmark::State& state) { run(state, "temp_batch"); }
void lua_tables(benchmark::State& state) { run(state, "table_batch"); }
void lua_full_userdata(benchmark::State& state) { run(state, "userdata_batch"); }

BENCHMARK(lua_temporaries);
BENCHMARK(lua_tables);
BENCHMARK(lua_full_userdata);

// Native kernels.

constexpr int COUNT = 4096;

std::mt19937& generator()
{
	static std::mt19937 g(7);
	return g;
}
float uniform() { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(generator()); }

const std::vector<Quaternion>& rotations()
{
	static std::vector<Quaternion> q = [] {
		std::vector<Quaternion> r(COUNT);
		for (Quaternion& x : r)
			x = normalize(Quaternion{uniform(), uniform(), uniform(), uniform()});
		return r;
	}();
	return q;
}

const std::vector<Matrix4x4>& poses()
{
	static std::vector<Matrix4x4> m = [] {
		std::vector<Matrix4x4> r(COUNT);
		for (Matrix4x4& x : r) {
			x = matrix4x4(rotations()[&x - r.data()], {uniform() * 10, uniform() * 10, uniform() * 10});
			set_scale(x, {1.0f + uniform() * 0.5f, 1.0f + uniform() * 0.5f, 1.0f + uniform() * 0.5f});
		}
		return r;
	}();
	return m;
}

glm::mat4 to_glm(const Matrix4x4& m)
{
	// glm is column-major with column vectors: the same memory holds the
	// column-vector form of a row-vector pose.
	glm::mat4 g;
	memcpy(&g[0][0], m.v, sizeof(m.v));
	return g;
}

void slerp_ours(benchmark::State& state)
{
	const std::vector<Quaternion>& q = rotations();
	size_t i = 0;
	for (auto _ : state) {
		Quaternion r = lua_math_kernels::slerp(q[i & (COUNT - 1)], q[(i + 1) & (COUNT - 1)], 0.3f);
		benchmark::DoNotOptimize(r);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}

void slerp_glm(benchmark::State& state)
{
	std::vector<glm::quat> q;
	for (const Quaternion& x : rotations())
		q.push_back(glm::quat(x.w, x.x, x.y, x.z));
	size_t i = 0;
	for (auto _ : state) {
		// glm's slerp takes the short way too.
		glm::quat r = glm::slerp(q[i & (COUNT - 1)], q[(i + 1) & (COUNT - 1)], 0.3f);
		benchmark::DoNotOptimize(r);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}

void multiply_ours(benchmark::State& state)
{
	const std::vector<Matrix4x4>& m = poses();
	size_t i = 0;
	for (auto _ : state) {
		Matrix4x4 r = m[i & (COUNT - 1)] * m[(i + 1) & (COUNT - 1)];
		benchmark::DoNotOptimize(r);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}

void multiply_glm(benchmark::State& state)
{
	std::vector<glm::mat4> m;
	for (const Matrix4x4& x : poses())
		m.push_back(to_glm(x));
	size_t i = 0;
	for (auto _ : state) {
		// Column-vector order: the glm form of ours a * b is b * a.
		glm::mat4 r = m[(i + 1) & (COUNT - 1)] * m[i & (COUNT - 1)];
		benchmark::DoNotOptimize(r);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}

void inverse_ours(benchmark::State& state)
{
	const std::vector<Matrix4x4>& m = poses();
	size_t i = 0;
	for (auto _ : state) {
		Matrix4x4 r = inverse(m[i & (COUNT - 1)]);
		benchmark::DoNotOptimize(r);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}

void inverse_glm(benchmark::State& state)
{
	std::vector<glm::mat4> m;
	for (const Matrix4x4& x : poses())
		m.push_back(to_glm(x));
	size_t i = 0;
	for (auto _ : state) {
		glm::mat4 r = glm::inverse(m[i & (COUNT - 1)]);
		benchmark::DoNotOptimize(r);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}

BENCHMARK(slerp_ours);
BENCHMARK(slerp_glm);
BENCHMARK(multiply_ours);
BENCHMARK(multiply_glm);
BENCHMARK(inverse_ours);
BENCHMARK(inverse_glm);

// Prints each of ours as a ratio of the time of what it is held against.
class RatioReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run>& runs) override
	{
		// With repetitions the medians stand for each benchmark.
		for (const Run& r : runs) {
			if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
				continue;
			const std::string name = r.run_name.function_name;
			_times[name] = r.GetAdjustedRealTime();
			auto it = r.counters.find("gc_bytes_per_op");
			if (it != r.counters.end())
				_garbage[name] = it->second.value;
		}
		ConsoleReporter::ReportRuns(runs);
	}
	void Finalize() override
	{
		ConsoleReporter::Finalize();
		printf("\ntime of ours / time of theirs (below 1: ours is faster)\n");
		ratio("lua_temporaries", "lua_tables");
		ratio("lua_temporaries", "lua_full_userdata");
		for (const char* name : {"lua_temporaries", "lua_tables", "lua_full_userdata"})
			if (_garbage.count(name))
				printf("  %-18s %.1f GC bytes per operation\n", name, _garbage[name]);
		ratio("slerp_ours", "slerp_glm");
		ratio("multiply_ours", "multiply_glm");
		ratio("inverse_ours", "inverse_glm");
	}

private:
	void ratio(const char* ours, const char* theirs)
	{
		if (_times.count(ours) && _times.count(theirs) && _times[theirs] > 0)
			printf("  %-18s / %-18s %6.2f\n", ours, theirs, _times[ours] / _times[theirs]);
	}

	std::map<std::string, double> _times;
	std::map<std::string, double> _garbage;
};

}  // namespace

// The memory system is built in main, as the program does.
int main(int argc, char** argv)
{
	memory_globals::init();
	benchmark::Initialize(&argc, argv);
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	memory_globals::shutdown();
	return 0;
}
