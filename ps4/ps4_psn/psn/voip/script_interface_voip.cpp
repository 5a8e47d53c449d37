/*
 * Gives Lua the voice rooms and clients. load registers the functions and stores the application
 * and voice chat they work on. Room and peer ids cross as strings, while a client crosses as a
 * pointer with a serial, checked against the _live table before the pointer is used. During update
 * a member event passes through forward_member_event into a protected call of the script's method,
 * whose results are written back into the event for the voice chat to read. The first error is
 * kept and raised after the update has returned.
 */
#include "ps4/ps4_psn/psn/voip/script_interface_voip.h"

#include "application/application.h"
#include "application/network/network.h"
#include "application/script/interface/if_zozazed.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "ps4/ps4_psn/psn/psn_transport.h"
#include "ps4/ps4_psn/psn/voip/psn_voip.h"

#include <cstdio>
#include <cstring>

namespace kelvaron::script_interface_psn::voice {

namespace script_interface_voip_internal {

const char* const CLIENT = "PsnVoipClient";
const char* const WORLD = "ZozazedWorld";
const char* const NO_BACKEND = "Network backend must be setup before VoIP is used.";

Application* _application = nullptr;
psn::PsnVoip* _voip = nullptr;
// Every client handed to Lua carries the serial it was made with, so that a
// value kept after leave_room never names a later client at the same address.
uint64_t _next_serial = 1;

struct ClientHandle {
	psn::PsnVoipClient* client;
	uint64_t serial;
};

struct LiveClient {
	psn::PsnVoipClient* client;
	uint64_t serial;
};
// Rows 0 to _num_live - 1 are in use, one for each client Lua has joined and not left. Their order
// means nothing.
LiveClient _live[64];
unsigned _num_live = 0;

// luaL_error does not return, so the reference is made only from a pointer that is not null. The
// other helpers here that return references rely on the same.
psn::PsnVoip& voip(lua_State* L)
{
	if (!_voip)
		luaL_error(L, "VoIP is not available.");
	return *_voip;
}

// Null stands for no application, no network or no backend alike. voip_update then does nothing,
// while require_backend turns it into a Lua error.
Network* backend_network()
{
	Network* n = _application ? _application->network() : nullptr;
	return n && n->has_backend() ? n : nullptr;
}

Network& require_backend(lua_State* L)
{
	Network* n = backend_network();
	if (!n)
		luaL_error(L, "%s", NO_BACKEND);
	return *n;
}

// The voice chat speaks over the matching transport's voice channel only.
PsnTransport& transport(lua_State* L, Network& n)
{
	// The cast gives null for a missing transport as well as for one of another kind, so one test
	// covers both.
	PsnTransport* t = dynamic_cast<PsnTransport*>(n.transport());
	if (!t)
		luaL_error(L, "VoIP needs the matching network backend.");
	return *t;
}

PeerId peer_argument(LuaStack& stack, int i) { return stack.get_uint64_from_string(i); }

psn::VoipRoomId room_argument(LuaStack& stack, int i) { return stack.get_uint64_from_string(i); }

psn::PsnVoipRoom& room(lua_State* L, LuaStack& stack, int i)
{
	psn::VoipRoomId id = room_argument(stack, i);
	psn::PsnVoipRoom* r = voip(L).find_room(id);
	if (!r) {
		// Lua's own formatting knows no 64-bit numbers.
		char text[40];
		snprintf(text, sizeof(text), "Unknown room %llx", static_cast<unsigned long long>(id));
		luaL_error(L, "%s", text);
	}
	return *r;
}

// The row shows that the handle belongs to this client and not to an earlier one at the same
// address; valid_client then asks whether the voice chat still has it. The handle's pointer is
// compared, not followed.
bool live(const ClientHandle& h)
{
	for (unsigned i = 0; i < _num_live; ++i)
		if (_live[i].client == h.client && _live[i].serial == h.serial)
			return _voip && _voip->valid_client(h.client);
	return false;
}

void forget(psn::PsnVoipClient* c)
{
	for (unsigned i = 0; i < _num_live; ++i) {
		if (_live[i].client == c) {
			// The last row fills the gap, which keeps the used rows together.
			_live[i] = _live[--_num_live];
			return;
		}
	}
}

psn::PsnVoipClient& client(lua_State* L, LuaStack& stack, int i)
{
	ClientHandle* h = stack.get_heavy_data<ClientHandle>(i, CLIENT);
	if (!live(*h))
		luaL_error(L, "Unknown client");
	return *h->client;
}

void push_ids(LuaStack& stack, const Array<PeerId>& ids)
{
	int t = stack.push_new_table();
	for (unsigned i = 0; i < ids.size(); ++i) {
		stack.push_uint64_as_string(ids[i]);
		stack.set_table_index(t, static_cast<int>(i) + 1);
	}
}

int voip_create_room(lua_State* L)
{
	LuaStack stack(L);
	psn::PsnVoip& v = voip(L);
	PsnTransport& t = transport(L, require_backend(L));
	stack.push_uint64_as_string(v.create_room(t));
	return 1;
}

int voip_destroy_room(lua_State* L)
{
	LuaStack stack(L);
	psn::PsnVoip& v = voip(L);
	psn::VoipRoomId id = room_argument(stack, 1);
	if (!v.valid_room(id))
		return luaL_error(L, "Accessing deleted room %s", stack.get_cstring(1));
	v.destroy_room(id);
	return 0;
}

int voip_join_room(lua_State* L)
{
	LuaStack stack(L);
	psn::PsnVoip& v = voip(L);
	Network& n = require_backend(L);
	PsnTransport& t = transport(L, n);
	PeerId host = peer_argument(stack, 1);
	psn::VoipRoomId id = room_argument(stack, 2);
	// Tested before joining, because a client without a row could be neither used nor left from
	// Lua. With 64 live clients the next join is refused.
	if (_num_live == sizeof(_live) / sizeof(_live[0]))
		return luaL_error(L, "Too many VoIP clients");
	psn::PsnVoipClient* c = v.join_room(t, n.peer_id(), host, id);
	// The row and the handle must carry the same serial, so it is advanced only as the handle is
	// made.
	_live[_num_live++] = {c, _next_serial};
	stack.push_heavy_data(ClientHandle{c, _next_serial++}, CLIENT);
	return 1;
}

int voip_leave_room(lua_State* L)
{
	LuaStack stack(L);
	psn::PsnVoip& v = voip(L);
	require_backend(L);
	ClientHandle* h = stack.get_heavy_data<ClientHandle>(1, CLIENT);
	// Leaving a second time with the same handle does nothing and is no error.
	if (!live(*h))
		return 0;
	// With the row gone every copy of the handle in Lua stops working at once, even if the voice
	// chat keeps the client until a running update is done.
	forget(h->client);
	v.leave_room(h->client);
	return 0;
}

// The update's callback object for one call.
struct CallbackState {
	lua_State* L;
	int reference;
	bool failed;
	char error[256];
};

struct Delivery {
	CallbackState* s;
	psn::VoipCallbackData* event;
	const char* method;
};

// Keeps the first error of an update; later ones are dropped. The text is stored, not raised,
// because the voice chat's update is still running beneath the callback. The format must take
// exactly one string.
void fail(CallbackState& s, const char* format, const char* text)
{
	if (s.failed)
		return;
	s.failed = true;
	snprintf(s.error, sizeof(s.error), format, text);
}

bool is_source_value(LuaStack& results, int i)
{
	return results.is_unit_reference(i) || results.is_matrix4x4(i) || results.is_vector3(i) || results.is_number(i);
}

// Calls the method for one member event and reads its answer into the event.
int deliver_member_event(lua_State* L)
{
	// The delivery lives in forward_member_event's frame, so the pointer holds for this call only.
	// It is read before the stack is cleared.
	Delivery& d = *static_cast<Delivery*>(lua_touserdata(L, 1));
	lua_settop(L, 0);
	CallbackState& s = *d.s;
	LuaStack stack(L);
	stack.push_script_reference(s.reference);
	if (lua_isnil(L, -1)) {
		fail(s, "%s", "Voip callback object is nil.");
		return 0;
	}
	lua_getfield(L, -1, d.method);
	if (lua_isnil(L, -1)) {
		fail(s, "Missing RPC callback function \"%s\".", d.method);
		return 0;
	}
	// Puts the method below its object, so that the object is the first of the three arguments,
	// followed by room and peer, as for a Lua method written with a colon.
	lua_insert(L, -2);
	stack.push_uint64_as_string(d.event->room);
	stack.push_uint64_as_string(d.event->peer);
	LuaStack results;
	{
		ErrorContext context("Voip callback", d.method);
		Profile profile(d.method);
		results = LuaEnvironment::get(L)->call(L, HANDLE_ERROR, 3, LUA_MULTRET);
	}
	if (results.error()) {
		fail(s, "Error in VoIP callback %s", d.method);
		return 0;
	}
	psn::VoipCallbackData& e = *d.event;
	// The method may return a world, an event and then the values of a sound source. A first
	// result of another type counts as no world.
	const int n = results.size();
	if (n >= 1 && !results.is_nil(1) && results.is_heavy_type(1, WORLD))
		e.world = &script_interface_zozazed::world_argument(results, 1);
	if (n >= 2 && !results.is_nil(2))
		e.event = results.get_id_string_32(2);
	if (n >= 2 && e.world) {
		if (n == 2) {
			e.source = e.world->unpositioned_source();
		} else if (is_source_value(results, 3)) {
			// Leaves out the world and the event: of four results, the last two describe the
			// source.
			LuaStack source_values(L, n - 2);
			e.source = script_interface_zozazed::source(*e.world, source_values);
		} else {
			fail(s, "Bad sound source returned by %s", d.method);
			e.source = psn::NO_VOIP_SOURCE;
		}
	}
	// A removed member needs no announcement, so that method may return nothing without causing an
	// error.
	if (e.type == psn::ROOM_MEMBER_ADDED) {
		// Without a world, or an event the world has, the member is still
		// added but nothing announces it; the script hears of it as an error.
		char event_text[128];
		if (!e.world) {
			fail(s, "Zozazed world must be returned in %s", d.method);
		} else if (n < 2 || results.is_nil(2)) {
			fail(s, "%s callback must return zozazed event", d.method);
			// The client looks at the world alone before it triggers the event, so clearing it is
			// enough to keep the member silent on arrival.
			e.world = nullptr;
		} else if (!e.world->has_event(e.event)) {
			// The name the script gave; an event given as its id shows the id.
			if (results.is_string(2))
				snprintf(event_text, sizeof(event_text), "%s", results.get_cstring(2));
			else
				snprintf(event_text, sizeof(event_text), "%08x", e.event.id());
			fail(s, "Zozazed event not found: '%s'", event_text);
			e.world = nullptr;
		}
	}
	lua_settop(L, 0);
	return 0;
}

// The protected call catches a Lua error raised while the event is delivered, which would
// otherwise jump out through the voice chat's update and leave its work half done.
void forward_member_event(void* data, psn::VoipCallbackData& event)
{
	// data points to a pointer to the state, not to the state itself.
	CallbackState& s = **static_cast<CallbackState**>(data);
	KV_ASSERT(event.type < psn::NUM_VOIP_CALLBACKS, "Invalid callback type");
	if (event.type >= psn::NUM_VOIP_CALLBACKS)
		return;
	Delivery d{&s, &event, event.type == psn::ROOM_MEMBER_ADDED ? "room_member_added" : "room_member_removed"};
	lua_State* L = s.L;
	int top = lua_gettop(L);
	lua_pushcfunction(L, deliver_member_event);
	lua_pushlightuserdata(L, &d);
	if (lua_pcall(L, 1, 0, 0) != 0) {
		// lua_tostring gives null for an error value that is neither string nor number. The text
		// is copied by fail before the stack is cut back and the value released.
		const char* message = lua_tostring(L, -1);
		fail(s, "%s", message ? message : "Error in VoIP callback");
	}
	lua_settop(L, top);
}

int voip_update(lua_State* L)
{
	psn::PsnVoip& v = voip(L);
	if (!backend_network())
		return 0;
	// luaL_ref pops this copy and keeps the object reachable from the registry, where
	// deliver_member_event fetches it for its own stack. A nil object is reported only once there
	// is an event to deliver.
	lua_pushvalue(L, 1);
	CallbackState s{L, luaL_ref(L, LUA_REGISTRYINDEX), false, {}};
	CallbackState* state = &s;
	psn::VoipCallback callback(&forward_member_event, state);
	v.update(callback);
	luaL_unref(L, LUA_REGISTRYINDEX, s.reference);
	// Raised here, once the voice chat's own code has returned.
	if (s.failed)
		return luaL_error(L, "%s", s.error);
	return 0;
}

int voip_is_peer_talking(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(voip(L).is_peer_talking(peer_argument(stack, 1)));
	return 1;
}

int room_members(lua_State* L)
{
	LuaStack stack(L);
	Array<PeerId> ids(memory_globals::default_allocator());
	room(L, stack, 1).members(ids);
	push_ids(stack, ids);
	return 1;
}

int room_add_member(lua_State* L)
{
	LuaStack stack(L);
	room(L, stack, 1).add_member(peer_argument(stack, 2));
	return 0;
}

int room_remove_member(lua_State* L)
{
	LuaStack stack(L);
	room(L, stack, 1).remove_member(peer_argument(stack, 2));
	return 0;
}

int room_broken_members(lua_State* L)
{
	LuaStack stack(L);
	Array<PeerId> ids(memory_globals::default_allocator());
	room(L, stack, 1).broken_members(ids);
	// With no broken member the script gets no value at all, not an empty table, so it can test
	// the result directly.
	if (ids.empty())
		return 0;
	push_ids(stack, ids);
	return 1;
}

int client_room_id(lua_State* L)
{
	LuaStack stack(L);
	stack.push_uint64_as_string(client(L, stack, 1).room_id());
	return 1;
}

int client_members(lua_State* L)
{
	LuaStack stack(L);
	Array<PeerId> ids(memory_globals::default_allocator());
	client(L, stack, 1).members(ids);
	push_ids(stack, ids);
	return 1;
}

// Without a third argument the choice covers all members, with one just that peer. Turning out off
// for all and then on for one peer sends our voice to that peer alone.
int select(lua_State* L, bool out)
{
	LuaStack stack(L);
	psn::PsnVoipClient& c = client(L, stack, 1);
	bool on = stack.get_bool(2);
	if (stack.size() >= 3) {
		PeerId peer = peer_argument(stack, 3);
		out ? c.select_out(on, peer) : c.select_in(on, peer);
	} else {
		out ? c.select_out(on) : c.select_in(on);
	}
	return 0;
}

int client_select_out(lua_State* L) { return select(L, true); }
int client_select_in(lua_State* L) { return select(L, false); }

int client_broken_host(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(client(L, stack, 1).broken_host());
	return 1;
}

int client_is_peer_muted(lua_State* L)
{
	LuaStack stack(L);
	psn::PsnVoipClient& c = client(L, stack, 1);
	stack.push_bool(c.is_peer_muted(peer_argument(stack, 2)));
	return 1;
}

int client_mute_peer(lua_State* L)
{
	LuaStack stack(L);
	psn::PsnVoipClient& c = client(L, stack, 1);
	bool on = stack.get_bool(2);
	c.mute_peer(on, peer_argument(stack, 3));
	return 0;
}

}  // namespace script_interface_voip_internal

using namespace script_interface_voip_internal;

// v may be null: the functions are still registered and raise a Lua error when they need the voice
// chat.
void load(LuaEnvironment& env, Application& application, psn::PsnVoip* v)
{
	_application = &application;
	_voip = v;
	// Handles from before this call stop being live. _next_serial is not set back, so a new client
	// cannot get the serial of an old handle.
	_num_live = 0;
	env.add_module_function("PsnVoip", "create_room", voip_create_room);
	env.add_module_function("PsnVoip", "destroy_room", voip_destroy_room);
	env.add_module_function("PsnVoip", "join_room", voip_join_room);
	env.add_module_function("PsnVoip", "leave_room", voip_leave_room);
	env.add_module_function("PsnVoip", "update", voip_update);
	env.add_module_function("PsnVoip", "is_peer_talking", voip_is_peer_talking);
	env.add_module_function("PsnVoipRoom", "members", room_members);
	env.add_module_function("PsnVoipRoom", "add_member", room_add_member);
	env.add_module_function("PsnVoipRoom", "remove_member", room_remove_member);
	env.add_module_function("PsnVoipRoom", "broken_members", room_broken_members);
	// CLIENT is both the module's name and the type name that client handles are pushed and read
	// with, so the two stay the same.
	env.add_module_function(CLIENT, "room_id", client_room_id);
	env.add_module_function(CLIENT, "members", client_members);
	env.add_module_function(CLIENT, "select_out", client_select_out);
	env.add_module_function(CLIENT, "select_in", client_select_in);
	env.add_module_function(CLIENT, "broken_host", client_broken_host);
	env.add_module_function(CLIENT, "is_peer_muted", client_is_peer_muted);
	env.add_module_function(CLIENT, "mute_peer", client_mute_peer);
}

}  // namespace kelvaron::script_interface_psn::voice
