// Keeping every peer's copy of this peer's objects up to date: which objects
// a peer needs and how pressing each is, the UPDATEs and queued unreliable
// RPCs that fill the spare room of each datagram, the trackers that learn from
// the connection which of them arrived, the once-a-frame job that advances
// every copy, the received UPDATE applied or read past, the objects whose
// fields are interpolating, and the debug check of the object tables.

#include "application/network/game_session.h"

#include "application/network/encoded_updates.h"
#include "application/network/field_codec.h"
#include "application/network/field_comparison.h"
#include "application/network/field_plan.h"
#include "application/network/game_object_interpolation.h"
#include "application/network/i_synchronizer.h"
#include "application/network/message_type.h"
#include "application/network/network_config.h"
#include "application/network/network_log.h"
#include "application/network/sender_rules.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job_manager.h"
#include "foundation/utility/priority_data_queue.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace kelvaron {

namespace game_session_replication_internal {

using PriorityList = Array<GameSession::PriorityServerObject>;

// What one transmit pass of a peer found to send and has not sent yet: the
// entries from `next` on. The pass holds the peer still, so it is found once.
struct PendingUpdates {
	explicit PendingUpdates(Allocator& a) : list(a) {}
	PriorityList list;
	unsigned next = 0;
	GameSession::Peer* peer = nullptr;
	// Whether the pass took its share of the round's UPDATEs to write.
	bool took_share = false;
};

// The bytes a datagram's UPDATEs of one object type added up to, counted
// for the statistics peer at the datagram's end: one lock then, not one an
// UPDATE.
struct UploadRun {
	unsigned type = 0;
	unsigned bytes = 0;
};

// The largest field an UPDATE reads into the stack.
constexpr unsigned MAX_UPDATE_FIELD_SIZE = 128;

bool is_newer_or_same(PacketId packet, PacketId last) { return static_cast<int32_t>(packet - last) >= 0; }

// The order the sort leaves a list in follows from its comparisons alone, so
// for a list whose priorities are all equal (every object sent in the same
// frame at the same rate) it depends only on the length. Each thread keeps the
// order of the last length it sorted: the objects reach the wire in exactly
// the order sorting them would give, at the cost of one copy.
struct EqualPriorityOrder {
	unsigned size = 0;
	uint16_t from[GameSession::MAX_GAME_OBJECTS_PER_PEER];
	GameSession::PriorityServerObject scratch[GameSession::MAX_GAME_OBJECTS_PER_PEER];
};

thread_local EqualPriorityOrder equal_priority_order;

bool all_priorities_equal(const PriorityList& list)
{
	const float first = list[0].priority;
	unsigned differ = 0;
	for (const GameSession::PriorityServerObject& e : list)
		differ |= e.priority != first;
	return differ == 0;
}

void sort_by_priority(PriorityList& list)
{
	const unsigned n = list.size();
	if (n < 2)
		return;
	if (n > GameSession::MAX_GAME_OBJECTS_PER_PEER || !all_priorities_equal(list)) {
		std::sort(list.begin(), list.end());
		return;
	}
	EqualPriorityOrder& order = equal_priority_order;
	GameSession::PriorityServerObject* scratch = order.scratch;
	if (order.size != n) {
		for (unsigned k = 0; k < n; ++k)
			scratch[k] = GameSession::PriorityServerObject{0.0f, k};
		std::sort(scratch, scratch + n);
		for (unsigned k = 0; k < n; ++k)
			order.from[k] = static_cast<uint16_t>(scratch[k].go_index);
		order.size = n;
	}
	memcpy(scratch, list.begin(), n * sizeof(*scratch));
	for (unsigned k = 0; k < n; ++k)
		list[k] = scratch[order.from[k]];
}

}  // namespace game_session_replication_internal

using namespace game_session_replication_internal;

// --- Update trackers ---

unsigned GameSession::UpdateTracker::find_empty() const
{
	const unsigned free = ~_copy.updates_in_flight & 0xFFu;
	return free ? static_cast<unsigned>(std::countr_zero(free)) : 0;
}

void GameSession::UpdateTracker::add(PacketId packet, uint32_t version)
{
	if (_copy.updates_in_flight == 0) {
		_copy.first_update_packet = packet;
		_copy.first_update_version = version;
		_copy.updates_in_flight = 1;
		return;
	}
	const unsigned i = find_empty();
	if (i == 0) {
		_copy.first_update_packet = packet;
		_copy.first_update_version = version;
	} else {
		_rest.packets[i - 1] = packet;
		_rest.versions[i - 1] = version;
	}
	_copy.updates_in_flight = static_cast<uint8_t>(_copy.updates_in_flight | 1u << i);
}

bool GameSession::UpdateTracker::iterate(unsigned& i, PacketId& packet, uint32_t& version) const
{
	const unsigned rest = i < SIZE ? _copy.updates_in_flight >> i : 0u;
	if (rest == 0) {
		i = SIZE;
		return false;
	}
	i += static_cast<unsigned>(std::countr_zero(rest));
	packet = i ? _rest.packets[i - 1] : _copy.first_update_packet;
	version = this->version(i);
	++i;
	return true;
}

void GameSession::UpdateTracker::remove(unsigned index)
{
	KV_ASSERT_TEXT(index < SIZE, "index < SIZE", "Removing index out of range");
	if (index < SIZE)
		_copy.updates_in_flight = static_cast<uint8_t>(_copy.updates_in_flight & ~(1u << index));
}

void GameSession::UpdateTracker::remove_older_than(uint32_t version)
{
	for (unsigned m = _copy.updates_in_flight; m; m &= m - 1) {
		const unsigned i = static_cast<unsigned>(std::countr_zero(m));
		if (this->version(i) < version)
			_copy.updates_in_flight = static_cast<uint8_t>(_copy.updates_in_flight & ~(1u << i));
	}
}

uint32_t GameSession::UpdateTracker::latest_version() const
{
	uint32_t latest = NO_VERSION;
	for (unsigned m = _copy.updates_in_flight; m; m &= m - 1) {
		const uint32_t v = version(static_cast<unsigned>(std::countr_zero(m)));
		if (latest == NO_VERSION || v > latest)
			latest = v;
	}
	return latest;
}

// --- The unreliable room of each datagram ---

GameSession::Change GameSession::detect_changes(Allocator& ta, PeerId pid)
{
	Profile profile("detect_changes");
	PendingUpdates* pending = ta.make_new<PendingUpdates>(ta);
	PriorityList* list = &pending->list;
	list->reserve(MAX_GAME_OBJECTS_PER_PEER);
	Peer* p = find_peer(pid);
	pending->peer = p;
	if (!p || !p->object_copies || !_config)
		return pending;
	GameObject* const* table = server_object_table();
	// Held apart from the list, whose stores could otherwise be changing
	// them for all the compiler knows. The list has room for every object.
	const unsigned n = _num_server_objects;
	const float now = _time;
	const GameObjectConfig* const configs = _config->objects.begin();
	GameObjectCopy* const copies = p->object_copies;
	GameObjectCopyRest* const rests = p->copy_rests;
	PriorityServerObject* const out = list->begin();
	unsigned found = 0;
	for (unsigned i = 0; i < n; ++i) {
		const GameObject* go = table ? table[i] : server_object(i);
		KV_ASSERT_TEXT(go, "_game_objects.has(id)", "Server object id %u exists but not game object", _server_objects[i]);
		if (!go || !should_sync_game_object(*go, pid))
			continue;
		const GameObjectCopy& copy = copies[i];
		const uint32_t version = go->version;
		if (copy.create_status != CreateStatus::CREATED || version == copy.acked_version ||
		    (copy.updates_in_flight &&
		     UpdateTracker(copies[i], rests[i].tracker).latest_version() == version))
			continue;
		const GameObjectConfig& config = configs[go->type];
		float priority = 0.0f;
		if (config.update_rate > 0.0f)
			priority =
			    (now - copy.earliest_nonacked_update_or_send_time) / config.update_rate * config.priority * copy.priority_scale;
		out[found++] = PriorityServerObject{priority, i};
	}
	list->resize(found);
	Profile sort_scope("sort updates");
	sort_by_priority(*list);
	return pending;
}

GameSession::Peer* GameSession::pending_peer(Change change, PeerId peer)
{
	PendingUpdates* pending = static_cast<PendingUpdates*>(change);
	if (pending && pending->peer && pending->peer->id == peer)
		return pending->peer;
	return find_peer(peer);
}

bool GameSession::wants_to_send(Change change, PeerId peer)
{
	const Peer* p = pending_peer(change, peer);
	if (!p)
		return false;
	const PendingUpdates* pending = static_cast<const PendingUpdates*>(change);
	if (pending && pending->next < pending->list.size())
		return true;
	return p->unreliable_rpc_queue && !p->unreliable_rpc_queue->empty();
}

void GameSession::write_queued_rpc(Peer& p, NetworkBitStream& nbs)
{
	PriorityDataQueue& q = *p.unreliable_rpc_queue;
	const char* item = nullptr;
	unsigned item_size = 0;
	q.peek(item, item_size, nullptr, nullptr);
	pack_bytes(nbs, item, item_size);
	if (is_stats_peer(p.id)) {
		CriticalSectionHolder hold(_stats_cs);
		count_upload(p.id, item, item_size, RPC);
	}
	q.pop();
}

inline uint64_t GameSession::update_mask(const GameObject& go, const GameObjectCopy& copy) const
{
	const unsigned n = _config->objects[go.type].fields.size();
	uint64_t mask = 0;
	for (unsigned f = 0; f < n && f < 64; ++f)
		if (copy.acked_version == 0 || go.last_field_change[f] > copy.acked_version)
			mask |= 1ull << f;
	return mask;
}

inline void GameSession::log_update(unsigned id, const Peer& peer) const
{
	if (network_log(NETWORK_LOG_SPEW))
		logging::info("GameSession", "pack_update_message(%u) -> %llx", id, session_peer_id(peer.id));
}

EncodedUpdates::Facts GameSession::update_facts(const GameObject& go, uint64_t fields_mask) const
{
	EncodedUpdates::Facts facts{};
	facts.version = go.version;
	facts.type = go.type;
	// A copy that acknowledged version v takes the fields changed after v:
	// these fields, as long as v is below every one's change and not below
	// any other's.
	const unsigned n = _config->objects[go.type].fields.size();
	uint64_t every = 0;
	uint32_t low = 0, high = ~0u;
	for (unsigned f = 0; f < n && f < 64; ++f) {
		every |= 1ull << f;
		if (fields_mask & (1ull << f))
			high = std::min(high, go.last_field_change[f]);
		else
			low = std::max(low, go.last_field_change[f]);
	}
	facts.low = low;
	facts.high = high;
	facts.every_field = fields_mask == every;
	return facts;
}

// Inlined into the loop over a datagram's objects, which it is written for.
[[gnu::always_inline]] inline void GameSession::write_update_message(NetworkBitStream& nbs, const Peer& peer,
                                                                   const GameObject& go, unsigned id, unsigned index,
                                                                   const GameObjectCopy& copy,
                                                                   const PriorityServerObject* ahead,
                                                                   unsigned ahead_count)
{
	const uint64_t fields_mask = update_mask(go, copy);
	KV_ASSERT_TEXT(fields_mask != 0, "fields_mask != 0", "Updating %u when there is nothing to update.", id);
	if (!_encoded_updates->append_written(index, id, fields_mask, nbs))
		write_update_message_slowly(nbs, peer, go, id, index, fields_mask, ahead, ahead_count);
}

void GameSession::write_update_message_slowly(NetworkBitStream& nbs, const Peer& peer, const GameObject& go, unsigned id,
                                              unsigned index, uint64_t fields_mask, const PriorityServerObject* ahead,
                                              unsigned ahead_count)
{
	// The transmits of several peers walk the same objects in the same
	// order: one that finds another writing this object's bytes writes
	// those of the objects after it meanwhile, rather than this one's again.
	constexpr unsigned MOST_AHEAD = 16;
	for (unsigned j = 0; j < ahead_count && j < MOST_AHEAD && _encoded_updates->being_written(index); ++j)
		prepare_update(peer, ahead[j].go_index);
	_encoded_updates->write(
	    index, id, fields_mask, nbs, [&](NetworkBitStream& out) { pack_update_message(out, go, id, fields_mask); },
	    update_facts(go, fields_mask));
}

void GameSession::count_upload_run(unsigned type, unsigned bytes)
{
	if (bytes == 0)
		return;
	CriticalSectionHolder hold(_stats_cs);
	_upload_object_stats.add(game_object_index_to_name(*_config, type), bytes);
	_running_game_object_bytes += bytes;
}

void GameSession::write_share_of_updates(const Peer& peer, const PriorityServerObject* entries, unsigned count)
{
	// The transmits of all peers start at once and walk the same objects in
	// the same order: each first writes whole blocks of them that no other
	// took, so that no two write neighbouring UPDATEs at once, and the walks
	// then mostly copy bytes that stay put.
	unsigned first = 0;
	while (_encoded_updates->take_block(count, first)) {
		const unsigned last = std::min(count, first + EncodedUpdates::BLOCK);
		for (unsigned k = first; k < last; ++k)
			prepare_update(peer, entries[k].go_index);
	}
}

void GameSession::prepare_update(const Peer& peer, unsigned index)
{
	const GameObject* go = server_object(index);
	if (!go)
		return;
	const unsigned id = _server_objects[index];
	const uint64_t mask = update_mask(*go, peer.object_copies[index]);
	if (mask != 0)
		_encoded_updates->prepare(
		    index, id, mask, [&](NetworkBitStream& out) { pack_update_message(out, *go, id, mask); },
		    update_facts(*go, mask));
}

unsigned GameSession::fill_unreliable(PeerId pid, Change change, PacketId packet, void* data, unsigned capacity)
{
	Profile profile("fill_unreliable");
	Peer* p = pending_peer(change, pid);
	if (!p)
		return 0;
	NetworkBitStream nbs(static_cast<char*>(data), capacity);
	PriorityDataQueue* q = p->unreliable_rpc_queue;
	PendingUpdates* pending = static_cast<PendingUpdates*>(change);
	if (pending && p->object_copies && _config) {
		Profile scope("send updates");
		GameObject* const* table = server_object_table();
		const bool stats_peer = is_stats_peer(pid);
		// Held apart from the list and the peer, which the calls below
		// could otherwise be changing for all the compiler knows.
		const PriorityServerObject* const entries = pending->list.begin();
		const unsigned count = pending->list.size();
		GameObjectCopy* const copies = p->object_copies;
		GameObjectCopyRest* const rests = p->copy_rests;
		if (!pending->took_share && pending->next < count) {
			pending->took_share = true;
			write_share_of_updates(*p, entries + pending->next, count - pending->next);
		}
		UploadRun run;
		const float now = _time;
		// What follows an UPDATE that went: its copy waits for it, and the
		// statistics peer counts it.
		auto went = [&](GameObjectCopy& copy, unsigned index, uint32_t version, uint32_t type, unsigned bytes) {
			copy.earliest_nonacked_update_or_send_time = now;
			UpdateTracker(copy, rests[index].tracker).add(packet, version);
			if (stats_peer) {
				if (run.bytes && run.type != type) {
					count_upload_run(run.type, run.bytes);
					run.bytes = 0;
				}
				run.type = type;
				run.bytes += bytes;
			}
		};
		unsigned k = pending->next;
		while (k < count) {
			// Nearly always, and for long runs: no call waits to go first,
			// and the bytes another transmit wrote this round suit the copy
			// and fit, with what this one needs of the object kept beside
			// them. The object itself, last written on another core, stays
			// unread, and the stream is kept in registers.
			if ((!q || q->empty()) && nbs.bits_in_byte == 0 && !nbs.error) {
				char* out = nbs.p;
				unsigned room = capacity_left(nbs);
				for (; k < count; ++k) {
					const unsigned index = entries[k].go_index;
					const unsigned id = _server_objects[index];
					GameObjectCopy& copy = copies[index];
					unsigned n = 0;
					const EncodedUpdates::Facts* facts = nullptr;
					const char* bytes = _encoded_updates->kept_for(index, id, copy.acked_version, n, facts);
					if (!bytes || n > room)
						break;
					log_update(id, *p);
					encoded_updates_internal::copy_short(out, bytes, n);
					out += n;
					room -= n;
					went(copy, index, facts->version, facts->type, n);
				}
				nbs.p = out;
				if (k == count)
					break;
			}
			const PriorityServerObject& entry = entries[k];
			if (q && !q->empty()) {
				const char* item = nullptr;
				unsigned item_size = 0;
				float priority = 0.0f;
				q->peek(item, item_size, nullptr, &priority);
				if (priority > entry.priority && capacity_left(nbs) >= item_size)
					write_queued_rpc(*p, nbs);
			}
			const unsigned id = _server_objects[entry.go_index];
			GameObjectCopy& copy = copies[entry.go_index];
			const unsigned before = size(nbs);
			uint32_t version = 0, type = 0;
			bool present = true;
			if (const EncodedUpdates::Facts* facts =
			        _encoded_updates->append_for(entry.go_index, id, copy.acked_version, nbs)) {
				log_update(id, *p);
				version = facts->version;
				type = facts->type;
			} else if (GameObject* go = table ? table[entry.go_index] : server_object(entry.go_index)) {
				log_update(id, *p);
				write_update_message(nbs, *p, *go, id, entry.go_index, copy, entries + k + 1, count - k - 1);
				version = go->version;
				type = go->type;
			} else {
				present = false;
			}
			if (nbs.error && before == 0 && capacity >= MAX_MIGRATE_MESSAGE_BYTES) {
				// No datagram has more room: waiting would hold back every
				// object after it for good.
				if (network_log(NETWORK_LOG_WARNINGS))
					logging::info("GameSession", "    update of game object %u does not fit a datagram, skipped", id);
				nbs = NetworkBitStream(static_cast<char*>(data), capacity);
				++k;
				continue;
			}
			if (nbs.error) {
				// What did go stays sent; this object and the ones after it
				// wait for the next datagram.
				pending->next = k;
				count_upload_run(run.type, run.bytes);
				return before;
			}
			if (present)
				went(copy, entry.go_index, version, type, size(nbs) - before);
			++k;
		}
		pending->next = count;
		count_upload_run(run.type, run.bytes);
	}
	Profile scope("fill rest");
	while (q && !q->empty()) {
		const char* item = nullptr;
		unsigned item_size = 0;
		q->peek(item, item_size, nullptr, nullptr);
		if (item_size > capacity_left(nbs))
			break;
		write_queued_rpc(*p, nbs);
	}
	return size(nbs);
}

void GameSession::clear_unreliable_rpcs(PeerId peer)
{
	Peer* p = find_peer(peer);
	if (!p || !p->unreliable_rpc_queue)
		return;
	while (!p->unreliable_rpc_queue->empty())
		p->unreliable_rpc_queue->pop();
}

void GameSession::pack_update_message(NetworkBitStream& nbs, const GameObject& go, unsigned id, uint64_t fields_mask)
{
	const GameObjectConfig& config = _config->objects[go.type];
	pack<unsigned char>(nbs, UPDATE_GAME_OBJECT_PACKET);
	pack_bits(nbs, id, 16);
	if (_config->network_type == PEER_TO_PEER)
		pack_bits(nbs, go.type, _game_object_type_bits);
	const unsigned n = config.fields.size();
	pack_bits(nbs, static_cast<unsigned>(fields_mask), n);
	for (unsigned i = 0; i < n; ++i)
		if (fields_mask & (1ull << i))
			pack_game_object_field(*_config, config, i, go.data, go.interpolation, nbs);
	pack_complete_byte(nbs);
}

// --- Once a frame ---

void GameSession::update_server_objects(float dt)
{
	Profile profile("update_server_objects");
	if (!_alive)
		return;
	{
		Profile scope("synchronizers");
		for (ISynchronizer* s : _synchronizers)
			s->synchronize(dt);
	}
	if (!_config || _num_server_objects == 0 || _peers.empty())
		return;
	GameObject** objects = _server_object_pointers;
	{
		Profile scope("prepare");
		// The table of the last update holds while no object came or went.
		if (_pointers_layout != _object_layout) {
			for (unsigned i = 0; i < _num_server_objects; ++i) {
				objects[i] = find_object(_server_objects[i]);
				KV_ASSERT_TEXT(objects[i], "_game_objects.has(id)", "Server object id %u exists but not game object",
				               _server_objects[i]);
			}
			_pointers_layout = _object_layout;
		}
		// Sending a deferred create must find the peer's endpoint: the job's
		// workers read the endpoint table and none may add to it.
		for (Peer& p : _peers) {
			if (p.id == _self || !p.object_copies || !p.may_have_uncreated)
				continue;
			p.may_have_uncreated = false;
			for (unsigned i = 0; i < _num_server_objects; ++i)
				if (p.object_copies[i].create_status == CreateStatus::NOT_CREATED) {
					_connection.ensure_endpoint(p.id);
					p.may_have_uncreated = true;
					break;
				}
		}
	}
	Profile scope("update");
	_server_object_update_job.set_inline_constant(0, this);
	_server_object_update_job.set_inline_constant(1, _num_server_objects);
	_server_object_update_job.set_inline_constant(2, objects);
	_server_object_update_job.set_inout(3, _peers.begin(), _peers.size());
	_server_object_update_job.set_count(_peers.size());
	_job_manager.wait(_job_manager.run_job(_server_object_update_job, slice_settings(0, 1, 1)));
}

// Inlined into the copies job, where nearly every copy goes.
[[gnu::always_inline]] inline void GameSession::advance_created_copy(PeerId peer, GameObject& go, GameObjectCopy& copy,
                                                                   GameObjectCopyRest& rest)
{
	auto acked = [&](uint32_t version) {
		if (version <= copy.acked_version)
			return;
		copy.acked_version = version;
		// Every peer's task may say so at once; once one has, the others
		// leave the object's cache line unwritten.
		std::atomic_ref<bool> current(go.copy_may_be_current);
		if (version == go.version && !current.load(std::memory_order_relaxed))
			current.store(true, std::memory_order_relaxed);
	};
	// Nearly always the one UPDATE in flight, in slot 0: its fate empties
	// the tracker or leaves it as it is.
	if (copy.updates_in_flight == 1) {
		const PacketStatus ps = _connection.unreliable_status(peer, copy.first_update_packet);
		if (ps == PACKET_STATUS_ACKED || ps == PACKET_STATUS_LOST || ps == PACKET_STATUS_UNKNOWN)
			copy.updates_in_flight = 0;
		if (ps == PACKET_STATUS_ACKED)
			acked(copy.first_update_version);
		return;
	}
	UpdateTracker tracker(copy, rest.tracker);
	unsigned i = 0;
	PacketId packet = 0;
	uint32_t version = 0;
	while (tracker.iterate(i, packet, version)) {
		const PacketStatus ps = _connection.unreliable_status(peer, packet);
		if (ps == PACKET_STATUS_ACKED) {
			tracker.remove(i - 1);
			tracker.remove_older_than(version);
			acked(version);
		} else if (ps == PACKET_STATUS_LOST || ps == PACKET_STATUS_UNKNOWN) {
			tracker.remove(i - 1);
		}
	}
}

void GameSession::update_server_objects_kernel(KernelWorkload wl)
{
	GameSession* session = wl.inline_constant<GameSession*>(0);
	const unsigned count = wl.inline_constant<unsigned>(1);
	GameObject** objects = wl.inline_constant<GameObject**>(2);
	Peer* peers = wl.inout<Peer>(3);
	if (!session || !peers)
		return;
	for (unsigned k = 0; k < wl.count(); ++k) {
		Peer& peer = peers[k];
		if (!peer.object_copies)
			continue;
		for (unsigned i = 0; i < count; ++i) {
			if (!objects[i] || !session->should_sync_game_object(*objects[i], peer.id))
				continue;
			// Nearly every copy is created: it goes straight to its acks,
			// and without an UPDATE in flight there are none to learn.
			GameObjectCopy& copy = peer.object_copies[i];
			if (copy.create_status == CreateStatus::CREATED) {
				if (copy.updates_in_flight)
					session->advance_created_copy(peer.id, *objects[i], copy, peer.copy_rests[i]);
			} else
				session->update_game_object(peer, *objects[i], i);
		}
	}
}

// A peer that acknowledged an object's create or migrate message too late for
// the channel, which keeps the fate of the last 4096 reliable messages, can
// no longer be told apart from one that never has the object:
// its connection is as broken as one whose reliable buffers overflowed, and
// the scripts see it among the broken connections. The connection answers
// nothing else for a broken peer, so this happens once.
void GameSession::lose_track_of(PeerId peer, const char* message)
{
	CriticalSectionHolder hold(_update_cs);
	logging::warning("GameSession",
	                 "Could not determine status of game object %s message to %llx, older than the last 4096 "
	                 "reliable messages to it and not seen acknowledged: its connection is marked broken",
	                 message, static_cast<unsigned long long>(peer));
	_connection.set_broken(peer);
}

void GameSession::update_game_object(Peer& peer, GameObject& go, unsigned object_index)
{
	GameObjectCopy& copy = peer.object_copies[object_index];
	GameObjectCopyRest& rest = peer.copy_rests[object_index];
	switch (copy.create_status) {
	case CreateStatus::NOT_CREATED: {
		CriticalSectionHolder hold(_update_cs);
		create_server_object(object_index, peer);
		return;
	}
	case CreateStatus::CREATING: {
		const PacketStatus ps = _connection.reliable_status(peer.id, rest.create_message);
		if (ps == PACKET_STATUS_UNKNOWN)
			lose_track_of(peer.id, "create");
		if (ps != PACKET_STATUS_ACKED)
			return;
		break;
	}
	case CreateStatus::MIGRATING: {
		const PacketStatus ps = _connection.reliable_status(peer.id, rest.migrate_message);
		if (ps == PACKET_STATUS_UNKNOWN)
			lose_track_of(peer.id, "migrate");
		if (ps != PACKET_STATUS_ACKED)
			return;
		break;
	}
	case CreateStatus::CREATED: break;
	}
	copy.create_status = CreateStatus::CREATED;
	advance_created_copy(peer.id, go, copy, rest);
}

// --- Received UPDATEs ---

unsigned GameSession::receive_update_game_object(PeerId remote, unsigned pid, NetworkBitStream& ns, float latency)
{
	// Without a configuration no object has fields to read.
	if (!_config) {
		ns.error = 1;
		return INVALID_OBJECT_TYPE;
	}
	const bool p2p = _config->network_type == PEER_TO_PEER;
	const unsigned id = unpack_bits(ns, 16);
	const unsigned id_type = p2p ? unpack_bits(ns, _game_object_type_bits) : INVALID_OBJECT_TYPE;
	if (network_log(NETWORK_LOG_SPEW))
		logging::info("GameSession", "%llx -> update_game_object(%u)", session_peer_id(remote), id);
	if (ns.error)
		return INVALID_OBJECT_TYPE;
	GameObject* go = find_object(id);
	unsigned type = INVALID_OBJECT_TYPE;
	bool bad = false;
	bool old = false;
	if (!go) {
		if (warn(remote, FAULT_UPDATE_MISSING))
			logging::info("GameSession", "    update_game_object for %u from %llx arrived after delete or before create",
			              id, session_peer_id(remote));
		bad = true;
		if (p2p) {
			type = id_type;
		} else if (_old_game_object_types.has(id)) {
			type = _old_game_object_types[id];
		} else {
			// Nothing tells how long the message is: the rest of the section
			// cannot be read.
			if (warn(remote, FAULT_UPDATE_NEVER_EXISTED))
				logging::info("GameSession",
				              "An update for game object %u was received from %llx but no such object has ever existed.",
				              id, session_peer_id(remote));
			ns.error = 1;
			return INVALID_OBJECT_TYPE;
		}
	} else {
		type = go->type;
		if (go->last_update_packet != GameObject::NO_UPDATE_PACKET && !is_newer_or_same(pid, go->last_update_packet))
			old = true;
		else
			go->last_update_packet = pid;
		if (!sender_rules::may_update(receiver(), remote, go->owner)) {
			if (warn(remote, FAULT_UPDATE_SENDER))
				logging::info("GameSession", "    update_game_object arrived after migration");
			bad = true;
			if (p2p)
				type = id_type;
		} else if (p2p && id_type != go->type) {
			// The fields follow the type the sender wrote: read with any other
			// they would be taken from the wrong bits.
			if (warn(remote, FAULT_UPDATE_TYPE))
				logging::info("GameSession", "    update_game_object for %u from %llx names type %u, not %u", id,
				              session_peer_id(remote), id_type, go->type);
			bad = true;
			type = id_type;
		}
	}
	const GameObjectConfig* config = object_config(type);
	if (!config) {
		if (warn(remote, FAULT_UPDATE_UNKNOWN_TYPE))
			logging::info("GameSession", "    failed to skip message because type is unknown");
		ns.error = 1;
		return INVALID_OBJECT_TYPE;
	}
	const float interpolation_time = _time + _lag_compensation - latency;
	const bool is_relayed = !bad && !p2p && is_game_session_host() && go->owner != _self;
	const unsigned n = config->fields.size();
	const uint64_t mask = unpack_64_bits(ns, n);
	// Fields up to MAX_UPDATE_FIELD_SIZE bytes are read into the buffer on the
	// stack, longer ones (arrays, which a configuration may make as long as a
	// message carries) into the thread's temporary memory.
	TempAllocatorWithStackBuffer<MAX_UPDATE_FIELD_SIZE> field_memory(memory_globals::thread_pool());
	for (unsigned i = 0; i < n && !ns.error; ++i) {
		if (!(mask & (1ull << i)))
			continue;
		const Parameter& parameter = field_parameter(*_config, *config, i);
		const unsigned size = field_size(*_config, parameter);
		char* new_data = static_cast<char*>(field_memory.allocate(size > 0 ? size : 4, 16));
		memset(new_data, 0, size);
		unpack_game_object_field(new_data, *_config, *config, i, ns);
		if (ns.error || old || bad)
			continue;
		const bool interpolated = go->interpolation && parameter.interpolated;
		if (!interpolated) {
			if (set_field(*_config, *config, i, go->data, new_data) && is_relayed) {
				++go->version;
				go->last_field_change[i] = go->version;
			}
			continue;
		}
		if (is_relayed && has_changed(*_config, parameter, new_data, go->interpolation->target_value(i))) {
			++go->version;
			go->last_field_change[i] = go->version;
		}
		go->interpolation->add_sample(i, interpolation_time, new_data);
		if (!go->interpolation_active) {
			_active_interpolations.push_back(id);
			go->interpolation_active = true;
		}
	}
	unpack_complete_byte(ns);
	return type;
}

bool GameSession::skip_update_game_object(PeerId remote, NetworkBitStream& ns)
{
	const unsigned id = unpack_bits(ns, 16);
	if (network_log(NETWORK_LOG_SPEW))
		logging::info("GameSession", "%llx -> update_game_object(%u)", session_peer_id(remote), id);
	unsigned type = INVALID_OBJECT_TYPE;
	if (!_config || _config->network_type == PEER_TO_PEER) {
		type = unpack_bits(ns, _game_object_type_bits);
	} else {
		if (const GameObject* go = find_object(id))
			type = go->type;
		if (_old_game_object_types.has(id))
			type = _old_game_object_types[id];
	}
	if (ns.error || !object_config(type)) {
		if (warn(remote, FAULT_UPDATE_UNKNOWN_TYPE))
			logging::info("GameSession", "    failed to skip message because type is unknown");
		return false;
	}
	skip_game_object_fields(*_config, _config->objects[type], ns);
	return !ns.error;
}

void GameSession::update_interpolations(float dt)
{
	Profile profile("interpolations");
	unsigned n = _active_interpolations.size();
	unsigned done = 0;
	for (unsigned i = 0; i < n;) {
		const unsigned id = _active_interpolations[i];
		GameObject* go = find_object(id);
		if (!go || !go->interpolation) {
			if (go)
				go->interpolation_active = false;
			std::swap(_active_interpolations[i], _active_interpolations[n - 1]);
			--n;
			continue;
		}
		if (go->interpolation->evaluate(go->data, _time, dt)) {
			std::swap(_active_interpolations[i], _active_interpolations[done]);
			++done;
			go->interpolation_active = false;
		}
		++i;
	}
	// The finished ones first, then those still blending.
	for (ISynchronizer* s : _synchronizers)
		s->update_interpolations(dt, _active_interpolations.begin(), n);
	for (unsigned k = 0; k < done; ++k) {
		std::swap(_active_interpolations[k], _active_interpolations[n - 1]);
		--n;
	}
	_active_interpolations.resize(n);
}

// --- The debug check of the tables ---

void GameSession::sanity_check()
{
	if constexpr (!debug_checks)
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> ids(ta);
	ids.reserve(_num_server_objects);
	for (unsigned i = 0; i < _num_server_objects; ++i) {
		const unsigned id = _server_objects[i];
		KV_ASSERT_TEXT(_game_objects.has(id), "_game_objects.has(id)", "Server object %u exists but game object is missing.",
		               id);
		KV_ASSERT_TEXT(_object_to_server_index.has(id), "_object_to_server_index.has(id)",
		               "Server object %u exists but not in object to server index", id);
		if (_object_to_server_index.has(id))
			KV_ASSERT_TEXT(_object_to_server_index[id] == i, "_object_to_server_index[id] == i",
			               "Object to server index mismatch %u != %u", _object_to_server_index[id], i);
		ids.push_back(id);
	}
	std::sort(ids.begin(), ids.end());
	KV_ASSERT_TEXT(std::adjacent_find(ids.begin(), ids.end()) == ids.end(), "no duplicates", "Duplicate server object ids");
	// The id pools follow peer lists a host sent: a list with a prefix twice,
	// or one that changed this peer's prefix, unbalances them without any
	// fault here, so they are reported and not asserted.
	if (is_game_session_host() && _go_prefix_generator.size() + _peers.size() != MAX_PEERS &&
	    network_log(NETWORK_LOG_WARNINGS))
		logging::info("GameSession", "Leaking prefix ids, %u != %u (host: %llx)",
		              _go_prefix_generator.size() + _peers.size(), MAX_PEERS, session_peer_id(_game_session_host));
	unsigned own = 0;
	for (auto& entry : _game_objects)
		if (entry.first / MAX_GAME_OBJECTS_PER_PEER == _game_id_prefix)
			++own;
	if (_go_postfix_generator.size() + own != MAX_GAME_OBJECTS_PER_PEER && network_log(NETWORK_LOG_WARNINGS))
		logging::info("GameSession", "Leaking postfix ids, %u != %u", _go_postfix_generator.size() + own,
		              MAX_GAME_OBJECTS_PER_PEER);
}

}  // namespace kelvaron
