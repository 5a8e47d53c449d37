#pragma once
// Two network services, each with a LAN client on loopback, that know each
// other as peers 1 and 2, and the reliable messages a run sends between them:
// what the link tests share.

#include "application/network/connection.h"
#include "application/network/endpoint.h"
#include "application/network/lan/lan_client.h"
#include "application/network/network.h"
#include "tests/application/network/network_test_support.h"

#include <string>

namespace kelvaron::network_link {

// Message i of a run: its size (type byte included) and its bytes.
inline unsigned message_size(unsigned i) { return 1 + (i * 7919u) % Endpoint::MAX_RELIABLE_MESSAGE_SIZE; }
inline char message_byte(unsigned i, unsigned k) { return static_cast<char>((i * 31u + k * 7u) & 0xFF); }

inline std::string make_message(unsigned i)
{
	std::string m(message_size(i), 0);
	for (unsigned k = 1; k < m.size(); ++k)
		m[k] = message_byte(i, k);
	return m;
}

// Checks that messages arrive as the run sent them: each exactly once, in order.
struct Expectation {
	unsigned next = 0;
	std::string failure;

	static const char* receive(void* data, PeerId, const char* p, unsigned left)
	{
		Expectation& e = **static_cast<Expectation**>(data);
		const unsigned body = message_size(e.next) - 1;
		if (body > left) {
			e.failure = "message " + std::to_string(e.next) + " cut short";
			return nullptr;
		}
		for (unsigned k = 0; k < body; ++k) {
			if (p[k] != message_byte(e.next, k + 1)) {
				e.failure = "message " + std::to_string(e.next) + " differs at byte " + std::to_string(k + 1);
				return nullptr;
			}
		}
		++e.next;
		return p + body;
	}
};

struct Side {
	Side(PeerId id, const test::Settings& settings) : network(settings.root()), client(0, id)
	{
		callback = Callback32(&Expectation::receive, &expected);
	}
	Network network;
	LanClient client;
	Expectation expected;
	Callback32 callback;
	Callback32 objects;

	void update(float dt) { network.update(dt, callback, objects); }
	Endpoint* endpoint(PeerId peer) { return static_cast<Connection*>(network.connection())->endpoint(peer); }
};

// Peers 1 (a) and 2 (b), in each other's transport slots; endpoints are kept
// for the whole run.
struct Link {
	explicit Link(unsigned workers, unsigned send = 64 * 1024, unsigned receive = 128 * 1024)
	    : jobs(workers), config(send, receive), a(1, settings), b(2, settings)
	{
		for (Side* s : {&a, &b}) {
			s->network.set_explicit_connections();
			s->network.create(&s->client, jobs.jobs, config.config, settings.root(), false);
		}
		a.client.lan_transport().add_slot(2, b.client.lan_transport().address());
		b.client.lan_transport().add_slot(1, a.client.lan_transport().address());
		a.network.connection()->ensure_endpoint(2);
		b.network.connection()->ensure_endpoint(1);
	}
	~Link()
	{
		a.network.shutdown();
		b.network.shutdown();
	}
	void frame(float dt = 1.0f / 30.0f)
	{
		a.update(dt);
		b.update(dt);
	}

	test::NetworkJobs jobs;
	test::TestNetworkConfig config;
	test::Settings settings;
	Side a;
	Side b;
};

}  // namespace kelvaron::network_link
