// Peers of one game session in processes of their own, over loopback: a host
// that records its dump, a joiner that finds it through the lobby browser and
// takes over as host when it leaves, and a third process that replays the
// host's dump. Each is the peer program of this build (support/network_peer.cpp).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace kelvaron {

namespace network_processes_test_file {

// A peer program started with its output read line by line; every run is
// bounded to 30 s by the system's timeout.
class PeerProcess {
public:
	explicit PeerProcess(const std::string& arguments)
	{
		const std::string command = "timeout 30 " + std::string(KV_NETWORK_PEER_PATH) + " " + arguments + " 2>/dev/null";
		_pipe = popen(command.c_str(), "r");
		EXPECT_NE(nullptr, _pipe) << command;
	}
	~PeerProcess() { finish(); }
	// The next line, without its end; "" at the end of the output.
	std::string line()
	{
		char buffer[512];
		if (!_pipe || !fgets(buffer, sizeof(buffer), _pipe))
			return "";
		std::string s(buffer);
		while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
			s.pop_back();
		return s;
	}
	// Every line up to the end, then the exit status.
	int finish()
	{
		if (!_pipe)
			return _status;
		for (std::string l = line(); !l.empty() || !feof(_pipe); l = line())
			if (!l.empty())
				lines.push_back(l);
		const int status = pclose(_pipe);
		_pipe = nullptr;
		_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		return _status;
	}
	// The lines that begin with one of the words.
	std::vector<std::string> starting(std::initializer_list<const char*> words) const
	{
		std::vector<std::string> out;
		for (const std::string& l : lines)
			for (const char* w : words)
				if (l.rfind(std::string(w) + " ", 0) == 0 || l == w)
					out.push_back(l);
		return out;
	}
	std::vector<std::string> lines;

private:
	FILE* _pipe = nullptr;
	int _status = -1;
};

bool has(const std::vector<std::string>& lines, const std::string& l)
{
	for (const std::string& x : lines)
		if (x == l)
			return true;
	return false;
}

struct Value {
	unsigned id;
	float x;
	int n;
};

std::vector<Value> values(const PeerProcess& p)
{
	std::vector<Value> out;
	for (const std::string& l : p.starting({"value"})) {
		Value v{};
		if (sscanf(l.c_str(), "value %u %f %d", &v.id, &v.x, &v.n) == 3)
			out.push_back(v);
	}
	return out;
}

}  // namespace network_processes_test_file

using namespace network_processes_test_file;

TEST(NetworkProcesses, a_recorded_session_over_two_processes_replays_in_a_third_to_the_same_log)
{
	const std::string dump = testing::TempDir() + "net92_processes_" + std::to_string(::getpid()) + ".kvnd";
	PeerProcess host("host " + dump);
	const std::string first = host.line();
	int port = 0;
	ASSERT_EQ(1, sscanf(first.c_str(), "lobby %d", &port)) << first;
	PeerProcess joiner("join " + std::to_string(port));
	EXPECT_EQ(0, joiner.finish());
	EXPECT_EQ(0, host.finish());

	// The host's objects (ids 0 and 1) and changes reached the joiner, its
	// RPC reached the host with its text; the migrated object stays with the
	// joiner, now host, while the host's other object was reported destroyed.
	EXPECT_TRUE(has(joiner.lines, "replicated"));
	EXPECT_TRUE(has(host.lines, "rpc b2 say values 77 42"));
	EXPECT_TRUE(has(joiner.lines, "event 1 migrated_to_me a1"));
	EXPECT_TRUE(has(joiner.lines, "event 0 destroyed a1"));
	EXPECT_TRUE(has(joiner.lines, "host b2"));
	EXPECT_TRUE(has(joiner.lines, "owns 1 1"));

	PeerProcess replay("replay " + dump);
	EXPECT_EQ(0, replay.finish());
	std::remove(dump.c_str());
	// The same events and messages in the same order; the same fields, as
	// the wire carried them (x within one step of its 12 bits).
	EXPECT_EQ(host.starting({"event", "rpc"}), replay.starting({"event", "rpc"}));
	const std::vector<Value> live = values(host), replayed = values(replay);
	ASSERT_EQ(2u, live.size());
	ASSERT_EQ(live.size(), replayed.size());
	for (unsigned i = 0; i < live.size(); ++i) {
		EXPECT_EQ(live[i].id, replayed[i].id);
		EXPECT_EQ(live[i].n, replayed[i].n);
		EXPECT_NEAR(live[i].x, replayed[i].x, 200.0f / 4094.0f);
	}
}

}  // namespace kelvaron
