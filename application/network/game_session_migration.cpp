// Migration of a game object's ownership: the host's decision, the MIGRATE
// message with or without the object's data, and how every peer follows the
// new owner with its server-object table and per-peer copies.

#include "application/network/game_session.h"

#include "application/network/encoded_updates.h"
#include "application/network/field_codec.h"
#include "application/network/game_object_interpolation.h"
#include "application/network/message_type.h"
#include "application/network/network_config.h"
#include "application/network/network_log.h"
#include "application/network/sender_rules.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/network/network_bit_stream.h"

#include <cstring>

namespace kelvaron {

namespace game_session_migration_internal {

// Hands a game object from one owner to another and keeps the peers' bookkeeping in step. The host
// starts a move in migrate_game_object, which sends the message out and runs it through
// receive_migrate_game_object for itself, so local and remote moves share one path. That path
// checks the sender, updates or creates the object, then adjusts _server_objects, the id-to-index
// map and the peers' object_copies, which share one slot number per object. Callbacks raised on
// the way may remove the object, so it is looked up again before further use.
constexpr unsigned NO_GAME_OBJECT_DATA = 0;
// Written as a single bit, so the two values have to stay 0 and 1.
constexpr unsigned COMPLETE_GAME_OBJECT = 1;

}  // namespace game_session_migration_internal

using namespace game_session_migration_internal;

// The field order is a contract with receive_migrate_game_object and skip_migrate_game_object,
// which read the same sequence after the type byte. The id and flag make 17 bits, padded to 3
// bytes so that the owner starts on a whole byte. The object's type, version and data follow just
// when complete is set.
unsigned GameSession::build_migrate(char* buffer, unsigned capacity, unsigned id, const GameObject& go,
                                    PeerId new_owner, uint16_t counter, bool complete)
{
	NetworkBitStream nbs(buffer, capacity);
	pack<unsigned char>(nbs, MIGRATE_GAME_OBJECT_PACKET);
	pack_bits(nbs, id, 16);
	pack_bits(nbs, complete ? COMPLETE_GAME_OBJECT : NO_GAME_OBJECT_DATA, 1);
	pack_complete_byte(nbs);
	pack<unsigned long long>(nbs, new_owner);
	pack<unsigned short>(nbs, counter);
	if (complete) {
		pack_bits(nbs, go.type, _game_object_type_bits);
		pack_complete_byte(nbs);
		pack<unsigned>(nbs, go.version);
		pack_game_object_data(*_config, _config->objects[go.type], go.data, go.interpolation, nbs);
	}
	return size(nbs);
}

// Tells a joining peer about objects whose owner no longer matches their id. The messages carry
// the data, so a receiver that lacks the object can create it from them.
void GameSession::announce_moved_objects(PeerId joined)
{
	if (!_config || _config->network_type != PEER_TO_PEER || !is_game_session_host())
		return;
	Datagram message;
	for (auto& entry : _game_objects) {
		const unsigned id = entry.first;
		const GameObject& go = entry.second;
		if (go.owner == _self || go.owner == joined)
			continue;
		const Peer* owner = find_peer(go.owner);
		// The bits above the low ten of an id are a peer's prefix: id 5130 is 5 * 1024 + 10,
		// prefix 5 and postfix 10. While the owner's prefix is 5 as well, the object counts as not
		// moved and nothing is sent.
		if (!owner || (id >> 10) == owner->game_id_prefix)
			continue;
		// As the move itself went out: the owner and counter it has now.
		const unsigned length = build_migrate(message.data, Datagram::MTU, id, go, go.owner, go.migration_counter, true);
		send_reliable(joined, message.data, length, GAMEOBJECT);
		if (is_stats_peer(joined))
			_upload_object_stats.add(game_object_index_to_name(*_config, go.type), length);
	}
}

// Host only; on another peer, or for an unknown id, it returns without a change. The action
// callback is on the stack while the move is applied, so the paths that leave after the push have
// to pop it.
void GameSession::migrate_game_object(unsigned id, PeerId new_owner, Callback32& game_object_action)
{
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "migrate_game_object(%u, %llx)", id, session_peer_id(new_owner));
	_encoded_updates->end_round();
	KV_ASSERT_TEXT(_self == _game_session_host, "_self == _game_session_host", "");
	GameObject* go = find_object(id);
	KV_ASSERT_TEXT(go, "_game_objects.has(id)", "Missing game object %u", id);
	if (_self != _game_session_host || !go)
		return;
	go->copy_may_be_current = true;
	_game_object_action_stack.push_back(game_object_action);
	if (go->owner == new_owner) {
		if (network_log(NETWORK_LOG_WARNINGS))
			logging::info("GameSession", "    game object already owned by that peer");
		_game_object_action_stack.pop_back();
		return;
	}
	// One above the object's current counter, so a receiver that holds 3 takes the message with 4,
	// and passes over a repeat of it that carries data.
	const uint16_t counter = static_cast<uint16_t>(go->migration_counter + 1);
	Datagram message;
	// The receive path expects a stream whose type byte has already been read, as receive_callback
	// leaves it, hence the start at byte 1 and the length less one.
	auto apply_locally = [&](unsigned length) {
		NetworkBitStream in(message.data + 1, length - 1);
		receive_migrate_game_object(_self, in);
	};
	if (_config->network_type == PEER_TO_PEER) {
		// Every peer hears of the move from the host itself: a peer takes
		// ownership changes only from the host or the object's owner, so the
		// new owner cannot pass it on.
		const unsigned length = build_migrate(message.data, Datagram::MTU, id, *go, new_owner, counter, true);
		// Copied before the move is applied: the callbacks raised there may remove the object and
		// leave go dangling, while the statistics below still need its type.
		const unsigned type = go->type;
		apply_locally(length);
		for (unsigned i = 0; i < _peers.size(); ++i) {
			const PeerId p = _peers[i].id;
			if (p == _self)
				continue;
			send_reliable(p, message.data, length, GAMEOBJECT);
			if (is_stats_peer(p))
				_upload_object_stats.add(game_object_index_to_name(*_config, type), length);
		}
	} else {
		// Most peers get the short message, which cannot create an object. Peers in the sync phase
		// that have no copy yet are therefore sent the create first; otherwise the move would
		// reach them as one for a missing object.
		if (is_server_object(id)) {
			const unsigned index = gameobject_to_server_object_index(id);
			for (Peer& p : _peers)
				if (p.id != _self && p.object_copies && p.sync_phase &&
				    p.object_copies[index].create_status == CreateStatus::NOT_CREATED)
					send_create_object(index, p);
		}
		// Both messages are built before the loop, because applying the move locally changes the
		// object and its callbacks may remove it. Just the new owner needs the data; the others
		// get the short form.
		Datagram complete;
		const unsigned complete_length =
		    build_migrate(complete.data, Datagram::MTU, id, *go, new_owner, counter, true);
		const unsigned length = build_migrate(message.data, Datagram::MTU, id, *go, new_owner, counter, false);
		const unsigned type = go->type;
		for (unsigned i = 0; i < _peers.size(); ++i) {
			const PeerId p = _peers[i].id;
			// The host's own record changes when the loop reaches its own entry, so the host has
			// to be listed in _peers.
			if (p == _self)
				apply_locally(length);
			else if (p != new_owner)
				send_reliable(p, message.data, length, GAMEOBJECT);
		}
		if (new_owner != _self) {
			send_reliable(new_owner, complete.data, complete_length, GAMEOBJECT);
			if (is_stats_peer(new_owner))
				_upload_object_stats.add(game_object_index_to_name(*_config, type), complete_length);
		}
	}
	_game_object_action_stack.pop_back();
}

// Reads a migrate section without applying it, so that the stream ends up at the next section.
// Returns the object type, or INVALID_OBJECT_TYPE when the message has no data.
unsigned GameSession::skip_migrate_game_object(PeerId remote, NetworkBitStream& ns)
{
	const unsigned id = unpack_bits(ns, 16);
	const unsigned flag = unpack_bits(ns, 1);
	unpack_complete_byte(ns);
	unsigned long long new_owner = 0;
	unpack<unsigned long long>(ns, new_owner);
	unsigned short counter = 0;
	unpack<unsigned short>(ns, counter);
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "%llx -> migrate_game_object(%u, %llx)", session_peer_id(remote), id, session_peer_id(new_owner));
	if (!flag || ns.error)
		return INVALID_OBJECT_TYPE;
	const unsigned type = unpack_bits(ns, _game_object_type_bits);
	unpack_complete_byte(ns);
	unsigned version = 0;
	unpack<unsigned>(ns, version);
	// The length of the data depends on the type's configuration. With an unknown type the end of
	// the section cannot be found, so the stream error is set and receive_callback gives up the
	// rest of the packet.
	if (ns.error || !object_config(type)) {
		ns.error = 1;
		return INVALID_OBJECT_TYPE;
	}
	skip_game_object_data(*_config, _config->objects[type], ns);
	return type;
}

// Applies a move, whether it came from a peer or from migrate_game_object with _self as sender.
// Returns the object type for the statistics, or INVALID_OBJECT_TYPE when nothing could be
// applied.
unsigned GameSession::receive_migrate_game_object(PeerId remote, NetworkBitStream& ns)
{
	char* start = ns.p;
	const unsigned id = unpack_bits(ns, 16);
	const unsigned flag = unpack_bits(ns, 1);
	unpack_complete_byte(ns);
	unsigned long long new_owner = 0;
	unpack<unsigned long long>(ns, new_owner);
	unsigned short counter = 0;
	unpack<unsigned short>(ns, counter);
	if (ns.error)
		return INVALID_OBJECT_TYPE;
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "%llx -> migrate_game_object(%u, %llx, %i)", session_peer_id(remote), id, session_peer_id(new_owner),
		              static_cast<int>(counter));
	GameObject* known = find_object(id);
	if (!sender_rules::may_move_ownership(receiver(), remote, known ? &known->owner : nullptr)) {
		if (warn(remote, FAULT_MIGRATE_SENDER))
			logging::info("GameSession", "Peer %llx may not migrate game object %u to %llx", session_peer_id(remote), id,
			              session_peer_id(new_owner));
		// Back to the first byte after the type, with no bits pending, so the skip can read the
		// section from its beginning and leave the stream at its end.
		ns.p = start;
		ns.bits_in_byte = 0;
		skip_migrate_game_object(remote, ns);
		return INVALID_OBJECT_TYPE;
	}
	GameObject* go = find_object(id);
	if (flag) {
		const unsigned type = unpack_bits(ns, _game_object_type_bits);
		unpack_complete_byte(ns);
		unsigned version = 0;
		unpack<unsigned>(ns, version);
		if (ns.error || !object_config(type)) {
			ns.error = 1;
			return INVALID_OBJECT_TYPE;
		}
		const GameObjectConfig& config = _config->objects[type];
		// An equal counter is a repeat: an object at 5 passes over a message with 5 and takes one
		// with 6. The data is still read past, so that the next section lines up.
		if (go && (go->migration_counter >= counter || go->type != type)) {
			if (network_log(NETWORK_LOG_MESSAGES))
				logging::info("GameSession", "\tSkipping migrate, object's migration counter is newer");
			skip_game_object_data(*_config, config, ns);
			return type;
		}
		if (go) {
			// Read aside first: a message that ends inside the data, or holds
			// bytes no writer produced, leaves the object as it was.
			char* data = static_cast<char*>(_game_objects_allocator.allocate(go->size > 0 ? go->size : 4, 4));
			// Starting from the current bytes means that whatever unpacking does not write keeps
			// its value when the buffer is copied back. The buffer is freed before the error test,
			// so both outcomes release it.
			memcpy(data, go->data, go->size);
			unpack_game_object_data(*_config, config, data, ns);
			if (!ns.error)
				memcpy(go->data, data, go->size);
			_game_objects_allocator.deallocate(data);
			if (ns.error)
				return INVALID_OBJECT_TYPE;
			go->version = version;
		} else {
			// An id under this peer's own prefix takes up its postfix here as well; for 5130 on
			// the peer with prefix 5 that is 10.
			if ((id >> 10) == _game_id_prefix)
				allocate_postfix_id(id & 1023u);
			go = create_received_object(type, id, new_owner, ns);
			if (!go)
				return INVALID_OBJECT_TYPE;
			go->version = version;
			raise(id, GAME_OBJECT_CREATED, new_owner);
			// The creation callback may have removed the object, so the old pointer is not
			// trusted; a null result is caught by the test below, together with a short message
			// for an unknown object.
			go = find_object(id);
		}
	}
	if (!go) {
		if (warn(remote, FAULT_MIGRATE_MISSING))
			logging::info("GameSession", "Missing game object %u", id);
		return INVALID_OBJECT_TYPE;
	}
	// Kept aside because the object may be gone by the time the type is returned.
	const unsigned type = go->type;
	const PeerId old_owner = go->owner;
	go->last_update_packet = 0xFFFFFFFFu;
	go->migration_counter = counter;
	go->copy_may_be_current = true;
	const bool client_server = _config->network_type == CLIENT_SERVER;
	if (old_owner != _self) {
		// A client-server host keeps the object in its server table whoever owns it. The old owner
		// already has the object, so its copy is marked created and at the current version, not as
		// one still to be sent.
		if (client_server && is_game_session_host() && is_server_object(id)) {
			if (Peer* p = find_peer(old_owner); p && p->object_copies) {
				const unsigned index = gameobject_to_server_object_index(id);
				reset_copy(*p, index, CreateStatus::CREATED);
				p->object_copies[index].acked_version = go->version;
			}
		}
	} else {
		// Removes the slot by moving the last one into it. With 5 objects and index 1, the id in
		// slot 4 moves to slot 1, its map entry and the peers' copies follow, and the count drops
		// to 4. If the object is itself the last, erasing its map entry is enough. The copies have
		// to move before the count changes, or slots and copies no longer match.
		if (!(client_server && is_game_session_host()) && is_server_object(id)) {
			const unsigned index = gameobject_to_server_object_index(id);
			const unsigned last = _num_server_objects - 1;
			const unsigned last_id = _server_objects[last];
			_server_objects[index] = last_id;
			object_layout_changed();
			_object_to_server_index.erase(id);
			if (last_id != id)
				_object_to_server_index.insert(last_id, index);
			for (Peer& p : _peers)
				if (p.id != _self && p.object_copies)
					move_copy(p, index, last);
			--_num_server_objects;
		}
		const GameObjectConfig& config = _config->objects[type];
		// From now on another peer drives the object, so it gets interpolation state here; the
		// branch for a move to this peer deletes it again.
		if (any_interpolation(*_config, config) && !go->interpolation) {
			go->interpolation = _game_objects_allocator.make_new<GameObjectInterpolation>(*_config, config,
			                                                                             _game_objects_allocator);
			set_starting_interpolations(*go);
		}
		if (network_log(NETWORK_LOG_MESSAGES))
			logging::info("GameSession", "    away from me");
		// The handler runs while owner still names this peer but the server table is already
		// updated. It may remove the object, hence the new lookup before owner is written.
		raise(id, GAME_OBJECT_MIGRATED_AWAY, new_owner);
		go = find_object(id);
		if (!go)
			return type;
	}
	go->owner = new_owner;
	if (new_owner == _self) {
		// append_server_object changes the table, so it stands last and runs only when the other
		// tests hold. It adds at the end, which makes the new index the count minus one.
		if ((!client_server || !is_game_session_host()) && !is_server_object(id) && append_server_object(id)) {
			const unsigned index = _num_server_objects - 1;
			for (Peer& p : _peers)
				if (p.id != _self && p.object_copies)
					reset_copy(p, index, CreateStatus::CREATED);
			// The host sent the object at this version, so its copy counts as acknowledged and
			// needs no update until the object changes again.
			if (client_server) {
				Peer* host = find_peer(_game_session_host);
				KV_ASSERT_TEXT(host, "host", "Failed to find game session host peer %llx", session_peer_id(_game_session_host));
				if (host && host->object_copies)
					host->object_copies[index].acked_version = go->version;
			}
		}
		if (go->interpolation) {
			_game_objects_allocator.make_delete(go->interpolation);
			go->interpolation = nullptr;
		}
		// Peer to peer, the host sent every peer the object as this message
		// holds it: their copies are at this version.
		if (!client_server && is_server_object(id)) {
			const unsigned index = gameobject_to_server_object_index(id);
			for (Peer& p : _peers)
				if (p.id != _self && p.object_copies)
					p.object_copies[index].acked_version = go->version;
		}
		if (network_log(NETWORK_LOG_MESSAGES))
			logging::info("GameSession", "    to me");
		// Raised last, when owner, table and interpolation are settled; go is not used after it,
		// so the handler may remove the object.
		raise(id, GAME_OBJECT_MIGRATED_TO_ME, old_owner);
	}
	return type;
}

}  // namespace kelvaron
