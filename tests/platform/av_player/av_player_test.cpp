/*
 * Drives the video player through callbacks that the tests supply: a file held in memory, a
 * counting allocator, an event list and a clock that moves only when a test sets it. A test
 * encodes a short video, opens it, waits for the first event, enables the video stream, starts the
 * player and polls for frames. Frames become due by the stepped clock, while time limits run on
 * real time. The player's threads share these helpers with the test, so counters are atomic and
 * the event list has a lock.
 */
#include "platform/av_player/av_player.h"
#include "tools/datagen/mp4_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace av = platform::av_player;

namespace {

// The player's time in milliseconds. It stands still until a test writes it, so a test can tell
// exactly which frame is due.
std::atomic<uint64_t> g_ms{0};
uint64_t stepped_clock() { return g_ms.load(); }

// The file callbacks over bytes in memory, counting what was asked of them.
struct MemoryFile {
	// Filled before the source is added and left alone while a player reads it, since the
	// callbacks take no lock.
	datagen::Bytes bytes;
	std::atomic<uint32_t> largest_read{0};
	std::atomic<unsigned> reads{0};
	std::atomic<bool> opened{false}, closed{false};
};

int open_file(void* p, const char*)
{
	static_cast<MemoryFile*>(p)->opened = true;
	return 0;
}
int close_file(void* p)
{
	static_cast<MemoryFile*>(p)->closed = true;
	return 0;
}
int read_offset(void* p, uint8_t* buffer, uint64_t position, uint32_t length)
{
	MemoryFile& f = *static_cast<MemoryFile*>(p);
	++f.reads;
	if (length > f.largest_read)
		f.largest_read = length;
	// This check has to come before the subtraction below, which is unsigned and would wrap for a
	// position past the end.
	if (position >= f.bytes.size())
		return 0;
	// Near the end the read is short: with 4096 bytes, a read of 200 at position 4000 returns 96.
	const uint64_t n = std::min<uint64_t>(length, f.bytes.size() - position);
	memcpy(buffer, f.bytes.data() + position, n);
	return int(n);
}
uint64_t size_file(void* p) { return static_cast<MemoryFile*>(p)->bytes.size(); }

struct Memory {
	// live goes back to 0 when every block has been freed. made only grows and gives the number of
	// allocations over the player's life.
	std::atomic<int> live{0}, made{0};
	std::atomic<bool> aligned{true};
};
void* allocate(void* p, uint32_t alignment, uint32_t size)
{
	Memory& m = *static_cast<Memory*>(p);
	++m.live;
	++m.made;
	// aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 1000
	// bytes at an alignment of 256 become 1024.
	void* block = aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
	if (reinterpret_cast<uintptr_t>(block) % alignment)
		m.aligned = false;
	return block;
}
void deallocate(void* p, void* memory)
{
	--static_cast<Memory*>(p)->live;
	free(memory);
}

struct Events {
	std::mutex mutex;
	std::condition_variable changed;
	std::vector<int32_t> ids;

	bool wait_for(int32_t id)
	{
		std::unique_lock<std::mutex> lock(mutex);
		// The condition is tested before the first sleep, so an event that came in earlier is
		// found at once. The result is false if 20 seconds pass without it.
		return changed.wait_for(lock, std::chrono::seconds(20), [&] {
			return std::find(ids.begin(), ids.end(), id) != ids.end();
		});
	}
};
void on_event(void* p, int32_t id, int32_t, void*)
{
	Events& e = *static_cast<Events*>(p);
	// Runs on the thread that raises the event, so the list changes only under the lock that the
	// waiting test also uses.
	std::lock_guard<std::mutex> lock(e.mutex);
	e.ids.push_back(id);
	e.changed.notify_all();
}

class AvPlayerThreaded : public testing::Test {
protected:
	void SetUp() override
	{
		g_ms = 0;
		// The clock is replaced before any player exists, so no player of these tests starts on
		// real time.
		av::set_clock(&stepped_clock);
	}
	void TearDown() override
	{
		// A test that closes its player sets the handle to null, which keeps it from being closed
		// twice. The memory count is read after the close, when every block must be back.
		if (handle)
			av::close(handle);
		EXPECT_EQ(memory.live, 0);
		av::set_clock(nullptr);
	}

	av::InitData init_data()
	{
		av::InitData d{};
		// The same two functions serve both pairs of memory callbacks, so the counters cover all
		// memory the player asks for.
		d.memory_replacement = {&memory, &allocate, &deallocate, &allocate, &deallocate};
		d.file_replacement = {&file, &open_file, &close_file, &read_offset, &size_file};
		d.event_replacement = {&events, &on_event};
		d.num_output_video_frame_buffers = 6;
		return d;
	}

	// A player over the bytes, probed; false when it reported an error instead.
	bool open(const datagen::Bytes& bytes)
	{
		file.bytes = bytes;
		const av::InitData d = init_data();
		handle = av::init(&d);
		if (!handle)
			return false;
		EXPECT_EQ(av::add_source(handle, "dummy.mp4"), 0);
		std::unique_lock<std::mutex> lock(events.mutex);
		// Waits for the first event of any kind. The function returns true only if that event is
		// the ready one; an error that comes first, or no event in time, gives false.
		events.changed.wait_for(lock, std::chrono::seconds(20), [&] { return !events.ids.empty(); });
		return !events.ids.empty() && events.ids.front() == av::EVENT_STATE_READY;
	}

	void start_video()
	{
		// The assertions need a function without a return value, and a failure leaves only this
		// helper. Streams are enabled before start().
		const int n = av::stream_count(handle);
		ASSERT_GT(n, 0);
		for (int i = 0; i < n; ++i) {
			av::StreamInfo info;
			ASSERT_EQ(av::get_stream_info(handle, uint32_t(i), &info), 0);
			if (info.type == av::STREAM_TYPE_VIDEO)
				ASSERT_EQ(av::enable_stream(handle, uint32_t(i)), 0);
		}
		ASSERT_EQ(av::start(handle), 0);
	}

	// Polls for the frame whose time stamp is `ts`, as a game loop does; a
	// later one first fails it unless the video is to wrap around before.
	bool frame_at(uint64_t ts, av::FrameInfoEx& out, bool wraps = false)
	{
		// The limit uses real time. The stepped clock does not move in this loop, so a limit based
		// on it would never be reached.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (std::chrono::steady_clock::now() < deadline) {
			av::FrameInfoEx f{};
			if (av::get_video_data_ex(handle, &f)) {
				// Earlier frames are taken and passed over. The caller's frame always holds the
				// last one taken, even when the search fails.
				out = f;
				if (f.time_stamp == ts)
					return true;
				// A later time stamp means the wanted frame was missed. With wraps set, it may
				// still belong to the end of the previous pass, so the search goes on.
				if (f.time_stamp > ts && !wraps)
					return false;
			} else {
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
		}
		return false;
	}

	bool wait_inactive()
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (std::chrono::steady_clock::now() < deadline) {
			av::FrameInfoEx f{};
			// Frames that come due while waiting are taken and dropped, as in a game loop that
			// keeps polling.
			av::get_video_data_ex(handle, &f);
			if (!av::is_active(handle))
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return false;
	}

	MemoryFile file;
	Memory memory;
	Events events;
	av::Handle handle = nullptr;
};

datagen::Bytes video(uint32_t frames, uint32_t w = 64, uint32_t h = 48)
{
	datagen::Mp4Video v;
	v.width = w;
	v.height = h;
	v.frames = frames;
	// An empty result means that the encoder produced nothing. The check records the failure but
	// still returns the bytes.
	datagen::Bytes b = datagen::mp4_video(v);
	EXPECT_FALSE(b.empty());
	return b;
}

// Each bar's middle column, luma and chroma within the encoder's loss.
void expect_bars(const av::FrameInfoEx& f)
{
	const uint32_t w = f.video.width, h = f.video.height;
	const uint8_t* y = static_cast<const uint8_t*>(f.data);
	// The chroma plane follows the luma plane directly. It has half as many rows, each w bytes
	// wide, with U and V in turn.
	const uint8_t* uv = y + w * h;
	for (unsigned bar = 0; bar < datagen::COLOUR_BARS; ++bar) {
		// Takes the centre of the bar and clears the lowest bit, so 5 becomes 4. An even x lands
		// on a U byte, with its V byte right after it.
		const uint32_t x = (2 * bar + 1) * w / (2 * datagen::COLOUR_BARS) & ~1u;
		const datagen::Yuv want = datagen::bar_yuv(bar);
		const uint32_t row = h / 2;
		EXPECT_NEAR(y[row * w + x], want.y, 8) << "bar " << bar;
		EXPECT_NEAR(uv[(row / 2) * w + x], want.u, 8) << "bar " << bar;
		// At a height of 48 the luma is read from row 24 and the chroma from row 12.
		EXPECT_NEAR(uv[(row / 2) * w + x + 1], want.v, 8) << "bar " << bar;
	}
}

TEST_F(AvPlayerThreaded, a_ten_second_video_plays_its_frames_as_the_clock_reaches_them)
{
	ASSERT_TRUE(open(video(300)));
	EXPECT_FALSE(av::is_active(handle));
	ASSERT_EQ(av::stream_count(handle), 1);
	av::StreamInfo info;
	ASSERT_EQ(av::get_stream_info(handle, 0, &info), 0);
	EXPECT_EQ(info.type, av::STREAM_TYPE_VIDEO);
	// 300 frames at 30 per second last 10000 ms.
	EXPECT_EQ(info.duration, 10000u);
	EXPECT_EQ(info.video.width, 64u);
	EXPECT_EQ(info.video.height, 48u);
	EXPECT_EQ(av::get_stream_info(handle, 1, &info), av::ERROR_INVALID_PARAMS);
	start_video();
	EXPECT_TRUE(av::is_active(handle));

	av::FrameInfoEx f{};
	ASSERT_TRUE(frame_at(0, f));
	EXPECT_EQ(f.video.width, 64u);
	EXPECT_EQ(f.video.height, 48u);
	EXPECT_EQ(f.video.framerate, 30u);
	expect_bars(f);
	// The clock has not moved: nothing more is due.
	av::FrameInfoEx none{};
	EXPECT_FALSE(av::get_video_data_ex(handle, &none));

	g_ms = 5000;
	// This is frame 150. The frames between the first and this one are passed over by the search.
	ASSERT_TRUE(frame_at(5000, f));
	expect_bars(f);
	EXPECT_TRUE(av::is_active(handle));

	// Far beyond the 10 seconds of the video, so all its frames are due and the player runs to its
	// end.
	g_ms = 60000;
	ASSERT_TRUE(wait_inactive());
	// Every read fitted the engine's window, and every frame buffer came from
	// the caller's allocator.
	EXPECT_LE(file.largest_read, av::MAX_READ);
	EXPECT_GT(file.reads, 0u);
	// One allocation for each of the six frame buffers, which are used again and again over the
	// 300 frames.
	EXPECT_EQ(memory.made, 6);
	EXPECT_TRUE(memory.aligned);
	EXPECT_TRUE(file.opened);
	av::close(handle);
	handle = nullptr;
	EXPECT_TRUE(file.closed);
}

TEST_F(AvPlayerThreaded, frames_taken_stay_unchanged_while_two_more_are_taken)
{
	datagen::Mp4Video v;
	v.frames = 12;
	v.intra_only = true;
	ASSERT_TRUE(open(datagen::mp4_video(v)));
	start_video();
	std::vector<av::FrameInfoEx> taken;
	// Eight frames are taken from six buffers, so some buffers must be used twice during the loop.
	for (uint64_t i = 0; i < 8; ++i) {
		// Adding half the divisor rounds to the nearest value: frame 1 gives 1015 / 30 = 33 and
		// frame 2 gives 2015 / 30 = 67.
		const uint64_t ts = (i * 1000 + 15) / 30;  // the frame's time, rounded to the millisecond
		g_ms = ts;
		av::FrameInfoEx f{};
		ASSERT_TRUE(frame_at(ts, f)) << i;
		taken.push_back(f);
	}
	// The last three taken are three buffers, none of which the decoder refills.
	for (size_t i = taken.size() - 3; i < taken.size(); ++i)
		for (size_t j = i + 1; j < taken.size(); ++j)
			EXPECT_NE(taken[i].data, taken[j].data);
}

TEST_F(AvPlayerThreaded, a_paused_player_holds_its_time_and_a_looping_one_starts_over)
{
	ASSERT_TRUE(open(video(30)));
	// 30 frames make a pass of one second, which the times below rely on.
	ASSERT_EQ(av::set_looping(handle, true), 0);
	start_video();
	av::FrameInfoEx f{};
	ASSERT_TRUE(frame_at(0, f));
	ASSERT_EQ(av::pause(handle), 0);
	g_ms = 700;
	// The clock has moved by 700 ms, but a paused player has no new frame due.
	EXPECT_FALSE(av::get_video_data_ex(handle, &f));
	ASSERT_EQ(av::resume(handle), 0);
	// 700 ms paused: the video is at 0 again, and 500 ms later at frame 15.
	g_ms = 1200;
	ASSERT_TRUE(frame_at(500, f));
	// Past the end of the first pass, the second pass plays from its start.
	g_ms = 700 + 1000 + 100;
	// The clock shows 1800. Without the 700 ms of pause and the first pass of 1000 ms, 100 ms
	// remain, which is frame 3 of the second pass. Late frames of the first pass may still come
	// out before it, hence the last argument.
	ASSERT_TRUE(frame_at(100, f, true));
	EXPECT_TRUE(av::is_active(handle));
	ASSERT_EQ(av::stop(handle), 0);
	EXPECT_FALSE(av::is_active(handle));
	EXPECT_FALSE(av::get_video_data_ex(handle, &f));
}

TEST_F(AvPlayerThreaded, bytes_that_are_not_a_video_report_an_error_event)
{
	datagen::Bytes good = video(10);
	const datagen::Bytes truncated(good.begin(), good.begin() + good.size() / 3);
	datagen::Bytes garbage(4096);
	// A fixed pattern, the same in every run: it begins 7, 138, 13, as 2 * 131 + 7 = 269 wraps to
	// 13.
	for (size_t i = 0; i < garbage.size(); ++i)
		garbage[i] = uint8_t(i * 131 + 7);
	// The null entry stands for a file without any bytes. The casts give the list one element
	// type.
	for (const datagen::Bytes* bytes : {&truncated, static_cast<const datagen::Bytes*>(&garbage), static_cast<const datagen::Bytes*>(nullptr)}) {
		SCOPED_TRACE(bytes == &truncated ? "truncated" : bytes == &garbage ? "garbage" : "empty");
		EXPECT_FALSE(open(bytes ? *bytes : datagen::Bytes()));
		// init() has succeeded even though open() returned false, so the failure came as an event
		// and the player still answers calls.
		ASSERT_TRUE(handle);
		EXPECT_TRUE(events.wait_for(av::EVENT_ERROR));
		EXPECT_EQ(av::stream_count(handle), av::ERROR_NOT_READY);
		EXPECT_EQ(av::start(handle), av::ERROR_NOT_READY);
		EXPECT_FALSE(av::is_active(handle));
		// The player is closed before the list is cleared, because the clearing takes no lock.
		// Without it, the next round would take an old event for its first one.
		av::close(handle);
		handle = nullptr;
		events.ids.clear();
	}
}

TEST_F(AvPlayerThreaded, a_picture_of_any_even_size_plays_and_one_too_wide_is_refused)
{
	// Neither 66 nor 50 is a multiple of 16, so the picture does not fill whole macroblocks.
	ASSERT_TRUE(open(video(3, 66, 50)));
	start_video();
	av::FrameInfoEx f{};
	ASSERT_TRUE(frame_at(0, f));
	EXPECT_EQ(f.video.width, 66u);
	av::close(handle);
	handle = nullptr;
	events.ids.clear();

	// A 4098-wide picture is past what a texture takes.
	datagen::Bytes wide = video(1, 4098, 16);
	if (wide.empty())
		GTEST_SKIP() << "the encoder does not take a 4098-wide picture";
	// Probing accepts the wide picture. The refusal comes as an error event after the start, so
	// the search goes through the whole list and not just its first entry.
	ASSERT_TRUE(open(wide));
	start_video();
	EXPECT_TRUE(events.wait_for(av::EVENT_ERROR));
	EXPECT_FALSE(av::is_active(handle));
}

TEST(AvPlayer, init_refuses_what_it_cannot_work_with)
{
	MemoryFile file;
	Memory memory;
	// No event callback is set in this data, and init() still accepts it further down.
	av::InitData good{};
	good.memory_replacement = {&memory, &allocate, &deallocate, &allocate, &deallocate};
	good.file_replacement = {&file, &open_file, &close_file, &read_offset, &size_file};
	good.num_output_video_frame_buffers = 6;
	EXPECT_EQ(av::init(nullptr), nullptr);
	for (int buffers : {0, 3, 17}) {
		// Each case changes one field of a copy that is otherwise valid, so the refusal can have
		// no other cause.
		av::InitData d = good;
		d.num_output_video_frame_buffers = buffers;
		EXPECT_EQ(av::init(&d), nullptr) << buffers;
	}
	av::InitData no_texture = good;
	no_texture.memory_replacement.allocate_texture = nullptr;
	EXPECT_EQ(av::init(&no_texture), nullptr);
	av::InitData no_read = good;
	no_read.file_replacement.read_offset = nullptr;
	EXPECT_EQ(av::init(&no_read), nullptr);

	av::Handle h = av::init(&good);
	ASSERT_TRUE(h);
	// Nothing probed yet.
	EXPECT_EQ(av::stream_count(h), av::ERROR_NOT_READY);
	EXPECT_FALSE(av::is_active(h));
	av::FrameInfoEx f{};
	EXPECT_FALSE(av::get_video_data_ex(h, &f));
	EXPECT_EQ(av::add_source(h, nullptr), av::ERROR_INVALID_PARAMS);
	EXPECT_EQ(av::close(h), 0);
	// Without a source the player has neither asked for memory nor opened the file, and it can
	// still be closed.
	EXPECT_EQ(memory.made, 0);
	EXPECT_FALSE(file.opened);
}

}  // namespace
