// Two consoles of a matching room, each a process of its own on its own
// loopback address (a pair from 127.0.0.100 up), against a loopback matching
// server this test runs: one makes the room, the other finds it by its
// integer and joins it, and the network service's game session runs between
// them over the matching transport.

#include "platform/np_matching2/matching_server.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace m2 = platform::np_matching2;

class ConsoleProcess {
public:
	ConsoleProcess(const char* role, uint16_t port, int address)
	{
		const std::string command = "timeout 30 " + std::string(KV_PSN_PEER_PATH) + " " + role + " " +
		                            std::to_string(port) + " " + std::to_string(address) + " 2>/dev/null";
		_pipe = popen(command.c_str(), "r");
		EXPECT_NE(nullptr, _pipe) << command;
	}
	~ConsoleProcess() { finish(); }
	// Every line up to the end, then the exit status.
	int finish()
	{
		if (!_pipe)
			return _status;
		char buffer[512];
		while (fgets(buffer, sizeof(buffer), _pipe)) {
			std::string s(buffer);
			while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
				s.pop_back();
			lines.push_back(s);
		}
		const int status = pclose(_pipe);
		_pipe = nullptr;
		_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		return _status;
	}
	// The rest of the first line that starts with the word.
	std::string value(const std::string& word) const
	{
		for (const std::string& l : lines)
			if (l.rfind(word + " ", 0) == 0)
				return l.substr(word.size() + 1);
		return "";
	}
	bool has(const std::string& line) const
	{
		for (const std::string& l : lines)
			if (l == line)
				return true;
		return false;
	}
	std::string all() const
	{
		std::string out;
		for (const std::string& l : lines)
			out += l + "\n";
		return out;
	}
	std::vector<std::string> lines;

private:
	FILE* _pipe = nullptr;
	int _status = -1;
};

TEST(MatchingProcesses, a_room_made_on_one_console_is_found_joined_and_played_in_from_another)
{
	m2::MatchingServer server;
	ASSERT_TRUE(server.start(m2::MatchingServer::Config())) << server.error();
	// The consoles of tests within one process take the lowest free addresses
	// from 127.0.0.2 up; these two take a pair far above them, chosen by this
	// process's id, so that neither finds its address taken by another test
	// running at the same time.
	const int address = 100 + 2 * static_cast<int>(getpid() % 70);
	ConsoleProcess a("create", server.port(), address);
	ConsoleProcess b("join", server.port(), address + 1);
	EXPECT_EQ(0, b.finish()) << b.all();
	EXPECT_EQ(0, a.finish()) << a.all();

	EXPECT_TRUE(b.has("found 1 arena duel")) << b.all();
	// Both compute the same peer ids.
	const std::string a_id = a.value("me"), b_id = b.value("me");
	ASSERT_FALSE(a_id.empty());
	ASSERT_FALSE(b_id.empty());
	EXPECT_EQ(b_id, a.value("member"));
	EXPECT_EQ(a_id, b.value("owner"));
	EXPECT_EQ(a_id, b.value("host"));
	EXPECT_TRUE(b.has("member " + a_id) && b.has("member " + b_id)) << b.all();
	// The game session over the matching transport: A's object on B, B's RPC at A.
	EXPECT_TRUE(b.has("event " + a.value("made") + " created " + a_id)) << b.all();
	EXPECT_TRUE(a.has("rpc " + b_id + " say hello")) << a.all();
	EXPECT_TRUE(b.has("rpc " + a_id + " bye ")) << b.all();
	// Leaving clears every transport slot.
	EXPECT_EQ("0", a.value("slots"));
	EXPECT_EQ("0", b.value("slots"));
	EXPECT_EQ(0u, server.num_rooms());
}

}  // namespace
