// The messages of recorded datagrams, applied to the replay state: what the
// recorded peer sent writes its objects directly, what it received feeds the
// objects' interpolations as the live session does.

#include "application/network/replay/replay_parsers.h"

#include "application/network/datagram_header.h"
#include "application/network/field_codec.h"
#include "application/network/field_comparison.h"
#include "application/network/game_object_interpolation.h"
#include "application/network/i_game_session.h"
#include "application/network/i_synchronizer.h"
#include "application/network/message_type.h"
#include "application/network/network_config.h"
#include "application/network/sender_rules.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/network_bit_stream.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

namespace packet_parser_internal {

constexpr unsigned NO_GAME_OBJECT_DATA = 0;
// The one-bit flag of a MIGRATE message. With this value a type, a version and the full field data
// follow the counter. Without it the message ends at the counter, so the object has to be held
// already.
constexpr unsigned COMPLETE_GAME_OBJECT = 1;
// Marks an object that has taken no received UPDATE since it was created or replaced whole. The
// age test is then passed over, so the first UPDATE is not compared with a packet id that means
// nothing.
constexpr PacketId UPDATE_PACKET_NOT_SET = 0xFFFFFFFFu;
// Bits of the count and of each peer's prefix in a PEERS message.
constexpr unsigned PEER_COUNT_BITS = 6;
constexpr unsigned PEER_PREFIX_BITS = 6;
// Fields read from an UPDATE up to this size are held on the stack before they are applied.
constexpr unsigned FIELD_BUFFER_BYTES = 256;
// The width of the variable-length numbers of a PONG item.
constexpr unsigned MB32_BITS = 32;

}  // namespace packet_parser_internal

using namespace packet_parser_internal;

// Seeds each interpolated field with the value now in go.data, so go.data has to be filled first.
// create_game_object calls it after unpacking, migrate after the recorded peer's own writes have
// settled there. An object without an interpolation is left as it is.
void set_starting_interpolations(const NetworkConfig& nc, const GameObjectConfig& goc, ReplayState::GameObject& go,
                                 float time)
{
	if (!go.interpolation)
		return;
	for (unsigned i = 0; i < goc.fields.size(); ++i)
		if (field_parameter(nc, goc, i).interpolated)
			go.interpolation->add_sample(i, time, go.data + field_offset(nc, goc, i));
}

// Reads past an item without acting on it. Items carry no common length, so the widths read here
// have to match what the sender packed, or the next type byte would be taken from the middle of an
// item. An unlisted type consumes nothing.
void skip_connection_item(unsigned char type, NetworkBitStream& stream)
{
	unsigned short v = 0;
	switch (type) {
	case PING_ITEM:
	case NACK_ITEM: unpack<unsigned short>(stream, v); break;
	case PONG_ITEM:
		unpack_mb32(stream, MB32_BITS);
		unpack_mb32(stream, MB32_BITS);
		unpack_complete_byte(stream);
		unpack<unsigned short>(stream, v);
		unpack<unsigned short>(stream, v);
		break;
	case RESEND_ITEM:
		unpack<unsigned short>(stream, v);
		unpack<unsigned short>(stream, v);
		break;
	case RESEND_BUFFER_ITEM: {
		unsigned short length = 0;
		unpack<unsigned short>(stream, v);
		unpack<unsigned short>(stream, length);
		// The length comes out of the datagram, so it is compared with the bytes left before the
		// pointer moves. With 10 bytes left, a length of 12 sets the error and leaves p where it
		// was.
		if (stream.error || capacity_left(stream) < length)
			stream.error = 1;
		else
			stream.p += length;
		break;
	}
	default: break;
	}
}

// The type width is what the largest type index needs: 5 configured types give a largest index of
// 4, which takes 3 bits. With no types configured the width is 0, because size() - 1 would wrap
// around. The connection starts as null, and until one is set connection items are skipped.
PacketParser::PacketParser(Allocator& a, ReplayState& state, const NetworkConfig& nc, PeerId recorded_peer,
                           ISynchronizer& synchronizer)
    : _allocator(a), _state(state), _config(nc), _synchronizer(synchronizer), _connection(nullptr),
      _game_object_type_bits(nc.objects.size() > 0 ? bits_to_store_unsigned(nc.objects.size() - 1) : 0),
      _peer_id(recorded_peer), _lag_compensation(0.015f), _fault(nullptr)
{
}

// Keeps the first fault, since later ones may be mere consequences of it. Once it is set,
// parse_contents stops reading, also in the runs it was called from.
void PacketParser::set_fault(const char* text)
{
	if (!_fault)
		_fault = text;
}

void PacketParser::parse_send_packet(PeerId to, const char* data, unsigned size, IParseEventHandler& h)
{
	ReplayPeerState* ps = _state._peer_state.get(to, nullptr);
	// The endpoint chunk comes before a peer's first datagram; without it the
	// datagram has no connection to belong to.
	if (!ps || size == 0)
		return;
	NetworkBitStream ns(const_cast<char*>(data), size);
	unsigned char first = 0;
	unpack<unsigned char>(ns, first);
	if (first == REQUEST_SESSION_ID || first == ACKNOWLEDGE_SESSION_ID) {
		unsigned char session = 0;
		unpack<unsigned char>(ns, session);
		if (ns.error) {
			set_fault("Premature packet ending.");
			return;
		}
		// The first session packet settles the id. Repeated handshakes leave it alone, and either
		// way the packet holds no messages to parse.
		if (ps->_session_id == ReplayPeerState::NO_SESSION_ID)
			ps->_session_id = session;
		return;
	}
	if (ps->_session_id == ReplayPeerState::NO_SESSION_ID) {
		set_fault("Sent message out of session.");
		return;
	}
	if (size < DatagramHeader::BYTES) {
		set_fault("Premature packet ending.");
		return;
	}
	// The packets sent so far: an acknowledgement from the peer beyond them
	// was one the live endpoint refused.
	DatagramHeader header;
	NetworkBitStream hs(const_cast<char*>(data), DatagramHeader::BYTES);
	unpack_header(hs, header);
	const PacketId packet = expand(header.packet, ps->_sent);
	// A datagram recorded out of order must not move the count back. With _sent at 10, packet 12
	// raises it to 13, while packet 8 would give 9 and is ignored.
	if (wrap_cmp(packet + 1, ps->_sent) > 0)
		ps->_sent = packet + 1;
	// Packet id and latency are passed as zero because they are used just for received data: the
	// age test of an UPDATE, sample times and the pre-session store.
	parse_contents(true, 0, 0.0f, to, data + DatagramHeader::BYTES, size - DatagramHeader::BYTES, h);
}

sender_rules::Receiver PacketParser::receiver() const
{
	return sender_rules::Receiver{_config.network_type, _peer_id, _state._peers.empty() ? 0 : _state._peers[0]};
}

unsigned PacketParser::peer_prefix(PeerId peer) const
{
	for (unsigned i = 0; i < _state._peers.size(); ++i)
		if (_state._peers[i] == peer)
			return _state._peer_prefixes[i];
	// No prefix of a peer is this large: the id of a sender outside the list
	// is nobody's.
	return ~0u;
}

bool PacketParser::in_peer_list(PeerId peer) const
{
	for (PeerId p : _state._peers)
		if (p == peer)
			return true;
	return false;
}

// Reads one run of messages, which may be the reliable or unreliable part of a datagram, a section
// taken from the receive buffer, or a message kept from before the session. Messages have no
// length in front, so one that cannot be read to its end also ends the run. It is re-entered
// through parse_peers, which replays kept messages while the outer run is still in progress.
void PacketParser::parse_contents(bool sent, unsigned packet_id, float latency, PeerId peer, const char* data,
                                  unsigned size, IParseEventHandler& h)
{
	NetworkBitStream ns(const_cast<char*>(data), size);
	From from{sent, peer, sent || in_peer_list(peer)};
	// As the live session: what a sender outside the peer list sends is kept
	// to read once a list names it, decided once for the whole run.
	const bool pre_session = !sent && sender_rules::keeps_pre_session(receiver(), from.is_peer);
	// Null for sent data, so a receiving channel that broke does not stop the replay of what the
	// recorded peer itself sent to that peer.
	ReplayPeerState* ps = sent ? nullptr : _state._peer_state.get(peer, nullptr);
	while (::kelvaron::size(ns) < size && !ns.error && !_fault && !(ps && ps->_broken)) {
		unpack_complete_byte(ns);
		// Taken after alignment and before the type byte, so that the bytes from here to ns.p form
		// a run of their own that parse_contents can read again later.
		const char* start = ns.p;
		unsigned char type = 0;
		unpack<unsigned char>(ns, type);
		if (!sent && !sender_rules::reads_from(receiver(), peer, type))
			return;
		bool delivered = false;
		bool stop = false;
		switch (type) {
		case MESSAGE_PACKET: stop = !parse_rpc(from, ns, h, delivered); break;
		case PEERS_PACKET:
			parse_peers(from, ns, h);
			// The list may have added or removed this very sender. The messages after it in the
			// same run are judged by the new membership, while pre_session stays as it was.
			from.is_peer = sent || in_peer_list(peer);
			break;
		case KICKED_OUT_PACKET:
		case SHUTDOWN_GAME_SESSION_PACKET:
			// The live session ended there, when the host sent it.
			stop = !sent && sender_rules::ends_session(receiver(), peer);
			break;
		case LEAVE_PACKET: break;
		case CREATE_GAME_OBJECT_PACKET: parse_create_game_object(from, ns, h); break;
		case DESTROY_GAME_OBJECT_PACKET: parse_destroy_game_object(from, ns, h); break;
		case UPDATE_GAME_OBJECT_PACKET: stop = !parse_update_game_object(from, packet_id, latency, ns); break;
		case MIGRATE_GAME_OBJECT_PACKET: parse_migrate_game_object(from, ns, h); break;
		case PEER_CONNECTION_ERROR_PACKET: {
			unsigned long long skipped = 0;
			unpack<unsigned long long>(ns, skipped);
			break;
		}
		default:
			if (type >= FIRST_CONNECTION_ITEM) {
				if (sent || !_connection)
					skip_connection_item(type, ns);
				else
					_connection->connection_packet(type, peer, ns);
				break;
			}
			logging::error("Replay", "Unknown_packet(%u)", static_cast<unsigned>(type));
			return;
		}
		if (stop || ns.error || _fault)
			return;
		// This has to come after the parsing, because only then is the message's length known. If
		// the store cannot take it, the channel is marked broken, which ends this loop and makes
		// ReceiveParser ignore the peer's later datagrams.
		if (pre_session && sender_rules::kept_before_session(type, delivered) && ps &&
		    !_state._pre_session.store(peer, packet_id, start, static_cast<unsigned>(ns.p - start),
		                               _config.reliable_receive_buffer_size, _state._frame_time))
			ps->_broken = true;
	}
}

// Returns false when the end of the message cannot be found, which ends the run. A message that
// was skipped returns true with `delivered` still false, so the caller can tell it from one the
// handler took.
bool PacketParser::parse_rpc(const From& from, NetworkBitStream& ns, IParseEventHandler& h, bool& delivered)
{
	if (from.sent) {
		skip_rpc(_config, ns);
		return true;
	}
	unsigned char index = 0;
	// Peeked and not consumed, because both skip_rpc and the handler are given the message
	// starting at its index.
	unpack_peek<unsigned char>(ns, index);
	if (ns.error)
		return true;
	// A message the configuration does not have cannot be read past.
	if (index >= _config.messages.size())
		return false;
	if (!sender_rules::delivers_message(_config.messages[index].session_bound, from.is_peer)) {
		skip_rpc(_config, ns);
		return true;
	}
	// The handler unpacks the arguments and returns where it stopped. Null, or a position outside
	// the bytes it was given, ends the run, since the next message could not be located.
	const char* end = h.rpc(from.peer, ns.p, capacity_left(ns));
	const char* limit = ns.p + capacity_left(ns);
	if (!end || end < ns.p || end > limit)
		return false;
	ns.p = const_cast<char*>(end);
	delivered = true;
	return true;
}

// Reads the whole list before changing anything, so a truncated or refused one leaves the session
// id, the peers and their prefixes as they were. The two peer arrays are filled in step, and
// peer_prefix relies on equal indices.
void PacketParser::parse_peers(const From& from, NetworkBitStream& ns, IParseEventHandler& h)
{
	const unsigned session_id = unpack_bits(ns, 16);
	const unsigned n = unpack_bits(ns, PEER_COUNT_BITS);
	unpack_complete_byte(ns);
	PeerId ids[GameSession::MAX_PEERS];
	unsigned prefixes[GameSession::MAX_PEERS];
	for (unsigned i = 0; i < n && !ns.error; ++i) {
		unsigned long long id = 0;
		unpack<unsigned long long>(ns, id);
		prefixes[i] = unpack_bits(ns, PEER_PREFIX_BITS);
		unpack_complete_byte(ns);
		ids[i] = id;
	}
	if (ns.error)
		return;
	// What the recorded peer sent, it published as the host.
	if (!from.sent && sender_rules::check_peer_list(receiver(), from.peer, from.is_peer, ids, n) != sender_rules::TAKEN)
		return;
	// The newcomers are worked out against the old list. After the list is replaced below, all of
	// them would be found in it and nothing kept for them would be read.
	PeerId added[GameSession::MAX_PEERS];
	unsigned num_added = 0;
	for (unsigned i = 0; i < n; ++i)
		if (!in_peer_list(ids[i]))
			added[num_added++] = ids[i];
	_state._session_id = session_id;
	_state._peers.clear();
	_state._peer_prefixes.clear();
	for (unsigned i = 0; i < n; ++i) {
		_state._peers.push_back(ids[i]);
		_state._peer_prefixes.push_back(prefixes[i]);
	}
	// A list the recorded peer took reads what it kept of the peers it adds.
	if (from.sent)
		return;
	for (unsigned i = 0; i < num_added && !_fault; ++i) {
		const PeerId id = added[i];
		// Runs after the new list is in place, so these messages now count as coming from a peer.
		// Each keeps the packet id it arrived with, so the age test of an UPDATE still works.
		// Returning false on a fault stops the reading.
		_state._pre_session.take(id, [&](unsigned packet, char* data, unsigned size) {
			const ReplayPeerState* ps = _state._peer_state.get(id, nullptr);
			if (ps && !ps->_broken)
				parse_contents(false, packet, 0.0f, id, data, size, h);
			return !_fault;
		});
	}
}

// Builds the object from the message and hands it to the map, which from then on holds the
// pointers to data and interpolation until free_object releases them. The caller has checked that
// `type` is configured and `id` is free.
void PacketParser::create_game_object(unsigned type, unsigned id, PeerId owner, NetworkBitStream& ns)
{
	const GameObjectConfig& goc = _config.objects[type];
	ReplayState::GameObject go;
	go.owner = owner;
	go.type = type;
	go.size = goc.data_size;
	go.last_update_packet = UPDATE_PACKET_NOT_SET;
	// A type without data still gets a block of 4 bytes, so go.data can be used and released the
	// same way for each object.
	go.data = static_cast<char*>(_allocator.allocate(go.size > 0 ? go.size : 4, 4));
	memset(go.data, 0, go.size > 0 ? go.size : 4);
	if (any_interpolation(_config, goc))
		go.interpolation = _allocator.make_new<GameObjectInterpolation>(_config, goc, _allocator);
	unpack_game_object_data(_config, goc, go.data, ns);
	set_starting_interpolations(_config, goc, go, _state._time);
	_state._game_objects.insert(id, go);
}

void PacketParser::free_object(unsigned id)
{
	ReplayState::GameObject& go = _state._game_objects[id];
	if (go.data)
		_allocator.deallocate(go.data);
	if (go.interpolation)
		_allocator.make_delete(go.interpolation);
	// The type outlives the object: an UPDATE that arrives after the destruction can then still be
	// read past with the right field layout. It is stored before the erase because `go` refers
	// into the map.
	_state._old_game_object_types.insert(id, go.type);
	_state._game_objects.erase(id);
}

void PacketParser::parse_create_game_object(const From& from, NetworkBitStream& ns, IParseEventHandler& h)
{
	const unsigned type = unpack_bits(ns, _game_object_type_bits);
	const unsigned id = unpack_bits(ns, 16);
	unpack_complete_byte(ns);
	unsigned long long owner = 0;
	unpack<unsigned long long>(ns, owner);
	// A type the configuration does not have cannot be read past: the run ends.
	if (ns.error || type >= _config.objects.size()) {
		ns.error = 1;
		return;
	}
	const bool refused = !from.sent && (!from.is_peer || !sender_rules::may_create(receiver(), from.peer, owner) ||
	                                    !sender_rules::may_use_id(receiver(), from.peer, peer_prefix(from.peer), id));
	// An id already in use keeps its object. The data still has to be read past, or the next
	// message would start in the middle of it.
	if (refused || _state._game_objects.has(id)) {
		skip_game_object_data(_config, _config.objects[type], ns);
		// As the live session, which keeps the type of what it read past
		// from outside its peer list.
		if (!from.is_peer)
			_state._old_game_object_types.insert(id, type);
		return;
	}
	create_game_object(type, id, owner, ns);
	_synchronizer.game_object_callback(id, GAME_OBJECT_CREATED);
	h.create_game_object(id, owner);
}

void PacketParser::parse_destroy_game_object(const From& from, NetworkBitStream& ns, IParseEventHandler& h)
{
	const unsigned id = unpack_bits(ns, 16);
	unpack_complete_byte(ns);
	unsigned short counter = 0;
	unpack<unsigned short>(ns, counter);
	// A destroy sent before a later move of ownership is ignored: an object at counter 3 survives
	// a destroy with counter 2, while 3 or more goes on to the ownership check.
	if (ns.error || !from.is_peer || !_state._game_objects.has(id) || _state._game_objects[id].migration_counter > counter)
		return;
	if (!from.sent && !sender_rules::may_destroy(receiver(), from.peer, _state._game_objects[id].owner))
		return;
	_synchronizer.game_object_callback(id, GAME_OBJECT_DESTROYED);
	// The callbacks may have looked at other objects; this one is still there.
	if (!_state._game_objects.has(id))
		return;
	h.destroy_game_object(id, _state._game_objects[id].owner);
	if (_state._game_objects.has(id))
		free_object(id);
}

void PacketParser::parse_migrate_game_object(const From& from, NetworkBitStream& ns, IParseEventHandler& h)
{
	const unsigned id = unpack_bits(ns, 16);
	const unsigned flag = unpack_bits(ns, 1);
	unpack_complete_byte(ns);
	unsigned long long new_owner = 0;
	unpack<unsigned long long>(ns, new_owner);
	unsigned short counter = 0;
	unpack<unsigned short>(ns, counter);
	if (ns.error)
		return;
	// What the recorded peer received counts only from a sender the live
	// session took a move from; what it sent, it sent as the host.
	const ReplayState::GameObject* known = _state._game_objects.has(id) ? &_state._game_objects[id] : nullptr;
	const bool refused = !from.sent && (!from.is_peer || !sender_rules::may_move_ownership(
	                                                         receiver(), from.peer, known ? &known->owner : nullptr));
	if (flag == COMPLETE_GAME_OBJECT) {
		const unsigned type = unpack_bits(ns, _game_object_type_bits);
		unpack_complete_byte(ns);
		unsigned version = 0;
		unpack<unsigned>(ns, version);
		if (ns.error || type >= _config.objects.size()) {
			ns.error = 1;
			return;
		}
		if (refused) {
			skip_game_object_data(_config, _config.objects[type], ns);
			return;
		}
		if (_state._game_objects.has(id)) {
			ReplayState::GameObject& go = _state._game_objects[id];
			const GameObjectConfig& goc = _config.objects[go.type];
			// A whole copy must be newer than what is held. At counter 4 a message with 4 is
			// skipped and leaves the owner unchanged, while one with 5 overwrites the data.
			if (go.migration_counter >= counter) {
				skip_game_object_data(_config, goc, ns);
				return;
			}
			unpack_game_object_data(_config, goc, go.data, ns);
		} else {
			create_game_object(type, id, new_owner, ns);
		}
		ReplayState::GameObject& go = _state._game_objects[id];
		go.version = version;
		go.last_update_packet = UPDATE_PACKET_NOT_SET;
		go.migration_counter = counter;
	} else if (refused) {
		return;
	} else if (!_state._game_objects.has(id)) {
		set_fault(eprintf("Missing game object %u", id));
		return;
	}
	// An object just created above already has new_owner, so migrate finds both owners equal and
	// calls nobody. For an object held before, the owner is written after the callbacks, which
	// therefore still find the old one in the state.
	const PeerId old_owner = _state._game_objects[id].owner;
	migrate(id, old_owner, new_owner, h);
	if (_state._game_objects.has(id))
		_state._game_objects[id].owner = new_owner;
}

// Acts when the recorded peer gains or loses the object. A move between two others needs no
// callback and keeps the interpolation, as the object stays remote for the recorded peer.
void PacketParser::migrate(unsigned id, PeerId old_owner, PeerId new_owner, IParseEventHandler& h)
{
	if (old_owner == new_owner)
		return;
	if (old_owner == _peer_id) {
		ReplayState::GameObject& go = _state._game_objects[id];
		const GameObjectConfig& goc = _config.objects[go.type];
		if (any_interpolation(_config, goc)) {
			if (go.interpolation)
				_allocator.make_delete(go.interpolation);
			// The object turns remote here. A new interpolation starts from the current data, so
			// old samples from before the recorded peer's ownership cannot mix with the new
			// owner's.
			go.interpolation = _allocator.make_new<GameObjectInterpolation>(_config, goc, _allocator);
			set_starting_interpolations(_config, goc, go, _state._time);
		}
		_synchronizer.game_object_callback(id, GAME_OBJECT_MIGRATED_AWAY);
		h.migrate_game_object(id, true, new_owner);
	}
	if (new_owner == _peer_id && _state._game_objects.has(id)) {
		ReplayState::GameObject& go = _state._game_objects[id];
		// As owner, the recorded peer writes fields directly into go.data, so the interpolation is
		// dropped.
		if (go.interpolation) {
			_allocator.make_delete(go.interpolation);
			go.interpolation = nullptr;
		}
		_synchronizer.game_object_callback(id, GAME_OBJECT_MIGRATED_TO_ME);
		h.migrate_game_object(id, false, old_owner);
	}
}

// Finds the type that tells the field layout, then decides whether the fields are applied or just
// read past. Returns false when that type is not configured, because the rest of the run cannot be
// located then.
bool PacketParser::parse_update_game_object(const From& from, unsigned packet_id, float latency, NetworkBitStream& ns)
{
	const unsigned id = unpack_bits(ns, 16);
	const bool p2p = _config.network_type == PEER_TO_PEER;
	const unsigned id_type = p2p ? unpack_bits(ns, _game_object_type_bits) : 0;
	if (ns.error)
		return true;
	// One lookup: this runs for every UPDATE of the dump.
	static ReplayState::GameObject missing;
	ReplayState::GameObject& go = _state._game_objects.get(id, missing);
	// get returns the fallback itself when the id is unknown, so comparing addresses tells the two
	// cases apart without a second lookup.
	const bool exists = &go != &missing;
	const bool received = !from.sent;
	// The fields follow the type the message is read with; they are applied
	// only where the live session applied them.
	unsigned type = exists ? go.type : id_type;
	bool apply = exists;
	if (received && !from.is_peer) {
		if (!p2p)
			type = _state._old_game_object_types.get(id, exists ? go.type : GameSession::INVALID_OBJECT_TYPE);
		apply = false;
	} else if (!exists) {
		if (!p2p) {
			// Without a type nothing tells how long the message is.
			const unsigned none = received ? GameSession::INVALID_OBJECT_TYPE : 0u;
			type = _state._old_game_object_types.get(id, none);
		}
	} else if (received) {
		// Unreliable datagrams can overtake each other. After packet 40, an UPDATE from packet 39
		// is skipped, while another from 40 is applied, since one datagram may hold several for
		// the same object.
		if (go.last_update_packet != UPDATE_PACKET_NOT_SET && wrap_cmp(packet_id, go.last_update_packet) < 0)
			apply = false;
		else
			go.last_update_packet = packet_id;
		if (!sender_rules::may_update(receiver(), from.peer, go.owner) || (p2p && id_type != go.type)) {
			apply = false;
			// Peer-to-peer messages name their own type, and the fields were packed by it.
			// Skipping by the held object's type could misjudge the length when the two differ.
			if (p2p)
				type = id_type;
		}
	}
	if (type >= _config.objects.size())
		return false;
	if (!apply) {
		skip_game_object_fields(_config, _config.objects[type], ns);
		return true;
	}
	const GameObjectConfig& goc = _config.objects[go.type];
	const unsigned n = goc.fields.size();
	if (n == 0)
		return true;
	// Places the sample at the time it was sent, shifted by the fixed compensation: at time 10.0
	// with a latency of 0.040 it is 10.0 + 0.015 - 0.040 = 9.975.
	const float sample_time = _state._time + _lag_compensation - latency;
	// One bit per configured field, and only fields whose bit is set follow in the stream. With 3
	// fields a mask of 5 means fields 0 and 2 are read and field 1 keeps its value.
	const uint64_t mask = unpack_64_bits(ns, n);
	// As the live session: a field of any length the configuration allows is
	// read whole, long ones into temporary memory.
	TempAllocatorWithStackBuffer<FIELD_BUFFER_BYTES> field_memory(memory_globals::thread_pool());
	for (unsigned i = 0; i < n && !ns.error; ++i) {
		if (!(mask & (uint64_t(1) << i)))
			continue;
		const Parameter& p = field_parameter(_config, goc, i);
		const unsigned size = field_size(_config, p);
		char* value = static_cast<char*>(field_memory.allocate(size > 0 ? size : 4, 16));
		memset(value, 0, size);
		unpack_game_object_field(value, _config, goc, i, ns);
		if (ns.error)
			break;
		// Interpolated fields of a received UPDATE become samples and leave go.data untouched
		// here; the rest are written at once. The active flag keeps the id from being listed again
		// with each sample.
		if (received && p.interpolated && go.interpolation) {
			go.interpolation->add_sample(i, sample_time, value);
			if (!go.interpolation_active) {
				_state._active_interpolations.push_back(id);
				go.interpolation_active = true;
			}
		} else {
			set_field(_config, goc, i, go.data, value);
		}
	}
	unpack_complete_byte(ns);
	return true;
}

}  // namespace kelvaron
