#pragma once
// The local-network backend: keeps the platform network library up while it
// lives, owns the LAN transport and the lobby browser and carries the peer id
// the game chose for this machine (peer ids are not derived from addresses).
// On LAN the value with all 64 bits set stands for no peer, so 0 is an
// ordinary id.

#include "application/network/lan/lan_lobby_browser.h"
#include "application/network/lan/lan_transport.h"
#include "application/network/network_backend.h"
#include "foundation/network/socket.h"

namespace kelvaron {

class LanClient : public INetworkBackend {
public:
	// The transport and the browser listen on the address given: loopback
	// unless the user names another (Network::lan_bind_address).
	LanClient(int port, PeerId peer_id, IPAddress bind_address = IPAddress::loopback());
	~LanClient() override;

	ITransport* transport() override { return &_transport; }
	PeerId peer_id() override { return _peer_id; }
	PeerId no_peer_id() override { return ~0ull; }
	void update(float dt) override;
	// The local network never fails for good.
	bool fatal_error() override { return false; }
	// The lobby claims the members' endpoints; the client claims none.
	void endpoint_garbage_collect(HashSet<PeerId>&) override {}

	LanTransport& lan_transport() { return _transport; }
	LanLobbyBrowser& lobby_browser() { return _lobby_browser; }

	LanClient(const LanClient&) = delete;
	LanClient& operator=(const LanClient&) = delete;

private:
	network_init::NetworkScope _network_api;
	LanTransport _transport;
	LanLobbyBrowser _lobby_browser;
	PeerId _peer_id;
};

}  // namespace kelvaron
