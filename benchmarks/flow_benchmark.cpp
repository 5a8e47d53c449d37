// Events through flow graphs against the same logic in Lua on our host (the
// interpreter, JIT off, as a game runs it): a chain of 1000 nodes each passing
// the event to the next, ending in a counter, and a counter whose input is the
// end of a chain of 100 value nodes asked for their outputs. Items are the
// nodes an event passes. The floor rows of the chain of 1000 and of the query
// chain do, without the dispatcher, only what the graph's layout makes each
// node wait for. The ratios are printed at the end. Allocations an event
// makes are counted three ways: calls of the C library's allocator (this
// program wraps them), the engine's allocator's bytes in use before and
// after, and the global new, which the loop runs under the engine's
// new/delete assertion.

#include "application/flow/flow.h"
#include "application/flow/flow_nodes.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/flow_writer.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <luajit.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The C library's allocator behind counting wrappers: every call through
// malloc, calloc, realloc and the aligned forms adds one.
namespace flow_benchmark_counting {
std::atomic<uint64_t> heap_calls{0};
}

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size)
{
	flow_benchmark_counting::heap_calls.fetch_add(1, std::memory_order_relaxed);
	return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
	flow_benchmark_counting::heap_calls.fetch_add(1, std::memory_order_relaxed);
	return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
	flow_benchmark_counting::heap_calls.fetch_add(1, std::memory_order_relaxed);
	return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size)
{
	flow_benchmark_counting::heap_calls.fetch_add(1, std::memory_order_relaxed);
	return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size)
{
	void* p = memalign(alignment, size);
	if (!p)
		return ENOMEM;
	*out = p;
	return 0;
}
void free(void* p) { __libc_free(p); }
}

using namespace kelvaron;
using datagen::FlowPayload;

namespace flow_benchmark_internal {

constexpr unsigned CHAIN = 1000;
// A chain as short as most graphs' run side by side: its calls nest no deeper
// than the processor predicts returns.
constexpr unsigned SHORT_CHAIN = 10;
constexpr unsigned QUERIES = 100;

// Relay nodes 0..n-2, each enabled, passing on to the next; the last node counts.
datagen::Bytes chain_flow(unsigned n)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t enabled = image.u32(1), one = image.f32(1), count = image.f32(0);
	for (unsigned i = 0; i + 1 < n; ++i)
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

// The graph of a blob that passed the check, its instance data in dd; null
// (the run skipped) for one that did not.
const FlowResource* checked_instance(benchmark::State& state, const datagen::Bytes& blob, FlowDynamicData& dd)
{
	const FlowResource* fr = reinterpret_cast<const FlowResource*>(blob.data());
	if (const char* error = flow_resource::check(blob.data(), blob.size())) {
		state.SkipWithError(error);
		return nullptr;
	}
	dd.resize(fr->dynamic_data_size);
	memcpy(dd.begin(), flow_dynamic_data(*fr), fr->dynamic_data_size);
	return fr;
}

void run_flow(benchmark::State& state, const datagen::Bytes& blob, unsigned node, unsigned nodes_per_event)
{
	FlowDynamicData dd(memory_globals::default_allocator());
	const FlowResource* fr = checked_instance(state, blob, dd);
	if (!fr)
		return;
	flow::TriggerContext tc;
	tc.flow = fr;
	tc.dynamic_data = dd.begin();
	Allocator& engine = memory_globals::default_allocator();
	const size_t bytes_before = engine.total_allocated();
	const uint64_t calls_before = flow_benchmark_counting::heap_calls.load();
	_assert_on_new_delete = true;
	for (auto _ : state)
		flow::trigger_in_event(tc, make_flow_event(static_cast<unsigned short>(node), 0));
	_assert_on_new_delete = false;
	const uint64_t calls = flow_benchmark_counting::heap_calls.load() - calls_before;
	const size_t bytes_after = engine.total_allocated();
	const double events = static_cast<double>(state.iterations());
	state.SetItemsProcessed(static_cast<int64_t>(events * nodes_per_event));
	state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
	state.counters["heap_calls_per_event"] = static_cast<double>(calls) / events;
	state.counters["engine_bytes_per_event"] =
	    (static_cast<double>(bytes_after) - static_cast<double>(bytes_before)) / events;
}

// The least a query event costs in the graph's layout, without a dispatcher:
// the loads that lead from the counter down its query lists to the first plus
// node (node index, node, query list, event: each waits on the one before),
// then each plus node's sum on the way back up and the counter's step, written
// into the instance's slots as the nodes write them.
void BM_flow_query_chain_100_floor(benchmark::State& state)
{
	const datagen::Bytes blob = query_flow();
	FlowDynamicData dd(memory_globals::default_allocator());
	const FlowResource* fr = checked_instance(state, blob, dd);
	if (!fr)
		return;
	char* data = dd.begin();
	auto f32 = [data](uint32_t slot) {
		float v;
		memcpy(&v, data + slot, sizeof(v));
		return v;
	};
	auto set_f32 = [data](uint32_t slot, float v) { memcpy(data + slot, &v, sizeof(v)); };
	const FlowResourceNode* path[QUERIES + 1];
	for (auto _ : state) {
		unsigned n = 0;
		const FlowResourceNode* node = &flow_node(*fr, QUERIES);
		for (;;) {
			path[n++] = node;
			if (!node->query_nodes_offset)
				break;
			const OutEvent& queries = flow_at<OutEvent>(*fr, node->query_nodes_offset);
			node = &flow_node(*fr, out_event_events(queries)[0].node);
		}
		for (unsigned i = n - 1; i > 0; --i) {
			const auto& p = flow_payload<flow_nodes::SlotsNode>(*path[i]);
			set_f32(p.slot[2], f32(p.slot[0]) + f32(p.slot[1]));
		}
		const auto& counter = flow_payload<flow_nodes::CounterNode>(*path[0]);
		set_f32(counter.value, f32(counter.value) + f32(counter.increment));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (QUERIES + 1));
}

// The least a chain's event costs in the graph's layout, without a
// dispatcher: for each gate its node's place in the index, its slot (open),
// its list's count and event, each node's address waiting on the event before
// it and then on its index entry; the counter's step at the end.
void BM_flow_chain_1000_floor(benchmark::State& state)
{
	const datagen::Bytes blob = chain_flow(CHAIN);
	FlowDynamicData dd(memory_globals::default_allocator());
	const FlowResource* fr = checked_instance(state, blob, dd);
	if (!fr)
		return;
	char* data = dd.begin();
	const char* nodes = flow_blob(*fr);
	const uint32_t* index = flow_node_index(*fr);
	for (auto _ : state) {
		const FlowResourceNode* node = reinterpret_cast<const FlowResourceNode*>(nodes + index[0]);
		while (node->type == flow_nodes::RELAY_NODE) {
			const auto& gate = flow_payload<flow_nodes::RelayNode>(*node);
			uint32_t open;
			memcpy(&open, data + gate.dynamic_data_offset, sizeof(open));
			if (!open || gate.out_event.count != 1)
				break;
			node = reinterpret_cast<const FlowResourceNode*>(nodes + index[out_event_events(gate.out_event)[0].node]);
		}
		const auto& counter = flow_payload<flow_nodes::CounterNode>(*node);
		float value, increment;
		memcpy(&value, data + counter.value, sizeof(value));
		memcpy(&increment, data + counter.increment, sizeof(increment));
		value += increment;
		memcpy(data + counter.value, &value, sizeof(value));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CHAIN);
}

void BM_flow_chain_1000(benchmark::State& state) { run_flow(state, chain_flow(CHAIN), 0, CHAIN); }
void BM_flow_chain_10(benchmark::State& state) { run_flow(state, chain_flow(SHORT_CHAIN), 0, SHORT_CHAIN); }
void BM_flow_query_chain_100(benchmark::State& state) { run_flow(state, query_flow(), QUERIES, QUERIES + 1); }

const char* const LUA_LOGIC = R"(
local function make_chain(n)
	local count = 0
	local chain = {}
	for i = 1, n - 1 do
		local enabled = true
		chain[i] = function() if enabled then return chain[i + 1]() end end
	end
	chain[n] = function() count = count + 1 end
	return function() chain[1]() end
end
chain_event = make_chain(1000)
short_chain_event = make_chain(10)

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
void BM_lua_chain_10(benchmark::State& state) { run_lua(state, "short_chain_event", SHORT_CHAIN); }
void BM_lua_query_chain_100(benchmark::State& state) { run_lua(state, "query_event", QUERIES + 1); }

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nHow many times faster than the same logic in Lua (goal: 5):\n");
	printf("chain of 1000: %.2f\n", r.ratio("BM_lua_chain_1000", "BM_flow_chain_1000"));
	printf("chain of 1000, the layout's floor alone (no dispatcher): %.2f\n",
	       r.ratio("BM_lua_chain_1000", "BM_flow_chain_1000_floor"));
	printf("chain of 10: %.2f\n", r.ratio("BM_lua_chain_10", "BM_flow_chain_10"));
	printf("query chain of 100: %.2f\n", r.ratio("BM_lua_query_chain_100", "BM_flow_query_chain_100"));
	printf("query chain of 100, the layout's floor alone (no dispatcher): %.2f\n",
	       r.ratio("BM_lua_query_chain_100", "BM_flow_query_chain_100_floor"));
}

}  // namespace flow_benchmark_internal

using namespace flow_benchmark_internal;

BENCHMARK(BM_flow_chain_1000);
BENCHMARK(BM_lua_chain_1000);
BENCHMARK(BM_flow_chain_1000_floor);
BENCHMARK(BM_flow_chain_10);
BENCHMARK(BM_lua_chain_10);
BENCHMARK(BM_flow_query_chain_100);
BENCHMARK(BM_lua_query_chain_100);
BENCHMARK(BM_flow_query_chain_100_floor);

// The memory system is built in main, as the program does.
int main(int argc, char** argv)
{
	memory_globals::init();
	const int result = bench::run_with_ratios(argc, argv, print_ratios);
	memory_globals::shutdown();
	return result;
}
