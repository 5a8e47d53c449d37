// The game session's peers: making and destroying the session, the host role,
// joining and leaving, the published peer list, pre-session data and broken
// connections.

#include "application/network/game_session.h"

#include "application/network/encoded_updates.h"
#include "application/network/field_codec.h"
#include "application/network/game_object_interpolation.h"
#include "application/network/message_type.h"
#include "application/network/network_config.h"
#include "application/network/network_log.h"
#include "application/network/unit_synchronizer.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/utility/priority_data_queue.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

namespace game_session_internal {

// The process-wide generator of session ids, seeded on first use.
Random& session_id_random()
{
	static Random random(random_seed());
	return random;
}

}  // namespace game_session_internal

// Runs on across sessions: shutdown does not reset it. SortableId compares these numbers to order
// objects by age, so only their relative order matters.
uint32_t GameSession::GameObject::creation_counter = 0;

// A new object takes the next creation number here; a copy made of it keeps the number it was
// copied from.
GameSession::GameObject::GameObject()
    : creation_order(creation_counter++), type(0), owner(0), size(0), copy_may_be_current(true),
      interpolation_active(false), migration_counter(0), data(nullptr), version(0), last_update_packet(NO_UPDATE_PACKET),
      interpolation(nullptr)
{
	memset(last_field_change, 0, sizeof(last_field_change));
}

// The session comes from the default allocator, so it has to go back through destroy(), which
// returns it to the same one.
IGameSession* IGameSession::make(IConnection& connection, JobManager& jobs, const NetworkConfig* config, PeerId self)
{
	return memory_globals::default_allocator().make_new<GameSession>(connection, jobs, config, self);
}

void IGameSession::destroy(IGameSession* session)
{
	// Null is accepted and does nothing.
	if (session)
		memory_globals::default_allocator().make_delete(session);
}

// _object_layout starts at 1 and _pointers_layout at 0. Because they differ, server_object() looks
// objects up by id until the pointer table has been filled for the current layout.
GameSession::GameSession(IConnection& connection, JobManager& jobs, const NetworkConfig* config, PeerId self)
    : _connection(connection), _config(config), _self(self),
      _allocator("game_session", memory_globals::default_allocator(), true),
      _game_objects_allocator("game_session_objects", memory_globals::default_allocator(), true), _alive(true),
      _lag_compensation(0.015f), _game_session_host(0), _peers(_allocator), _game_id_prefix(0),
      _receive_message_stack(_allocator), _game_object_action_stack(_allocator), _game_objects(_allocator),
      _old_game_object_types(_allocator), _active_interpolations(_allocator), _num_server_objects(0),
      _object_to_server_index(_allocator), _object_layout(1), _pointers_layout(0),
      _encoded_updates(_allocator.make_new<EncodedUpdates>(_allocator, MAX_GAME_OBJECTS_PER_PEER)),
      _job_manager(jobs), _server_object_update_job("server_object_update"),
      _unit_synchronizer(nullptr), _synchronizers(_allocator),
      _game_object_type_bits(0),
      _running_game_object_bytes(0), _running_rpc_bytes(0), _frame_game_object_bytes(0), _frame_rpc_bytes(0),
      _upload_object_stats(_allocator, 1.0f), _upload_object_type_stats(_allocator, 1.0f),
      _upload_message_type_stats(_allocator, 1.0f), _upload_rpc_stats(_allocator, 1.0f),
      _download_object_stats(_allocator, 1.0f), _download_object_type_stats(_allocator, 1.0f),
      _download_message_type_stats(_allocator, 1.0f), _download_rpc_stats(_allocator, 1.0f), _stats_peer(0),
      _num_bad_peer_connections(0), _time(0.0f), _session_id(0), _gameobject_kbps(0.2f), _rpc_kbps(0.2f),
      _disconnect_from_host_requested(false), _pre_session(_allocator), _claim_waiting(false)
{
	memset(&_send_buffer, 0, sizeof(_send_buffer));
	memset(_server_objects, 0, sizeof(_server_objects));
	memset(_server_object_pointers, 0, sizeof(_server_object_pointers));
	memset(_bad_peer_connections, 0, sizeof(_bad_peer_connections));
	_go_postfix_generator.fill();
	_go_prefix_generator.fill();
	const unsigned types = _config ? _config->objects.size() : 0;
	// The width must hold the largest type index, not the number of types: with 5 types it is
	// worked out for 4. No types, or no configuration, gives 0 bits, since types - 1 would wrap
	// around.
	_game_object_type_bits = types > 0 ? bits_to_store_unsigned(types - 1) : 0;
	timer::delta(_timer);
	_server_object_update_job.set_kernel(&GameSession::update_server_objects_kernel);
	_unit_synchronizer = _allocator.make_new<UnitSynchronizer>(*this, 0);
	// _synchronizers holds plain pointers; the destructor deletes the synchronizer through
	// _unit_synchronizer.
	_synchronizers.push_back(_unit_synchronizer);
	// Done last, because from here on the connection may call the UnreliableSource operations,
	// which need the tables set up above.
	_connection.set_unreliable_source(this);
}

// shutdown() does nothing if the session was already shut down, so destroying it after an explicit
// shutdown frees nothing twice. The synchronizer list is emptied before the object it points to is
// deleted.
GameSession::~GameSession()
{
	shutdown();
	_pre_session.clear();
	_synchronizers.clear();
	_allocator.make_delete(_unit_synchronizer);
	_allocator.make_delete(_encoded_updates);
}

IUnitSynchronizer* GameSession::unit_synchronizer() { return _unit_synchronizer; }

// --- Lookups ---

GameSession::Peer* GameSession::find_peer(PeerId id)
{
	// A linear search, over 63 entries at most on a host. The pointer returned points into _peers,
	// so it must not be kept across an insertion, removal or swap there.
	for (Peer& p : _peers)
		if (p.id == id)
			return &p;
	return nullptr;
}

const GameSession::Peer* GameSession::find_peer(PeerId id) const
{
	for (const Peer& p : _peers)
		if (p.id == id)
			return &p;
	return nullptr;
}

PeerId GameSession::peer(unsigned index)
{
	KV_ASSERT_TEXT(index < _peers.size(), "index < _peers.size()", "Peer index %u out of range", index);
	// The range is tested again after the assertion, and an index past the end gives 0, the value
	// that also stands for "no host".
	return index < _peers.size() ? _peers[index].id : 0;
}

bool GameSession::warn(PeerId peer, PeerFault fault)
{
	// The level is tested first, so a fault met while warnings are off does not use up the one
	// warning that peer and kind are allowed.
	return network_log(NETWORK_LOG_WARNINGS) && _warned.first(peer, fault);
}

sender_rules::Receiver GameSession::receiver() const
{
	// Without a configuration the session counts as peer to peer, as it does in may_talk_to() and
	// apply_peer_list().
	return sender_rules::Receiver{_config ? _config->network_type : static_cast<uint32_t>(PEER_TO_PEER), _self,
	                              _game_session_host};
}

bool GameSession::may_talk_to(PeerId id) const
{
	if (id == _self)
		return false;
	if (!_config || _config->network_type == PEER_TO_PEER)
		return true;
	// In the other network types the host talks to everyone and everyone else to the host alone.
	return is_game_session_host() || id == _game_session_host;
}

bool GameSession::in_sync_phase(PeerId id)
{
	const Peer* p = find_peer(id);
	return p && p->sync_phase;
}

unsigned GameSession::wants_to_leave(PeerId* out, unsigned max)
{
	unsigned n = 0;
	// Ids beyond max are left out, but the flags are not cleared here, so a later call still finds
	// them.
	for (const Peer& p : _peers)
		if (p.wants_to_leave && n < max)
			out[n++] = p.id;
	return n;
}

void GameSession::endpoint_garbage_collect(HashSet<PeerId>& used) const
{
	for (const Peer& p : _peers)
		used.insert(p.id);
}

unsigned GameSession::free_prefixes(unsigned* out, unsigned max) const
{
	unsigned n = 0;
	// Reads the pool in place; nothing is taken from it.
	for (; n < _go_prefix_generator.size() && n < max; ++n)
		out[n] = _go_prefix_generator.at(n);
	return n;
}

// Peer has no destructor and is copied with its raw pointers, so this must run before an entry
// leaves _peers. The pointers are nulled, so a second call does nothing. The copies and the RPC
// queue come from different allocators and go back each to its own.
void GameSession::free_peer(Peer& p)
{
	if (p.object_copies)
		_game_objects_allocator.deallocate(p.object_copies);
	if (p.copy_rests)
		_game_objects_allocator.deallocate(p.copy_rests);
	p.object_copies = nullptr;
	p.copy_rests = nullptr;
	if (p.unreliable_rpc_queue)
		_allocator.make_delete(p.unreliable_rpc_queue);
	p.unreliable_rpc_queue = nullptr;
}

// --- The host ---

void GameSession::make_game_session_host()
{
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "make_game_session_host()");
	KV_ASSERT_TEXT(!_game_session_host, "!_game_session_host", "make_game_session_host called twice");
	KV_ASSERT_TEXT(_peers.empty(), "_peers.empty()", "make_game_session_host with existing peers");
	// Checked again after the assertions, so that a second call leaves the running session, its id
	// and its prefixes alone.
	if (_game_session_host || !_peers.empty())
		return;
	Random& r = game_session_internal::session_id_random();
	// The id is kept to the 16 bits sync_peers() sends. Zero is drawn again because shutdown()
	// sets 0 for no session.
	do {
		_session_id = r.next() & 0xFFFFu;
	} while (_session_id == 0);
	_game_id_prefix = _go_prefix_generator.pop();
	_game_session_host = _self;
	// The host lists itself first, as receivers take entry 0 of a peer list for the host. Its own
	// entry gets no object copies.
	Peer self;
	self.id = _self;
	self.game_id_prefix = _game_id_prefix;
	_peers.push_back(self);
	// A shut-down session hosting again serves the connection again.
	if (!_alive)
		_connection.set_unreliable_source(this);
	_alive = true;
}

void GameSession::add_peer(PeerId id)
{
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "add_peer(%llx)", static_cast<unsigned long long>(id));
	KV_ASSERT_TEXT(_game_session_host == _self, "_game_session_host == _self", "Only game session host can add peers");
	if (_game_session_host != _self)
		return;
	if (id == _self) {
		if (network_log(NETWORK_LOG_MESSAGES))
			logging::info("GameSession", "    adding self");
		return;
	}
	KV_ASSERT_TEXT(!exists(id), "!exists(peer_id)", "Adding same peer %llx twice", static_cast<unsigned long long>(id));
	if (exists(id))
		return;
	KV_ASSERT_TEXT(_peers.size() + 1 < MAX_PEERS, "_peers.size() < MAX_PEERS", "");
	// Counting the new one there may be 63 peers at most, the largest number the 6-bit count in
	// sync_peers() can carry. With 62 listed another is taken; with 63 it is refused.
	if (_peers.size() + 1 >= MAX_PEERS || _go_prefix_generator.empty())
		return;
	Peer p;
	p.id = id;
	p.game_id_prefix = _go_prefix_generator.pop();
	// The list stores p by value, so the copy arrays are made first and their pointers go in with
	// it.
	make_object_copies(p);
	_peers.push_back(p);
	// Sent after the push, since sync_peers() writes only to listed peers. The newcomer is thus
	// sent the list that names it before its objects are created.
	sync_peers();
	create_game_objects_on_peer(id);
	announce_moved_objects(id);
}

// Sends the whole list, not the change; apply_peer_list() on the other side works out who came and
// went. The fields and their widths must match what receive_peers() reads.
void GameSession::sync_peers()
{
	NetworkBitStream nbs(_send_buffer.data, Datagram::MTU);
	pack<unsigned char>(nbs, PEERS_PACKET);
	pack_bits(nbs, _session_id & 0xFFFFu, 16);
	pack_bits(nbs, _peers.size(), 6);
	// The type, session id and count take 30 bits, padded to 4 bytes. Each peer adds 8 bytes of id
	// and 6 prefix bits padded to one byte, so a full list of 63 takes 4 + 63 * 9 = 571 bytes.
	pack_complete_byte(nbs);
	for (const Peer& p : _peers) {
		pack<unsigned long long>(nbs, p.id);
		pack_bits(nbs, p.game_id_prefix, 6);
		pack_complete_byte(nbs);
	}
	for (const Peer& p : _peers)
		if (p.id != _self)
			send_reliable(p.id, _send_buffer.data, size(nbs), OTHER);
}

void GameSession::remove_peer(PeerId id, Callback32& game_object_action)
{
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "remove_peer(%llx)", static_cast<unsigned long long>(id));
	KV_ASSERT_TEXT(_game_session_host == _self, "_game_session_host == _self", "Only game session host can remove peers");
	if (_game_session_host != _self)
		return;
	Peer* p = find_peer(id);
	KV_ASSERT_TEXT(p, "p", "");
	if (!p || id == _self)
		return;
	// Pushed only after the early returns, so it is matched by the pop at the end. The caller's
	// callback is thus on top of the stack while the peer's objects are removed.
	_game_object_action_stack.push_back(game_object_action);
	// Given back while p is still valid: the erase below ends that, and the code after it uses the
	// id alone. The prefix joins the end of the pool, so the other free ones are given out first.
	_go_prefix_generator.push(p->game_id_prefix);
	free_peer(*p);
	_peers.erase(p);
	remove_objects_owned_by(id);
	// Drops reports by or about the peer by moving the last one into the gap. The index stays put
	// then, as the moved report is still to be checked: with 4 reports and a match at 1, report 3
	// moves to 1, the count becomes 3 and 1 is looked at again.
	for (unsigned i = 0; i < _num_bad_peer_connections;) {
		const BadPeerConnection& b = _bad_peer_connections[i];
		if (b.reporter == id || b.other == id)
			_bad_peer_connections[i] = _bad_peer_connections[--_num_bad_peer_connections];
		else
			++i;
	}
	// The peer is off the list already, so sync_peers() below does not reach it; it is told
	// separately.
	const unsigned char kicked = KICKED_OUT_PACKET;
	send_reliable(id, &kicked, 1, OTHER);
	sync_peers();
	_game_object_action_stack.pop_back();
}

void GameSession::shutdown_game_session_host()
{
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "shutdown_game_session_host()");
	KV_ASSERT_TEXT(_game_session_host == _self, "_game_session_host == _self",
	               "Only game session host can shutdown game session");
	if (_game_session_host != _self)
		return;
	const unsigned char message = SHUTDOWN_GAME_SESSION_PACKET;
	// Sent before shutdown(), which empties the peer list this loop walks.
	for (const Peer& p : _peers)
		if (p.id != _self)
			send_reliable(p.id, &message, 1, OTHER);
	shutdown();
}

// Only asks: the session here stays as it is. Without a host, or on the host itself, nothing is
// sent.
void GameSession::leave()
{
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "leave()");
	if (!_game_session_host || is_game_session_host())
		return;
	const unsigned char message = LEAVE_PACKET;
	send_reliable(_game_session_host, &message, 1, OTHER);
}

// Takes the host role over locally, then announces it with a peer list. The former host stays
// listed; removing it is a separate step.
void GameSession::migrate_game_session_host()
{
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "migrate_game_session_host(%llx)", static_cast<unsigned long long>(_self));
	Peer* me = find_peer(_self);
	KV_ASSERT_TEXT(me, "me", "Cannot find self amongst peers.");
	if (!me)
		return;
	_game_session_host = _self;
	// The pool keeps exactly the prefixes no listed peer uses, in pool order.
	unsigned kept[MAX_PEERS];
	unsigned n = 0;
	// On a peer that never handed out prefixes the pool still holds all 64, including those in
	// use. With peers on 0, 2 and 3, the pool becomes 1, 4, 5 and so on up to 63.
	while (!_go_prefix_generator.empty()) {
		const unsigned prefix = _go_prefix_generator.pop();
		bool used = false;
		for (const Peer& p : _peers)
			used = used || p.game_id_prefix == prefix;
		if (!used)
			kept[n++] = prefix;
	}
	for (unsigned i = 0; i < n; ++i)
		_go_prefix_generator.push(kept[i]);
	// Puts this peer at the head: decide_peer_list() refuses a list not headed by its sender, and
	// apply_peer_list() makes entry 0 the host.
	std::swap(*me, _peers[0]);
	sync_peers();
}

bool GameSession::host_error()
{
	// The host has no host to lose, and neither has a peer outside a session.
	if (is_game_session_host() || !_game_session_host)
		return false;
	return _connection.is_broken(_game_session_host);
}

void GameSession::receive_peers(PeerId remote, NetworkBitStream& ns)
{
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "-> peers()");
	ReceivedPeerList list;
	list.sender = remote;
	list.session_id = unpack_bits(ns, 16);
	// Six bits give 63 at most, so whatever a sender writes, the loop stays within the 64 entries
	// of ids and prefixes.
	list.n = unpack_bits(ns, 6);
	unpack_complete_byte(ns);
	for (unsigned i = 0; i < list.n; ++i) {
		unsigned long long read_id = 0;
		unpack<unsigned long long>(ns, read_id);
		list.ids[i] = read_id;
		list.prefixes[i] = unpack_bits(ns, 6);
		unpack_complete_byte(ns);
	}
	// A message that ended early shows only here. Until now the values went only into the local
	// list, so the session is unchanged.
	if (ns.error)
		return;
	decide_peer_list(list);
}

// Sorts a list into taken, dropped or kept waiting by the sender rules. It also serves
// take_waiting_claim(), so a claim that waited is judged afresh against the session as it is then.
void GameSession::decide_peer_list(const ReceivedPeerList& list)
{
	const PeerId remote = list.sender;
	sender_rules::Receiver r = receiver();
	r.host_connected = _game_session_host != 0 && !is_game_session_host() && !_connection.is_broken(_game_session_host);
	PeerId twice = 0;
	switch (sender_rules::check_peer_list(r, remote, exists(remote), list.ids, list.n, &twice)) {
	case sender_rules::TAKEN: break;
	case sender_rules::AT_THE_HOST: return;
	case sender_rules::EMPTY:
		if (warn(remote, FAULT_PEER_LIST_EMPTY))
			logging::info("GameSession", "Ignoring empty peer list from %llx", static_cast<unsigned long long>(remote));
		return;
	case sender_rules::NAMES_A_PEER_TWICE:
		if (warn(remote, FAULT_PEER_LIST_TWICE))
			logging::info("GameSession", "Ignoring peer list from %llx that names %llx twice",
			              static_cast<unsigned long long>(remote), static_cast<unsigned long long>(twice));
		return;
	case sender_rules::NOT_HEADED_BY_ITS_SENDER:
		if (warn(remote, FAULT_PEER_LIST_HEAD))
			logging::info("GameSession", "Ignoring peer list from %llx headed by %llx",
			              static_cast<unsigned long long>(remote), static_cast<unsigned long long>(list.ids[0]));
		return;
	case sender_rules::FROM_A_STRANGER:
		if (warn(remote, FAULT_PEER_LIST_STRANGER))
			logging::info("GameSession", "Ignoring peer list from %llx, which is not in the session",
			              static_cast<unsigned long long>(remote));
		return;
	case sender_rules::CLAIMS_A_CONNECTED_HOST:
		// Peers notice a silent host at slightly different times: a member
		// that took over first is followed once this peer notices too.
		if (warn(remote, FAULT_PEER_LIST_CLAIM))
			logging::info("GameSession",
			              "Peer list from %llx makes it the host while host %llx is connected; it waits until the "
			              "connection to %llx breaks",
			              static_cast<unsigned long long>(remote), static_cast<unsigned long long>(_game_session_host),
			              static_cast<unsigned long long>(_game_session_host));
		// One claim is kept; a newer one replaces it.
		_waiting_claim = list;
		_claim_waiting = true;
		return;
	}
	// The host's word, or a takeover, settles any claim that waited.
	_claim_waiting = false;
	apply_peer_list(list);
}

void GameSession::take_waiting_claim()
{
	if (!_claim_waiting)
		return;
	// A claimant that left the list since is no member to follow, and a peer
	// that took the host role itself follows nobody.
	if (is_game_session_host() || !exists(_waiting_claim.sender) || _connection.is_broken(_waiting_claim.sender)) {
		_claim_waiting = false;
		return;
	}
	// The host is still connected, so the claim goes on waiting for a later call.
	if (!_game_session_host || !_connection.is_broken(_game_session_host))
		return;
	_claim_waiting = false;
	// decide_peer_list() takes a reference and may write _waiting_claim itself, so it is given a
	// copy. The flag is cleared first so that it can be set again.
	const ReceivedPeerList list = _waiting_claim;
	decide_peer_list(list);
}

// Turns _peers into the received list, in its order. From A, B, C and a list C, D: C is swapped to
// the front giving C, B, A; D is inserted at 1 giving C, D, B, A; then A and B are cut from the
// end. A peer that stays keeps its entry with its object copies, and only its prefix is refreshed.
void GameSession::apply_peer_list(const ReceivedPeerList& list)
{
	const unsigned n = list.n;
	_session_id = list.session_id;
	PeerId added[MAX_PEERS];
	unsigned num_added = 0;
	const bool p2p = !_config || _config->network_type == PEER_TO_PEER;
	for (unsigned i = 0; i < n; ++i) {
		const PeerId id = list.ids[i];
		if (id == _self)
			_game_id_prefix = list.prefixes[i];
		// The size stands for "not found". Slots before i hold the ids already placed and the list
		// names nobody twice, so a match lies at i or later and the swap disturbs no placed entry.
		unsigned at = _peers.size();
		for (unsigned k = 0; k < _peers.size(); ++k)
			if (_peers[k].id == id)
				at = k;
		if (at < _peers.size()) {
			std::swap(_peers[at], _peers[i]);
			_peers[i].game_id_prefix = list.prefixes[i];
			continue;
		}
		if (network_log(NETWORK_LOG_MESSAGES))
			logging::info("GameSession", "    added %llx", static_cast<unsigned long long>(id));
		if (p2p && id != _self)
			_connection.ensure_endpoint(id);
		Peer p;
		p.id = id;
		p.game_id_prefix = list.prefixes[i];
		p.sync_phase = may_talk_to(id);
		if (id != _self)
			make_object_copies(p);
		// The host of the list is known before may_talk_to is asked about the others.
		if (i == 0)
			_game_session_host = id;
		p.sync_phase = may_talk_to(id);
		// Pushes the entries not yet matched one place back, so the leftovers gather behind the
		// first n.
		_peers.insert(_peers.begin() + i, p);
		if (id != _self)
			create_game_objects_on_peer(id);
		added[num_added++] = id;
	}
	while (_peers.size() > n) {
		Peer& gone = _peers[_peers.size() - 1];
		// Copied out because the entry is gone after pop_back(), while its objects are still to be
		// removed by id.
		const PeerId id = gone.id;
		if (network_log(NETWORK_LOG_MESSAGES))
			logging::info("GameSession", "    removed %llx", static_cast<unsigned long long>(id));
		free_peer(gone);
		_peers.pop_back();
		remove_objects_owned_by(id);
	}
	_game_session_host = n > 0 ? _peers[0].id : 0;
	// Stored messages run only now, with the full list and its host in place, because they go
	// through receive_callback() like live ones. The ids come from a local array, so the loop does
	// not depend on _peers staying as it is.
	if (p2p)
		for (unsigned i = 0; i < num_added; ++i)
			process_pre_session_data(added[i]);
}

void GameSession::disconnect_from_host()
{
	// Read first, since shutdown() sets it to 0. The events come before shutdown() too, while the
	// objects and their data still exist.
	const PeerId host = _game_session_host;
	raise(0, GAME_SESSION_DISCONNECT, host);
	Vector<SortableId> ids(_allocator);
	for (auto& entry : _game_objects)
		ids.push_back(SortableId{entry.second.creation_order, entry.first});
	// Newest first: creation numbers 3, 7 and 5 are handled as 7, 5, 3.
	std::sort(ids.begin(), ids.end());
	for (const SortableId& s : ids) {
		// Looked up again by id, so an object that went away since the ids were gathered is
		// skipped. This peer's own objects raise no event.
		GameObject* go = find_object(s.id);
		if (!go || go->owner == _self)
			continue;
		raise(s.id, GAME_OBJECT_DESTROYED, go->owner);
	}
	shutdown();
}

void GameSession::shutdown()
{
	if (!_alive)
		return;
	// Set at once, so that a nested or repeated call returns above. make_game_session_host() sets
	// it again.
	_alive = false;
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "shutdown()");
	// Comes before the freeing below, as the source operations work on the peers and objects that
	// are about to go.
	_connection.set_unreliable_source(nullptr);
	for (auto& entry : _game_objects) {
		if (entry.second.data)
			_game_objects_allocator.deallocate(entry.second.data);
		if (entry.second.interpolation)
			_game_objects_allocator.make_delete(entry.second.interpolation);
	}
	// Must come before _peers.clear(), which would lose the only pointers to the copies and
	// queues.
	for (Peer& p : _peers)
		free_peer(p);
	_session_id = 0;
	_game_session_host = 0;
	_game_id_prefix = 0;
	_peers.clear();
	_game_objects.clear();
	object_layout_changed();
	_old_game_object_types.clear();
	_active_interpolations.clear();
	_num_server_objects = 0;
	object_layout_changed();
	_object_to_server_index.clear();
	_num_bad_peer_connections = 0;
	_claim_waiting = false;
	// No object or peer is left to hold an id, so both pools start full again.
	_go_postfix_generator.fill();
	_go_prefix_generator.fill();
}

void GameSession::sync_phase_update(float)
{
	for (unsigned i = 0; i < _peers.size(); ++i) {
		Peer& p = _peers[i];
		if (p.id == _self || !p.sync_phase || !p.object_copies)
			continue;
		bool done = true;
		// A copy counts once its creation has begun; CREATING is enough. With no server objects
		// the peer is done at once.
		for (unsigned k = 0; k < _num_server_objects && done; ++k)
			done = p.object_copies[k].create_status != CreateStatus::NOT_CREATED;
		if (!done)
			continue;
		// Cleared before the event, so the event is raised once for each sync phase.
		p.sync_phase = false;
		raise(0, GAME_OBJECT_SYNC_DONE, p.id);
	}
}

// --- Pre-session data ---

void GameSession::store_pre_session_data(PeerId remote, unsigned pid, const char* begin, const char* end)
{
	const unsigned length = static_cast<unsigned>(end - begin);
	const unsigned capacity = _config ? _config->reliable_receive_buffer_size : 0;
	if (!_pre_session.store(remote, pid, begin, length, capacity, _time)) {
		logging::warning("GameSession",
		                 "store_pre_session_data failure for peer '%llx'. unable to pack %u bytes into capacity %u.",
		                 static_cast<unsigned long long>(remote), length + PreSessionStore::MESSAGE_OVERHEAD, capacity);
		// The message could not be kept, so the connection is given up rather than carried on with
		// a message missing.
		_connection.set_broken(remote);
	}
}

void GameSession::process_pre_session_data(PeerId id)
{
	_pre_session.take(id, [&](unsigned pid, char* data, unsigned size) {
		// The messages pass as if just received, with a delay of 0. One of them may shut the
		// session down, and the lambda then answers false.
		receive_callback(id, pid, data, size, 0.0f);
		return _alive;
	});
}

void GameSession::check_and_drop_pre_session_data()
{
	PeerId id = 0;
	if (_pre_session.drop_expired(_time, id) && network_log(NETWORK_LOG_WARNINGS))
		logging::info("GameSession", "Dropping pre-session data of %llx", static_cast<unsigned long long>(id));
}

// --- Broken connections ---

void GameSession::check_peer_connections()
{
	if (_config && _config->network_type == CLIENT_SERVER)
		return;
	for (Peer& p : _peers) {
		// A lost host is left out, as it could not receive the report; host_error() tells of that
		// case.
		if (p.id == _self || p.id == _game_session_host || !_connection.is_broken(p.id))
			continue;
		// A peer that stays broken is reported again only after more than 5 seconds: reported at
		// 7.0, it is next reported once the clock has passed 12.0.
		if (_time - p.reported_peer_error_time <= PEER_CONNECTION_REPORT_INTERVAL)
			continue;
		p.reported_peer_error_time = _time;
		// One type byte and the 8-byte id of the peer that cannot be reached.
		char message[9];
		NetworkStream out(message, sizeof(message));
		pack<unsigned char>(out, PEER_CONNECTION_ERROR_PACKET);
		pack<unsigned long long>(out, p.id);
		send_reliable(_game_session_host, message, sizeof(message), OTHER);
	}
}

void GameSession::receive_peer_connection_error(PeerId remote, NetworkBitStream& ns)
{
	unsigned long long other = 0;
	unpack<unsigned long long>(ns, other);
	// Only the host gathers reports, and both peers must still be in the session.
	if (ns.error || !is_game_session_host() || !exists(remote) || !exists(other))
		return;
	// A repeated report is dropped and the first one's time kept; otherwise the repeats would keep
	// restarting the decision delay. A about B and B about A are two separate reports.
	for (unsigned i = 0; i < _num_bad_peer_connections; ++i)
		if (_bad_peer_connections[i].reporter == remote && _bad_peer_connections[i].other == other)
			return;
	if (_num_bad_peer_connections == MAX_BAD_PEER_CONNECTIONS)
		return;
	_bad_peer_connections[_num_bad_peer_connections++] = BadPeerConnection{remote, other, _time};
}

unsigned GameSession::broken_connections(PeerId* out, unsigned max)
{
	unsigned count = 0;
	for (const Peer& p : _peers) {
		// Stops before writing past the caller's array.
		if (count == max)
			return count;
		if (may_talk_to(p.id) && _connection.is_broken(p.id))
			out[count++] = p.id;
	}
	// The peers this one cannot reach itself come first; the reports of others add one more at
	// most.
	return broken_peer_connections(out, max, count);
}

unsigned GameSession::broken_peer_connections(PeerId* out, unsigned max, unsigned count)
{
	if (count == max || _num_bad_peer_connections == 0)
		return count;
	// Gives other reports 5 seconds to arrive, since a single one cannot show which end is at
	// fault.
	if (_time - _bad_peer_connections[0].time < BROKEN_PEER_DECISION_DELAY)
		return count;
	const PeerId a = _bad_peer_connections[0].reporter;
	const PeerId b = _bad_peer_connections[0].other;
	float score_a = 0.0f, score_b = 0.0f;
	// Decides between the two peers of the first report by how often each appears in all of them;
	// reporting weighs slightly more than being reported. If A and C both report B, A has 1.1 and
	// B 2.0, so B is named. If only A reports B, it is 1.1 to 1.0 and A is named. If each reports
	// the other, both have 2.1 and the first reporter is named.
	for (unsigned i = 0; i < _num_bad_peer_connections; ++i) {
		const BadPeerConnection& r = _bad_peer_connections[i];
		score_a += (r.reporter == a ? 1.1f : 0.0f) + (r.other == a ? 1.0f : 0.0f);
		score_b += (r.reporter == b ? 1.1f : 0.0f) + (r.other == b ? 1.0f : 0.0f);
	}
	out[count++] = score_a >= score_b ? a : b;
	return count;
}

// Not supported by this session: the call logs an error, leaves the state alone and does not run
// the callback.
void GameSession::rewind(Callback32&) { logging::error("GameSession", "No rewind in standard GameSession."); }

}  // namespace kelvaron
