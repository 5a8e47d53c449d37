#pragma once
// A small HTTP/1.1 server on a free loopback port, for tests and benchmarks of
// the HTTP clients: it answers every request with the status and body it was
// given, one connection at a time, closes each connection after its answer,
// and keeps what each request carried.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <utility>
#include <vector>

namespace kelvaron::test {

class LoopbackHttpServer {
public:
	struct Seen {
		std::string method;
		std::string target;
		std::vector<std::pair<std::string, std::string>> headers;
		std::string body;

		// The values of every header of that name, in order.
		std::vector<std::string> all(const char* name) const
		{
			std::vector<std::string> out;
			for (const auto& h : headers)
				if (strcasecmp(h.first.c_str(), name) == 0)
					out.push_back(h.second);
			return out;
		}
	};

	LoopbackHttpServer()
	{
		_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = 0;
		socklen_t n = sizeof(a);
		if (_listen < 0 || ::bind(_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
		    ::listen(_listen, 64) != 0 || ::getsockname(_listen, reinterpret_cast<sockaddr*>(&a), &n) != 0 ||
		    ::pipe2(_wake, O_CLOEXEC) != 0)
			abort();
		_port = ntohs(a.sin_port);
		_thread = std::thread([this] { serve(); });
	}

	~LoopbackHttpServer()
	{
		hold(false);
		char c = 0;
		(void)!::write(_wake[1], &c, 1);
		_thread.join();
		::close(_listen);
		::close(_wake[0]);
		::close(_wake[1]);
	}

	int port() const { return _port; }
	std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(_port) + path; }

	// The answer to every request from now on.
	void respond(int status, std::string body)
	{
		std::lock_guard<std::mutex> hold(_lock);
		_status = status;
		_body = std::move(body);
	}

	// While held, requests are read and kept but not answered.
	void hold(bool on)
	{
		{
			std::lock_guard<std::mutex> hold(_lock);
			_hold = on;
		}
		_released.notify_all();
	}

	std::vector<Seen> seen()
	{
		std::lock_guard<std::mutex> hold(_lock);
		return _seen;
	}

	// Whether n requests arrived within the time.
	bool wait_for(size_t n, std::chrono::seconds limit = std::chrono::seconds(30))
	{
		std::unique_lock<std::mutex> hold(_lock);
		return _arrived.wait_for(hold, limit, [&] { return _seen.size() >= n; });
	}

	// Forget what arrived.
	void clear()
	{
		std::lock_guard<std::mutex> hold(_lock);
		_seen.clear();
	}

private:
	void serve()
	{
		for (;;) {
			pollfd fds[2] = {{_listen, POLLIN, 0}, {_wake[0], POLLIN, 0}};
			if (::poll(fds, 2, -1) < 0) {
				if (errno == EINTR)
					continue;
				return;
			}
			if (fds[1].revents)
				return;
			int c = ::accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
			if (c >= 0) {
				answer(c);
				::close(c);
			}
		}
	}

	static bool read_more(int c, std::string& in)
	{
		char buffer[16384];
		ssize_t n = ::recv(c, buffer, sizeof(buffer), 0);
		if (n < 0 && errno == EINTR)
			return true;
		if (n <= 0)
			return false;
		in.append(buffer, static_cast<size_t>(n));
		return true;
	}

	void answer(int c)
	{
		std::string in;
		size_t end;
		while ((end = in.find("\r\n\r\n")) == std::string::npos)
			if (!read_more(c, in))
				return;
		Seen s;
		std::string head = in.substr(0, end);
		size_t line_end = head.find("\r\n");
		std::string first = head.substr(0, line_end);
		size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
		s.method = first.substr(0, sp1);
		s.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
		size_t length = 0;
		for (size_t at = line_end; at != std::string::npos && at < head.size();) {
			size_t next = head.find("\r\n", at + 2);
			std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
			size_t colon = line.find(':');
			if (colon != std::string::npos) {
				std::string value = line.substr(colon + 1);
				while (!value.empty() && value[0] == ' ')
					value.erase(0, 1);
				s.headers.emplace_back(line.substr(0, colon), value);
				if (strcasecmp(line.substr(0, colon).c_str(), "Content-Length") == 0)
					length = strtoul(value.c_str(), nullptr, 10);
			}
			at = next;
		}
		in.erase(0, end + 4);
		while (in.size() < length)
			if (!read_more(c, in))
				return;
		s.body = in.substr(0, length);
		std::string reply;
		{
			// Kept before the answer goes out: a client that has its answer finds
			// its request here.
			std::unique_lock<std::mutex> hold(_lock);
			_seen.push_back(std::move(s));
			_arrived.notify_all();
			_released.wait(hold, [&] { return !_hold; });
			reply = "HTTP/1.1 " + std::to_string(_status) + " Answer\r\nContent-Length: " +
			        std::to_string(_body.size()) + "\r\nConnection: close\r\n\r\n" + _body;
		}
		for (size_t sent = 0; sent < reply.size();) {
			ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			sent += static_cast<size_t>(n);
		}
		_arrived.notify_all();
	}

	int _listen = -1;
	int _wake[2] = {-1, -1};
	int _port = 0;
	std::thread _thread;
	std::mutex _lock;
	std::condition_variable _arrived;
	std::condition_variable _released;
	bool _hold = false;
	int _status = 200;
	std::string _body;
	std::vector<Seen> _seen;
};

}  // namespace kelvaron::test
