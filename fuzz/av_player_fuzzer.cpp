// MP4 bytes from outside through the AV player: probed, every video stream
// enabled, and decoded with the clock far ahead so that every frame is due,
// up to a bounded number of frames. The input is either the file itself or a
// small video from our writer with some of its bytes overwritten.

#include "fuzz/fuzz_support.h"
#include "platform/av_player/av_player.h"
#include "tools/datagen/mp4_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace av = platform::av_player;

namespace {

struct File {
	std::vector<uint8_t> bytes;
};

int read_offset(void* p, uint8_t* buffer, uint64_t position, uint32_t length)
{
	const File& f = *static_cast<File*>(p);
	if (position >= f.bytes.size())
		return 0;
	const uint64_t n = std::min<uint64_t>(length, f.bytes.size() - position);
	memcpy(buffer, f.bytes.data() + position, n);
	return int(n);
}
uint64_t size_file(void* p) { return static_cast<File*>(p)->bytes.size(); }
void* allocate(void*, uint32_t alignment, uint32_t size)
{
	return aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void deallocate(void*, void* memory) { free(memory); }

std::atomic<int> g_state{0};  // 0 probing, 1 ready, 2 failed
void on_event(void*, int32_t id, int32_t, void*)
{
	if (id == av::EVENT_STATE_READY)
		g_state = 1;
	else if (id == av::EVENT_ERROR)
		g_state = 2;
}

// Every reading of the clock is an hour after the last, so that each frame is
// due as soon as it is decoded and the end of the stream comes at once.
std::atomic<uint64_t> g_clock{0};
uint64_t far_ahead() { return g_clock.fetch_add(3600000) + 3600000; }

const std::vector<uint8_t>& seed()
{
	static const std::vector<uint8_t> bytes = [] {
		datagen::Mp4Video v;
		v.width = 32;
		v.height = 16;
		v.frames = 4;
		return datagen::mp4_video(v);
	}();
	return bytes;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	File file{kelvaron::fuzz::edited_or_raw(data, size, seed())};
	av::InitData init{};
	init.memory_replacement = {nullptr, &allocate, &deallocate, &allocate, &deallocate};
	init.file_replacement = {&file, nullptr, nullptr, &read_offset, &size_file};
	init.event_replacement = {nullptr, &on_event};
	init.num_output_video_frame_buffers = 6;
	av::set_clock(&far_ahead);
	g_state = 0;
	av::Handle h = av::init(&init);
	if (!h)
		abort();
	av::add_source(h, "input.mp4");
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (g_state == 0 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	if (g_state == 1) {
		const int n = av::stream_count(h);
		for (int i = 0; i < n; ++i) {
			av::StreamInfo info;
			if (av::get_stream_info(h, uint32_t(i), &info) == 0 && info.type == av::STREAM_TYPE_VIDEO)
				av::enable_stream(h, uint32_t(i));
		}
		av::start(h);
		unsigned frames = 0;
		while (frames < 16 && av::is_active(h) && std::chrono::steady_clock::now() < deadline) {
			av::FrameInfoEx f{};
			if (av::get_video_data_ex(h, &f)) {
				// The whole picture is there to be read.
				const uint8_t* p = static_cast<const uint8_t*>(f.data);
				const size_t bytes = size_t(f.video.width) * f.video.height * 3 / 2;
				volatile uint8_t sink = p[0] ^ p[bytes - 1];
				(void)sink;
				++frames;
			} else {
				std::this_thread::yield();
			}
		}
	}
	av::close(h);
	return 0;
}
