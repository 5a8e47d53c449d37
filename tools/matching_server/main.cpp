// The loopback matching server as a program of its own, for consoles of
// separate processes: kv_matching_server [-address A.B.C.D] [-port N]
// [-worlds N] [-max-rooms N] [-max-attribute-bytes N] [-max-queued-bytes N]
// [-max-connections-per-address N] [-hello-timeout S] [-idle-timeout S]
// [-identity-hold S]: the rooms and attribute bytes one client may hold, the
// bytes that may wait to be sent to it, the connections one address may
// hold (consoles behind one router share one), the seconds a connection has
// to greet and a client may stay silent (at least 30: the engine's clients
// speak every 15 seconds), and how long a user that left keeps its id for
// itself. It prints "listening on <address>:<port>" once it listens and runs
// until it is interrupted or terminated.

#include "platform/np_matching2/matching_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

volatile sig_atomic_t stopped = 0;

void on_signal(int) { stopped = 1; }

bool parse_number(const char* text, unsigned long max, unsigned long& out)
{
	char* end = nullptr;
	errno = 0;
	const unsigned long v = strtoul(text, &end, 10);
	if (errno || !end || *end || end == text || v > max)
		return false;
	out = v;
	return true;
}

}  // namespace

int main(int argc, char** argv)
{
	platform::np_matching2::MatchingServer::Config config;
	for (int i = 1; i < argc; ++i) {
		unsigned long v = 0;
		if (strcmp(argv[i], "-address") == 0 && i + 1 < argc) {
			in_addr a{};
			if (inet_pton(AF_INET, argv[++i], &a) != 1) {
				fprintf(stderr, "not an IPv4 address: %s\n", argv[i]);
				return 2;
			}
			config.address = ntohl(a.s_addr);
		} else if (strcmp(argv[i], "-port") == 0 && i + 1 < argc && parse_number(argv[i + 1], 65535, v)) {
			config.port = static_cast<uint16_t>(v);
			++i;
		} else if (strcmp(argv[i], "-worlds") == 0 && i + 1 < argc && parse_number(argv[i + 1], 1000, v) && v > 0) {
			config.num_worlds = static_cast<unsigned>(v);
			++i;
		} else if (strcmp(argv[i], "-max-rooms") == 0 && i + 1 < argc && parse_number(argv[i + 1], 1000000, v)) {
			config.max_rooms_per_client = static_cast<unsigned>(v);
			++i;
		} else if (strcmp(argv[i], "-max-attribute-bytes") == 0 && i + 1 < argc &&
		           parse_number(argv[i + 1], 1ul << 30, v)) {
			config.max_attribute_bytes_per_client = static_cast<size_t>(v);
			++i;
		} else if (strcmp(argv[i], "-max-queued-bytes") == 0 && i + 1 < argc &&
		           parse_number(argv[i + 1], 1ul << 30, v) && v >= 64 * 1024) {
			// Less than a longest answer would close honest clients.
			config.max_queued_bytes_per_client = static_cast<size_t>(v);
			++i;
		} else if (strcmp(argv[i], "-max-connections-per-address") == 0 && i + 1 < argc &&
		           parse_number(argv[i + 1], 256, v) && v > 0) {
			config.max_connections_per_address = static_cast<unsigned>(v);
			++i;
		} else if (strcmp(argv[i], "-identity-hold") == 0 && i + 1 < argc && parse_number(argv[i + 1], 86400, v)) {
			config.identity_hold_ms = static_cast<unsigned>(v * 1000);
			++i;
		} else if (strcmp(argv[i], "-hello-timeout") == 0 && i + 1 < argc && parse_number(argv[i + 1], 86400, v) && v > 0) {
			config.hello_timeout_ms = static_cast<unsigned>(v * 1000);
			++i;
		} else if (strcmp(argv[i], "-idle-timeout") == 0 && i + 1 < argc && parse_number(argv[i + 1], 86400, v) && v >= 30) {
			config.idle_timeout_ms = static_cast<unsigned>(v * 1000);
			++i;
		} else {
			fprintf(stderr,
			        "usage: %s [-address A.B.C.D] [-port N] [-worlds N] [-max-rooms N] [-max-attribute-bytes N] "
			        "[-max-queued-bytes N] [-max-connections-per-address N] [-hello-timeout S] [-idle-timeout S] "
			        "[-identity-hold S]\n",
			        argv[0]);
			return 2;
		}
	}
	platform::np_matching2::MatchingServer server;
	if (!server.start(config)) {
		fprintf(stderr, "matching server: %s\n", server.error());
		return 1;
	}
	char address[INET_ADDRSTRLEN];
	in_addr a{};
	a.s_addr = htonl(config.address);
	inet_ntop(AF_INET, &a, address, sizeof(address));
	printf("listening on %s:%u\n", address, unsigned(server.port()));
	fflush(stdout);
	signal(SIGINT, on_signal);
	signal(SIGTERM, on_signal);
	while (!stopped)
		pause();
	server.stop();
	return 0;
}
