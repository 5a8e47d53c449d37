// The game session's objects: ids from the peer's prefix and its FIFO of free
// postfixes, local creation and destruction with their CREATE and DESTROY
// messages, the received forms, the per-peer copies and the server-object
// table, and the starting samples of received fields.

#include "application/network/game_session.h"

#include "application/network/encoded_updates.h"
#include "application/network/field_codec.h"
#include "application/network/field_comparison.h"
#include "application/network/game_object_interpolation.h"
#include "application/network/i_synchronizer.h"
#include "application/network/message_type.h"
#include "application/network/network_config.h"
#include "application/network/network_log.h"
#include "application/network/sender_rules.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/network/network_bit_stream.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

// --- Lookups ---

// One lookup, and never an insert: the replication job's workers look
// objects up side by side.
GameSession::GameObject* GameSession::find_object(unsigned id)
{
	const unsigned i = _game_objects.find_or_fail(id);
	return i == decltype(_game_objects)::END_OF_LIST ? nullptr : &_game_objects.bucket_value(i).second;
}

// Null both when no configuration is set and when the type lies past its object list, so a type
// read from a message can be tested here before it indexes anything.
const GameObjectConfig* GameSession::object_config(unsigned type) const
{
	return _config && type < _config->objects.size() ? &_config->objects[type] : nullptr;
}

char* GameSession::game_object(unsigned id, unsigned& type)
{
	GameObject* go = find_object(id);
	KV_ASSERT_TEXT(go, "_game_objects.has(id)", "Missing game object %u", id);
	if (!go)
		return nullptr;
	type = go->type;
	// The caller may write the data.
	_encoded_updates->end_round();
	return go->data;
}

// A missing id asserts and then yields 0.
PeerId GameSession::owner(unsigned id)
{
	GameObject* go = find_object(id);
	KV_ASSERT_TEXT(go, "_game_objects.has(id)", "Missing game object %u", id);
	return go ? go->owner : 0;
}

// Appends to `out` without clearing it, in the map's iteration order rather than the order of
// creation.
void GameSession::objects_owned_by(PeerId peer, Vector<unsigned>& out)
{
	for (auto& entry : _game_objects)
		if (entry.second.owner == peer)
			out.push_back(entry.first);
}

const GameSession::GameObjectCopy* GameSession::object_copy(PeerId peer, unsigned id)
{
	Peer* p = find_peer(peer);
	// The table check comes before the index lookup: for an id outside the table that lookup falls
	// back to 0, which is another object's slot.
	if (!p || !p->object_copies || !is_server_object(id))
		return nullptr;
	// The pointer names a slot, not an object: once an object earlier in the table is removed, the
	// copies shift down and the same slot holds the next object's copy.
	return &p->object_copies[gameobject_to_server_object_index(id)];
}

void GameSession::raise(unsigned id, int event, PeerId peer)
{
	// The synchronizers hear of object events first, while the object's data
	// still stands; the session's own two events are not theirs.
	if (event <= GAME_OBJECT_MIGRATED_AWAY)
		for (ISynchronizer* s : _synchronizers)
			s->game_object_callback(id, event);
	// Only the callback on top of the stack hears the event. It may destroy the object, which is
	// why callers that go on using the object look it up again after raising.
	if (_game_object_action_stack.empty())
		return;
	Callback32& cb = _game_object_action_stack.back();
	if (cb.exists())
		cb.function<GameObjectActionFunction>()(cb.data(), id, event, peer);
}

// Decides who gets this peer's messages about an object. With host H and clients A and B, an
// object of A's is sent by A to H alone, and by H to B alone; H's own object goes to both A and B.
// Between equal peers it goes to everyone but the sender.
bool GameSession::should_sync_game_object(const GameObject& go, PeerId peer) const
{
	const bool client_server = _config && _config->network_type == CLIENT_SERVER;
	if (client_server && is_game_session_host() && go.owner != _self)
		return peer != _self && peer != go.owner;
	if (client_server && !is_game_session_host())
		return peer == _game_session_host;
	// Reached by a host for its own objects, by every peer of a peer-to-peer session, and when
	// there is no configuration.
	return peer != _self;
}

// --- Ids ---

unsigned GameSession::new_game_object_id()
{
	KV_ASSERT_TEXT(exists(_self), "exists(_self)", "Cannot find self amongst peers.");
	// The prefix fills the high bits and the postfix the low ten: prefix 3 and postfix 5 give 3 *
	// 1024 + 5 = 3077, and 3077 >> 10 and 3077 & 1023 give 3 and 5 back. The shifts and masks
	// elsewhere hold only while MAX_GAME_OBJECTS_PER_PEER is 1024. The pool must not be empty;
	// create_game_object checks that first.
	return _game_id_prefix * MAX_GAME_OBJECTS_PER_PEER + _go_postfix_generator.pop();
}

// Takes one given postfix out of the pool by turning the queue round once: from 4, 7, 9 taking 7
// leaves 4, 9 in the same order. A postfix that is not in the pool changes nothing.
void GameSession::allocate_postfix_id(unsigned postfix)
{
	// Read once before the loop, since the loop pushes back what it pops and the queue's size is
	// no measure of progress.
	const unsigned n = _go_postfix_generator.size();
	for (unsigned i = 0; i < n; ++i) {
		const unsigned v = _go_postfix_generator.pop();
		if (v != postfix)
			_go_postfix_generator.push(v);
	}
}

// Ids with another peer's prefix are ignored, as their postfixes belong to that peer's pool. A
// freed postfix joins the back of the queue, so it is reused after the others already waiting,
// which keeps late messages about the old object from soon meeting a new one with its id.
void GameSession::release_id(unsigned id)
{
	if ((id >> 10) == _game_id_prefix)
		_go_postfix_generator.push(id & 1023u);
}

// --- The server-object table ---

unsigned GameSession::gameobject_to_server_object_index(unsigned id) const
{
	KV_ASSERT_TEXT(_object_to_server_index.has(id), "_object_to_server_index.has(id)",
	               "Referring to game object id %d when there is no such server object.", static_cast<int>(id));
	// The fallback 0 is itself a valid index, so callers ask is_server_object first.
	return _object_to_server_index.get(id, 0u);
}

// Returns false when the table is full; the object itself stays in the map. On success its index
// is _num_server_objects - 1, which callers rely on.
bool GameSession::append_server_object(unsigned id)
{
	// Relayed and migrated-in objects join the same table as this peer's own.
	if (_num_server_objects == MAX_GAME_OBJECTS_PER_PEER) {
		if (network_log(NETWORK_LOG_WARNINGS))
			logging::info("GameSession", "No room to send game object %u on, it stays on this peer only", id);
		return false;
	}
	_server_objects[_num_server_objects] = id;
	object_layout_changed();
	_object_to_server_index.insert(id, _num_server_objects);
	++_num_server_objects;
	return true;
}

// Closes the gap by moving all later entries down one, keeping their order. The table, the
// id-to-index map and the peers' copies share one index and must shift together: removing index 0
// from ids 10, 11, 12 leaves 11 at 0 and 12 at 1, with their copies moved likewise.
void GameSession::remove_server_object_index(unsigned index)
{
	KV_ASSERT_TEXT(index < _num_server_objects, "index < _num_server_objects", "Server object index out of range");
	if (index >= _num_server_objects)
		return;
	// Before the shift, which overwrites this entry with the next id.
	_object_to_server_index.erase(_server_objects[index]);
	object_layout_changed();
	for (unsigned i = index + 1; i < _num_server_objects; ++i) {
		_server_objects[i - 1] = _server_objects[i];
		_object_to_server_index.insert(_server_objects[i - 1], i - 1);
	}
	for (Peer& p : _peers) {
		if (p.id == _self)
			continue;
		KV_ASSERT_TEXT(p.object_copies, "p.object_copies",
		               "Object copies for peer %llx did not exist when removing server object", session_peer_id(p.id));
		if (!p.object_copies)
			continue;
		for (unsigned i = index + 1; i < _num_server_objects; ++i)
			move_copy(p, i - 1, i);
	}
	// Lowered last, because the loops above run up to the old count.
	--_num_server_objects;
}

// Called whenever an entry joins or leaves the object map or the table. The counter makes
// update_server_objects look its cached object pointers up again, since they point into the map,
// and the flag makes it scan the peer's copies for creates still to send.
void GameSession::object_layout_changed()
{
	++_object_layout;
	for (Peer& p : _peers)
		p.may_have_uncreated = true;
}

// Allocates slots for a full table at once, so a table index is valid here without any growing.
// The old pointers are overwritten and not freed: the peer must hold no copies yet.
void GameSession::make_object_copies(Peer& peer)
{
	peer.may_have_uncreated = true;
	peer.object_copies = static_cast<GameObjectCopy*>(
	    _game_objects_allocator.allocate(sizeof(GameObjectCopy) * MAX_GAME_OBJECTS_PER_PEER, alignof(GameObjectCopy)));
	peer.copy_rests = static_cast<GameObjectCopyRest*>(_game_objects_allocator.allocate(
	    sizeof(GameObjectCopyRest) * MAX_GAME_OBJECTS_PER_PEER, alignof(GameObjectCopyRest)));
	for (unsigned i = 0; i < MAX_GAME_OBJECTS_PER_PEER; ++i) {
		// The allocator returns raw memory, so the objects have to be constructed in place.
		new (&peer.object_copies[i]) GameObjectCopy(CreateStatus::NOT_CREATED);
		new (&peer.copy_rests[i]) GameObjectCopyRest();
	}
}

// Puts both halves of a slot back to their initial state, so that the acknowledged version and the
// UPDATEs in flight of the object that held the slot before do not count for the new one. A
// priority scale set earlier is lost too.
void GameSession::reset_copy(Peer& peer, unsigned index, CreateStatus::Enum status, MessageId create_message)
{
	peer.object_copies[index] = GameObjectCopy(status);
	peer.copy_rests[index] = GameObjectCopyRest();
	peer.copy_rests[index].create_message = create_message;
}

// Both halves have to move: the bits telling which UPDATEs are in flight lie in the copy, while
// the packets and versions of all but the first lie in the rest.
void GameSession::move_copy(Peer& peer, unsigned to, unsigned from)
{
	peer.object_copies[to] = peer.object_copies[from];
	peer.copy_rests[to] = peer.copy_rests[from];
}

void GameSession::create_game_objects_on_peer(PeerId id)
{
	for (unsigned i = 0; i < _num_server_objects; ++i) {
		GameObject* go = find_object(_server_objects[i]);
		Peer* p = find_peer(id);
		if (go && p && p->object_copies && should_sync_game_object(*go, id))
			create_server_object(i, *p);
	}
}

void GameSession::create_server_object(unsigned index, Peer& peer)
{
	// While a peer is being synchronized, creates stop once the reliable buffer is more than 0.8
	// full, leaving room for other messages: at 0.85 the create waits, at 0.5 it goes.
	// update_game_object tries a waiting copy again in a later frame.
	if (peer.sync_phase && _connection.reliable_send_buffer_ratio(peer.id) > 0.8f) {
		reset_copy(peer, index, CreateStatus::NOT_CREATED);
		// Without the flag update_server_objects would not scan this peer, and so would not make
		// sure of its endpoint before the job's workers send the create.
		peer.may_have_uncreated = true;
		return;
	}
	send_create_object(index, peer);
}

// The order and widths written here must match what receive_create_game_object and
// skip_create_game_object read.
void GameSession::send_create_object(unsigned index, Peer& peer)
{
	const unsigned id = _server_objects[index];
	GameObject* go = find_object(id);
	KV_ASSERT_TEXT(go, "_game_objects.has(id)", "");
	if (!go)
		return;
	const GameObjectConfig& config = _config->objects[go->type];
	// The session has a single send buffer. The update job's workers come here through
	// update_game_object, which holds _update_cs so that two creates do not write it at once.
	NetworkBitStream nbs(_send_buffer.data, Datagram::MTU);
	pack<unsigned char>(nbs, CREATE_GAME_OBJECT_PACKET);
	pack_bits(nbs, go->type, _game_object_type_bits);
	// Sixteen bits leave six for the prefix above the ten of the postfix, so prefixes run up to
	// 63.
	pack_bits(nbs, id, 16);
	pack_complete_byte(nbs);
	// The owner is sent along because a host also passes on objects it does not own.
	pack<unsigned long long>(nbs, go->owner);
	pack_game_object_data(*_config, config, go->data, go->interpolation, nbs);
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "create_game_object(%u) -> %llx", id, session_peer_id(peer.id));
	const MessageId m = send_reliable(peer.id, _send_buffer.data, size(nbs), GAMEOBJECT);
	if (is_stats_peer(peer.id))
		_upload_object_stats.add(game_object_index_to_name(*_config, go->type), size(nbs));
	// The copy stays CREATING until this message is acknowledged, and detect_changes sends no
	// UPDATE for it until then.
	reset_copy(peer, index, CreateStatus::CREATING, m);
}

// --- Local creation, change and destruction ---

unsigned GameSession::create_game_object(unsigned type, const char* data)
{
	// Bytes encoded this round describe the objects as they were, so the round ends before
	// anything changes.
	_encoded_updates->end_round();
	const GameObjectConfig* config = object_config(type);
	KV_ASSERT_TEXT(config, "type < _config->objects.size()", "Unknown game object type %u", type);
	if (!config || !exists(_self))
		return NO_GAME_OBJECT;
	if (_num_server_objects >= MAX_GAME_OBJECTS_PER_PEER || _go_postfix_generator.empty()) {
		// A table this peer's own objects fill is its owner's doing; one
		// that objects it relays fill, or a prefix whose ids other peers'
		// objects hold, is the session's, and the caller hears of it.
		unsigned own = 0;
		for (unsigned i = 0; i < _num_server_objects; ++i)
			if (const GameObject* go = find_object(_server_objects[i]); go && go->owner == _self)
				++own;
		// With a limit of 1024, a table of 1000 own and 24 relayed objects passes this assert and
		// the caller just gets NO_GAME_OBJECT; 1024 own ones trip it.
		KV_ASSERT_TEXT(own < MAX_GAME_OBJECTS_PER_PEER, "_num_server_objects < MAX_GAME_OBJECTS_PER_PEER",
		               "Reached maximum amount of game objects per peer: %u", MAX_GAME_OBJECTS_PER_PEER);
		if (network_log(NETWORK_LOG_WARNINGS)) {
			if (_go_postfix_generator.empty())
				logging::info("GameSession", "No game object made: every id of prefix %u is in use", _game_id_prefix);
			else
				logging::info("GameSession", "No game object made: this peer sends on %u objects already",
				              _num_server_objects);
		}
		return NO_GAME_OBJECT;
	}
	const unsigned id = new_game_object_id();
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "create_game_object(%u, %u)", type, id);
	KV_ASSERT_TEXT(!_game_objects.has(id), "!_game_objects.has(id)", "Duplicate game object %u", id);
	GameObject go;
	go.owner = _self;
	go.type = type;
	go.size = config->data_size;
	// An object without data still gets four bytes, so its data pointer is not null.
	go.data = static_cast<char*>(_game_objects_allocator.allocate(go.size > 0 ? go.size : 4, 4));
	if (go.size)
		memcpy(go.data, data, go.size);
	_game_objects.insert(id, go);
	object_layout_changed();
	// Cannot fail here, as the room was checked above, so the new object is the last in the table.
	append_server_object(id);
	const unsigned index = _num_server_objects - 1;
	for (unsigned i = 0; i < _peers.size(); ++i) {
		Peer& p = _peers[i];
		GameObject* o = find_object(id);
		if (o && p.object_copies && should_sync_game_object(*o, p.id))
			create_server_object(index, p);
	}
	return id;
}

void GameSession::set_game_object_field(unsigned id, unsigned field, const char* data)
{
	if (network_log(NETWORK_LOG_SPEW))
		logging::info("GameSession", "set_game_object_field(%u, %u)", id, field);
	GameObject* go = find_object(id);
	KV_ASSERT_TEXT(go, "_game_objects.has(id)", "Missing game object %u", id);
	if (!go)
		return;
	KV_ASSERT_TEXT(go->owner == _self, "go.owner == _self", "");
	const GameObjectConfig& config = _config->objects[go->type];
	if (go->owner != _self || field >= config.fields.size())
		return;
	// When set_field reports no change the version stays as it is, and nothing is sent.
	if (!set_field(*_config, config, field, go->data, data))
		return;
	_encoded_updates->end_round();
	// Copies that held the current version restart their waiting time now, since detect_changes
	// ranks by it: an object idle for 10 seconds at an update rate of 0.5 would otherwise enter
	// with a factor of 20 at its first change. The flag spares the walk over the peers when no
	// copy has caught up since the last change.
	if (go->copy_may_be_current && is_server_object(id)) {
		const unsigned index = gameobject_to_server_object_index(id);
		for (Peer& p : _peers)
			if (p.object_copies && should_sync_game_object(*go, p.id) &&
			    p.object_copies[index].acked_version == go->version)
				p.object_copies[index].earliest_nonacked_update_or_send_time = _time;
	}
	// Raised after the loop above, which compares against the old version. If it goes from 7 to 8,
	// a copy that acknowledged 7 is sent just this field, and one that acknowledged 5 also those
	// stamped 6 or 7.
	++go->version;
	go->last_field_change[field] = go->version;
	go->copy_may_be_current = false;
}

// Releases the memory and the table entry but neither sends a message nor returns the id; callers
// do that first.
void GameSession::free_object(unsigned id)
{
	GameObject* go = find_object(id);
	if (!go)
		return;
	if (go->data)
		_game_objects_allocator.deallocate(go->data);
	if (go->interpolation)
		_game_objects_allocator.make_delete(go->interpolation);
	// Between client and server an UPDATE does not name its type, so one arriving after the object
	// is gone needs this record to be read past. It is taken before the erase, as `go` points into
	// the map.
	_old_game_object_types.insert(id, go->type);
	_game_objects.erase(id);
	object_layout_changed();
	// An object whose DESTROY was sent has already left the table; this catches those removed
	// without one, such as the objects of a peer that is gone.
	if (is_server_object(id))
		remove_server_object_index(gameobject_to_server_object_index(id));
}

// Needs the object still in the map and in the table. Objects outside the table were not sent on,
// so nobody is told.
void GameSession::send_destroy_game_object(unsigned id, const GameObject& go)
{
	if (!is_server_object(id))
		return;
	const unsigned index = gameobject_to_server_object_index(id);
	// One byte of message type, two of id and two of migration counter.
	char message[5];
	NetworkBitStream nbs(message, sizeof(message));
	pack<unsigned char>(nbs, DESTROY_GAME_OBJECT_PACKET);
	pack_bits(nbs, id, 16);
	pack_complete_byte(nbs);
	pack<unsigned short>(nbs, go.migration_counter);
	for (unsigned i = 0; i < _peers.size(); ++i) {
		Peer& p = _peers[i];
		if (!p.object_copies || !should_sync_game_object(go, p.id))
			continue;
		// This peer's create was held back and not sent, so it has nothing to destroy.
		if (p.sync_phase && p.object_copies[index].create_status == CreateStatus::NOT_CREATED)
			continue;
		send_reliable(p.id, message, size(nbs), GAMEOBJECT);
		if (is_stats_peer(p.id))
			_upload_object_stats.add(game_object_index_to_name(*_config, go.type), size(nbs));
	}
	// After the loop, which still reads the peers' copies at this index.
	remove_server_object_index(index);
}

void GameSession::destroy_game_object(unsigned id)
{
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "destroy_game_object(%u)", id);
	_encoded_updates->end_round();
	GameObject* go = find_object(id);
	KV_ASSERT_TEXT(go, "_game_objects.has(id)", "Missing game object %u", id);
	if (!go)
		return;
	KV_ASSERT_TEXT(go->owner == _self, "go.owner == _self", "");
	if (go->owner != _self)
		return;
	// Sent before the object is freed, since the message and the choice of peers are taken from
	// it.
	send_destroy_game_object(id, *go);
	release_id(id);
	free_object(id);
}

// Raises an event for each object but sends no DESTROY.
void GameSession::remove_objects_owned_by(PeerId peer)
{
	// The ids are gathered first because the callbacks and free_object change the map, which must
	// not happen while it is being walked. Sorting then makes the order independent of the map's.
	Vector<SortableId> ids(_allocator);
	for (auto& entry : _game_objects)
		if (entry.second.owner == peer)
			ids.push_back(SortableId{entry.second.creation_order, entry.first});
	std::sort(ids.begin(), ids.end());
	for (const SortableId& s : ids) {
		GameObject* go = find_object(s.id);
		if (!go)
			continue;
		raise(s.id, GAME_OBJECT_DESTROYED, go->owner);
		// The callback may have destroyed the object itself, in which case its id is already back
		// in the pool and must not be returned twice.
		if (!find_object(s.id))
			continue;
		// An object that migrated away and back keeps this peer's prefix:
		// its postfix goes back to the pool like any destroyed one's.
		release_id(s.id);
		free_object(s.id);
	}
}

// The scale multiplies the priority detect_changes computes, for this peer alone: 2 ranks the
// object as if it had waited twice as long. It has no effect on an object outside the table, and
// is lost when the copy is reset.
void GameSession::set_game_object_priority(unsigned id, PeerId peer_id, float priority_scale)
{
	Peer* p = find_peer(peer_id);
	KV_ASSERT_TEXT(p, "p", "Cannot set game object priority for missing peer %llx", session_peer_id(peer_id));
	KV_ASSERT_TEXT(_game_objects.has(id), "_game_objects.has(id)",
	               "Cannot set priority of object that is not owned or relayed.");
	if (!p || !p->object_copies || !is_server_object(id))
		return;
	p->object_copies[gameobject_to_server_object_index(id)].priority_scale = priority_scale;
}

// Added to the time of the samples received UPDATEs bring: at time 10, a compensation of 0.1 and a
// latency of 0.05 place a sample at 10.05. A negative value asserts and leaves the old one.
void GameSession::set_interpolation_lag_compensation(float time)
{
	KV_ASSERT_TEXT(time >= 0.0f, "time >= 0.0f", "Lag compensation can not be negative.");
	if (time >= 0.0f)
		_lag_compensation = time;
}

// --- Received objects ---

GameSession::GameObject* GameSession::create_received_object(unsigned type, unsigned id, PeerId owner,
                                                             NetworkBitStream& ns)
{
	// The caller must have checked the type with object_config.
	const GameObjectConfig& config = _config->objects[type];
	GameObject go;
	go.owner = owner;
	go.type = type;
	go.size = config.data_size;
	go.data = static_cast<char*>(_game_objects_allocator.allocate(go.size > 0 ? go.size : 4, 4));
	memset(go.data, 0, go.size > 0 ? go.size : 4);
	unpack_game_object_data(*_config, config, go.data, ns);
	// Nothing has entered the map yet, so the data is all there is to give back.
	if (ns.error) {
		_game_objects_allocator.deallocate(go.data);
		return nullptr;
	}
	if (any_interpolation(*_config, config))
		go.interpolation = _game_objects_allocator.make_new<GameObjectInterpolation>(*_config, config,
		                                                                             _game_objects_allocator);
	_game_objects.insert(id, go);
	object_layout_changed();
	// The map's own entry, not the local object it was made from, is what callers go on to use.
	GameObject* made = find_object(id);
	set_starting_interpolations(*made);
	return made;
}

// Gives each interpolated field a first sample, the value the object arrived with at the current
// time, so that later UPDATEs have a start to blend from.
void GameSession::set_starting_interpolations(GameObject& go)
{
	if (!go.interpolation)
		return;
	const GameObjectConfig& config = _config->objects[go.type];
	for (unsigned i = 0; i < config.fields.size(); ++i)
		if (field_parameter(*_config, config, i).interpolated)
			go.interpolation->add_sample(i, _time, go.data + field_offset(*_config, config, i));
}

// Other messages may follow in the same stream, so a refused create is still read to its end and
// its type returned. The stream is marked bad only when the data cannot be read.
unsigned GameSession::receive_create_game_object(PeerId remote, NetworkBitStream& ns)
{
	const unsigned type = unpack_bits(ns, _game_object_type_bits);
	const unsigned id = unpack_bits(ns, 16);
	unpack_complete_byte(ns);
	unsigned long long owner = 0;
	unpack<unsigned long long>(ns, owner);
	if (ns.error)
		return INVALID_OBJECT_TYPE;
	if (!object_config(type)) {
		if (warn(remote, FAULT_CREATE_TYPE))
			logging::info("GameSession", "Received create of unknown type %u from %llx", type, session_peer_id(remote));
		// The length of the data follows from the type, so with an unknown one the next message
		// cannot be found.
		ns.error = 1;
		return INVALID_OBJECT_TYPE;
	}
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "%llx -> create_game_object(%u)", session_peer_id(remote), id);
	if (network_log(NETWORK_LOG_SPEW))
		logging::info("GameSession", "owner of %u is %llx", id, session_peer_id(owner));
	if (GameObject* existing = find_object(id)) {
		// The object's migration overtook this create, which is expected and not counted as the
		// sender's fault.
		if (existing->migration_counter > 0) {
			if (network_log(NETWORK_LOG_MESSAGES))
				logging::info("GameSession", "\t(create_game_object ignored, migration for object already received)");
		} else if (warn(remote, FAULT_CREATE_EXISTING)) {
			logging::info("GameSession", "Received create for existing object %u from %llx", id, session_peer_id(remote));
		}
		skip_game_object_data(*_config, _config->objects[type], ns);
		return type;
	}
	const bool client_server = _config->network_type == CLIENT_SERVER;
	if (!sender_rules::may_create(receiver(), remote, owner)) {
		if (warn(remote, FAULT_CREATE_OWNER))
			logging::info("GameSession", "Peer %llx sent create game object %u owned by %llx", session_peer_id(remote), id,
			              session_peer_id(owner));
		skip_game_object_data(*_config, _config->objects[type], ns);
		return type;
	}
	const Peer* sender = find_peer(remote);
	if (!sender || !sender_rules::may_use_id(receiver(), remote, sender->game_id_prefix, id)) {
		if (warn(remote, FAULT_CREATE_PREFIX))
			logging::info("GameSession", "Peer %llx sent create game object %u outside its id prefix %u",
			              session_peer_id(remote), id, sender ? sender->game_id_prefix : 0u);
		skip_game_object_data(*_config, _config->objects[type], ns);
		return type;
	}
	// An id with this peer's own prefix leaves the pool before the object is made, or
	// new_game_object_id could hand it out a second time.
	if ((id >> 10) == _game_id_prefix)
		allocate_postfix_id(id & 1023u);
	if (!create_received_object(type, id, owner, ns)) {
		// No object came of it, so the postfix returns to the pool.
		if ((id >> 10) == _game_id_prefix)
			_go_postfix_generator.push(id & 1023u);
		return INVALID_OBJECT_TYPE;
	}
	// A host passes the object on to the other clients. If its table is full the object is kept
	// here and simply not relayed.
	if (client_server && is_game_session_host() && append_server_object(id)) {
		const unsigned index = _num_server_objects - 1;
		for (unsigned i = 0; i < _peers.size(); ++i) {
			Peer& p = _peers[i];
			GameObject* go = find_object(id);
			if (go && p.object_copies && should_sync_game_object(*go, p.id))
				create_server_object(index, p);
		}
	}
	// Raised last, when the table and the copies are complete, since the callback may change or
	// destroy the object.
	raise(id, GAME_OBJECT_CREATED, owner);
	return type;
}

unsigned GameSession::skip_create_game_object(NetworkBitStream& ns)
{
	const unsigned type = unpack_bits(ns, _game_object_type_bits);
	const unsigned id = unpack_bits(ns, 16);
	unpack_complete_byte(ns);
	unsigned long long owner = 0;
	unpack<unsigned long long>(ns, owner);
	if (ns.error)
		return INVALID_OBJECT_TYPE;
	if (!object_config(type)) {
		ns.error = 1;
		return INVALID_OBJECT_TYPE;
	}
	skip_game_object_data(*_config, _config->objects[type], ns);
	// Remembered although no object is made, so that later UPDATEs for this id can be read past.
	_old_game_object_types.insert(id, type);
	return type;
}

unsigned GameSession::receive_destroy_game_object(PeerId remote, NetworkBitStream& ns)
{
	const unsigned id = unpack_bits(ns, 16);
	unpack_complete_byte(ns);
	unsigned short counter = 0;
	unpack<unsigned short>(ns, counter);
	if (ns.error)
		return INVALID_OBJECT_TYPE;
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("GameSession", "%llx -> destroy_game_object(%u)", session_peer_id(remote), id);
	GameObject* go = find_object(id);
	if (!go) {
		if (warn(remote, FAULT_DESTROY_MISSING))
			logging::info("GameSession", "Missing game object %u", id);
		// The message was read whole, so the stream is not marked bad and reading can go on.
		return INVALID_OBJECT_TYPE;
	}
	const unsigned type = go->type;
	// The object has migrated since this DESTROY was sent: a counter of 2 here against 1 in the
	// message ignores it, while equal counters let it through.
	if (go->migration_counter > counter) {
		if (network_log(NETWORK_LOG_MESSAGES))
			logging::info("GameSession", "\t(skipping destroy_game_object(), stale migration counter)");
		return type;
	}
	if (!sender_rules::may_destroy(receiver(), remote, go->owner)) {
		if (warn(remote, FAULT_DESTROY_SENDER))
			logging::info("GameSession", "Peer %llx sent destroy game object %u but is not owner %llx", session_peer_id(remote), id,
			              session_peer_id(go->owner));
		return type;
	}
	// Raised while the object's data still stands; the callback may destroy the object, hence the
	// second lookup.
	raise(id, GAME_OBJECT_DESTROYED, go->owner);
	go = find_object(id);
	if (!go)
		return type;
	// A host tells the other clients before freeing, because relaying needs the object and its
	// table index.
	if (_config->network_type == CLIENT_SERVER && is_game_session_host() && go->owner != _self)
		send_destroy_game_object(id, *go);
	release_id(id);
	free_object(id);
	return type;
}

// Leaves the object in place. The message has a fixed length, so the type is not needed to read
// past it and is only reported to the caller.
unsigned GameSession::skip_destroy_game_object(NetworkBitStream& ns)
{
	const unsigned id = unpack_bits(ns, 16);
	unpack_complete_byte(ns);
	unsigned short counter = 0;
	unpack<unsigned short>(ns, counter);
	const GameObject* go = find_object(id);
	return go ? go->type : INVALID_OBJECT_TYPE;
}

}  // namespace kelvaron
