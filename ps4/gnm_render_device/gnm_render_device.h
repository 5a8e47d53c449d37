#pragma once
// The console render device: it opens the GPU heaps and video out with three
// display buffers behind the back buffer, keeps a pool of GPU command buffers
// whose completion the GPU writes into labels, applies resource contexts to
// the GPU objects, turns a frame's render contexts into command buffers, and
// presents: clears, submission with a flip, and a wait that keeps the
// processor at most two frames ahead of the GPU. Memory freed during a frame
// returns to its heap two presents later.
//
// Everything runs on the render thread; command buffers complete in the order
// they were submitted.
//
// A dispatch of render contexts sorts their commands and translates them into
// one command buffer, or, with the render capability "gnm_parallel_dispatch",
// into up to 16 buffers built at the same time on the pool's workers, each
// starting from the state the commands before it leave.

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

	struct CommandBuffer {
		platform::gnmx::GfxContext gfxc;
		uint64_t* label;  // garlic; the GPU writes IDLE when the buffer has run
		void* cb_shadow;
		void* cb_heap;
		void* draw_command;
		void* constant_command;
		uint32_t dcb_size;
		uint32_t ccb_size;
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

	// The free buffer of least waste that holds both sizes (KiB), or a new one.
	CommandBuffer* new_command_buffer(bool init_state, uint32_t dcb_kib, uint32_t ccb_kib);
	// Ends the buffer with its completion label; submits it when asked.
	void dispatch_command_buffer(CommandBuffer* cb, bool submit);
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
	void register_display_buffers();
	void set_initial_state(CommandBuffer* cb, bool scan_mode);
	// The label of the last command buffer of the dispatch.
	uint64_t* dispatch_serial();
	uint64_t* dispatch_parallel();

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
	GNMFrameStatistics _statistics_report;
	GNMMemoryStatistics _memory_statistics;
	GNMFrameStatistics _statistics;
	GNMProfiler* _gnm_profiler;
	Profiler* _profiler;
	platform::gnmx::toolkit::MemoryRequests _toolkit_memory;
	bool _opened;
};

}  // namespace kelvaron
