#include "foundation/network/file_client_implementation.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/generate_json.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/network/network_file.h"
#include "foundation/network/network_file_input_buffer.h"
#include "foundation/os/command_line.h"
#include "foundation/thread/thread_platform.h"

#include <climits>

namespace kelvaron {

namespace file_client_implementation_internal {

constexpr unsigned SCRATCH_SIZE = 65536;
// How long one wait for the socket lasts; short, so that new requests are
// posted promptly while others wait for their replies.
constexpr float POLL_SECONDS = 0.01f;
constexpr float DEFAULT_TIMEOUT_SECONDS = 60.0f;

}  // namespace file_client_implementation_internal

using namespace file_client_implementation_internal;

FileClientImplementation::FileClientImplementation(ThreadManager& tm, Allocator& allocator)
    : _thread_manager(tm), _allocator("FileClient", allocator, true), _thread_id(0), _thread_started(false),
      _shutdown(false), _thread_wakeup(true, false, "file client thread wakeup"), _input_requests(_allocator),
      _pending_requests(_allocator), _output_requests(_allocator), _connection_broken(false),
      _broken_reason(nullptr), _timeout(DEFAULT_TIMEOUT_SECONDS), _idle_time(0.0), _input_stream(_allocator),
      _tmp_buffer(_allocator), _package_id(0)
{
	_tmp_buffer.resize(SCRATCH_SIZE);
}

FileClientImplementation::~FileClientImplementation()
{
	if (_thread_started) {
		_shutdown = true;
		_thread_wakeup.set();
		_thread_manager.wait_for_thread(_thread_manager.handle(_thread_id));
	}
	for (Vector<FileClientRequest>* list : {&_input_requests, &_pending_requests, &_output_requests}) {
		for (FileClientRequest& r : *list)
			if (r.data_ready)
				_allocator.make_delete(r.data_ready);
		list->clear();
	}
}

bool FileClientImplementation::connect(const char* project, const char* source_platform, bool bundled,
                                       const IPAddress& ip, int port, const char*, bool, const char*, bool, bool)
{
	SocketAddress target(ip, port, 0);
	char text[16];
	ip.to_string(text);
	for (;;) {
		_socket = Socket(Socket::TCP);
		_socket.set_mode_blocking(false);
		logging::info("FileClient", "Trying to connect to File Server at %s:%i", text, port);
		if (_socket.connect_within(target, 1.0f))
			break;
		thread_platform::sleep_microseconds(1000 * 1000);
	}
	logging::info("FileClient", "Connected!");
	timer::unsafe_delta(_last_activity);
	_thread_id = _thread_manager.create_thread("file_client", &thread_entry, this, 2000, 0x3F);
	_thread_started = true;

	FileClientRequest r(_allocator);
	r.header.set_empty_object();
	r.header["command"] = "connect";
	r.header["platform"] = platform_name();
	r.header["source_platform"] = source_platform ? source_platform : "";
	r.header["project"] = project ? project : "";
	r.header["bundled"] = bundled;
	send(r);
	wait_for_request(r);
	return r.header["success"].is_true();
}

bool FileClientImplementation::exists(const char* file)
{
	FileClientRequest r(_allocator);
	r.header.set_empty_object();
	r.header["command"] = "exists";
	r.header["file"] = file;
	send(r);
	wait_for_request(r);
	return r.header["exists"].is_true();
}

unsigned FileClientImplementation::size(const char* file)
{
	FileClientRequest r(_allocator);
	r.header.set_empty_object();
	r.header["command"] = "size";
	r.header["file"] = file;
	send(r);
	wait_for_request(r);
	const DynamicConfigValue& s = r.header["size"];
	return s.is_integer() ? static_cast<unsigned>(s.to_integer_unsafe()) : 0u;
}

SharedPtr<InputBuffer> FileClientImplementation::open_input(const char* file, Allocator& allocator)
{
	bool found = exists(file);
	KV_ASSERT_TEXT(found, "exists(file)", "File does not exist %s", file);
	if (!found)
		return SharedPtr<InputBuffer>();
	NetworkFile f = open_input(file);
	if (f.size() < 0)
		return SharedPtr<InputBuffer>();
	InputBuffer* b = allocator.make_new<NetworkFileInputBuffer>(f, allocator);
	return SharedPtr<InputBuffer>(b, allocator);
}

NetworkFile FileClientImplementation::open_input(const char* file)
{
	FileClientRequest r(_allocator);
	r.header.set_empty_object();
	r.header["command"] = "open";
	r.header["file"] = file;
	send(r);
	wait_for_request(r);
	const DynamicConfigValue& handle = r.header["handle"];
	const DynamicConfigValue& size = r.header["size"];
	if (r.failed() || !handle.is_integer() || !size.is_integer() || size.to_integer_unsafe() < 0) {
		KV_ERROR("The file server could not open %s", file);
		return NetworkFile(*this, 0, -1);
	}
	return NetworkFile(*this, static_cast<HandleType>(handle.to_integer_unsafe()), size.to_integer_unsafe());
}

FileClientRequest FileClientImplementation::read_block(HandleType h, void* data, int64_t position, unsigned size)
{
	// Positions and sizes travel as 32-bit JSON integers.
	KV_ASSERT(position >= 0 && position <= INT_MAX && size <= INT_MAX, "File position %lld out of range",
	          static_cast<long long>(position));
	FileClientRequest r(_allocator);
	r.header.set_empty_object();
	r.header["command"] = "read";
	r.header["handle"] = static_cast<int>(h);
	r.header["position"] = static_cast<int>(position);
	r.header["size"] = static_cast<int>(size);
	r.data = data;
	r.data_capacity = size;
	send(r);
	return r;
}

void FileClientImplementation::close(HandleType h)
{
	FileClientRequest r(_allocator);
	r.header.set_empty_object();
	r.header["command"] = "close";
	r.header["handle"] = static_cast<int>(h);
	send(r);
	wait_for_request(r);
}

void FileClientImplementation::send(FileClientRequest& r)
{
	{
		CriticalSectionHolder hold(_package_id_cs);
		r.request_id = _package_id++;
	}
	r.header["id"] = static_cast<int>(r.request_id);
	r.data_ready = _allocator.make_new<Event>(true, false, "file client request data ready");
	CriticalSectionHolder hold(_cs);
	_input_requests.push_back(r);
	_thread_wakeup.set();
}

void FileClientImplementation::wait_for_request(FileClientRequest& r)
{
	if (!r.data_ready)
		return;
	r.data_ready->wait();
	Event* e = r.data_ready;
	{
		CriticalSectionHolder hold(_cs);
		for (unsigned i = 0; i < _output_requests.size(); ++i) {
			if (_output_requests[i].request_id != r.request_id)
				continue;
			r = _output_requests[i];
			if (i + 1 != _output_requests.size())
				_output_requests[i] = _output_requests.back();
			_output_requests.pop_back();
			break;
		}
	}
	_allocator.make_delete(e);
	r.data_ready = nullptr;
}

bool FileClientImplementation::is_request_ready(FileClientRequest& r) { return r.data_ready && r.data_ready->is_set(); }

void FileClientImplementation::thread_entry(void* user_data) { static_cast<FileClientImplementation*>(user_data)->run(); }

void FileClientImplementation::run()
{
	while (!_shutdown) {
		_thread_wakeup.wait();
		if (_shutdown)
			break;
		post_request();
		if (!process_request() && !_pending_requests.empty()) {
			if (wait_readable(POLL_SECONDS))
				read_from_socket();
		}
		CriticalSectionHolder hold(_cs);
		if (_input_requests.empty() && _pending_requests.empty())
			_thread_wakeup.reset();
	}
}

bool FileClientImplementation::post_request()
{
	FileClientRequest r(_allocator);
	{
		CriticalSectionHolder hold(_cs);
		if (_input_requests.empty())
			return false;
		r = _input_requests[0];
		_input_requests.erase(_input_requests.begin());
	}
	if (_connection_broken) {
		fail(r, _broken_reason);
		return true;
	}
	StringStream line(_allocator);
	generate_json::generate_json(r.header, line, generate_json::SINGLE_LINE);
	line << '\n';
	if (_pending_requests.empty()) {
		timer::unsafe_delta(_last_activity);
		_idle_time = 0.0;
	}
	_pending_requests.push_back(r);
	if (!write_all(line.c_str(), line.size()))
		break_connection("connection dropped..");
	return true;
}

bool FileClientImplementation::write_all(const char* data, unsigned n)
{
	unsigned sent = 0;
	double waited = 0.0;
	OpaqueTime t;
	timer::unsafe_delta(t);
	while (sent < n) {
		int count = _socket.send(data + sent, static_cast<int>(n - sent));
		if (count > 0) {
			sent += static_cast<unsigned>(count);
			waited = 0.0;
			timer::unsafe_delta(t);
			continue;
		}
		if (count < 0 && !Socket::error_would_block())
			return false;
		Socket::select(0, nullptr, 1, &_socket, POLL_SECONDS);
		waited += timer::unsafe_delta(t);
		if (waited > _timeout || _shutdown)
			return false;
	}
	return true;
}

bool FileClientImplementation::wait_readable(float seconds)
{
	if (_connection_broken)
		return false;
	if (Socket::select(1, &_socket, 0, nullptr, seconds) > 0)
		return true;
	_idle_time = timer::unsafe_delta(_last_activity) + _idle_time;
	if (_idle_time > _timeout && !_pending_requests.empty()) {
		_idle_time = 0.0;
		break_connection("The file server did not answer in time");
	}
	return false;
}

bool FileClientImplementation::read_from_socket()
{
	bool any = false;
	while (!_connection_broken && _input_stream.free_space() > 0) {
		unsigned room = _input_stream.free_space() < SCRATCH_SIZE ? _input_stream.free_space() : SCRATCH_SIZE;
		int n = _socket.recv(_tmp_buffer.begin(), static_cast<int>(room));
		if (n > 0) {
			_input_stream.write(_tmp_buffer.begin(), static_cast<unsigned>(n));
			timer::unsafe_delta(_last_activity);
			_idle_time = 0.0;
			any = true;
			continue;
		}
		// Zero bytes is the server closing the connection.
		if (n == 0 || !Socket::error_would_block())
			break_connection("connection dropped..");
		break;
	}
	return any;
}

bool FileClientImplementation::take_pending(unsigned id, FileClientRequest& out)
{
	for (unsigned i = 0; i < _pending_requests.size(); ++i) {
		if (_pending_requests[i].request_id != id)
			continue;
		out = _pending_requests[i];
		if (i + 1 != _pending_requests.size())
			_pending_requests[i] = _pending_requests.back();
		_pending_requests.pop_back();
		return true;
	}
	return false;
}

bool FileClientImplementation::process_request()
{
	if (_connection_broken)
		return false;
	DynamicConfigValue header(_allocator);
	const char* error = nullptr;
	FileReplyReader::Status status = _input_stream.read_line(header, error);
	if (status == FileReplyReader::NEED_MORE)
		return false;
	if (status == FileReplyReader::MALFORMED) {
		logging::error("FileClient", "Error parsing file client request: %s", error);
		break_connection("bad reply from the file server");
		return true;
	}
	unsigned n = 0;
	FileReplyReader::data_length(header, n);
	FileClientRequest r(_allocator);
	bool matched = status == FileReplyReader::REPLY &&
	               take_pending(static_cast<unsigned>(header["id"].to_integer_unsafe()), r);
	if (matched && n > 0 && (!r.data || n > r.data_capacity)) {
		// More bytes than the caller has room for: the stream cannot be trusted.
		logging::error("FileClient", "Reply %u brings %u bytes for a buffer of %u", r.request_id, n,
		               r.data_capacity);
		fail(r, "reply data longer than requested");
		break_connection("bad reply from the file server");
		return true;
	}
	// Data behind a reply that answers nothing is dropped.
	char* dst = matched ? static_cast<char*>(r.data) : nullptr;
	unsigned got = 0;
	while (got < n) {
		got += _input_stream.read_data(dst ? dst + got : nullptr, n - got);
		if (got < n && wait_readable(1.0f))
			read_from_socket();
		if (_connection_broken || _shutdown) {
			if (matched)
				fail(r, _broken_reason ? _broken_reason : "shut down");
			return true;
		}
	}
	if (!matched)
		return true;
	r.header = header;
	finish(r);
	return true;
}

void FileClientImplementation::finish(FileClientRequest& r)
{
	CriticalSectionHolder hold(_cs);
	_output_requests.push_back(r);
	if (r.data_ready)
		r.data_ready->set();
}

void FileClientImplementation::fail(FileClientRequest& r, const char* reason)
{
	r.header.set_empty_object();
	r.header["id"] = static_cast<int>(r.request_id);
	r.header["error"] = reason ? reason : "failed";
	finish(r);
}

void FileClientImplementation::break_connection(const char* reason)
{
	if (_connection_broken)
		return;
	_connection_broken = true;
	_broken_reason = reason;
	logging::error("FileClient", "%s", reason);
	_socket.close();
	while (!_pending_requests.empty()) {
		FileClientRequest r(_allocator);
		r = _pending_requests.back();
		_pending_requests.pop_back();
		fail(r, reason);
	}
}

}  // namespace kelvaron
