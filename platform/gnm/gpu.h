#pragma once
// Stand-in for the graphics library's submission and the GPU itself: command
// buffers are queued and one GPU thread runs them, strictly in submission
// order, handing the drawing packets to the current executor (the null
// executor unless one is set) and carrying out labels, end-of-pipe events, DMA
// copies and flips itself (see packets.h). A submission with a flip shows a
// display buffer through video out once its command buffers have run.
//
// Labels and other values the GPU writes at end of pipe cross threads: the GPU
// writes them with release order; read them with read_label (acquire order),
// and write them from the processor with write_label.

#include "platform/kernel/equeue.h"

#include <cstdint>

namespace platform::gnm {

class Executor;
class NullExecutor;

constexpr int SUBMISSION_OK = 0;
constexpr int SUBMISSION_ERROR_INVALID_ARGUMENT = static_cast<int>(0x80D11001);
constexpr int SUBMISSION_ERROR_NOT_ALIGNED = static_cast<int>(0x80D11002);

// Each command buffer i is dcb_sizes[i] bytes at dcb_addresses[i] (4-aligned).
// The constant command buffers are accepted and not read: nothing records into
// them here.
int submit_command_buffers(uint32_t count, void* const* dcb_addresses, const uint32_t* dcb_sizes,
                           void* const* ccb_addresses, const uint32_t* ccb_sizes);
// The same, then display buffer `display_buffer_index` of the video-out port
// `video_out_handle` is flipped to once they have run.
int submit_and_flip_command_buffers(uint32_t count, void* const* dcb_addresses, const uint32_t* dcb_sizes,
                                    void* const* ccb_addresses, const uint32_t* ccb_sizes,
                                    uint32_t video_out_handle, uint32_t display_buffer_index, uint32_t flip_mode,
                                    int64_t flip_arg);
// submit_command_buffers with the GPU thread left asleep: the submission is
// queued in order behind the others and runs once the GPU is woken, by
// wake_gpu, by a later submission, or by a wait for the GPU. Waking the GPU
// thread is a system call that can hand the caller's processor to the GPU
// thread for as long as the submission takes to run; a caller that must not
// wait for that has a thread with nothing else to do call wake_gpu.
int queue_command_buffers(uint32_t count, void* const* dcb_addresses, const uint32_t* dcb_sizes,
                          void* const* ccb_addresses, const uint32_t* ccb_sizes);
// The GPU thread takes up what is queued.
void wake_gpu();
// Tells the driver that the frame's submissions are complete.
int submit_done();

// What the library does when the GPU meets a command buffer it cannot run: say
// nothing, print a line, or print and stop in an attached debugger.
enum ErrorResponseLevel : uint32_t {
	ERROR_RESPONSE_LEVEL_DISABLED = 0,
	ERROR_RESPONSE_LEVEL_PRINT = 1,
	ERROR_RESPONSE_LEVEL_PRINT_AND_BREAK = 2,
};
void set_error_response_level(ErrorResponseLevel level);

// Events the GPU delivers to kernel event queues.
enum EqEventType : uintptr_t { EQ_EVENT_GFX_EOP = 0x40 };
// Every end-of-pipe interrupt from now on delivers one event to `eq`.
int add_eq_event(kernel::Equeue eq, EqEventType id, void* udata);
int delete_eq_event(kernel::Equeue eq, EqEventType id);

uint64_t read_label(const volatile uint64_t* label);
void write_label(volatile uint64_t* label, uint64_t value);

// The GPU core clock counts at 800 MHz.
constexpr uint64_t GPU_CORE_CLOCK_FREQUENCY = 800000000;
uint64_t read_gpu_core_clock();

// The processor takes [address, address + size) back from the GPU, to free it
// or to write it anew: what an executor keeps of that memory on a device is
// dropped unwritten before any later submission runs. The GPU must be done
// with the memory (GPU heaps call this when a held-back block returns).
void release_memory(const void* address, uint64_t size);
// Blocks until every submission so far has run and [address, address + size)
// holds what the GPU wrote there (never call it while paused with work queued).
void read_back_memory(const void* address, uint64_t size);

// The executor of the packets from the next submission on; null restores the
// null executor. The executor must outlive its use.
void set_executor(Executor* executor);
NullExecutor& null_executor();

// Test hooks. A paused GPU finishes the submission it is running and takes no
// new one until it is resumed.
void pause_gpu();
void resume_gpu();
// Blocks until every submission so far has run (never call it while paused
// with work queued).
void wait_for_gpu_idle();
// Submissions run since the process started.
uint64_t completed_submissions();
// Command buffers that ended in a packet whose length was wrong.
uint64_t corrupt_command_buffers();

}  // namespace platform::gnm
