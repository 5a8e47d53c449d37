// Events through flow graphs against the same logic in Lua on our host (the
// interpreter, JIT off, as a game runs it): a chain of 1000 nodes each passing
// the event to the next, ending in a counter, and a counter whose input is the
// end of a chain of 100 value nodes asked for their outputs. Items are the
// nodes an event passes; the heap's bytes in use before and after the loop
// show what an event leaves allocated (the dispatcher makes no allocation call).

#include "application/flow/flow.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/flow_writer.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <luajit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

using namespace kelvaron;
using datagen::FlowPayload;

namespace flow_benchmark_internal {

constexpr unsigned CHAIN = 1000;
constexpr unsigned QUERIES = 100;

// Relay nodes 0..CHAIN-2, each enabled, passing on to the next; the last node counts.
datagen::Bytes chain_flow()
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t enabled = image.u32(1), one = image.f32(1), count = image.f32(0);
	for (unsigned i = 0; i + 1 < CHAIN; ++i)
		f.nodes.push_back({20, {}, FlowPayload().u32(enabled).out({{static_cast<uint16_t>(i + 1), 0}})});
	f.nodes.push_back({31, {}, FlowPayload().f32(0).u32(one).u32(count).out({})});
	f.image = image.bytes;
	return datagen::flow_blob(f);
}

// Plus nodes 0..QUERIES-1, each adding 1 to the one before (asked first); a
// counter adds the last one's value.
datagen::Bytes query_flow()
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t one = image.f32(1);
	uint32_t previous = image.f32(0);
	for (unsigned i = 0; i < QUERIES; ++i) {
		const uint32_t out = image.f32(0);
		datagen::FlowOutList query;
		if (i)
			query = {{static_cast<uint16_t>(i - 1), datagen::FLOW_QUERY}};
		f.nodes.push_back({54, query, FlowPayload().u32(previous).u32(one).u32(out)});
		previous = out;
	}
	const uint32_t count = image.f32(0);
	f.nodes.push_back({31, {{static_cast<uint16_t>(QUERIES - 1), datagen::FLOW_QUERY}}, FlowPayload().f32(0).u32(previous).u32(count).out({})});
	f.image = image.bytes;
	return datagen::flow_blob(f);
}

void run_flow(benchmark::State& state, const datagen::Bytes& blob, unsigned node, unsigned nodes_per_event)
{
	const FlowResource* fr = reinterpret_cast<const FlowResource*>(blob.data());
	if (const char* error = flow_resource::check(blob.data(), blob.size())) {
		state.SkipWithError(error);
		return;
	}
	FlowDynamicData dd(memory_globals::default_allocator());
	dd.resize(fr->dynamic_data_size);
	memcpy(dd.begin(), flow_dynamic_data(*fr), fr->dynamic_data_size);
	flow::TriggerContext tc;
	tc.flow = fr;
	tc.dynamic_data = dd.begin();
	const size_t before = mallinfo2().uordblks;
	for (auto _ : state)
		flow::trigger_in_event(tc, make_flow_event(static_cast<unsigned short>(node), 0));
	const size_t after = mallinfo2().uordblks;
	const double events = static_cast<double>(state.iterations());
	state.SetItemsProcessed(static_cast<int64_t>(events * nodes_per_event));
	state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
	state.counters["heap_bytes_per_event"] = (static_cast<double>(after) - static_cast<double>(before)) / events;
}

void BM_flow_chain_1000(benchmark::State& state) { run_flow(state, chain_flow(), 0, CHAIN); }
void BM_flow_query_chain_100(benchmark::State& state) { run_flow(state, query_flow(), QUERIES, QUERIES + 1); }

const char* const LUA_LOGIC = R"(
local count = 0
local chain = {}
for i = 1, 999 do
	local enabled = true
	chain[i] = function() if enabled then return chain[i + 1]() end end
end
chain[1000] = function() count = count + 1 end
function chain_event() chain[1]() end

local value = {}
value[1] = function() return 0 + 1 end
for i = 2, 100 do
	value[i] = function() return value[i - 1]() + 1 end
end
local total = 0
function query_event() total = total + value[100]() end
)";

void run_lua(benchmark::State& state, const char* function, unsigned nodes_per_event)
{
	lua_State* L = luaL_newstate();
	luaL_openlibs(L);
	luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
	if (luaL_dostring(L, LUA_LOGIC) != 0) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_close(L);
		return;
	}
	lua_getglobal(L, function);
	const int f = lua_gettop(L);
	for (auto _ : state) {
		lua_pushvalue(L, f);
		lua_call(L, 0, 0);
	}
	const double events = static_cast<double>(state.iterations());
	state.SetItemsProcessed(static_cast<int64_t>(events * nodes_per_event));
	state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
	lua_close(L);
}

void BM_lua_chain_1000(benchmark::State& state) { run_lua(state, "chain_event", CHAIN); }
void BM_lua_query_chain_100(benchmark::State& state) { run_lua(state, "query_event", QUERIES + 1); }

}  // namespace flow_benchmark_internal

using namespace flow_benchmark_internal;

BENCHMARK(BM_flow_chain_1000);
BENCHMARK(BM_lua_chain_1000);
BENCHMARK(BM_flow_query_chain_100);
BENCHMARK(BM_lua_query_chain_100);

// The memory system is built in main, as the program does.
int main(int argc, char** argv)
{
	memory_globals::init();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	memory_globals::shutdown();
	return 0;
}
