#include "ps4/gnm_render_device/gnm_render_device.h"

#include "engine/renderer/device/command_sort.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/collection/array.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/spin_pause.h"
#include "foundation/thread/thread_platform.h"
#include "foundation/thread/thread_pool.h"
#include "platform/gnm/gpu.h"
#include "platform/kernel/kernel.h"
#include "platform/videoout/video_out.h"
#include "ps4/gnm_render_device/gnm_memory.h"
#include "ps4/gnm_render_device/gnm_render_context.h"

#include <cstring>
#include <utility>

namespace kelvaron {

namespace gnm = platform::gnm;
namespace gnmx = platform::gnmx;
namespace videoout = platform::videoout;

namespace gnm_render_device_internal {

constexpr uint32_t NUM_RING_ENTRIES = 16;
constexpr size_t FRAME_ALLOCATOR_SIZE = 0x400000;
// Kept free at the end of every block for the packets that close a buffer:
// its completion label, and the present's interrupt.
constexpr uint32_t CLOSING_TAIL_BYTES = 256;
// Chain blocks are made in steps of this size, and no smaller than the
// buffer's own memory.
constexpr uint32_t CHAIN_STEP_BYTES = 64 * 1024;
// Buffers may take this share of the onion heap beyond their own memory.
constexpr uint64_t CHAIN_SHARE_OF_ONION = 4;

uint32_t closing_tail(uint32_t block_size)
{
	return block_size / 2 < CLOSING_TAIL_BYTES ? block_size / 2 / 4 * 4 : CLOSING_TAIL_BYTES;
}

// Block i of a buffer: its own draw memory for 0, else a chain block.
void* block_memory(const GNMRenderDevice::CommandBuffer& cb, uint32_t i)
{
	return i == 0 ? cb.draw_command : cb.chain[i - 1].memory;
}

uint32_t block_size(const GNMRenderDevice::CommandBuffer& cb, uint32_t i)
{
	return i == 0 ? cb.dcb_size : cb.chain[i - 1].size;
}

// The draw stream writes into [memory, memory + size - tail).
void point_stream_at(platform::gnmx::CommandBuffer& stream, void* memory, uint32_t size)
{
	stream.m_beginptr = static_cast<uint32_t*>(memory);
	stream.m_cmdptr = stream.m_beginptr;
	stream.m_endptr = stream.m_beginptr + (size - closing_tail(size)) / 4;
}

// The tail of the block being written is the closing packets' to use.
void release_tail(GNMRenderDevice::CommandBuffer& cb)
{
	cb.gfxc.m_dcb.m_endptr = cb.gfxc.m_dcb.m_beginptr + block_size(cb, cb.current) / 4;
}

void zero(GNMStatistics& s) { s = GNMStatistics(); }

// Chunks of a parallel dispatch: at most one per wait slot of a render
// target, of at least 256 commands.
SliceSettings parallel_slice_settings() { return slice_settings(MAX_CONTEXTS_IN_FLIGHT, 256, 1); }

bool parallel_dispatch_enabled()
{
	RenderSettings* caps = render_globals::render_caps();
	const RenderSettings::Variable* v = caps ? caps->find(IdString32("gnm_parallel_dispatch")) : nullptr;
	return v && v->is_bool() && v->to_bool();
}

// The most of its buffer a chunk claims before it translates.
constexpr uint64_t MAX_CHUNK_CLAIM_BYTES = 1024 * 1024;

// A buffer given back by a chunk is claimed ahead for what the chunk was
// expected to write and an eighth more, so that the next frame's chunk, a
// little longer, still finds its stretch claimed.
uint64_t claim_ahead_bytes(uint64_t claimed) { return claimed + claimed / 8; }

// A chunk's buffer was last read by the GPU thread, elsewhere: its lines are
// cold for the worker. Packets written into them one by one wait for each
// line between the loads of the translation, which makes a chunk of a few
// hundred draws take twice as long as its share of a serial dispatch; the
// stretch the chunk is expected to write, claimed in one pass beforehand,
// costs a small part of that. The claimed bytes are written over by the
// packets or lie past the end of the buffer's stream, which is all that
// is submitted.
void claim_stream(gnmx::CommandBuffer& stream, uint64_t bytes)
{
	const uint64_t room = stream.get_free_bytes();
	bytes = bytes < room ? bytes : room;
	bytes = bytes < MAX_CHUNK_CLAIM_BYTES ? bytes : MAX_CHUNK_CLAIM_BYTES;
	if (bytes >= 4)
		memset(stream.m_cmdptr, 0, bytes / 4 * 4);
}

// A buffer's claim: made (or never opened), open for whoever comes first, or
// being made by a worker.
enum : uint32_t { CLAIM_DONE = 0, CLAIM_OPEN = 1, CLAIM_MAKING = 2 };

// A claim ahead is for a chunk: another taker would wait for it, or close it
// unmade, or write over it; a chunk takes such a buffer before any other.
// Its size is read once it is made.
bool passed_over_by(const GNMRenderDevice::CommandBuffer& cb, bool for_chunk)
{
	const uint32_t claim = cb.claim.load(std::memory_order_acquire);
	const bool claimed_ahead = claim != CLAIM_DONE || cb.claimed_bytes != 0;
	return for_chunk ? !claimed_ahead : claimed_ahead;
}

// Polls of a claim being made before the waiter gives its processor away
// between polls: the worker making it may have lost its own.
constexpr unsigned CLAIM_POLLS_BEFORE_YIELD = 2000;

// Before a writer's first packets into a chunk's buffer: true when the claim
// was still open, and the writer then makes it; otherwise it returns once the
// worker's claim is made, whose stores it then sees.
bool take_claim(GNMRenderDevice::CommandBuffer& cb)
{
	uint32_t open = CLAIM_OPEN;
	if (cb.claim.compare_exchange_strong(open, CLAIM_DONE, std::memory_order_acquire, std::memory_order_acquire))
		return true;
	for (unsigned polls = 0; cb.claim.load(std::memory_order_acquire) != CLAIM_DONE; ++polls) {
		if (polls < CLAIM_POLLS_BEFORE_YIELD)
			thread_platform::spin_pause();
		else
			thread_platform::yield();
	}
	return false;
}

// A pool task: the buffer's claim, made by a worker woken before the sort
// while the render thread sorts and sets the chunks up, so that no chunk
// starts with it. A task taken late finds the claim made by the chunk, or
// closed, and does nothing.
void claim_task(void* argument)
{
	GNMRenderDevice::CommandBuffer& cb = *static_cast<GNMRenderDevice::CommandBuffer*>(argument);
	uint32_t open = CLAIM_OPEN;
	if (cb.claim.compare_exchange_strong(open, CLAIM_MAKING, std::memory_order_acquire, std::memory_order_relaxed)) {
		claim_stream(cb.gfxc.m_dcb, cb.claim_bytes);
		cb.claimed_bytes = cb.claim_bytes;
		cb.claim.store(CLAIM_DONE, std::memory_order_release);
	} else {
		ThreadPool::task_found_nothing_to_do();
	}
	cb.claims_queued.fetch_sub(1, std::memory_order_release);
}

// The commands of chunk i of a dispatch of `count` commands in chunks of `size`.
unsigned chunk_commands(unsigned i, unsigned size, unsigned count)
{
	const unsigned end = (i + 1) * size < count ? (i + 1) * size : count;
	return end - i * size;
}

// The GPU thread woken from a worker that has nothing else to do: woken from
// the render thread, on a busy machine it often takes the render thread's
// processor at once, for as long as it takes to run what was submitted (some
// tens of microseconds for a frame of a thousand draws), while the workers'
// processors idle.
void wake_gpu_task(void*)
{
	gnm::wake_gpu();
	// Nothing that keeps the worker up looking for more.
	ThreadPool::task_found_nothing_to_do();
}

// A context's commands that are in key order already, as a frame recorded in
// drawing order is, are the frame's list as they stand. The stable sort would
// copy them unchanged into the device's list, whose lines the workers that
// built the last parallel dispatch still hold: writing over them costs the
// render thread some 4 us for a thousand commands, before the chunks start.
bool in_key_order(const RenderContext& context)
{
	if (context.commands_sorted())
		return true;
	const Array<RenderContext::Command>& commands = context.commands();
	return command_sort::is_sorted(commands.begin(), commands.size());
}

// Runs on a pool worker: every command of the chunk into its own buffer.
void parallel_dispatch_kernel(KernelWorkload wl)
{
	const RenderContext::Command* commands = wl.input<RenderContext::Command>(0);
	GNMRenderContext** context = wl.per_chunk<GNMRenderContext*>(1);
	GNMRenderDevice::CommandBuffer** cb = wl.per_chunk<GNMRenderDevice::CommandBuffer*>(2);
	if (!commands || !context || !cb)
		return;
	GNMRenderDevice::CommandBuffer& buffer = **cb;
	gnmx::CommandBuffer& stream = buffer.gfxc.m_dcb;
	if (take_claim(buffer))
		claim_stream(stream, buffer.claim_bytes);
	const uint32_t* start = stream.m_cmdptr;
	const uint32_t block = buffer.current;
	gnm_render_context::dispatch(&buffer.gfxc, **context, wl.count(), commands);
	buffer.chunk_bytes = buffer.current == block ? static_cast<uint32_t>(stream.m_cmdptr - start) * 4 : 0;
}

}  // namespace gnm_render_device_internal

using namespace gnm_render_device_internal;

GNMRenderDevice::GNMRenderDevice(JobManager& job_manager)
    : _allocator("GNMRenderDevice", memory_globals::default_allocator(), true),
      _frame_allocator("GNMFrameAllocator", _allocator, FRAME_ALLOCATOR_SIZE, true),
      _job_manager(job_manager),
      _command_buffers(_allocator),
      _free_command_buffers(_allocator),
      _dispatched_command_buffers(_allocator),
      _dispatched_render_contexts(_allocator),
      _video_out{-1, nullptr},
      _resource_context(_allocator),
      _merged_commands(_allocator),
      _merged_commands_swap(_allocator),
      _commands(nullptr),
      _n_commands(0),
      _statistics_report(memory_globals::debug_allocator()),
      _statistics(memory_globals::debug_allocator()),
      _gnm_profiler(nullptr),
      _profiler(nullptr),
      _chained_bytes(0),
      _max_chained_bytes(0),
      _full_reported(false),
      _chunk_bytes_per_command(0),
      _opened(false)
{
	_toolkit_memory.init();
	gnm::set_error_response_level(gnm::ERROR_RESPONSE_LEVEL_PRINT_AND_BREAK);
}

GNMRenderDevice::~GNMRenderDevice()
{
	if (!_opened) {
		destroy_render_contexts();
		return;
	}
	_allocator.make_delete(_gnm_profiler);
	_gnm_profiler = nullptr;
	// A submission left for a worker to wake the GPU for runs without it.
	gnm::wake_gpu();
	while (!_dispatched_command_buffers.empty()) {
		recycle_command_buffers();
		if (!_dispatched_command_buffers.empty())
			platform::kernel::usleep(100);
	}
	// A worker's claim still queued reads its buffer when it is taken.
	for (CommandBuffer* cb : _command_buffers)
		while (cb->claims_queued.load(std::memory_order_acquire) != 0)
			if (!_job_manager.thread_pool().do_work())
				thread_platform::yield();
	destroy_command_buffers();
	destroy_render_contexts();
	{
		CriticalSectionHolder hold(_dispatched_cs);
		_dispatched_render_contexts.clear();
	}
	// The last flip still reads its display buffer: video out is closed (which
	// waits for it) before the buffers go, and the event queue leaves the GPU's
	// list before it is deleted.
	videoout::close(_video_out.handle);
	gnm::delete_eq_event(_video_out.eq, gnm::EQ_EVENT_GFX_EOP);
	platform::kernel::delete_equeue(_video_out.eq);
	gnm_resources::release(_resource_context, back_buffer());
	gnm_memory::garlic_allocator()->deallocate(_toolkit_memory.m_garlic.m_memory);
	gnm_memory::onion_allocator()->deallocate(_toolkit_memory.m_onion.m_memory);
	gnm_memory::shutdown(_allocator);
}

bool GNMRenderDevice::open(RenderDeviceSettings* settings)
{
	GNMRenderDeviceSettings& s = *static_cast<GNMRenderDeviceSettings*>(settings);
	gnm_memory::init(_allocator, s.gnm_memory);
	set_render_context_allocator(gnm_memory::onion_allocator());
	_max_chained_bytes = gnm_memory::onion_size() / CHAIN_SHARE_OF_ONION;

	BackBufferWrapper* bb = back_buffer();
	bb->format.pixel_format = ImageFormat::PF_R8G8B8A8;
	bb->format.type = ImageFormat::IMAGE2D;
	bb->format.width = s.width;
	bb->format.height = s.height;
	bb->format.layers = 1;
	bb->format.mip_levels = 1;
	bb->set_disable_clear(true);
	bb->set_msaa(1, 0);
	bb->set_hint_needs_clearing(false);
	bb->render_resource_handle = _handle_allocator->new_handle(RenderResource::BACK_BUFFER_WRAPPER);
	gnm_resources::alloc(_resource_context, bb, nullptr);
	register_back_buffer(bb);
	_opened = true;

	register_display_buffers();

	namespace toolkit = gnmx::toolkit;
	toolkit::add_to_memory_requests(&_toolkit_memory);
	_toolkit_memory.m_garlic.m_memory =
	    gnm_memory::garlic_allocator()->allocate(_toolkit_memory.m_garlic.m_size_in_bytes, _toolkit_memory.m_garlic.m_alignment);
	_toolkit_memory.m_onion.m_memory =
	    gnm_memory::onion_allocator()->allocate(_toolkit_memory.m_onion.m_size_in_bytes, _toolkit_memory.m_onion.m_alignment);
	toolkit::initialize_with_memory_requests(&_toolkit_memory);

	_gnm_profiler = _allocator.make_new<GNMProfiler>(3, memory_globals::debug_allocator());
	return true;
}

void GNMRenderDevice::register_display_buffers()
{
	GNMDisplayBuffers& db = _resource_context.display_buffers;
	int ret = videoout::open(videoout::USER_ID_SYSTEM, videoout::BUS_TYPE_MAIN, 0, nullptr);
	KV_ASSERT(ret >= 0, "");
	_video_out.handle = ret;

	const gnm::RenderTarget& first = db.targets[0].slices[0].render_target[0];
	videoout::BufferAttribute attribute;
	videoout::set_buffer_attribute(&attribute, videoout::PIXEL_FORMAT_A8R8G8B8_SRGB, videoout::TILING_MODE_TILE,
	                               videoout::ASPECT_RATIO_16_9, first.get_width(), first.get_height(), first.get_pitch());
	ret = videoout::set_flip_rate(_video_out.handle, 0);
	KV_ASSERT(ret >= 0, "");

	ret = platform::kernel::create_equeue(&_video_out.eq, "register_display_buffers");
	KV_ASSERT(ret >= 0, "");
	ret = gnm::add_eq_event(_video_out.eq, gnm::EQ_EVENT_GFX_EOP, nullptr);
	KV_ASSERT(ret >= 0, "");

	void* addresses[GNMDisplayBuffers::MAX_BUFFERS];
	for (uint32_t i = 0; i < db.n_buffers; ++i) {
		GNMRenderTarget& rt = db.targets[i];
		addresses[i] = rt.slices[0].render_target[0].get_base_address();
		rt.texture.init_from_render_target(&rt.slices[0].render_target[0], false);
		rt.texture.set_resource_memory_type(gnm::RESOURCE_MEMORY_TYPE_RO);
		memset(&rt.wait_target_slots[0], 0, sizeof(GNMRenderTarget::WaitSlots));
	}
	ret = videoout::register_buffers(_video_out.handle, 0, addresses, static_cast<int>(db.n_buffers), &attribute);
	KV_ASSERT(ret >= 0, "");
}

// --- command buffers ---------------------------------------------------------

bool GNMRenderDevice::command_buffer_full(gnmx::CommandBuffer* stream, uint32_t size_in_dwords, void* user_data)
{
	CommandBuffer* cb = static_cast<CommandBuffer*>(user_data);
	return cb->device->move_on(cb, *stream, size_in_dwords * 4);
}

void GNMRenderDevice::rewind(CommandBuffer* cb)
{
	cb->current = 0;
	cb->first_used = 0;
	cb->refused = false;
	cb->chunk_bytes = 0;
	point_stream_at(cb->gfxc.m_dcb, cb->draw_command, cb->dcb_size);
	cb->gfxc.m_ccb.reset();
}

bool GNMRenderDevice::move_on(CommandBuffer* cb, gnmx::CommandBuffer& stream, uint32_t bytes)
{
	// Nothing records into the constant stream; a buffer that refused once
	// stays refused, so that no later command runs without the ones before it.
	if (&stream != &cb->gfxc.m_dcb || cb->refused || cb->current >= MAX_CHAIN_BLOCKS) {
		refuse(cb, stream, bytes);
		return false;
	}
	const uint64_t need = uint64_t(bytes) + CLOSING_TAIL_BYTES;
	ChainBlock& block = cb->chain[cb->current];
	const bool made = cb->current < cb->n_chain;
	Allocator& onion = *gnm_memory::onion_allocator();
	if (made && block.memory && block.size - closing_tail(block.size) < bytes) {
		onion.deallocate(block.memory);
		_chained_bytes -= block.size;
		block.memory = nullptr;
		block.size = 0;
	}
	if (!made || !block.memory) {
		uint64_t size = (need + CHAIN_STEP_BYTES - 1) / CHAIN_STEP_BYTES * CHAIN_STEP_BYTES;
		if (size < cb->dcb_size)
			size = cb->dcb_size;
		if (size > 0x80000000ull || _chained_bytes.fetch_add(size) + size > _max_chained_bytes) {
			if (size <= 0x80000000ull)
				_chained_bytes -= size;
			refuse(cb, stream, bytes);
			return false;
		}
		block.memory = onion.allocate(size, 4);
		block.size = static_cast<uint32_t>(size);
		cb->new_chain_bytes += block.size;
		if (!made)
			cb->n_chain = cb->current + 1;
	}
	const uint32_t used = static_cast<uint32_t>(stream.m_cmdptr - stream.m_beginptr) * 4;
	if (cb->current == 0)
		cb->first_used = used;
	else
		cb->chain[cb->current - 1].used = used;
	++cb->current;
	block.used = 0;
	point_stream_at(stream, block.memory, block.size);
	return true;
}

void GNMRenderDevice::refuse(CommandBuffer* cb, gnmx::CommandBuffer& stream, uint32_t bytes)
{
	bool reported = false;
	if (_full_reported.compare_exchange_strong(reported, true))
		logging::warning("GNMRenderDevice",
		                 "Command buffer out of space! Wanted space: %u Free space: %u; the frame's commands past it "
		                 "are dropped",
		                 bytes, stream.get_free_bytes());
	if (&stream == &cb->gfxc.m_dcb) {
		cb->refused = true;
		stream.m_endptr = stream.m_cmdptr;
	}
}

void GNMRenderDevice::set_initial_state(CommandBuffer* cb, bool scan_mode)
{
	cb->gfxc.init_default_hardware_state();
	cb->gfxc.set_depth_clear_value(1.0f);
	if (scan_mode)
		cb->gfxc.set_scan_mode_control(gnmx::SCAN_MODE_CONTROL_AA_DISABLE,
		                               gnmx::SCAN_MODE_CONTROL_VIEWPORT_SCISSOR_ENABLE);
	cb->gfxc.wait_until_safe_for_rendering(static_cast<uint32_t>(_video_out.handle), _resource_context.back_buffer_flip);
}

GNMRenderDevice::CommandBuffer* GNMRenderDevice::new_command_buffer(bool init_state, uint32_t dcb_kib, uint32_t ccb_kib,
                                                                    bool for_chunk)
{
	uint32_t wanted_dcb = dcb_kib * 1024;
	uint32_t wanted_ccb = ccb_kib * 1024;
	int best = -1;
	uint64_t best_waste = 0;
	bool best_passed_over = false;
	for (unsigned i = 0; i < _free_command_buffers.size(); ++i) {
		CommandBuffer* cb = _free_command_buffers[i];
		if (cb->dcb_size < wanted_dcb || cb->ccb_size < wanted_ccb)
			continue;
		uint64_t waste = uint64_t(cb->dcb_size - wanted_dcb) + (cb->ccb_size - wanted_ccb);
		const bool passed_over = passed_over_by(*cb, for_chunk);
		// Of equal ones, the first found.
		if (best < 0 || (best_passed_over && !passed_over) || (best_passed_over == passed_over && waste < best_waste)) {
			best = static_cast<int>(i);
			best_waste = waste;
			best_passed_over = passed_over;
		}
	}
	if (best >= 0) {
		CommandBuffer* cb = _free_command_buffers[static_cast<unsigned>(best)];
		take_chain_of_equal(cb, static_cast<unsigned>(best), best_waste, wanted_dcb, wanted_ccb, for_chunk);
		_free_command_buffers[static_cast<unsigned>(best)] = _free_command_buffers.back();
		_free_command_buffers.pop_back();
		// A claim ahead still open is closed unmade; one being made is waited
		// for, as its worker writes in the stream.
		const bool unmade = take_claim(*cb);
		cb->ahead_bytes = unmade ? 0 : cb->claimed_bytes;
		cb->claimed_bytes = 0;
		rewind(cb);
		if (init_state)
			set_initial_state(cb, true);
		gnm::write_label(cb->label, INFLIGHT);
		return cb;
	}

	Allocator& garlic = *gnm_memory::garlic_allocator();
	Allocator& onion = *gnm_memory::onion_allocator();
	CommandBuffer* cb = _allocator.make_new<CommandBuffer>();
	cb->cb_shadow = _allocator.allocate(gnmx::constant_update_engine::compute_cp_ram_shadow_size(), 4);
	cb->cb_heap = garlic.allocate(gnmx::constant_update_engine::compute_heap_size(NUM_RING_ENTRIES), 4);
	cb->draw_command = onion.allocate(wanted_dcb, 4);
	cb->constant_command = onion.allocate(wanted_ccb, 4);
	cb->dcb_size = wanted_dcb;
	cb->ccb_size = wanted_ccb;
	_memory_statistics.total_dcb_size += wanted_dcb;
	_memory_statistics.total_ccb_size += wanted_ccb;
	cb->gfxc.init(cb->cb_heap, NUM_RING_ENTRIES, cb->draw_command, wanted_dcb, cb->constant_command, wanted_ccb);
	cb->device = this;
	cb->n_chain = 0;
	cb->new_chain_bytes = 0;
	rewind(cb);
	cb->gfxc.set_buffer_full_callback(&command_buffer_full, cb);
	if (init_state)
		set_initial_state(cb, false);
	cb->label = static_cast<uint64_t*>(garlic.allocate(8, 8));
	gnm::write_label(cb->label, IDLE);
	_command_buffers.push_back(cb);
	return cb;
}

// The memory a buffer moved on to stays with the pool: of equal free buffers
// the first found is taken, and it takes over the most memory that one of
// the others moved on to before, which the GPU no longer reads. Left with
// the others, it would count against the onion's share while the taken
// buffer made its own, and a frame that fits would be cut.
void GNMRenderDevice::take_chain_of_equal(CommandBuffer* taken, unsigned index, uint64_t waste, uint32_t wanted_dcb,
                                          uint32_t wanted_ccb, bool for_chunk)
{
	CommandBuffer* richest = nullptr;
	for (unsigned i = index + 1; i < _free_command_buffers.size(); ++i) {
		CommandBuffer* other = _free_command_buffers[i];
		if (other->dcb_size < wanted_dcb || other->ccb_size < wanted_ccb ||
		    uint64_t(other->dcb_size - wanted_dcb) + (other->ccb_size - wanted_ccb) != waste)
			continue;
		if (passed_over_by(*other, for_chunk) != passed_over_by(*taken, for_chunk))
			continue;
		if (other->n_chain > (richest ? richest->n_chain : taken->n_chain))
			richest = other;
	}
	if (!richest)
		return;
	for (uint32_t i = 0; i < MAX_CHAIN_BLOCKS; ++i)
		std::swap(taken->chain[i], richest->chain[i]);
	std::swap(taken->n_chain, richest->n_chain);
}

void GNMRenderDevice::dispatch_command_buffer(CommandBuffer* cb, bool submit)
{
	gnm::write_label(cb->label, INFLIGHT);
	release_tail(*cb);
	cb->gfxc.write_at_end_of_pipe(gnm::EOP_FLUSH_CB_DB_CACHES, gnm::EVENT_WRITE_DEST_MEMORY, cb->label,
	                              gnm::EVENT_WRITE_SOURCE_IMMEDIATE_64, IDLE, gnm::CACHE_ACTION_NONE,
	                              gnm::CACHE_POLICY_LRU);
	_memory_statistics.total_dcb_size += cb->new_chain_bytes;
	cb->new_chain_bytes = 0;
	if (submit)
		submit_command_buffer(cb, false);
	_dispatched_command_buffers.push_back(cb);
}

int GNMRenderDevice::submit_command_buffer(CommandBuffer* cb, bool flip) { return submit_command_buffers(&cb, 1, flip); }

int GNMRenderDevice::submit_command_buffers(CommandBuffer* const* cbs, unsigned n, bool flip, bool wake)
{
	unsigned blocks = 0;
	for (unsigned b = 0; b < n; ++b)
		blocks += cbs[b]->current + 1;
	TempAllocatorWithStackBuffer<4096> ta(memory_globals::thread_pool());
	Array<void*> dcbs(ta), ccbs(ta);
	Array<uint32_t> dcb_sizes(ta), ccb_sizes(ta);
	dcbs.reserve(blocks);
	ccbs.reserve(blocks);
	dcb_sizes.reserve(blocks);
	ccb_sizes.reserve(blocks);
	for (unsigned b = 0; b < n; ++b) {
		const CommandBuffer& cb = *cbs[b];
		const gnmx::CommandBuffer& stream = cb.gfxc.m_dcb;
		for (uint32_t i = 0; i <= cb.current; ++i) {
			dcbs.push_back(i == cb.current ? static_cast<void*>(stream.m_beginptr) : block_memory(cb, i));
			dcb_sizes.push_back(i == cb.current ? stream.get_size_in_bytes() : i == 0 ? cb.first_used : cb.chain[i - 1].used);
			ccbs.push_back(cb.gfxc.m_ccb.m_beginptr);
			ccb_sizes.push_back(i == 0 ? cb.gfxc.m_ccb.get_size_in_bytes() : 0);
		}
	}
	if (!flip && !wake)
		return gnm::queue_command_buffers(blocks, dcbs.begin(), dcb_sizes.begin(), ccbs.begin(), ccb_sizes.begin());
	if (!flip)
		return gnm::submit_command_buffers(blocks, dcbs.begin(), dcb_sizes.begin(), ccbs.begin(), ccb_sizes.begin());
	return gnm::submit_and_flip_command_buffers(blocks, dcbs.begin(), dcb_sizes.begin(), ccbs.begin(),
	                                            ccb_sizes.begin(), static_cast<uint32_t>(_video_out.handle),
	                                            _resource_context.back_buffer_flip, videoout::FLIP_MODE_VSYNC, 0);
}

// A chunk's buffer claimed in the frame's translation waits for the claim's
// worker, and the workers start their chunks only once their claims are
// made, some 5 us after they woke for 256 draws: the lines the GPU thread
// read last are taken back one by one. Claimed when the GPU gives the buffer
// back, by workers with the time between frames, the next frame's chunks
// start without it.
void GNMRenderDevice::recycle_command_buffers()
{
	ThreadPool& pool = _job_manager.thread_pool();
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<TaskDefinition> claims(ta);
	while (!_dispatched_command_buffers.empty() && gnm::read_label(_dispatched_command_buffers.front()->label) == IDLE) {
		CommandBuffer* cb = _dispatched_command_buffers.front();
		_free_command_buffers.push_back(cb);
		_dispatched_command_buffers.pop_front();
		// Every claim of its use was closed before it was submitted.
		cb->claimed_bytes = 0;
		if (!cb->chunk_buffer || pool.num_threads() == 0)
			continue;
		cb->chunk_buffer = false;
		rewind(cb);
		cb->claim_bytes = claim_ahead_bytes(cb->claim_bytes);
		cb->claim.store(CLAIM_OPEN, std::memory_order_release);
		cb->claims_queued.fetch_add(1, std::memory_order_relaxed);
		claims.push_back(TaskDefinition{&claim_task, cb, "claim chunk stream ahead"});
	}
	if (!claims.empty())
		pool.add_tasks(claims.begin(), claims.size());
}

void GNMRenderDevice::recycle_render_contexts()
{
	CriticalSectionHolder hold(_dispatched_cs);
	while (!_dispatched_render_contexts.empty() &&
	       gnm::read_label(_dispatched_render_contexts.front().label) == IDLE) {
		RenderDevice::release_context(_dispatched_render_contexts.front().context);
		_dispatched_render_contexts.pop_front();
	}
}

void GNMRenderDevice::destroy_command_buffers()
{
	Allocator& garlic = *gnm_memory::garlic_allocator();
	Allocator& onion = *gnm_memory::onion_allocator();
	for (CommandBuffer* cb : _command_buffers) {
		KV_ASSERT_TEXT(gnm::read_label(cb->label) == IDLE, "*buffer->label == IDLE", "Command buffer not idle!");
		garlic.deallocate(cb->label);
		onion.deallocate(cb->draw_command);
		onion.deallocate(cb->constant_command);
		garlic.deallocate(cb->cb_heap);
		for (uint32_t i = 0; i < cb->n_chain; ++i) {
			onion.deallocate(cb->chain[i].memory);
			_chained_bytes -= cb->chain[i].size;
		}
		_allocator.deallocate(cb->cb_shadow);
		_allocator.make_delete(cb);
	}
	_command_buffers.clear();
	_free_command_buffers.clear();
}

unsigned GNMRenderDevice::num_dispatched_render_contexts()
{
	CriticalSectionHolder hold(_dispatched_cs);
	return _dispatched_render_contexts.size();
}

// --- contexts ----------------------------------------------------------------

void GNMRenderDevice::release_context(RenderContext* context)
{
	{
		CriticalSectionHolder hold(_dispatched_cs);
		for (unsigned i = 0; i < _dispatched_render_contexts.size(); ++i)
			if (_dispatched_render_contexts[i].context == context)
				return;
	}
	RenderDevice::release_context(context);
}

RenderResourceContext* GNMRenderDevice::new_resource_context()
{
	RenderResourceContext::Allocators allocators{_allocator, _allocator, *gnm_memory::garlic_allocator(),
	                                             *gnm_memory::onion_allocator()};
	return _allocator.make_new<RenderResourceContext>(allocators, *_handle_allocator, this);
}

void GNMRenderDevice::release_resource_context(RenderResourceContext* context) { _allocator.make_delete(context); }

void GNMRenderDevice::dispatch(unsigned n, RenderResourceContext** contexts)
{
	for (unsigned i = 0; i < n; ++i)
		gnm_resources::dispatch(_resource_context, contexts[i]);
}

void propagate_write_slots(GNMRenderContext& context)
{
	uint32_t id = context.context_id;
	if (id == 0 || id >= GNMRenderTarget::MAX_CONTEXTS)
		return;
	for (GNMRenderTarget& t : context.resources->context->render_targets)
		for (GNMRenderTarget::WaitSlots& slice : t.wait_target_slots)
			for (uint32_t m = 0; m < t.mip_count && m < GNMRenderTarget::MAX_MIP_LEVELS; ++m)
				if (slice.slots[m][id - 1])
					slice.slots[m][id] = slice.slots[m][id - 1];
}

void GNMRenderDevice::dispatch(unsigned n, RenderContext** contexts)
{
	Profile p("GNMRenderDevice::dispatch");
	bool parallel = parallel_dispatch_enabled();
	CommandBuffer** taken = parallel ? take_chunk_buffers(n, contexts) : nullptr;
	if (n == 1 && in_key_order(*contexts[0])) {
		const RenderContext& context = *contexts[0];
		_commands = context.commands().begin();
		_n_commands = context.commands().size();
	} else {
		prepare_command_list(_merged_commands, _merged_commands_swap, n, contexts, &_job_manager);
		_commands = _merged_commands.begin();
		_n_commands = _merged_commands.size();
	}
	// Every command is kept: with buffers taken the list is never empty.
	if (_n_commands == 0)
		return;
	uint64_t* label = parallel ? dispatch_parallel(taken) : dispatch_serial();
	CriticalSectionHolder hold(_dispatched_cs);
	for (unsigned i = 0; i < n; ++i)
		_dispatched_render_contexts.push_back(DispatchedRenderContext{contexts[i], label});
}

uint64_t* GNMRenderDevice::dispatch_serial()
{
	// What the updates embed (a video frame alone can be larger than the
	// buffer) goes on in the buffer's chain: a buffer made to the size of
	// each frame's updates would stay in the pool at every size a frame took.
	CommandBuffer* cb = new_command_buffer(true, 1024, 1024);
	GNMRenderContext context;
	init_context(&context, 0);
	GNMResourceAccessor* accessor = _frame_allocator.make_new<GNMResourceAccessor>(_frame_allocator);
	accessor->begin_frame(_resource_context);
	context.resources = accessor;
	for (unsigned i = 0; i < _n_commands; ++i)
		if (_commands[i].command_flags & RenderContext::RESOURCE_UPDATE)
			gnm_render_context::dispatch_resource_updates(&cb->gfxc, context, 1, &_commands[i]);
	gnm_render_context::dispatch(&cb->gfxc, context, _n_commands, _commands);
	dispatch_command_buffer(cb, true);
	_frame_allocator.make_delete(accessor);
	return cb->label;
}

void GNMRenderDevice::submit_for_workers_to_wake(CommandBuffer* const* cbs, unsigned n)
{
	ThreadPool& pool = _job_manager.thread_pool();
	// Workers that ran chunks, or were woken for them, look at the queue for
	// a while after; without them, a worker would be woken from here, and
	// the GPU might as well be.
	if (n < 2 || pool.num_threads() == 0) {
		submit_command_buffers(cbs, n, false);
		return;
	}
	submit_command_buffers(cbs, n, false, false);
	const TaskDefinition wake{&wake_gpu_task, nullptr, "wake gpu"};
	pool.add_tasks(&wake, 1);
}

GNMRenderDevice::CommandBuffer** GNMRenderDevice::take_chunk_buffers(unsigned n, RenderContext** contexts)
{
	unsigned count = 0;
	for (unsigned i = 0; i < n; ++i)
		count += std::as_const(*contexts[i]).commands().size();
	const SliceSettings slice = parallel_slice_settings();
	const unsigned chunks = num_chunks(count, slice);
	if (chunks < 2)
		return nullptr;
	// Woken before the sort rather than by the job after it: a sleeping
	// worker starts tens of microseconds after its wake-up on a busy machine,
	// as long as a chunk takes. Meanwhile they make the chunks' claims, a
	// few microseconds each that would otherwise start every chunk, the
	// render thread's too.
	ThreadPool& pool = _job_manager.thread_pool();
	pool.wake_ahead(chunks - 1);
	// Taken in the order, and so the same buffers, as the chunks' setup
	// would take them: nothing between takes or gives back buffers.
	const unsigned size = chunk_size(count, slice);
	Allocator& fa = _frame_allocator;
	auto** buffers = static_cast<CommandBuffer**>(fa.allocate(sizeof(CommandBuffer*) * chunks, alignof(void*)));
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<TaskDefinition> claims(ta);
	claims.reserve(chunks);
	for (unsigned i = 0; i < chunks; ++i) {
		CommandBuffer* cb = new_command_buffer(i == 0, i == 0 ? 8192 : 1024, 1024, true);
		cb->claim_bytes = uint64_t(chunk_commands(i, size, count)) * _chunk_bytes_per_command;
		cb->chunk_buffer = true;
		buffers[i] = cb;
		// Claimed ahead since the buffer was given back: the chunk starts on
		// lines of its own. The initial state written at the stream's start
		// falls within the claim.
		if (cb->ahead_bytes >= cb->claim_bytes)
			continue;
		cb->claim.store(CLAIM_OPEN, std::memory_order_release);
		cb->claims_queued.fetch_add(1, std::memory_order_relaxed);
		claims.push_back(TaskDefinition{&claim_task, cb, "claim chunk stream"});
	}
	// The workers are awake or on their way: no further wake-up call.
	if (!claims.empty())
		pool.queue_tasks(claims.begin(), claims.size());
	return buffers;
}

uint64_t* GNMRenderDevice::dispatch_parallel(CommandBuffer** taken)
{
	Profile p("parallel dispatch");
	const unsigned count = _n_commands;
	const SliceSettings slice = parallel_slice_settings();
	const unsigned size = chunk_size(count, slice);
	const unsigned chunks = num_chunks(count, slice);
	Allocator& fa = _frame_allocator;

	GNMRenderContext walking, snapshot;
	init_context(&walking, 0);
	init_context(&snapshot, 0);
	GNMResourceAccessor* chunk_start = fa.make_new<GNMResourceAccessor>(fa);
	chunk_start->begin_frame(_resource_context);
	GNMResourceAccessor* walking_accessor = fa.make_new<GNMResourceAccessor>(*chunk_start);
	walking.resources = walking_accessor;
	auto** buffers = taken ? taken : static_cast<CommandBuffer**>(fa.allocate(sizeof(CommandBuffer*) * chunks, alignof(void*)));
	auto** chunk_contexts = static_cast<GNMRenderContext**>(fa.allocate(sizeof(GNMRenderContext*) * chunks, alignof(void*)));
	auto** accessors = static_cast<GNMResourceAccessor**>(fa.allocate(sizeof(GNMResourceAccessor*) * chunks, alignof(void*)));
	auto** scoped = static_cast<GNMScopedStatistics**>(fa.allocate(sizeof(GNMScopedStatistics*) * chunks, alignof(void*)));
	{
		Profile setup("setup");
		bool first_written = false;
		for (unsigned i = 0; i < chunks; ++i) {
			if (!taken) {
				buffers[i] = new_command_buffer(i == 0, i == 0 ? 8192 : 1024, 1024);
				buffers[i]->claim_bytes = uint64_t(chunk_commands(i, size, count)) * _chunk_bytes_per_command;
				buffers[i]->claim.store(CLAIM_OPEN, std::memory_order_release);
			}
			unsigned end = (i + 1) * size < count ? (i + 1) * size : count;
			for (unsigned c = i * size; c < end; ++c) {
				const RenderContext::Command& command = _commands[c];
				if (command.command_flags & RenderContext::STATE_COMMAND) {
					gnm_render_context::dispatch(nullptr, walking, 1, &command);
				} else if (command.command_flags & RenderContext::RESOURCE_UPDATE) {
					// A worker may be claiming the first chunk's stream.
					if (!first_written && take_claim(*buffers[0]))
						claim_stream(buffers[0]->gfxc.m_dcb, buffers[0]->claim_bytes);
					first_written = true;
					gnm_render_context::dispatch_resource_updates(&buffers[0]->gfxc, walking, 1, &command);
				}
			}
			accessors[i] = fa.make_new<GNMResourceAccessor>(*chunk_start);
			scoped[i] = fa.make_new<GNMScopedStatistics>(fa);
			chunk_contexts[i] = fa.make_new<GNMRenderContext>(snapshot);
			chunk_contexts[i]->resources = accessors[i];
			chunk_contexts[i]->context_id = i;
			chunk_contexts[i]->scoped_statistics = scoped[i];
			propagate_write_slots(*chunk_contexts[i]);
			snapshot = walking;
			*chunk_start = *walking_accessor;
		}
	}
	{
		Profile build("build");
		Job job("job:parallel_dispatch");
		job.set_kernel(&parallel_dispatch_kernel);
		job.set_count(count);
		job.set_input(0, _commands, count);
		job.set_per_chunk_data(1, chunk_contexts, chunks);
		job.set_per_chunk_data(2, buffers, chunks);
		_job_manager.wait(_job_manager.run_job(job, slice));
		// A chunk that wrote nothing left its claim open; closed, a worker's
		// claim taken late cannot write into the buffer's later use.
		for (unsigned i = 0; i < chunks; ++i)
			take_claim(*buffers[i]);
		// The next build's chunks claim what these wrote per command; chunks
		// that moved on to more memory say nothing of it.
		uint64_t bytes = 0, commands = 0;
		for (unsigned i = 0; i < chunks; ++i) {
			if (!buffers[i]->chunk_bytes)
				continue;
			bytes += buffers[i]->chunk_bytes;
			commands += ((i + 1) * size < count ? (i + 1) * size : count) - i * size;
		}
		if (commands)
			_chunk_bytes_per_command = static_cast<uint32_t>((bytes + commands - 1) / commands);
	}
	{
		Profile submit("submit");
		GNMStatistics total;
		for (unsigned i = 0; i < chunks; ++i) {
			dispatch_command_buffer(buffers[i], false);
			_statistics.scoped_statistics.merge(*scoped[i], total);
			_statistics.frame_stats += chunk_contexts[i]->statistics;
			total += chunk_contexts[i]->statistics;
		}
		// One submission for the frame's chunks: the GPU runs them in order
		// either way, and each submission costs its hand-over.
		submit_for_workers_to_wake(buffers, chunks);
	}
	uint64_t* label = buffers[chunks - 1]->label;
	for (unsigned i = 0; i < chunks; ++i) {
		fa.make_delete(scoped[i]);
		fa.make_delete(chunk_contexts[i]);
		fa.make_delete(accessors[i]);
	}
	fa.deallocate(scoped);
	fa.deallocate(accessors);
	fa.deallocate(chunk_contexts);
	fa.deallocate(buffers);
	fa.make_delete(walking_accessor);
	fa.make_delete(chunk_start);
	return label;
}

// --- present -----------------------------------------------------------------

void GNMRenderDevice::present(SwapChainHandle)
{
	Profile present_scope("present");
	StepProfile step;
	step.step("clear & write sync label");
	CommandBuffer* cb = new_command_buffer(true, 1024, 1024);
	GNMResourceAccessor* accessor = _frame_allocator.make_new<GNMResourceAccessor>(_frame_allocator);
	accessor->begin_frame(_resource_context);
	gnm_resources::clear_render_targets(*accessor, cb->gfxc, *this, 0);
	release_tail(*cb);
	cb->gfxc.trigger_end_of_pipe_interrupt(gnm::EOP_FLUSH_CB_DB_CACHES, gnm::CACHE_ACTION_NONE);
	dispatch_command_buffer(cb, false);

	step.step("submit & flip");
	submit_command_buffer(cb, true);

	step.step("submitDone");
	gnm::submit_done();

	step.step("flip & wait");
	gnm_resources::flip_back_buffer(_resource_context);
	if (_resource_context.present_count >= _resource_context.display_buffers.n_buffers - 1) {
		platform::kernel::KernelEvent event;
		int n = 0;
		platform::kernel::wait_equeue(_video_out.eq, &event, 1, &n, nullptr);
	}
	++_resource_context.present_count;

	step.step("recycling & free memory");
	recycle_command_buffers();
	recycle_render_contexts();
	gnm_memory::flip();
	_memory_statistics.n_command_buffers = _command_buffers.size();
	_memory_statistics.n_free_command_buffers = _free_command_buffers.size();
	_memory_statistics.n_dispatched_command_buffers = _dispatched_command_buffers.size();
	_memory_statistics.total_onion_mapped = gnm_memory::onion_allocator()->total_allocated();
	_memory_statistics.total_garlic_mapped = gnm_memory::garlic_allocator()->total_allocated();
	_statistics_report.frame_stats = _statistics.frame_stats;
	_statistics_report.scoped_statistics.events = _statistics.scoped_statistics.events;
	zero(_statistics.frame_stats);
	_statistics.scoped_statistics.events.clear();
	_frame_allocator.make_delete(accessor);
	_frame_allocator.reset();
	_full_reported = false;
}

}  // namespace kelvaron
