/*
 * Sets up the LAN transport and the lobby browser on one bind address, and updates the browser
 * before the transport.
 */
#include "application/network/lan/lan_client.h"

#include "foundation/profiler/profile.h"

namespace kelvaron {

LanClient::LanClient(int port, PeerId peer_id, IPAddress bind_address)
    : _transport(port, bind_address), _lobby_browser(bind_address), _peer_id(peer_id)
{
}

LanClient::~LanClient() {}

void LanClient::update(float dt)
{
	Profile profile("LanClient::update");
	_lobby_browser.update(dt);
	_transport.update(dt);
}

}  // namespace kelvaron
