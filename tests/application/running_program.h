#pragma once
// The built program started on test data with its console on a free loopback
// port, and a developer tool talking to it over the console frames.

#include "tests/foundation/network/loopback_peer.h"
#include "tests/support/sanitizers.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvaron::test {

using Json = nlohmann::json;

// ThreadSanitizer runs the program several times slower, and a busy machine
// running other sanitizer tests beside it slower still; every wait below ends
// as soon as its condition holds, so only a wait that fails takes longer.
inline std::chrono::milliseconds program_wait(int timeout_ms)
{
	return std::chrono::milliseconds(thread_sanitizer ? timeout_ms * 4 : timeout_ms);
}

// One run of the program; killed when the test ends without it having exited.
class RunningProgram {
public:
	RunningProgram(const std::vector<std::string>& args, const std::string& log_path) : _log_path(log_path)
	{
		std::vector<std::string> all = {KV_PROGRAM_PATH};
		all.insert(all.end(), args.begin(), args.end());
		std::vector<char*> argv;
		for (std::string& a : all)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		posix_spawn_file_actions_adddup2(&actions, 1, 2);
		if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
			_pid = -1;
		posix_spawn_file_actions_destroy(&actions);
	}
	~RunningProgram()
	{
		if (_pid > 0 && _status < 0) {
			kill(_pid, SIGKILL);
			waitpid(_pid, nullptr, 0);
		}
	}

	bool started() const { return _pid > 0; }

	std::string log() const
	{
		std::ifstream f(_log_path, std::ios::binary);
		std::stringstream ss;
		ss << f.rdbuf();
		return ss.str();
	}

	// Waits until the log holds a match of `re`; returns its first group.
	std::string wait_for_log(const std::string& re, int timeout_ms = 10000)
	{
		std::regex pattern(re);
		auto end = std::chrono::steady_clock::now() + program_wait(timeout_ms);
		while (std::chrono::steady_clock::now() < end) {
			std::smatch m;
			std::string text = log();
			if (std::regex_search(text, m, pattern))
				return m.size() > 1 ? m[1].str() : m[0].str();
			if (exited(0))
				return std::string();
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return std::string();
	}

	// The port the console server took (it is started with -port 0).
	int console_port()
	{
		std::string port = wait_for_log("Console server listening on 127\\.0\\.0\\.1:([0-9]+)");
		return port.empty() ? -1 : std::stoi(port);
	}

	// True once the program ended within the time; exit_code() then tells how.
	bool exited(int timeout_ms)
	{
		auto end = std::chrono::steady_clock::now() + program_wait(timeout_ms);
		do {
			if (_status >= 0)
				return true;
			int status = 0;
			if (_pid > 0 && waitpid(_pid, &status, WNOHANG) == _pid) {
				_status = status;
				return true;
			}
			if (timeout_ms > 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
		} while (std::chrono::steady_clock::now() < end);
		return false;
	}
	int exit_code() const { return _status >= 0 && WIFEXITED(_status) ? WEXITSTATUS(_status) : -1; }
	// The signal that ended the program, 0 when it exited.
	int ending_signal() const { return _status >= 0 && WIFSIGNALED(_status) ? WTERMSIG(_status) : 0; }
	bool signal(int number) const { return _pid > 0 && _status < 0 && kill(_pid, number) == 0; }

private:
	std::string _log_path;
	pid_t _pid = -1;
	int _status = -1;
};

// A developer tool connected to the program's console.
class ConsoleTool {
public:
	bool connect(int port)
	{
		_peer = LoopbackPeer::connect_to(port);
		return _peer.valid();
	}
	bool send(const Json& message) { return _peer.write(console_frame(message.dump())); }
	bool send_raw(const std::string& bytes) { return _peer.write(bytes); }

	// Reads frames until one satisfies `match`; every frame read is kept in seen().
	Json wait_for(const std::function<bool(const Json&)>& match, int timeout_ms = 10000)
	{
		auto end = std::chrono::steady_clock::now() + program_wait(timeout_ms);
		for (;;) {
			int left = static_cast<int>(
			    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
			if (left <= 0)
				return Json();
			std::string frame;
			if (!_peer.read_frame(frame, nullptr, left))
				return Json();
			Json j = Json::parse(LoopbackPeer::json_of(frame), nullptr, false);
			_seen.push_back(j);
			if (!j.is_discarded() && match(j))
				return j;
		}
	}

	// A log line holding `text`, at `level` when one is given.
	Json wait_for_log(const std::string& text, const std::string& level = std::string(), int timeout_ms = 10000)
	{
		return wait_for(
		    [&](const Json& j) {
			    return j.value("type", "") == "message" && j.value("message", "").find(text) != std::string::npos &&
			           (level.empty() || j.value("level", "") == level);
		    },
		    timeout_ms);
	}

	Json wait_for_debugger(const std::string& message, int timeout_ms = 10000)
	{
		return wait_for(
		    [&](const Json& j) { return j.value("type", "") == "lua_debugger" && j.value("message", "") == message; },
		    timeout_ms);
	}

	// Runs Lua through the console and returns the first log line it printed
	// that starts with `tag`.
	std::string evaluate(const std::string& lua, const std::string& tag)
	{
		send({{"type", "script"}, {"script", lua}});
		Json line = wait_for_log(tag);
		return line.is_null() ? std::string() : line.value("message", "");
	}

	// True when a log line holding `text` arrived among the frames read so far.
	bool saw_log(const std::string& text) const
	{
		for (const Json& j : _seen)
			if (!j.is_discarded() && j.value("type", "") == "message" &&
			    j.value("message", "").find(text) != std::string::npos)
				return true;
		return false;
	}

	const std::vector<Json>& seen() const { return _seen; }

private:
	LoopbackPeer _peer;
	std::vector<Json> _seen;
};

}  // namespace kelvaron::test
