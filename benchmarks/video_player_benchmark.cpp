// Frames per second of a 1080p30 MP4 (our writer's colour bars, MPEG-4 part 2,
// a key frame every 12) through our AV player: demuxed through the file
// callbacks, decoded on the player's thread, converted to NV12 and copied into
// luma and chroma texture memory as the device's texture update does, the
// clock stepped one frame at a time as a game would see it. The peer is the
// loop a user would write with libavformat and libavcodec on the same bytes
// in memory: read, decode, nothing more. Both decode on one thread.
//
// The goal is 30 frames per second on two cores; the counter "fps" is the
// figure to hold against it, and the two benchmarks' ratio the cost of the
// player around the decoder.

#include "benchmarks/benchmark_support.h"
#include "platform/av_player/av_player.h"
#include "tools/datagen/mp4_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace av = platform::av_player;

namespace {

constexpr uint32_t WIDTH = 1920, HEIGHT = 1080, FRAMES = 60;

const datagen::Bytes& video()
{
	static const datagen::Bytes bytes = [] {
		datagen::Mp4Video v;
		v.width = WIDTH;
		v.height = HEIGHT;
		v.frames = FRAMES;
		return datagen::mp4_video(v);
	}();
	return bytes;
}

// --- ours --------------------------------------------------------------------

std::atomic<uint64_t> g_ms{0};
uint64_t stepped() { return g_ms.load(); }
std::atomic<int> g_event{0};

int read_offset(void* p, uint8_t* buffer, uint64_t position, uint32_t length)
{
	const datagen::Bytes& b = *static_cast<const datagen::Bytes*>(p);
	if (position >= b.size())
		return 0;
	const uint64_t n = std::min<uint64_t>(length, b.size() - position);
	memcpy(buffer, b.data() + position, n);
	return int(n);
}
uint64_t size_file(void* p) { return static_cast<const datagen::Bytes*>(p)->size(); }
void* allocate(void*, uint32_t alignment, uint32_t size)
{
	return aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void deallocate(void*, void* memory) { free(memory); }
void on_event(void*, int32_t id, int32_t, void*) { g_event = id; }

void BM_our_player_nv12_and_upload(benchmark::State& state)
{
	const datagen::Bytes& file = video();
	if (file.empty()) {
		state.SkipWithError("no MPEG-4 encoder");
		return;
	}
	std::vector<uint8_t> luma(size_t(WIDTH) * HEIGHT), chroma(size_t(WIDTH) * HEIGHT / 2);
	av::set_clock(&stepped);
	int64_t frames = 0;
	for (auto _ : state) {
		g_ms = 0;
		g_event = 0;
		av::InitData init{};
		init.memory_replacement = {nullptr, &allocate, &deallocate, &allocate, &deallocate};
		init.file_replacement = {const_cast<datagen::Bytes*>(&file), nullptr, nullptr, &read_offset, &size_file};
		init.event_replacement = {nullptr, &on_event};
		init.num_output_video_frame_buffers = 6;
		av::Handle h = av::init(&init);
		av::add_source(h, "bench.mp4");
		while (g_event == 0)
			std::this_thread::yield();
		av::enable_stream(h, 0);
		av::start(h);
		for (uint32_t i = 0; i < FRAMES; ++i) {
			g_ms = (uint64_t(i) * 1000 + 29) / 30;
			av::FrameInfoEx f{};
			while (!av::get_video_data_ex(h, &f))
				std::this_thread::yield();
			// The device's update of the two textures.
			memcpy(luma.data(), f.data, luma.size());
			memcpy(chroma.data(), static_cast<const uint8_t*>(f.data) + luma.size(), chroma.size());
			benchmark::DoNotOptimize(luma.data());
			++frames;
		}
		av::close(h);
	}
	av::set_clock(nullptr);
	state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_our_player_nv12_and_upload)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- peer: a bare libavcodec loop --------------------------------------------

struct Memory {
	const datagen::Bytes* bytes;
	size_t at;
};

int read_memory(void* opaque, uint8_t* buffer, int size)
{
	Memory& m = *static_cast<Memory*>(opaque);
	const size_t n = std::min(size_t(size), m.bytes->size() - m.at);
	if (n == 0)
		return AVERROR_EOF;
	memcpy(buffer, m.bytes->data() + m.at, n);
	m.at += n;
	return int(n);
}

int64_t seek_memory(void* opaque, int64_t offset, int whence)
{
	Memory& m = *static_cast<Memory*>(opaque);
	if (whence & AVSEEK_SIZE)
		return int64_t(m.bytes->size());
	const int64_t base = (whence & 3) == SEEK_CUR ? int64_t(m.at) : (whence & 3) == SEEK_END ? int64_t(m.bytes->size()) : 0;
	const int64_t to = base + offset;
	if (to < 0 || to > int64_t(m.bytes->size()))
		return -1;
	m.at = size_t(to);
	return to;
}

void BM_bare_libavcodec_decode(benchmark::State& state)
{
	const datagen::Bytes& file = video();
	if (file.empty()) {
		state.SkipWithError("no MPEG-4 encoder");
		return;
	}
	int64_t frames = 0;
	for (auto _ : state) {
		Memory m{&file, 0};
		uint8_t* buffer = static_cast<uint8_t*>(av_malloc(32768));
		AVIOContext* io = avio_alloc_context(buffer, 32768, 0, &m, &read_memory, nullptr, &seek_memory);
		AVFormatContext* format = avformat_alloc_context();
		format->pb = io;
		avformat_open_input(&format, nullptr, nullptr, nullptr);
		avformat_find_stream_info(format, nullptr);
		const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
		const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
		AVCodecContext* c = avcodec_alloc_context3(codec);
		avcodec_parameters_to_context(c, format->streams[stream]->codecpar);
		avcodec_open2(c, codec, nullptr);
		AVPacket* packet = av_packet_alloc();
		AVFrame* frame = av_frame_alloc();
		while (av_read_frame(format, packet) >= 0) {
			if (packet->stream_index == stream && avcodec_send_packet(c, packet) >= 0)
				while (avcodec_receive_frame(c, frame) >= 0) {
					benchmark::DoNotOptimize(frame->data[0]);
					++frames;
				}
			av_packet_unref(packet);
		}
		avcodec_send_packet(c, nullptr);
		while (avcodec_receive_frame(c, frame) >= 0)
			++frames;
		av_frame_free(&frame);
		av_packet_free(&packet);
		avcodec_free_context(&c);
		avformat_close_input(&format);
		av_freep(&io->buffer);
		avio_context_free(&io);
	}
	state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_bare_libavcodec_decode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
