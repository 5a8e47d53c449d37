#include "foundation/network/console_server.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_json.h"
#include "foundation/error/console_link.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_input.h"
#include "foundation/os/command_line.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/thread_profiler.h"
#include "foundation/thread/thread_platform.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace console_server_internal {

constexpr unsigned READ_BUFFER_SIZE = 2048;
// Bytes read from one client in one pump: a tool that sends without pause must
// not hold the main thread inside a single pump.
constexpr unsigned MAX_READ_PER_PUMP = 1024 * 1024;
constexpr double RELAY_RETRY_SECONDS = 0.5;

bool contains(const Vector<ConsoleServer::Client*>& v, const ConsoleServer::Client* c)
{
	for (const ConsoleServer::Client* x : v)
		if (x == c)
			return true;
	return false;
}

}  // namespace console_server_internal

using namespace console_server_internal;

ConsoleServer::Client::Client(Allocator& a, const Socket& s)
    : socket(s), output(a, BUFFER_SIZE), output_overflow(false), input(a), input_since(0)
{
}

ConsoleServer::ConsoleServer(int port) : ConsoleServer(port, IPAddress::loopback()) {}

ConsoleServer::ConsoleServer(int port, const IPAddress& listen_address)
    : _allocator("console_server", memory_globals::default_allocator(), true), _socket(Socket::TCP),
      _relay_host(nullptr), _port(port), _wait_client_connected(false), _elapsed_time(0.0), _clients(_allocator),
      _disconnected(_allocator), _receivers(_allocator), _input_budget(DEFAULT_INPUT_BUDGET), _frames_begun(0)
{
	timer::unsafe_delta(_timer);
	listen_on(SocketAddress(listen_address, port, 0));
}

ConsoleServer::ConsoleServer(const char* relay_host, int port)
    : ConsoleServer(relay_host, port, RelayStart::WAIT_FOR_RELAY)
{
}

ConsoleServer::ConsoleServer(const char* relay_host, int port, RelayStart start)
    : _allocator("console_server", memory_globals::default_allocator(), true), _socket(Socket::TCP),
      _relay_host(relay_host), _port(port), _wait_client_connected(false), _elapsed_time(0.0), _clients(_allocator),
      _disconnected(_allocator), _receivers(_allocator), _input_budget(DEFAULT_INPUT_BUDGET), _frames_begun(0)
{
	timer::unsafe_delta(_timer);
	logging::info("ConsoleServer", "Connecting to console relay %s %i", relay_host, port);
	if (start == RelayStart::CONNECT_IN_UPDATE) {
		// One short try now, so that what is sent at once reaches a relay that is
		// there; later tries belong to update.
		_elapsed_time = RELAY_RETRY_SECONDS;
		CriticalSectionHolder hold(_cs);
		check_for_new_clients();
		return;
	}
	SocketAddress target(IPAddress(relay_host), port, 0);
	for (;;) {
		Socket s(Socket::TCP);
		s.set_mode_blocking(false);
		if (s.connect_within(target, 1.0f)) {
			_clients.push_back(_allocator.make_new<Client>(_allocator, s));
			break;
		}
		logging::info("ConsoleServer", "Waiting for connection...");
		thread_platform::sleep_microseconds(1000 * 1000);
	}
}

ConsoleServer::~ConsoleServer()
{
	for (Client* c : _clients)
		_allocator.make_delete(c);
	_clients.clear();
	_disconnected.clear();
}

void ConsoleServer::listen_on(const SocketAddress& address)
{
	_socket.set_mode_blocking(false);
	_socket.set_reuse_address(true);
	_socket.bind(address);
	_socket.listen(10);
}

void ConsoleServer::hook_receiver(const char* type, ReceiverFunction f, void* data)
{
	uint64_t id = IdString64(type).id();
	KV_ASSERT_TEXT(!find_receiver(id), "!_receivers.has(IdString64(type))", "");
	if (find_receiver(id))
		return;
	unsigned at = receiver_index(id);
	ReceiverEntry e{id, Receiver{f, data}};
	_receivers.insert(_receivers.begin() + at, e);
}

void ConsoleServer::unhook_receiver(const char* type)
{
	uint64_t id = IdString64(type).id();
	KV_ASSERT_TEXT(find_receiver(id), "_receivers.has(IdString64(type))", "");
	unsigned at = receiver_index(id);
	if (at < _receivers.size() && _receivers[at].id == id)
		_receivers.erase(_receivers.begin() + at);
}

unsigned ConsoleServer::receiver_index(uint64_t id) const
{
	unsigned lo = 0, hi = _receivers.size();
	while (lo < hi) {
		unsigned mid = (lo + hi) / 2;
		if (_receivers[mid].id < id)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

const ConsoleServer::Receiver* ConsoleServer::find_receiver(uint64_t id) const
{
	unsigned at = receiver_index(id);
	return at < _receivers.size() && _receivers[at].id == id ? &_receivers[at].receiver : nullptr;
}

void ConsoleServer::send(const DynamicConfigValue& v) { send_with_binary_data(v, nullptr, 0, false); }

void ConsoleServer::send_with_binary_data(const DynamicConfigValue& v, const char* data, unsigned len, bool sync)
{
	CriticalSectionHolder hold(_cs);
	StringStream json(_allocator);
	json.set_capacity(len + 1024);
	generate_json::generate_json(v, json, generate_json::SINGLE_LINE);
	Array<char> frame(_allocator);
	frame.set_capacity(len > 0 ? 16384 : 1248);
	console_protocol::build_frame(json.c_str(), json.size(), data, len, frame);
	for (unsigned i = 0; i < _clients.size(); ++i)
		add_output(*_clients[i], frame.begin(), frame.size(), sync);
}

void ConsoleServer::send_binary_file(const char* file_name, const void* data, unsigned len)
{
	KV_ASSERT(file_name != nullptr, "");
	KV_ASSERT(file_name && file_name[0] != '\0', "");
	KV_ASSERT(data != nullptr, "");
	KV_ASSERT(len != 0, "");
	if (!file_name || !file_name[0] || !data || len == 0)
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicConfigValue v(ta);
	v.set_empty_object();
	v["type"] = "binary_file_data";
	v["file_name"] = file_name;
	v["binary_data_length"] = static_cast<int>(len);
	v["platform"] = platform_name();
	v["big_endian"] = false;
	send_with_binary_data(v, static_cast<const char*>(data), len, false);
}

void ConsoleServer::add_output(Client& client, const char* data, unsigned len, bool sync)
{
	if (!data || len == 0)
		return;
	if ((sync || relay_mode()) && !client.output.can_fit(len)) {
		sync_write_to_client(client, data, len);
		return;
	}
	if (!client.output.write(data, len))
		client.output_overflow = true;
}

void ConsoleServer::sync_write_to_client(Client& client, const char* data, unsigned len)
{
	// The scope only nests inside an open one: closing a thread's outermost scope
	// hands its records to the profiler, whose lock must never be taken while
	// this server's lock is held (the profiler sends under its own lock).
	bool scoped = profiler::has_thread_profiler() && profiler::thread_profiler()->stack_depth() > 0;
	if (scoped)
		profiler_start_c("ConsoleServer::sync_write_to_client");
	client.socket.set_mode_blocking(true);
	bool ok = true;
	while (ok && !client.output.empty()) {
		int n = client.socket.send(client.output.data(), static_cast<int>(client.output.size()));
		if (n >= 0)
			client.output.consume(static_cast<unsigned>(n));
		else if (!Socket::error_would_block())
			ok = false;
	}
	unsigned sent = 0;
	while (ok && sent < len) {
		int n = client.socket.send(data + sent, static_cast<int>(len - sent));
		if (n >= 0)
			sent += static_cast<unsigned>(n);
		else if (!Socket::error_would_block())
			ok = false;
	}
	if (ok)
		client.socket.set_mode_blocking(false);
	else
		disconnect(client);
	if (scoped)
		profiler_stop_c();
}

void ConsoleServer::disconnect(Client& client)
{
	if (!contains(_disconnected, &client))
		_disconnected.push_back(&client);
}

void ConsoleServer::update()
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<DynamicConfigValue> messages(ta);
	{
		CriticalSectionHolder hold(_cs);
		check_for_new_clients();
		read_from_clients();
		get_input(messages);
		write_to_clients();
		handle_disconnects();
	}
	for (DynamicConfigValue& m : messages)
		process_input(m);
}

OutputStatus::Enum ConsoleServer::update_output()
{
	CriticalSectionHolder hold(_cs);
	check_for_new_clients();
	read_from_clients();
	return write_to_clients();
}

void ConsoleServer::accept_waiting_clients()
{
	CriticalSectionHolder hold(_cs);
	check_for_new_clients();
}

void ConsoleServer::check_for_new_clients()
{
	if (!relay_mode()) {
		SocketAddress from;
		Socket s = _socket.accept(from);
		if (s.valid()) {
			s.set_mode_blocking(false);
			_clients.push_back(_allocator.make_new<Client>(_allocator, s));
		}
		return;
	}
	if (!_clients.empty())
		return;
	_elapsed_time += timer::unsafe_delta(_timer);
	if (_elapsed_time < RELAY_RETRY_SECONDS)
		return;
	SocketAddress target(IPAddress(_relay_host), _port, 0);
	Socket s(Socket::TCP);
	s.set_mode_blocking(false);
	for (unsigned attempt = 0; attempt < 3; ++attempt) {
		if (s.connect_within(target, 0.01f)) {
			_clients.push_back(_allocator.make_new<Client>(_allocator, s));
			break;
		}
	}
	_elapsed_time = 0.0;
}

void ConsoleServer::read_from_clients()
{
	char buffer[READ_BUFFER_SIZE];
	for (unsigned i = 0; i < _clients.size(); ++i) {
		Client& c = *_clients[i];
		if (contains(_disconnected, &c))
			continue;
		unsigned read = 0;
		while (read < MAX_READ_PER_PUMP) {
			int n = c.socket.recv(buffer, sizeof(buffer));
			if (n > 0) {
				unsigned at = c.input.size();
				if (at == 0)
					c.input_since = ++_frames_begun;
				c.input.extend(static_cast<unsigned>(n));
				memcpy(c.input.begin() + at, buffer, static_cast<unsigned>(n));
				read += static_cast<unsigned>(n);
				continue;
			}
			// Zero bytes is the tool closing its end.
			if (n == 0 || !Socket::error_would_block())
				disconnect(c);
			break;
		}
	}
	keep_input_within_budget();
}

void ConsoleServer::keep_input_within_budget()
{
	size_t total = 0;
	for (Client* c : _clients)
		if (!contains(_disconnected, c))
			total += c->input.size();
	while (total > _input_budget) {
		Client* oldest = nullptr;
		for (Client* c : _clients)
			if (c->input.size() > 0 && !contains(_disconnected, c) && (!oldest || c->input_since < oldest->input_since))
				oldest = c;
		if (!oldest)
			break;
		unsigned pending = oldest->input.size();
		total -= pending;
		oldest->input.reset();
		oldest->input_since = 0;
		disconnect(*oldest);
		logging::error("ConsoleServer",
		               "Console input beyond %llu bytes for all tools: the tool whose message began first is "
		               "dropped (%u bytes pending)",
		               static_cast<unsigned long long>(_input_budget), pending);
	}
}

void ConsoleServer::get_input(Vector<DynamicConfigValue>& messages)
{
	for (unsigned i = 0; i < _clients.size(); ++i) {
		Client* c = _clients[i];
		const char* error = nullptr;
		unsigned before = c->input.size();
		bool ok = console_input::read_messages(c->input, messages, error);
		// What is left after whole frames were cut is a frame that began later.
		if (c->input.size() == 0)
			c->input_since = 0;
		else if (c->input.size() < before)
			c->input_since = ++_frames_begun;
		if (!ok) {
			// Bytes from a tool are outside input: a broken stream costs that
			// connection, never the program.
			c->input.clear();
			disconnect(*c);
			logging::error("ConsoleServer", "Error parsing console message: %s", error);
		}
	}
}

OutputStatus::Enum ConsoleServer::write_to_clients()
{
	unsigned left = 0;
	for (unsigned i = 0; i < _clients.size(); ++i) {
		Client& c = *_clients[i];
		if (contains(_disconnected, &c))
			continue;
		if (c.output_overflow) {
			disconnect(c);
			continue;
		}
		while (!c.output.empty()) {
			int n = c.socket.send(c.output.data(), static_cast<int>(c.output.size()));
			if (n > 0) {
				c.output.consume(static_cast<unsigned>(n));
				continue;
			}
			if (n < 0 && !Socket::error_would_block())
				disconnect(c);
			break;
		}
		if (!contains(_disconnected, &c))
			left += c.output.size();
	}
	return left == 0 ? OutputStatus::ALL_WRITTEN : OutputStatus::DATA_LEFT_TO_WRITE;
}

void ConsoleServer::handle_disconnects()
{
	for (Client* c : _disconnected) {
		for (unsigned i = 0; i < _clients.size(); ++i) {
			if (_clients[i] == c) {
				_clients.erase(_clients.begin() + i);
				_allocator.make_delete(c);
				break;
			}
		}
	}
	_disconnected.clear();
}

void ConsoleServer::wait_for_connection(float seconds, float seconds_other)
{
	float wait = seconds > seconds_other ? seconds : seconds_other;
	if (wait <= 0.0f || relay_mode())
		return;
	OpaqueTime t;
	timer::unsafe_delta(t);
	double waited = 0.0;
	while (waited < wait) {
		update();
		waited += timer::unsafe_delta(t);
		thread_platform::sleep_microseconds(1000);
		if (!no_connected_clients() && (seconds_other <= 0.0f || _wait_client_connected))
			break;
	}
	_wait_client_connected = false;
	logging::info("Console", "Waited %f seconds for a connection", waited);
}

unsigned ConsoleServer::send_buffer_usage(unsigned bytes)
{
	CriticalSectionHolder hold(_cs);
	unsigned largest = 0;
	for (Client* c : _clients)
		if (c->output.size() > largest)
			largest = c->output.size();
	return (largest + bytes) * 100u / Client::BUFFER_SIZE;
}

bool ConsoleServer::no_connected_clients()
{
	CriticalSectionHolder hold(_cs);
	return _clients.empty();
}

unsigned ConsoleServer::num_connected_clients()
{
	CriticalSectionHolder hold(_cs);
	return _clients.size();
}

SocketAddress ConsoleServer::socket_address() { return _socket.getsockname(); }

void ConsoleServer::inject(DynamicConfigValue& v) { process_input(v); }

void ConsoleServer::process_input(DynamicConfigValue& v)
{
	const Receiver* r = nullptr;
	if (v.is_object() && v.has("type") && v["type"].is_string())
		r = find_receiver(IdString64(v["type"].to_string_unsafe()).id());
	const DynamicConfigValue& message = v;
	bool typed = r || (message.is_object() && message["type"].is_string());
	if (!r)
		r = find_receiver(0);
	if (r && r->f)
		r->f(r->data, v);
	else if (!typed)
		logging::error("ConsoleServer", "Console message without a \"type\" string; it is dropped");
}

namespace console_server {

namespace console_server_globals_internal {

std::atomic<ConsoleServer*> _default_server{nullptr};

bool hook_exists() { return _default_server.load() != nullptr; }

void hook_wait_for_connection(float seconds)
{
	ConsoleServer* s = _default_server.load();
	if (s && s->no_connected_clients())
		s->wait_for_connection(seconds, 0.0f);
}

bool hook_update_output()
{
	ConsoleServer* s = _default_server.load();
	return !s || s->update_output() == OutputStatus::ALL_WRITTEN;
}

void hook_send_log(const char* level, const char* system, const char* message, unsigned length)
{
	ConsoleServer* s = _default_server.load();
	if (!s)
		return;
	s->accept_waiting_clients();
	DynamicConfigValue v(memory_globals::default_allocator());
	v.set_empty_object();
	v["type"] = "message";
	v["level"] = level;
	v["system"] = system;
	// A text with zero bytes goes as data, which is written whole (a zero as
	// \u0000); a string would end at the first zero.
	if (memchr(message, 0, length))
		v["message"].set_data(const_cast<char*>(message), length);
	else
		v["message"] = message;
	s->send(v);
}

void hook_send_call_stack(unsigned count, const void* const* entries)
{
	ConsoleServer* s = _default_server.load();
	if (!s)
		return;
	DynamicConfigValue v(memory_globals::default_allocator());
	v.set_empty_object();
	v["type"] = "call_stack";
	v["platform"] = platform_name();
	DynamicConfigValue& list = v["entries"];
	list.set_empty_array();
	for (unsigned i = 0; i < count; ++i) {
		char text[20];
		snprintf(text, sizeof(text), "0x%016tx", reinterpret_cast<ptrdiff_t>(entries[i]));
		list.push() = text;
	}
	s->send(v);
}

const console_link::Hooks _hooks{&hook_exists, &hook_wait_for_connection, &hook_update_output, &hook_send_log,
                                 &hook_send_call_stack};

void install(ConsoleServer* s)
{
	_default_server.store(s);
	console_link::set_hooks(&_hooks);
}

}  // namespace console_server_globals_internal

using namespace console_server_globals_internal;

void init(int port) { init(port, IPAddress::loopback()); }

void init(int port, const IPAddress& listen_address)
{
	install(memory_globals::default_allocator().make_new<ConsoleServer>(port, listen_address));
}

void init(const char* relay_host, int port)
{
	install(memory_globals::default_allocator().make_new<ConsoleServer>(relay_host, port));
}

void shutdown()
{
	ConsoleServer* s = _default_server.exchange(nullptr);
	console_link::set_hooks(nullptr);
	if (s)
		memory_globals::default_allocator().make_delete(s);
}

bool exists() { return _default_server.load() != nullptr; }
ConsoleServer* get() { return _default_server.load(); }

}  // namespace console_server

}  // namespace kelvaron
