/*
 * Keeps one matching context and its TCP connection to a server, and turns API calls into text
 * lines on that connection. A caller initializes, creates the context and starts it, which sends a
 * greeting. Requests are accepted once mark_started has run, and each is written out at once with
 * a fresh id. Incoming bytes are read only in check_callback, which cuts them into lines for the
 * event code and also reports a lost connection and sends keepalives, so it has to be called
 * regularly. All of this shares one global state.
 */
#include "platform/np_matching2/np_matching2.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"
#include "platform/net/net.h"
#include "platform/np_matching2/np_matching2_events.h"
#include "platform/np_matching2/np_matching2_wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace platform::np_matching2 {

namespace np_matching2_internal {

constexpr ContextId CONTEXT_ID = 1;

struct Context {
	bool exists = false;
	np::NpId np_id{};
	// An open socket when 0 or more, -1 when there is no connection, and -2 when a start failed
	// and check_callback still has to report the loss.
	int fd = -1;
	bool started = false;
	// Keeps a loss from being reported twice for one start; context_start clears it.
	bool lost_reported = false;
	wire::LineBuffer lines;
	RequestId next_request = 1;
	// When the context last sent a line, on the monotonic clock.
	uint64_t sent_ms = 0;
};

struct StandIn {
	bool initialized = false;
	uint32_t server_address = INADDR_LOOPBACK;
	uint16_t server_port = DEFAULT_SERVER_PORT;
	Context context;
	ContextCallback context_callback = nullptr;
	void* context_arg = nullptr;
	RequestCallback request_callback = nullptr;
	void* request_arg = nullptr;
	RoomEventCallback room_callback = nullptr;
	void* room_arg = nullptr;
	SignalingCallback signaling_callback = nullptr;
	void* signaling_arg = nullptr;
	// The longest the context stays silent before check_callback sends a PING. It has to stay
	// below the server's idle timeout, 60000 ms by default, or an idle client is dropped.
	unsigned keepalive_ms = DEFAULT_KEEPALIVE_MS;
	// What the server gave the last user it started, shown when that user
	// connects again (its earlier connection may still be live there).
	bool has_token = false;
	// These sit outside Context on purpose: stopping, destroying the context or terminating leaves
	// them in place, so the same user can still show the token on a later start. Only reset()
	// clears them.
	np::NpId token_user{};
	uint8_t token[wire::TOKEN_BYTES] = {};
};

// No lock guards this state, so callers must not let calls overlap.
StandIn _stand_in;
fault::InjectedFailure _call_failures;

// Goes back to the unconnected state from any fd value; -2 is simply replaced by -1, since that
// socket is already closed. Request ids are not reset, so they run on across a stop and a new
// start.
void close_connection()
{
	if (_stand_in.context.fd >= 0)
		::close(_stand_in.context.fd);
	_stand_in.context.fd = -1;
	_stand_in.context.started = false;
	// Half a line left from the old connection would otherwise be joined to the first line of the
	// next one.
	_stand_in.context.lines = wire::LineBuffer();
}

// Monotonic, so setting the wall clock cannot trigger or delay a keepalive. For example, 5 s and
// 250000000 ns give 5250.
uint64_t now_ms()
{
	timespec t{};
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

// Sends the whole line, blocking while the socket's buffer is full. On failure it returns false
// and leaves the connection open; closing it and reporting the loss is up to the caller or a later
// check_callback.
bool send_line(const SystemString& line)
{
	const int fd = _stand_in.context.fd;
	if (fd < 0)
		return false;
	_stand_in.context.sent_ms = now_ms();
	size_t sent = 0;
	while (sent < line.size()) {
		// A send may take only part of the line: if 60 of 100 bytes go out, the next round offers
		// the remaining 40. MSG_NOSIGNAL turns a closed peer into an error return instead of a
		// SIGPIPE that would end the process.
		const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		sent += static_cast<size_t>(n);
	}
	return true;
}

int check_context(ContextId context)
{
	if (!_stand_in.initialized)
		return ERROR_NOT_INITIALIZED;
	if (!_stand_in.context.exists || context != CONTEXT_ID)
		return ERROR_CONTEXT_NOT_FOUND;
	return 0;
}

// The common start of every request: checks, the failure hook, a request id.
int begin_request(const char* call, ContextId context, RequestId* request, wire::Writer& w, const char* kind)
{
	// An injected failure comes before the state checks, so it is returned even when nothing is
	// initialized, and it uses up no request id.
	if (int r = _call_failures.take(call))
		return r;
	if (int r = check_context(context))
		return r;
	if (!_stand_in.context.started)
		return ERROR_CONTEXT_NOT_STARTED;
	const RequestId id = _stand_in.context.next_request++;
	// Id 0 is never given out: when the counter wraps to 0, the next request gets 1.
	if (_stand_in.context.next_request == 0)
		_stand_in.context.next_request = 1;
	if (request)
		*request = id;
	// The first WORLDS request of a new context thus starts with REQ, 1, WORLDS; the caller
	// appends its own fields before finish_request sends the line.
	w.word("REQ");
	w.number(id);
	w.word(kind);
	return 0;
}

// By now the caller's request id is already stored, even if sending fails and the call returns an
// error.
int finish_request(wire::Writer& w)
{
	if (!send_line(w.finish()))
		return ERROR_CONNECTION_CLOSED_BY_SERVER;
	return 0;
}

// Writes the count, then an id and a blob for each attribute. A blob longer than MAX_BLOB is cut
// to that length. With num 0, attrs is not read and may be null.
void write_attributes(wire::Writer& w, const BinAttr* attrs, unsigned num)
{
	w.number(num);
	for (unsigned i = 0; i < num; ++i) {
		w.number(attrs[i].id);
		w.blob(attrs[i].ptr, attrs[i].size < wire::MAX_BLOB ? attrs[i].size : wire::MAX_BLOB);
	}
}

void write_ints(wire::Writer& w, const IntAttr* attrs, unsigned num)
{
	w.number(num);
	for (unsigned i = 0; i < num; ++i) {
		w.number(attrs[i].id);
		w.number(attrs[i].num);
	}
}

void report_lost()
{
	if (_stand_in.context.lost_reported)
		return;
	// The flag is set and the connection closed before the callback runs, so a callback that calls
	// context_start finds the context stopped and can start again, and its new state is not
	// overwritten afterwards.
	_stand_in.context.lost_reported = true;
	close_connection();
	if (_stand_in.context_callback)
		_stand_in.context_callback(CONTEXT_ID, CONTEXT_EVENT_START_OVER, EVENT_CAUSE_CONNECTION_ERROR, ERROR_CONNECTION_CLOSED_BY_SERVER,
		                        _stand_in.context_arg);
}

}  // namespace np_matching2_internal

using namespace np_matching2_internal;

void set_server_address(uint32_t address, uint16_t port)
{
	_stand_in.server_address = address;
	_stand_in.server_port = port;
}

int initialize(size_t)
{
	if (int r = _call_failures.take("initialize"))
		return r;
	if (_stand_in.initialized)
		return ERROR_ALREADY_INITIALIZED;
	_stand_in.initialized = true;
	return 0;
}

// Drops the context and the callbacks but keeps the server address, the keepalive interval and the
// user's token for a later initialize.
int terminate()
{
	if (int r = _call_failures.take("terminate"))
		return r;
	if (!_stand_in.initialized)
		return ERROR_NOT_INITIALIZED;
	close_connection();
	_stand_in.context = Context();
	_stand_in.initialized = false;
	_stand_in.context_callback = nullptr;
	_stand_in.request_callback = nullptr;
	_stand_in.room_callback = nullptr;
	_stand_in.signaling_callback = nullptr;
	return 0;
}

int create_context(const np::NpId* np_id, unsigned, ContextId* context)
{
	if (int r = _call_failures.take("create_context"))
		return r;
	if (!_stand_in.initialized)
		return ERROR_NOT_INITIALIZED;
	if (!np_id || !context)
		return ERROR_INVALID_ARGUMENT;
	// There is a single context slot, so a second create fails until destroy_context or terminate
	// empties it.
	if (_stand_in.context.exists)
		return ERROR_CONTEXT_MAX;
	// A new context starts from defaults, so its request ids begin at 1 again. The user's id is
	// copied, and the caller's object need not outlive the call.
	_stand_in.context = Context();
	_stand_in.context.exists = true;
	_stand_in.context.np_id = *np_id;
	*context = CONTEXT_ID;
	return 0;
}

int destroy_context(ContextId context)
{
	if (int r = _call_failures.take("destroy_context"))
		return r;
	if (int r = check_context(context))
		return r;
	// The socket must be closed before the context is overwritten, because the context holds the
	// only record of the descriptor.
	close_connection();
	forget_signaling_context(context);
	_stand_in.context = Context();
	return 0;
}

int register_context_callback(ContextCallback callback, void* arg)
{
	if (int r = _call_failures.take("register_context_callback"))
		return r;
	if (!_stand_in.initialized)
		return ERROR_NOT_INITIALIZED;
	_stand_in.context_callback = callback;
	_stand_in.context_arg = arg;
	return 0;
}

// The callback registered here serves every request, as the request functions take none of their
// own.
int set_default_request_opt_param(RequestCallback callback, void* arg, unsigned)
{
	if (int r = _call_failures.take("set_default_request_opt_param"))
		return r;
	if (!_stand_in.initialized)
		return ERROR_NOT_INITIALIZED;
	_stand_in.request_callback = callback;
	_stand_in.request_arg = arg;
	return 0;
}

int register_room_event_callback(RoomEventCallback callback, void* arg)
{
	if (int r = _call_failures.take("register_room_event_callback"))
		return r;
	if (!_stand_in.initialized)
		return ERROR_NOT_INITIALIZED;
	_stand_in.room_callback = callback;
	_stand_in.room_arg = arg;
	return 0;
}

int register_signaling_callback(SignalingCallback callback, void* arg)
{
	if (int r = _call_failures.take("register_signaling_callback"))
		return r;
	if (!_stand_in.initialized)
		return ERROR_NOT_INITIALIZED;
	_stand_in.signaling_callback = callback;
	_stand_in.signaling_arg = arg;
	return 0;
}

// Connects and sends the greeting, but does not wait for the reply: a return of 0 does not mean
// started. Requests get ERROR_CONTEXT_NOT_STARTED until mark_started runs.
int context_start(ContextId context, unsigned)
{
	if (int r = _call_failures.take("context_start"))
		return r;
	if (int r = check_context(context))
		return r;
	// Tests the socket rather than `started`, so a second start is refused while the greeting is
	// still unanswered. After a failed start fd is -2, and a new attempt is allowed.
	if (_stand_in.context.fd >= 0)
		return ERROR_CONTEXT_ALREADY_STARTED;
	_stand_in.context.lost_reported = false;
	const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return ERROR_CONNECTION_CLOSED_BY_SERVER;
	const int one = 1;
	// Requests are short lines, which Nagle's algorithm could hold back while earlier data is
	// unacknowledged.
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(_stand_in.server_address);
	a.sin_port = htons(_stand_in.server_port);
	_stand_in.context.fd = fd;
	if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
		// Reported as a lost context at the next check, as a server that
		// goes away later would be.
		::close(fd);
		_stand_in.context.fd = -2;
		return 0;
	}
	wire::Writer w;
	w.word("HELLO");
	w.blob(&_stand_in.context.np_id, sizeof(_stand_in.context.np_id));
	w.number(net::p2p_address());
	// The token belongs to one user, so it is added only when this context's whole NpId matches
	// the one it was given to; otherwise the greeting ends after the address.
	if (_stand_in.has_token && memcmp(&_stand_in.token_user, &_stand_in.context.np_id, sizeof(np::NpId)) == 0)
		w.blob(_stand_in.token, sizeof(_stand_in.token));
	if (!send_line(w.finish())) {
		::close(fd);
		_stand_in.context.fd = -2;
	}
	return 0;
}

// The context itself stays, with its user and request counter, and can be started again. Stopping
// one that is not connected also returns 0.
int context_stop(ContextId context)
{
	if (int r = _call_failures.take("context_stop"))
		return r;
	if (int r = check_context(context))
		return r;
	close_connection();
	forget_signaling_context(context);
	return 0;
}

int abort_context_start(ContextId context)
{
	if (int r = _call_failures.take("abort_context_start"))
		return r;
	if (int r = check_context(context))
		return r;
	close_connection();
	forget_signaling_context(context);
	return 0;
}

// The id is the constant 1, given without asking the server, but only once the context has
// started.
int get_server_id(ContextId context, ServerId* server)
{
	if (int r = _call_failures.take("get_server_id"))
		return r;
	if (int r = check_context(context))
		return r;
	if (!_stand_in.context.started)
		return ERROR_CONTEXT_NOT_STARTED;
	if (server)
		*server = 1;
	return 0;
}

int get_world_info_list(ContextId context, ServerId, RequestId* request)
{
	wire::Writer w;
	if (int r = begin_request("get_world_info_list", context, request, w, "WORLDS"))
		return r;
	return finish_request(w);
}

int create_join_room(ContextId context, const CreateJoinRoomRequest* p, RequestId* request)
{
	if (!p)
		return ERROR_INVALID_ARGUMENT;
	wire::Writer w;
	if (int r = begin_request("create_join_room", context, request, w, "CREATE"))
		return r;
	w.number(p->world_id);
	w.number(p->max_slot);
	w.number(p->flag_attr);
	write_attributes(w, p->room_bin_attr_external, p->room_bin_attr_external_num);
	write_ints(w, p->room_searchable_int_attr_external, p->room_searchable_int_attr_external_num);
	return finish_request(w);
}

int join_room(ContextId context, const JoinRoomRequest* p, RequestId* request)
{
	if (!p)
		return ERROR_INVALID_ARGUMENT;
	wire::Writer w;
	if (int r = begin_request("join_room", context, request, w, "JOIN"))
		return r;
	w.number(p->room_id);
	return finish_request(w);
}

int leave_room(ContextId context, const LeaveRoomRequest* p, RequestId* request)
{
	if (!p)
		return ERROR_INVALID_ARGUMENT;
	wire::Writer w;
	if (int r = begin_request("leave_room", context, request, w, "LEAVE"))
		return r;
	w.number(p->room_id);
	return finish_request(w);
}

int search_room(ContextId context, const SearchRoomRequest* p, RequestId* request)
{
	// A null filter array is accepted when its count is 0, since the loop below then never reads
	// it.
	if (!p || (p->int_filter_num && !p->int_filter))
		return ERROR_INVALID_ARGUMENT;
	wire::Writer w;
	if (int r = begin_request("search_room", context, request, w, "SEARCH"))
		return r;
	w.number(p->world_id);
	w.number(p->range_filter.start_index);
	w.number(p->range_filter.max);
	w.number(p->flag_filter);
	w.number(p->flag_attr);
	w.number(p->int_filter_num);
	for (unsigned i = 0; i < p->int_filter_num; ++i) {
		w.number(p->int_filter[i].search_operator);
		w.number(p->int_filter[i].attr.id);
		w.number(p->int_filter[i].attr.num);
	}
	return finish_request(w);
}

int get_user_info_list(ContextId context, const GetUserInfoListRequest* p, RequestId* request)
{
	// The USERS line carries exactly one user id, so any other count is refused before a request
	// id is taken.
	if (!p || !p->np_id || p->np_id_num != 1)
		return ERROR_INVALID_ARGUMENT;
	wire::Writer w;
	if (int r = begin_request("get_user_info_list", context, request, w, "USERS"))
		return r;
	w.blob(p->np_id, sizeof(*p->np_id));
	return finish_request(w);
}

int get_room_data_external_list(ContextId context, const GetRoomDataExternalListRequest* p, RequestId* request)
{
	if (!p || (p->room_id_num && !p->room_id))
		return ERROR_INVALID_ARGUMENT;
	wire::Writer w;
	if (int r = begin_request("get_room_data_external_list", context, request, w, "ROOMLIST"))
		return r;
	w.number(p->room_id_num);
	for (unsigned i = 0; i < p->room_id_num; ++i)
		w.number(p->room_id[i]);
	return finish_request(w);
}

int set_room_data_external(ContextId context, const SetRoomDataExternalRequest* p, RequestId* request)
{
	if (!p)
		return ERROR_INVALID_ARGUMENT;
	wire::Writer w;
	if (int r = begin_request("set_room_data_external", context, request, w, "SETEXT"))
		return r;
	w.number(p->room_id);
	write_attributes(w, p->room_bin_attr_external, p->room_bin_attr_external_num);
	write_ints(w, p->room_searchable_int_attr_external, p->room_searchable_int_attr_external_num);
	return finish_request(w);
}

int set_room_data_internal(ContextId context, const SetRoomDataInternalRequest* p, RequestId* request)
{
	if (!p)
		return ERROR_INVALID_ARGUMENT;
	wire::Writer w;
	if (int r = begin_request("set_room_data_internal", context, request, w, "SETINT"))
		return r;
	w.number(p->room_id);
	w.number(p->flag_filter);
	w.number(p->flag_attr);
	write_attributes(w, p->room_bin_attr_internal, p->room_bin_attr_internal_num);
	return finish_request(w);
}

// Returns 0 even when it finds the connection lost; the loss reaches the caller through the
// context callback.
int check_callback()
{
	if (!_stand_in.initialized || !_stand_in.context.exists)
		return 0;
	if (_stand_in.context.fd == -2) {
		report_lost();
		return 0;
	}
	while (_stand_in.context.fd >= 0) {
		char buffer[16384];
		// MSG_DONTWAIT keeps this call from blocking: the loop reads until the socket has nothing
		// more, then leaves through EAGAIN.
		const ssize_t n = ::recv(_stand_in.context.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		// A result of 0 means the server closed its end in order, which counts as a loss just as
		// an error does.
		if (n <= 0 || !_stand_in.context.lines.append(buffer, static_cast<size_t>(n))) {
			// The server went away, or sent what no message of it can be.
			report_lost();
			return 0;
		}
		SystemString line;
		// Handling a line can close the connection, as greeting_refused does, so fd is checked
		// again before each further line.
		while (_stand_in.context.fd >= 0 && _stand_in.context.lines.next_line(line))
			handle_server_line(line.data(), line.size());
		if (_stand_in.context.lines.overflowed()) {
			report_lost();
			return 0;
		}
	}
	// Any line sent restarts the interval. With 1000 ms and a request sent at 5000, the first call
	// at 6000 or later sends PING. Nothing is sent while the greeting is unanswered.
	if (_stand_in.context.fd >= 0 && _stand_in.context.started &&
	    now_ms() - _stand_in.context.sent_ms >= _stand_in.keepalive_ms && !send_line(SystemString("PING\n")))
		report_lost();
	return 0;
}

// Tells whether check_callback has something to do. A failed start answers true at once, as its
// loss is still to be reported; with no connection it answers false without waiting. A negative
// timeout waits without limit.
bool wait_for_server(int timeout_ms)
{
	if (_stand_in.context.fd == -2)
		return true;
	if (_stand_in.context.fd < 0)
		return false;
	pollfd p{_stand_in.context.fd, POLLIN, 0};
	return ::poll(&p, 1, timeout_ms) > 0;
}

void inject_failure(const char* call, int code) { _call_failures.set(call, code); }

void set_keepalive_interval_ms(unsigned ms) { _stand_in.keepalive_ms = ms; }

void reset()
{
	// Must come before the assignment below, which would lose the open descriptor.
	close_connection();
	_stand_in = StandIn();
	_call_failures.clear();
	clear_signaling_connections();
}

namespace events {

// Returns a copy, so registering another callback later does not change a set already taken.
Callbacks callbacks()
{
	Callbacks c;
	c.context = _stand_in.context_callback;
	c.context_arg = _stand_in.context_arg;
	c.request = _stand_in.request_callback;
	c.request_arg = _stand_in.request_arg;
	c.room = _stand_in.room_callback;
	c.room_arg = _stand_in.room_arg;
	c.signaling = _stand_in.signaling_callback;
	c.signaling_arg = _stand_in.signaling_arg;
	return c;
}

// Opens the context for requests and remembers the token with its user for the next greeting.
// `token` must point to at least TOKEN_BYTES bytes.
void mark_started(const uint8_t* token)
{
	_stand_in.context.started = true;
	_stand_in.has_token = true;
	_stand_in.token_user = _stand_in.context.np_id;
	memcpy(_stand_in.token, token, sizeof(_stand_in.token));
}

// True from a sent greeting until mark_started or a close.
bool greeting_pending() { return _stand_in.context.fd >= 0 && !_stand_in.context.started; }

void greeting_refused()
{
	// The refusal is the start's answer: no lost context follows it.
	close_connection();
	_stand_in.context.lost_reported = true;
}

}  // namespace events

}  // namespace platform::np_matching2
