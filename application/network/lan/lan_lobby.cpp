/*
 * Keeps one lobby in step between machines over its own UDP socket. The first entry of _members is
 * the host, and that position decides who may admit, remove and kick members and whose lists and
 * lobby data the others accept. update drives it: the host drops lost members, changed or
 * unacknowledged state goes out, and receive feeds the datagrams to handle. Receivers answer with
 * a hash of what they got, which the sender keeps per member. Sending and receiving share _buffer,
 * so a datagram must be read in full before an answer is written.
 */
#include "application/network/lan/lan_lobby.h"

#include "application/network/i_connection.h"
#include "application/network/lan/lan_lobby_protocol.h"
#include "application/network/lan/lan_transport.h"
#include "application/network/network.h"
#include "application/network/network_log.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_stream.h"

#include <cstring>

namespace kelvaron {

using namespace lan_lobby_protocol;

LanLobby::LanLobby(Network& network, IConnection& connection, LanTransport& game_transport, PeerId own_id, int port,
                   unsigned slots, bool loopback)
    : _allocator("lan_lobby", memory_globals::default_allocator(), true), _own_id(own_id), _connection(connection),
      _game_transport(game_transport), _socket(Socket::UDP), _slots(slots), _state(JOINED), _game_session_host(0),
      _lobby_data(_allocator), _member_data(_allocator), _members(_allocator), _browsers(_allocator)
{
	open_socket(loopback ? IPAddress::loopback() : network.lan_bind_address(), port);
	if (_state == FAILED)
		return;
	// The host lists itself under loopback; receivers put the sender's address in its place. The
	// port is read back from the socket, so it is right also when the system picked it.
	add_member(_own_id, SocketAddress(IPAddress::loopback(), _socket.getsockname().port()),
	           static_cast<uint16_t>(_game_transport.address().port()));
}

LanLobby::LanLobby(Network& network, IConnection& connection, LanTransport& game_transport, PeerId own_id, int port,
                   const SocketAddress& lobby_address)
    : _allocator("lan_lobby", memory_globals::default_allocator(), true), _own_id(own_id), _connection(connection),
      _game_transport(game_transport), _socket(Socket::UDP), _slots(0), _state(JOINING), _game_session_host(0),
      _lobby_data(_allocator), _member_data(_allocator), _members(_allocator), _browsers(_allocator),
      _lobby_address(lobby_address)
{
	open_socket(network.lan_bind_address(), port);
	if (_state == FAILED)
		return;
	// Sent after the bind, so that the sender address the host sees is the one this lobby receives
	// on. The game port goes along because the host's add_member needs it for the transport slot.
	// _members stays empty until the first member list arrives.
	NetworkStream s(_buffer.data, Datagram::MTU);
	pack<unsigned char>(s, LOBBY_REQUEST_JOIN);
	pack<unsigned long long>(s, _own_id);
	pack<unsigned short>(s, static_cast<unsigned short>(_game_transport.address().port()));
	_socket.sendto(_buffer.data, static_cast<int>(size(s)), _lobby_address);
}

LanLobby::~LanLobby()
{
	leave();
	_members.reset();
	_browsers.reset();
	_lobby_data.reset();
	_member_data.reset();
}

void LanLobby::open_socket(IPAddress bind, int port)
{
	// receive polls from update, so recvfrom must return at once when nothing waits. A failed bind
	// shows only in _state, which both constructors test before they go on.
	_socket.set_mode_blocking(false);
	if (!_socket.attempt_bind(SocketAddress(bind, port)))
		_state = FAILED;
}

SocketAddress LanLobby::address() { return _socket.getsockname(); }

bool LanLobby::is_lobby_host() const { return !_members.empty() && _members[0].id == _own_id; }

LanLobby::Member* LanLobby::lookup_member(PeerId peer)
{
	for (Member& m : _members)
		if (m.id == peer)
			return &m;
	return nullptr;
}

const LanLobby::Member* LanLobby::lookup_member(PeerId peer) const
{
	for (const Member& m : _members)
		if (m.id == peer)
			return &m;
	return nullptr;
}

LanLobby::Member* LanLobby::member_at(const SocketAddress& address)
{
	for (Member& m : _members)
		if (m.address == address)
			return &m;
	return nullptr;
}

bool LanLobby::from_host(const SocketAddress& sender) const
{
	// Until the first list arrives, only the address that was asked to join counts, and port 0
	// means there is none. Afterwards the host is whoever stands first in the list.
	if (_members.empty())
		return _lobby_address.port() != 0 && sender == _lobby_address;
	return sender == _members[0].address;
}

bool LanLobby::control_from_host(unsigned char code, const SocketAddress& sender)
{
	if (from_host(sender))
		return true;
	// Another member's word would make it host, kick, rewrite the list or the
	// data: it is dropped, and said once per member and message. Strangers'
	// datagrams are dropped without a word, as every other.
	const Member* m = member_at(sender);
	// The log level is tested before _warned, so a message dropped while warnings are off does not
	// use up its one report.
	if (m && m->id != _own_id && network_log(NETWORK_LOG_WARNINGS) && _warned.first(m->id, code)) {
		char text[32];
		sender.to_string(text);
		logging::info("Connection", "Lobby member %llx (%s) sent %s, which only the lobby host %llx sends: dropped",
		              static_cast<unsigned long long>(m->id), text, code_name(code),
		              static_cast<unsigned long long>(lobby_host()));
	}
	return false;
}

// --- Data ---

bool LanLobby::set_data(const char* key, const char* value)
{
	KV_ASSERT(is_lobby_host(), "");
	if (!is_lobby_host())
		return true;
	// An equal value raises no dirty flag, so setting it again sends nothing. False means that the
	// block would grow past MAX_DATA_SIZE.
	const char* current = get_data(_lobby_data, key);
	if (current && strcmp(current, value) == 0)
		return true;
	if (size_with(_lobby_data, key, value) > MAX_DATA_SIZE)
		return false;
	kelvaron::set_data(_lobby_data, key, value);
	_lobby_data_sync.dirty = true;
	return true;
}

const char* LanLobby::member_data(PeerId peer, const char* key) const
{
	// This machine's own data lives in _member_data, not in its entry of _members. For others, a
	// missing key gives null but an unknown peer an empty text, so a caller has to expect both.
	if (peer == _own_id)
		return get_data(_member_data, key);
	const Member* m = lookup_member(peer);
	return m ? get_data(m->member_data, key) : "";
}

bool LanLobby::set_member_data(const char* key, const char* value)
{
	const char* current = get_data(_member_data, key);
	if (current && strcmp(current, value) == 0)
		return true;
	if (size_with(_member_data, key, value) > MAX_DATA_SIZE)
		return false;
	kelvaron::set_data(_member_data, key, value);
	_member_data_sync.dirty = true;
	return true;
}

void LanLobby::set_game_session_host(PeerId peer)
{
	_game_session_host = peer;
	// The session host travels at the end of the member list, so a change resends that list. On a
	// non-host the value lasts until the host's next list overwrites it.
	_members_sync.dirty = true;
}

// --- Members ---

void LanLobby::add_member(PeerId peer, const SocketAddress& address, uint16_t game_port)
{
	Member& m = _members.extend();
	m.id = peer;
	m.address = address;
	m.game_port = game_port;
	// The slot combines the IP of the lobby address with the game port, as both sockets are on one
	// machine. All three flags go up because the newcomer holds nothing yet.
	_game_transport.add_slot(peer, SocketAddress(address.address(), game_port));
	_members_sync.dirty = true;
	_lobby_data_sync.dirty = true;
	_member_data_sync.dirty = true;
}

void LanLobby::remove_member(PeerId peer)
{
	KV_ASSERT(is_lobby_host(), "");
	if (Member* m = lookup_member(peer)) {
		_members.erase(m);
		_members_sync.dirty = true;
	}
	_game_transport.remove_slot(peer);
}

void LanLobby::remove_broken_peers()
{
	for (const Member& m : _members) {
		if (m.id != _own_id && _connection.is_broken(m.id)) {
			remove_member(m.id);
			// Erasing moves the entries under the loop, so one peer goes per update and later
			// updates find the others.
			return;
		}
	}
}

void LanLobby::remove_silent_members(float dt)
{
	for (Member& m : _members) {
		if (m.id == _own_id)
			continue;
		// Only the lobby's own datagrams from the member count: a member that
		// sends anything else, or whose game traffic alone goes on, holds a
		// place it does not use.
		m.silent_time += dt;
		if (m.silent_time >= MEMBER_TIMEOUT) {
			if (network_log(NETWORK_LOG_WARNINGS))
				logging::info("Connection", "Lobby member %llx silent for %.0f s, removed", static_cast<unsigned long long>(m.id),
				              static_cast<double>(m.silent_time));
			remove_member(m.id);
			return;
		}
		// The member list again: a member answers it whether or not it changed.
		if (m.silent_time >= MEMBER_PROBE_TIME && m.acked_members_hash != 0) {
			// The zeroed hash stands for a list not acknowledged, and clearing acked makes
			// synchronize run again. The test for a nonzero hash keeps this to one reset until the
			// member's reply restores the hash and zeroes silent_time.
			m.acked_members_hash = 0;
			_members_sync.acked = false;
		}
	}
}

void LanLobby::kick(PeerId peer)
{
	KV_ASSERT(is_lobby_host(), "");
	if (!is_lobby_host())
		return;
	const Member* m = lookup_member(peer);
	if (!m)
		return;
	// The address is read through m, which remove_member invalidates, so the message goes first.
	send_code(_socket, _buffer.data, LOBBY_KICK, m->address);
	remove_member(peer);
}

void LanLobby::leave()
{
	if (_members.empty())
		return;
	if (!is_lobby_host()) {
		NetworkStream s(_buffer.data, Datagram::MTU);
		pack<unsigned char>(s, LOBBY_LEAVE);
		pack<unsigned long long>(s, _own_id);
		_socket.sendto(_buffer.data, static_cast<int>(size(s)), _members[0].address);
	} else if (_members.size() > 1) {
		migrate(_members[1].id);
	}
}

// With A as host and B and C as members, migrate(B) sends B the migrate code and C the list B, C.
// C accepts it because A is still its host, and from then on takes its orders from B. B arrives at
// the same list by itself when it handles the code.
void LanLobby::migrate(PeerId peer)
{
	KV_ASSERT(is_lobby_host(), "");
	const Member* m = lookup_member(peer);
	KV_ASSERT_TEXT(m != nullptr, "lookup_member(node, address)", "");
	if (!is_lobby_host() || !m)
		return;
	send_code(_socket, _buffer.data, LOBBY_MIGRATE, m->address);
	// Members take a member list only from their host: this one, the list the
	// new host will hold, tells them who that is now.
	const unsigned n = write_members(*m, &_members[0]);
	for (const Member& other : _members)
		if (other.id != _own_id && &other != m)
			_socket.sendto(_buffer.data, static_cast<int>(n), other.address);
}

void LanLobby::endpoint_garbage_collect(HashSet<PeerId>& used)
{
	for (const Member& m : _members)
		used.insert(m.id);
}

// --- Synchronizing ---

void LanLobby::update(float dt)
{
	if (is_lobby_host()) {
		remove_broken_peers();
		remove_silent_members(dt);
		// i moves on only when nothing was erased, since an erase puts another entry at i.
		for (unsigned i = 0; i < _browsers.size();) {
			_browsers[i].age += dt;
			_browsers[i].resend_time -= dt;
			if (_browsers[i].age >= SEARCH_TIME)
				_browsers.erase(&_browsers[i]);
			else
				++i;
		}
		synchronize(_members_sync, dt, &LanLobby::synchronize_members);
		synchronize(_lobby_data_sync, dt, &LanLobby::synchronize_lobby_data);
	} else if (_game_session_host != 0 && _connection.is_broken(_game_session_host)) {
		_state = FAILED;
	}
	synchronize(_member_data_sync, dt, &LanLobby::synchronize_member_data);
	receive();
}

void LanLobby::synchronize(SyncItem& item, float dt, void (LanLobby::*sync)())
{
	item.refresh_time -= dt;
	// A change is sent at once, whatever the timer says; otherwise the pass repeats every
	// REFRESH_TIME while acked is false. Replies do not set acked themselves: the next pass that
	// finds nothing to send does.
	if (item.dirty || (!item.acked && item.refresh_time <= 0.0f)) {
		(this->*sync)();
		item.refresh_time = REFRESH_TIME;
		item.dirty = false;
	}
}

// first and without are compared by address, so both must refer to entries of _members, not to
// copies. first has to be the host, since readers take the first entry for it.
unsigned LanLobby::write_members(const Member& first, const Member* without)
{
	NetworkStream s(_buffer.data, Datagram::MTU);
	pack<unsigned char>(s, LOBBY_MEMBERS);
	pack<unsigned short>(s, static_cast<unsigned short>(_members.size() - (without ? 1 : 0)));
	// Entries that do not fit the datagram are cut off, and what follows them.
	auto entry = [&s](const Member& m) {
		pack<unsigned long long>(s, m.id);
		pack<unsigned>(s, m.address.address().to_int());
		pack<unsigned short>(s, static_cast<unsigned short>(m.address.port()));
		pack<unsigned short>(s, m.game_port);
	};
	entry(first);
	for (const Member& m : _members)
		if (&m != &first && &m != without)
			entry(m);
	pack<unsigned long long>(s, _game_session_host);
	return size(s);
}

void LanLobby::synchronize_members()
{
	const unsigned n = write_members(_members[0], nullptr);
	// The hash covers the whole datagram, code byte and session host included. LOBBY_MEMBERS
	// hashes the received bytes the same way, so both sides get equal values for the same list.
	const uint64_t h = hash(_buffer.data, n);
	const bool sent = send_to_members(&Member::acked_members_hash, h, [&](const SocketAddress& to) {
		_socket.sendto(_buffer.data, static_cast<int>(n), to);
	});
	_members_sync.acked = !sent;
}

void LanLobby::synchronize_lobby_data()
{
	const uint64_t h = hash(_lobby_data.begin(), _lobby_data.size());
	bool sent = send_to_members(&Member::acked_lobby_data_hash, h, [&](const SocketAddress& to) {
		send_chunks(_socket, _buffer.data, LOBBY_DATA, _lobby_data, to);
	});
	// Only browsers that asked and do not hold it all yet, each at most once a second.
	for (Browser& b : _browsers) {
		if (!b.asked || b.acked_lobby_data_hash == h || b.send_tries >= MAX_BROWSER_SEND_TRIES)
			continue;
		if (b.resend_time <= 0.0f)
			send_to_browser(b);
		// Also set while the browser merely waits for its resend time, so the pass stays due until
		// it holds the data or its tries are used up.
		sent = true;
	}
	_lobby_data_sync.acked = !sent;
}

void LanLobby::synchronize_member_data()
{
	const uint64_t h = hash(_member_data.begin(), _member_data.size());
	const bool sent = send_to_members(&Member::acked_member_data_hash, h, [&](const SocketAddress& to) {
		send_chunks(_socket, _buffer.data, LOBBY_MEMBER_DATA, _member_data, to);
	});
	_member_data_sync.acked = !sent;
}

// --- Receiving ---

void LanLobby::receive()
{
	// A failed lobby takes nothing more.
	if (_state == FAILED)
		return;
	// What has arrived, so that a flood of one sender does not hold back the
	// members' answers; a bounded number per update all the same.
	for (unsigned i = 0; i < MAX_READS_PER_UPDATE && _state != FAILED; ++i) {
		SocketAddress sender;
		const int received = _socket.recvfrom(_buffer.data, static_cast<int>(Datagram::MTU), sender);
		// An error other than would-block can stem from an earlier send, such as one to a closed
		// port, so it costs one read and the loop goes on to the datagrams behind it.
		if (received < 0 && !Socket::error_would_block())
			continue;
		if (received <= 0)
			return;
		NetworkStream in(_buffer.data, static_cast<unsigned>(received));
		unsigned char code = 0;
		unpack<unsigned char>(in, code);
		handle(code, sender, in, static_cast<unsigned>(received));
	}
}

void LanLobby::answer_search(const SocketAddress& sender)
{
	const uint64_t h = hash(_lobby_data.begin(), _lobby_data.size());
	Browser* b = nullptr;
	for (Browser& known : _browsers)
		if (known.address == sender)
			b = &known;
	// The same data is announced once per search time; changed data brings a fresh answer, and the
	// browser has to ask anew.
	if (b && b->answered_hash == h && b->age < SEARCH_TIME)
		return;
	if (!b) {
		// When the table is full, a new searcher gets no answer until an old entry has been
		// dropped.
		if (_browsers.size() >= MAX_BROWSERS)
			return;
		_browsers.push_back(Browser{sender, 0, 0, 0, 0.0f, false, 0.0f});
		b = &_browsers.back();
	}
	b->answered_hash = h;
	b->age = 0.0f;
	b->acked_lobby_data_hash = 0;
	b->asked = false;
	b->send_tries = 0;
	b->resend_time = 0.0f;
	// The answer is no larger than the search, whatever the data: the data
	// goes to the browser once it asks, from the address it searched from.
	send_code(_socket, _buffer.data, LOBBY_FIND_LOBBIES_REPLY, sender);
}

void LanLobby::send_to_browser(Browser& b)
{
	send_chunks(_socket, _buffer.data, LOBBY_DATA, _lobby_data, b.address);
	++b.send_tries;
	b.resend_time = REFRESH_TIME;
}

void LanLobby::handle(unsigned char code, const SocketAddress& sender, NetworkStream& in, unsigned size)
{
	switch (code) {
	case LOBBY_REQUEST_JOIN: {
		unsigned long long peer = 0;
		unsigned short game_port = 0;
		unpack<unsigned long long>(in, peer);
		unpack<unsigned short>(in, game_port);
		// Anything but a request's exact bytes is a stray datagram, and takes no slot.
		if (in.error || size != JOIN_REQUEST_SIZE)
			return;
		// One id is one member: a request naming the host or another member is
		// refused, and a member's own repeated request changes nothing.
		const Member* known = lookup_member(peer);
		bool accept = false;
		if (is_lobby_host()) {
			// A member whose reply was lost may ask again from the same address and gets a yes
			// without a second entry. A newcomer needs room in the lobby and a game port, without
			// which its transport slot would lead nowhere.
			if (known)
				accept = known->id != _own_id && known->address == sender;
			else
				accept = !full() && game_port != 0;
		}
		if (!accept && known && network_log(NETWORK_LOG_WARNINGS) && _warned.first(peer, 0))
			logging::info("Connection", "Lobby join of %llx refused: the id is taken", peer);
		if (accept && !known)
			add_member(peer, sender, game_port);
		_buffer.data[0] = static_cast<char>(LOBBY_REQUEST_JOIN_REPLY);
		_buffer.data[1] = accept ? 1 : 0;
		_socket.sendto(_buffer.data, 2, sender);
		break;
	}
	case LOBBY_REQUEST_JOIN_REPLY: {
		if (_lobby_address.port() == 0 || sender != _lobby_address)
			return;
		unsigned char accepted = 0;
		unpack<unsigned char>(in, accepted);
		// JOINED says only that the host agreed; _members fills with the first LOBBY_MEMBERS. A
		// reply too short to hold the answer counts as a refusal.
		_state = !in.error && accepted ? JOINED : FAILED;
		break;
	}
	case LOBBY_LEAVE: {
		unsigned long long peer = 0;
		unpack<unsigned long long>(in, peer);
		if (in.error || !is_lobby_host())
			return;
		const Member* m = lookup_member(peer);
		// Id and address must both match, so a member can sign off only itself.
		if (m && m->address == sender && peer != _own_id)
			remove_member(peer);
		break;
	}
	case LOBBY_MIGRATE: {
		// The host itself is never handed its own role: taking it again would
		// remove it from its lobby.
		if (_members.empty() || is_lobby_host() || !control_from_host(code, sender))
			return;
		// With A, B, C and this machine as B, the swap gives B, A, C and the removal B, C. The
		// swap must come first, because remove_member asserts that its caller is host. The member
		// list and lobby data flags that add_member raised are not lowered on a non-host, so the
		// next update sends both.
		const PeerId old_host = _members[0].id;
		Member* self = lookup_member(_own_id);
		if (!self)
			return;
		Member tmp(_allocator);
		tmp = *self;
		*self = _members[0];
		_members[0] = tmp;
		remove_member(old_host);
		break;
	}
	case LOBBY_KICK:
		if (!is_lobby_host() && control_from_host(code, sender))
			_state = FAILED;
		break;
	case LOBBY_FIND_LOBBIES: answer_search(sender); break;
	case LOBBY_MEMBERS: {
		if (is_lobby_host() || !control_from_host(code, sender))
			return;
		const uint64_t h = hash(_buffer.data, size);
		unsigned short count = 0;
		// count comes from the datagram and is checked against the bytes left: a count of 3 needs
		// three entries and the 8 bytes of the session host id.
		unpack<unsigned short>(in, count);
		// A list cut off at the datagram's end is not applied.
		if (in.error || capacity_left(in) < static_cast<unsigned>(count) * MEMBER_ENTRY_SIZE + 8)
			return;
		Vector<Member> old(_allocator);
		old.swap(_members);
		for (unsigned i = 0; i < count; ++i) {
			unsigned long long id = 0;
			unsigned ip = 0;
			unsigned short lobby_port = 0, game_port = 0;
			unpack<unsigned long long>(in, id);
			unpack<unsigned>(in, ip);
			unpack<unsigned short>(in, lobby_port);
			unpack<unsigned short>(in, game_port);
			// An id is listed once, whatever the list says.
			if (lookup_member(id))
				continue;
			Member* known = nullptr;
			for (Member& m : old)
				if (m.id == id)
					known = &m;
			if (known) {
				// The whole old entry is taken over, so a known member keeps its address, member
				// data and acknowledged hashes.
				_members.push_back(*known);
			} else {
				// The host's own entry names loopback, so for the first entry the datagram's
				// sender is used.
				const SocketAddress address = i == 0 ? sender : SocketAddress(IPAddress::from_host(ip), lobby_port);
				add_member(id, address, game_port);
			}
		}
		unsigned long long host = 0;
		unpack<unsigned long long>(in, host);
		_game_session_host = host;
		// Answered even when nothing changed, which the host's probe of silent members relies on.
		send_reply(_socket, _buffer.data, LOBBY_MEMBERS_REPLY, _own_id, h, sender);
		break;
	}
	case LOBBY_MEMBERS_REPLY: {
		unsigned long long id = 0, h = 0;
		unpack<unsigned long long>(in, id);
		unpack<unsigned long long>(in, h);
		if (in.error || !is_lobby_host())
			return;
		Member* m = lookup_member(id);
		if (m && m->address == sender) {
			m->acked_members_hash = h;
			m->silent_time = 0.0f;
		}
		break;
	}
	case LOBBY_DATA: {
		if (is_lobby_host() || !control_from_host(code, sender))
			return;
		if (!store_chunk(in, _lobby_data))
			return;
		// The hash is of the block as it now stands, so it equals the host's once both hold the
		// same bytes.
		send_reply(_socket, _buffer.data, LOBBY_DATA_REPLY, _own_id, hash(_lobby_data.begin(), _lobby_data.size()),
		           sender);
		break;
	}
	case LOBBY_DATA_REPLY: {
		unsigned long long id = 0, h = 0;
		unpack<unsigned long long>(in, id);
		unpack<unsigned long long>(in, h);
		if (in.error || !is_lobby_host())
			return;
		Member* m = lookup_member(id);
		if (m && m->address == sender) {
			m->acked_lobby_data_hash = h;
			m->silent_time = 0.0f;
			return;
		}
		// A browser asks for the data by saying what it holds, once its search
		// was answered; it is sent the data at most once a second for the
		// search's time.
		const uint64_t current = hash(_lobby_data.begin(), _lobby_data.size());
		for (Browser& b : _browsers) {
			if (b.address != sender)
				continue;
			b.acked_lobby_data_hash = h;
			b.asked = h != current;
			if (!b.asked)
				continue;
			// If it is too soon, clearing acked leaves the sending to synchronize_lobby_data,
			// which does it once the resend time is over.
			if (b.resend_time <= 0.0f && b.send_tries < MAX_BROWSER_SEND_TRIES)
				send_to_browser(b);
			else
				_lobby_data_sync.acked = false;
		}
		break;
	}
	case LOBBY_MEMBER_DATA: {
		// Each machine sends its member data straight to the others, so being host makes no
		// difference here; the sender's address tells whose data it is.
		Member* m = member_at(sender);
		if (!m || m->id == _own_id)
			return;
		if (!store_chunk(in, m->member_data))
			return;
		m->silent_time = 0.0f;
		send_reply(_socket, _buffer.data, LOBBY_MEMBER_DATA_REPLY, _own_id,
		           hash(m->member_data.begin(), m->member_data.size()), sender);
		break;
	}
	case LOBBY_MEMBER_DATA_REPLY: {
		unsigned long long id = 0, h = 0;
		unpack<unsigned long long>(in, id);
		unpack<unsigned long long>(in, h);
		if (in.error)
			return;
		// Runs on the host and on members alike, because each spreads its own data. silent_time
		// counts up only on the host.
		Member* m = lookup_member(id);
		if (m && m->address == sender) {
			m->acked_member_data_hash = h;
			m->silent_time = 0.0f;
		}
		break;
	}
	default: break;
	}
}

}  // namespace kelvaron
