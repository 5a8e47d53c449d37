#pragma once
// Test peers on loopback written with plain POSIX sockets, independent of the
// engine's socket layer: a console tool and helpers to frame and read bytes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kelvaron::test {

inline std::string be32(uint32_t v)
{
	std::string s(4, '\0');
	s[0] = static_cast<char>(v >> 24);
	s[1] = static_cast<char>(v >> 16);
	s[2] = static_cast<char>(v >> 8);
	s[3] = static_cast<char>(v);
	return s;
}

inline uint32_t read_be32(const std::string& s, size_t at)
{
	const unsigned char* u = reinterpret_cast<const unsigned char*>(s.data() + at);
	return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

// A frame as a tool writes it: type 0 for JSON only, type 1 with binary data.
inline std::string console_frame(const std::string& json, const std::string& data = std::string(), bool binary = false)
{
	if (!binary && data.empty())
		return be32(0) + be32(static_cast<uint32_t>(json.size())) + json;
	std::string body = json;
	while ((8 + 4 + body.size()) % 4 != 0)
		body.push_back('\0');
	uint32_t offset = static_cast<uint32_t>(4 + body.size());
	std::string payload = be32(offset) + body + data;
	return be32(1) + be32(static_cast<uint32_t>(payload.size())) + payload;
}

// A connected TCP peer; closes on destruction.
class LoopbackPeer {
public:
	LoopbackPeer() = default;
	explicit LoopbackPeer(int fd) : _fd(fd) {}
	LoopbackPeer(LoopbackPeer&& o) noexcept : _fd(o._fd), _received(std::move(o._received)) { o._fd = -1; }
	LoopbackPeer& operator=(LoopbackPeer&& o) noexcept
	{
		if (this != &o) {
			close();
			_fd = o._fd;
			_closed = o._closed;
			_received = std::move(o._received);
			o._fd = -1;
		}
		return *this;
	}
	~LoopbackPeer() { close(); }

	// Connects to 127.0.0.1:port (the server's queue takes the connection at once).
	static LoopbackPeer connect_to(int port)
	{
		int fd = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(static_cast<uint16_t>(port));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
			::close(fd);
			fd = -1;
		}
		return LoopbackPeer(fd);
	}

	bool valid() const { return _fd >= 0; }
	int fd() const { return _fd; }
	void close()
	{
		if (_fd >= 0)
			::close(_fd);
		_fd = -1;
	}

	bool write(const std::string& bytes)
	{
		size_t sent = 0;
		while (sent < bytes.size()) {
			ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
			if (n <= 0)
				return false;
			sent += static_cast<size_t>(n);
		}
		return true;
	}

	// Reads what is there without waiting; false once the other end closed.
	bool poll_read()
	{
		char buffer[65536];
		for (;;) {
			pollfd p{_fd, POLLIN, 0};
			if (::poll(&p, 1, 0) <= 0)
				return true;
			ssize_t n = ::recv(_fd, buffer, sizeof(buffer), 0);
			if (n <= 0)
				return false;
			_received.append(buffer, static_cast<size_t>(n));
		}
	}

	// Calls `pump` and reads until one whole frame arrived (true) or the time is
	// up or the connection closed (false).
	bool read_frame(std::string& frame, const std::function<void()>& pump, int timeout_ms = 2000)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
		for (;;) {
			if (_received.size() >= 8) {
				size_t total = 8 + read_be32(_received, 4);
				if (_received.size() >= total) {
					frame = _received.substr(0, total);
					_received.erase(0, total);
					return true;
				}
			}
			if (std::chrono::steady_clock::now() > end)
				return false;
			if (pump)
				pump();
			if (!poll_read())
				_closed = true;
			if (_closed && _received.size() < 8)
				return false;
			pollfd p{_fd, POLLIN, 0};
			::poll(&p, 1, 1);
		}
	}

	// The JSON text of a frame (padding removed).
	static std::string json_of(const std::string& frame)
	{
		if (read_be32(frame, 0) == 0)
			return frame.substr(8);
		uint32_t offset = read_be32(frame, 8);
		std::string json = frame.substr(12, offset - 4);
		while (!json.empty() && json.back() == '\0')
			json.pop_back();
		return json;
	}

	// Reads frames until one's JSON text holds `text`, and returns that text
	// up to its first zero byte; empty when none came in time.
	std::string read_json_holding(const std::string& text, const std::function<void()>& pump, int timeout_ms = 2000)
	{
		std::string frame, json;
		while (json.find(text) == std::string::npos && read_frame(frame, pump, timeout_ms))
			json = json_of(frame);
		return json.find(text) == std::string::npos ? std::string() : std::string(json.c_str());
	}

	// Pumps until the other end closes the connection.
	bool wait_closed(const std::function<void()>& pump, int timeout_ms = 2000)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
		while (std::chrono::steady_clock::now() < end) {
			if (pump)
				pump();
			if (!poll_read())
				return true;
			pollfd p{_fd, POLLIN, 0};
			::poll(&p, 1, 1);
		}
		return false;
	}

	std::string& received() { return _received; }

private:
	int _fd = -1;
	bool _closed = false;
	std::string _received;
};

}  // namespace kelvaron::test
