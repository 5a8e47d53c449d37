// The game session's byte statistics: what is counted per message kind,
// object type, message type and remote procedure message, in each direction,
// for the statistics peer or for all, and the once-a-frame totals, averages
// and samples.

#include "application/network/game_session.h"

#include "application/network/message_type.h"
#include "application/network/network_config.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/statistics.h"

namespace kelvaron {

// Only this method feeds the two running totals that update_statistics() turns into per-frame
// figures; count_download() leaves them alone, so those figures cover sent bytes only. The caller
// picks the category through type, while the first byte of data only selects the name in the
// object type table.
void GameSession::count_upload(PeerId peer, const char* data, unsigned size, StatsMessageType type)
{
	// The size test must come before the read of data[0], since an empty message has no type byte.
	if (!is_stats_peer(peer) || size == 0)
		return;
	const uint8_t t = static_cast<uint8_t>(data[0]);
	switch (type) {
	case GAMEOBJECT:
		_running_game_object_bytes += size;
		_upload_message_type_stats.add("gameobject", size);
		// An unknown type byte is kept away from the name lookup, but its bytes have already gone
		// into the totals above.
		if (t < NUM_MESSAGE_TYPES)
			_upload_object_type_stats.add(message_type_to_name(t), size);
		break;
	case RPC: {
		_running_rpc_bytes += size;
		// A one-byte message has no index byte to read. The 0xFF used instead fails the bounds
		// check below as long as the config lists at most 255 messages, so the bytes count under
		// "rpc" but under no message name.
		const uint8_t index = size > 1 ? static_cast<uint8_t>(data[1]) : 0xFF;
		if (_config && index < _config->messages.size())
			_upload_rpc_stats.add(_config->messages[index].name, size);
		_upload_message_type_stats.add("rpc", size);
		break;
	}
	case OTHER: _upload_message_type_stats.add("other", size); break;
	}
}

void GameSession::count_download(PeerId remote, uint8_t type, const char* start, unsigned bytes, unsigned type_index)
{
	if (!is_stats_peer(remote))
		return;
	if (type == MESSAGE_PACKET) {
		_download_message_type_stats.add("rpc", bytes);
		// No test for zero bytes is needed here, because start is read only when a second byte
		// exists.
		const uint8_t index = bytes > 1 ? static_cast<uint8_t>(start[1]) : 0xFF;
		if (_config && index < _config->messages.size())
			_download_rpc_stats.add(_config->messages[index].name, bytes);
	} else if (type == CREATE_GAME_OBJECT_PACKET || type == DESTROY_GAME_OBJECT_PACKET ||
	           type == UPDATE_GAME_OBJECT_PACKET || type == MIGRATE_GAME_OBJECT_PACKET) {
		_download_message_type_stats.add("gameobject", bytes);
		_download_object_type_stats.add(message_type_to_name(type), bytes);
		// With no config or an index past its object list, only the per-object entry is skipped.
		if (_config && type_index < _config->objects.size())
			_download_object_stats.add(game_object_index_to_name(*_config, type_index), bytes);
	} else {
		_download_message_type_stats.add("other", bytes);
	}
}

// Fills out with pointers to the live members, not copies, so callers change the session's own
// tables. The array reference makes the compiler reject an array of another length.
void GameSession::message_stats(MessageStats* (&out)[NUM_MESSAGE_STATS])
{
	MessageStats* all[NUM_MESSAGE_STATS] = {&_upload_object_stats,         &_upload_object_type_stats,
	                                        &_upload_message_type_stats,   &_upload_rpc_stats,
	                                        &_download_object_stats,       &_download_object_type_stats,
	                                        &_download_message_type_stats, &_download_rpc_stats};
	for (unsigned i = 0; i < NUM_MESSAGE_STATS; ++i)
		out[i] = all[i];
}

void GameSession::update_statistics(float step)
{
	Profile profile("GameSession::update_statistics");
	// Copy before clearing: stats() reads the _frame_ values, which stay fixed until the next call
	// while new uploads gather in the running totals.
	_frame_game_object_bytes = _running_game_object_bytes;
	_frame_rpc_bytes = _running_rpc_bytes;
	_running_game_object_bytes = 0;
	_running_rpc_bytes = 0;
	// Bytes become kilobits: 1500 bytes * 8 * 0.001 = 12.
	_gameobject_kbps.add(static_cast<float>(_frame_game_object_bytes) * 8.0f * 0.001f, step);
	_rpc_kbps.add(static_cast<float>(_frame_rpc_bytes) * 8.0f * 0.001f, step);
	record_statistics("network.game.gameobject_kbps", _gameobject_kbps.value());
	record_statistics("network.game.rpc_kbps", _rpc_kbps.value());
	record_statistics("network.game.gameobject_bytes", static_cast<float>(_frame_game_object_bytes));
	record_statistics("network.game.rpc_bytes", static_cast<float>(_frame_rpc_bytes));
	MessageStats* all[NUM_MESSAGE_STATS];
	message_stats(all);
	for (MessageStats* m : all)
		m->update(step);
}

// Reaches the tables from message_stats() only; _gameobject_kbps and _rpc_kbps keep their own
// settings.
void GameSession::set_stats_update_interval(float seconds)
{
	MessageStats* all[NUM_MESSAGE_STATS];
	message_stats(all);
	for (MessageStats* m : all)
		m->set_update_interval(seconds);
}

void GameSession::stats(Stats& out)
{
	out.num_peers = _peers.size();
	out.owned_game_objects = _num_server_objects;
	out.total_game_objects = _game_objects.size();
	// Byte counts are those of the last update_statistics() call, not the uploads counted since.
	out.game_object_bytes = _frame_game_object_bytes;
	out.rpc_bytes = _frame_rpc_bytes;
}

}  // namespace kelvaron
