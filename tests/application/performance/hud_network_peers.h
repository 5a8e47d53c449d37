#pragma once
// The HUD's application as the host of a game session over its own network
// service (a local-network client, peer a), with members in the same process
// on their own services (test::Node), all over loopback. The session clock is
// the test's manual clock; datagrams travel over real sockets.

#include "application/network/game_session.h"
#include "application/network/i_connection.h"
#include "application/network/lan/lan_client.h"
#include "application/network/network.h"
#include "tests/application/network/session_nodes.h"
#include "tests/application/performance/hud_application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvaron::test {

constexpr PeerId HUD_HOST = 0xA;

// One object type with a 16-bit int; the messages "m1" to "m5", a string each.
inline datagen::NetworkConfigRecord hud_network_config()
{
	datagen::NetworkConfigRecord c;
	c.parameters = {{"value", datagen::NET_INT, 16}, {"text", datagen::NET_STRING, 0}};
	datagen::NetObjectRecord o;
	o.name = "thing";
	o.fields = {{"value", 0}};
	c.objects.push_back(o);
	for (const char* name : {"m1", "m2", "m3", "m4", "m5"})
		c.messages.push_back({name, true, false, 1.0f, {1}});
	return c;
}

struct HudNetworkPeers {
	HudNetworkPeers(HudApplication& h, const std::vector<PeerId>& members)
	    : _app(*h.app), config(load_network_config(hud_network_config())), _client(0, HUD_HOST)
	{
		ensure_half_table();
		Network& n = network();
		n.create(&_client, *_app.job_manager(), *config, _settings.root(), true);
		session = n.create_game_session();
		session->make_game_session_host();
		session->add_peer(HUD_HOST);
		for (PeerId id : members) {
			nodes.push_back(std::make_unique<Node>(*_app.job_manager(), *config, id));
			nodes.back()->knows(HUD_HOST, _client.lan_transport().address());
			_client.lan_transport().add_slot(id, nodes.back()->address());
		}
		for (auto& x : nodes)
			for (auto& y : nodes)
				if (x != y)
					x->knows(*y);
		for (PeerId id : members)
			session->add_peer(id);
		joined = run_until([&] {
			for (auto& node : nodes)
				if (node->session().num_peers() != members.size() + 1)
					return false;
			return true;
		});
		_message = Callback32(&ignore_message, this);
		_action = Callback32(&ignore_action, this);
	}
	~HudNetworkPeers()
	{
		nodes.clear();
		network().shutdown_game_session();
		network().shutdown();
	}

	Network& network() { return *_app.network(); }

	IConnection& connection() { return *network().connection(); }

	// One frame of the host, then of every member, 20 ms apart on the manual clock.
	void frame(float step = 0.02f)
	{
		network().update(0.0f, _message, _action);
		for (auto& n : nodes)
			n->frame();
		clock.advance(step);
		std::this_thread::sleep_for(std::chrono::microseconds(300));
	}
	template <class F>
	bool run_until(F done)
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!done()) {
			if (std::chrono::steady_clock::now() > until)
				return false;
			frame();
		}
		return true;
	}
	// An RPC "name" carrying `text` from the host to `peer`; returns the bytes
	// the statistics count for it (the body and its type byte).
	unsigned send(PeerId peer, const char* name, const std::string& text)
	{
		const std::string body = rpc_body(*config, name, text, session->session_id());
		EXPECT_EQ(nullptr, session->send_message(peer, body.data(), static_cast<unsigned>(body.size()), true, 1.0f));
		return static_cast<unsigned>(body.size() + 1);
	}

	static const char* ignore_message(void*, PeerId, const char* p, unsigned left) { return p + left; }
	static void ignore_action(void*, unsigned, int, PeerId) {}

	// In the order they are made; the destructor ends the session and the
	// service before the client they run on goes.
	ManualClock clock;
	Application& _app;
	Settings _settings;
	ConfigPtr config;
	LanClient _client;
	IGameSession* session = nullptr;
	std::vector<std::unique_ptr<Node>> nodes;
	bool joined = false;
	Callback32 _message;
	Callback32 _action;
};

}  // namespace kelvaron::test
