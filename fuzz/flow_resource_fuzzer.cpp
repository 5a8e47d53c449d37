// Flow blobs as a unit or the "flow" resource type holds them. With the first
// byte odd, the input edits a whole graph from our writer (pairs of offset and
// value), so the fuzzer reaches past the header; otherwise it is read as it
// is. What the check passes must let every list, table and payload the
// dispatcher follows be walked without reading outside the blob, and every
// node's in-events, out sides and external events run on an instance of it
// (outside a world) without reading or writing outside the instance.

#include "application/flow/flow.h"
#include "application/flow/flow_nodes.h"
#include "application/flow/flow_resource.h"
#include "foundation/memory/memory_globals.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/flow_writer.h"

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

// Loops inside loops multiply: graphs with more than one loop are only walked.
bool bounded(const FlowResource& fr)
{
	unsigned loops = 0;
	for (unsigned i = 0; i < fr.num_nodes; ++i)
		loops += flow_node(fr, i).type == flow_nodes::FOR_LOOP_NODE;
	return loops <= 1;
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

}  // namespace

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
		const FlowResource& fr = *static_cast<const FlowResource*>(blob);
		for (unsigned i = 0; i < fr.num_nodes; ++i) {
			const FlowResourceNode& n = flow_node(fr, i);
			if (n.query_nodes_offset)
				sink = sink + walk_list(fr, flow_at<OutEvent>(fr, n.query_nodes_offset));
			const unsigned slots = flow_nodes::out_event_slots(n.type);
			if (slots) {
				const char* p = flow_node_payload(n) + (n.type == flow_nodes::SEQUENCE_NODE ? 0 : n.type == flow_nodes::COMPARE_NODE ? 8 : n.type == flow_nodes::FOR_LOOP_NODE ? 16 : n.type == flow_nodes::COMPARE_OBJECTS_NODE ? 16 : 4);
				const OutEventArray& a = *reinterpret_cast<const OutEventArray*>(p);
				for (unsigned s = 0; s < slots; ++s)
					sink = sink + walk_list(fr, out_event(a, s));
			}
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
