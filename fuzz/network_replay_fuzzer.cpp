// Network dumps from outside, played back as a replay session: as they come,
// or made by our writers from the fuzzer's choices (endpoints made and
// deleted, frame marks, handshakes, datagrams of session messages in both
// directions, tags and quality-of-service records) with a few bytes
// overwritten, so that truncation, unknown tags, oversized chunks and
// datagrams before their endpoint are all reached.

#include "application/network/datagram_header.h"
#include "application/network/message_type.h"
#include "application/network/replay/replay_session.h"
#include "foundation/network/network_bit_stream.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/network_config_writer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Objects and messages refer to parameters by their place in c.parameters: 0 is x, 1 is n and 2 is
// text. Reordering that list changes what mover, still and say carry without any error here, and
// the bit widths that message() packs would no longer fit.
datagen::NetworkConfigRecord replayed_game()
{
	datagen::NetworkConfigRecord c;
	c.network_type = 1;
	c.reliable_receive_buffer_size = 256;
	datagen::NetParameterRecord x = datagen::net_float("x", -100.0f, 100.0f, 12);
	x.interpolated = 1;
	x.interpolation_threshold = 5.0f;
	c.parameters = {x, {"n", datagen::NET_INT, 16}, {"text", datagen::NET_STRING, 0}};
	datagen::NetObjectRecord mover;
	mover.name = "mover";
	mover.fields = {{"x", 0}, {"n", 1}};
	datagen::NetObjectRecord still;
	still.name = "still";
	still.fields = {{"n", 1}};
	c.objects = {mover, still};
	c.messages = {{"say", true, false, 1.0f, {2}}};
	return c;
}

// The header, the endpoint records and the ids inside messages all draw on these three, so records
// made independently of each other still often concern the same peer.
constexpr uint64_t PEERS[3] = {0xA, 0xB, 0xC};

// One session message, its fields drawn from the choices.
datagen::Bytes message(fuzz::ByteChoices& in)
{
	// The longest message here, the migration, comes to 23 bytes with its padding. A new kind has
	// to fit the 64 as well.
	char buffer[64] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	const uint32_t kind = in.next(8);
	// Only twelve ids can come out: 0 to 3, 1024 to 1027 and 2048 to 2051 (3 and 2 give 3 + 2048).
	// With so few, an update, a migration or a destroy often names an object that an earlier
	// message created.
	const unsigned id = in.next(4) + (in.next(3) << 10);
	switch (kind) {
	case 0:
		pack<unsigned char>(out, CREATE_GAME_OBJECT_PACKET);
		pack_bits(out, in.next(2), 1);
		pack_bits(out, id, 16);
		// The type byte, one bit and the 16 bits of id end at bit 25; the padding takes the stream
		// to 32, so that the peer id starts on a whole byte.
		pack_complete_byte(out);
		pack<unsigned long long>(out, PEERS[in.next(3)]);
		pack_bits(out, in.next(0), 16);
		pack_bits(out, in.next(0), 16);
		break;
	case 1:
		pack<unsigned char>(out, UPDATE_GAME_OBJECT_PACKET);
		pack_bits(out, id, 16);
		pack_bits(out, in.next(2), 1);
		pack_bits(out, in.next(4), 2);
		// Together with the 12 bits below this makes 28, as many as mover declares for x (12) and
		// n (16). A still needs only 16 of them.
		pack_bits(out, in.next(0), 16);
		pack_bits(out, in.next(4096), 12);
		break;
	case 2:
		pack<unsigned char>(out, DESTROY_GAME_OBJECT_PACKET);
		pack_bits(out, id, 16);
		pack_complete_byte(out);
		pack<unsigned short>(out, static_cast<unsigned short>(in.next(3)));
		break;
	case 3:
		pack<unsigned char>(out, MIGRATE_GAME_OBJECT_PACKET);
		pack_bits(out, id, 16);
		pack_bits(out, in.next(2), 1);
		pack_complete_byte(out);
		pack<unsigned long long>(out, PEERS[in.next(3)]);
		pack<unsigned short>(out, static_cast<unsigned short>(in.next(3)));
		pack_bits(out, in.next(2), 1);
		pack_complete_byte(out);
		pack<unsigned>(out, in.next(0));
		pack_bits(out, in.next(0), 16);
		pack_bits(out, in.next(0), 16);
		break;
	case 4:
		pack<unsigned char>(out, PEERS_PACKET);
		pack_bits(out, in.next(0), 16);
		// The 2 has to agree with the turns of the loop below, which writes one entry each time.
		pack_bits(out, 2, 6);
		pack_complete_byte(out);
		for (int i = 0; i < 2; ++i) {
			pack<unsigned long long>(out, PEERS[in.next(3)]);
			pack_bits(out, in.next(64), 6);
			pack_complete_byte(out);
		}
		break;
	case 5:
		pack<unsigned char>(out, MESSAGE_PACKET);
		pack<unsigned char>(out, static_cast<unsigned char>(in.next(2)));
		// The 3 is the length of the text that follows, one byte for each letter of "hey".
		pack_bits(out, 3, 11);
		pack_complete_byte(out);
		pack<unsigned char>(out, 'h');
		pack<unsigned char>(out, 'e');
		pack<unsigned char>(out, 'y');
		break;
	// A type byte with nothing behind it: when it hits a real type, the reader meets a message
	// that ends before its first field.
	case 6: pack<unsigned char>(out, static_cast<unsigned char>(in.next(256))); break;
	default:
		pack<unsigned char>(out, static_cast<unsigned char>(250 + in.next(6)));
		pack_bits(out, in.next(0), 16);
		pack_bits(out, in.next(0), 16);
		break;
	}
	const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer);
	return datagen::Bytes(p, p + size(out));
}

// The messages are built before the header, because the header holds the byte size of the reliable
// part. That size is what marks where the unreliable messages begin, so the two parts must be
// appended in this order. Either may be empty.
datagen::Bytes datagram(fuzz::ByteChoices& in)
{
	if (in.next(6) == 0)
		return datagen::Bytes{static_cast<uint8_t>(in.next(2)), 7};
	datagen::Bytes reliable, unreliable;
	for (uint32_t n = in.next(3); n > 0; --n)
		datagen::put_bytes(reliable, message(in));
	for (uint32_t n = in.next(3); n > 0; --n)
		datagen::put_bytes(unreliable, message(in));
	char header[DatagramHeader::BYTES] = {};
	NetworkBitStream out(header, sizeof(header));
	pack_header(out, DatagramHeader{in.next(8) ? uint8_t(7) : uint8_t(in.next(256)), in.next(16), 0,
	                                static_cast<unsigned>(reliable.size()), static_cast<uint16_t>(in.next(0))});
	datagen::Bytes d(header, header + sizeof(header));
	datagen::put_bytes(d, reliable);
	datagen::put_bytes(d, unreliable);
	return d;
}

datagen::Bytes made_dump(fuzz::ByteChoices& in)
{
	datagen::Bytes dump = datagen::kvnd_header(PEERS[0], 0, in.next(16) ? datagen::KVND_VERSION : 14);
	datagen::put_bytes(dump, datagen::kvnd_config(replayed_game()));
	float t = 0.0f;
	// At most 39 records, and fewer when the choices run out, so a short input gives a short dump.
	for (uint32_t n = in.next(40); n > 0 && in.left() > 0; --n) {
		const uint64_t peer = PEERS[in.next(3)];
		// Nothing ties a record to those before it: a datagram may come ahead of its endpoint's
		// creation or after its deletion. Datagrams take four of the nine values, two for each
		// direction.
		switch (in.next(9)) {
		case 0: datagen::put_bytes(dump, datagen::kvnd_endpoint_create(peer, std::string(in.next(48), 'p'))); break;
		case 1: datagen::put_bytes(dump, datagen::kvnd_endpoint_delete(peer)); break;
		// t only grows, by 0 to 0.19 a frame, so the marks never run backwards until bytes are
		// overwritten.
		case 2: datagen::put_bytes(dump, datagen::kvnd_frame(t += 0.01f * static_cast<float>(in.next(20)))); break;
		case 3: datagen::put_bytes(dump, datagen::kvnd_tag("tag")); break;
		case 4: datagen::put_bytes(dump, datagen::kvnd_qos(peer, 1.0f, 2.0f)); break;
		case 5:
		case 6: datagen::put_bytes(dump, datagen::kvnd_sent(peer, datagram(in))); break;
		default: datagen::put_bytes(dump, datagen::kvnd_received(peer, datagram(in))); break;
		}
	}
	// One dump in four loses its tail. The header alone makes it longer than 12 bytes, so the draw
	// is next(11) and 1 to 11 bytes go, which often ends the dump inside its last record.
	if (in.next(4) == 0 && !dump.empty())
		dump.resize(dump.size() - 1 - in.next(static_cast<uint32_t>(dump.size() < 12 ? dump.size() : 12) - 1));
	return dump;
}

const char* drop_message(void*, PeerId, const char*, unsigned) { return nullptr; }
void ignore_event(void*, unsigned, int, PeerId) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	// Static, so the directory is asked for once per process; each run then writes over the same
	// file.
	static const std::string path = fuzz::scratch_directory("network_replay") + "/dump.kvnd";
	const std::vector<uint8_t> bytes = fuzz::resource_bytes(data, size, made_dump);
	// The session takes a path, not bytes, so the dump goes through a file. It is closed before
	// the session is made, since buffered bytes would otherwise not be there to read.
	if (FILE* f = fopen(path.c_str(), "wb")) {
		fwrite(bytes.data(), 1, bytes.size(), f);
		fclose(f);
	}
	ReplaySession replay(path.c_str());
	Callback32 message(&drop_message, static_cast<void*>(nullptr));
	Callback32 action(&ignore_event, static_cast<void*>(nullptr));
	for (int i = 0; i < 8; ++i)
		replay.update_receive(0.05f * static_cast<float>(i), message, action);
	// Rewinding after eight short steps makes the session start over from a state that already has
	// endpoints and objects in it.
	replay.rewind(action);
	// The frame marks of a made dump end at 7.41 at most (39 steps of 0.19), so this one call goes
	// past all of them, unless overwritten bytes changed a mark.
	replay.update_receive(100.0f, message, action);
	return 0;
}
