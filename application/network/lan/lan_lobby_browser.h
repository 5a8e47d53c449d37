#pragma once
// Finds LAN lobbies: a search broadcasts a request on a port, lists every
// lobby that answers within 3 seconds, once however often it answers (at most
// lan_lobby_protocol::MAX_LOBBIES), asks each for its lobby data and collects
// it. Outside a search the browser reads nothing. The LAN client owns one and updates it
// every frame.

#include "application/network/lan/key_value_data.h"
#include "application/network/network_types.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/socket.h"

namespace kelvaron {

class LanLobbyBrowser {
public:
	struct Lobby {
		SocketAddress address;
		KeyValueData data;
		explicit Lobby(Allocator& a) : data(a) {}
	};

	// The socket listens on bind_address (a port the system picks).
	explicit LanLobbyBrowser(IPAddress bind_address = IPAddress::loopback());
	~LanLobbyBrowser();

	// Forgets the lobbies found and searches on `port`; ignored while a search runs.
	void refresh(int port);
	void update(float dt);
	bool is_refreshing() const { return _refreshing; }
	// The local network has no error codes.
	int get_last_error() const { return 0; }
	unsigned num_lobbies() const { return _lobbies.size(); }
	SocketAddress lobby_address(unsigned i) const { return _lobbies[i].address; }
	const char* lobby_get_data(unsigned i, const char* key) const { return get_data(_lobbies[i].data, key); }
	// A null key gives the first key.
	const char* lobby_next(unsigned i, const char* key) const { return next_key(_lobbies[i].data, key); }
	// The socket's local address, where lobbies answer.
	SocketAddress address() { return _socket.getsockname(); }

	LanLobbyBrowser(const LanLobbyBrowser&) = delete;
	LanLobbyBrowser& operator=(const LanLobbyBrowser&) = delete;

private:
	TraceAllocator _allocator;
	Vector<Lobby> _lobbies;
	bool _refreshing;
	float _refresh_time;
	Socket _socket;
	Datagram _buffer;
};

}  // namespace kelvaron
