// Playback of a network dump: a recorded peer that received, 50 times a
// second for 40 seconds, the UPDATEs of 256 interpolated objects of another
// peer (four datagrams a frame), stepped frame by frame through the replay
// session, beside a plain fread of the same file in 64 KB blocks. Both in
// megabytes of dump a second; the target is at least half of fread's rate.

#include "application/network/datagram_header.h"
#include "application/network/field_codec.h"
#include "application/network/message_type.h"
#include "application/network/network_config.h"
#include "application/network/replay/replay_session.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/half.h"
#include "foundation/network/network_bit_stream.h"
#include "tools/datagen/network_config_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

using namespace kelvaron;

namespace {

// Measures how fast a ReplaySession plays a dump against reading the same bytes with fread. The
// dump is built in memory from hand-packed messages and written to a file on the first call of
// dump_path. Both benchmarks, and the size printed at the end, go through that function and so
// share one file. main deletes it once the ratios are printed.
constexpr unsigned OBJECTS = 256;
constexpr unsigned FRAMES = 2000;
constexpr float FRAME_TIME = 0.02f;
constexpr uint64_t RECORDED = 0xA, SENDER = 0xB;
constexpr uint8_t SESSION = 7;

datagen::NetworkConfigRecord recorded_game()
{
	datagen::NetworkConfigRecord c;
	c.network_type = 1;
	datagen::NetParameterRecord x = datagen::net_float("x", -100.0f, 100.0f, 12);
	x.interpolated = 1;
	// x spans only 200 units, so none of its jumps reaches this threshold, not even when the
	// written value wraps round.
	x.interpolation_threshold = 1000.0f;
	c.parameters = {x, {"n", datagen::NET_INT, 16}};
	datagen::NetObjectRecord mover;
	mover.name = "mover";
	// The numbers are indices into c.parameters, so the order there must match. The field order
	// also fixes the order of the bits in the creates and updates below.
	mover.fields = {{"x", 0}, {"n", 1}};
	c.objects = {mover};
	return c;
}

unsigned object_id(unsigned i) { return 1024 + i; }

// One datagram from the sender: the header, then reliable and unreliable parts.
datagen::Bytes datagram(unsigned packet, const std::vector<uint8_t>& reliable, const std::vector<uint8_t>& unreliable)
{
	char header[DatagramHeader::BYTES] = {};
	NetworkBitStream out(header, sizeof(header));
	// The header carries the length of the reliable part, which marks where the unreliable part
	// begins.
	pack_header(out, DatagramHeader{SESSION, packet, 0, static_cast<unsigned>(reliable.size()), 0});
	datagen::Bytes d(header, header + sizeof(header));
	datagen::put_bytes(d, reliable.data(), reliable.size());
	datagen::put_bytes(d, unreliable.data(), unreliable.size());
	return d;
}

// Runs write on a zeroed buffer of capacity bytes and returns only the bytes the stream used, so
// capacity is an upper bound and not the datagram's size.
template <class F>
std::vector<uint8_t> written(unsigned capacity, F write)
{
	std::vector<char> buffer(capacity, 0);
	NetworkBitStream out(buffer.data(), capacity);
	write(out);
	return std::vector<uint8_t>(buffer.begin(), buffer.begin() + size(out));
}

std::string make_dump()
{
	const std::string path = "/tmp/kv_replay_benchmark_" + std::to_string(getpid()) + ".kvnd";
	datagen::Bytes dump = datagen::kvnd_header(RECORDED, 0);
	datagen::put_bytes(dump, datagen::kvnd_config(recorded_game()));
	datagen::put_bytes(dump, datagen::kvnd_endpoint_create(SENDER, "sender"));
	datagen::put_bytes(dump, datagen::kvnd_sent(SENDER, datagen::Bytes{0, SESSION}));
	// Numbers run on across both loops: the creates take 0 to 3, and frame f takes 4 + 4f to 7 +
	// 4f, ending at 8003.
	unsigned packet = 0;
	// The creates, 64 to a datagram.
	for (unsigned first = 0; first < OBJECTS; first += 64) {
		const std::vector<uint8_t> creates = written(1200, [&](NetworkBitStream& out) {
			// Runs a full 64 each time, so OBJECTS must stay a multiple of 64.
			for (unsigned i = first; i < first + 64; ++i) {
				pack<unsigned char>(out, CREATE_GAME_OBJECT_PACKET);
				pack_bits(out, object_id(i), 16);
				pack_complete_byte(out);
				pack<unsigned long long>(out, SENDER);
				pack_bits(out, 2047, 12);
				pack_bits(out, i, 16);
				pack_complete_byte(out);
			}
		});
		datagen::put_bytes(dump, datagen::kvnd_received(SENDER, datagram(packet++, creates, {})));
	}
	// Every frame, each object's x and n in four datagrams.
	for (unsigned f = 0; f < FRAMES; ++f) {
		datagen::put_bytes(dump, datagen::kvnd_frame(static_cast<float>(f) * FRAME_TIME));
		for (unsigned first = 0; first < OBJECTS; first += 64) {
			const std::vector<uint8_t> updates = written(1200, [&](NetworkBitStream& out) {
				for (unsigned i = first; i < first + 64; ++i) {
					pack<unsigned char>(out, UPDATE_GAME_OBJECT_PACKET);
					pack_bits(out, object_id(i), 16);
					// One bit for each field: 3 sets both, so x and n must follow in that order.
					pack_bits(out, 3, 2);
					// Moves 7 steps a frame and stays within 1 to 4094, which fits 12 bits: frame
					// 1000 of object 5 gives 7005 % 4094 + 1 = 2912.
					pack_bits(out, (f * 7 + i) % 4094 + 1, 12);
					pack_bits(out, f, 16);
					pack_complete_byte(out);
				}
			});
			datagen::put_bytes(dump, datagen::kvnd_received(SENDER, datagram(packet++, {}, updates)));
		}
	}
	FILE* file = fopen(path.c_str(), "wb");
	if (file) {
		fwrite(dump.data(), 1, dump.size(), file);
		fclose(file);
	}
	return path;
}

const std::string& dump_path()
{
	// Initialised once, so later calls return the path without writing the dump again.
	static const std::string path = make_dump();
	return path;
}

long file_bytes(const std::string& path)
{
	FILE* f = fopen(path.c_str(), "rb");
	if (!f)
		return 0;
	fseek(f, 0, SEEK_END);
	const long n = ftell(f);
	fclose(f);
	return n;
}

void replay_playback(benchmark::State& state)
{
	// Fetched before the loop, which keeps the building of the dump out of the timing.
	const std::string& path = dump_path();
	Callback32 none;
	unsigned objects = 0;
	for (auto _ : state) {
		ReplaySession replay(path.c_str());
		// 2001 steps of 0.02 s reach 40.02 s, past the last recorded frame at 39.98 s.
		for (unsigned f = 0; f < FRAMES + 1; ++f)
			replay.update_receive(FRAME_TIME, none, none);
		// Reset for each run, so the counter reports the last playback alone; 256 means that every
		// create was applied.
		objects = 0;
		for (unsigned i = 0; i < OBJECTS; ++i)
			objects += replay.has_game_object(object_id(i)) ? 1 : 0;
		benchmark::DoNotOptimize(objects);
	}
	state.counters["objects"] = objects;
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_bytes(path));
}

void plain_fread(benchmark::State& state)
{
	const std::string& path = dump_path();
	std::vector<char> block(64 * 1024);
	size_t total = 0;
	for (auto _ : state) {
		FILE* f = fopen(path.c_str(), "rb");
		total = 0;
		if (f) {
			// The last block may be short, so n is added and not the block size.
			for (size_t n; (n = fread(block.data(), 1, block.size(), f)) > 0;)
				total += n;
			fclose(f);
		}
		benchmark::DoNotOptimize(total);
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_bytes(path));
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nReplay of a %.1f MB dump, %u frames of %u objects\n", static_cast<double>(file_bytes(dump_path())) / 1e6,
	       FRAMES, OBJECTS);
	// The ratio is the first name's time over the second's. Both handle the same bytes per
	// iteration, so this equals replay's throughput over fread's: 10 ms against 16 ms gives 0.625.
	printf("throughput, replay / fread (above 1: replay faster): %6.3f (goal: at least 0.5)\n",
	       r.ratio("replay/fread", "replay/playback"));
}

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	half_globals::init();
	// The names must match the strings in print_ratios.
	benchmark::RegisterBenchmark("replay/playback", replay_playback)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("replay/fread", plain_fread)->Unit(benchmark::kMillisecond);
	const int rc = bench::run_with_ratios(argc, argv, print_ratios);
	// Must come after the run, because print_ratios still reads the file's size.
	std::remove(dump_path().c_str());
	return rc;
}
