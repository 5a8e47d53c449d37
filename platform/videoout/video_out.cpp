/*
 * Keeps one output port with its table of display buffers and hands each flipped buffer to the
 * registered sinks. A caller opens the port and registers buffers; the GPU side notes each flip
 * when it is submitted and later carries it out, which lowers the pending count that closing waits
 * on. Port and sink list share one mutex, and sinks run while it is held, so a sink that calls
 * back into a function taking that mutex deadlocks.
 */
#include "platform/videoout/video_out.h"

#include "platform/kernel/system_allocator.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform::videoout {

namespace video_out_internal {

constexpr int HANDLE = 1;

struct Port {
	bool open = false;
	uint64_t sequence = 0;
	uint32_t flip_rate = 0;
	void* buffers[MAX_BUFFERS] = {};
	BufferAttribute attributes[MAX_BUFFERS] = {};
	unsigned pending_flips = 0;
};

struct State {
	std::mutex lock;
	std::condition_variable flipped;
	Port port;
	SystemVector<FrameSink*> sinks;
	// Atomic so that it can be read without the lock. It keeps counting across close and open,
	// unlike the port's sequence.
	std::atomic<uint64_t> frames{0};
};

State& state()
{
	// Built on first use, so it also works when called from another file's static initializer.
	static State s;
	return s;
}

}  // namespace video_out_internal

using namespace video_out_internal;

int open(int user_id, int bus_type, int index, const void*)
{
	if (user_id != USER_ID_SYSTEM || bus_type != BUS_TYPE_MAIN || index != 0)
		return ERROR_INVALID_VALUE;
	State& s = state();
	std::lock_guard<std::mutex> hold(s.lock);
	if (s.port.open)
		return ERROR_RESOURCE_BUSY;
	s.port = Port();
	s.port.open = true;
	return HANDLE;
}

// Waits for the flips already submitted: the buffers they show must stay
// readable until then.
int close(int handle)
{
	State& s = state();
	std::unique_lock<std::mutex> hold(s.lock);
	if (handle != HANDLE || !s.port.open)
		return ERROR_INVALID_HANDLE;
	// The wait releases the lock, which lets flip_from_gpu get in and bring the count down.
	s.flipped.wait(hold, [&s] { return s.port.pending_flips == 0; });
	s.port = Port();
	return 0;
}

void set_buffer_attribute(BufferAttribute* attribute, uint32_t pixel_format, uint32_t tiling_mode,
                          uint32_t aspect_ratio, uint32_t width, uint32_t height, uint32_t pitch_in_pixel)
{
	*attribute = BufferAttribute{pixel_format, tiling_mode, aspect_ratio, width, height, pitch_in_pixel, 0};
}

int set_flip_rate(int handle, int rate)
{
	State& s = state();
	std::lock_guard<std::mutex> hold(s.lock);
	if (handle != HANDLE || !s.port.open)
		return ERROR_INVALID_HANDLE;
	if (rate < 0 || rate > 2)
		return ERROR_INVALID_VALUE;
	s.port.flip_rate = static_cast<uint32_t>(rate);
	return 0;
}

int register_buffers(int handle, int start_index, void* const* addresses, int count,
                     const BufferAttribute* attribute)
{
	State& s = state();
	std::lock_guard<std::mutex> hold(s.lock);
	if (handle != HANDLE || !s.port.open)
		return ERROR_INVALID_HANDLE;
	if (addresses == nullptr || attribute == nullptr || count <= 0)
		return ERROR_INVALID_ADDRESS;
	if (start_index < 0 || start_index + count > MAX_BUFFERS)
		return ERROR_INVALID_INDEX;
	if (attribute->pitch_in_pixel < attribute->width || attribute->width == 0 || attribute->height == 0)
		return ERROR_INVALID_VALUE;
	// All slots are checked before the first is written, so a refused call leaves the table as it
	// was.
	for (int i = 0; i < count; ++i) {
		if (addresses[i] == nullptr)
			return ERROR_INVALID_ADDRESS;
		if (s.port.buffers[start_index + i])
			return ERROR_SLOT_OCCUPIED;
	}
	for (int i = 0; i < count; ++i) {
		s.port.buffers[start_index + i] = addresses[i];
		s.port.attributes[start_index + i] = *attribute;
	}
	return 0;
}

int note_flip_submitted(int handle)
{
	State& s = state();
	std::lock_guard<std::mutex> hold(s.lock);
	if (handle != HANDLE || !s.port.open)
		return ERROR_INVALID_HANDLE;
	++s.port.pending_flips;
	return 0;
}

bool display_buffer_memory(int handle, int index, const void** address, uint64_t* size, bool* read_by_sinks)
{
	State& s = state();
	std::lock_guard<std::mutex> hold(s.lock);
	if (handle != HANDLE || !s.port.open || index < 0 || index >= MAX_BUFFERS || s.port.buffers[index] == nullptr)
		return false;
	// The size counts whole rows including padding: pitch 2048 and height 1080 give 2048 x 1080 x
	// 4 = 8847360 bytes. Whether sinks read is only a snapshot, as sinks can be added or removed
	// later.
	const BufferAttribute& a = s.port.attributes[index];
	*address = s.port.buffers[index];
	*size = uint64_t(a.pitch_in_pixel) * a.height * 4;
	*read_by_sinks = !s.sinks.empty();
	return true;
}

int flip_from_gpu(int handle, int index, int64_t flip_arg)
{
	State& s = state();
	std::lock_guard<std::mutex> hold(s.lock);
	if (handle != HANDLE || !s.port.open)
		return ERROR_INVALID_HANDLE;
	// Lowered even when the index turns out to be bad, or close would wait forever for that flip.
	// The test keeps a flip that was never noted from wrapping the unsigned count.
	if (s.port.pending_flips > 0)
		--s.port.pending_flips;
	int result = 0;
	if (index < 0 || index >= MAX_BUFFERS || s.port.buffers[index] == nullptr) {
		result = ERROR_INVALID_INDEX;
	} else {
		const BufferAttribute& a = s.port.attributes[index];
		// Only a valid flip takes a sequence number, so a refused one leaves no gap.
		Frame f{static_cast<const uint8_t*>(s.port.buffers[index]), a.width, a.height, a.pitch_in_pixel, index,
		        s.port.sequence++, flip_arg};
		for (FrameSink* sink : s.sinks)
			sink->frame(f);
		s.frames.fetch_add(1);
	}
	s.flipped.notify_all();
	return result;
}

void add_sink(FrameSink* sink)
{
	State& s = state();
	std::lock_guard<std::mutex> hold(s.lock);
	s.sinks.push_back(sink);
}

void remove_sink(FrameSink* sink)
{
	// The lock waits out a flip in progress, so once this returns no frame call is running in the
	// sink and its owner can delete it.
	State& s = state();
	std::lock_guard<std::mutex> hold(s.lock);
	for (size_t i = 0; i < s.sinks.size(); ++i) {
		if (s.sinks[i] == sink) {
			s.sinks.erase(s.sinks.begin() + static_cast<long>(i));
			return;
		}
	}
}

uint64_t flipped_frames() { return state().frames.load(); }

}  // namespace platform::videoout
