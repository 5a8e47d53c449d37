// The replay step: chunks read up to the first frame mark ahead of the replay
// clock, datagrams handed to the parsers, then the interpolations.

#include "application/network/replay/replay_session.h"

#include "application/network/field_plan.h"
#include "application/network/game_object_interpolation.h"
#include "application/network/network_dump.h"
#include "application/network/network_types.h"
#include "application/network/replay/replay_unit_synchronizer.h"
#include "foundation/collection/string_functions.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/memory_globals.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace replay_session_internal {

// Bytes of each chunk before its payload, tag included.
constexpr int64_t RAW_DATA_CHUNK_BYTES = 16;
// The tag's 4 bytes and a 4-byte float time.
constexpr int64_t FRAME_CHUNK_BYTES = 8;
// Tag (4), size (4) and peer id (8). The name behind an EPCR chunk is not counted here, so its
// length is checked separately.
constexpr int64_t ENDPOINT_CHUNK_BYTES = 16;
constexpr int64_t TAG_CHUNK_BYTES = 8;
constexpr int64_t QOS_CHUNK_BYTES = 24;

// Puts eight bytes together with the first as the most significant, whatever the machine's byte
// order: 0, 0, 0, 0, 0, 0, 1, 2 gives 258.
uint64_t read_u64(InputArchive& a)
{
	unsigned char b[8] = {};
	a.read(b, 8);
	uint64_t v = 0;
	for (unsigned char c : b)
		v = v << 8 | c;
	return v;
}

struct SortableObject {
	uint32_t creation;
	unsigned id;
	// The most recently created first.
	bool operator<(const SortableObject& o) const { return creation > o.creation; }
};

}  // namespace replay_session_internal

using namespace replay_session_internal;

// With `refused` given, an unusable dump yields null and the reason. Without it the caller still
// gets a session, already ended and empty.
IGameSession* IGameSession::make_replay(const char* dump_path, const char** refused)
{
	Allocator& a = memory_globals::default_allocator();
	ReplaySession* replay = a.make_new<ReplaySession>(dump_path);
	if (refused && replay->refused()) {
		*refused = eprintf("%s", replay->refused());
		// The reason is stored inside the session, so it had to be formatted into text of its own
		// before this delete.
		a.make_delete(replay);
		return nullptr;
	}
	return replay;
}

// Opens the dump, then reads header and configuration in the order they are stored; the first
// problem stops the reading. The synchronizer and both parsers are made even for a refused dump,
// because other methods use them without a null test.
ReplaySession::ReplaySession(const char* dump_path)
    : _allocator("ReplaySession", memory_globals::default_allocator(), true), _file(nullptr), _config(_allocator),
      _synchronizer(nullptr), _file_start(0), _peer_id(0), _time(0.0f), _replay_state(_allocator),
      _packet_parser(nullptr), _receive_parser(nullptr), _dummy_stats(_allocator, 1.0f), _ended(false), _refused{}
{
	FileSystem fs("");
	const char* problem = nullptr;
	if (!dump_path || !fs.exists(dump_path)) {
		problem = eprintf("Failed to open dump file \"%s\"", dump_path ? dump_path : "");
	} else {
		Error<SharedPtr<InputBuffer>> input = fs.open_input(dump_path, _allocator, false);
		if (input.is_error()) {
			problem = eprintf("Failed to open dump file \"%s\"", dump_path);
		} else {
			_file = _allocator.make_new<InputArchive>(input.value());
			network::Header header;
			if (!network::restore_header(*_file, header))
				problem = "Network replay can only use network dumps as input.";
			else
				problem = network::header_problem(header);
			if (!problem) {
				_peer_id = header.peer;
				problem = network::restore_config(*_file, _config);
			}
			// Chunks begin right after the configuration; rewind() returns to this position.
			if (!problem)
				_file_start = _file->position();
		}
	}
	if (problem) {
		// Nothing of the dump is used: the replay stands empty.
		_config.clear();
		logging::error("Replay", "%s", problem);
		// Also what keeps update_receive() from reading chunks when `_file` is null.
		_ended = true;
		// Kept as the session's own copy, cut to 255 characters, since `problem` points to text
		// held elsewhere.
		snprintf(_refused, sizeof(_refused), "%s", problem);
	}
	prepare_field_plans(_config);
	_synchronizer = _allocator.make_new<ReplayUnitSynchronizer>(_allocator, _config, *this, 0);
	_packet_parser = _allocator.make_new<PacketParser>(_allocator, _replay_state, _config, _peer_id, *_synchronizer);
	_receive_parser = _allocator.make_new<ReceiveParser>(_replay_state, *_packet_parser, _config);
	_packet_parser->set_connection(*_receive_parser);
}

// The parsers hold references to the state, the configuration and each other, so they go in the
// reverse order of their making, while those members still exist.
ReplaySession::~ReplaySession()
{
	free_state();
	_allocator.make_delete(_receive_parser);
	_allocator.make_delete(_packet_parser);
	_allocator.make_delete(_synchronizer);
	if (_file)
		_allocator.make_delete(_file);
}

void ReplaySession::unsupported() { logging::error("Replay", "Not supported in replay session"); }

// An index past the list gives 0 if execution continues after the assertion.
PeerId ReplaySession::peer(unsigned index)
{
	KV_ASSERT(index < _replay_state._peers.size(), "No peer %u", index);
	return index < _replay_state._peers.size() ? _replay_state._peers[index] : 0;
}

bool ReplaySession::in_session(PeerId peer)
{
	for (PeerId p : _replay_state._peers)
		if (p == peer)
			return true;
	return false;
}

unsigned ReplaySession::create_game_object(unsigned, const char*)
{
	unsupported();
	return NO_GAME_OBJECT;
}

// Gives the object's own field data, not a copy: the pointer is good only until the object is
// freed, as by rewind() or a fault. For a missing id the result is null and `type` is left
// untouched.
char* ReplaySession::game_object(unsigned id, unsigned& type)
{
	const bool has = _replay_state._game_objects.has(id);
	KV_ASSERT_TEXT(has, "_replay_state._game_objects.has(id)", "Missing game object %u", id);
	if (!has)
		return nullptr;
	ReplayState::GameObject& go = _replay_state._game_objects[id];
	type = go.type;
	return go.data;
}

PeerId ReplaySession::owner(unsigned id)
{
	const bool has = _replay_state._game_objects.has(id);
	KV_ASSERT_TEXT(has, "_replay_state._game_objects.has(id)", "Missing game object %u", id);
	return has ? _replay_state._game_objects[id].owner : 0;
}

// Appends to `out` without clearing it, in the map's order rather than that of creation.
void ReplaySession::objects_owned_by(PeerId peer, Vector<unsigned>& out)
{
	for (auto& entry : _replay_state._game_objects)
		if (entry.second.owner == peer)
			out.push_back(entry.first);
}

const char* ReplaySession::send_message(PeerId, const char*, unsigned, bool, float)
{
	unsupported();
	return nullptr;
}

IUnitSynchronizer* ReplaySession::unit_synchronizer() { return _synchronizer; }

void ReplaySession::set_interpolation_lag_compensation(float time)
{
	_packet_parser->set_interpolation_lag_compensation(time);
}

const char* ReplaySession::endpoint_name(PeerId peer) const
{
	const ReplayPeerState* ps = _replay_state._peer_state.get(peer, nullptr);
	return ps ? ps->_name : nullptr;
}

// --- Events to the caller ---

void ReplaySession::raise(unsigned id, int event, PeerId peer)
{
	if (_game_object_callback.exists())
		_game_object_callback.function<GameObjectActionFunction>()(_game_object_callback.data(), id, event, peer);
}

void ReplaySession::create_game_object(unsigned id, PeerId owner) { raise(id, GAME_OBJECT_CREATED, owner); }

void ReplaySession::destroy_game_object(unsigned id, PeerId owner) { raise(id, GAME_OBJECT_DESTROYED, owner); }

void ReplaySession::migrate_game_object(unsigned id, bool away, PeerId peer)
{
	raise(id, away ? GAME_OBJECT_MIGRATED_AWAY : GAME_OBJECT_MIGRATED_TO_ME, peer);
}

const char* ReplaySession::rpc(PeerId sender, const char* data, unsigned size)
{
	// Without a receiver, null makes the parser drop the rest of the run.
	if (!_rpc_callback.exists())
		return nullptr;
	return _rpc_callback.function<ReceiveMessageFunction>()(_rpc_callback.data(), sender, data, size);
}

// --- The replay step ---

void ReplaySession::update_receive(float dt, Callback32& receive_message, Callback32& game_object_action)
{
	// The parsers report events while chunks are being read, so both callbacks must be stored
	// before read_chunks().
	_rpc_callback = receive_message;
	_game_object_callback = game_object_action;
	// All clocks move by `dt` before any chunk is read, so datagrams are handled at the new time.
	// An endpoint made during this step does not get this `dt`.
	for (auto& entry : _replay_state._peer_state)
		entry.second->_time_sync.advance_time(dt);
	_replay_state._time += dt;
	_time += dt;
	if (!_ended)
		read_chunks();
	update_interpolations(dt);
}

// Handles chunks until a frame mark lies ahead of the clock, the dump runs out or a fault ends the
// replay. One step may pass several marks when `dt` is long, or none when it is short.
void ReplaySession::read_chunks()
{
	InputArchive& a = *_file;
	while (!_ended) {
		const int64_t start = a.position();
		const int64_t left = a.size() - start;
		// The end of the dump, or a chunk the recording did not finish.
		if (left < 4)
			return;
		char tag[4];
		a.read(tag, 4);
		auto is = [&](const char* t) { return memcmp(tag, t, 4) == 0; };
		int64_t need = 0;
		if (is("RECV") || is("SEND"))
			need = RAW_DATA_CHUNK_BYTES;
		else if (is("FRAM"))
			need = FRAME_CHUNK_BYTES;
		else if (is("EPCR") || is("EPDL"))
			need = ENDPOINT_CHUNK_BYTES;
		else if (is("TAGS"))
			need = TAG_CHUNK_BYTES;
		else if (is("QOSC"))
			need = QOS_CHUNK_BYTES;
		else {
			end_replay(eprintf("Unknown chunk %c%c%c%c at %lld", tag[0], tag[1], tag[2], tag[3],
			                   static_cast<long long>(start)));
			return;
		}
		if (left < need) {
			// Moves to the end so that later steps find nothing left, instead of taking the rest
			// of a cut-off chunk for a new tag.
			a.set_position(a.size());
			return;
		}
		if (is("RECV") || is("SEND")) {
			read_datagram(is("SEND"));
		} else if (is("FRAM")) {
			const float t = network::read<float>(a);
			// A mark ahead of the clock is put back whole, tag included, to be read again next
			// step. With a mark at 0.50 and the clock at 0.48 reading stops; after a `dt` of 0.03
			// the clock is 0.51 and the mark is passed. A mark equal to the clock is passed at
			// once.
			if (t > _replay_state._time) {
				a.set_position(start);
				return;
			}
			_receive_parser->set_frame_time(t);
		} else if (is("EPCR")) {
			read_endpoint_created();
		} else if (is("EPDL")) {
			// Read only to get to the peer id behind it.
			network::read<uint32_t>(a);
			const PeerId peer = read_u64(a);
			if (ReplayPeerState* ps = _replay_state._peer_state.get(peer, nullptr)) {
				_allocator.make_delete(ps);
				_replay_state._peer_state.erase(peer);
			}
		} else if (is("TAGS")) {
			const uint32_t size = network::read<uint32_t>(a);
			// The remaining length is 64 bits wide, so even the largest 32-bit size compares
			// correctly here.
			if (a.size() - a.position() < size) {
				a.set_position(a.size());
				return;
			}
			a.set_position(a.position() + size);
		} else {
			// Counted from the chunk's start, because the tag has already been read.
			a.set_position(start + QOS_CHUNK_BYTES);
		}
	}
}

void ReplaySession::read_datagram(bool sent)
{
	InputArchive& a = *_file;
	const uint32_t size = network::read<uint32_t>(a);
	const PeerId peer = read_u64(a);
	// Must come before the read, as `data` below holds just MTU bytes. It also precedes the test
	// for a cut-off chunk, so an oversized length is a fault even at the end of the dump.
	if (size > Datagram::MTU) {
		end_replay("Too big packet");
		return;
	}
	if (a.size() - a.position() < size) {
		a.set_position(a.size());
		return;
	}
	char data[Datagram::MTU];
	a.read(data, size);
	// The live connection records a datagram before it makes the endpoint
	// the datagram is for (whose chunk follows): the replay makes its state
	// here, as the endpoint was made for it.
	if (!sent && !_replay_state._peer_state.has(peer)) {
		ReplayPeerState* ps = _allocator.make_new<ReplayPeerState>(_allocator, "", _config.reliable_receive_buffer_size);
		ps->_made_by_datagram = true;
		_replay_state._peer_state.insert(peer, ps);
	}
	if (sent)
		_packet_parser->parse_send_packet(peer, data, size, *this);
	else
		_receive_parser->parse_packet(peer, data, size, *this);
	// The parsers only note a fault; it is picked up after each datagram, before the next chunk
	// could be read on top of a damaged state.
	if (const char* fault = _packet_parser->fault())
		end_replay(fault);
}

void ReplaySession::read_endpoint_created()
{
	InputArchive& a = *_file;
	const uint32_t size = network::read<uint32_t>(a);
	const PeerId peer = read_u64(a);
	if (a.size() - a.position() < size) {
		a.set_position(a.size());
		return;
	}
	// The name is kept to its first 31 bytes; what follows is read past.
	char name[ReplayPeerState::NAME_SIZE] = {};
	// One byte of the zeroed array stays free as the terminator: of a 40-byte name 31 bytes are
	// kept and 9 skipped.
	const unsigned kept = std::min<unsigned>(size, ReplayPeerState::NAME_SIZE - 1);
	a.read(name, kept);
	a.set_position(a.position() + (size - kept));
	if (ReplayPeerState* old = _replay_state._peer_state.get(peer, nullptr)) {
		// The chunk of the endpoint the last datagram made: it names that state.
		if (old->_made_by_datagram) {
			string::copy(old->_name, name, ReplayPeerState::NAME_SIZE);
			// Clears the mark so that a further creation chunk for this peer counts as a new
			// endpoint and replaces the state.
			old->_made_by_datagram = false;
			return;
		}
		// A new endpoint starts receiving from the beginning, so nothing of the old state is
		// carried over.
		_allocator.make_delete(old);
	}
	_replay_state._peer_state.insert(
	    peer, _allocator.make_new<ReplayPeerState>(_allocator, name, _config.reliable_receive_buffer_size));
}

// The order matters: handlers are told while the objects can still be looked up, then memory is
// freed while the maps still hold the pointers, and only then are the maps cleared.
void ReplaySession::end_replay(const char* fault)
{
	logging::error("Replay", "%s", fault);
	call_destroy_callbacks();
	free_state();
	_replay_state._peer_state.clear();
	_replay_state._game_objects.clear();
	_replay_state._active_interpolations.clear();
	_replay_state._peers.clear();
	_replay_state._peer_prefixes.clear();
	_replay_state._pre_session.clear();
	_replay_state._session_id = 0;
	_packet_parser->clear_fault();
	_ended = true;
}

// Keeps the active list in parts while walking it: finished entries in [0, done), running ones in
// [done, i), unvisited ones in [i, n), and dropped ones from `n` on. Removal is by swapping, so
// the order of the list is not kept.
void ReplaySession::update_interpolations(float dt)
{
	Array<unsigned>& active = _replay_state._active_interpolations;
	unsigned n = active.size();
	unsigned done = 0;
	for (unsigned i = 0; i < n;) {
		const unsigned id = active[i];
		static ReplayState::GameObject missing;
		ReplayState::GameObject& go = _replay_state._game_objects.get(id, missing);
		// Comparing addresses tells an absent object from a present one, since get() hands back
		// `missing` itself when the id is unknown.
		if (&go == &missing) {
			std::swap(active[i], active[n - 1]);
			--n;
			// `i` stays put, because the entry just swapped in has not been looked at yet.
			continue;
		}
		if (!go.interpolation) {
			go.interpolation_active = false;
			std::swap(active[i], active[n - 1]);
			--n;
			continue;
		}
		if (go.interpolation->evaluate(go.data, _time, dt)) {
			std::swap(active[i], active[done]);
			++done;
			go.interpolation_active = false;
		}
		++i;
	}
	// Finished objects are still among these `n`, so the synchronizer handles them one last time
	// before they are taken off the list.
	_synchronizer->update_interpolations(dt, active.begin(), n);
	for (unsigned k = 0; k < done; ++k) {
		// Moves finished entries from the front to behind the shrinking end. With F1 F2 R1 R2 R3
		// and `done` 2, the list becomes R3 R2 R1 F2 F1 and is cut to 3.
		std::swap(active[k], active[n - 1]);
		--n;
	}
	active.resize(n);
	// Objects of the recorded peer are handled by ownership, whether or not they are on the active
	// list.
	for (auto& entry : _replay_state._game_objects)
		if (entry.second.owner == _peer_id && entry.second.interpolation)
			_synchronizer->update_interpolation(entry.first);
}

// --- Rewinding and freeing ---

void ReplaySession::call_destroy_callbacks()
{
	// The ids are copied because a callback may change the object map, which must not happen
	// during a walk over it. For the same reason each id is looked up again before it is used.
	Vector<SortableObject> ids(_allocator);
	for (auto& entry : _replay_state._game_objects)
		ids.push_back(SortableObject{entry.second.creation_order, entry.first});
	std::sort(ids.begin(), ids.end());
	for (const SortableObject& s : ids) {
		if (!_replay_state._game_objects.has(s.id))
			continue;
		_synchronizer->game_object_callback(s.id, GAME_OBJECT_DESTROYED);
		if (_replay_state._game_objects.has(s.id))
			destroy_game_object(s.id, _replay_state._game_objects[s.id].owner);
	}
}

// Frees what the maps point to but leaves the entries in place. The peer pointers dangle
// afterwards, so end_replay() and rewind() clear the maps straight after.
void ReplaySession::free_state()
{
	for (auto& entry : _replay_state._peer_state)
		_allocator.make_delete(entry.second);
	for (auto& entry : _replay_state._game_objects) {
		if (entry.second.data)
			_allocator.deallocate(entry.second.data);
		if (entry.second.interpolation)
			_allocator.make_delete(entry.second.interpolation);
		entry.second.data = nullptr;
		entry.second.interpolation = nullptr;
	}
}

// Starts over from the first chunk with clocks at zero, after reporting the present objects
// destroyed to the callback given here. `_ended` is not reset, so a replay that a fault ended
// stays without data.
void ReplaySession::rewind(Callback32& game_object_action)
{
	_game_object_callback = game_object_action;
	call_destroy_callbacks();
	// A dump that could not be opened has no file to move.
	if (_file)
		_file->set_position(_file_start);
	_time = 0.0f;
	_receive_parser->set_frame_time(0.0f);
	free_state();
	_replay_state._peer_state.clear();
	_replay_state._game_objects.clear();
	_replay_state._old_game_object_types.clear();
	_replay_state._active_interpolations.clear();
	_replay_state._peers.clear();
	_replay_state._peer_prefixes.clear();
	_replay_state._pre_session.clear();
	_replay_state._session_id = 0;
	_replay_state._time = 0.0f;
}

}  // namespace kelvaron
