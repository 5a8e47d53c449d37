// Accessors of the flow blob, the check every blob passes before a graph runs
// from it, and the "flow" resource type.

#include "application/flow/flow_resource.h"

#include "application/flow/flow_nodes.h"
#include "application/script/script_interface.h"
#include "foundation/error/error.h"
#include "application/application.h"
#include "application/zozazed/zozazed.h"
#include "foundation/error/log.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/resource_manager.h"

#include <cstdio>

namespace kelvaron {

namespace flow_nodes {

// Gives how many out-event lists follow one another where a layout has an 'a' field, and the bound
// externals() puts on the slot an external event may fire. Event nodes fall to the default because
// their count comes from the blob's external events. The 2 for a story node covers only its fixed
// slots; story_node_slots() adds one per story event.
unsigned out_event_slots(uint32_t kind)
{
	switch (kind) {
	case PHYSICS_TRIGGER_NODE:
	case PHYSICS_COLLISION_NODE:
	case LEVEL_TRIGGER_NODE:
	case KEYBOARD_BUTTON_NODE: return 3;
	case ZOZAZED_EVENT_NODE: return 3;
	case SIMPLE_ANIMATION_NODE:
	case SIMPLE_ANIMATION_PLAY_FROM_CURRENT_NODE:
	case LEVEL_STORY_NODE:
	case SPAWN_UNIT_NODE:
	case SPAWN_UNIT_POSITION_ROTATION_NODE:
	case LINK_UNIT_NODE:
	case TOGGLE_NODE:
	case BRANCH_NODE:
	case FOR_LOOP_NODE:
	case COMPARE_OBJECTS_NODE: return 2;
	case COMPARE_NODE: return 5;
	case RANDOMIZE_NODE:
	case SEQUENCE_NODE: return 8;
	default: return 0;
	}
}

}  // namespace flow_nodes

namespace flow {

// Requests each preload dependency by type and name. The returned pointer is dropped, since the
// call is made for its effect on the manager.
void autoload_dependencies(const FlowResource* flow, ResourceManager& rm)
{
	const FlowResourcePreloadDependency* deps = flow_preload_dependencies(*flow);
	for (unsigned i = 0; i < flow->num_preload_dependencies; ++i) {
		FlowResourcePreloadDependency d;
		// The blob check holds these 16-byte records to 4-byte alignment only, so each is copied
		// out before its wider ids are read.
		memcpy(&d, deps + i, sizeof(d));
		rm.get_void_ptr(IdString64(d.type), IdString64(d.name));
	}
}

}  // namespace flow

namespace flow_resource_internal {

using namespace flow_nodes;

// The payload of each kind this build runs, one character a field:
//   s  a 4-byte slot          v  a vector slot (12)     q  a quaternion slot (16)
//   S  a string slot (128)    i  an id slot (8)         u  a unit record slot (4)
//   c  a 4-byte constant      C  an 8-byte constant     T  a script type constant
//   M  a 64-byte matrix       p  a pointer slot (8)
//   t  a slot of the type named by the T before it
//   o  an OutEvent            a  an OutEventArray of the kind's slots
//   m  a NUL-terminated text  n  a NestedFlowNode
//   r  the blob offset of a NUL-terminated text, R the same or 0 for none
//   A  a script argument: its type and a slot of that type
//   x  a custom script node's fields and records
//   0-5 a record slot: unit spawned 4, physics trigger 16, collision 64,
//       mover-actor 56, mover-mover 16, level trigger 24
// Null: a kind this build does not run.
const char* payload_layout(uint32_t kind)
{
	// Both Checker::payload() and flow_resource::out_lists() walk these strings, so a string must
	// match its payload struct byte for byte. "CMua" for a spawn unit node puts the slot at 8 + 64
	// = 72 and the first out-event list at 76, where SpawnUnitNode has out_events. The walks stop
	// at 'a', 'n', 'x' and 'm', so nothing may follow those letters.
	switch (kind) {
	case EVENT_NODE: return "sa";
	case DEBUG_PRINT_NODE: return "m";
	case DELAY_NODE: return "so";
	case UNIT_SPAWNED_NODE: return "0o";
	case LEVEL_UNIT_NODE: return "un";
	case PHYSICS_TRIGGER_NODE: return "1a";
	case PHYSICS_COLLISION_NODE: return "2a";
	case MOVER_ACTOR_COLLISION_NODE: return "3o";
	case MOVER_MOVER_COLLISION_NODE: return "4o";
	case LEVEL_TRIGGER_NODE: return "5a";
	case ONCE_NODE:
	case RELAY_NODE: return "so";
	case UNIT_FLOW_EVENT_NODE: return "uc";
	case EXTERNAL_OUT_EVENT_NODE:
	case LEVEL_EVENT_NODE: return "c";
	case TOGGLE_NODE:
	case RANDOMIZE_NODE: return "sa";
	case COUNTER_NODE: return "csso";
	case COMPARE_NODE: return "ssa";
	case UNIT_VARIABLE_NODE: return "uu";
	case COMPARE_OBJECTS_NODE: return "TtTta";
	// The link words are constants here, not slots, because they are filled in when an instance is
	// built. The fields add up to 8 + 8 + 4 + 4 = 24, the offset of `nested` that the header
	// asserts.
	case FLOW_SUBROUTINE_NODE: return "CCcsn";
	case SEQUENCE_NODE: return "a";
	case BRANCH_NODE: return "sa";
	case FOR_LOOP_NODE: return "ssssa";
	case KEYBOARD_BUTTON_NODE: return "ca";
	case NUMERIC_PLUS_NUMERIC_NODE:
	case NUMERIC_TIMES_NUMERIC_NODE:
	case NUMERIC_MINUS_NUMERIC:
	case NUMERIC_EQUALS_NUMERIC_NODE:
	case NUMERIC_NOT_EQUAL_NUMERIC_NODE:
	case NUMERIC_LESS_THAN_NUMERIC_NODE:
	case NUMERIC_LESS_THAN_OR_EQUAL_NUMERIC_NODE:
	case NUMERIC_GREATER_THAN_NUMERIC_NODE:
	case NUMERIC_GREATER_THAN_OR_EQUAL_NUMERIC_NODE:
	case MAX_NODE:
	case MIN_NODE:
	case POWER_NODE:
	case MODULUS_NODE:
	case RANDOM_NUMERIC_NODE: return "sss";
	case CLAMP_NODE:
	case LERP_NODE:
	case NORMALIZE_TO_RANGE_NODE: return "ssss";
	case CEIL_NODE:
	case FLOOR_NODE:
	case FRACTION_NODE:
	case ROUND_NODE:
	case SIGN_NODE:
	case SQRT_NODE:
	case SQUARE_NODE: return "ss";
	case VECTOR_PLUS_VECTOR_NODE:
	case VECTOR_MINUS_VECTOR_NODE:
	case RANDOM_VECTOR_NODE: return "vvv";
	case VECTOR_TIMES_NUMERIC_NODE: return "vsv";
	case VECTOR_FROM_COMPONENTS_NODE: return "sssv";
	case VECTOR_COMPONENTS_NODE: return "vsss";
	case NORMALIZE_NODE: return "vv";
	case ROTATION_FROM_COMPONENTS_NODE: return "sssq";
	case ROTATION_COMPONENTS_NODE: return "qsss";
	case RANDOM_UNIT_VECTOR_NODE: return "v";
	case STRING_TO_ID_NODE: return "Si";
	case NUMERIC_TO_STRING_NODE: return "sS";
	case VECTOR_TO_STRING_NODE: return "vS";
	case GET_LAST_DELTA_TIME_NODE: return "s";
	case SPAWN_UNIT_NODE: return "CMua";
	case SPAWN_UNIT_POSITION_ROTATION_NODE: return "Cvqua";
	case UNSPAWN_UNIT_NODE: return "uo";
	case SET_UNIT_POSITION_NODE: return "Muo";
	case SET_UNIT_POSITION_NEW_NODE: return "vuo";
	case SET_UNIT_ROTATION_NODE: return "quo";
	case GET_UNIT_POSITION_NODE: return "uiv";
	case GET_UNIT_ROTATION_NODE: return "uiq";
	case SET_UNIT_VISIBILITY_NODE: return "uiso";
	case LINK_UNIT_NODE: return "ucuca";
	case UNIT_IS_OF_TYPE: return "uSs";
	case GET_UNIT_CAMERA_NODE: return "ucp";
	case GET_UNIT_ACTOR: return "uccp";
	case PUSH_ACTOR_NODE: return "upvsvo";
	case SET_ACTOR_VELOCITY_NODE:
	case SET_ACTOR_POSITION_NODE:
	case SET_ACTOR_ANGULAR_VELOCITY_NODE: return "upvo";
	case SET_ACTOR_ROTATION_NODE: return "upqo";
	case GET_ACTOR_POSITION_NODE:
	case GET_ACTOR_VELOCITY_NODE: return "pv";
	case GET_ACTOR_ROTATION_NODE: return "pq";
	case SET_WORLD_GRAVITY_NODE: return "vo";
	case SIMPLE_ANIMATION_NODE: return "ssscuia";
	case SIMPLE_ANIMATION_PLAY_FROM_CURRENT_NODE: return "ssscuisa";
	case ANIMATION_EVENT_NODE: return "cuo";
	case PARTICLE_EFFECT_NODE: return "Ciccvqus";
	case LEVEL_PARTICLE_EFFECT_NODE:
	case LEVEL_SOUND_NODE: return "c";
	case SOUND_EFFECT_NODE: return "Ccccuccvs";
	case ZOZAZED_EVENT_NODE: return "iuivsa";
	case ZOZAZED_SET_PARAMETER_NODE: return "scs";
	case ZOZAZED_SET_PARAMETER_STRING_NODE: return "sci";
	case LEVEL_STORY_NODE: return "csssSsscsa";
	case SCRIPT_CALL_NODE: return "ruo";
	case SCRIPT_CALL_GLOBAL_NODE: return "RrAAAAAo";
	case SCRIPT_DO_STRING_NODE: return "rsAAAAAo";
	case CUSTOM_SCRIPT_NODE: return "x";
	default: return nullptr;
	}
}

// Kinds fired from their out side, by an external event, a source or the
// dispatcher after a delay.
bool has_out_side(uint32_t kind)
{
	// Only externals() asks this. An external event aimed at a kind not listed here makes the
	// whole blob refused.
	switch (kind) {
	case EVENT_NODE:
	case DELAY_NODE:
	case UNIT_SPAWNED_NODE:
	case LEVEL_UNIT_NODE:
	case PHYSICS_TRIGGER_NODE:
	case PHYSICS_COLLISION_NODE:
	case MOVER_ACTOR_COLLISION_NODE:
	case MOVER_MOVER_COLLISION_NODE:
	case LEVEL_TRIGGER_NODE:
	case FLOW_SUBROUTINE_NODE:
	case UNSPAWN_UNIT_NODE:
	case SIMPLE_ANIMATION_PLAY_FROM_CURRENT_NODE:
	case ZOZAZED_EVENT_NODE:
	case LEVEL_STORY_NODE:
	case KEYBOARD_BUTTON_NODE: return true;
	default: return false;
	}
}

// Kinds with an in-event handler in this build.
bool has_in_handler(uint32_t kind)
{
	// The listed kinds only start events, so out_event() refuses a connection that leads to one. A
	// kind newly given a layout accepts in-events by default and must be added here if it has no
	// handler.
	switch (kind) {
	case UNIT_SPAWNED_NODE:
	case PHYSICS_TRIGGER_NODE:
	case PHYSICS_COLLISION_NODE:
	case MOVER_ACTOR_COLLISION_NODE:
	case MOVER_MOVER_COLLISION_NODE:
	case KEYBOARD_BUTTON_NODE: return false;
	default: return payload_layout(kind) != nullptr;
	}
}

// The bytes a layout field takes in the payload (those that end a layout aside).
unsigned field_width(char field) { return field == 'C' || field == 'A' ? 8 : field == 'M' ? 64 : 4; }

// An event node has one slot for every slot the external events fire.
unsigned event_node_slots(const char* blob, const FlowResource& h, unsigned node)
{
	// Takes the highest slot named for this node plus one, so events on slots 0 and 3 give 4
	// lists, with 1 and 2 present in the blob as well. A node no external event names has 0 lists,
	// and none are read. The external event table must already be known to lie inside the blob.
	unsigned slots = 0;
	for (uint32_t i = 0; i < h.num_external_events; ++i) {
		flow_event e;
		// The extra 4 steps over the record's id to its flow_event.
		memcpy(&e, blob + h.external_events_offset + 8ull * i + 4, 4);
		if (e.node == node && e.event + 1u > slots)
			slots = e.event + 1u;
	}
	return slots;
}

// A story node's events: their ids in a run of slots, one out slot each after two.
unsigned story_node_slots(uint32_t num_events) { return 2 + num_events; }

// Indexed by the layout digits '0' to '5', so the order is fixed by payload_layout(). The last
// five sizes are those of the record structs asserted in flow_nodes.h and must change with them.
const unsigned RECORD_SLOT_SIZE[] = {4, 16, 64, 56, 16, 24};
// Slot sizes by script type; a raw pointer only names its slot's address.
const unsigned TYPED_SLOT_SIZE[] = {0, 4, 8, 8, 12, 4, 4, 128, 8, 16, 4, 0, 8};
// More records than any node has: a count past it is a broken blob.
constexpr uint32_t MAX_SCRIPT_RECORDS = 0xFFFF;

// Validates one blob in stages, each relying on the one before: header() proves the tables,
// node_headers() makes kind() usable, then payloads, external records and index tables are
// followed. Reordering the stages would let unchecked offsets be read. The blob and image are
// borrowed and must outlive the checker.
class Checker {
public:
	Checker(const char* blob, size_t size, bool apart, const char* image, size_t image_size)
	    : _blob(blob), _size(size), _image_apart(apart), _image(image), _image_size(image_size)
	{
	}

	// Returns null when the blob is accepted, otherwise a text inside this object that is gone
	// once the checker is.
	const char* run();

private:
	// Formats the refusal and returns false, so a check can end in `return fail(...)`. A text
	// longer than the buffer is cut short.
	template <class... ARGS>
	bool fail(const char* fmt, ARGS... args)
	{
		snprintf(_error, sizeof(_error), fmt, args...);
		return false;
	}
	// Makes no range check of its own: the caller must have proven that the four bytes lie inside
	// the blob. The copy allows any alignment.
	uint32_t u32(uint64_t offset) const
	{
		uint32_t v;
		memcpy(&v, _blob + offset, 4);
		return v;
	}
	// Subtracts instead of adding, so a huge byte count cannot wrap round. With a size of 96,
	// offset 100 fails the first test before the subtraction, and offset 90 leaves room for 6
	// bytes.
	bool inside(uint64_t offset, uint64_t bytes) const { return offset <= _size && bytes <= _size - offset; }
	bool table(const char* what, uint64_t offset, uint64_t count, unsigned record);
	// Goes through the node index to the node's first word. Usable only after node_headers() has
	// passed, and only for a node below num_nodes.
	uint32_t kind(unsigned node) const { return u32(u32(_h.node_index_offset + 4ull * node)); }
	bool slot(const char* what, unsigned node, uint32_t offset, unsigned bytes, bool may_be_unconnected = true);
	bool out_event(const char* what, unsigned node, uint64_t offset, uint64_t* end = nullptr);
	bool out_event_array(unsigned node, uint64_t offset, unsigned slots);
	bool nested(unsigned node, uint64_t offset);
	// The end of the NUL-terminated text at offset, 0 when it runs past the blob.
	uint64_t text_end(uint64_t offset) const
	{
		// On success the result is the offset just after the NUL, which is at least 1, so 0 can
		// stand for failure. The text "ab" at 20 ends at 23.
		if (offset >= _size)
			return 0;
		const void* nul = memchr(_blob + offset, 0, _size - offset);
		return nul ? static_cast<uint64_t>(static_cast<const char*>(nul) - _blob) + 1 : 0;
	}
	bool text(const char* what, unsigned node, uint32_t offset);
	bool typed_slot(const char* what, unsigned node, uint32_t type, uint32_t offset, bool may_pass_address);
	bool custom_script(unsigned node, uint64_t offset);
	bool header();
	bool node_headers();
	bool payload(unsigned node);
	bool externals();
	bool indices();

	const char* _blob;
	size_t _size;
	// The image instances start from: the blob's own, or one kept apart.
	bool _image_apart;
	// Unless it is kept apart, this stays null until header() points it into the blob.
	const char* _image;
	size_t _image_size;
	// A copy of the blob's header, filled by header(); the other checks read their counts and
	// offsets from it.
	FlowResource _h;
	char _error[192];
};

// An empty table passes whatever its offset, as none of its records are read. Offsets must be
// multiples of 4. A 32-bit count times a record of at most 16 bytes cannot overflow the 64-bit
// product.
bool Checker::table(const char* what, uint64_t offset, uint64_t count, unsigned record)
{
	if (count == 0)
		return true;
	if (offset % 4 || !inside(offset, count * record))
		return fail("%s: %llu records at %llu outside the blob of %zu bytes", what,
		            static_cast<unsigned long long>(count), static_cast<unsigned long long>(offset), _size);
	return true;
}

// A slot must lie wholly between the instance header and the end of the dynamic data, so that no
// node can write over the header. With 128 bytes of dynamic data, a 12-byte slot at 120 would end
// at 132 and is refused.
bool Checker::slot(const char* what, unsigned node, uint32_t offset, unsigned bytes, bool may_be_unconnected)
{
	if (offset == flow_resource::UNCONNECTED && may_be_unconnected)
		return true;
	// The sum is taken in 64 bits: in 32 bits an offset of 0xFFFFFFF0 plus 16 would wrap to 0 and
	// pass.
	if (offset < flow_resource::DYNAMIC_DATA_HEADER_SIZE || uint64_t(offset) + bytes > _h.dynamic_data_size)
		return fail("node %u: %s slot at %u (%u bytes) outside the dynamic data of %u bytes", node, what, offset, bytes,
		            _h.dynamic_data_size);
	return true;
}

// A list is a count word followed by that many 4-byte events. It also serves for the query lists,
// which have the same form. `end` is written only on success and receives the offset after the
// list: three events at 100 end at 116.
bool Checker::out_event(const char* what, unsigned node, uint64_t offset, uint64_t* end)
{
	if (offset % 4 || !inside(offset, 4))
		return fail("node %u: %s out-event list at %llu outside the blob", node, what,
		            static_cast<unsigned long long>(offset));
	const uint32_t count = u32(offset);
	// The count is widened before the multiplication, as 0x40000000 events times 4 would be 0 in
	// 32 bits.
	if (!inside(offset + 4, uint64_t(count) * 4))
		return fail("node %u: %s out-event list of %u events runs past the blob", node, what, count);
	for (uint32_t k = 0; k < count; ++k) {
		flow_event e;
		memcpy(&e, _blob + offset + 4 + 4 * k, 4);
		// This bound has to come before the handler test, because kind() indexes the node table
		// without a check.
		if (e.node >= _h.num_nodes)
			return fail("node %u: %s out-event %u names node %u of %u", node, what, k, e.node, _h.num_nodes);
		if (!has_in_handler(kind(e.node)))
			return fail("node %u: %s out-event %u connects to node %u, whose kind %u takes no in-event", node, what, k,
			            e.node, kind(e.node));
	}
	if (end)
		*end = offset + 4 + uint64_t(count) * 4;
	return true;
}

// The lists lie back to back with no table of offsets, so each one is found only by reading the
// count of the one before it. Zero slots pass without a read.
bool Checker::out_event_array(unsigned node, uint64_t offset, unsigned slots)
{
	for (unsigned i = 0; i < slots; ++i)
		if (!out_event("out_events", node, offset, &offset))
			return false;
	return true;
}

// Checks the tables through which a sub-flow or level unit exchanges events and variables with its
// owner, then one out-event list for each out-event id.
bool Checker::nested(unsigned node, uint64_t offset)
{
	if (!inside(offset, sizeof(flow_nodes::NestedFlowNode)))
		return fail("node %u: nested flow description past the blob", node);
	flow_nodes::NestedFlowNode n;
	// Copies only the fixed fields, since the lists that follow vary in length and are walked in
	// place.
	memcpy(&n, _blob + offset, offsetof(flow_nodes::NestedFlowNode, out_events));
	if (!table("nested in_events", n.in_events_offset, n.num_in_events, 4) ||
	    !table("nested out_events ids", n.out_events_offset, n.num_out_events, 4) ||
	    !table("nested in_variables", n.in_variables_offset, n.num_in_variables, 12) ||
	    !table("nested out_variables", n.out_variables_offset, n.num_out_variables, 12))
		return false;
	// The first pass takes the in-variables, the second the out-variables; only the table and the
	// rule on unconnected slots differ.
	for (unsigned pass = 0; pass < 2; ++pass) {
		const uint32_t count = pass ? n.num_out_variables : n.num_in_variables;
		const uint64_t at = pass ? n.out_variables_offset : n.in_variables_offset;
		for (uint32_t v = 0; v < count; ++v) {
			flow_nodes::NestedVariable nv;
			memcpy(&nv, _blob + at + 12ull * v, 12);
			// The size comes from the blob, not from a type, so it is capped at the largest slot
			// there is, the 128-byte string.
			if (nv.size > flow_nodes::FLOW_STRING_VARIABLE_LENGTH)
				return fail("node %u: nested variable %u of %u bytes is larger than any slot", node, v, nv.size);
			// Only an in-variable may be left unconnected.
			if (!slot(pass ? "nested out_variables" : "nested in_variables", node, nv.offset, nv.size, pass == 0))
				return false;
		}
	}
	return out_event_array(node, offset + offsetof(flow_nodes::NestedFlowNode, out_events), n.num_out_events);
}

bool Checker::text(const char* what, unsigned node, uint32_t offset)
{
	if (!text_end(offset))
		return fail("node %u: %s text at %u runs past the blob without its terminating NUL", node, what, offset);
	return true;
}

bool Checker::typed_slot(const char* what, unsigned node, uint32_t type, uint32_t offset, bool may_pass_address)
{
	// The type is bounded before it indexes the size table. A raw pointer passes only where the
	// caller allows an address: script arguments do, script results do not.
	if (type > script_interface::CAMERA_TYPE || (type == script_interface::RAW_POINTER_TYPE && !may_pass_address))
		return fail("node %u: %s has script type %u", node, what, type);
	// A nil value has no slot, so its offset is not looked at.
	return type == script_interface::NIL_TYPE || slot(what, node, offset, TYPED_SLOT_SIZE[type]);
}

// Function and argument records vary in length, so each one's position depends on the end of the
// one before, and they are walked in order. Results and out-event names have fixed sizes and are
// checked as tables.
bool Checker::custom_script(unsigned node, uint64_t p)
{
	if (!inside(p, offsetof(flow_nodes::CustomScriptNode, out_event_array)))
		return fail("node %u: custom script payload runs past the blob", node);
	flow_nodes::CustomScriptNode n;
	memcpy(&n, _blob + p, offsetof(flow_nodes::CustomScriptNode, out_event_array));
	// The cap also keeps the size arithmetic small: 8 * 65535 is 524280, far from overflowing 32
	// bits.
	if (n.num_functions > MAX_SCRIPT_RECORDS || n.num_args > MAX_SCRIPT_RECORDS ||
	    n.num_return_values > MAX_SCRIPT_RECORDS || n.num_out_events > MAX_SCRIPT_RECORDS)
		return fail("node %u: custom script with %u functions, %u arguments, %u results and %u out-events", node,
		            n.num_functions, n.num_args, n.num_return_values, n.num_out_events);
	// These two offsets may not be unconnected. Zero bytes means only the block's start is tested,
	// while the reference table needs one 8-byte CustomScriptCompileEntry per function.
	if (!slot("custom script block", node, n.dynamic_start, 0, false) ||
	    !slot("custom script references", node, n.dynamic_ref_table, 8 * n.num_functions, false))
		return false;
	uint64_t at = n.functions;
	for (uint32_t f = 0; f < n.num_functions; ++f) {
		// The cast makes bytes of 0x80 and above compare as large kinds; as a signed char they
		// would be negative and slip through.
		if (at >= _size || static_cast<unsigned char>(_blob[at]) > flow_nodes::LUA_CHUNK)
			return fail("node %u: custom script function %u is no function record", node, f);
		// A table function carries two texts after its kind byte, the other kinds one, with no
		// padding. A record at 200 with "ab" and "cde" has its texts at 201 and 204, and the next
		// record begins at 208.
		const bool two = static_cast<unsigned char>(_blob[at]) == flow_nodes::TABLE_FUNCTION;
		at = text_end(at + 1);
		if (at && two)
			at = text_end(at);
		if (!at)
			return fail("node %u: custom script function %u runs past the blob", node, f);
	}
	at = n.args;
	for (uint32_t i = 0; i < n.num_args; ++i) {
		if (at % 4 || !inside(at, 8))
			return fail("node %u: custom script argument %u outside the blob", node, i);
		if (!typed_slot("custom script argument", node, u32(at), u32(at + 4), true))
			return false;
		// The name follows the type and slot words, and the next record starts at the next
		// multiple of 4. A record at 32 named "size" has its text at 40, ends at 45 and is
		// followed by one at 48.
		const uint64_t end = text_end(at + 8);
		if (!end)
			return fail("node %u: custom script argument %u's name runs past the blob", node, i);
		at = (end + 3) & ~uint64_t(3);
	}
	if (!table("custom script results", n.return_values, n.num_return_values, 12) ||
	    !table("custom script out-event names", n.out_events, n.num_out_events, 4))
		return false;
	for (uint32_t i = 0; i < n.num_return_values; ++i)
		if (!typed_slot("custom script result", node, u32(n.return_values + 12ull * i),
		                u32(n.return_values + 12ull * i + 4), false))
			return false;
	return out_event_array(node, p + offsetof(flow_nodes::CustomScriptNode, out_event_array), n.num_out_events);
}

// Copies the header and proves that the image and the tables lie in range, so later stages can
// index them without testing again.
bool Checker::header()
{
	if (!_blob || _size < sizeof(FlowResource))
		return fail("shorter than the 60-byte header: %zu bytes", _size);
	memcpy(&_h, _blob, sizeof(_h));
	// Must precede the scan of the image below, which reads that many bytes from its start.
	if (_h.dynamic_data_size < flow_resource::DYNAMIC_DATA_HEADER_SIZE)
		return fail("dynamic_data_size %u is smaller than the %u-byte instance header", _h.dynamic_data_size,
		            flow_resource::DYNAMIC_DATA_HEADER_SIZE);
	// Without a separate image, the instance data starts right after the resource data in the same
	// blob.
	if (!_image_apart) {
		if (!inside(_h.resource_data_size, _h.dynamic_data_size))
			return fail("resource_data_size %u: the dynamic data image of %u bytes runs past the blob of %zu bytes",
			            _h.resource_data_size, _h.dynamic_data_size, _size);
		_image = _blob + _h.resource_data_size;
	} else if (_image_size < _h.dynamic_data_size) {
		return fail("dynamic_data_size %u is larger than the image of %zu bytes", _h.dynamic_data_size, _image_size);
	}
	// Every instance starts as a copy of the image: a header there would name
	// a parent flow that is not one.
	for (unsigned i = 0; i < flow_resource::DYNAMIC_DATA_HEADER_SIZE; ++i)
		if (_image[i] != 0)
			return fail("resource_data_size %u: the instance header at the start of the dynamic data image is not zero",
			            _h.resource_data_size);
	// Node indices in a flow_event are narrower than the 32-bit count in the header.
	if (_h.num_nodes > 0xFFFFu)
		return fail("num_nodes %u is more than a flow event can name", _h.num_nodes);
	return table("node_index_offset", _h.node_index_offset, _h.num_nodes, 4) &&
	       table("external_events_offset", _h.external_events_offset, _h.num_external_events, 8) &&
	       table("external_variables_offset", _h.external_variables_offset, _h.num_external_variables, 12) &&
	       table("preload_dependencies_offset", _h.preload_dependencies_offset, _h.num_preload_dependencies, 16) &&
	       table("flow_subroutine_index_offset", _h.flow_subroutine_index_offset, _h.num_flow_subroutines, 4) &&
	       table("keyboard_nodes_index_offset", _h.keyboard_nodes_index_offset, _h.num_keyboard_nodes, 4);
}

// All headers are checked before any payload, because an out-event may lead to a node later in the
// index and its kind has to be readable by then.
bool Checker::node_headers()
{
	for (unsigned i = 0; i < _h.num_nodes; ++i) {
		const uint32_t at = u32(_h.node_index_offset + 4ull * i);
		if (at % 4 || !inside(at, sizeof(FlowResourceNode)))
			return fail("node_index_offset: node %u at %u outside the blob", i, at);
		const uint32_t type = u32(at);
		if (type >= NUM_NODE_KINDS)
			return fail("node %u: kind %u is not a node kind", i, type);
		// A kind in the enum but without a layout is refused here, which is why payload() can walk
		// the layout without a null test.
		if (!payload_layout(type))
			return fail("node %u: kind %u is not run by this build", i, type);
	}
	return true;
}

// Walks the kind's layout with `p` as the running offset: slots are tested against the dynamic
// data, texts and lists against the blob.
bool Checker::payload(unsigned node)
{
	const uint32_t at = u32(_h.node_index_offset + 4ull * node);
	const uint32_t type = u32(at);
	const uint32_t query = u32(at + 4);
	// An offset of 0 means the node has no query list.
	if (query != 0 && !out_event("query_nodes_offset", node, query))
		return false;
	uint64_t p = at + sizeof(FlowResourceNode);
	uint32_t last_type = 0;
	for (const char* f = payload_layout(type); *f; ++f) {
		if (*f == 'o') {
			if (!out_event("out", node, p, &p))
				return false;
			continue;
		}
		if (*f == 'a') {
			unsigned slots = type == EVENT_NODE ? event_node_slots(_blob, _h, node) : out_event_slots(type);
			if (type == LEVEL_STORY_NODE) {
				// The two words just before a story node's lists are num_events and event_ids,
				// hence p - 8 and p - 4. With 3 events, the ids need 12 bytes of slots and 5 lists
				// follow.
				const uint32_t n = u32(p - 8);
				if (n > 0xFFFF)
					return fail("node %u: %u story events", node, n);
				if (n && !slot("story events", node, u32(p - 4), 4 * n, false))
					return false;
				slots = story_node_slots(n);
			}
			return out_event_array(node, p, slots);
		}
		if (*f == 'n')
			return nested(node, p);
		if (*f == 'x')
			return custom_script(node, p);
		if (*f == 'm') {
			const char* text = _blob + p;
			if (p >= _size || !memchr(text, 0, _size - p))
				return fail("node %u: message without its terminating NUL", node);
			return true;
		}
		const unsigned width = field_width(*f);
		if (!inside(p, width))
			return fail("node %u: payload of kind %u runs past the blob", node, type);
		const uint32_t v = u32(p);
		// `p` moves on before the switch, so case 'A' finds the argument's second word at p - 4.
		p += width;
		bool ok = true;
		switch (*f) {
		case 's': ok = slot("value", node, v, 4); break;
		case 'u': ok = slot("unit", node, v, 4); break;
		case 'v': ok = slot("vector", node, v, 12); break;
		case 'q': ok = slot("rotation", node, v, 16); break;
		case 'S': ok = slot("string", node, v, flow_nodes::FLOW_STRING_VARIABLE_LENGTH); break;
		case 'i': ok = slot("id", node, v, 8); break;
		case 'p': ok = slot("pointer", node, v, 8); break;
		case 'R':
			if (v == 0)
				break;
			[[fallthrough]];
		case 'r': ok = text("script", node, v); break;
		case 'A': ok = typed_slot("script argument", node, v, u32(p - 4), true); break;
		case 'T':
			// Kept for the 't' that follows, which has no size of its own. The type is bounded
			// here because it then indexes the size array.
			last_type = v;
			if (v > script_interface::CAMERA_TYPE || v == script_interface::RAW_POINTER_TYPE)
				return fail("node %u: script type %u cannot be compared", node, v);
			break;
		case 't': {
			// The same sizes stand in TYPED_SLOT_SIZE and in externals(); a new script type needs
			// an entry in all three.
			static const unsigned sizes[] = {0, 4, 8, 8, 12, 4, 4, 128, 8, 16, 4, 0, 8};
			ok = slot("typed", node, v, sizes[last_type]);
			break;
		}
		case '0':
		case '1':
		case '2':
		case '3':
		case '4':
		case '5': ok = slot("record", node, v, RECORD_SLOT_SIZE[*f - '0']); break;
		// Constants have no range to test, so their value is accepted as it is.
		default: break;
		}
		if (!ok)
			return false;
	}
	return true;
}

// Checks what the flow's owner can reach by id. Both record tables must be in ascending id order,
// and equal ids pass.
bool Checker::externals()
{
	uint32_t previous = 0;
	for (uint32_t i = 0; i < _h.num_external_events; ++i) {
		FlowResourceExternalEvent e;
		memcpy(&e, _blob + _h.external_events_offset + 8ull * i, 8);
		if (i && e.id < previous)
			return fail("external_events_offset: record %u is out of id order", i);
		previous = e.id;
		// Tested before kind() is called on the node, which would otherwise index past the table.
		if (e.event.node >= _h.num_nodes)
			return fail("external_events_offset: record %u names node %u of %u", i, e.event.node, _h.num_nodes);
		const uint32_t type = kind(e.event.node);
		if (!has_out_side(type))
			return fail("external_events_offset: record %u fires node %u, whose kind %u has no out side", i,
			            e.event.node, type);
		const unsigned slots = out_event_slots(type);
		// A count of 0 skips this test. An event node needs that, because its lists are counted
		// from these same records.
		if (slots && e.event.event >= slots)
			return fail("external_events_offset: record %u fires slot %u of node %u, which has %u", i, e.event.event,
			            e.event.node, slots);
	}
	for (uint32_t i = 0; i < _h.num_external_variables; ++i) {
		FlowResourceExternalVariable v;
		memcpy(&v, _blob + _h.external_variables_offset + 12ull * i, 12);
		// `previous` still holds the last event's id at the first variable; the test on `i` keeps
		// the two tables from being compared.
		if (i && v.id < previous)
			return fail("external_variables_offset: record %u is out of id order", i);
		previous = v.id;
		static const unsigned sizes[] = {0, 4, 8, 8, 12, 4, 4, 128, 8, 16, 4, 0, 8};
		if (v.type > script_interface::CAMERA_TYPE)
			return fail("external_variables_offset: record %u has type %u", i, v.type);
		// No exemption for an unconnected offset here: an external variable must have real
		// storage.
		if (v.offset < flow_resource::DYNAMIC_DATA_HEADER_SIZE ||
		    uint64_t(v.offset) + sizes[v.type] > _h.dynamic_data_size)
			return fail("external_variables_offset: record %u at %u outside the dynamic data of %u bytes", i, v.offset,
			            _h.dynamic_data_size);
		// Scripts read a string variable up to its terminator.
		if (v.type == script_interface::STRING_TYPE && !memchr(_image + v.offset, 0, sizes[v.type]))
			return fail("external_variables_offset: record %u, a string at %u, has no terminating NUL in its %u bytes",
			            i, v.offset, sizes[v.type]);
	}
	// The list belongs to no node; the 0 passed for the node only fills the error text.
	if (_h.external_query_nodes_offset != 0 && !out_event("external_query_nodes_offset", 0, _h.external_query_nodes_offset))
		return false;
	return true;
}

// The two index tables must name nodes of the right kind, since their users would read the payload
// as that kind.
bool Checker::indices()
{
	for (uint32_t i = 0; i < _h.num_flow_subroutines; ++i) {
		const uint32_t n = u32(_h.flow_subroutine_index_offset + 4ull * i);
		if (n >= _h.num_nodes || kind(n) != FLOW_SUBROUTINE_NODE)
			return fail("flow_subroutine_index_offset: entry %u names node %u, no subroutine node", i, n);
	}
	for (uint32_t i = 0; i < _h.num_keyboard_nodes; ++i) {
		const uint32_t n = u32(_h.keyboard_nodes_index_offset + 4ull * i);
		if (n >= _h.num_nodes || kind(n) != KEYBOARD_BUTTON_NODE)
			return fail("keyboard_nodes_index_offset: entry %u names node %u, no keyboard node", i, n);
	}
	return true;
}

const char* Checker::run()
{
	if (!header() || !node_headers())
		return _error;
	for (unsigned i = 0; i < _h.num_nodes; ++i)
		if (!payload(i))
			return _error;
	if (!externals() || !indices())
		return _error;
	return nullptr;
}

// Runs a checker on the stack and copies its text out before it is destroyed. The returned pointer
// holds until the next refusal on the same thread.
const char* run_check(const void* blob, size_t size, bool apart, const void* image, size_t image_size)
{
	// The text of the last refusal; checks run on the loader thread and the main thread.
	static thread_local char error[192];
	Checker c(static_cast<const char*>(blob), size, apart, static_cast<const char*>(image), image_size);
	const char* e = c.run();
	if (!e)
		return nullptr;
	snprintf(error, sizeof(error), "%s", e);
	return error;
}

}  // namespace flow_resource_internal

namespace flow_resource {

// For a blob that carries its own dynamic data image; returns null when it is accepted.
const char* check(const void* blob, size_t size)
{
	return kelvaron::flow_resource_internal::run_check(blob, size, false, nullptr, 0);
}

// For an image held outside the blob, which must have at least dynamic_data_size bytes.
const char* check_with_image(const void* blob, size_t size, const void* image, size_t image_size)
{
	return kelvaron::flow_resource_internal::run_check(blob, size, true, image, image_size);
}

// Finds a node's first out-event list and the number of lists by the same layout walk as
// Checker::payload(), but without bounds tests, so the blob must have passed the check. A compare
// node at 400 has its payload at 408 and two slots, giving {416, 5}.
OutLists out_lists(const FlowResource& fr, unsigned node)
{
	using namespace kelvaron::flow_resource_internal;
	const char* blob = flow_blob(fr);
	const uint32_t type = flow_node(fr, node).type;
	uint32_t p = flow_node_index(fr)[node] + sizeof(FlowResourceNode);
	const auto word = [&](uint32_t at) {
		uint32_t v;
		memcpy(&v, blob + at, 4);
		return v;
	};
	for (const char* f = payload_layout(type); f && *f; ++f) {
		switch (*f) {
		case 'o': return {p, 1};
		case 'a':
			// These counts must agree with those in payload(), or lists would be read that were
			// never checked.
			if (type == EVENT_NODE)
				return {p, event_node_slots(blob, fr, node)};
			if (type == LEVEL_STORY_NODE)
				return {p, story_node_slots(word(p - 8))};
			return {p, out_event_slots(type)};
		case 'n':
			return {p + uint32_t(offsetof(flow_nodes::NestedFlowNode, out_events)),
			        word(p + uint32_t(offsetof(flow_nodes::NestedFlowNode, num_out_events)))};
		case 'x':
			return {p + uint32_t(offsetof(flow_nodes::CustomScriptNode, out_event_array)),
			        word(p + uint32_t(offsetof(flow_nodes::CustomScriptNode, num_out_events)))};
		case 'm': return {0, 0};
		default: p += field_width(*f); break;
		}
	}
	// Reached by kinds whose layout holds no list, such as the value nodes, and by kinds with no
	// layout.
	return {0, 0};
}

namespace flow_resource_internal {

// What a refused resource becomes: a graph of no nodes whose instances are only
// their header, so that every owner can still build and run it.
void* empty_flow(Allocator& a)
{
	// The first multiple of 16 past the 60-byte header. The zeroed bytes from there on are the
	// image, so its instance header is zero, as the check demands of any flow.
	constexpr uint32_t image_at = 64;
	char* blob = static_cast<char*>(a.allocate(image_at + flow_resource::DYNAMIC_DATA_HEADER_SIZE,
	                                           flow_resource::dynamic_data_alignment));
	memset(blob, 0, image_at + flow_resource::DYNAMIC_DATA_HEADER_SIZE);
	FlowResource h = {};
	h.node_index_offset = sizeof(FlowResource);
	h.resource_data_size = image_at;
	h.dynamic_data_size = flow_resource::DYNAMIC_DATA_HEADER_SIZE;
	memcpy(blob, &h, sizeof(h));
	return blob;
}

}  // namespace flow_resource_internal

// Every subroutine node, also one the subroutine index leaves out: instances
// link only the listed ones, and the others must read as unlinked.
void clear_subroutine_links(void* blob)
{
	FlowResource h;
	memcpy(&h, blob, sizeof(h));
	char* b = static_cast<char*>(blob);
	for (uint32_t node = 0; node < h.num_nodes; ++node) {
		uint32_t at;
		memcpy(&at, b + h.node_index_offset + 4ull * node, 4);
		uint32_t type;
		memcpy(&type, b + at, 4);
		if (type != flow_nodes::FLOW_SUBROUTINE_NODE)
			continue;
		char* payload = b + at + sizeof(FlowResourceNode);
		// Twelve bytes cover the 8-byte sub-flow pointer and the 4-byte dynamic data offset after
		// it; the sub-flow's name and `enabled` stay as loaded.
		memset(payload + offsetof(flow_nodes::FlowSubroutineNode, sub_flow_resource), 0, 12);
	}
}

// Reads the rest of the archive into one block and checks it there. A refused flow is logged and
// replaced by an empty one, so the caller gets a usable graph either way and must release it
// through destroy().
void* load(void*, const ResourceID& name, InputArchive& archive, Allocator& a, RenderResourceContext*)
{
	const int64_t size = archive.size() - archive.position();
	// The upper limit keeps the size within the unsigned argument of the read and within 32-bit
	// blob offsets.
	if (size <= 0 || size > int64_t(0x7FFFFFFF)) {
		logging::error("Flow", "Flow resource %s refused: %lld bytes", name.to_string(), static_cast<long long>(size));
		return flow_resource_internal::empty_flow(a);
	}
	char* blob = static_cast<char*>(a.allocate(static_cast<size_t>(size), dynamic_data_alignment));
	archive.read(blob, static_cast<unsigned>(size));
	if (const char* error = check(blob, static_cast<size_t>(size))) {
		logging::error("Flow", "Flow resource %s refused: %s", name.to_string(), error);
		a.deallocate(blob);
		return flow_resource_internal::empty_flow(a);
	}
	// Done after the check, which proves the offsets this follows, and before the resource is
	// handed out, so link words stored in the data are never taken for real pointers.
	clear_subroutine_links(blob);
	return blob;
}

// A loaded blob and an empty flow are each a single allocation, so one call releases either. The
// allocator must be the one load() was given.
void destroy(void*, void* resource, Allocator& a, RenderResourceContext*) { a.deallocate(resource); }

// Does nothing without an application or manager, or with autoload off.
void bring_in(void* application, void* resource)
{
	Application* app = static_cast<Application*>(application);
	ResourceManager* rm = app ? app->resource_manager() : nullptr;
	if (!rm || !rm->autoload_enabled())
		return;
	flow::autoload_dependencies(static_cast<const FlowResource*>(resource), *rm);
	// Runs after the dependencies have been requested, so that banks among them can be taken up.
	if (app->zozazed())
		app->zozazed()->update_banks();
}

}  // namespace flow_resource

}  // namespace kelvaron
