#pragma once
// The matching transport: the engine's datagrams between the members of one
// matching room, over two peer-to-peer channels (the game's and the voice
// chat's). Peers are the room's members, named by a peer id every console
// computes alike from the room and member ids; the matching client adds and
// removes their slots, and a slot carries traffic once signalling reports the
// connection to its member active. No framing of its own: what is sent is
// what goes on the wire.

#include "application/network/bad_transport_simulator.h"
#include "application/network/transport.h"
#include "application/network/transport_frame.h"
#include "application/network/warning_gate.h"
#include "application/utility/average_float.h"
#include "foundation/collection/array.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/socket.h"
#include "platform/np/np.h"
#include "platform/np_matching2/np_matching2_signaling.h"

#include <cstdint>

namespace kelvaron {

namespace psn_transport {

// No peer.
constexpr PeerId NO_PEER_ID = 0x10000;
// The virtual ports of the game channel (0) and the voice channel (1).
constexpr uint16_t CHANNEL_PORTS[2] = {9001, 10413};
constexpr int P2P_PORT = 3658;

// MurmurHash64A, seed 0, of {room id LE8, member id LE2, 6 zero bytes}.
PeerId make_peer_id(platform::np_matching2::RoomId room, platform::np_matching2::RoomMemberId member);

}  // namespace psn_transport

class PsnTransport : public ITransport {
public:
	using ContextId = platform::np_matching2::ContextId;
	using RoomId = platform::np_matching2::RoomId;
	using RoomMemberId = platform::np_matching2::RoomMemberId;

	enum SlotState { INACTIVE = 0, ACTIVE = 1 };
	enum BufferState { BUFFER_EMPTY = 0, BUFFER_DATA = 1 };

	struct Slot {
		PeerId peer;
		RoomId room_id;
		RoomMemberId member_id;
		platform::np::NpId np_id;
		SlotState state;
		// On the game channel and on the voice channel.
		SocketAddress address[2];
	};

	struct Channel {
		Channel() : socket(Socket::UDPP2P), buffer_size(0), buffer_state(BUFFER_EMPTY) {}
		Socket socket;
		Datagram buffer;
		unsigned buffer_size;
		SocketAddress buffer_source;
		BufferState buffer_state;
		// How long the channel has read its socket this frame.
		transport_frame::ReadTime read_time;
	};

	// Binds both channels to the peer-to-peer port on any address.
	explicit PsnTransport(ContextId context_id);
	~PsnTransport() override;

	// True for any member with a slot, also before its connection is active.
	bool can_talk_to(PeerId peer) override;
	bool send(PeerId to, const char* data, unsigned size) override;
	// The next datagram of a member: those of strangers and those the
	// simulator refuses are read past, for up to
	// transport_frame::MAX_READ_SECONDS a frame.
	bool receive(char*& data, unsigned& size, PeerId& from) override;
	// The member's online id.
	void peer_name(PeerId peer, DynamicString& out) override;
	void stats(Stats& out) override;
	BadTransportSimulator& simulator() override { return _simulation; }

	void clear_slots();
	// As send and receive, on the voice channel.
	bool voip_send(PeerId to, const char* data, unsigned size, bool voice_data);
	bool voip_receive(char*& data, unsigned& size, PeerId& from);

	// A member already present keeps its slot as it is.
	void add_slot(RoomId room, RoomMemberId member, const platform::np::NpId& np_id);
	void remove_slot(RoomId room, RoomMemberId member);
	// Once a frame: activates the slots whose connection signalling reports
	// active (the own member's at once, on loopback), closes the frame's
	// statistics and sends what the simulator has due.
	void update(PeerId my_peer_id, float dt);
	Slot* find_slot(PeerId peer);
	// By game or voice address (address and port only).
	Slot* find_slot(const SocketAddress& address);
	unsigned num_slots() const { return _slots.size(); }

	PsnTransport(const PsnTransport&) = delete;
	PsnTransport& operator=(const PsnTransport&) = delete;

private:
	bool channel_send(unsigned channel, PeerId to, const char* data, unsigned size);
	bool channel_receive(unsigned channel, char*& data, unsigned& size, PeerId& from);

	ContextId _context_id;
	TraceAllocator _allocator;
	Array<Slot> _slots;
	Channel _channels[2];
	Stats _frame_stats;
	Stats _running_stats;
	AverageFloat _downstream_kbps;
	AverageFloat _upstream_kbps;
	BadTransportSimulator _simulation;
	WarningGate _strangers;
};

}  // namespace kelvaron
