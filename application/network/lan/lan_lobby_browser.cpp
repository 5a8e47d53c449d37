#include "application/network/lan/lan_lobby_browser.h"

#include "application/network/lan/lan_lobby_protocol.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_stream.h"

namespace kelvaron {

using namespace lan_lobby_protocol;

LanLobbyBrowser::LanLobbyBrowser(IPAddress bind_address)
    : _allocator("lan_lobby_browser", memory_globals::default_allocator(), true), _lobbies(_allocator),
      _refreshing(false), _refresh_time(0.0f), _socket(Socket::UDP)
{
	_socket.set_mode_blocking(false);
	_socket.set_allow_broadcast(true);
	// Replies come back to this socket: it listens where the lobbies do.
	_socket.attempt_bind(SocketAddress(bind_address, 0));
}

LanLobbyBrowser::~LanLobbyBrowser() { _lobbies.reset(); }

void LanLobbyBrowser::refresh(int port)
{
	if (_refreshing)
		return;
	_lobbies.clear();
	_refreshing = true;
	_refresh_time = SEARCH_TIME;
	send_code(_socket, _buffer.data, LOBBY_FIND_LOBBIES, SocketAddress(IPAddress::broadcast(), port));
}

void LanLobbyBrowser::update(float dt)
{
	if (!_refreshing)
		return;
	_refresh_time -= dt;
	if (_refresh_time <= 0.0f) {
		_refreshing = false;
		return;
	}
	for (unsigned i = 0; i < MAX_READS_PER_UPDATE; ++i) {
		SocketAddress sender;
		const int received = _socket.recvfrom(_buffer.data, static_cast<int>(Datagram::MTU), sender);
		if (received < 0 && !Socket::error_would_block())
			continue;
		if (received <= 0)
			return;
		NetworkStream in(_buffer.data, static_cast<unsigned>(received));
		unsigned char code = 0;
		unpack<unsigned char>(in, code);
		Lobby* found = nullptr;
		for (Lobby& l : _lobbies)
			if (l.address == sender)
				found = &l;
		if (code == LOBBY_FIND_LOBBIES_REPLY) {
			// One entry per lobby, however often it answers. A lobby answers
			// with its reply alone and sends its data when asked: saying that
			// nothing is held yet asks for all of it.
			if (!found && _lobbies.size() < MAX_LOBBIES) {
				Lobby& l = _lobbies.extend();
				l.address = sender;
				send_reply(_socket, _buffer.data, LOBBY_DATA_REPLY, 0, 0, sender);
			}
		} else if (code == LOBBY_DATA) {
			if (!found || !store_chunk(in, found->data))
				continue;
			send_reply(_socket, _buffer.data, LOBBY_DATA_REPLY, 0, hash(found->data.begin(), found->data.size()), sender);
		}
	}
}

}  // namespace kelvaron
