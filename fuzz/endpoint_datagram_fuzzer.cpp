// Feeds one endpoint the datagrams a peer could send: session packets, data
// packets with any header and any reliable and unreliable sections, with the
// connection items (ping, pong, NACK, RESEND, RESEND_BUFFER) read out of the
// sections as the network service reads them, between ticks, transmit passes
// and queued reliable messages of its own. Nothing a peer sends may read or
// write outside the endpoint's buffers or stop the program; a peer can only
// break the channel.
//
// Input: a list of operations, each a byte then its arguments:
//   op % 4 == 0: a datagram, a u16 length (cut to 1200 and to what is left)
//                then the bytes; with op bit 2 set the first byte is replaced
//                by the endpoint's own session id, so data packets get past it.
//   op % 4 == 1: tick by (byte / 100) seconds, then a transmit pass.
//   op % 4 == 2: a reliable message of (u16 % 1142) + 1 bytes from the endpoint.
//   op % 4 == 3: the acknowledgement and packet ids of the next datagrams are
//                taken from what the endpoint sent and received, so the
//                fuzzer reaches the in-order paths: the next byte is a data
//                packet's unreliable section length, sent with a header the
//                endpoint accepts.

#include "application/network/bad_transport_simulator.h"
#include "application/network/connection_types.h"
#include "application/network/datagram_header.h"
#include "application/network/endpoint.h"
#include "application/network/i_connection.h"
#include "application/network/network_log.h"
#include "application/network/transport.h"
#include "foundation/network/network_bit_stream.h"
#include "fuzz/connection_items.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

constexpr PeerId SELF = 1;
constexpr PeerId PEER = 2;

// Takes every datagram the endpoint sends and delivers none.
class SinkTransport : public ITransport {
public:
	bool can_talk_to(PeerId) override { return true; }
	bool send(PeerId, const char* data, unsigned size) override
	{
		if (size == 0 || size > Datagram::MTU)
			abort();
		// Reading every byte lets the sanitizer see a datagram built from
		// uninitialised or freed memory.
		unsigned sum = 0;
		for (unsigned i = 0; i < size; ++i)
			sum += static_cast<unsigned char>(data[i]);
		_checksum += sum;
		return true;
	}
	bool receive(char*&, unsigned&, PeerId&) override { return false; }
	void peer_name(PeerId, DynamicString&) override {}
	void stats(Stats&) override {}
	BadTransportSimulator& simulator() override { return _simulator; }

private:
	BadTransportSimulator _simulator;
	unsigned _checksum = 0;
};

struct Delivery {
	Endpoint* endpoint;
};

void deliver(void* data, PeerId, PacketId, char* bytes, unsigned length, float)
{
	fuzz::read_connection_items(*static_cast<Delivery*>(data)->endpoint, bytes, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
	fuzz::init_record_reader_once();
	_network_log_level = NETWORK_LOG_SPEW;
	Allocator& a = memory_globals::default_allocator();
	SinkTransport transport;
	IConnection::ConnectionConfig config;
	Endpoint* endpoint = a.make_new<Endpoint>(a, SELF, PEER, transport, config, nullptr, 16 * 1024, 16 * 1024, 1u);
	Delivery delivery{endpoint};
	SizedCallback<24> callback(&deliver, delivery);

	// The peer announces itself, so data packets are read from the start.
	char request[2] = {0, 42};
	endpoint->receive(callback, request, 2);

	std::vector<char> datagram;
	size_t at = 0;
	auto byte = [&]() -> unsigned { return at < length ? data[at++] : 0u; };
	unsigned own_packet = 0;
	while (at < length) {
		const unsigned op = byte();
		switch (op % 4) {
		case 0: {
			unsigned n = byte() << 8;
			n |= byte();
			n = n % (Datagram::MTU + 1);
			if (n > length - at)
				n = static_cast<unsigned>(length - at);
			// A copy of exactly the datagram's size, so the sanitizer sees any overrun.
			datagram.assign(data + at, data + at + n);
			at += n;
			if ((op & 4) && !datagram.empty())
				datagram[0] = static_cast<char>(endpoint->session_id());
			endpoint->receive(callback, datagram.empty() ? nullptr : datagram.data(), n);
			break;
		}
		case 1: {
			endpoint->tick(static_cast<float>(byte()) / 100.0f);
			Datagram reliable, unreliable, packet;
			memset(&reliable, 0, sizeof reliable);
			memset(&unreliable, 0, sizeof unreliable);
			memset(&packet, 0, sizeof packet);
			endpoint->transmit(reliable, unreliable, packet);
			break;
		}
		case 2: {
			unsigned n = byte() << 8;
			n |= byte();
			std::vector<char> message(n % Endpoint::MAX_RELIABLE_MESSAGE_SIZE + 1, static_cast<char>(op));
			if (!endpoint->is_broken())
				endpoint->send_reliable(message.data(), static_cast<unsigned>(message.size()));
			break;
		}
		case 3: {
			// A header the endpoint takes as the next packet in order, with an
			// acknowledgement of what it sent, then the rest as sections.
			unsigned n = byte() % 64;
			if (n > length - at)
				n = static_cast<unsigned>(length - at);
			datagram.assign(DatagramHeader::BYTES + n, 0);
			NetworkBitStream s(datagram.data(), DatagramHeader::BYTES);
			DatagramHeader h{endpoint->session_id(), own_packet, endpoint->packet_id(), op >> 2 <= n ? op >> 2 : n,
			                 static_cast<uint16_t>(own_packet * 33)};
			pack_header(s, h);
			memcpy(datagram.data() + DatagramHeader::BYTES, data + at, n);
			at += n;
			++own_packet;
			endpoint->receive(callback, datagram.data(), static_cast<unsigned>(datagram.size()));
			break;
		}
		}
		// What the endpoint holds never exceeds its stores.
		if (endpoint->send_buffer_size() > 16 * 1024 || endpoint->receive_buffer_size() > 16 * 1024)
			abort();
	}
	a.make_delete(endpoint);
	return 0;
}
