#pragma once
// A file server for tests, written with POSIX sockets and nlohmann::json,
// independent of the engine: serves files from memory over loopback, one JSON
// line per request and reply, with knobs that answer out of order, split data
// into small segments, slip in lines without "id", stay silent, lie about data
// lengths or hang up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvaron::test {

class TestFileServer {
public:
	// Answers each pair of "exists" or "read" requests in reverse order.
	bool reverse_pairs = false;
	// Sends each reply's data in 1000-byte pieces with short pauses.
	bool split_data = false;
	// Sends a line without "id" (with data behind it) before every reply.
	bool noise_lines = false;
	// Never answers "exists".
	bool silent_exists = false;
	// Claims this many more data bytes than asked for in "read" replies.
	int extra_data = 0;
	// Closes the connection on the first "read".
	bool hang_up_on_read = false;
	// Answers "exists" with a line that is not JSON.
	bool garbled_exists = false;
	bool accept_connect = true;

	std::map<std::string, std::string> files;

	explicit TestFileServer(int port = 0)
	{
		_listener = ::socket(AF_INET, SOCK_STREAM, 0);
		int one = 1;
		setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(static_cast<uint16_t>(port));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		_bound = ::bind(_listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(_listener, 4) == 0;
		socklen_t len = sizeof(a);
		getsockname(_listener, reinterpret_cast<sockaddr*>(&a), &len);
		_port = ntohs(a.sin_port);
	}
	~TestFileServer()
	{
		_stop = true;
		if (_thread.joinable())
			_thread.join();
		::close(_listener);
	}

	bool bound() const { return _bound; }
	int port() const { return _port; }
	void start()
	{
		_thread = std::thread([this] { serve(); });
	}

	std::vector<nlohmann::json> requests()
	{
		std::lock_guard<std::mutex> lock(_mutex);
		return _requests;
	}
	std::vector<int> read_sizes()
	{
		std::vector<int> out;
		for (const nlohmann::json& r : requests())
			if (r.value("command", "") == "read")
				out.push_back(r["size"].get<int>());
		return out;
	}
	std::vector<int> read_positions()
	{
		std::vector<int> out;
		for (const nlohmann::json& r : requests())
			if (r.value("command", "") == "read")
				out.push_back(r["position"].get<int>());
		return out;
	}

private:
	void serve()
	{
		int fd = -1;
		while (!_stop && fd < 0) {
			pollfd p{_listener, POLLIN, 0};
			if (::poll(&p, 1, 10) > 0)
				fd = ::accept(_listener, nullptr, nullptr);
		}
		std::string in;
		std::vector<nlohmann::json> held;
		while (!_stop && fd >= 0) {
			pollfd p{fd, POLLIN, 0};
			if (::poll(&p, 1, 10) <= 0)
				continue;
			char buffer[4096];
			ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
			if (n <= 0)
				break;
			in.append(buffer, static_cast<size_t>(n));
			size_t nl;
			while ((nl = in.find('\n')) != std::string::npos) {
				nlohmann::json request = nlohmann::json::parse(in.substr(0, nl));
				in.erase(0, nl + 1);
				{
					std::lock_guard<std::mutex> lock(_mutex);
					_requests.push_back(request);
				}
				std::string cmd = request.value("command", "");
				if (cmd == "read" && hang_up_on_read) {
					::close(fd);
					fd = -1;
					break;
				}
				if (cmd == "exists" && silent_exists)
					continue;
				if (reverse_pairs && (cmd == "exists" || cmd == "read")) {
					held.push_back(request);
					if (held.size() < 2)
						continue;
					answer(fd, held[1]);
					answer(fd, held[0]);
					held.clear();
					continue;
				}
				answer(fd, request);
			}
		}
		if (fd >= 0)
			::close(fd);
	}

	void write_all(int fd, const std::string& s)
	{
		size_t sent = 0;
		while (sent < s.size()) {
			ssize_t n = ::send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
			if (n <= 0)
				return;
			sent += static_cast<size_t>(n);
		}
	}

	void answer(int fd, const nlohmann::json& request)
	{
		std::string cmd = request.value("command", "");
		nlohmann::json reply;
		reply["id"] = request["id"];
		std::string data;
		if (cmd == "connect") {
			reply["success"] = accept_connect;
		} else if (cmd == "exists") {
			reply["exists"] = files.count(request["file"].get<std::string>()) > 0;
		} else if (cmd == "size") {
			auto it = files.find(request["file"].get<std::string>());
			reply["size"] = it == files.end() ? 0 : static_cast<int>(it->second.size());
		} else if (cmd == "open") {
			std::string name = request["file"].get<std::string>();
			int handle = static_cast<int>(_handles.size()) + 7;
			_handles[handle] = name;
			reply["handle"] = handle;
			reply["size"] = static_cast<int>(files[name].size());
		} else if (cmd == "read") {
			const std::string& content = files[_handles[request["handle"].get<int>()]];
			size_t position = static_cast<size_t>(request["position"].get<int>());
			size_t size = static_cast<size_t>(request["size"].get<int>());
			data = position < content.size() ? content.substr(position, size) : std::string();
			data.append(static_cast<size_t>(extra_data), 'E');
			reply["data"] = static_cast<int>(data.size());
		}
		if (noise_lines)
			write_all(fd, "{\"note\":\"no id here\",\"data\":3}\nabc\n");
		if (cmd == "exists" && garbled_exists) {
			write_all(fd, "{\"id\" : " + request["id"].dump() + ", \"exists\" : tru }\n");
			return;
		}
		write_all(fd, reply.dump() + "\n");
		if (!split_data) {
			write_all(fd, data);
			return;
		}
		for (size_t at = 0; at < data.size(); at += 1000) {
			write_all(fd, data.substr(at, 1000));
			std::this_thread::sleep_for(std::chrono::microseconds(300));
		}
	}

	int _listener = -1;
	int _port = 0;
	bool _bound = false;
	std::atomic<bool> _stop{false};
	std::thread _thread;
	std::mutex _mutex;
	std::vector<nlohmann::json> _requests;
	std::map<int, std::string> _handles;
};

}  // namespace kelvaron::test
