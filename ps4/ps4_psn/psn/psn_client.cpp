/*
 * Runs a matching client through a chain of states that the platform's callbacks and update()
 * advance in turn. The constructor starts the context; after the started event update() asks for
 * the world list, take_world_list() stores the answer, and the next update() makes the client
 * ready. The static callbacks find the client through one process-wide pointer and hand answers
 * and events on to the room or the browser. Calls about a room first check its handle with
 * has_room(), and the client holds at most one room.
 */
#include "ps4/ps4_psn/psn/psn_client.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "platform/np/np.h"
#include "platform/system/system.h"
#include "ps4/ps4_psn/psn/check_error.h"
#include "ps4/ps4_psn/psn/globals.h"
#include "ps4/ps4_psn/psn/psn_room.h"
#include "ps4/ps4_psn/psn/psn_room_browser.h"
#include "ps4/ps4_psn/psn/psn_transport.h"

#include <cstring>

namespace kelvaron {

namespace psn_client_internal {

namespace m2 = platform::np_matching2;

constexpr const char* CLIENT_SYSTEM = "PsnClient";
// Twenty seconds, in microseconds; set as the default for the context's requests.
constexpr unsigned REQUEST_TIMEOUT_US = 20000000;

// Set by the constructor and cleared by the destructor once the room has gone; a callback that
// comes later is dropped.
PsnClient* _global_client = nullptr;

// The client a callback is for; none once it is gone.
PsnClient* client_for(void* arg)
{
	if (!_global_client)
		return nullptr;
	// The argument is compared and not dereferenced, because it may point to a client already
	// destroyed.
	KV_ASSERT_TEXT(_global_client == arg, "_global_client == self", "A callback of another client");
	return _global_client == arg ? _global_client : nullptr;
}

}  // namespace psn_client_internal

using namespace psn_client_internal;

// Gives back a client even when its set-up stopped part way: success shows in ready(), not in the
// pointer.
IPsnClient* make_psn_client(Allocator& allocator, int user_id) { return allocator.make_new<PsnClient>(allocator, user_id); }

void destroy_psn_client(Allocator& allocator, IPsnClient* client) { allocator.make_delete(client); }

// Progress is kept in _module_loaded, _initialized, _context_id and _state, because an early
// return leaves the destructor to undo just the steps that were done. The callbacks are registered
// before the context starts, so that the started event finds its handler.
PsnClient::PsnClient(Allocator& allocator, int user_id) : _allocator(allocator), _worlds(allocator)
{
	KV_ASSERT_TEXT(!_global_client, "!_global_client", "One matching client at a time");
	_global_client = this;
	if (!psn::check_error("sceSysmoduleLoadModule", platform::system::load_module(m2::MODULE_ID)))
		return;
	_module_loaded = true;
	if (!psn::check_error("sceNpMatching2Initialize", m2::initialize(0x10000)))
		return;
	_initialized = true;
	platform::np::NpId np_id{};
	if (!psn::check_error("sceNpGetNpId", platform::np::get_np_id(user_id, &np_id)))
		return;
	if (!psn::check_error("sceNpMatching2CreateContext",
	                      m2::create_context(&np_id, psn::globals.service_label, &_context_id)))
		return;
	if (!psn::check_error("sceNpMatching2RegisterContextCallback", m2::register_context_callback(context_callback, this)))
		return;
	if (!psn::check_error("sceNpMatching2SetDefaultRequestOptParam",
	                      m2::set_default_request_opt_param(request_callback, this, REQUEST_TIMEOUT_US)))
		return;
	if (!psn::check_error("sceNpMatching2RegisterRoomEventCallback",
	                      m2::register_room_event_callback(room_event_callback, this)))
		return;
	if (!psn::check_error("sceNpMatching2RegisterSignalingCallback",
	                      m2::register_signaling_callback(signaling_callback, this)))
		return;
	// Made only once the callbacks are registered, so a null _transport or _browser marks a set-up
	// that stopped earlier. Both exist before the start, which is why update() and
	// take_world_list() may use _browser untested in the later states.
	_transport = _allocator.make_new<PsnTransport>(_context_id);
	_browser = _allocator.make_new<PsnRoomBrowser>(_context_id);
	if (!psn::check_error("sceNpMatching2ContextStart", m2::context_start(_context_id, 0)))
		return;
	_state = State::START;
}

PsnClient::~PsnClient()
{
	KV_ASSERT_TEXT(_global_client == this, "_global_client == this", "Not the process's matching client");
	// A room still held is left first: otherwise the service would keep this
	// console in it.
	if (_room) {
		// The room was built on the transport, so it has to go while the transport still exists.
		_allocator.make_delete(_room);
		_room = nullptr;
		if (_transport)
			_transport->clear_slots();
	}
	_global_client = nullptr;
	// A set-up that stopped part way is undone as far as it went.
	bool done = true;
	// A start still under way is aborted, and from START_DONE to READY the running context is
	// stopped. In LOST_CONTEXT and UNAVAILABLE neither call is made.
	if (_state == State::START)
		done = psn::check_error("sceNpMatching2AbortContextStart", m2::abort_context_start(_context_id));
	else if (_state != State::LOST_CONTEXT && _state != State::UNAVAILABLE)
		done = psn::check_error("sceNpMatching2ContextStop", m2::context_stop(_context_id));
	// Each step needs the ones before it to have succeeded: if the context would not stop, it is
	// not destroyed, the library is not terminated and the module stays loaded.
	if (_context_id)
		done = done && psn::check_error("sceNpMatching2DestroyContext", m2::destroy_context(_context_id));
	if (_initialized)
		done = done && psn::check_error("sceNpMatching2Terminate", m2::terminate());
	if (_module_loaded)
		done = done && psn::check_error("sceSysmoduleUnloadModule", platform::system::unload_module(m2::MODULE_ID));
	if (done)
		_state = State::UNAVAILABLE;
	// The transport and the browser go even after a failed shut-down: the
	// client is gone, and they would hold their sockets and memory forever.
	if (_transport)
		_allocator.make_delete(_transport);
	if (_browser)
		_allocator.make_delete(_browser);
}

ITransport* PsnClient::transport() { return _transport; }

// There is an id only while a room is held; update() passes the answer to the transport either
// way.
PeerId PsnClient::peer_id() { return _room ? _room->my_peer_id() : NO_PEER_ID; }

// Moves the state at most one step per call. When that step is the one to READY, the room and the
// browser are served in the same call.
void PsnClient::update(float dt)
{
	if (_state == State::GET_WORLD_INFO_LIST_DONE) {
		KV_ASSERT_TEXT(_worlds.size(), "_worlds.size()", "No worlds");
		_state = State::READY;
	} else if (_state == State::START_DONE) {
		// If either call fails the state stays START_DONE and the next update asks again. The
		// request id is kept to recognise the answer.
		m2::ServerId server = 0;
		if (psn::check_error("sceNpMatching2GetServerId", m2::get_server_id(_context_id, &server)) &&
		    psn::check_error("sceNpMatching2GetWorldInfoList",
		                     m2::get_world_info_list(_context_id, server, &_request_id)))
			_state = State::GET_WORLD_INFO_LIST;
	}
	if (_transport)
		_transport->update(peer_id(), dt);
	if (_state == State::READY) {
		// create_room does not wait for READY, so a room may have been asked for before there was
		// a world to put it in; it is given one here.
		if (_room)
			_room->create_if_waiting(_worlds[_current_world_idx].world_id);
		_browser->refresh_if_waiting();
	}
}

// Adds the held room's peers to the caller's set and removes nothing; without a room the set stays
// as it was.
void PsnClient::endpoint_garbage_collect(HashSet<PeerId>& used)
{
	if (!_room)
		return;
	for (unsigned i = 0; i < _room->num_members(); ++i)
		used.insert(_room->member_peer_id(i));
}

void PsnClient::context_callback(m2::ContextId, m2::Event event, m2::EventCause, int error, void* arg)
{
	PsnClient* self = client_for(arg);
	if (!self)
		return;
	if (event == m2::CONTEXT_EVENT_STARTED) {
		// A failed start leaves the state at START, so ready() stays false.
		if (error < 0)
			psn::log_error("SCE_NP_MATCHING2_CONTEXT_EVENT_STARTED", error);
		else
			self->_state = State::START_DONE;
	} else if (event == m2::CONTEXT_EVENT_START_OVER) {
		logging::warning("PSN", "Lost context");
		// update() has no step out of this state; lost_context() is how the owner learns of it.
		self->_state = State::LOST_CONTEXT;
	} else {
		logging::warning("PSN", "Unhandled event: %u", unsigned(event));
	}
}

// Accepts only the answer to the request under way. An error, an answer to another request or an
// empty list returns with the state unchanged.
void PsnClient::take_world_list(m2::RequestId request, int error, const void* data)
{
	if (error < 0) {
		psn::log_error("SCE_NP_MATCHING2_REQUEST_EVENT_GET_WORLD_INFO_LIST", error);
		return;
	}
	if (request != _request_id || _state != State::GET_WORLD_INFO_LIST) {
		logging::warning(CLIENT_SYSTEM, "World list of request %u ignored", unsigned(request));
		return;
	}
	const auto* answer = static_cast<const m2::GetWorldInfoListResponse*>(data);
	if (!answer || answer->world_num == 0) {
		// With no world there is nowhere to make a room: the client stays
		// short of ready.
		logging::error(CLIENT_SYSTEM, "The matching server reports no worlds");
		return;
	}
	// The worlds are copied out of the answer because the browser is given a pointer to this
	// array, which must stay good after the callback returns.
	_worlds.resize(0);
	for (unsigned i = 0; i < answer->world_num; ++i)
		_worlds.push_back(answer->world[i]);
	// Picks the world with the fewest rooms, the first one on a tie: counts of 12, 5 and 5 give
	// index 1, since the second 5 is not below the first. A world with 65535 rooms or more is
	// passed over.
	uint32_t fewest = 65535;
	for (unsigned i = 0; i < _worlds.size(); ++i)
		if (_worlds[i].cur_num_of_room < fewest) {
			fewest = _worlds[i].cur_num_of_room;
			_current_world_idx = i;
		}
	_state = State::GET_WORLD_INFO_LIST_DONE;
	_request_id = 0;
	_browser->set_world_list(&_worlds);
}

// Sorts answers by event: the world list stays here, searches and lookups go to the browser, and
// 0x0101 to 0x0200, both ends included, go to the room. The named events are tested before the
// range, so one that fell inside it would still take its own branch. A room answer that comes when
// no room is held is dropped.
void PsnClient::request_callback(m2::ContextId, m2::RequestId request, m2::Event event, int error, const void* data,
                                 void* arg)
{
	PsnClient* self = client_for(arg);
	if (!self)
		return;
	if (event == m2::REQUEST_EVENT_GET_WORLD_INFO_LIST) {
		self->take_world_list(request, error, data);
	} else if (event == m2::REQUEST_EVENT_SEARCH_ROOM || event == m2::REQUEST_EVENT_GET_USER_INFO_LIST ||
	           event == m2::REQUEST_EVENT_GET_ROOM_DATA_EXTERNAL_LIST) {
		if (self->_browser)
			self->_browser->request_callback(request, event, error, data);
	} else if (event == m2::REQUEST_EVENT_SET_ROOM_DATA_EXTERNAL || (event >= 0x0101 && event <= 0x0200)) {
		if (self->_room)
			self->_room->request_callback(request, event, error, data);
	} else {
		KV_ASSERT_TEXT(false, "false", "Unexpected answer 0x%x", unsigned(event));
	}
}

// The room id is not looked at, since at most one room is held; an event that comes with none held
// is dropped.
void PsnClient::room_event_callback(m2::ContextId, m2::RoomId, m2::Event event, const void* data, void* arg)
{
	PsnClient* self = client_for(arg);
	if (self && self->_room)
		self->_room->room_event(event, data);
}

// Only logs: signalling events change nothing in the client. The lookup serves just to drop
// callbacks once the client is gone.
void PsnClient::signaling_callback(m2::ContextId, m2::RoomId room, m2::RoomMemberId member, m2::Event event, int error,
                                   void* arg)
{
	if (!client_for(arg))
		return;
	const PeerId peer = psn_transport::make_peer_id(room, member);
	if (event == m2::SIGNALING_EVENT_DEAD) {
		logging::info(CLIENT_SYSTEM, "Signaling dead %016llx 0x%x", static_cast<unsigned long long>(peer), unsigned(error));
	} else if (event == m2::SIGNALING_EVENT_ESTABLISHED) {
		if (error < 0)
			psn::log_error("SCE_NP_MATCHING2_SIGNALING_EVENT_ESTABLISHED", error);
		else
			logging::info(CLIENT_SYSTEM, "Signaling established %016llx", static_cast<unsigned long long>(peer));
	} else if (event == m2::SIGNALING_EVENT_NETINFO_RESULT) {
		if (error < 0)
			psn::log_error("SCE_NP_MATCHING2_SIGNALING_EVENT_NETINFO_RESULT", error);
	} else {
		KV_ASSERT_TEXT(false, "false", "Unexpected signalling event 0x%x", unsigned(event));
	}
}

// Returns the local handle that the other room calls take; the service's own id comes from
// room_id(). 0 means that no room was made, because one is already held or the set-up never
// reached the transport.
IPsnClient::RoomId PsnClient::create_room(RoomType type, const char* name, unsigned max_members, bool migrate_host)
{
	KV_ASSERT_TEXT(!_room, "!_room", "One room at a time");
	if (_room || !_transport)
		return 0;
	_room = _allocator.make_new<PsnRoom>(*_transport, _context_id, type, name, max_members, migrate_host);
	return _room->id();
}

// Takes the service's id of the room and returns a local handle, or 0 in the same cases as
// create_room.
IPsnClient::RoomId PsnClient::join_room(MatchingRoomId room_id)
{
	KV_ASSERT_TEXT(!_room, "!_room", "One room at a time");
	if (_room || !_transport)
		return 0;
	_room = _allocator.make_new<PsnRoom>(*_transport, _context_id, room_id);
	return _room->id();
}

// Guards the room calls below. The handle of a room already left trips the assertion, and where
// execution goes on the caller gives its fallback answer.
bool PsnClient::has_room(RoomId room)
{
	const bool ok = _room && _room->id() == room;
	KV_ASSERT_TEXT(ok, "_room && _room->id() == id", "No room %d", room);
	return ok;
}

// Deleting the room is what leaves it; the transport's slots are cleared after that. _transport
// cannot be null here, since no room is made without it.
void PsnClient::leave_room(RoomId room)
{
	if (!has_room(room))
		return;
	_allocator.make_delete(_room);
	_room = nullptr;
	_transport->clear_slots();
}

// A wrong handle reads as a failed room, with UNKNOWN as its cause.
IPsnClient::RoomState PsnClient::room_state(RoomId room) { return has_room(room) ? _room->state() : FAILED; }

IPsnClient::RoomFailCause PsnClient::room_fail_cause(RoomId room)
{
	return has_room(room) ? _room->fail_cause() : UNKNOWN;
}

unsigned PsnClient::room_num_members(RoomId room) { return has_room(room) ? _room->num_members() : 0; }

// Members count from 0. A wrong handle or position gives a zeroed member with NO_PEER_ID, so test
// the peer id before using the rest.
IPsnClient::Member PsnClient::room_member(RoomId room, unsigned i)
{
	Member m{};
	m.peer_id = NO_PEER_ID;
	if (!has_room(room))
		return m;
	KV_ASSERT_TEXT(i < _room->num_members(), "i < _num_members", "Member %u of %u", i, _room->num_members());
	if (i >= _room->num_members())
		return m;
	m.peer_id = _room->member_peer_id(i);
	m.np_id = _room->member(i).np_id;
	return m;
}

PeerId PsnClient::room_owner(RoomId room) { return has_room(room) ? _room->owner_peer_id() : NO_PEER_ID; }

PeerId PsnClient::room_game_session_host(RoomId room)
{
	return has_room(room) ? _room->game_session_host() : NO_PEER_ID;
}

IPsnClient::MatchingRoomId PsnClient::room_id(RoomId room) { return has_room(room) ? _room->room_id() : 0; }

const char* PsnClient::room_name(RoomId room) { return has_room(room) ? _room->name() : ""; }

// Null for a wrong handle, unlike room_name and room_session_id, which answer an empty string.
const char* PsnClient::room_data(RoomId room, const char* key) { return has_room(room) ? _room->data(key) : nullptr; }

unsigned PsnClient::room_int_data(RoomId room, int key) { return has_room(room) ? _room->int_data(key) : 0; }

// PUBLIC is also the answer for a wrong handle, so it does not show that the room exists.
IPsnClient::RoomType PsnClient::room_mode(RoomId room) { return has_room(room) ? _room->room_type() : PUBLIC; }

void PsnClient::room_set_game_session_host(RoomId room, PeerId host)
{
	if (has_room(room))
		_room->set_game_session_host(host);
}

void PsnClient::room_set_name(RoomId room, const char* name)
{
	if (has_room(room))
		_room->set_name(name);
}

bool PsnClient::room_set_data(RoomId room, const char* key, const char* value)
{
	return has_room(room) && _room->set_data(key, value);
}

void PsnClient::room_set_int_data(RoomId room, int key, unsigned value)
{
	if (has_room(room))
		_room->set_int_data(key, value);
}

void PsnClient::room_set_mode(RoomId room, RoomType type)
{
	if (has_room(room))
		_room->set_mode(type);
}

void PsnClient::room_set_session_id(RoomId room, const char* session_id)
{
	if (has_room(room))
		_room->set_session_id(session_id);
}

const char* PsnClient::room_session_id(RoomId room) { return has_room(room) ? _room->session_id() : ""; }

// The browser is null when the constructor stopped early. The calls that test for it then answer 0
// or false, or do nothing.
unsigned PsnClient::browser_num_filters() { return _browser ? _browser->num_filters() : 0; }

bool PsnClient::browser_has_np_id_filter() { return _browser && _browser->has_np_id_filter(); }

void PsnClient::browser_clear_filters()
{
	if (_browser)
		_browser->clear_filters();
}

void PsnClient::browser_set_np_id_filter(const platform::np::NpId* np_id)
{
	if (_browser)
		_browser->set_np_id_filter(np_id);
}

void PsnClient::browser_add_filter(int key, unsigned value, uint8_t op)
{
	if (_browser)
		_browser->add_filter(key, value, op);
}

void PsnClient::browser_refresh()
{
	if (_browser)
		_browser->refresh();
}

bool PsnClient::browser_is_refreshing() { return _browser && _browser->is_refreshing(); }

int PsnClient::browser_get_last_error() { return _browser ? _browser->last_error() : 0; }

int PsnClient::browser_num_rooms() { return _browser ? _browser->num_rooms() : 0; }

// Needs a browser: ask browser_num_rooms() first, which is 0 when there is none.
IPsnClient::Room PsnClient::browser_room(int i) { return _browser->room(i); }

const char* PsnClient::browser_room_data(int i, const char* key) { return _browser->room_data(i, key); }

// Integer data has the keys 0 to 7; a key of 8 or -1 answers 0 without reaching the browser.
unsigned PsnClient::browser_room_int_data(int i, int key)
{
	KV_ASSERT_TEXT(key >= 0 && key < 8, "key >= 0 && key < 8", "Key out of range for integer data");
	if (key < 0 || key >= 8)
		return 0;
	return _browser->room_int_data(i, key);
}

}  // namespace kelvaron
