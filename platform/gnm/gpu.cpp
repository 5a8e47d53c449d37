#include "platform/gnm/gpu.h"

#include "platform/gnm/null_executor.h"
#include "platform/gnm/packets.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/system_allocator.h"
#include "platform/videoout/video_out.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>

namespace platform::gnm {

namespace gpu_internal {

struct Range {
	const void* begin;
	uint32_t size;
};

struct Submission {
	SystemVector<Range> buffers;
	bool flip;
	uint32_t video_out_handle;
	uint32_t display_buffer_index;
	int64_t flip_arg;
	// A read-back request carries no buffers: memory here gets what the GPU wrote.
	uintptr_t read_back_begin = 0;
	uint64_t read_back_size = 0;
};

struct MemoryRange {
	uintptr_t begin;
	uint64_t size;
};

struct EqRegistration {
	kernel::Equeue eq;
	EqEventType id;
	void* udata;
};

class Gpu {
public:
	// Video out is made first so that it outlives the GPU thread at exit.
	Gpu() : _executor(&_null_executor) { videoout::flipped_frames(); }
	~Gpu()
	{
		{
			std::lock_guard<std::mutex> hold(_lock);
			_quit = true;
			_paused = false;
		}
		_work.notify_all();
		if (_started)
			pthread_join(_thread, nullptr);
	}

	// Queued under the lock and woken after it, so that no wake-up is lost:
	// the GPU thread either sees the submission before it waits or waits
	// before the notification.
	void submit(Submission&& s, bool wake = true)
	{
		{
			std::lock_guard<std::mutex> hold(_lock);
			if (!_started) {
				pthread_create(&_thread, nullptr, &Gpu::entry, this);
				_started = true;
			}
			_queue.push_back(std::move(s));
		}
		if (wake)
			_work.notify_all();
	}
	void wake() { _work.notify_all(); }

	void release(uintptr_t begin, uint64_t size)
	{
		std::lock_guard<std::mutex> hold(_lock);
		// Before the first submission no executor holds anything.
		if (_started)
			_releases.push_back(MemoryRange{begin, size});
	}

	void set_executor(Executor* e)
	{
		std::lock_guard<std::mutex> hold(_lock);
		_executor = e ? e : &_null_executor;
		// Released memory the new executor never held.
		_releases.clear();
	}

	void pause()
	{
		std::lock_guard<std::mutex> hold(_lock);
		_paused = true;
	}
	void resume()
	{
		{
			std::lock_guard<std::mutex> hold(_lock);
			_paused = false;
		}
		_work.notify_all();
	}
	void wait_idle()
	{
		// Submissions queued without waking the GPU run now.
		_work.notify_all();
		std::unique_lock<std::mutex> hold(_lock);
		_idle.wait(hold, [this] { return _queue.empty() && !_busy; });
	}

	int add_eq(kernel::Equeue eq, EqEventType id, void* udata)
	{
		std::lock_guard<std::mutex> hold(_eq_lock);
		for (const EqRegistration& r : _eqs)
			if (r.eq == eq && r.id == id)
				return kernel::ERROR_EINVAL;
		_eqs.push_back(EqRegistration{eq, id, udata});
		return kernel::OK;
	}
	int delete_eq(kernel::Equeue eq, EqEventType id)
	{
		std::lock_guard<std::mutex> hold(_eq_lock);
		for (size_t i = 0; i < _eqs.size(); ++i) {
			if (_eqs[i].eq == eq && _eqs[i].id == id) {
				_eqs.erase(_eqs.begin() + static_cast<long>(i));
				return kernel::OK;
			}
		}
		return kernel::ERROR_EINVAL;
	}

	NullExecutor& null_executor() { return _null_executor; }
	void set_error_response_level(ErrorResponseLevel level) { _error_response_level = level; }
	uint64_t completed() const { return _completed.load(); }
	uint64_t corrupt() const { return _corrupt.load(); }

private:
	static void* entry(void* gpu)
	{
		static_cast<Gpu*>(gpu)->run();
		return nullptr;
	}

	void run()
	{
		pthread_setname_np(pthread_self(), "gpu");
		std::unique_lock<std::mutex> hold(_lock);
		for (;;) {
			_work.wait(hold, [this] { return _quit || (!_paused && !_queue.empty()); });
			if (_quit && (_queue.empty() || _paused))
				break;
			Submission s = std::move(_queue.front());
			_queue.pop_front();
			_busy = true;
			Executor* executor = _executor;
			// Work pending in an executor replaced since is finished by it.
			if (_unfinished && _unfinished_executor != executor) {
				hold.unlock();
				complete(*_unfinished_executor);
				hold.lock();
			}
			_unfinished_executor = executor;
			// Memory released before this submission was made is released
			// before it runs.
			SystemVector<MemoryRange> releases;
			releases.swap(_releases);
			hold.unlock();
			for (const MemoryRange& r : releases)
				executor->release(r.begin, r.size);
			for (const Range& r : s.buffers)
				execute(*executor, r);
			++_unfinished;
			if (s.read_back_size || s.flip)
				complete(*executor);
			if (s.read_back_size)
				executor->write_back(s.read_back_begin, s.read_back_size);
			if (s.flip)
				flip(*executor, s);
			hold.lock();
			// A submission that another follows runs on with it, as one piece of
			// device work: each finished alone costs the device a flush and a
			// wait. Whatever it signals is signalled when the work is done, never
			// before; the GPU goes idle, pauses or stops only with nothing pending.
			if (_queue.empty() || _paused || _quit) {
				hold.unlock();
				complete(*executor);
				hold.lock();
			}
			if (_unfinished == 0) {
				_busy = false;
				if (_queue.empty())
					_idle.notify_all();
			}
		}
	}

	// The device finishes the work recorded so far; then the end-of-pipe
	// writes met in it are made, in order, and its submissions count as done.
	void complete(Executor& executor)
	{
		executor.finish();
		for (const PendingEop& e : _pending_eops)
			write_end_of_pipe(e.words);
		_pending_eops.clear();
		_completed.fetch_add(_unfinished);
		_unfinished = 0;
	}

	void execute(Executor& executor, const Range& r)
	{
		PacketReader reader(r.begin, r.size);
		while (const uint32_t* p = reader.next()) {
			uint32_t words = packet_words(*p);
			switch (packet_opcode(*p)) {
			case OP_NOP:
			case OP_EMBED_DATA:
			case OP_WAIT_FLIP_DONE: break;
			case OP_DMA_DATA:
				if (words >= 7) {
					complete(executor);
					uintptr_t dst = static_cast<uintptr_t>(read_u64(p + 1));
					uintptr_t src = static_cast<uintptr_t>(read_u64(p + 3));
					if (dst && src && p[5]) {
						// Both ends hold what the GPU wrote before the copy; what
						// an executor keeps of the destination is stale after it.
						executor.write_back(src, p[5]);
						executor.write_back(dst, p[5]);
						memmove(reinterpret_cast<void*>(dst), reinterpret_cast<const void*>(src), p[5]);
						executor.release(dst, p[5]);
					}
				}
				break;
			case OP_WRITE_EOP:
				if (words >= 9) {
					// Written once the work before it is done (see complete); the
					// packet is read now, as its buffer may be reused once an
					// earlier value is seen.
					PendingEop e;
					memcpy(e.words, p, sizeof(e.words));
					_pending_eops.push_back(e);
				}
				break;
			default: executor.execute(p); break;
			}
		}
		if (reader.corrupt()) {
			_corrupt.fetch_add(1);
			ErrorResponseLevel level = _error_response_level.load();
			if (level != ERROR_RESPONSE_LEVEL_DISABLED)
				fprintf(stderr, "[Gpu] A command buffer ends in a packet of the wrong length; the rest is skipped\n");
			if (level == ERROR_RESPONSE_LEVEL_PRINT_AND_BREAK && kernel::is_debugger_attached())
				kernel::debug_break();
		}
	}

	// The display buffer holds what was drawn into it before video out reads it.
	void flip(Executor& executor, const Submission& s)
	{
		const void* address = nullptr;
		uint64_t size = 0;
		bool read = false;
		if (videoout::display_buffer_memory(static_cast<int>(s.video_out_handle),
		                                    static_cast<int>(s.display_buffer_index), &address, &size, &read) &&
		    read)
			executor.write_back(reinterpret_cast<uintptr_t>(address), size);
		videoout::flip_from_gpu(static_cast<int>(s.video_out_handle), static_cast<int>(s.display_buffer_index),
		                        s.flip_arg);
	}

	void write_end_of_pipe(const uint32_t* p)
	{
		// The whole packet is read before the write: once the value is seen,
		// the command buffer may be reused or freed.
		void* dst = reinterpret_cast<void*>(static_cast<uintptr_t>(read_u64(p + 2)));
		uint32_t source = p[4];
		uint64_t value = read_u64(p + 5);
		bool interrupt = p[8] != 0;
		if (source == EVENT_WRITE_SOURCE_GPU_CORE_CLOCK_COUNTER)
			value = read_gpu_core_clock();
		if (dst) {
			if (source == EVENT_WRITE_SOURCE_IMMEDIATE_32)
				__atomic_store_n(static_cast<uint32_t*>(dst), static_cast<uint32_t>(value), __ATOMIC_RELEASE);
			else if (source != EVENT_WRITE_SOURCE_NONE)
				__atomic_store_n(static_cast<uint64_t*>(dst), value, __ATOMIC_RELEASE);
		}
		if (interrupt) {
			std::lock_guard<std::mutex> hold(_eq_lock);
			for (const EqRegistration& r : _eqs)
				if (r.id == EQ_EVENT_GFX_EOP)
					kernel::trigger_equeue_event(r.eq, EQ_EVENT_GFX_EOP, kernel::EVFILT_GRAPHICS_CORE, r.udata);
		}
	}

	struct PendingEop {
		uint32_t words[9];
	};

	NullExecutor _null_executor;
	SystemVector<PendingEop> _pending_eops;  // GPU thread only
	uint64_t _unfinished = 0;  // submissions run but not yet completed; GPU thread only
	Executor* _unfinished_executor = nullptr;  // the executor that ran them
	std::mutex _lock;
	std::condition_variable _work;
	std::condition_variable _idle;
	SystemDeque<Submission> _queue;
	SystemVector<MemoryRange> _releases;
	Executor* _executor;
	bool _busy = false;
	bool _paused = false;
	bool _quit = false;
	std::atomic<uint64_t> _completed{0};
	std::atomic<uint64_t> _corrupt{0};
	std::atomic<ErrorResponseLevel> _error_response_level{ERROR_RESPONSE_LEVEL_PRINT};
	std::mutex _eq_lock;
	SystemVector<EqRegistration> _eqs;
	pthread_t _thread;
	bool _started = false;
};

Gpu& gpu()
{
	static Gpu g;
	return g;
}

int make_submission(uint32_t count, void* const* dcb_addresses, const uint32_t* dcb_sizes, Submission& s)
{
	if (count == 0 || dcb_addresses == nullptr || dcb_sizes == nullptr)
		return SUBMISSION_ERROR_INVALID_ARGUMENT;
	for (uint32_t i = 0; i < count; ++i) {
		if ((reinterpret_cast<uintptr_t>(dcb_addresses[i]) & 3) || (dcb_sizes[i] & 3))
			return SUBMISSION_ERROR_NOT_ALIGNED;
		if (dcb_addresses[i] == nullptr && dcb_sizes[i] != 0)
			return SUBMISSION_ERROR_INVALID_ARGUMENT;
		s.buffers.push_back(Range{dcb_addresses[i], dcb_sizes[i]});
	}
	return SUBMISSION_OK;
}

}  // namespace gpu_internal

using namespace gpu_internal;

int submit_command_buffers(uint32_t count, void* const* dcb_addresses, const uint32_t* dcb_sizes, void* const*,
                           const uint32_t*)
{
	Submission s{{}, false, 0, 0, 0};
	int r = make_submission(count, dcb_addresses, dcb_sizes, s);
	if (r == SUBMISSION_OK)
		gpu().submit(std::move(s));
	return r;
}

int queue_command_buffers(uint32_t count, void* const* dcb_addresses, const uint32_t* dcb_sizes, void* const*,
                          const uint32_t*)
{
	Submission s{{}, false, 0, 0, 0};
	int r = make_submission(count, dcb_addresses, dcb_sizes, s);
	if (r == SUBMISSION_OK)
		gpu().submit(std::move(s), false);
	return r;
}

void wake_gpu() { gpu().wake(); }

int submit_and_flip_command_buffers(uint32_t count, void* const* dcb_addresses, const uint32_t* dcb_sizes,
                                    void* const*, const uint32_t*, uint32_t video_out_handle,
                                    uint32_t display_buffer_index, uint32_t, int64_t flip_arg)
{
	Submission s{{}, true, video_out_handle, display_buffer_index, flip_arg};
	int r = make_submission(count, dcb_addresses, dcb_sizes, s);
	if (r != SUBMISSION_OK)
		return r;
	r = videoout::note_flip_submitted(static_cast<int>(video_out_handle));
	if (r != 0)
		return r;
	gpu().submit(std::move(s));
	return SUBMISSION_OK;
}

int submit_done() { return SUBMISSION_OK; }

void set_error_response_level(ErrorResponseLevel level) { gpu().set_error_response_level(level); }

int add_eq_event(kernel::Equeue eq, EqEventType id, void* udata)
{
	if (eq == nullptr || id != EQ_EVENT_GFX_EOP)
		return kernel::ERROR_EINVAL;
	return gpu().add_eq(eq, id, udata);
}

int delete_eq_event(kernel::Equeue eq, EqEventType id) { return gpu().delete_eq(eq, id); }

uint64_t read_label(const volatile uint64_t* label)
{
	return __atomic_load_n(const_cast<const uint64_t*>(label), __ATOMIC_ACQUIRE);
}

void write_label(volatile uint64_t* label, uint64_t value)
{
	__atomic_store_n(const_cast<uint64_t*>(label), value, __ATOMIC_RELEASE);
}

uint64_t read_gpu_core_clock()
{
	uint64_t ns = static_cast<uint64_t>(
	    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
	return ns / 5 * 4;
}

void release_memory(const void* address, uint64_t size)
{
	if (address && size)
		gpu().release(reinterpret_cast<uintptr_t>(address), size);
}

void read_back_memory(const void* address, uint64_t size)
{
	if (address && size) {
		Submission s{{}, false, 0, 0, 0};
		s.read_back_begin = reinterpret_cast<uintptr_t>(address);
		s.read_back_size = size;
		gpu().submit(std::move(s));
	}
	gpu().wait_idle();
}

void set_executor(Executor* executor) { gpu().set_executor(executor); }
NullExecutor& null_executor() { return gpu().null_executor(); }
void pause_gpu() { gpu().pause(); }
void resume_gpu() { gpu().resume(); }
void wait_for_gpu_idle() { gpu().wait_idle(); }
uint64_t completed_submissions() { return gpu().completed(); }
uint64_t corrupt_command_buffers() { return gpu().corrupt(); }

}  // namespace platform::gnm
