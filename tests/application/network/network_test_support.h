#pragma once
// What the connection and network service tests share: the application's
// threading, jobs and statistics for the test's thread, a recorder of log
// lines, settings from text, and a network configuration with buffer sizes.

#include "application/network/connection_types.h"
#include "application/network/datagram_header.h"
#include "application/network/network_config.h"
#include "application/network/network_log.h"
#include "foundation/network/socket.h"
#include "foundation/error/console_link.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/foundation/network/loopback_peer.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/frozen_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kelvaron::test {

// The job system with `workers` pool threads (0: the waiting thread runs every
// chunk itself), statistics for the calling thread and its error contexts.
struct NetworkJobs {
	explicit NetworkJobs(unsigned workers)
	    : profiler(memory_globals::debug_allocator(), *threading.manager), pool(workers, *threading.manager, profiler),
	      jobs(pool), statistics(memory_globals::default_allocator(), profiler)
	{
		statistics::make_thread_statistics(memory_globals::default_allocator(), statistics);
	}
	~NetworkJobs() { statistics::delete_thread_statistics(memory_globals::default_allocator()); }

	ThreadingSetup threading;
	ScopedErrorContextStack error_contexts;
	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
	Statistics statistics;
};

// Every log line while it exists, from any thread, as "system|message". The
// network log level is set for the scope and put back afterwards.
class LogLines {
public:
	explicit LogLines(int level = NETWORK_LOG_WARNINGS) : _level(_network_log_level)
	{
		_network_log_level = level;
		{
			std::lock_guard<std::mutex> hold(mutex());
			lines().clear();
		}
		console_link::set_hooks(&hooks());
	}
	~LogLines()
	{
		console_link::set_hooks(nullptr);
		_network_log_level = _level;
	}

	// Lines containing the text.
	unsigned count(const std::string& text) const
	{
		std::lock_guard<std::mutex> hold(mutex());
		unsigned n = 0;
		for (const std::string& l : lines())
			if (l.find(text) != std::string::npos)
				++n;
		return n;
	}
	bool has(const std::string& text) const { return count(text) > 0; }
	// The first line containing the text, or "".
	std::string find(const std::string& text) const
	{
		std::lock_guard<std::mutex> hold(mutex());
		for (const std::string& l : lines())
			if (l.find(text) != std::string::npos)
				return l;
		return "";
	}
	void clear()
	{
		std::lock_guard<std::mutex> hold(mutex());
		lines().clear();
	}
	std::vector<std::string> all() const
	{
		std::lock_guard<std::mutex> hold(mutex());
		return lines();
	}

	LogLines(const LogLines&) = delete;
	LogLines& operator=(const LogLines&) = delete;

private:
	static std::mutex& mutex()
	{
		static std::mutex m;
		return m;
	}
	static std::vector<std::string>& lines()
	{
		static std::vector<std::string> l;
		return l;
	}
	static bool exists() { return true; }
	static void wait_for_connection(float) {}
	static bool update_output() { return true; }
	static void send_log(const char*, const char* system, const char* message, unsigned length)
	{
		std::lock_guard<std::mutex> hold(mutex());
		lines().push_back(std::string(system) + "|" + std::string(message, length));
	}
	static void send_call_stack(unsigned, const void* const*) {}
	static const console_link::Hooks& hooks()
	{
		static const console_link::Hooks h{&exists, &wait_for_connection, &update_output, &send_log, &send_call_stack};
		return h;
	}

	int _level;
};

// Big-endian numbers as the wire carries them.
inline std::string be16(unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
// be32 is the loopback peers' own.
inline std::string be64(unsigned long long v) { return be32(static_cast<unsigned>(v >> 32)) + be32(static_cast<unsigned>(v)); }

// An empty configuration (no object types, no messages) with reliable buffers.
struct TestNetworkConfig {
	explicit TestNetworkConfig(unsigned send = 64 * 1024, unsigned receive = 128 * 1024)
	    : config(memory_globals::default_allocator())
	{
		config.reliable_send_buffer_size = send;
		config.reliable_receive_buffer_size = receive;
	}
	NetworkConfig config;
};

// A peer written in the test: a UDP socket on loopback that speaks the
// datagram format by hand.
struct RawPeer {
	Socket socket{Socket::UDP};
	SocketAddress target;
	// Its own session id, and the one it learned from the other side.
	uint8_t session = 0x33;
	uint8_t remote = 0;

	RawPeer()
	{
		socket.set_mode_blocking(false);
		EXPECT_TRUE(socket.attempt_bind(SocketAddress(IPAddress::loopback(), 0)));
	}
	SocketAddress address() { return socket.getsockname(); }
	void send(const std::string& bytes) { socket.sendto(bytes.data(), static_cast<int>(bytes.size()), target); }
	// Everything that arrived.
	std::vector<std::string> drain()
	{
		std::vector<std::string> got;
		char buffer[2048];
		SocketAddress from;
		int n;
		while ((n = socket.recvfrom(buffer, sizeof(buffer), from)) > 0)
			got.push_back(std::string(buffer, static_cast<size_t>(n)));
		return got;
	}
	// A data packet addressed to the session id learned.
	std::string data_packet(PacketId packet, PacketId ack, const std::string& reliable, const std::string& unreliable,
	                        uint16_t timestamp = 0)
	{
		char buffer[2048];
		NetworkBitStream out(buffer, sizeof(buffer));
		pack_header(out, DatagramHeader{remote, packet, ack, static_cast<unsigned>(reliable.size()), timestamp});
		std::string d(buffer, size(out));
		return d + reliable + unreliable;
	}
	// Learns the other side's session id from its session packets.
	void learn_session(const std::vector<std::string>& datagrams)
	{
		for (const std::string& d : datagrams)
			if (d.size() == 2 && (d[0] == 0 || d[0] == 1))
				remote = static_cast<uint8_t>(d[1]);
	}
};

}  // namespace kelvaron::test
