#pragma once
// The console render device: it opens the GPU heaps and video out with three
// display buffers behind the back buffer, keeps a pool of GPU command buffers
// whose completion the GPU writes into labels, applies resource contexts to
// the GPU objects, turns a frame's render contexts into command buffers, and
// presents: clears, submission with a flip, and a wait that keeps the
// processor at most two frames ahead of the GPU. Memory freed during a frame
// returns to its heap two presents later.
//
// Everything runs on the render thread, but for the chunks of a parallel
// dispatch and the GPU's wake-up for them, which the pool's workers take;
// command buffers complete in the order they were submitted.
//
// A dispatch of render contexts sorts their commands and translates them into
// one command buffer, or, with the render capability "gnm_parallel_dispatch",
// into up to 16 buffers built at the same time on the pool's workers, each
// starting from the state the commands before it leave.
//
// A command buffer that fills up moves on to more draw memory of the onion
// heap and is submitted as one piece; such memory stays in the pool, with the
// buffer or one taken in its place, for the next use. What all buffers together take that way is bounded by a share
// of the onion heap: past it the rest of the buffer's commands are dropped,
// with one warning per frame, and the frame still completes.

#include "engine/renderer/device/render_device.h"
#include "foundation/collection/array.h"
#include "foundation/collection/deque.h"
#include "foundation/memory/linear_allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"
#include "platform/gnmx/gfx_context.h"
#include "platform/gnmx/toolkit.h"
#include "platform/kernel/equeue.h"
#include "ps4/gnm_render_device/gnm_performance.h"
#include "ps4/gnm_render_device/gnm_render_device_settings.h"
#include "ps4/gnm_render_device/gnm_resource_management.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

class JobManager;
class Profiler;
struct GNMRenderContext;

// A chunk's context inherits which targets the chunk before it wrote.
void propagate_write_slots(GNMRenderContext& context);

class GNMRenderDevice : public RenderDevice {
public:
	enum StatusFlag : uint64_t { IDLE = 1, INFLIGHT = 2 };

	// Draw memory a command buffer moved on to when its own was full.
	struct ChainBlock {
		void* memory;
		uint32_t size;
		uint32_t used;  // bytes written when the buffer moved past it
	};
	static constexpr uint32_t MAX_CHAIN_BLOCKS = 64;

	struct CommandBuffer {
		platform::gnmx::GfxContext gfxc;
		uint64_t* label;  // garlic; the GPU writes IDLE when the buffer has run
		void* cb_shadow;
		void* cb_heap;
		void* draw_command;
		void* constant_command;
		uint32_t dcb_size;
		uint32_t ccb_size;
		GNMRenderDevice* device;
		// Block 0 is draw_command; block i > 0 is chain[i - 1].
		ChainBlock chain[MAX_CHAIN_BLOCKS];
		uint32_t n_chain;         // chain blocks made
		uint32_t current;         // the block written now
		uint32_t first_used;      // bytes of draw_command written before moving on
		uint32_t new_chain_bytes; // chain memory made since the last dispatch
		bool refused;             // out of room: every later command is dropped
		// What the last chunk of a parallel dispatch built here wrote, in
		// bytes; 0 when it moved on to another block.
		uint32_t chunk_bytes;
		// The stretch of the stream a parallel dispatch's chunk is expected
		// to write, claimed before the chunk writes in it: by a worker while
		// the render thread sorts, or by the first writer, who takes the
		// claim still open. Open only from a chunk's setup to its start.
		std::atomic<uint32_t> claim{0};
		uint64_t claim_bytes;
		// Workers' claims queued for the buffer and not yet run; the buffer
		// outlives them.
		std::atomic<uint32_t> claims_queued{0};
		// The bytes the last claim a worker made covered; read once it is
		// made, zeroed when the buffer is taken or given back.
		uint64_t claimed_bytes = 0;
		// The bytes of the stream a claim made while the buffer was free
		// covers, from the buffer's take on: its chunk needs no claim of its
		// own if they hold what it is expected to write.
		uint64_t ahead_bytes = 0;
		// Last taken for a chunk of a parallel dispatch: given back, it is
		// claimed ahead for the next one.
		bool chunk_buffer = false;
	};

	struct DispatchedRenderContext {
		RenderContext* context;
		uint64_t* label;  // of the last command buffer that reads the context
	};

	struct GNMVideoOut {
		int32_t handle;
		platform::kernel::Equeue eq;
	};

	explicit GNMRenderDevice(JobManager& job_manager);
	~GNMRenderDevice() override;

	// `settings` is a GNMRenderDeviceSettings. Always true.
	bool open(RenderDeviceSettings* settings) override;
	void present(SwapChainHandle swap_chain) override;
	// A context the GPU may still read is kept until a present finds it done.
	void release_context(RenderContext* context) override;
	void dispatch(unsigned n, RenderContext** contexts) override;
	RenderResourceContext* new_resource_context() override;
	void release_resource_context(RenderResourceContext* context) override;
	void dispatch(unsigned n, RenderResourceContext** contexts) override;

	// The free buffer of least waste that holds both sizes (KiB), the first
	// found of equal ones, or a new one. A chunk takes a buffer claimed ahead
	// before any other, other takers after any other.
	CommandBuffer* new_command_buffer(bool init_state, uint32_t dcb_kib, uint32_t ccb_kib, bool for_chunk = false);
	// Ends the buffer with its completion label; submits it when asked.
	void dispatch_command_buffer(CommandBuffer* cb, bool submit);
	// Submits every block the buffer wrote, in order, with a flip when asked.
	int submit_command_buffer(CommandBuffer* cb, bool flip);
	// The blocks of `n` buffers, in order, as one submission; without a flip it
	// may be left queued for whoever wakes the GPU (see gnm::queue_command_buffers).
	int submit_command_buffers(CommandBuffer* const* cbs, unsigned n, bool flip, bool wake = true);
	// Chain memory all buffers hold, and the most they may hold.
	uint64_t chained_bytes() const { return _chained_bytes.load(); }
	uint64_t max_chained_bytes() const { return _max_chained_bytes; }
	uint32_t chunk_bytes_per_command() const { return _chunk_bytes_per_command; }
	// Gives back the buffers the GPU is done with; those of a parallel
	// dispatch's chunks are claimed ahead by the pool's workers.
	void recycle_command_buffers();
	void recycle_render_contexts();
	void destroy_command_buffers();

	void set_profiler(Profiler& profiler) { _profiler = &profiler; }
	void profiler_begin_frame() {}
	void profiler_end_frame() {}

	// Of the last presented frame.
	const GNMFrameStatistics& frame_statistics() const { return _statistics_report; }
	const GNMMemoryStatistics& memory_statistics() const { return _memory_statistics; }
	// The frame being gathered.
	GNMFrameStatistics& statistics() { return _statistics; }

	GNMResourceContext& resource_context() { return _resource_context; }
	const GNMVideoOut& video_out() const { return _video_out; }
	GNMProfiler* gnm_profiler() { return _gnm_profiler; }
	unsigned num_command_buffers() const { return _command_buffers.size(); }
	unsigned num_free_command_buffers() const { return _free_command_buffers.size(); }
	unsigned num_dispatched_command_buffers() const { return _dispatched_command_buffers.size(); }
	const Array<CommandBuffer*>& free_command_buffers() const { return _free_command_buffers; }
	unsigned num_dispatched_render_contexts();

	GNMRenderDevice(const GNMRenderDevice&) = delete;
	GNMRenderDevice& operator=(const GNMRenderDevice&) = delete;

private:
	static bool command_buffer_full(platform::gnmx::CommandBuffer* cb, uint32_t size_in_dwords, void* user_data);
	// Points the buffer's draw stream at block 0, empty, keeping the closing tail.
	void rewind(CommandBuffer* cb);
	// Moves the draw stream on to a block with room for `bytes`; false when the
	// chain may not grow, and the buffer then takes no more commands.
	bool move_on(CommandBuffer* cb, platform::gnmx::CommandBuffer& stream, uint32_t bytes);
	void refuse(CommandBuffer* cb, platform::gnmx::CommandBuffer& stream, uint32_t bytes);
	// Of the free buffers after `index` that a taker of these sizes finds as
	// good as `taken`, the one that moved on to the most memory hands it over.
	void take_chain_of_equal(CommandBuffer* taken, unsigned index, uint64_t waste, uint32_t wanted_dcb,
	                         uint32_t wanted_ccb, bool for_chunk);
	void register_display_buffers();
	void set_initial_state(CommandBuffer* cb, bool scan_mode);
	// The label of the last command buffer of the dispatch.
	uint64_t* dispatch_serial();
	// The chunks' buffers when a parallel dispatch of the contexts will have
	// more than one chunk, taken before the sort with their claims queued for
	// the workers it wakes; null otherwise.
	CommandBuffer** take_chunk_buffers(unsigned n, RenderContext** contexts);
	// Into the buffers taken before, or, when null, ones it takes.
	uint64_t* dispatch_parallel(CommandBuffer** taken);
	// Submits the chunks' buffers and has a pool worker wake the GPU for them.
	void submit_for_workers_to_wake(CommandBuffer* const* cbs, unsigned n);

	TraceAllocator _allocator;
	LinearAllocator _frame_allocator;
	JobManager& _job_manager;
	Array<CommandBuffer*> _command_buffers;
	Array<CommandBuffer*> _free_command_buffers;
	Deque<CommandBuffer*> _dispatched_command_buffers;
	Deque<DispatchedRenderContext> _dispatched_render_contexts;
	CriticalSection _dispatched_cs;
	GNMVideoOut _video_out;
	GNMResourceContext _resource_context;
	Array<RenderContext::Command> _merged_commands;
	Array<RenderContext::Command> _merged_commands_swap;
	// The dispatch's commands in key order: the merged list, or the one
	// context's own list when it is in key order already.
	const RenderContext::Command* _commands;
	unsigned _n_commands;
	GNMFrameStatistics _statistics_report;
	GNMMemoryStatistics _memory_statistics;
	GNMFrameStatistics _statistics;
	GNMProfiler* _gnm_profiler;
	Profiler* _profiler;
	platform::gnmx::toolkit::MemoryRequests _toolkit_memory;
	std::atomic<uint64_t> _chained_bytes;
	uint64_t _max_chained_bytes;
	std::atomic<bool> _full_reported;  // this frame
	// What the chunks of the last parallel dispatch wrote per command, in
	// bytes: how much of its buffer a chunk claims before it translates.
	// Written between builds, read by the chunks of the next.
	uint32_t _chunk_bytes_per_command;
	bool _opened;
};

}  // namespace kelvaron
