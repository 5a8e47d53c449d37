// The node kinds that run the game's Lua: a method of the world's flow
// callback object called with a unit, a global function called with typed
// arguments, a chunk of Lua text kept compiled in the instance, and custom
// script functions looked up or compiled once per version of the Lua
// resources, called with named arguments and answering with named results
// and out-events.

#include "application/flow/flow_node_support.h"

#include "application/flow/flow_global_options.h"
#include "application/flow/flow_nodes.h"
#include "application/script/lua_environment.h"
#include "application/script/script_interface.h"
#include "application/world/world.h"
#include "engine/mover/mover.h"
#include "engine/physics/physics_world.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/resource/resource_manager.h"

#include <lua.hpp>

#include <cstring>

namespace kelvaron::flow_nodes {

namespace flow_script_nodes_internal {

using script_interface::ScriptType;

const char* resource_text(const TriggerContext& tc, uint32_t offset) { return &flow_at<char>(*tc.flow, offset); }

bool script_nodes_on() { return flow_global_options::script_nodes_enabled & 1; }

// The Lua state of the context's world, or null outside one.
LuaEnvironment* environment(const TriggerContext& tc)
{
	World* w = tc.world();
	return w && tc.static_data ? w->script_environment() : nullptr;
}

// Leaves the Lua stack as it was when it was made, whatever ran on it.
class StackScope {
public:
	explicit StackScope(lua_State* L) : _L(L), _top(lua_gettop(L)) {}
	~StackScope() { lua_settop(_L, _top); }
	StackScope(const StackScope&) = delete;
	StackScope& operator=(const StackScope&) = delete;

private:
	lua_State* _L;
	int _top;
};

// Values handed to Lua by type: a slot's own bytes, except that strings are
// copied with a terminator and objects no longer live pass as nil.
struct TypedValues {
	unsigned types[MAX_SCRIPT_PARAMS];
	void* values[MAX_SCRIPT_PARAMS];
	char* names[MAX_SCRIPT_PARAMS];
	char strings[MAX_SCRIPT_PARAMS][FLOW_STRING_VARIABLE_LENGTH];
	void* objects[MAX_SCRIPT_PARAMS];
	int count = 0;
};

// A pointer kept in an actor or mover slot may name a connector released
// since; it must not reach Lua.
bool object_live(const TriggerContext& tc, unsigned type, void* object)
{
	if (!object)
		return false;
	World* w = tc.world();
	if (type == script_interface::CAMERA_TYPE)
		return true;
	if (!w || !w->has_physics())
		return false;
	PhysicsWorld& pw = *w->physics_world();
	return type == script_interface::ACTOR_TYPE ? pw.actors().is_live(static_cast<ActorConnector*>(object))
	                                            : pw.movers().is_live(static_cast<Mover*>(object));
}

void add_value(const TriggerContext& tc, TypedValues& v, unsigned type, uint32_t offset, char* name)
{
	const int i = v.count++;
	v.names[i] = name;
	if (offset == flow_resource::UNCONNECTED)
		type = script_interface::NIL_TYPE;
	v.types[i] = type;
	v.values[i] = type == script_interface::NIL_TYPE ? nullptr : tc.dynamic_data + offset;
	switch (type) {
	case script_interface::STRING_TYPE:
		memcpy(v.strings[i], tc.dynamic_data + offset, FLOW_STRING_VARIABLE_LENGTH);
		v.strings[i][FLOW_STRING_VARIABLE_LENGTH - 1] = 0;
		v.values[i] = v.strings[i];
		break;
	case script_interface::ACTOR_TYPE:
	case script_interface::MOVER_TYPE:
	case script_interface::CAMERA_TYPE:
		memcpy(&v.objects[i], tc.dynamic_data + offset, sizeof(void*));
		if (!object_live(tc, type, v.objects[i]))
			v.objects[i] = nullptr;
		v.values[i] = &v.objects[i];
		break;
	default: break;
	}
}

// The five {type, slot} pairs, up to the last that has a type.
void typed_arguments(const TriggerContext& tc, const ScriptArgument (&args)[5], TypedValues& v)
{
	int n = 0;
	for (int i = 0; i < 5; ++i)
		if (args[i].type != script_interface::NIL_TYPE)
			n = i + 1;
	for (int i = 0; i < n; ++i)
		add_value(tc, v, args[i].type, args[i].offset, nullptr);
}

const OutEvent* trigger_script_call(TriggerContext& tc, const ScriptCallNode& p, flow_event)
{
	if (!script_nodes_on())
		return nullptr;
	Unit* u = slot_unit(tc, p.dynamic_data_offset);
	if (!u)
		return nullptr;
	if (LuaEnvironment* env = environment(tc)) {
		StackScope scope(env->state());
		script_interface::UnitData data(u);
		script_interface::script_callback(*env, tc.world()->script_object_ref(), resource_text(tc, p.function_offset),
		                                  &data);
	}
	return &p.out;
}

const OutEvent* trigger_script_call_global(TriggerContext& tc, const ScriptCallGlobalNode& p, flow_event)
{
	if (!script_nodes_on())
		return nullptr;
	if (LuaEnvironment* env = environment(tc)) {
		StackScope scope(env->state());
		TypedValues v;
		typed_arguments(tc, p.args, v);
		script_interface::script_call_global(*env, p.table_offset ? resource_text(tc, p.table_offset) : nullptr,
		                                     resource_text(tc, p.function_offset), v.count, v.types, v.values);
	}
	return &p.out;
}

// Keys of the instance's Lua table are positive; anything else in a
// reference slot that is not a failure reads as not compiled yet.
bool is_key(int32_t ref) { return ref > 0; }

// The Lua stack is given back before `out` runs.
const OutEvent* trigger_script_do_string(TriggerContext& tc, const ScriptDoStringNode& p, flow_event)
{
	if (!script_nodes_on())
		return nullptr;
	LuaEnvironment* env = environment(tc);
	if (!env)
		return nullptr;
	StackScope scope(env->state());
	int32_t ref = read_slot<int32_t>(tc, p.dynamic_ref_offset);
	if (!is_key(ref) && ref != SCRIPT_REF_FAILED) {
		LuaStack chunk = env->load_string(resource_text(tc, p.string_offset), HANDLE_ERROR);
		ref = chunk.error() ? SCRIPT_REF_FAILED : tc.static_data->ref();
		write_slot<int32_t>(tc, p.dynamic_ref_offset, ref);
	}
	if (!is_key(ref))
		return nullptr;
	LuaStack call(env->state(), 0);
	tc.static_data->deref(ref);
	TypedValues v;
	typed_arguments(tc, p.args, v);
	for (int i = 0; i < v.count; ++i)
		script_interface::push_c_variable_to_lua(call, v.types[i], v.values[i]);
	call.call(HANDLE_ERROR, 0);
	return &p.out;
}

// --- custom script ---

// The function record f of the node: its kind, table name ("" for none) and
// function name or chunk source.
struct FunctionRecord {
	unsigned kind;
	const char* table;
	const char* text;
};

FunctionRecord function_record(const TriggerContext& tc, const CustomScriptNode& p, unsigned f)
{
	const char* r = resource_text(tc, p.functions);
	for (unsigned i = 0;; ++i) {
		FunctionRecord fr{static_cast<unsigned char>(*r), "", r + 1};
		if (fr.kind == TABLE_FUNCTION) {
			fr.table = r + 1;
			fr.text = fr.table + strlen(fr.table) + 1;
		}
		if (i == f)
			return fr;
		r = fr.text + strlen(fr.text) + 1;
	}
}

// The function looked up or compiled for record fr, kept under a key of the
// instance's table; SCRIPT_REF_FAILED when there is none, after the log.
int32_t compile(LuaEnvironment& env, const TriggerContext& tc, const FunctionRecord& fr)
{
	if (!flow_global_options::custom_script_table_allowed(IdString64(fr.table)))
		return SCRIPT_REF_FAILED;
	lua_State* L = env.state();
	const int base = lua_gettop(L);
	bool error = false;
	if (fr.kind == LUA_CHUNK) {
		LuaStack chunk = env.load_string(fr.text, HANDLE_ERROR);
		error = chunk.error();
		if (!error && chunk.size() == 1)
			error = !chunk.call(HANDLE_ERROR, 1);
	} else {
		script_interface::get_global(env, fr.table, fr.text);
	}
	if (!error && lua_gettop(L) == base + 1 && lua_isfunction(L, -1))
		return tc.static_data->ref();
	lua_settop(L, base);
	if (fr.kind == GLOBAL_FUNCTION)
		logging::error("Lua", "Flow Lua reference is not a function: %s", fr.text);
	else if (fr.kind == TABLE_FUNCTION)
		logging::error("Lua", "Flow Lua reference is not a function: %s.%s", fr.table, fr.text);
	else
		logging::error("Lua", "Flow Lua code did not return a function:\n\n%s", fr.text);
	return SCRIPT_REF_FAILED;
}

// The results and out-event flags a custom script function writes.
struct Results {
	unsigned types[MAX_SCRIPT_PARAMS];
	void* values[MAX_SCRIPT_PARAMS];
	IdString32 names[MAX_SCRIPT_PARAMS];
	int count = 0;
};

// Called protected with the results and the table.
int copy_results(lua_State* L)
{
	Results& r = *static_cast<Results*>(lua_touserdata(L, 1));
	lua_remove(L, 1);
	LuaStack stack(L);
	script_interface::copy_lua_table_to_c(stack, -1, r.count, r.types, r.values, r.names, FLOW_STRING_VARIABLE_LENGTH);
	return 0;
}

// Copies the table on top of the stack into the results. A key that is not
// a string or a value that does not convert is a Lua error, reported here,
// so that it never unwinds through the flow that runs the node.
void copy_results_protected(LuaEnvironment& env, Results& r)
{
	lua_State* L = env.state();
	lua_pushcfunction(L, copy_results);
	lua_pushlightuserdata(L, &r);
	lua_pushvalue(L, -3);
	if (lua_pcall(L, 2, 0, 0) != 0) {
		LuaStack error(L, 1, true);
		env.trigger_error_callback(error);
	}
}

const OutEvent* trigger_custom_script(TriggerContext& tc, const CustomScriptNode& p, flow_event e)
{
	const unsigned f = e.event == QUERY_EVENT ? 0u : e.event;
	if (f >= p.num_functions)
		return nullptr;
	LuaEnvironment* env = environment(tc);
	if (!env)
		return nullptr;
	if (!(p.num_args + 1 < MAX_SCRIPT_PARAMS)) {
		KV_ASSERT_TEXT(false, "node.num_args+1 < MAX_PARAMS", "");
		return nullptr;
	}
	if (!(p.num_return_values + p.num_out_events < MAX_SCRIPT_PARAMS)) {
		KV_ASSERT_TEXT(false, "node.num_return_values + node.num_out_events < MAX_PARAMS", "");
		return nullptr;
	}
	TypedValues args;
	const char* a = resource_text(tc, p.args);
	for (unsigned i = 0; i < p.num_args; ++i) {
		uint32_t type, slot;
		memcpy(&type, a, 4);
		memcpy(&slot, a + 4, 4);
		char* name = const_cast<char*>(a + 8);
		add_value(tc, args, type, slot, name);
		a = name + ((strlen(name) + 1 + 3) & ~size_t(3));
	}
	Results results;
	unsigned flags[MAX_SCRIPT_PARAMS] = {};
	for (unsigned i = 0; i < p.num_return_values; ++i) {
		uint32_t record[3];
		memcpy(record, resource_text(tc, p.return_values) + 12 * i, 12);
		results.types[results.count] = record[0];
		results.values[results.count] =
		    record[1] == flow_resource::UNCONNECTED ? nullptr : tc.dynamic_data + record[1];
		if (!results.values[results.count])
			results.types[results.count] = script_interface::NIL_TYPE;
		results.names[results.count++] = IdString32(record[2]);
	}
	static const IdString32 OUT("out");
	for (unsigned k = 0; k < p.num_out_events; ++k) {
		uint32_t name;
		memcpy(&name, resource_text(tc, p.out_events) + 4 * k, 4);
		flags[k] = IdString32(name) == OUT ? 1u : 0u;
		results.types[results.count] = script_interface::BOOL_TYPE;
		results.values[results.count] = &flags[k];
		results.names[results.count++] = IdString32(name);
	}

	lua_State* L = env->state();
	{
		StackScope scope(L);
		char* entry_at = tc.dynamic_data + p.dynamic_ref_table + 8 * f;
		CustomScriptCompileEntry entry;
		memcpy(&entry, entry_at, sizeof(entry));
		const unsigned version = tc.world()->resource_manager().version(IdString64("lua"));
		if (entry.compiled_version != version) {
			if (is_key(entry.ref))
				tc.static_data->unref(entry.ref);
			entry = {SCRIPT_REF_UNCOMPILED, version};
		}
		if (!is_key(entry.ref) && entry.ref != SCRIPT_REF_FAILED)
			entry.ref = compile(*env, tc, function_record(tc, p, f));
		memcpy(entry_at, &entry, sizeof(entry));
		if (!is_key(entry.ref))
			return nullptr;
		LuaStack call(L, 0);
		tc.static_data->deref(entry.ref);
		script_interface::push_c_variables_as_table(call, args.count, args.types, args.values, args.names);
		call.push_pointer(tc.dynamic_data + p.dynamic_start);
		call.call(HANDLE_ERROR, 1);
		if (lua_istable(L, -1))
			copy_results_protected(*env, results);
	}
	unsigned last = p.num_out_events;
	for (unsigned k = 0; k < p.num_out_events; ++k)
		if (flags[k])
			last = k;
	for (unsigned k = 0; k < last; ++k)
		if (flags[k])
			trigger_out_event(tc, p.out_event_array, k);
	return last < p.num_out_events ? &out_event(p.out_event_array, last) : nullptr;
}

}  // namespace flow_script_nodes_internal

using namespace flow_script_nodes_internal;

InEventTrigger script_node_trigger(uint32_t kind)
{
	switch (kind) {
	case SCRIPT_CALL_NODE: return &payload_trigger<ScriptCallNode, trigger_script_call>;
	case SCRIPT_CALL_GLOBAL_NODE: return &payload_trigger<ScriptCallGlobalNode, trigger_script_call_global>;
	case SCRIPT_DO_STRING_NODE: return &payload_trigger<ScriptDoStringNode, trigger_script_do_string>;
	case CUSTOM_SCRIPT_NODE: return &payload_trigger<CustomScriptNode, trigger_custom_script>;
	default: return nullptr;
	}
}

}  // namespace kelvaron::flow_nodes
