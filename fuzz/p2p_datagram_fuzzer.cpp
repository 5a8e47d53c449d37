// Peer-to-peer datagrams as other consoles, and strangers, send them to the
// matching transport: from a member of the room on the game channel they go
// to that member's session connection, on the voice channel to the voice
// chat, which hosts a room of its own that the member is in and is a client
// of the member's room. From anyone else they are dropped. Whatever they
// hold, nothing reads or writes outside what it was given, and the voice
// chat's and the connection's stores stay within their bounds.
//
// Input: a list of operations, each a byte then its arguments:
//   op % 4 == 0: a datagram from the member, a u16 length (cut to 1200 and to
//                what is left) then the bytes; op bit 2 picks the voice
//                channel, bit 3 (voice) writes the id of our room, bit 4 the
//                member's, into bytes 1 to 8, so that messages reach them.
//   op % 4 == 1: the same from a stranger, who has no slot.
//   op % 4 == 2: the voice chat's update, by (byte / 50) seconds.
//   op % 4 == 3: the game channel read into the member's connection.

#include "application/network/endpoint.h"
#include "application/network/i_connection.h"
#include "application/network/network_log.h"
#include "foundation/memory/memory_globals.h"
#include "fuzz/connection_items.h"
#include "fuzz/fuzz_support.h"
#include "platform/net/net.h"
#include "platform/np_matching2/np_matching2_signaling.h"
#include "platform/voice/voice.h"
#include "ps4/ps4_psn/psn/psn_transport.h"
#include "ps4/ps4_psn/psn/voip/psn_voip.h"
#include "ps4/ps4_psn/psn/voip/psn_voip_client.h"
#include "ps4/ps4_psn/psn/voip/psn_voip_room.h"
#include "ps4/ps4_psn/psn/voip/voip_messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

using namespace kelvaron;

namespace {

namespace m2 = platform::np_matching2;
namespace vm = kelvaron::voip_messages;

constexpr m2::ContextId CONTEXT = 4;
constexpr m2::RoomId MATCH_ROOM = 0x0102030405060708ull;
constexpr m2::RoomMemberId ME = 1, MEMBER = 2;
constexpr psn::VoipRoomId MEMBER_ROOM = 0xABCDEF0123456789ull;

// Plain UDP sockets on a loopback address of their own, one per channel on
// the channel's virtual port, as another console's are.
struct Console {
	uint32_t address = 0;
	int fds[2] = {-1, -1};

	explicit Console(uint32_t not_this)
	{
		for (uint32_t ip = 0x7F0000F0u; ip < 0x7F0000FEu && address == 0; ++ip) {
			if (ip == platform::net::p2p_address() || ip == not_this)
				continue;
			const int s0 = bound(ip, psn_transport::CHANNEL_PORTS[0]);
			const int s1 = s0 >= 0 ? bound(ip, psn_transport::CHANNEL_PORTS[1]) : -1;
			if (s1 < 0) {
				if (s0 >= 0)
					::close(s0);
				continue;
			}
			fds[0] = s0;
			fds[1] = s1;
			address = ip;
		}
		if (!address)
			abort();
	}
	void send(unsigned channel, const char* data, size_t size)
	{
		sockaddr_in to = in(platform::net::p2p_address(), psn_transport::CHANNEL_PORTS[channel]);
		::sendto(fds[channel], data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
	}
	// Forgets what the transport sent it.
	void drain()
	{
		char buffer[2048];
		for (int fd : fds)
			while (::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
			}
	}

	static sockaddr_in in(uint32_t ip, uint16_t port)
	{
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(port);
		a.sin_addr.s_addr = htonl(ip);
		return a;
	}
	static int bound(uint32_t ip, uint16_t port)
	{
		const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_in a = in(ip, port);
		if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
			::close(s);
			return -1;
		}
		return s;
	}
};

struct World {
	PsnTransport transport{CONTEXT};
	PeerId me = psn_transport::make_peer_id(MATCH_ROOM, ME);
	PeerId member = psn_transport::make_peer_id(MATCH_ROOM, MEMBER);
	Console* console = nullptr;
	Console* stranger = nullptr;

	World()
	{
		// The transport's sockets are bound first: they choose the process's address.
		console = new Console(0);
		stranger = new Console(console->address);
		platform::np::NpId id{};
		transport.add_slot(MATCH_ROOM, ME, id);
		transport.add_slot(MATCH_ROOM, MEMBER, id);
		m2::set_signaling_connection(CONTEXT, MATCH_ROOM, MEMBER, m2::SIGNALING_CONN_STATUS_ACTIVE, console->address,
		                             psn_transport::P2P_PORT);
		transport.update(me, 0.0f);
		if (transport.find_slot(member)->state != PsnTransport::ACTIVE)
			abort();
	}

	// Everything that waits on either channel, read and dropped.
	void drain()
	{
		char* data = nullptr;
		unsigned size = 0;
		PeerId from = 0;
		for (int i = 0; i < 256; ++i) {
			transport.receive(data, size, from);
			transport.voip_receive(data, size, from);
		}
		console->drain();
		stranger->drain();
	}
};

World& world()
{
	static World* w = [] {
		fuzz::init_record_reader_once();
		return new World();
	}();
	return *w;
}

void deliver(void* data, PeerId, PacketId, char* bytes, unsigned length, float)
{
	fuzz::read_connection_items(**static_cast<Endpoint**>(data), bytes, length);
}

void put_room(std::vector<char>& d, uint64_t room)
{
	for (unsigned i = 0; i < 8 && 1 + i < d.size(); ++i)
		d[1 + i] = static_cast<char>(room >> (56 - 8 * i));
}

void record(void*, psn::VoipCallbackData&) {}

// A datagram operation of the input.
void put_datagram(std::vector<uint8_t>& input, unsigned op, const char* data, unsigned size)
{
	input.push_back(uint8_t(op));
	input.push_back(uint8_t(size >> 8));
	input.push_back(uint8_t(size));
	input.insert(input.end(), data, data + size);
}

// The member's messages of every kind, a session request, a stranger's, and
// the updates and reads that take them in.
std::vector<uint8_t> conversation()
{
	const World& w = world();
	std::vector<uint8_t> input;
	char out[vm::MAX_MESSAGE_SIZE];
	PeerId members[2] = {w.me, w.member};
	if (members[0] > members[1])
		std::swap(members[0], members[1]);
	put_datagram(input, 4, out, vm::write_room_members(out, MEMBER_ROOM, members, 2));
	put_datagram(input, 4 | 8, out, vm::write_client_room_ping(out, 0, vm::members_hash(members, 2)));
	put_datagram(input, 4, out, vm::write_room_client_ping(out, MEMBER_ROOM));
	put_datagram(input, 4, out, vm::write_client_client_ack(out, 7));
	put_datagram(input, 4, out, vm::write_client_voice(out, "voice", 5));
	const char request[2] = {0, 42};
	put_datagram(input, 0, request, 2);
	put_datagram(input, 1 | 4, out, vm::write_client_client_ack(out, 8));
	input.insert(input.end(), {2, 10, 3, 2, 200, 3});
	return input;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	fuzz::write_seeds(*argc, *argv, {conversation()});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
	World& w = world();
	_network_log_level = NETWORK_LOG_SILENT;
	Allocator& a = memory_globals::default_allocator();
	platform::voice::reset();
	{
		psn::PsnVoip voip(nullptr, nullptr);
		const psn::VoipRoomId own_room = voip.create_room(w.transport);
		voip.find_room(own_room)->add_member(w.member);
		if (!voip.join_room(w.transport, w.me, w.member, MEMBER_ROOM))
			abort();
		IConnection::ConnectionConfig config;
		Endpoint* endpoint =
		    a.make_new<Endpoint>(a, w.me, w.member, w.transport, config, nullptr, 16 * 1024, 16 * 1024, 1u);
		SizedCallback<24> delivered(&deliver, endpoint);
		psn::VoipCallback callback(&record, nullptr);

		std::vector<char> datagram;
		size_t at = 0;
		auto byte = [&]() -> unsigned { return at < length ? data[at++] : 0u; };
		while (at < length) {
			const unsigned op = byte();
			switch (op % 4) {
			case 0:
			case 1: {
				unsigned n = byte() << 8;
				n |= byte();
				n %= Datagram::MTU + 1;
				if (n > length - at)
					n = static_cast<unsigned>(length - at);
				datagram.assign(data + at, data + at + n);
				at += n;
				const unsigned channel = (op >> 2) & 1;
				if (channel == 1 && (op & 8))
					put_room(datagram, own_room);
				if (channel == 1 && (op & 16))
					put_room(datagram, MEMBER_ROOM);
				(op % 4 == 0 ? w.console : w.stranger)->send(channel, datagram.data(), datagram.size());
				break;
			}
			case 2: voip.update(static_cast<float>(byte()) / 50.0f, callback); break;
			default: {
				char* bytes = nullptr;
				unsigned size = 0;
				PeerId from = 0;
				for (int i = 0; i < 64; ++i) {
					if (!w.transport.receive(bytes, size, from))
						continue;
					if (from != w.member || size > Datagram::MTU)
						abort();
					endpoint->receive(delivered, bytes, size);
				}
				break;
			}
			}
			if (endpoint->send_buffer_size() > 16 * 1024 || endpoint->receive_buffer_size() > 16 * 1024)
				abort();
		}
		voip.update(0.0f, callback);
		a.make_delete(endpoint);
	}
	w.drain();
	return 0;
}
