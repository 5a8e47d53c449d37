// The Lua table "Network": sessions and replays, the network frame, the
// connection's tuning and explicit connections, the configuration as tables,
// and the console command "network". Peer ids travel as "%llx" strings.

#include "application/script/interface/if_network.h"

#include "application/application.h"
#include "application/network/i_connection.h"
#include "application/network/i_game_session.h"
#include "application/network/network.h"
#include "application/network/network_backend.h"
#include "application/network/network_config.h"
#include "application/network/network_log.h"
#include "application/script/interface/script_network_support.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/bit_codec.h"
#include "foundation/resource/resource_manager.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace script_interface_network {

// The application is set before the tables are registered because a binding receives only the Lua
// state; config_resource, for one, reaches the resource manager through application().
void load(LuaEnvironment& env, Application& app)
{
	script_network_support::set_application(app);
	script_network::load(env);
	script_game_session::load(env);
	script_unit_synchronizer::load(env);
}

}  // namespace script_interface_network

namespace script_network {

namespace if_network_internal {

using namespace script_network_support;

const IdString64 NETWORK_CONFIG_TYPE("network_config");

// A Lua number is a double and exact only up to 2^53, so a 64-bit id has to be read from text.
PeerId peer(LuaStack& stack, int i) { return stack.get_uint64_from_string(i); }

// The reference is taken only after both tests, and luaL_error does not return. type_info,
// message_info and object_info all start here, so they fail alike when no configuration is loaded.
const NetworkConfig& loaded_config(lua_State* L)
{
	Network* n = network_service();
	if (!n || !n->config())
		luaL_error(L, "Network config not loaded");
	return *n->config();
}

// The configuration resource a script names; not loaded is a Lua error.
const NetworkConfig& config_resource(LuaStack& stack, int i)
{
	IdString64 name = stack.get_resource_id(i);
	ResourceManager* rm = application().resource_manager();
	// can_get comes before get, so a name that is not loaded becomes a script error that quotes
	// the name. A missing resource manager is reported the same way.
	if (!rm || !rm->can_get(NETWORK_CONFIG_TYPE, name))
		luaL_error(stack.state(), "Network config %s is not loaded", stack.get_cstring(i));
	return rm->get<NetworkConfig>(NETWORK_CONFIG_TYPE, name);
}

// Leaves one new table on top of the stack, which type_info returns and the other two callers
// store in their own tables. Its "type" is one of the numbers load registers, so a script can
// compare it with Network.INT and the like.
void push_type_info(LuaStack& stack, const NetworkConfig& config, const Parameter& p)
{
	int t = stack.push_new_table();
	stack.push_int(p.type);
	stack.set_table_field(t, "type");
	// Only these kinds carry bits, tolerance and interpolation. For the others, such as BOOL or
	// STRING, the table holds just "type", and the missing fields read as nil.
	switch (p.type) {
	case ParameterCommon::INT_TYPE:
	case ParameterCommon::FLOAT_TYPE:
	case ParameterCommon::VECTOR3_TYPE:
	case ParameterCommon::QUATERNION_TYPE:
	case ParameterCommon::ARRAY_TYPE:
		stack.push_int(p.bits);
		stack.set_table_field(t, "bits");
		stack.push_float(p.tolerance);
		stack.set_table_field(t, "tolerance");
		stack.push_bool(p.interpolated);
		stack.set_table_field(t, "interpolated");
		break;
	default: break;
	}
	if (p.type == ParameterCommon::INT_TYPE) {
		const int64_t min = int_parameter(p).min;
		// The upper end is derived from the minimum and the bit count. Both ends are pushed as
		// doubles because an int64_t may not fit an int; beyond 2^53 they are rounded.
		const int64_t max = bit_codec::int_top(min, p.bits);
		stack.push_double(static_cast<double>(min));
		stack.set_table_field(t, "min");
		stack.push_double(static_cast<double>(max));
		stack.set_table_field(t, "max");
	} else if (p.type == ParameterCommon::FLOAT_TYPE || p.type == ParameterCommon::VECTOR3_TYPE) {
		// VECTOR3 shares the float range, one minimum and one maximum. QUATERNION gets neither,
		// although it has the common fields above.
		const FloatParameter f = float_parameter(p);
		stack.push_float(f.min);
		stack.set_table_field(t, "min");
		stack.push_float(f.max);
		stack.set_table_field(t, "max");
	} else if (p.type == ParameterCommon::ARRAY_TYPE) {
		const ArrayParameter a = array_parameter(p);
		stack.push_double(a.element);
		stack.set_table_field(t, "element");
		stack.push_double(a.max_size);
		stack.set_table_field(t, "max_size");
	}
	(void)config;
}

}  // namespace if_network_internal

using namespace if_network_internal;

int create_game_session(lua_State* L)
{
	LuaStack stack(L);
	Network& n = network_with_backend(L);
	// Script callbacks run inside the network's own update. Replacing the session from one of them
	// would change it while that update is still at work, so the functions that start or end a
	// session refuse there.
	refuse_in_callback(L, "Network.create_game_session");
	if (n.game_session())
		return luaL_error(L, "A game session is already running");
	if (!n.connection())
		return luaL_error(L, "Network must be initialized");
	n.create_game_session();
	// Each of the four functions that start or end a session calls this right after the change.
	// Here it comes before push_session, so the session being returned is not among those
	// forgotten.
	forget_sessions();
	push_session(stack, n.game_session());
	return 1;
}

int shutdown_game_session(lua_State* L)
{
	Network& n = network_with_backend(L);
	refuse_in_callback(L, "Network.shutdown_game_session");
	if (!n.game_session())
		return luaL_error(L, "No game session is running");
	n.shutdown_game_session();
	forget_sessions();
	return 0;
}

// Needs the network service but, unlike create_game_session, tests for no connection. Either kind
// of session blocks the other, since both occupy game_session().
int create_replay_session(lua_State* L)
{
	LuaStack stack(L);
	const char* path = stack.get_cstring(1);
	Network* n = network_service();
	refuse_in_callback(L, "Network.create_replay_session");
	if (!n)
		return luaL_error(L, "Network must be initialized");
	if (n->game_session())
		return luaL_error(L, "A game session is already running");
	const char* refused = nullptr;
	// On failure the network supplies the reason in `refused`. It is passed through "%s" so that a
	// percent sign in it is not read as a format.
	if (!n->create_replay_session(path, &refused))
		return luaL_error(L, "%s", refused);
	forget_sessions();
	push_session(stack, n->game_session());
	return 1;
}

int shutdown_replay_session(lua_State* L)
{
	Network* n = network_service();
	refuse_in_callback(L, "Network.shutdown_replay_session");
	if (!n || !n->game_session())
		return luaL_error(L, "No game session is running");
	n->shutdown_replay_session();
	forget_sessions();
	return 0;
}

int game_session(lua_State* L)
{
	LuaStack stack(L);
	Network& n = network_with_backend(L);
	// With no session the script gets no value, which reads as nil, rather than an error.
	if (!n.game_session())
		return 0;
	push_session(stack, n.game_session());
	return 1;
}

int peer_id(lua_State* L)
{
	LuaStack stack(L);
	Network* n = network_service();
	// There are three outcomes: "OFFLINE" without a backend, no value while the backend has no id
	// to give, and otherwise the id as text. A script has to tell the first two apart before it
	// uses the result as a peer.
	if (!n || !n->has_backend()) {
		stack.push_cstring("OFFLINE");
		return 1;
	}
	const PeerId id = n->peer_id();
	if (id == n->no_peer_id())
		return 0;
	stack.push_uint64_as_string(id);
	return 1;
}

// Argument 1 is the time step and the callbacks start at argument 2. Both update variants share
// this body so that callbacks are set up and finished in the same way.
int run_update(lua_State* L, bool transmit)
{
	LuaStack stack(L);
	const float dt = stack.get_non_negative_float(1);
	Network* n = network_service();
	if (!n)
		return luaL_error(L, "Network must be initialized");
	// The last argument says whether a session exists before the update starts. The scope must
	// outlive the update call, which uses its two callbacks.
	CallbackScope callbacks(stack, 2, n->game_session() != nullptr);
	if (transmit)
		n->update(dt, callbacks.message_callback(), callbacks.object_callback());
	else
		n->update_receive(dt, callbacks.message_callback(), callbacks.object_callback());
	// Called only once the update has returned, so it does not run in the middle of the network's
	// frame.
	callbacks.finish();
	return 0;
}

int update(lua_State* L) { return run_update(L, true); }

int update_receive(lua_State* L) { return run_update(L, false); }

// The sending half for scripts that call update_receive first and transmit later in the frame.
// Without a network it does nothing, where the other two raise.
int update_transmit(lua_State* L)
{
	Network* n = network_service();
	refuse_in_callback(L, "Network.update_transmit");
	if (n)
		n->update_transmit();
	return 0;
}

int log(lua_State* L)
{
	LuaStack stack(L);
	const int level = stack.get_int(1);
	// The range test relies on the levels being ordered from SILENT to SPEW. The level is a single
	// global, shared by the whole process.
	if (level < NETWORK_LOG_SILENT || level > NETWORK_LOG_SPEW)
		return luaL_error(L, "Invalid log level %d.", level);
	_network_log_level = level;
	return 0;
}

int ping(lua_State* L)
{
	LuaStack stack(L);
	IConnection& c = connection(L);
	const PeerId p = peer(stack, 1);
	// An unknown peer reads as 0, which a script cannot tell from a very short ping;
	// has_connection answers that question.
	stack.push_float(c.has_endpoint(p) ? c.ping(p) : 0.0f);
	return 1;
}

int packet_loss(lua_State* L)
{
	LuaStack stack(L);
	IConnection& c = connection(L);
	const PeerId p = peer(stack, 1);
	// Here an unknown peer gives -1, since 0 would read as a connection that loses nothing.
	stack.push_float(c.has_endpoint(p) ? c.packet_loss(p) : -1.0f);
	return 1;
}

// Shared by the five setters below, each naming its field by member pointer. The whole
// configuration is copied, one field replaced and the copy set again: set_resend_time(0.5) changes
// resend_time and hands the other fields back as they were. The value is read first, so a refused
// argument changes nothing.
int set_config_field(lua_State* L, float IConnection::ConnectionConfig::*field)
{
	LuaStack stack(L);
	IConnection& c = connection(L);
	const float v = stack.get_non_negative_float(1);
	IConnection::ConnectionConfig config = c.config();
	config.*field = v;
	c.set_config(config);
	return 0;
}

int set_resend_time(lua_State* L) { return set_config_field(L, &IConnection::ConnectionConfig::resend_time); }
int set_max_transmit_rate(lua_State* L)
{
	return set_config_field(L, &IConnection::ConnectionConfig::max_transmit_rate);
}
int set_pong_timeout(lua_State* L) { return set_config_field(L, &IConnection::ConnectionConfig::pong_timeout); }
int set_ping_send_time(lua_State* L) { return set_config_field(L, &IConnection::ConnectionConfig::ping_send_time); }
int set_ping_resend_time(lua_State* L)
{
	return set_config_field(L, &IConnection::ConnectionConfig::ping_resend_time);
}

int reliable_send_buffer_left(lua_State* L)
{
	LuaStack stack(L);
	IConnection& c = connection(L);
	const PeerId p = peer(stack, 1);
	// An unknown peer has 0 left, so a script that waits for room before sending treats it as
	// full.
	stack.push_double(c.has_endpoint(p) ? c.reliable_send_buffer_left(p) : 0.0);
	return 1;
}

int enable_qos(lua_State* L)
{
	LuaStack stack(L);
	IConnection& c = connection(L);
	// All three numbers are read before the call, so an error in the last one leaves the
	// connection as it was.
	const float min_peer = stack.get_non_negative_float(1);
	const float initial = stack.get_non_negative_float(2);
	const float max_total = stack.get_non_negative_float(3);
	c.enable_qos(min_peer, initial, max_total);
	return 0;
}

// The connection, which must have the controller of Network.enable_qos.
IConnection& qos_connection(lua_State* L, const char* function)
{
	IConnection& c = connection(L);
	// Per-peer control has nothing to act on until the controller exists. The caller's name is
	// passed in so that the error names the function the script called.
	if (!c.qos_enabled())
		luaL_error(L, "%s() needs quality of service: call Network.enable_qos() first", function);
	return c;
}

int enable_qos_peer(lua_State* L)
{
	LuaStack stack(L);
	IConnection& c = qos_connection(L, "Network.enable_qos_peer");
	c.enable_qos_peer(peer(stack, 1));
	return 0;
}

int disable_qos_peer(lua_State* L)
{
	LuaStack stack(L);
	IConnection& c = qos_connection(L, "Network.disable_qos_peer");
	c.disable_qos_peer(peer(stack, 1));
	return 0;
}

int config_hash(lua_State* L)
{
	LuaStack stack(L);
	const NetworkConfig& config = config_resource(stack, 1);
	char text[24];
	// Padded to 16 digits, unlike peer ids, so equal hashes give equal strings of fixed length:
	// 0x1f becomes 000000000000001f. With the terminator that takes 17 of the 24 bytes. The hash
	// is of the named resource, so no running network is needed.
	snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(network_hash(config)));
	stack.push_cstring(text);
	return 1;
}

int type_info(lua_State* L)
{
	LuaStack stack(L);
	const NetworkConfig& config = loaded_config(L);
	const char* name = stack.get_cstring(1);
	// The name is read twice: hashed for the comparison and as text for the error message.
	const IdString32 id = stack.get_id_string_32(1);
	for (const Parameter& p : config.parameters) {
		if (p.name == id) {
			push_type_info(stack, config, p);
			return 1;
		}
	}
	return luaL_error(L, "Unknown network type \"%s\"", name);
}

int message_info(lua_State* L)
{
	LuaStack stack(L);
	const NetworkConfig& config = loaded_config(L);
	const char* name = stack.get_cstring(1);
	for (const Message& m : config.messages) {
		// Messages are matched by text, not by hash. strncmp looks at no more than MAX_NAME_LENGTH
		// characters, so the length test keeps a longer name from matching on its prefix alone.
		if (strncmp(m.name, name, Message::MAX_NAME_LENGTH) != 0 || strlen(name) >= Message::MAX_NAME_LENGTH)
			continue;
		int t = stack.push_new_table();
		stack.push_bool(m.reliable);
		stack.set_table_field(t, "reliable");
		// A reliable message has no "priority" field, so a script reads nil for it.
		if (!m.reliable) {
			stack.push_float(m.priority);
			stack.set_table_field(t, "priority");
		}
		int a = stack.push_new_table();
		for (unsigned i = 0; i < m.parameters.size(); ++i) {
			// A message stores indices into the configuration's parameter list, not the parameters
			// themselves. The type tables go into the array from 1, in the order of the arguments.
			push_type_info(stack, config, config.parameters[m.parameters[i]]);
			stack.set_table_index(a, static_cast<int>(i) + 1);
		}
		stack.set_table_field(t, "arguments");
		return 1;
	}
	return luaL_error(L, "Unknown network message \"%s\"", name);
}

int object_info(lua_State* L)
{
	LuaStack stack(L);
	const NetworkConfig& config = loaded_config(L);
	const char* name = stack.get_cstring(1);
	const IdString32 id = stack.get_id_string_32(1);
	for (const GameObjectConfig& o : config.objects) {
		// Objects are found by the hash of their name, unlike messages, and the text serves only
		// the error below.
		if (o.id != id)
			continue;
		int t = stack.push_new_table();
		stack.push_float(o.priority);
		stack.set_table_field(t, "priority");
		stack.push_float(o.update_rate);
		stack.set_table_field(t, "update_rate");
		int f = stack.push_new_table();
		for (unsigned i = 0; i < o.fields.size(); ++i) {
			// fields and field_ids run in parallel: entry i of one gives the type and entry i of
			// the other the id of the same field.
			push_type_info(stack, config, config.parameters[o.fields[i]]);
			char hex[16];
			snprintf(hex, sizeof(hex), "%x", o.field_ids[i].id());
			stack.push_cstring(hex);
			// With the hex string on top, the field's type table is at -2. Once the string is
			// stored, that table is on top again, ready for the next line to put it into the
			// array.
			stack.set_table_field(-2, "id");
			stack.set_table_index(f, static_cast<int>(i) + 1);
		}
		stack.set_table_field(t, "fields");
		return 1;
	}
	return luaL_error(L, "Unknown network object \"%s\"", name);
}

int fatal_error(lua_State* L)
{
	LuaStack stack(L);
	Network* n = network_service();
	// Each test guards the next, so without a service or a backend the answer is false rather than
	// an error.
	stack.push_bool(n && n->has_backend() && n->backend()->fatal_error());
	return 1;
}

int write_dump_tag(lua_State* L)
{
	LuaStack stack(L);
	// The text is read before the service is looked up, so the argument is handled the same way
	// with and without a network.
	const char* text = stack.get_cstring(1);
	if (Network* n = network_service())
		n->write_dump_tag(text);
	return 0;
}

int set_explicit_connections(lua_State* L)
{
	Network* n = network_service();
	if (!n)
		return luaL_error(L, "Network must be initialized");
	// The choice can be made only between the creation of the service and that of the connection;
	// afterwards it is refused.
	if (n->connection())
		return luaL_error(L, "Explicit connections must be chosen before the network is initialized");
	n->set_explicit_connections();
	return 0;
}

int create_connection(lua_State* L)
{
	LuaStack stack(L);
	const PeerId p = peer(stack, 1);
	Network* n = network_service();
	// The mode is tested first, then the connection, then a duplicate, so the script hears of the
	// most basic mistake first.
	if (!n || !n->explicit_connections())
		return luaL_error(L, "create_connection() can only be called when explicit connections are used.");
	if (!n->connection())
		return luaL_error(L, "Network must be initialized.");
	IConnection& c = *n->connection();
	if (c.has_endpoint(p))
		return luaL_error(L, "Cannot create connection to peer when one already exists.");
	c.create_endpoint(p);
	// The endpoint is looked up again after its creation. If no valid one came of it, the script
	// gets no value instead of an id.
	const EndpointId e = c.endpoint_id(p);
	if (!valid(e))
		return 0;
	stack.push_double(e.id);
	return 1;
}

int destroy_connection(lua_State* L)
{
	LuaStack stack(L);
	const PeerId p = peer(stack, 1);
	Network* n = network_service();
	if (!n || !n->explicit_connections())
		return luaL_error(L, "destroy_connection() can only be called when explicit connections are used.");
	IConnection& c = connection(L);
	if (!c.has_endpoint(p))
		return luaL_error(L, "Trying to destroy an endpoint that doesn't exist.");
	// Asked only once the endpoint is known to exist. An endpoint still in use stays, and the
	// script has to release it before trying again.
	if (c.is_used(p))
		return luaL_error(L, "Cannot destroy a used connection.");
	c.destroy_endpoint(p);
	return 0;
}

int has_connection(lua_State* L)
{
	LuaStack stack(L);
	IConnection& c = connection(L);
	// The answer is the endpoint's id or no value, not a boolean. It still works as a condition,
	// because in Lua every number counts as true, 0 included.
	const EndpointId e = c.endpoint_id(peer(stack, 1));
	if (!valid(e))
		return 0;
	stack.push_double(e.id);
	return 1;
}

int connections(lua_State* L)
{
	LuaStack stack(L);
	IConnection& c = connection(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<PeerId> peers(ta);
	// The ids are gathered in a native array first and then copied out as text from index 1, in
	// the order the connection lists them. Without endpoints the script gets an empty table.
	c.endpoints(peers);
	// Pushed before the table exists: nothing is left to raise once it does.
	int t = stack.push_new_table();
	for (unsigned i = 0; i < peers.size(); ++i) {
		stack.push_uint64_as_string(peers[i]);
		stack.set_table_index(t, static_cast<int>(i) + 1);
	}
	return 1;
}

int is_used(lua_State* L)
{
	LuaStack stack(L);
	IConnection& c = connection(L);
	const PeerId p = peer(stack, 1);
	// The endpoint test comes first, so is_used is not asked about an unknown peer, which simply
	// counts as not used.
	stack.push_bool(c.has_endpoint(p) && c.is_used(p));
	return 1;
}

int is_broken(lua_State* L)
{
	LuaStack stack(L);
	IConnection& c = connection(L);
	stack.push_bool(c.is_broken(peer(stack, 1)));
	return 1;
}

int set_timeout_enabled(lua_State* L)
{
	LuaStack stack(L);
	IConnection& c = connection(L);
	const PeerId p = peer(stack, 1);
	c.set_timeout_enabled(p, stack.get_bool(2));
	return 0;
}

// Console commands never raise: every argument is read as text.
int console(lua_State* L)
{
	LuaStack stack(L);
	const char* a[4];
	// Missing words become empty strings, so the command receives four in every case. Four is what
	// the longest forms need: latency, a peer and two limits.
	for (int i = 0; i < 4; ++i)
		a[i] = stack.get_cstring_or(i + 1, "");
	Network* n = network_service();
	// A missing network and a command the network does not accept are reported alike, as a console
	// error naming the first word.
	if (!n || !n->command(a[0], a[1], a[2], a[3]))
		stack.console_command_error("network", a[0]);
	return 0;
}

void load(LuaEnvironment& env)
{
	const char* m = "Network";
	// These are the values type_info and its relatives put in "type". The log levels further down
	// are the ones Network.log accepts.
	env.set_module_number(m, "BOOL", ParameterCommon::BOOL_TYPE);
	env.set_module_number(m, "INT", ParameterCommon::INT_TYPE);
	env.set_module_number(m, "FLOAT", ParameterCommon::FLOAT_TYPE);
	env.set_module_number(m, "VECTOR3", ParameterCommon::VECTOR3_TYPE);
	env.set_module_number(m, "QUATERNION", ParameterCommon::QUATERNION_TYPE);
	env.set_module_number(m, "STRING", ParameterCommon::STRING_TYPE);
	env.set_module_number(m, "RESOURCE_ID", ParameterCommon::RESOURCE_ID_TYPE);
	env.set_module_number(m, "UINT64", ParameterCommon::UINT_64_TYPE);
	env.set_module_number(m, "ARRAY", ParameterCommon::ARRAY_TYPE);
	env.set_module_number(m, "SILENT", NETWORK_LOG_SILENT);
	env.set_module_number(m, "WARNINGS", NETWORK_LOG_WARNINGS);
	env.set_module_number(m, "MESSAGES", NETWORK_LOG_MESSAGES);
	env.set_module_number(m, "SPEW", NETWORK_LOG_SPEW);
	env.add_module_function(m, "create_game_session", create_game_session);
	env.add_module_function(m, "shutdown_game_session", shutdown_game_session);
	env.add_module_function(m, "create_replay_session", create_replay_session);
	env.add_module_function(m, "shutdown_replay_session", shutdown_replay_session);
	env.add_module_function(m, "game_session", game_session);
	env.add_module_function(m, "peer_id", peer_id);
	env.add_module_function(m, "update", update);
	env.add_module_function(m, "update_receive", update_receive);
	env.add_module_function(m, "update_transmit", update_transmit);
	env.add_module_function(m, "log", log);
	env.add_module_function(m, "ping", ping);
	env.add_module_function(m, "packet_loss", packet_loss);
	env.add_module_function(m, "set_resend_time", set_resend_time);
	env.add_module_function(m, "set_max_transmit_rate", set_max_transmit_rate);
	env.add_module_function(m, "set_pong_timeout", set_pong_timeout);
	env.add_module_function(m, "set_ping_send_time", set_ping_send_time);
	env.add_module_function(m, "set_ping_resend_time", set_ping_resend_time);
	env.add_module_function(m, "reliable_send_buffer_left", reliable_send_buffer_left);
	env.add_module_function(m, "enable_qos", enable_qos);
	env.add_module_function(m, "enable_qos_peer", enable_qos_peer);
	env.add_module_function(m, "disable_qos_peer", disable_qos_peer);
	env.add_module_function(m, "config_hash", config_hash);
	env.add_module_function(m, "type_info", type_info);
	env.add_module_function(m, "message_info", message_info);
	env.add_module_function(m, "object_info", object_info);
	env.add_module_function(m, "fatal_error", fatal_error);
	env.add_module_function(m, "write_dump_tag", write_dump_tag);
	env.add_module_function(m, "set_explicit_connections", set_explicit_connections);
	env.add_module_function(m, "create_connection", create_connection);
	env.add_module_function(m, "destroy_connection", destroy_connection);
	env.add_module_function(m, "has_connection", has_connection);
	env.add_module_function(m, "connections", connections);
	env.add_module_function(m, "is_used", is_used);
	env.add_module_function(m, "is_broken", is_broken);
	env.add_module_function(m, "set_timeout_enabled", set_timeout_enabled);
	// After the description the strings come in pairs, a usage and its explanation, and the
	// nullptr ends the list. A new entry needs both halves and has to stand before the nullptr.
	env.add_console_command("network", console, "Control network parameters", "packet_loss [#peer] <PROBABILITY>",
	                        "set probability of simulated packet loss",
	                        "packet_loss_duration [#peer] <LOSS_DURATION> <PASS_DURATION>",
	                        "set duration of packet loss simulation", "duplication [#peer] <PROBABILITY>",
	                        "set probability of duplicated packet", "latency [#peer] <MIN_LATENCY> <MAX_LATENCY>",
	                        "set random latency simulation parameters", "limit <UPLOAD_KBPS> <DOWNLOAD_KBPS>",
	                        "limit transfer rate", "log silent", "log level - slient", "log warnings",
	                        "log level - warnings", "log messages", "log level - messages", "log spew",
	                        "log level - spew", nullptr);
}

}  // namespace script_network

}  // namespace kelvaron
