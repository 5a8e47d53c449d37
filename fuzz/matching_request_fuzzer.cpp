// Request lines from anyone who connects to the loopback matching server:
// the input's lines go to the server over a connection of its own, next to a
// well-behaved console that holds a room. Whatever they hold, the server goes
// on serving: once they are sent, a well-formed request on the same
// connection, and another on the console's, get their answers (or the server
// closes the stranger's connection, whose lines it cannot read any more).
//
// With the first byte odd the input's connection says HELLO first. In the
// input, "@" stands for the console's room id and "#" for its player's id, so
// that requests (and greetings) can name them; the console stays in its room
// whatever they say.

#include "fuzz/fuzz_support.h"
#include "platform/np/np.h"
#include "platform/np_matching2/matching_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace m2 = platform::np_matching2;

namespace {

m2::MatchingServer* g_server = nullptr;

// The reply to this id marks the end of what came before on a connection.
constexpr const char* SYNC = "REQ 4294967295 WORLDS\n";
constexpr const char* SYNC_ANSWER = "ANS 4294967295 WORLDS";

std::string hex(const void* data, size_t size)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < size; ++i) {
		const uint8_t b = static_cast<const uint8_t*>(data)[i];
		out += digits[b >> 4];
		out += digits[b & 15];
	}
	return out;
}

std::string player_hex(const char* name)
{
	platform::np::NpId id{};
	snprintf(id.handle.data, sizeof(id.handle.data), "%s", name);
	return hex(&id, sizeof(id));
}

std::string hello(const char* name) { return "HELLO " + player_hex(name) + " 2130706434\n"; }

// One connection to the server, read line by line.
class Connection {
public:
	Connection()
	{
		_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = htons(g_server->port());
		const int one = 1;
		setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		// Closed with a reset: a run opens more connections than the ports
		// that closed ones would hold while they wait.
		const linger none{1, 0};
		setsockopt(_fd, SOL_SOCKET, SO_LINGER, &none, sizeof(none));
		if (_fd < 0)
			abort();
		// libFuzzer's timer signal may cut the connect short; it goes on by itself.
		if (::connect(_fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
			pollfd p{_fd, POLLOUT, 0};
			int error = errno;
			socklen_t length = sizeof(error);
			if (error != EINTR || ::poll(&p, 1, 10000) != 1 ||
			    ::getsockopt(_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
				fprintf(stderr, "connect: %s\n", strerror(error));
				abort();
			}
		}
	}
	~Connection() { ::close(_fd); }

	// False once the server has closed the connection.
	bool send(const std::string& bytes)
	{
		for (size_t at = 0; at < bytes.size();) {
			const ssize_t n = ::send(_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return false;
			at += size_t(n);
		}
		return true;
	}
	// Reads until a line starts with `prefix` (true, the line in `line`) or
	// the connection closes (false). Ten seconds without either is a hang.
	bool wait_for(const char* prefix, std::string& line)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		for (;;) {
			for (size_t end; (end = _in.find('\n')) != std::string::npos;) {
				line = _in.substr(0, end);
				_in.erase(0, end + 1);
				if (line.compare(0, strlen(prefix), prefix) == 0)
					return true;
			}
			pollfd p{_fd, POLLIN, 0};
			if (std::chrono::steady_clock::now() > deadline)
				abort();
			if (::poll(&p, 1, 100) <= 0)
				continue;
			char buffer[16384];
			const ssize_t n = ::recv(_fd, buffer, sizeof(buffer), 0);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return false;
			_in.append(buffer, size_t(n));
		}
	}

private:
	int _fd;
	std::string _in;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	g_server = new m2::MatchingServer();
	m2::MatchingServer::Config config;
	config.num_worlds = 2;
	// Every input's stranger signs in afresh, whatever names the inputs
	// before it took.
	config.identity_hold_ms = 0;
	if (!g_server->start(config))
		abort();
	kelvaron::fuzz::write_seeds(
	    *argc, *argv,
	    {
	        std::vector<uint8_t>{'\n'},
	        [] {
		        const std::string s = "\x01\nREQ 1 WORLDS\nREQ 2 CREATE 1 4 0 1 7 00ff 1 76 5\nREQ 3 JOIN @\n"
		                              "REQ 4 SEARCH 1 1 10 0 0 1 0 76 5\nREQ 5 USERS #\nREQ 6 ROOMLIST 2 @ 1\n"
		                              "REQ 7 SETEXT @ 1 8 - 0\nREQ 8 SETINT @ 1 1 1 9 aa\nREQ 9 LEAVE @\n";
		        return std::vector<uint8_t>(s.begin(), s.end());
	        }(),
	        [] {
		        const std::string s = "\x01\nREQ\nREQ 1\nREQ x WORLDS\nREQ 1 CREATE 9 99 0 0 0\nREQ 1 NOPE\nHELLO zz 1\n";
		        return std::vector<uint8_t>(s.begin(), s.end());
	        }(),
	    });
	return 0;
}

// The console, which keeps its connection and its room from input to input.
struct Console {
	Connection* connection = nullptr;
	char room[32] = {};
	std::chrono::steady_clock::time_point last_answer;

	void connect()
	{
		delete connection;
		connection = new Connection();
		std::string line;
		if (!connection->send(hello("console") + "REQ 1 CREATE 1 8 0 1 7 0102 1 76 3\n") ||
		    !connection->wait_for("ANS 1 CREATE 0 ", line) || sscanf(line.c_str(), "ANS 1 CREATE 0 %31s", room) != 1)
			abort();
		last_answer = std::chrono::steady_clock::now();
	}
};
Console g_console;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (!g_console.connection)
		g_console.connect();
	{
		std::string line;
		std::string lines;
		if (size > 0 && (data[0] & 1))
			lines = hello("stranger");
		for (size_t i = size > 0 ? 1 : 0; i < size; ++i) {
			if (data[i] == '@')
				lines += g_console.room;
			else if (data[i] == '#')
				lines += player_hex("console");
			else
				lines += char(data[i]);
		}
		// The stranger gets its answer, or is cut off (lines past what the
		// server reads); either way in time.
		Connection stranger;
		if (stranger.send(lines + "\n" + hello("stranger") + SYNC))
			stranger.wait_for(SYNC_ANSWER, line);
		// The console is answered as ever. (A server may let a connection
		// go that was idle for long, between runs of inputs.)
		if (!g_console.connection->send(SYNC) || !g_console.connection->wait_for(SYNC_ANSWER, line)) {
			if (std::chrono::steady_clock::now() - g_console.last_answer < std::chrono::seconds(1))
				abort();
			g_console.connect();
		}
		g_console.last_answer = std::chrono::steady_clock::now();
	}
	// The stranger gone, and its rooms with it, before the next input.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (g_server->num_clients() != 1 || g_server->num_rooms() > 1) {
		if (std::chrono::steady_clock::now() > deadline)
			abort();
		usleep(100);
	}
	// Nobody but the console takes the console out of its room, however the
	// stranger names itself.
	if (g_server->num_rooms() == 0)
		abort();
	return 0;
}
