#pragma once
// A lobby on the local network, where players gather before a game session.
// One machine hosts it on a known UDP port, others join it by address; the host
// keeps the member list. Every member learns the game address of every other
// member, which the lobby writes into the game transport's slots so that the
// connection can reach them, and as an ILobby it keeps the connection
// endpoints of all members alive. Three data sets are replicated: the member
// list (with the game session host), the lobby data (key/value texts the host
// writes) and each member's member data. When the host leaves, member 1
// becomes host; the host can kick members.
//
// The lobby talks over a socket of its own, one message per datagram, and
// handles what has arrived at each update, up to a bound. It accepts messages
// only from the addresses it knows: join replies from the address it asked;
// member lists, lobby data, kicks and migrations only from the lobby host's
// address (the joiner's own request address until it has a list), a member's
// with a warning naming it; acknowledgements for a member only from that
// member's address. A host that hands its role on tells the other members
// with the list the new host will hold, so that they take the new host's.
// Data blocks from peers are at most 64 KiB (lan_lobby_protocol::MAX_DATA_SIZE).
// A join that names the host's id or a member's is refused; a member that
// sends none of the lobby's own datagrams (acknowledgements, its member data)
// for lan_lobby_protocol::MEMBER_TIMEOUT is removed, whatever else it sends. A
// search is answered once per sender and data version in a search's time,
// with a reply no larger than the search; the data goes only to browsers that
// then ask for it, each at most once a second for the search's time, so that
// searches from many ports bring back no more than they sent.
//
// The socket listens on the address the network service's settings name
// ("lan_bind_address", 127.0.0.1 unless given).

#include "application/network/lan/key_value_data.h"
#include "application/network/lobby.h"
#include "application/network/warning_gate.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/socket.h"

#include <cstdint>

namespace kelvaron {

class IConnection;
class LanTransport;
class Network;
struct NetworkStream;

class LanLobby : public ILobby {
public:
	enum State { CREATING = 0, JOINING = 1, JOINED = 2, FAILED = 3 };

	struct Member {
		PeerId id;
		// The member's lobby socket.
		SocketAddress address;
		uint16_t game_port;
		KeyValueData member_data;
		// What the member last acknowledged.
		uint64_t acked_members_hash;
		uint64_t acked_lobby_data_hash;
		uint64_t acked_member_data_hash;
		// Seconds since the member last sent the host one of the lobby's own
		// datagrams (an acknowledgement, its member data).
		float silent_time;

		explicit Member(Allocator& a)
		    : id(0), game_port(0), member_data(a), acked_members_hash(0), acked_lobby_data_hash(0),
		      acked_member_data_hash(0), silent_time(0.0f)
		{
		}
	};

	// A lobby browser whose search the host answered.
	struct Browser {
		SocketAddress address;
		uint64_t acked_lobby_data_hash;
		unsigned send_tries;
		// The version of the data its search was answered with, and how long ago.
		uint64_t answered_hash;
		float age;
		// It asked for the data and does not hold it all: it is resent until it does.
		bool asked;
		// Seconds until it may be sent the data again.
		float resend_time;
	};

	struct SyncItem {
		float refresh_time = 0.0f;
		bool dirty = true;
		bool acked = false;
	};

	// Hosts a lobby of at most `slots` members on `port` (0: one the system
	// picks); with `loopback` only this machine can reach it.
	LanLobby(Network& network, IConnection& connection, LanTransport& game_transport, PeerId own_id, int port,
	         unsigned slots, bool loopback);
	// Joins the lobby at `lobby_address` from a local lobby port (0: one the
	// system picks).
	LanLobby(Network& network, IConnection& connection, LanTransport& game_transport, PeerId own_id, int port,
	         const SocketAddress& lobby_address);
	// Leaves first.
	~LanLobby() override;

	State state() const { return _state; }
	bool is_lobby_host() const;
	PeerId lobby_host() const { return _members.empty() ? 0 : _members[0].id; }
	unsigned num_members() const { return _members.size(); }
	PeerId member(unsigned i) const { return _members[i].id; }
	bool full() const { return _members.size() >= _slots; }
	// The lobby socket's local address.
	SocketAddress address();

	const char* data(const char* key) const { return get_data(_lobby_data, key); }
	// Host only. Both setters answer false, changing nothing, when the block
	// would pass what peers take (lan_lobby_protocol::MAX_DATA_SIZE): it could
	// never arrive.
	bool set_data(const char* key, const char* value);
	const char* member_data(const char* key) const { return get_data(_member_data, key); }
	// "" for a peer that is not a member.
	const char* member_data(PeerId peer, const char* key) const;
	bool set_member_data(const char* key, const char* value);
	PeerId game_session_host() const { return _game_session_host; }
	void set_game_session_host(PeerId peer);
	// Host only.
	void kick(PeerId peer);
	void leave();
	// Host only: hands the host role to a member.
	void migrate(PeerId peer);
	// Host only.
	void remove_member(PeerId peer);

	void update(float dt) override;
	void endpoint_garbage_collect(HashSet<PeerId>& used) override;

	LanLobby(const LanLobby&) = delete;
	LanLobby& operator=(const LanLobby&) = delete;

private:
	void open_socket(IPAddress bind, int port);
	void add_member(PeerId peer, const SocketAddress& address, uint16_t game_port);
	Member* lookup_member(PeerId peer);
	const Member* lookup_member(PeerId peer) const;
	Member* member_at(const SocketAddress& address);
	// Whether the datagram comes from the lobby host's address (a joining
	// lobby's: the address it asked to join).
	bool from_host(const SocketAddress& sender) const;
	// The same for a message only the host sends; a member's is dropped with a warning.
	bool control_from_host(unsigned char code, const SocketAddress& sender);
	// LOBBY_MEMBERS in the buffer: `first`, then every other member but
	// `without`, in order. Its size.
	unsigned write_members(const Member& first, const Member* without);
	void remove_broken_peers();
	// Members that have sent none of the lobby's own datagrams for a while:
	// probed, then removed.
	void remove_silent_members(float dt);
	void answer_search(const SocketAddress& sender);
	void send_to_browser(Browser& b);
	void synchronize(SyncItem& item, float dt, void (LanLobby::*sync)());
	// send(address) for each other member whose `acked` hash is not h;
	// whether it sent to any.
	template <class Send>
	bool send_to_members(uint64_t Member::*acked, uint64_t h, Send send)
	{
		bool sent = false;
		for (const Member& m : _members) {
			if (m.id == _own_id || m.*acked == h)
				continue;
			send(m.address);
			sent = true;
		}
		return sent;
	}
	void synchronize_members();
	void synchronize_lobby_data();
	void synchronize_member_data();
	void receive();
	void handle(unsigned char code, const SocketAddress& sender, NetworkStream& in, unsigned size);

	TraceAllocator _allocator;
	PeerId _own_id;
	IConnection& _connection;
	LanTransport& _game_transport;
	Socket _socket;
	unsigned _slots;
	State _state;
	PeerId _game_session_host;
	KeyValueData _lobby_data;
	KeyValueData _member_data;
	Datagram _buffer;
	Vector<Member> _members;
	Vector<Browser> _browsers;
	SyncItem _members_sync;
	SyncItem _lobby_data_sync;
	SyncItem _member_data_sync;
	// Where a joining lobby sent its request: replies and, until a member list
	// arrives, lobby messages come only from there.
	SocketAddress _lobby_address;
	WarningGate _warned;
};

}  // namespace kelvaron
