/*
 * Hosts voice rooms, joins them as a client and moves voice between the network and the voice
 * library. update() drives a frame: it keeps one endpoint per peer the clients know, hands
 * messages to rooms, clients or endpoints, plays what arrived, sends the recording and refreshes
 * volumes and devices. Microphones feed one out port that is read for sending, and the in ports
 * feed every headset. Deletions asked for during a frame wait for its end, which _updating
 * controls. Receiving and voice sending use one transport, the last one a room was made or joined
 * with.
 */
#include "ps4/ps4_psn/psn/voip/psn_voip.h"

#include "application/application.h"
#include "application/network/network_backend.h"
#include "application/zozazed/zozazed.h"
#include "engine/input/input_controller.h"
#include "engine/input/input_manager.h"
#include "engine/input/ps4_pad.h"
#include "foundation/error/error.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"
#include "platform/system/system.h"
#include "platform/voice/voice.h"
#include "ps4/ps4_psn/psn/check_error.h"
#include "ps4/ps4_psn/psn/psn_transport.h"
#include "ps4/ps4_psn/psn/voip/voip_endpoint.h"

#include <algorithm>
#include <cstring>

namespace kelvaron::psn {

PsnVoip* voip = nullptr;

namespace psn_voip_internal {

namespace voice = platform::voice;

constexpr uint16_t VOICE_MODULE = 26;
constexpr uint32_t CONTAINER_SIZE = 0x40000;
constexpr unsigned MAX_USERS = 4;
constexpr float DEVICE_UPDATE_SECONDS = 3.0f;
constexpr float TALKING_SECONDS = 1.0f;
constexpr float MAX_DT = 1.0f;

// Voice is read here after the one header byte and sent from here.
char _voice_buffer[1 + voip_messages::MAX_VOICE_BYTES];

VoipRoomId randomize_room_id()
{
	Random& r = global_random();
	uint64_t high = r.next();
	uint64_t low = r.next();
	return high << 32 | low;
}

voice::PortParam voice_port(voice::PortType type, uint16_t threshold, float volume)
{
	voice::PortParam p{};
	p.port_type = type;
	p.threshold = threshold;
	p.muted = false;
	p.volume = volume;
	p.bitrate = voice::BITRATE_16000;
	return p;
}

voice::PortParam device_port(voice::PortType type, int user, uint32_t device_type)
{
	voice::PortParam p{};
	p.port_type = type;
	p.threshold = 0;
	p.muted = false;
	p.volume = 1.0f;
	p.user_id = user;
	p.device_type = device_type;
	p.device_index = 0;
	return p;
}

// A failing delete is logged: the port is then kept.
bool delete_port(uint32_t& port)
{
	// A port already gone counts as success, so callers can repeat a half-finished cleanup;
	// clearing the port after its delete is what makes that work.
	if (port == NO_VOICE_PORT)
		return true;
	if (!check_error("sceVoiceDeletePort", voice::delete_port(port)))
		return false;
	port = NO_VOICE_PORT;
	return true;
}

}  // namespace psn_voip_internal

using namespace psn_voip_internal;

PsnVoip::PsnVoip(InputManager* input_manager, Zozazed* zozazed)
    : _allocator("voip", memory_globals::default_allocator(), true), _input_manager(input_manager),
      _zozazed(zozazed), _rooms(_allocator), _clients(_allocator), _endpoints(_allocator),
      _voice_out_port(NO_VOICE_PORT), _voice_in_ports{NO_VOICE_PORT, NO_VOICE_PORT, NO_VOICE_PORT},
      _user_device_ports(_allocator), _rooms_to_destroy(_allocator), _clients_to_destroy(_allocator),
      _wanted(_allocator), _peers(_allocator)
{
	timer::delta(_time);
	voice::InitParam init{voice::APPTYPE_GAME, nullptr, nullptr};
	if (!check_error("sceVoiceInit", voice::init(&init, voice::VERSION_100)))
		return;
	_container = _allocator.allocate(CONTAINER_SIZE, 4);
	voice::StartParam start{_container, CONTAINER_SIZE};
	if (!check_error("sceVoiceStart", voice::start(&start)))
		return;
	_voice_started = true;
	// Maps the bus volume to a port volume: 0 gives 1.0 and -40 gives 0.6. update() applies the
	// same formula each frame.
	float volume = bus_volume() / 100.0f + 1.0f;
	voice::PortParam out = voice_port(voice::PORTTYPE_OUT_VOICE, 0, 1.0f);
	uint32_t port = NO_VOICE_PORT;
	if (!check_error("sceVoiceCreatePort", voice::create_port(&port, &out)))
		return;
	_voice_out_port = port;
	for (uint32_t& in_port : _voice_in_ports) {
		voice::PortParam in = voice_port(voice::PORTTYPE_IN_VOICE, 100, volume);
		if (!check_error("sceVoiceCreatePort", voice::create_port(&port, &in)))
			return;
		// Stored only once made, so ports not reached after a failure stay NO_VOICE_PORT and the
		// destructor passes over them.
		in_port = port;
	}
	update_user_device_ports();
}

PsnVoip::~PsnVoip()
{
	for (PsnVoipRoom* r : _rooms)
		_allocator.make_delete(r);
	_rooms.clear();
	// Clients were handed the in ports, so they go before any port is deleted.
	for (PsnVoipClient* c : _clients)
		_allocator.make_delete(c);
	_clients.clear();
	for (auto& e : _endpoints)
		_allocator.make_delete(e.second);
	_endpoints.clear();
	// The chain stops at the first port that cannot be deleted: the && keeps later ones from being
	// tried, and the library is then neither stopped nor ended.
	bool deleted = true;
	for (UserDevicePorts& u : _user_device_ports)
		deleted = deleted && delete_port(u.microphone_port) && delete_port(u.headset_port);
	deleted = deleted && delete_port(_voice_out_port);
	for (uint32_t& in_port : _voice_in_ports)
		deleted = deleted && delete_port(in_port);
	if (deleted) {
		if (_voice_started)
			check_error("sceVoiceStop", voice::stop());
		check_error("sceVoiceEnd", voice::end());
	}
	if (_container)
		_allocator.deallocate(_container);
}

float PsnVoip::bus_volume() const { return _zozazed ? _zozazed->get_bus_volume(IdString32("voip")) : 0.0f; }

VoipRoomId PsnVoip::create_room(PsnTransport& transport)
{
	_transport = &transport;
	VoipRoomId id = randomize_room_id();
	// Ids are the rooms' names here: a repeat (one in 2^64) is drawn again.
	while (find_room(id))
		id = randomize_room_id();
	_rooms.push_back(_allocator.make_new<PsnVoipRoom>(_allocator, transport, id));
	return id;
}

// During an update only the id is noted, so a room is not deleted while the frame may still use
// it. destroy_pending calls back here once _updating is false; an id noted twice finds no room the
// second time and does nothing.
void PsnVoip::destroy_room(VoipRoomId room)
{
	if (_updating) {
		_rooms_to_destroy.push_back(room);
		return;
	}
	for (unsigned i = 0; i < _rooms.size(); ++i) {
		if (_rooms[i]->id() != room)
			continue;
		_allocator.make_delete(_rooms[i]);
		_rooms.erase(_rooms.begin() + i);
		return;
	}
}

PsnVoipRoom* PsnVoip::find_room(VoipRoomId room) const
{
	for (PsnVoipRoom* r : _rooms)
		if (r->id() == room)
			return r;
	return nullptr;
}

PsnVoipClient* PsnVoip::join_room(INetworkBackend& backend, PeerId host, VoipRoomId room)
{
	// Voice needs this platform's transport: a backend with another one gives null, and no client
	// is made.
	PsnTransport* transport = dynamic_cast<PsnTransport*>(backend.transport());
	return transport ? join_room(*transport, backend.peer_id(), host, room) : nullptr;
}

PsnVoipClient* PsnVoip::join_room(PsnTransport& transport, PeerId own, PeerId host, VoipRoomId room)
{
	_transport = &transport;
	PsnVoipClient* c =
	    _allocator.make_new<PsnVoipClient>(_allocator, transport, _record_switch, host, own, room, _voice_in_ports);
	_clients.push_back(c);
	return c;
}

// A pointer that is not in _clients is ignored, so leaving twice deletes once.
void PsnVoip::leave_room(PsnVoipClient* client)
{
	for (unsigned i = 0; i < _clients.size(); ++i) {
		if (_clients[i] != client)
			continue;
		if (_updating) {
			// Gone for every caller at once; deleted when the update is done.
			_clients.erase(_clients.begin() + i);
			// The client may be the one whose receive() led here through the callback, so it must
			// outlive the update.
			_clients_to_destroy.push_back(client);
			return;
		}
		_allocator.make_delete(client);
		_clients.erase(_clients.begin() + i);
		return;
	}
}

// Compares addresses without touching the client, so it can be asked about a pointer whose client
// has been deleted.
bool PsnVoip::valid_client(const PsnVoipClient* client) const
{
	for (PsnVoipClient* c : _clients)
		if (c == client)
			return true;
	return false;
}

PsnVoipClient* PsnVoip::find_client(VoipRoomId room) const
{
	for (PsnVoipClient* c : _clients)
		if (c->room_id() == room)
			return c;
	return nullptr;
}

void PsnVoip::update(VoipCallback& callback)
{
	float dt = std::min(static_cast<float>(timer::delta(_time)), MAX_DT);
	update(dt, callback);
}

void PsnVoip::update(float dt, VoipCallback& callback)
{
	// From inside its own callback: the frame's work is already under way.
	if (_updating)
		return;
	// Clamped here as well, because this overload takes any dt: -0.5 becomes 0 and 5 becomes 1.
	dt = std::min(std::max(dt, 0.0f), MAX_DT);
	_updating = true;
	_time_since_last_record += dt;
	// Endpoints come first so that voice read in this frame finds its sender, and playing comes
	// after the network so that it can use what just arrived.
	update_endpoints();
	read_network(callback);
	// A failed voice library call ends that client's playing for the frame.
	for (PsnVoipClient* c : _clients)
		c->play(dt, _endpoints);
	for (PsnVoipRoom* r : _rooms)
		r->update(dt);
	for (PsnVoipClient* c : _clients)
		c->update(dt);
	if (_record_switch.is_recording())
		send_voice();
	float volume = bus_volume() / 100.0f + 1.0f;
	for (uint32_t port : _voice_in_ports)
		if (port != NO_VOICE_PORT)
			check_error("sceVoiceSetVolume", voice::set_volume(port, volume));
	_time_since_last_device_update += dt;
	// The timer is reset only on success, so a failed pass is tried again next frame and not after
	// 3 more seconds.
	if (_time_since_last_device_update >= DEVICE_UPDATE_SECONDS && update_user_device_ports())
		_time_since_last_device_update = 0.0f;
	// Cleared before destroy_pending, or destroy_room would note the ids again instead of deleting
	// the rooms.
	_updating = false;
	destroy_pending();
}

void PsnVoip::destroy_pending()
{
	for (PsnVoipClient* c : _clients_to_destroy)
		_allocator.make_delete(c);
	_clients_to_destroy.clear();
	for (VoipRoomId r : _rooms_to_destroy)
		destroy_room(r);
	_rooms_to_destroy.clear();
}

void PsnVoip::update_endpoints()
{
	Array<PeerId>& wanted = _wanted;
	wanted.clear();
	for (PsnVoipClient* c : _clients) {
		c->peers(_peers);
		for (PeerId p : _peers)
			wanted.push_back(p);
	}
	// Sorted for the binary search. A peer known through two clients appears twice, which does no
	// harm: the has() below skips the second.
	std::sort(wanted.begin(), wanted.end());
	for (unsigned i = _endpoints.size(); i-- > 0;) {
		if (std::binary_search(wanted.begin(), wanted.end(), _endpoints.key(static_cast<int>(i))))
			continue;
		_allocator.make_delete(_endpoints.data(static_cast<int>(i)));
		_endpoints.erase(_endpoints.begin() + i);
	}
	for (PeerId p : wanted) {
		if (_endpoints.has(p))
			continue;
		_endpoints.insert(p, _allocator.make_new<VoipEndpoint>());
		_endpoints.sort();
	}
	for (auto& e : _endpoints) {
		// One client that enables a direction is enough. out_enabled opens the receiver, to which
		// send_voice sends, and in_enabled opens the sender, whose voice comes in.
		bool out = false, in = false;
		for (PsnVoipClient* c : _clients) {
			if (const PsnVoipClient::Peer* m = c->member(e.first)) {
				out = out || m->out_enabled;
				in = in || m->in_enabled;
			}
		}
		e.second->receiver._enabled = out;
		e.second->sender._enabled = in;
	}
}

void PsnVoip::read_network(VoipCallback& callback)
{
	if (!_transport)
		return;
	char* data = nullptr;
	unsigned size = 0;
	PeerId from = 0;
	while (_transport->voip_receive(data, size, from))
		dispatch(from, data, size, callback);
}

void PsnVoip::dispatch(PeerId from, const char* data, unsigned size, VoipCallback& callback)
{
	// Large enough for a member list; one at a time.
	static voip_messages::Message message;
	if (!voip_messages::read(data, size, message))
		return;
	if (message.destination == voip_messages::MSG_DESTINATION_ROOM) {
		if (PsnVoipRoom* r = find_room(message.room))
			r->receive(from, message);
		return;
	}
	// Voice and acks are matched by the peer they came from, not by room, so one endpoint serves
	// all rooms shared with that peer. From a peer without an endpoint they are dropped.
	auto* e = _endpoints.find(from);
	VoipEndpoint* endpoint = e == _endpoints.end() ? nullptr : e->second;
	switch (message.type) {
	case voip_messages::MSG_CLIENT_VOICE:
		if (endpoint)
			endpoint->sender.receive(message.voice, message.voice_size);
		return;
	case voip_messages::MSG_CLIENT_CLIENT_ACK:
		if (endpoint)
			endpoint->sender.acknowledged(message.sequence);
		return;
	default:
		if (PsnVoipClient* c = find_client(message.room))
			c->receive(from, message, callback);
		return;
	}
}

void PsnVoip::send_voice()
{
	voice::PortInfo info{};
	if (!check_error("sceVoiceGetPortInfo", voice::get_port_info(_voice_out_port, &info)))
		return;
	// Capped to what fits behind the header byte; n then comes back as the bytes actually read.
	uint32_t n = std::min<uint32_t>(info.byte_count, voip_messages::MAX_VOICE_BYTES);
	if (!check_error("sceVoiceReadFromOPort", voice::read_from_oport(_voice_out_port, _voice_buffer + 1, &n)))
		return;
	KV_ASSERT(info.frame_size > 0 && n % info.frame_size == 0, "read_size%%port_info.frameSize == 0");
	if (n == 0 || !_transport)
		return;
	for (auto& e : _endpoints) {
		_time_since_last_record = 0.0f;
		if (!e.second->receiver._enabled)
			continue;
		// The header alone: the voice is already in place after it.
		unsigned header = voip_messages::write_client_voice(_voice_buffer, nullptr, 0);
		KV_ASSERT(header == 1, "Header size mismatch");
		_transport->voip_send(e.first, _voice_buffer, header + n, true);
	}
}

// For our own peer, talking means voice recorded within the last second; for another, a buffer
// queued within it. One client that says so is enough.
bool PsnVoip::is_peer_talking(PeerId peer) const
{
	for (PsnVoipClient* c : _clients) {
		if (c->peer_id() == peer) {
			if (_time_since_last_record < TALKING_SECONDS)
				return true;
			continue;
		}
		const PsnVoipClient::Peer* m = c->member(peer);
		if (m && m->time_since_last_queued_buffer < TALKING_SECONDS)
			return true;
	}
	return false;
}

// Brings the device ports in line with the signed-in pad users: first drops users who are gone,
// then adds new ones. False means a library call failed part way; users already dealt with stay
// so, and the next call goes on from there.
bool PsnVoip::update_user_device_ports()
{
	int users[MAX_USERS];
	unsigned num_users = 0;
	if (_input_manager) {
		for (int i = 0; i < _input_manager->num_controllers() && num_users < MAX_USERS; ++i) {
			InputController* c = _input_manager->controller(i);
			if (!c || strcmp(c->type(), PS4Pad::type()) != 0)
				continue;
			PS4Pad* pad = static_cast<PS4Pad*>(c);
			// A pad slot nobody has signed in to has no user to talk.
			if (pad->has_user())
				users[num_users++] = pad->user_id();
		}
	}
	for (unsigned i = _user_device_ports.size(); i-- > 0;) {
		UserDevicePorts& u = _user_device_ports[i];
		if (std::find(users, users + num_users, u.user) != users + num_users)
			continue;
		// If the headset port fails to go, the microphone port is already NO_VOICE_PORT, so the
		// retry passes over it.
		if (!delete_port(u.microphone_port) || !delete_port(u.headset_port))
			return false;
		_user_device_ports.erase(_user_device_ports.begin() + i);
	}
	for (unsigned i = 0; i < num_users; ++i) {
		bool present = false;
		// Users added earlier in this loop are seen too, so two pads of one user make one pair of
		// ports.
		for (const UserDevicePorts& u : _user_device_ports)
			present = present || u.user == users[i];
		if (present)
			continue;
		UserDevicePorts u{users[i], NO_VOICE_PORT, NO_VOICE_PORT};
		voice::PortParam mic = device_port(voice::PORTTYPE_IN_DEVICE, users[i], voice::DEVICE_TYPE_MICROPHONE);
		voice::PortParam headset = device_port(voice::PORTTYPE_OUT_DEVICE, users[i], voice::DEVICE_TYPE_HEADSET);
		bool ok = check_error("sceVoiceCreatePort", voice::create_port(&u.microphone_port, &mic));
		ok = ok && check_error("sceVoiceCreatePort", voice::create_port(&u.headset_port, &headset));
		// Remote voices from every in port reach this headset, and below this microphone joins the
		// shared out port that send_voice reads.
		for (uint32_t in_port : _voice_in_ports)
			ok = ok && check_error("sceVoiceConnectIPortToOPort", voice::connect_iport_to_oport(in_port, u.headset_port));
		ok = ok && check_error("sceVoiceConnectIPortToOPort",
		                       voice::connect_iport_to_oport(u.microphone_port, _voice_out_port));
		if (!ok) {
			// Nothing half made is kept: the next pass makes the user's ports again.
			delete_port(u.microphone_port);
			delete_port(u.headset_port);
			return false;
		}
		_user_device_ports.push_back(u);
	}
	return true;
}

void setup_voip(Allocator& a, Application& application)
{
	if (!check_error("sceSysmoduleLoadModule", platform::system::load_module(VOICE_MODULE)))
		return;
	KV_ASSERT(voip == nullptr, "kelvaron::psn::voip == nullptr");
	// Allocated with 32-byte alignment and built in place, which is why shutdown calls the
	// destructor and deallocate separately.
	voip = new (a.allocate(sizeof(PsnVoip), 32)) PsnVoip(application.input_manager(), application.zozazed());
}

void shutdown_voip(Allocator& a)
{
	KV_ASSERT(voip != nullptr, "kelvaron::psn::voip != nullptr");
	if (!voip)
		return;
	// The destructor deletes ports through the voice library, so the module is unloaded after it.
	voip->~PsnVoip();
	a.deallocate(voip);
	voip = nullptr;
	platform::system::unload_module(VOICE_MODULE);
}

}  // namespace kelvaron::psn
