#pragma once
// Voice chat beside the game session, over the matching transport's voice
// channel. One peer hosts a voice room and tells its members who is in it;
// every peer that talks joins a room as a client. The microphones of the
// users with pads feed one voice output port whose frames go to every peer
// listened to; frames received are played through three voice input ports
// into every user's headset. Main thread only.

#include "application/network/network_types.h"
#include "foundation/collection/array.h"
#include "foundation/collection/sort_map.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/timer/timer.h"
#include "ps4/ps4_psn/psn/voip/psn_voip_client.h"
#include "ps4/ps4_psn/psn/voip/psn_voip_room.h"
#include "ps4/ps4_psn/psn/voip/voip_types.h"

#include <cstdint>

namespace kelvaron {

class Application;
class INetworkBackend;
class InputManager;
class PsnTransport;
class Zozazed;

namespace psn {

struct VoipEndpoint;

class PsnVoip {
public:
	struct UserDevicePorts {
		int user;
		uint32_t microphone_port;
		uint32_t headset_port;
	};

	// Without an input manager no user has a pad; without zozazed the "voip"
	// bus reads as 0.
	PsnVoip(InputManager* input_manager, Zozazed* zozazed);
	~PsnVoip();

	VoipRoomId create_room(PsnTransport& transport);
	void destroy_room(VoipRoomId room);
	bool valid_room(VoipRoomId room) const { return find_room(room) != nullptr; }
	PsnVoipRoom* find_room(VoipRoomId room) const;
	// The backend's transport must be the matching transport: null otherwise.
	PsnVoipClient* join_room(INetworkBackend& backend, PeerId host, VoipRoomId room);
	PsnVoipClient* join_room(PsnTransport& transport, PeerId own, PeerId host, VoipRoomId room);
	void leave_room(PsnVoipClient* client);
	bool valid_client(const PsnVoipClient* client) const;
	PsnVoipClient* find_client(VoipRoomId room) const;

	// The frame's work, dt measured from the previous update (at most 1 s); the
	// callback is told of members added and removed.
	void update(VoipCallback& callback);
	// The same with a given dt, for a clock of the caller's.
	void update(float dt, VoipCallback& callback);
	bool is_peer_talking(PeerId peer) const;

	const RecordSwitch& record_switch() const { return _record_switch; }
	uint32_t voice_out_port() const { return _voice_out_port; }
	uint32_t voice_in_port(unsigned i) const { return _voice_in_ports[i]; }
	unsigned num_user_device_ports() const { return _user_device_ports.size(); }
	const UserDevicePorts& user_device_ports(unsigned i) const { return _user_device_ports[i]; }

	PsnVoip(const PsnVoip&) = delete;
	PsnVoip& operator=(const PsnVoip&) = delete;

private:
	bool update_user_device_ports();
	void update_endpoints();
	void read_network(VoipCallback& callback);
	void dispatch(PeerId from, const char* data, unsigned size, VoipCallback& callback);
	void send_voice();
	float bus_volume() const;
	void destroy_pending();

	TraceAllocator _allocator;
	InputManager* _input_manager;
	Zozazed* _zozazed;
	PsnTransport* _transport = nullptr;
	Array<PsnVoipRoom*> _rooms;
	Array<PsnVoipClient*> _clients;
	SortMap<PeerId, VoipEndpoint*> _endpoints;
	OpaqueTime _time;
	RecordSwitch _record_switch;
	float _time_since_last_record = 1.0f;
	void* _container = nullptr;
	float _time_since_last_device_update = 0.0f;
	uint32_t _voice_out_port;
	uint32_t _voice_in_ports[NUM_VOICE_IN_PORTS];
	Array<UserDevicePorts> _user_device_ports;
	// Rooms and clients the update's callback gave up while the update used
	// them: destroyed once it is done.
	bool _updating = false;
	Array<VoipRoomId> _rooms_to_destroy;
	Array<PsnVoipClient*> _clients_to_destroy;
	bool _voice_started = false;
	// The update's scratch lists.
	Array<PeerId> _wanted;
	Array<PeerId> _peers;
};

// Null until setup_voip has made it, and when the voice module did not load.
extern PsnVoip* voip;

void setup_voip(Allocator& a, Application& application);
void shutdown_voip(Allocator& a);

}  // namespace psn
}  // namespace kelvaron
