#pragma once
// What the dispatcher and the node kinds share: firing connection lists,
// reading and writing slots of an instance's dynamic data, nested contexts and
// the copies of variables between a flow and the flow nested in it.

#include "application/flow/flow.h"
#include "application/flow/flow_nodes.h"
#include "application/world/unit_reference.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <cstring>
#include <type_traits>

namespace kelvaron::flow_nodes {

using flow::TriggerContext;

void trigger_in_event(TriggerContext& tc, const FlowResourceNode& node, flow_event event);
void trigger_out_event(TriggerContext& tc, const FlowResourceNode& node, flow_event event);
void set_data(TriggerContext& tc, const FlowResourceNode& node, IdString32 key, void* data);
void trigger_external_query_nodes(TriggerContext& tc);

// Runs the in-event of every event of the list, in order.
inline void trigger_out_event(TriggerContext& tc, const OutEvent& out)
{
	const flow_event* events = out_event_events(out);
	for (uint32_t i = 0; i < out.count; ++i)
		flow::trigger_in_event(tc, events[i]);
}
inline void trigger_out_event(TriggerContext& tc, const OutEventArray& events, unsigned i)
{
	trigger_out_event(tc, out_event(events, i));
}
// For the first n slots: whether each has an event (when `connected` is not
// null), and how many do.
unsigned connected_out_events(const OutEventArray& events, unsigned n, bool* connected);

// --- the in-event handlers of the node kinds ---

// A handler, given the bytes that follow its node's header; it returns the
// out-event list it would fire as its last act (null: none) for the
// dispatcher to run, as `flow::trigger_in_event` says.
using InEventTrigger = const OutEvent* (*)(TriggerContext& tc, const char* payload, flow_event e);
// Entry k of the table: kind k and its handler, null for a kind driven only
// from its out side.
struct InEvent {
	uint32_t type;
	InEventTrigger trigger;
};
// The handler of each kind of a family; null: not a kind of the family, or one without a handler.
InEventTrigger control_node_trigger(uint32_t kind);
InEventTrigger value_node_trigger(uint32_t kind);
InEventTrigger scene_node_trigger(uint32_t kind);
InEventTrigger media_node_trigger(uint32_t kind);
InEventTrigger script_node_trigger(uint32_t kind);
// The out side of an unspawn node, queued by its in-event.
void trigger_unspawn_unit_out(TriggerContext& tc, const UnspawnUnitNode& node);

// A handler that takes its payload as the record it is: HANDLER(tc, payload,
// event) returns nothing, or the list it leaves to the dispatcher.
template <class PAYLOAD, auto HANDLER>
const OutEvent* payload_trigger(TriggerContext& tc, const char* payload, flow_event e)
{
	const PAYLOAD& p = *reinterpret_cast<const PAYLOAD*>(payload);
	if constexpr (std::is_void_v<decltype(HANDLER(tc, p, e))>) {
		HANDLER(tc, p, e);
		return nullptr;
	} else {
		return HANDLER(tc, p, e);
	}
}

// --- slots: an unconnected input reads its default, an unconnected output is not written ---

template <class T>
T read_slot(const TriggerContext& tc, uint32_t offset, T otherwise = T())
{
	if (offset == flow_resource::UNCONNECTED)
		return otherwise;
	T v;
	memcpy(static_cast<void*>(&v), tc.dynamic_data + offset, sizeof(T));
	return v;
}
template <class T>
void write_slot(const TriggerContext& tc, uint32_t offset, const T& v)
{
	if (offset != flow_resource::UNCONNECTED)
		memcpy(tc.dynamic_data + offset, static_cast<const void*>(&v), sizeof(T));
}
inline float read_f32(const TriggerContext& tc, uint32_t offset) { return read_slot<float>(tc, offset); }
inline uint32_t read_u32(const TriggerContext& tc, uint32_t offset) { return read_slot<uint32_t>(tc, offset); }
inline bool read_bool(const TriggerContext& tc, uint32_t offset) { return read_slot<uint8_t>(tc, offset) & 1; }
// Bools write the low byte only.
inline void write_bool(const TriggerContext& tc, uint32_t offset, bool v) { write_slot<uint8_t>(tc, offset, v ? 1 : 0); }
inline UnitReference read_unit(const TriggerContext& tc, uint32_t offset)
{
	return read_slot<UnitReference>(tc, offset, unit_reference::null_reference());
}
// The rotation of q (the zero quaternion: none) with p as its translation.
inline Matrix4x4 rotation_matrix(const Quaternion& q, const Vector3& p)
{
	Matrix4x4 m = matrix4x4(q);
	translation(m) = p;
	return m;
}
// The live unit of a unit input, or null.
Unit* slot_unit(const TriggerContext& tc, uint32_t offset);

// The payload field at a byte position; payloads are 4-byte aligned, 64-bit fields are read in two halves.
inline uint64_t read_u64(const uint32_t words[2])
{
	uint64_t v;
	memcpy(&v, words, 8);
	return v;
}

// Slot sizes of the script types; "Unknown type" and 0 for a type without one.
unsigned size_of_type(unsigned type);
int typed_objects_cmp(unsigned a_type, const void* a, unsigned b_type, const void* b);

// --- nested flows ---

const FlowResource* sub_flow_resource(const FlowSubroutineNode& node);
const FlowResource* flow_subroutine_node_resource(const FlowResource& fr, unsigned i);
void make_sub_context(const TriggerContext& tc, TriggerContext& sub, const FlowSubroutineNode& node);
void make_sub_context(const TriggerContext& tc, TriggerContext& sub, Unit* unit);
// Whether the nested instance's header names tc as its parent (asserted).
bool names_owner(const TriggerContext& tc, const TriggerContext& sub);
void set_nested(TriggerContext& parent, TriggerContext& child, const FlowResourceNode& owning_node);
void set_nested_flow_variables(TriggerContext& parent, TriggerContext& child, const NestedFlowNode& n);
void get_nested_flow_variables(TriggerContext& parent, TriggerContext& child, const NestedFlowNode& n);
void trigger_flow_subroutine_out(TriggerContext& tc, const FlowSubroutineNode& node, flow_event event);
void trigger_level_unit_out(TriggerContext& tc, const LevelUnitNode& node, flow_event event);

}  // namespace kelvaron::flow_nodes
