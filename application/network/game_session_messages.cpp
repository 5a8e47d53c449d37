// The game session's messages: sending reliably and through the per-peer
// unreliable queues, the receive update in its fixed order and the dispatch
// of every received section.

#include "application/network/game_session.h"

#include "application/network/encoded_updates.h"
#include "application/network/field_codec.h"
#include "application/network/message_type.h"
#include "application/network/network_config.h"
#include "application/network/network_log.h"
#include "application/network/sender_rules.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/profiler/profile.h"
#include "foundation/utility/priority_data_queue.h"

#include <cstring>

namespace kelvaron {

namespace game_session_messages_internal {

// Carries the session's messages both ways. Outgoing bodies get a leading type byte and go to the
// reliable connection or into a peer's priority queue; incoming packets are cut into sections and
// dispatched by type. update_receive drives the incoming side: it puts the caller's callbacks on
// two stacks, advances time and lets the connection hand packets to receive_callback. Sections lie
// back to back, so a handler has to leave the stream at the end of its own section for the next
// one to be read. A section can end the session, which is why _alive is tested again along the
// way.
const char* const statistics_names[NUM_MESSAGE_TYPES] = {
    "message",           "peers",               "kicked out",         "shutdown game session",
    "leave",             "create game object",  "destroy game object", "update game object",
    "migrate game object", "peer connection error"};

}  // namespace game_session_messages_internal

// The type indexes statistics_names directly, so the table has to keep the order of the message
// type values; a type counted in NUM_MESSAGE_TYPES but given no name would leave a null entry. If
// execution goes on after the assert, an out of range type gives an empty string instead of a read
// past the table.
const char* GameSession::message_type_to_name(uint8_t type)
{
	KV_ASSERT_TEXT(type < NUM_MESSAGE_TYPES, "type < NUM_MESSAGE_TYPES", "Invalid message type %u", type);
	return type < NUM_MESSAGE_TYPES ? game_session_messages_internal::statistics_names[type] : "";
}

// The bytes are counted for the statistics before the connection gets them, under the kind the
// caller names: send_message passes RPC, the migration messages GAMEOBJECT.
MessageId GameSession::send_reliable(PeerId peer, const void* data, unsigned size, StatsMessageType type)
{
	count_upload(peer, static_cast<const char*>(data), size, type);
	return _connection.send_reliable(peer, data, size);
}

// Returns an error text for a body that is too long, otherwise nullptr. A nullptr does not promise
// delivery: an unreliable message is also dropped with that result when the peer is unknown or its
// queue can make no room.
const char* GameSession::send_message(PeerId peer, const char* data, unsigned size, bool reliable, float priority)
{
	if (reliable && size > MAX_RELIABLE_RPC_BODY)
		return "A reliable message body holds at most 1141 bytes.";
	if (!reliable && size > MAX_UNRELIABLE_RPC_BODY)
		return "An unreliable message body holds at most 1199 bytes.";
	// The type byte goes in front, so the size passed on is the body plus one: 1199 body bytes
	// become 1200. The size checks have to come before this copy into _send_buffer, which the next
	// call overwrites.
	_send_buffer.data[0] = MESSAGE_PACKET;
	if (size)
		memcpy(_send_buffer.data + 1, data, size);
	if (reliable) {
		send_reliable(peer, _send_buffer.data, size + 1, RPC);
		return nullptr;
	}
	Peer* p = find_peer(peer);
	KV_ASSERT_TEXT(p, "peer != 0", "Sending unreliable RPC to nonexisting peer %llx", static_cast<unsigned long long>(peer));
	if (!p)
		return nullptr;
	// The queue is made at the first unreliable message to this peer and reused afterwards.
	if (!p->unreliable_rpc_queue)
		p->unreliable_rpc_queue = _allocator.make_new<PriorityDataQueue>(_allocator, RPC_QUEUE_BYTES, RPC_QUEUE_MESSAGES,
		                                                                 PriorityDataQueue::DROP_OLDER);
	PriorityDataQueue& q = *p->unreliable_rpc_queue;
	// A plain fit is tried first, then drop_to_fit with this message's priority; push is reached
	// when one of the two has succeeded.
	if (!q.can_push(size + 1) && !q.drop_to_fit(size + 1, priority, nullptr, nullptr))
		return nullptr;
	q.push(_send_buffer.data, size + 1, priority, nullptr);
	return nullptr;
}

// Must not be called from inside a network callback. A non-empty stack means that an update, or a
// migrate_game_object, is still running, and the call then returns before time or the stacks
// change.
void GameSession::update_receive(float, Callback32& receive_message, Callback32& game_object_action)
{
	Profile profile("GameSession::update_receive");
	KV_ASSERT_TEXT(_receive_message_stack.empty(), "_receive_message_stack.empty()",
	               "Network update called from network callback.");
	KV_ASSERT_TEXT(_game_object_action_stack.empty(), "_game_object_action_stack.empty()",
	               "Network update called from network callback.");
	if (!_receive_message_stack.empty() || !_game_object_action_stack.empty())
		return;
	_encoded_updates->end_round();
	// Both callbacks stay on their stacks until the two pops near the end, so a return added in
	// between would block later updates. receive_callback takes its message handler from the top,
	// and migrate_game_object may push an action handler above this one in the meantime.
	_receive_message_stack.push_back(receive_message);
	_game_object_action_stack.push_back(game_object_action);
	const float step = static_cast<float>(timer::delta(_timer));
	_time += step;
	{
		Profile scope("update_server_go");
		update_server_objects(step);
	}
	{
		Profile scope("connection.tick");
		_connection.tick(step);
	}
	{
		Profile scope("connection.receive");
		Callback32 callback(&GameSession::receive_callback_static, ReceiveCallbackStruct{this});
		_connection.receive(callback);
	}
	// The packets just handled may have ended the session, and then no claim is taken.
	if (_alive)
		take_waiting_claim();
	update_interpolations(step);
	{
		Profile scope("sync_phase");
		sync_phase_update(step);
	}
	// A requested disconnect is held back until the packets are handled and the sync phase has
	// run. If a message already ended the session, _alive is false and this is passed over.
	if (_disconnect_from_host_requested && _alive)
		disconnect_from_host();
	if (!is_game_session_host()) {
		Profile scope("check_connections");
		check_peer_connections();
	}
	if (!_config || _config->network_type == PEER_TO_PEER) {
		Profile scope("drop_pre_session_data");
		check_and_drop_pre_session_data();
	}
	_receive_message_stack.pop_back();
	_game_object_action_stack.pop_back();
	sanity_check();
	update_statistics(step);
}

void GameSession::update_transmit()
{
	Profile profile("GameSession::update_transmit");
	_connection.transmit();
}

void GameSession::receive_callback_static(void* data, PeerId remote, PacketId pid, char* bytes, unsigned size,
                                          float delay)
{
	static_cast<ReceiveCallbackStruct*>(data)->session->receive_callback(remote, pid, bytes, size, delay);
}

// Walks the packet section by section. A break inside the switch leaves just the switch; the test
// after it ends the walk on stop or a stream error, and that section is then neither stored nor
// counted. Sections from a sender that is not a peer are still read through, because the start of
// the next one is known once this one has been parsed.
void GameSession::receive_callback(PeerId remote, unsigned pid, char* data, unsigned size, float delay)
{
	if (!_alive || size == 0)
		return;
	_encoded_updates->end_round();
	NetworkBitStream ns(data, size);
	bool is_peer = exists(remote);
	// Decided once for the whole packet. A PEERS section can turn the sender into a peer half way
	// through; is_peer then changes, while pre_session keeps its first answer.
	const bool pre_session = sender_rules::keeps_pre_session(receiver(), is_peer);
	while (::kelvaron::size(ns) < size && !ns.error && !_connection.is_broken(remote)) {
		// A section starts on a whole byte. start marks its type byte, so the bytes stored or
		// counted further down include it.
		unpack_complete_byte(ns);
		char* start = ns.p;
		unsigned type_index = INVALID_OBJECT_TYPE;
		unsigned char t = 0;
		unpack<unsigned char>(ns, t);
		bool delivered = false;
		bool stop = false;
		if (!sender_rules::reads_from(receiver(), remote, t)) {
			if (warn(remote, FAULT_FROM_ITSELF))
				logging::info("GameSession", "Dropping %s from %llx, this peer's own id, and the rest of its packet",
				              network::message_type_to_string(t), static_cast<unsigned long long>(remote));
			break;
		}
		switch (t) {
		case MESSAGE_PACKET: {
			Profile scope("receive.rpc");
			unsigned char index = 0;
			// The index is peeked, not consumed, so skip_rpc and the message callback both begin
			// at the index byte.
			unpack_peek<unsigned char>(ns, index);
			if (ns.error)
				break;
			if (!_config || index >= _config->messages.size()) {
				if (warn(remote, FAULT_MESSAGE_INDEX))
					logging::info("GameSession", "Unknown message index %u from %llx, rest of packet dropped", index,
					              static_cast<unsigned long long>(remote));
				stop = true;
				break;
			}
			if (!sender_rules::delivers_message(_config->messages[index].session_bound, is_peer)) {
				skip_rpc(*_config, ns);
				break;
			}
			if (_receive_message_stack.empty()) {
				stop = true;
				break;
			}
			Callback32& cb = _receive_message_stack.back();
			// The callback gets the rest of the packet, not just its own message, and returns
			// where it stopped reading. With 40 bytes left and a 12-byte message it returns ns.p +
			// 12, and the walk goes on there. Null or a pointer outside the range stops the walk;
			// end itself is accepted, as for a last message.
			const char* end = data + size;
			const char* next = cb.exists() ? cb.function<ReceiveMessageFunction>()(cb.data(), remote, ns.p,
			                                                                        static_cast<unsigned>(end - ns.p))
			                               : nullptr;
			if (!next || next < ns.p || next > end) {
				stop = true;
				break;
			}
			ns.p = const_cast<char*>(next);
			delivered = true;
			break;
		}
		case CREATE_GAME_OBJECT_PACKET:
			type_index = is_peer ? receive_create_game_object(remote, ns) : skip_create_game_object(ns);
			if (!is_peer)
				type_index = INVALID_OBJECT_TYPE;
			break;
		case DESTROY_GAME_OBJECT_PACKET:
			type_index = is_peer ? receive_destroy_game_object(remote, ns) : skip_destroy_game_object(ns);
			if (!is_peer)
				type_index = INVALID_OBJECT_TYPE;
			break;
		case MIGRATE_GAME_OBJECT_PACKET:
			type_index = is_peer ? receive_migrate_game_object(remote, ns) : skip_migrate_game_object(remote, ns);
			if (!is_peer)
				type_index = INVALID_OBJECT_TYPE;
			break;
		case UPDATE_GAME_OBJECT_PACKET: {
			Profile scope("receive.update_go");
			if (is_peer)
				type_index = receive_update_game_object(remote, pid, ns, delay);
			else if (!skip_update_game_object(remote, ns))
				stop = true;
			break;
		}
		case PEERS_PACKET:
			receive_peers(remote, ns);
			is_peer = exists(remote);
			break;
		case KICKED_OUT_PACKET:
		case SHUTDOWN_GAME_SESSION_PACKET:
			if (sender_rules::ends_session(receiver(), remote)) {
				if (network_log(NETWORK_LOG_MESSAGES))
					logging::info("GameSession", "%llx -> kicked_out()", static_cast<unsigned long long>(remote));
				disconnect_from_host();
				is_peer = false;
			}
			break;
		case LEAVE_PACKET:
			if (is_peer && is_game_session_host()) {
				if (network_log(NETWORK_LOG_MESSAGES))
					logging::info("GameSession", "%llx -> leave()", static_cast<unsigned long long>(remote));
				// Just marks the peer, whose entry stays in place for the remaining sections of
				// this packet.
				find_peer(remote)->wants_to_leave = true;
			}
			break;
		case PEER_CONNECTION_ERROR_PACKET:
			if (is_peer) {
				receive_peer_connection_error(remote, ns);
			} else {
				unsigned long long ignored = 0;
				unpack<unsigned long long>(ns, ignored);
			}
			break;
		default:
			// Types from FIRST_CONNECTION_ITEM up are the connection's and are read from the same
			// stream. For an unknown lower type the length is not known either, so nothing behind
			// it can be parsed.
			if (t >= FIRST_CONNECTION_ITEM) {
				_connection.connection_packet(remote, t, ns);
			} else {
				if (warn(remote, FAULT_UNKNOWN_PACKET))
					logging::info("GameSession", "-> unknown_packet(%u)", t);
				stop = true;
			}
			break;
		}
		if (stop || ns.error)
			break;
		// Runs after the handler has moved ns.p to the section's end. delivered separates a
		// message that reached the callback from one that was skipped.
		if (pre_session && sender_rules::kept_before_session(t, delivered) && _alive)
			store_pre_session_data(remote, pid, start, ns.p);
		if (is_stats_peer(remote)) {
			Profile scope("receive.stats");
			count_download(remote, t, start, static_cast<unsigned>(ns.p - start), type_index);
		}
		// The session may have ended inside the message (kicked out, shut down).
		if (!_alive)
			break;
	}
	if (ns.error && warn(remote, FAULT_STREAM))
		logging::info("GameSession", "Error in packet stream receiving from %llx", static_cast<unsigned long long>(remote));
}

}  // namespace kelvaron
