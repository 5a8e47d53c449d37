// Sends a LAN lobby, or a lobby browser, the datagrams another machine could
// send, over loopback: the first byte picks the receiver, the rest is a list
// of datagrams (a u16 length, cut to what is left, then the bytes), each
// followed by one update of the receiver. As a host the sender has joined
// first, as a joiner the sender is the lobby asked, and a browser is searching,
// so messages from the sender get past the address checks. Nothing a peer
// sends may read or write outside the lobby's buffers, allocate beyond the
// data cap or stop the program.

#include "application/network/i_connection.h"
#include "application/network/lan/lan_lobby.h"
#include "application/network/lan/lan_lobby_browser.h"
#include "application/network/lan/lan_lobby_protocol.h"
#include "application/network/lan/lan_transport.h"
#include "application/network/network.h"
#include "foundation/collection/hash_set.h"
#include "foundation/config/const_config.h"
#include "foundation/network/socket.h"
#include "platform/net/net.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

// A connection without endpoints: every peer reads as not broken.
class NoConnection : public IConnection {
public:
	MessageId send_reliable(PeerId, const void*, unsigned) override { return 0; }
	PacketStatus unreliable_status(PeerId, PacketId) override { return PACKET_STATUS_UNKNOWN; }
	PacketStatus reliable_status(PeerId, MessageId) override { return PACKET_STATUS_LOST; }
	void tick(float) override {}
	void receive(SizedCallback<24>&) override {}
	void transmit() override {}
	void flush_reliable() override {}
	void connection_packet(PeerId, unsigned char, NetworkBitStream&) override {}
	EndpointId endpoint_id(PeerId) override { return INVALID_ENDPOINT_ID; }
	OptionalPeerId peer_id(EndpointId) override { return OptionalPeerId{false, 0}; }
	void ensure_endpoint(PeerId) override {}
	void endpoints(Array<PeerId>&) override {}
	void create_endpoint(PeerId) override {}
	void destroy_endpoint(PeerId) override {}
	bool is_used(PeerId) override { return false; }
	bool is_broken(PeerId) override { return false; }
	void set_broken(PeerId) override {}
	void set_timeout_enabled(PeerId, bool) override {}
	void set_unreliable_source(UnreliableSource*) override {}
	void endpoint_garbage_result(const HashSet<PeerId>&) override {}
	float ping(PeerId) override { return 0.0f; }
	float packet_loss(PeerId) override { return -1.0f; }
	float reliable_send_buffer_ratio(PeerId) override { return 0.0f; }
	unsigned reliable_send_buffer_left(PeerId) override { return 0; }
	void debug_set_upload_limit(float) override {}
	void set_dump_file(OutputArchive*) override {}
	void enable_qos_peer(PeerId) override {}
	void disable_qos_peer(PeerId) override {}
	void enable_qos(float, float, float) override {}
	const ConnectionConfig& config() override { return _config; }
	void set_config(const ConnectionConfig& c) override { _config = c; }
	void stats(Stats&) override {}

private:
	ConnectionConfig _config;
};

// Every text a value lookup gives ends inside the block it came from (the
// sanitizer sees a read past it).
size_t length_of(const char* text) { return text ? strlen(text) : 0; }

// Everything the lobby could tell: its lists and data, read the way the game
// reads them.
size_t read_back(const LanLobby& lobby)
{
	size_t n = length_of(lobby.data("name")) + length_of(lobby.member_data("name"));
	for (unsigned i = 0; i < lobby.num_members(); ++i)
		n += length_of(lobby.member_data(lobby.member(i), "name"));
	return n;
}

size_t read_back(const LanLobbyBrowser& browser)
{
	size_t n = 0;
	for (unsigned i = 0; i < browser.num_lobbies(); ++i) {
		for (const char* k = browser.lobby_next(i, nullptr); k; k = browser.lobby_next(i, k))
			n += length_of(browser.lobby_get_data(i, k));
	}
	return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
	fuzz::init_record_reader_once();
	if (length < 1)
		return 0;
	static network_init::NetworkScope network_library;
	// A browser's search goes to the loopback network's broadcast address.
	platform::net::set_broadcast_redirect(0x7FFFFFFFu);
	Network network{ConstConfigItem()};
	NoConnection connection;
	LanTransport game(0);
	Socket sender(Socket::UDP);
	sender.set_mode_blocking(false);
	if (!sender.attempt_bind(SocketAddress(IPAddress::loopback(), 0)))
		abort();
	const SocketAddress sender_address = sender.getsockname();
	Allocator& a = memory_globals::default_allocator();

	const unsigned mode = data[0] % 3;
	LanLobby* lobby = nullptr;
	LanLobbyBrowser* browser = nullptr;
	SocketAddress target;
	if (mode == 0) {
		lobby = a.make_new<LanLobby>(network, connection, game, 1, 0, 8, true);
		target = lobby->address();
		// The sender joins as member 0x55.
		const char join[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x1F, 0x40};
		sender.sendto(join, 11, target);
		lobby->update(0.0f);
	} else if (mode == 1) {
		lobby = a.make_new<LanLobby>(network, connection, game, 1, 0, sender_address);
		target = lobby->address();
	} else {
		browser = a.make_new<LanLobbyBrowser>(IPAddress::loopback());
		// The search's broadcast reaches nobody here; the sender answers it.
		browser->refresh(9);
		target = browser->address();
	}

	char buffer[2048];
	SocketAddress from;
	size_t at = 1;
	while (at + 2 <= length) {
		unsigned n = static_cast<unsigned>(data[at]) << 8 | data[at + 1];
		at += 2;
		n %= Datagram::MTU + 1;
		if (n > length - at)
			n = static_cast<unsigned>(length - at);
		if (n > 0) {
			sender.sendto(reinterpret_cast<const char*>(data + at), static_cast<int>(n), target);
		}
		at += n;
		if (lobby)
			lobby->update(0.05f);
		else
			browser->update(0.01f);
		// Whatever the receiver answered is read and dropped.
		while (sender.recvfrom(buffer, sizeof(buffer), from) > 0) {
		}
	}
	static volatile size_t sink = 0;
	if (lobby) {
		sink = sink + read_back(*lobby);
		a.make_delete(lobby);
	} else {
		sink = sink + read_back(*browser);
		a.make_delete(browser);
	}
	return 0;
}
