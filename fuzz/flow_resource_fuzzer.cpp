// Flow blobs as a unit or the "flow" resource type holds them. With the first
// byte odd, the input edits a whole graph from our writer (pairs of offset and
// value), so the fuzzer reaches past the header; otherwise it is read as it
// is. What the check passes must let every list, table and payload the
// dispatcher follows be walked without reading outside the blob, and every
// node's in-events, out sides and external events run on an instance of it
// (outside a world) without reading or writing outside the instance. A graph
// that may run more in-events than a bound (one with a cycle, which runs to
// the depth limit and may double at each step, or with loops inside loops) is
// only walked: it is slow, not wrong.

#include "application/flow/flow.h"
#include "application/flow/flow_nodes.h"
#include "application/flow/flow_resource.h"
#include "foundation/memory/memory_globals.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/flow_writer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;
using datagen::FlowPayload;

namespace {

datagen::Bytes whole_flow()
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t disabled = image.u32(0);
	const uint32_t a = image.f32(2.0f);
	const uint32_t b = image.f32(3.0f);
	const uint32_t sum = image.f32(0.0f);
	const uint32_t text = image.str("x");
	f.nodes.push_back({0, {}, FlowPayload().u32(disabled).out_array({{{1, 0}, {2, 1}}, {{3, 0}}})});
	f.nodes.push_back({32, {{4, datagen::FLOW_QUERY}}, FlowPayload().u32(sum).u32(b).out_array({{{2, 0}}, {}, {}, {}, {}})});
	f.nodes.push_back({45, {}, FlowPayload().out_array({{{3, 0}}, {}, {}, {}, {}, {}, {}, {}})});
	f.nodes.push_back({1, {}, FlowPayload().text("done")});
	f.nodes.push_back({54, {}, FlowPayload().u32(a).u32(b).u32(sum)});
	f.nodes.push_back({64, {}, FlowPayload().u32(sum).u32(text)});
	f.nodes.push_back({40, {}, FlowPayload().u64(datagen::id64("sub")).u64(0).u32(0).u32(disabled).nested({7}, {1}, {{{1, a, 4}}}, {{{2, b, 4}}}, {{{1, 0}}})});
	f.external_events = {{5, {0, 0}}, {5, {0, 1}}, {9, {6, 0}}};
	f.external_variables = {{1, a, datagen::FLOW_FLOAT}, {2, text, datagen::FLOW_STRING}};
	f.external_query = {{4, datagen::FLOW_QUERY}};
	f.preload_dependencies = {{datagen::id64("flow"), datagen::id64("sub")}};
	f.image = image.bytes;
	return datagen::flow_blob(f);
}

// Reads every byte the check vouched for, so that the sanitizer sees a read past it.
unsigned walk_list(const FlowResource& fr, const OutEvent& list)
{
	unsigned sum = 0;
	for (unsigned k = 0; k < list.count; ++k) {
		const flow_event e = out_event_events(list)[k];
		sum += flow_node(fr, e.node).type + e.event;
	}
	return sum;
}

// The most in-events one root may run; more is only walked.
constexpr double MAX_EVENTS = 200000;

// An upper bound of the in-events that running node `node` makes: itself, its
// query nodes' and its connections' (a for loop's body 16385 times), or
// infinity for a node on a cycle, which runs to the depth limit and, with a
// list of two, doubles at each step.
double cost(const FlowResource& fr, unsigned node, std::vector<double>& memo, std::vector<char>& state)
{
	if (state[node] == 2)
		return memo[node];
	if (state[node] == 1)
		return INFINITY;
	state[node] = 1;
	const FlowResourceNode& n = flow_node(fr, node);
	double total = 1;
	const auto add = [&](const OutEvent& list, double times) {
		for (unsigned k = 0; k < list.count; ++k)
			total += times * cost(fr, out_event_events(list)[k].node, memo, state);
	};
	if (n.query_nodes_offset)
		add(flow_at<OutEvent>(fr, n.query_nodes_offset), 1);
	const flow_resource::OutLists l = flow_resource::out_lists(fr, node);
	const OutEventArray& a = flow_at<OutEventArray>(fr, l.offset);
	for (unsigned s = 0; s < l.count; ++s)
		add(out_event(a, s), n.type == flow_nodes::FOR_LOOP_NODE && s == 0 ? 16385 : 1);
	state[node] = 2;
	memo[node] = total;
	return total;
}

// Whether every node run as a root, and every external event, stays within the bound.
bool bounded(const FlowResource& fr)
{
	std::vector<double> memo(fr.num_nodes, 0);
	std::vector<char> state(fr.num_nodes, 0);
	double total = 0;
	for (unsigned i = 0; i < fr.num_nodes && total <= MAX_EVENTS; ++i)
		total += 5 * cost(fr, i, memo, state);
	for (unsigned i = 0; i < fr.num_external_events && total <= MAX_EVENTS; ++i)
		total += cost(fr, flow_external_events(fr)[i].event.node, memo, state);
	return total <= MAX_EVENTS;
}

// An instance exactly the size of the image, so that a slot past it is seen.
void run(const FlowResource& fr)
{
	if (!bounded(fr))
		return;
	Allocator& a = memory_globals::default_allocator();
	char* dd = static_cast<char*>(a.allocate(fr.dynamic_data_size, 8));
	memcpy(dd, flow_dynamic_data(fr), fr.dynamic_data_size);
	flow::TriggerContext tc;
	tc.flow = &fr;
	tc.dynamic_data = dd;
	for (unsigned i = 0; i < fr.num_nodes; ++i) {
		const uint32_t kind = flow_node(fr, i).type;
		if (kind == flow_nodes::UNIT_SPAWNED_NODE || kind == flow_nodes::KEYBOARD_BUTTON_NODE ||
		    (kind >= flow_nodes::PHYSICS_TRIGGER_NODE && kind <= flow_nodes::MOVER_MOVER_COLLISION_NODE) ||
		    kind == flow_nodes::LEVEL_TRIGGER_NODE)
			continue;
		const unsigned short events[] = {0, 1, 2, 3, QUERY_EVENT};
		for (unsigned short e : events)
			flow::trigger_in_event(tc, make_flow_event(static_cast<unsigned short>(i), e));
	}
	for (unsigned i = 0; i < fr.num_external_events; ++i)
		flow::trigger_external_event(tc, IdString32(flow_external_events(fr)[i].id));
	a.deallocate(dd);
}

// A level unit node whose empty nested tables lie off their alignment, which
// its out side once read as if they were there; a printer makes the node
// count even, so that the blob is taken as it is.
datagen::Bytes misaligned_empty_tables()
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t unit = image.unit();
	f.nodes.push_back({flow_nodes::LEVEL_UNIT_NODE, {}, FlowPayload().u32(unit).nested({}, {}, {}, {}, {})});
	f.nodes.push_back({flow_nodes::DEBUG_PRINT_NODE, {}, FlowPayload().text("x")});
	f.external_events = {{datagen::id32("go"), {0, 3}}};
	f.image = image.bytes;
	datagen::Bytes b = datagen::flow_blob(f);
	uint32_t node = 0;
	memcpy(&node, b.data() + reinterpret_cast<const FlowResource*>(b.data())->node_index_offset, 4);
	for (unsigned field : {1u, 3u, 5u, 7u}) {
		const uint32_t odd = 61;
		memcpy(b.data() + node + sizeof(FlowResourceNode) + 4 + 4 * field, &odd, 4);
	}
	return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	fuzz::write_seeds(*argc, *argv, {misaligned_empty_tables()});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	fuzz::reports_return();
	static const datagen::Bytes whole = whole_flow();
	const std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, size, whole);
	Allocator& alloc = memory_globals::default_allocator();
	void* blob = alloc.allocate(bytes.size() ? bytes.size() : 1, 8);
	if (!bytes.empty())
		memcpy(blob, bytes.data(), bytes.size());
	volatile unsigned sink = 0;
	if (flow_resource::check(blob, bytes.size()) == nullptr) {
		// As the loaders do: what the runtime writes into subroutine nodes means nothing in a file.
		flow_resource::clear_subroutine_links(blob);
		const FlowResource& fr = *static_cast<const FlowResource*>(blob);
		for (unsigned i = 0; i < fr.num_nodes; ++i) {
			const FlowResourceNode& n = flow_node(fr, i);
			if (n.query_nodes_offset)
				sink = sink + walk_list(fr, flow_at<OutEvent>(fr, n.query_nodes_offset));
			const flow_resource::OutLists l = flow_resource::out_lists(fr, i);
			const OutEventArray& a = flow_at<OutEventArray>(fr, l.offset);
			for (unsigned s = 0; s < l.count; ++s)
				sink = sink + walk_list(fr, out_event(a, s));
		}
		for (unsigned i = 0; i < fr.num_external_events; ++i)
			sink = sink + flow_node(fr, flow_external_events(fr)[i].event.node).type;
		for (unsigned i = 0; i < fr.num_external_variables; ++i)
			sink = sink + static_cast<unsigned char>(flow_dynamic_data(fr)[flow_external_variables(fr)[i].offset]);
		if (fr.external_query_nodes_offset)
			sink = sink + walk_list(fr, flow_at<OutEvent>(fr, fr.external_query_nodes_offset));
		for (unsigned i = 0; i < fr.dynamic_data_size; ++i)
			sink = sink + static_cast<unsigned char>(flow_dynamic_data(fr)[i]);
		run(fr);
	}
	alloc.deallocate(blob);
	return 0;
}
