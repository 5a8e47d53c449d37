/*
 * Plays the video of an MP4 file, read through the caller's file callbacks, as NV12 frames in
 * textures the caller allocates. add_source starts one thread per player, which probes the file,
 * waits for start and decodes into a fixed ring of slots; get_video_data_ex hands out the frame
 * due at the current playing time and recycles older ones. The player's mutex guards what both
 * sides share, and its condition variable wakes the thread. Streams are enabled between the ready
 * event and start.
 */
#include "platform/av_player/av_player.h"

#include "platform/kernel/system_allocator.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace platform::av_player {

namespace av_player_internal {

// One clock for all players; null means the steady clock. Start and pause times are readings of
// it, so changing it while a player runs shifts that player's playing time.
std::atomic<Clock> g_clock{nullptr};

uint64_t steady_now()
{
	using namespace std::chrono;
	return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Frames the caller has taken stay unchanged until it has taken this many more:
// the renderer reads them after the call that took them returns.
constexpr size_t HELD_FRAMES = 3;
constexpr uint32_t FRAME_ALIGNMENT = 256;
// One more than the held frames: with 3 slots held for the caller the decoder still has one to
// fill, and taking that frame gives back the oldest.
constexpr uint32_t MIN_BUFFERS = HELD_FRAMES + 1;
constexpr uint32_t MAX_BUFFERS = 16;

// One texture of the ring. Its index is in at most one of free_slots, queued and held; when it is
// in none, the decoder thread owns it and is filling it.
struct Slot {
	uint8_t* data = nullptr;
	uint64_t time_stamp = 0;  // in its pass over the file
	uint64_t due = 0;  // playing time at which it is shown
};

}  // namespace av_player_internal

using namespace av_player_internal;

// add_source moves IDLE to PROBING, then the thread sets READY or FAILED. READY can still become
// FAILED after start, when decoder or textures cannot be set up. Nothing leads back to IDLE, so a
// player takes one source.
enum class Phase { IDLE, PROBING, READY, FAILED };

// Players are made and driven on the engine's threads, whose global new is
// the engine's: everything here is on the C heap.
struct Player {
	InitData init;
	SystemString filename;
	std::mutex mutex;
	std::condition_variable wake;
	pthread_t thread{};
	bool has_thread = false;
	Phase phase = Phase::IDLE;
	bool quit = false;

	SystemVector<StreamInfo> streams;
	int enabled_video = -1;
	uint32_t width = 0, height = 0;
	uint32_t framerate = 0;
	float aspect_ratio = 0.0f;

	bool started = false;
	bool stopped = false;
	bool looping = false;
	bool paused = false;
	uint64_t start_clock = 0;
	uint64_t pause_began = 0;
	uint64_t paused_total = 0;

	SystemVector<Slot> slots;
	SystemVector<size_t> free_slots;
	SystemDeque<size_t> queued;
	SystemDeque<size_t> held;
	bool end_of_stream = false;
	// Playing time at which the last frame's showing ends.
	uint64_t end_due = 0;

	// The decoder thread's own.
	uint64_t read_position = 0;
	uint64_t file_size = 0;
};

namespace av_player_internal {

// Clock time since start less the time spent paused, held at 0 where the subtraction would wrap.
// During a pause the pause's start stands in for now: started at 1000, paused for 500 earlier and
// paused again at 4000, it stays at 2500 until resume.
uint64_t playing_time(const Player& p)
{
	if (!p.started)
		return 0;
	const uint64_t t = p.paused ? p.pause_began : now();
	const uint64_t since = t > p.start_clock ? t - p.start_clock : 0;
	return since > p.paused_total ? since - p.paused_total : 0;
}

// Call it without the player's mutex: the callback may call functions here that lock it.
void send_event(Player& p, int32_t id)
{
	if (p.init.event_replacement.event_callback)
		p.init.event_replacement.event_callback(p.init.event_replacement.object_pointer, id, 0, nullptr);
}

// The caller's reader takes an explicit offset, so the position is kept here and moves by what was
// really read; after a short read libav simply asks again.
int read_packet(void* opaque, uint8_t* buffer, int size)
{
	Player& p = *static_cast<Player*>(opaque);
	if (p.read_position >= p.file_size)
		return AVERROR_EOF;
	uint64_t length = static_cast<uint64_t>(size);
	if (length > MAX_READ)
		length = MAX_READ;
	if (length > p.file_size - p.read_position)
		length = p.file_size - p.read_position;
	const FileReplacement& f = p.init.file_replacement;
	const int n = f.read_offset(f.object_pointer, buffer, p.read_position, static_cast<uint32_t>(length));
	if (n < 0)
		return AVERROR(EIO);
	if (n == 0)
		return AVERROR_EOF;
	p.read_position += static_cast<uint64_t>(n);
	return n;
}

// Only moves read_position, which the next read uses. AVSEEK_SIZE asks for the size and must not
// move it; the FORCE bit is masked off before the origin is compared.
int64_t seek(void* opaque, int64_t offset, int whence)
{
	Player& p = *static_cast<Player*>(opaque);
	const int64_t size = static_cast<int64_t>(p.file_size);
	if (whence & AVSEEK_SIZE)
		return size;
	int64_t target;
	switch (whence & ~AVSEEK_FORCE) {
	case SEEK_SET: target = offset; break;
	case SEEK_CUR: target = static_cast<int64_t>(p.read_position) + offset; break;
	case SEEK_END: target = size + offset; break;
	default: return AVERROR(EINVAL);
	}
	if (target < 0 || target > size)
		return AVERROR(EINVAL);
	p.read_position = static_cast<uint64_t>(target);
	return target;
}

// Missing, zero and negative times all become 0, so the unsigned result cannot wrap. 45000 in a
// base of 1/90000 gives 500.
uint64_t to_ms(int64_t t, AVRational base)
{
	if (t == AV_NOPTS_VALUE || t <= 0)
		return 0;
	return static_cast<uint64_t>(av_rescale_q(t, base, AVRational{1, 1000}));
}

uint32_t stream_type(AVMediaType t)
{
	switch (t) {
	case AVMEDIA_TYPE_VIDEO: return STREAM_TYPE_VIDEO;
	case AVMEDIA_TYPE_AUDIO: return STREAM_TYPE_AUDIO;
	case AVMEDIA_TYPE_SUBTITLE: return STREAM_TYPE_TEXT;
	default: return STREAM_TYPE_UNKNOWN;
	}
}

// Luma rows, then each chroma row's U and V samples interleaved.
void to_nv12(const AVFrame& f, uint8_t* out, uint32_t w, uint32_t h)
{
	// libav's rows may be padded, so they are copied one by one and packed to a pitch of w. A 4x2
	// picture gives 8 luma bytes, then U0 V0 U1 V1: 12 in all.
	for (uint32_t y = 0; y < h; ++y)
		memcpy(out + size_t(y) * w, f.data[0] + ptrdiff_t(y) * f.linesize[0], w);
	uint8_t* uv = out + size_t(w) * h;
	const uint32_t cw = w / 2, ch = h / 2;
	for (uint32_t y = 0; y < ch; ++y) {
		const uint8_t* u = f.data[1] + ptrdiff_t(y) * f.linesize[1];
		const uint8_t* v = f.data[2] + ptrdiff_t(y) * f.linesize[2];
		uint8_t* row = uv + size_t(y) * w;
		for (uint32_t x = 0; x < cw; ++x) {
			row[2 * x] = u[x];
			row[2 * x + 1] = v[x];
		}
	}
}

struct Decoder {
	AVFormatContext* format = nullptr;
	AVIOContext* io = nullptr;
	AVCodecContext* codec = nullptr;
	AVPacket* packet = nullptr;
	AVFrame* frame = nullptr;
	int stream = -1;
	AVRational time_base{1, 1000};
	int64_t start_pts = 0;

	~Decoder()
	{
		av_frame_free(&frame);
		av_packet_free(&packet);
		avcodec_free_context(&codec);
		avformat_close_input(&format);
		// avformat_close_input leaves a custom I/O context alone, so it is freed here, after the
		// format that reads through it. The buffer is taken from io because libav may have
		// replaced the one open_file allocated.
		if (io) {
			av_freep(&io->buffer);
			avio_context_free(&io);
		}
	}
};

bool open_file(Player& p, Decoder& d)
{
	const FileReplacement& f = p.init.file_replacement;
	p.file_size = f.size(f.object_pointer);
	uint8_t* buffer = static_cast<uint8_t*>(av_malloc(MAX_READ));
	if (!buffer)
		return false;
	d.io = avio_alloc_context(buffer, MAX_READ, 0, &p, &read_packet, nullptr, &seek);
	if (!d.io) {
		av_free(buffer);
		return false;
	}
	d.format = avformat_alloc_context();
	if (!d.format)
		return false;
	d.format->pb = d.io;
	d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
	// The MP4 demuxer only: nothing else is ours to play, and no other
	// demuxer should see these bytes.
	const AVInputFormat* mp4 = av_find_input_format("mp4");
	if (avformat_open_input(&d.format, nullptr, mp4, nullptr) < 0)
		return false;  // the context is freed by the failed open
	if (avformat_find_stream_info(d.format, nullptr) < 0)
		return false;
	return true;
}

void fail(Player& p)
{
	{
		std::lock_guard<std::mutex> lock(p.mutex);
		p.phase = Phase::FAILED;
		p.end_of_stream = true;
	}
	p.wake.notify_all();
	send_event(p, EVENT_ERROR);
}

bool open_decoder(Player& p, Decoder& d, int index)
{
	AVStream* s = d.format->streams[index];
	const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
	if (!codec)
		return false;
	const int w = s->codecpar->width, h = s->codecpar->height;
	// Odd sizes are refused because to_nv12 copies chroma as exactly w / 2 by h / 2; the limit
	// bounds the texture size computed in allocate_ring.
	if (w <= 0 || h <= 0 || (w & 1) || (h & 1) || uint32_t(w) > MAX_DIMENSION || uint32_t(h) > MAX_DIMENSION)
		return false;
	d.codec = avcodec_alloc_context3(codec);
	if (!d.codec || avcodec_parameters_to_context(d.codec, s->codecpar) < 0)
		return false;
	// One thread per player: the player's thread is the decoder.
	d.codec->thread_count = 1;
	if (avcodec_open2(d.codec, codec, nullptr) < 0)
		return false;
	d.packet = av_packet_alloc();
	d.frame = av_frame_alloc();
	if (!d.packet || !d.frame)
		return false;
	d.stream = index;
	d.time_base = s->time_base;
	d.start_pts = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
	p.width = uint32_t(w);
	p.height = uint32_t(h);
	const AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
	// Rounded to the nearest whole rate: 30000/1001 gives (30000 + 500) / 1001 = 30. 0 means
	// unknown, and decode then assumes 33 ms a frame.
	p.framerate = rate.num > 0 && rate.den > 0 ? uint32_t((int64_t(rate.num) + rate.den / 2) / rate.den) : 0;
	return true;
}

// Makes all textures before decoding starts, so slots does not grow while frames are in use. NV12
// takes 3/2 bytes a pixel: 1920x1080 needs 3110400. After a failure the blocks already made stay
// in slots, and close gives them back.
bool allocate_ring(Player& p)
{
	const uint64_t bytes = uint64_t(p.width) * p.height * 3 / 2;
	const MemoryReplacement& m = p.init.memory_replacement;
	const size_t n = size_t(p.init.num_output_video_frame_buffers);
	for (size_t i = 0; i < n; ++i) {
		void* block = m.allocate_texture(m.object_pointer, FRAME_ALIGNMENT, uint32_t(bytes));
		if (!block)
			return false;
		Slot s;
		s.data = static_cast<uint8_t*>(block);
		std::lock_guard<std::mutex> lock(p.mutex);
		p.slots.push_back(s);
		p.free_slots.push_back(i);
	}
	return true;
}

// Waits for a free slot; false when the player is to end.
bool take_slot(Player& p, size_t& slot)
{
	std::unique_lock<std::mutex> lock(p.mutex);
	// Blocks while every slot is queued or held, so the decoder runs ahead by no more than the
	// ring.
	p.wake.wait(lock, [&] { return p.quit || p.stopped || !p.free_slots.empty(); });
	if (p.quit || p.stopped)
		return false;
	slot = p.free_slots.back();
	p.free_slots.pop_back();
	return true;
}

// Converts and queues every frame the decoder has ready; false when the
// player is to end.
bool drain(Player& p, Decoder& d, uint64_t pass_offset, uint64_t& last_ts, unsigned& frames)
{
	for (;;) {
		const int r = avcodec_receive_frame(d.codec, d.frame);
		if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
			return true;
		if (r < 0)
			return true;
		// Both formats have the 8-bit 4:2:0 planes that to_nv12 reads, and the size must match
		// because the textures were made for it. A skipped frame does not count in frames.
		const bool usable = (d.frame->format == AV_PIX_FMT_YUV420P || d.frame->format == AV_PIX_FMT_YUVJ420P) &&
		                    uint32_t(d.frame->width) == p.width && uint32_t(d.frame->height) == p.height;
		if (!usable) {
			av_frame_unref(d.frame);
			continue;
		}
		size_t slot;
		if (!take_slot(p, slot)) {
			av_frame_unref(d.frame);
			return false;
		}
		// Written without the lock: the slot is on no list now, and the caller cannot get it until
		// it is pushed to queued below.
		to_nv12(*d.frame, p.slots[slot].data, p.width, p.height);
		int64_t pts = d.frame->best_effort_timestamp;
		if (pts == AV_NOPTS_VALUE)
			pts = d.frame->pts;
		const uint64_t ts = pts == AV_NOPTS_VALUE ? last_ts : to_ms(pts - d.start_pts, d.time_base);
		av_frame_unref(d.frame);
		last_ts = ts;
		++frames;
		{
			std::lock_guard<std::mutex> lock(p.mutex);
			p.slots[slot].time_stamp = ts;
			// The stamp restarts with each pass while due keeps rising: after a first pass of
			// 10000 ms, a frame at 40 has time_stamp 40 and due 10040.
			p.slots[slot].due = pass_offset + ts;
			p.queued.push_back(slot);
		}
	}
}

void decode(Player& p, Decoder& d)
{
	uint64_t pass_offset = 0;
	const uint64_t frame_ms = p.framerate ? 1000 / p.framerate : 33;
	for (;;) {
		uint64_t last_ts = 0;
		unsigned frames = 0;
		bool going = true;
		while (going) {
			const int r = av_read_frame(d.format, d.packet);
			if (r < 0)
				break;  // the end, or a file that breaks off: either way no more frames
			if (d.packet->stream_index == d.stream && avcodec_send_packet(d.codec, d.packet) >= 0)
				going = drain(p, d, pass_offset, last_ts, frames);
			av_packet_unref(d.packet);
			std::lock_guard<std::mutex> lock(p.mutex);
			going = going && !p.quit && !p.stopped;
		}
		if (!going)
			return;
		avcodec_send_packet(d.codec, nullptr);
		if (!drain(p, d, pass_offset, last_ts, frames))
			return;
		// The last frame gets one frame's time: a stamp of 9967 at 30 frames a second ends at 9967
		// + 33 = 10000, where the next pass begins.
		const uint64_t pass_end = pass_offset + last_ts + frame_ms;
		bool again;
		{
			std::lock_guard<std::mutex> lock(p.mutex);
			// A pass without a frame would loop without end.
			again = p.looping && frames > 0 && !p.quit && !p.stopped;
			if (!again) {
				p.end_of_stream = true;
				p.end_due = pass_end;
			}
		}
		if (!again)
			return;
		// Goes back to the first picture for the next pass. If the file cannot seek, playing ends
		// as it does without looping.
		if (av_seek_frame(d.format, d.stream, d.start_pts, AVSEEK_FLAG_BACKWARD) < 0) {
			std::lock_guard<std::mutex> lock(p.mutex);
			p.end_of_stream = true;
			p.end_due = pass_end;
			return;
		}
		// The null packet above put the decoder into draining; it accepts no more packets until it
		// is flushed.
		avcodec_flush_buffers(d.codec);
		pass_offset = pass_end;
	}
}

void run(Player& p)
{
	pthread_setname_np(pthread_self(), "av_player");
	Decoder d;
	const FileReplacement& f = p.init.file_replacement;
	if (f.open && f.open(f.object_pointer, p.filename.c_str()) < 0) {
		fail(p);
		return;
	}
	if (!open_file(p, d)) {
		d.format = nullptr;
		fail(p);
		return;
	}
	{
		std::lock_guard<std::mutex> lock(p.mutex);
		// Every stream gets an entry, unknown types included, so an index from the caller is also
		// libav's index.
		for (unsigned i = 0; i < d.format->nb_streams; ++i) {
			const AVStream* s = d.format->streams[i];
			StreamInfo info{};
			info.type = stream_type(s->codecpar->codec_type);
			info.duration = to_ms(s->duration, s->time_base);
			if (info.duration == 0 && d.format->duration > 0)
				info.duration = to_ms(d.format->duration, AVRational{1, AV_TIME_BASE});
			info.start_time = to_ms(s->start_time, s->time_base);
			if (info.type == STREAM_TYPE_VIDEO) {
				info.video.width = uint32_t(s->codecpar->width > 0 ? s->codecpar->width : 0);
				info.video.height = uint32_t(s->codecpar->height > 0 ? s->codecpar->height : 0);
				const AVRational sar = s->codecpar->sample_aspect_ratio;
				const double par = sar.num > 0 && sar.den > 0 ? double(sar.num) / sar.den : 1.0;
				info.video.aspect_ratio =
				    info.video.height ? float(par * info.video.width / info.video.height) : 0.0f;
			}
			p.streams.push_back(info);
		}
		p.phase = Phase::READY;
	}
	// Sent after the lock is released, so the handler can enable streams and call start right
	// away.
	send_event(p, EVENT_STATE_READY);

	int index;
	{
		std::unique_lock<std::mutex> lock(p.mutex);
		// stop alone does not end this wait; the thread stays here until start or close.
		p.wake.wait(lock, [&] { return p.quit || p.started; });
		if (p.quit)
			return;
		index = p.enabled_video;
	}
	if (index < 0) {
		// Started with no picture to show: it plays nothing, and is over.
		std::lock_guard<std::mutex> lock(p.mutex);
		p.end_of_stream = true;
		return;
	}
	if (!open_decoder(p, d, index) || !allocate_ring(p)) {
		fail(p);
		return;
	}
	// streams no longer changes once READY is set, so reading it needs no lock. The caller's side
	// reads the ratio, width and height only after finding a queued frame.
	p.aspect_ratio = p.streams[size_t(index)].video.aspect_ratio;
	decode(p, d);
}

void* run_thread(void* player)
{
	run(*static_cast<Player*>(player));
	return nullptr;
}

// Requires the callbacks that are later called without a test; open, close and the event callback
// may be null. The buffer count must be from 4 to 16.
bool valid(const InitData* data)
{
	if (!data)
		return false;
	const MemoryReplacement& m = data->memory_replacement;
	const FileReplacement& f = data->file_replacement;
	const int32_t n = data->num_output_video_frame_buffers;
	return m.allocate_texture && m.deallocate_texture && f.read_offset && f.size && n >= int32_t(MIN_BUFFERS) &&
	       n <= int32_t(MAX_BUFFERS);
}

}  // namespace av_player_internal

Handle init(const InitData* data)
{
	if (!valid(data))
		return nullptr;
	// libav's messages go to standard error; its log level is one for the
	// whole process, so the last player made sets it.
	const int levels[] = {AV_LOG_QUIET, AV_LOG_ERROR, AV_LOG_WARNING};
	av_log_set_level(data->debug_level >= 0 && data->debug_level < 3 ? levels[data->debug_level] : AV_LOG_INFO);
	Player* p = system_new<Player>();
	p->init = *data;
	p->init.default_language = nullptr;
	return p;
}

int post_init(Handle h, const PostInitData* data)
{
	if (!h || !data)
		return ERROR_INVALID_PARAMS;
	return 0;
}

int add_source(Handle h, const char* filename)
{
	if (!h || !filename)
		return ERROR_INVALID_PARAMS;
	// Held across pthread_create, so has_thread is set before the new thread can change the phase.
	std::lock_guard<std::mutex> lock(h->mutex);
	if (h->phase != Phase::IDLE)
		return ERROR_OPERATION_FAILED;
	h->phase = Phase::PROBING;
	h->filename = filename;
	if (pthread_create(&h->thread, nullptr, &run_thread, h) != 0) {
		h->phase = Phase::FAILED;
		return ERROR_OPERATION_FAILED;
	}
	h->has_thread = true;
	return 0;
}

int stream_count(Handle h)
{
	if (!h)
		return ERROR_INVALID_PARAMS;
	std::lock_guard<std::mutex> lock(h->mutex);
	if (h->phase != Phase::READY)
		return ERROR_NOT_READY;
	return int(h->streams.size());
}

int get_stream_info(Handle h, uint32_t index, StreamInfo* info)
{
	if (!h || !info)
		return ERROR_INVALID_PARAMS;
	std::lock_guard<std::mutex> lock(h->mutex);
	if (h->phase != Phase::READY)
		return ERROR_NOT_READY;
	if (index >= h->streams.size())
		return ERROR_INVALID_PARAMS;
	*info = h->streams[index];
	return 0;
}

// Only the first video stream enabled counts. Other types and further video streams are accepted
// with 0 but have no effect; audio is not decoded.
int enable_stream(Handle h, uint32_t index)
{
	if (!h)
		return ERROR_INVALID_PARAMS;
	std::lock_guard<std::mutex> lock(h->mutex);
	if (h->phase != Phase::READY)
		return ERROR_NOT_READY;
	if (index >= h->streams.size() || h->started)
		return ERROR_INVALID_PARAMS;
	if (h->streams[index].type == STREAM_TYPE_VIDEO && h->enabled_video < 0)
		h->enabled_video = int(index);
	return 0;
}

int start(Handle h)
{
	if (!h)
		return ERROR_INVALID_PARAMS;
	{
		std::lock_guard<std::mutex> lock(h->mutex);
		if (h->phase != Phase::READY)
			return ERROR_NOT_READY;
		// A repeated start keeps the first start time. The clock runs from here, before the
		// decoder is open, so the first frames may already be late and be passed over.
		if (!h->started) {
			h->started = true;
			h->start_clock = now();
		}
	}
	h->wake.notify_all();
	return 0;
}

bool get_video_data_ex(Handle h, FrameInfoEx* info)
{
	if (!h || !info)
		return false;
	bool took = false;
	{
		std::lock_guard<std::mutex> lock(h->mutex);
		if (!h->started || h->stopped || h->queued.empty())
			return false;
		const uint64_t t = playing_time(*h);
		if (h->slots[h->queued.front()].due > t)
			return false;
		size_t slot = h->queued.front();
		h->queued.pop_front();
		// Moves on to the newest due frame and frees the late ones unseen: with dues 0, 33, 66 and
		// 100 at time 70, the caller gets 66.
		while (!h->queued.empty() && h->slots[h->queued.front()].due <= t) {
			h->free_slots.push_back(slot);
			slot = h->queued.front();
			h->queued.pop_front();
		}
		h->held.push_back(slot);
		while (h->held.size() > HELD_FRAMES) {
			h->free_slots.push_back(h->held.front());
			h->held.pop_front();
		}
		info->data = h->slots[slot].data;
		info->time_stamp = h->slots[slot].time_stamp;
		info->video.width = h->width;
		info->video.height = h->height;
		info->video.aspect_ratio = h->aspect_ratio;
		info->video.framerate = h->framerate;
		took = true;
	}
	if (took)
		h->wake.notify_all();
	return took;
}

// With the stream ended and the queue empty, the player stays active until the last frame has had
// its time. end_due is still 0 when no video was enabled, so such a player is over at once.
bool is_active(Handle h)
{
	if (!h)
		return false;
	std::lock_guard<std::mutex> lock(h->mutex);
	if (!h->started || h->stopped || h->phase == Phase::FAILED)
		return false;
	if (!h->end_of_stream || !h->queued.empty())
		return true;
	return playing_time(*h) < h->end_due;
}

// decode reads this at the end of each pass, so a change takes effect there; once the stream has
// ended it comes too late.
int set_looping(Handle h, bool loop)
{
	if (!h)
		return ERROR_INVALID_PARAMS;
	std::lock_guard<std::mutex> lock(h->mutex);
	h->looping = loop;
	return 0;
}

// Stops playing time only; the decoder goes on until the slots are full. Before start it does
// nothing.
int pause(Handle h)
{
	if (!h)
		return ERROR_INVALID_PARAMS;
	std::lock_guard<std::mutex> lock(h->mutex);
	if (h->started && !h->paused) {
		h->pause_began = now();
		h->paused = true;
	}
	return 0;
}

int resume(Handle h)
{
	if (!h)
		return ERROR_INVALID_PARAMS;
	std::lock_guard<std::mutex> lock(h->mutex);
	if (h->paused) {
		const uint64_t t = now();
		h->paused_total += t > h->pause_began ? t - h->pause_began : 0;
		h->paused = false;
	}
	return 0;
}

// Final, as nothing clears stopped. The thread leaves at its next check, but the textures stay
// allocated until close, so frames already taken can still be read.
int stop(Handle h)
{
	if (!h)
		return ERROR_INVALID_PARAMS;
	{
		std::lock_guard<std::mutex> lock(h->mutex);
		h->stopped = true;
	}
	h->wake.notify_all();
	return 0;
}

int close(Handle h)
{
	if (!h)
		return ERROR_INVALID_PARAMS;
	{
		std::lock_guard<std::mutex> lock(h->mutex);
		h->quit = true;
	}
	h->wake.notify_all();
	// The join must come before the textures and the player are freed, since the thread writes to
	// both. Event callbacks run on that same thread, so they must not call close.
	if (h->has_thread)
		pthread_join(h->thread, nullptr);
	const MemoryReplacement& m = h->init.memory_replacement;
	for (Slot& s : h->slots)
		m.deallocate_texture(m.object_pointer, s.data);
	const FileReplacement& f = h->init.file_replacement;
	if (h->phase != Phase::IDLE && f.close)
		f.close(f.object_pointer);
	system_delete(h);
	return 0;
}

void set_clock(Clock clock) { g_clock.store(clock); }

uint64_t now()
{
	const Clock c = g_clock.load();
	return c ? c() : steady_now();
}

}  // namespace platform::av_player
