// Flow instances: the static data with its Lua table, the dynamic data block,
// the header that links a nested instance to its parent, the layout of the
// subroutine blocks and the variables that cross between nested flows.

#include "application/flow/flow_node_support.h"

#include "application/script/lua_environment.h"
#include "application/script/script_interface.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/resource_manager.h"

#include <lua.hpp>

#include <cstring>

namespace kelvaron {

// --- static data ---------------------------------------------------------------

FlowStaticData::~FlowStaticData()
{
	// Releasing the one table drops this instance's hold on all values stored in it.
	if (_table == LUA_NOREF || !_world->script_environment())
		return;
	luaL_unref(_world->script_environment()->state(), LUA_REGISTRYINDEX, _table);
}

// Takes the value on top of the Lua stack, pops it and returns its key in this object's own table,
// which is made on first use.
int FlowStaticData::ref()
{
	lua_State* L = _world->script_environment()->state();
	if (_table == LUA_NOREF) {
		lua_newtable(L);
		_table = luaL_ref(L, LUA_REGISTRYINDEX);
	}
	lua_rawgeti(L, LUA_REGISTRYINDEX, _table);
	// The stack goes from value, table to table, value, because luaL_ref pops the value from the
	// top and stores it in the table below.
	lua_insert(L, -2);
	const int r = luaL_ref(L, -2);
	lua_pop(L, 1);
	return r;
}

// Leaves exactly one value on the Lua stack, which the caller must pop.
void FlowStaticData::deref(int r)
{
	KV_ASSERT(r != LUA_NOREF, "");
	KV_ASSERT(_table != LUA_NOREF, "");
	lua_State* L = _world->script_environment()->state();
	// Nothing was stored yet: no key names a value.
	if (_table == LUA_NOREF) {
		lua_pushnil(L);
		return;
	}
	lua_rawgeti(L, LUA_REGISTRYINDEX, _table);
	lua_rawgeti(L, -1, r);
	// Takes out the table from under the value, so only the value remains.
	lua_remove(L, -2);
}

// luaL_unref frees the key for reuse: a later ref may return the same number, so the caller must
// drop its copy.
void FlowStaticData::unref(int r)
{
	KV_ASSERT(r != LUA_NOREF, "");
	KV_ASSERT(_table != LUA_NOREF, "");
	if (_table == LUA_NOREF)
		return;
	lua_State* L = _world->script_environment()->state();
	lua_rawgeti(L, LUA_REGISTRYINDEX, _table);
	luaL_unref(L, -1, r);
	lua_pop(L, 1);
}

// --- dynamic data -----------------------------------------------------------------

void FlowDynamicData::resize(unsigned n)
{
	char* block = n ? static_cast<char*>(_allocator->allocate(n, flow_resource::dynamic_data_alignment)) : nullptr;
	if (_data)
		_allocator->deallocate(_data);
	_data = block;
	_size = n;
}

// The header occupies the first bytes of an instance's dynamic data; copying it out avoids reading
// the char block through another type.
FlowDynamicDataHeader read_flow_header(const char* dynamic_data)
{
	FlowDynamicDataHeader h;
	memcpy(&h, dynamic_data, sizeof(h));
	return h;
}

void write_flow_header(char* dynamic_data, const FlowDynamicDataHeader& h) { memcpy(dynamic_data, &h, sizeof(h)); }

namespace flow_instance_internal {

using namespace flow_nodes;

// Sub-flows nested deeper than this are refused with the cycles.
constexpr unsigned MAX_NESTING = 32;

// The const is cast away because the build stores the sub-flow link and block offset in the
// resource's own node. Instances of one flow therefore share both, which is why the offset is
// relative to the parent's block and not an address.
FlowSubroutineNode& subroutine_node(const FlowResource& fr, unsigned i)
{
	const FlowResourceNode& n = flow_node(fr, flow_subroutine_node(fr, i));
	return const_cast<FlowSubroutineNode&>(flow_payload<FlowSubroutineNode>(n));
}

void set_sub_flow_resource(FlowSubroutineNode& node, const FlowResource* sub)
{
	// Widened to 64 bits first, as the field takes 8 bytes whatever the pointer size.
	const uint64_t v = reinterpret_cast<uintptr_t>(sub);
	memcpy(node.sub_flow_resource, &v, 8);
}

// The bytes from a slot to the end of its instance's own dynamic data.
unsigned room_after(const TriggerContext& tc, const char* slot)
{
	// Blocks of nested flows lie beyond this size and do not count: with 64 bytes of own data, a
	// slot at 48 has 16 left.
	return tc.flow->dynamic_data_size - static_cast<unsigned>(slot - tc.dynamic_data);
}

// The slot of the nested flow's variable: null when it has none.
char* nested_slot(TriggerContext& child, const NestedVariable& v, unsigned& bytes, unsigned& type)
{
	char* slot = flow::external_variable(child, IdString32(v.id), type);
	if (!slot)
		return nullptr;
	// A raw pointer slot has no size in the type table, so the end of the child's own data bounds
	// it.
	const unsigned typed = type == script_interface::RAW_POINTER_TYPE ? room_after(child, slot) : size_of_type(type);
	// A record larger than the nested slot would write past it: the slot bounds the copy.
	bytes = v.size < typed ? v.size : typed;
	return slot;
}

// Copies a string with its terminator (shorter than the 128-byte slot), or
// `bytes` bytes. `room` is what the parent's slot has up to the end of its
// instance: a string that does not fit it is neither read nor written past it.
void copy_variable(char* to, const char* from, unsigned bytes, unsigned type, unsigned room)
{
	if (type != script_interface::STRING_TYPE) {
		memmove(to, from, bytes);
		return;
	}
	// strnlen returns the limit when it finds no terminator, so a result equal to the limit means
	// too long. With 20 bytes of room, 19 characters and the terminator pass and 20 characters are
	// refused.
	const unsigned limit = room < FLOW_STRING_VARIABLE_LENGTH ? room : FLOW_STRING_VARIABLE_LENGTH;
	const size_t n = strnlen(from, limit);
	if (n >= FLOW_STRING_VARIABLE_LENGTH) {
		KV_ASSERT_TEXT(false, "n < FLOW_STRING_VARIABLE_LENGTH", "Flow string variable too long: %.*s",
		               static_cast<int>(limit), from);
		return;
	}
	if (n >= limit) {
		KV_ASSERT_TEXT(false, "n < room", "Flow string variable too long for its slot of %u bytes: %.*s", room,
		               static_cast<int>(limit), from);
		return;
	}
	memmove(to, from, n + 1);
}

// Whether every variable the node copies fits the nested flow's slot of that name.
bool variables_fit(const FlowResource& parent, const NestedFlowNode& n, const FlowResource& child)
{
	// Pass 0 checks the in variables, pass 1 the out variables. A name the child lacks counts as
	// fitting, since nested_slot returns null for it and nothing is copied.
	for (unsigned pass = 0; pass < 2; ++pass) {
		const uint32_t count = pass ? n.num_out_variables : n.num_in_variables;
		const uint32_t table = pass ? n.out_variables_offset : n.in_variables_offset;
		for (uint32_t i = 0; i < count; ++i) {
			const NestedVariable var = flow_record<NestedVariable>(parent, table, i);
			const FlowResourceExternalVariable* ev = flow_external_variables(child);
			// Raw pointers and strings are left out here, as nested_slot and copy_variable bound
			// those when they copy.
			for (uint32_t k = 0; k < child.num_external_variables; ++k)
				if (ev[k].id == var.id && ev[k].type != script_interface::RAW_POINTER_TYPE &&
				    ev[k].type != script_interface::STRING_TYPE && var.size > size_of_type(ev[k].type))
					return false;
		}
	}
	return true;
}

// Returns the bytes that all blocks nested below the flow need, and on the way links each
// subroutine node to its resource. The path holds the flows from the root down to this one, depth
// of them. A refused subroutine adds no bytes and keeps a null link, which the handlers and layout
// passes skip.
unsigned subroutine_data_size(const FlowResource* flow, ResourceManager& rm, const FlowResource** path, unsigned depth)
{
	unsigned total = 0;
	for (unsigned i = 0; i < flow->num_flow_subroutines; ++i) {
		FlowSubroutineNode& node = subroutine_node(*flow, i);
		// Cleared first, so that each refusal below also drops a link left by an earlier build.
		set_sub_flow_resource(node, nullptr);
		const IdString64 name(read_u64(node.sub_flow_name));
		const IdString64 type("flow");
		if (!rm.can_get(type, name)) {
			logging::error("Flow", "Flow subroutine %u: flow %s is not loaded; the subroutine does nothing", i,
			               name.to_string());
			continue;
		}
		const FlowResource* sub = static_cast<const FlowResource*>(rm.get_void_ptr(type, name));
		// The root takes the first place in the path, so a chain holds at most MAX_NESTING flows,
		// root included. Only ancestors are compared: two subroutines side by side may use the
		// same flow.
		bool cycle = depth >= MAX_NESTING;
		for (unsigned k = 0; k < depth && !cycle; ++k)
			cycle = path[k] == sub;
		if (cycle || sub == flow) {
			logging::error("Flow", "Flow subroutine %u refused: flow %s nests itself", i, name.to_string());
			continue;
		}
		if (!variables_fit(*flow, node.nested, *sub)) {
			logging::error("Flow", "Flow subroutine %u refused: a variable is larger than its slot in flow %s", i,
			               name.to_string());
			continue;
		}
		path[depth] = sub;
		const unsigned nested = subroutine_data_size(sub, rm, path, depth + 1);
		set_sub_flow_resource(node, sub);
		// Counted per node, so a flow used twice gets two blocks.
		total += sub->dynamic_data_size + nested;
	}
	return total;
}

}  // namespace flow_instance_internal

using namespace flow_instance_internal;

namespace flow_nodes {

// Null until a build has linked the node, and after a refusal.
const FlowResource* sub_flow_resource(const FlowSubroutineNode& node)
{
	return reinterpret_cast<const FlowResource*>(static_cast<uintptr_t>(read_u64(node.sub_flow_resource)));
}

const FlowResource* flow_subroutine_node_resource(const FlowResource& fr, unsigned i)
{
	KV_ASSERT_TEXT(i < fr.num_flow_subroutines, "subroutine_index < flow_resource.num_flow_subroutines", "");
	return sub_flow_resource(subroutine_node(fr, i));
}

// World and static data carry over from the owner; only the flow and its block change. The caller
// must have checked the link, since a null one gives a context without a flow.
void make_sub_context(const TriggerContext& tc, TriggerContext& sub, const FlowSubroutineNode& node)
{
	sub = tc;
	sub.flow = sub_flow_resource(node);
	sub.dynamic_data = tc.dynamic_data + node.sub_flow_dynamic_data;
}

// The unit fills in its own flow, which may be absent: callers test flow and dynamic data before
// use.
void make_sub_context(const TriggerContext&, TriggerContext& sub, Unit* unit) { unit->fill(sub); }

// Whether the nested block's header points back to this very instance. Flow, dynamic data and
// static data must all match; otherwise variables would be copied between instances that do not
// belong together.
bool names_owner(const TriggerContext& tc, const TriggerContext& sub)
{
	if (!sub.dynamic_data)
		return false;
	const FlowDynamicDataHeader h = read_flow_header(sub.dynamic_data);
	KV_ASSERT_TEXT(tc.flow == h.flow(), "owner.flow == ((FlowDynamicDataHeader *)sub.dynamic_data)->parent_flow.value", "");
	KV_ASSERT_TEXT(tc.dynamic_data == h.dynamic_data(),
	               "owner.dynamic_data == ((FlowDynamicDataHeader *)sub.dynamic_data)->parent_dynamic_data.value", "");
	KV_ASSERT_TEXT(tc.static_data == h.static_data(),
	               "owner.static_data == ((FlowDynamicDataHeader *)sub.dynamic_data)->parent_static_data.value", "");
	return tc.flow == h.flow() && tc.dynamic_data == h.dynamic_data() && tc.static_data == h.static_data();
}

// Copies the parent's inputs into the child.
void set_nested_flow_variables(TriggerContext& parent, TriggerContext& child, const NestedFlowNode& n)
{
	for (uint32_t i = 0; i < n.num_in_variables; ++i) {
		const NestedVariable var = flow_record<NestedVariable>(*parent.flow, n.in_variables_offset, i);
		// The child keeps the value it has for an unconnected input.
		if (var.offset == flow_resource::UNCONNECTED)
			continue;
		unsigned bytes = 0, type = 0;
		const char* src = parent.dynamic_data + var.offset;
		if (char* dst = nested_slot(child, var, bytes, type))
			copy_variable(dst, src, bytes, type, room_after(parent, src));
	}
}

// The reverse copy, child to parent. The room is again measured at the parent's slot, here the
// destination, so a string cannot run past the parent's own data.
void get_nested_flow_variables(TriggerContext& parent, TriggerContext& child, const NestedFlowNode& n)
{
	for (uint32_t i = 0; i < n.num_out_variables; ++i) {
		const NestedVariable var = flow_record<NestedVariable>(*parent.flow, n.out_variables_offset, i);
		unsigned bytes = 0, type = 0;
		char* dst = parent.dynamic_data + var.offset;
		if (const char* src = nested_slot(child, var, bytes, type))
			copy_variable(dst, src, bytes, type, room_after(parent, dst));
	}
}

// Called when a nested instance fires an event; the header's owning_node tells which kind of node
// holds the variable tables.
void set_nested(TriggerContext& parent, TriggerContext& child, const FlowResourceNode& owning_node)
{
	if (owning_node.type == FLOW_SUBROUTINE_NODE)
		set_nested_flow_variables(parent, child, flow_payload<FlowSubroutineNode>(owning_node).nested);
	else if (owning_node.type == LEVEL_UNIT_NODE)
		set_nested_flow_variables(parent, child, flow_payload<LevelUnitNode>(owning_node).nested);
	else
		KV_ASSERT(false, "unknown node type");
}

namespace flow_instance_internal_out {

// The last slot whose out-event id has the event's low 16 bits.
int find_out_slot(const FlowResource& fr, const NestedFlowNode& n, flow_event event)
{
	// The ids are wider than the event, so an id of 0x12345678 matches event 0x5678. No match
	// gives -1, and the callers then fire nothing.
	int found = -1;
	for (uint32_t i = 0; i < n.num_out_events; ++i)
		if ((flow_record<uint32_t>(fr, n.out_events_offset, i) & 0xFFFFu) == event.event)
			found = static_cast<int>(i);
	return found;
}

}  // namespace flow_instance_internal_out

// Runs in the parent's context, reached from trigger_external_out_event in the child.
void trigger_flow_subroutine_out(TriggerContext& tc, const FlowSubroutineNode& node, flow_event event)
{
	if (!sub_flow_resource(node))
		return;
	TriggerContext sub;
	make_sub_context(tc, sub, node);
	if (!names_owner(tc, sub))
		return;
	const int slot = flow_instance_internal_out::find_out_slot(*tc.flow, node.nested, event);
	if (slot < 0)
		return;
	// The outputs are copied before the list fires, because the nodes it starts read them.
	get_nested_flow_variables(tc, sub, node.nested);
	trigger_out_event(tc, node.nested.out_events, static_cast<unsigned>(slot));
}

void trigger_level_unit_out(TriggerContext& tc, const LevelUnitNode& node, flow_event event)
{
	const int slot = flow_instance_internal_out::find_out_slot(*tc.flow, node.nested, event);
	if (slot < 0)
		return;
	// Without a unit, or a flow on it, the outputs keep their old values and the list still fires.
	if (Unit* unit = slot_unit(tc, node.unit)) {
		TriggerContext sub;
		make_sub_context(tc, sub, unit);
		if (sub.flow && sub.dynamic_data)
			get_nested_flow_variables(tc, sub, node.nested);
	}
	trigger_out_event(tc, node.nested.out_events, static_cast<unsigned>(slot));
}

}  // namespace flow_nodes

namespace flow {

unsigned flow_subroutine_data_size(const FlowResource* flow, ResourceManager& rm)
{
	// The root is already on the path, which is why the depth starts at 1.
	const FlowResource* path[MAX_NESTING + 1] = {flow};
	return subroutine_data_size(flow, rm, path, 1);
}

// Lays out the nested blocks depth-first: each starts with its flow's initial data, followed by
// the blocks nested in it. With 64 bytes of own data, a 32-byte sub-flow and a 16-byte flow inside
// that, the blocks start at 64 and 96; the stored offsets are 64 and, from the sub-flow's start,
// 32.
void set_flow_subroutine_dynamic_data(const FlowResource* flow, char*& write, char* start)
{
	for (unsigned i = 0; i < flow->num_flow_subroutines; ++i) {
		FlowSubroutineNode& node = subroutine_node(*flow, i);
		const FlowResource* sub = flow_nodes::sub_flow_resource(node);
		if (!sub)
			continue;
		char* p = write;
		memcpy(p, flow_dynamic_data(*sub), sub->dynamic_data_size);
		write += sub->dynamic_data_size;
		node.sub_flow_dynamic_data = static_cast<uint32_t>(p - start);
		// The new block is the start for the offsets below it, while the write position runs on
		// through the whole allocation.
		set_flow_subroutine_dynamic_data(sub, write, p);
		FlowDynamicDataHeader h = {};
		// Written over the copied initial data. The parent's addresses stay 0 until
		// set_flow_subroutine_parent_data fills them in.
		h.parent_flow = reinterpret_cast<uintptr_t>(flow);
		h.owning_node = flow_subroutine_node(*flow, i);
		write_flow_header(p, h);
	}
}

// Must follow set_flow_subroutine_dynamic_data, whose offsets and headers it reads. The addresses
// it stores are absolute, so it has to run again if the block moves. One static data object serves
// the whole tree.
void set_flow_subroutine_parent_data(const FlowResource* flow, char* dynamic_data, FlowStaticData* static_data)
{
	for (unsigned i = 0; i < flow->num_flow_subroutines; ++i) {
		const FlowSubroutineNode& node = subroutine_node(*flow, i);
		const FlowResource* sub = flow_nodes::sub_flow_resource(node);
		if (!sub)
			continue;
		char* block = dynamic_data + node.sub_flow_dynamic_data;
		FlowDynamicDataHeader h = read_flow_header(block);
		h.parent_dynamic_data = reinterpret_cast<uintptr_t>(dynamic_data);
		h.parent_static_data = reinterpret_cast<uintptr_t>(static_data);
		write_flow_header(block, h);
		set_flow_subroutine_parent_data(sub, block, static_data);
	}
}

// Builds the instance and its sub-flows in a single block. The order matters: sizing resolves the
// links the two layout passes follow, and the block must exist before addresses go into headers.
void build_instance(const FlowResource* flow, FlowDynamicData& dd, FlowStaticData* sd, ResourceManager& rm)
{
	const unsigned own = flow->dynamic_data_size;
	const unsigned subs = flow->num_flow_subroutines ? flow_subroutine_data_size(flow, rm) : 0;
	dd.resize(own + subs);
	char* start = dd.begin();
	memcpy(start, flow_dynamic_data(*flow), own);
	char* write = start + own;
	set_flow_subroutine_dynamic_data(flow, write, start);
	// Sizing and layout walk the same links, so they must end at the same byte.
	KV_ASSERT(write == start + own + subs, "");
	set_flow_subroutine_parent_data(flow, start, sd);
}

// The header must name a parent: callers test parent_flow first. What the header does not hold,
// such as the world, comes from the child's context.
void make_parent_context(const TriggerContext& tc, TriggerContext& parent, const FlowDynamicDataHeader& hd)
{
	parent = tc;
	parent.flow = hd.flow();
	parent.dynamic_data = hd.dynamic_data();
	parent.static_data = hd.static_data();
}

}  // namespace flow

}  // namespace kelvaron
