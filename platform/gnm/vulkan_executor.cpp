/*
 * Turns graphics command packets, one at a time, into Vulkan work recorded in a single command
 * buffer. Packets that set state are length-checked and copied into the bound state; draw,
 * dispatch, clear and mip packets go on to their own handlers. Work gathers in a batch that
 * begin_batch opens and finish submits and waits for, so resources a batch may use are freed only
 * once it has ended. Process memory reaches the GPU through imported buffers, some kept across
 * batches as windows and some dropped at each finish. What cannot be carried out goes through
 * refuse, which counts and logs it instead of stopping the executor.
 */
#include "platform/gnm/vulkan_executor.h"

#include "platform/gnm/vulkan_executor_state.h"
#include "platform/kernel/kernel.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform::gnm {

namespace vulkan_executor_internal {

// GPU memory is imported a window at a time, on the window's alignment.
constexpr uintptr_t IMPORT_WINDOW = uintptr_t(1) << 20;

// Division rather than a bit mask lets the alignment be any nonzero value, not just a power of
// two. For example, 0x2345678 on 0x100000 gives 0x2300000.
uintptr_t align_down(uintptr_t v, uintptr_t a) { return v / a * a; }
// An aligned value stays as it is: on 0x1000, 0x2000 gives 0x2000 and 0x2001 gives 0x3000. The sum
// must not wrap, so v may not lie within a - 1 of the top of the address range.
uintptr_t align_up(uintptr_t v, uintptr_t a) { return (v + a - 1) / a * a; }

// Returns a string literal that needs no freeing, or null for an opcode with no case here, such as
// the marker packets; refuse then prints the opcode's number instead.
const char* packet_name(Opcode op)
{
	switch (op) {
	case OP_COUNT: return "SUBMISSION";  // what fails outside any one packet
	case OP_GENERATE_MIPS: return "GENERATE_MIPS";
	case OP_INIT_DEFAULT_HARDWARE_STATE: return "INIT_DEFAULT_HARDWARE_STATE";
	case OP_SET_DEPTH_CLEAR_VALUE: return "SET_DEPTH_CLEAR_VALUE";
	case OP_SET_SCAN_MODE_CONTROL: return "SET_SCAN_MODE_CONTROL";
	case OP_SET_RENDER_TARGET: return "SET_RENDER_TARGET";
	case OP_SET_DEPTH_RENDER_TARGET: return "SET_DEPTH_RENDER_TARGET";
	case OP_SET_VIEWPORT_SCISSOR: return "SET_VIEWPORT_SCISSOR";
	case OP_SET_SCREEN_SCISSOR: return "SET_SCREEN_SCISSOR";
	case OP_SET_VIEWPORT: return "SET_VIEWPORT";
	case OP_CLEAR_RENDER_TARGET: return "CLEAR_RENDER_TARGET";
	case OP_CLEAR_DEPTH_STENCIL: return "CLEAR_DEPTH_STENCIL";
	case OP_SYNC_GRAPHICS_TO_COMPUTE: return "SYNC_GRAPHICS_TO_COMPUTE";
	case OP_SYNC_COMPUTE_TO_GRAPHICS: return "SYNC_COMPUTE_TO_GRAPHICS";
	case OP_SET_SHADER: return "SET_SHADER";
	case OP_SET_VERTEX_BUFFERS: return "SET_VERTEX_BUFFERS";
	case OP_SET_CONSTANT_BUFFERS: return "SET_CONSTANT_BUFFERS";
	case OP_SET_BUFFERS: return "SET_BUFFERS";
	case OP_SET_RW_BUFFERS: return "SET_RW_BUFFERS";
	case OP_SET_TEXTURES: return "SET_TEXTURES";
	case OP_SET_RW_TEXTURES: return "SET_RW_TEXTURES";
	case OP_SET_SAMPLERS: return "SET_SAMPLERS";
	case OP_SET_PRIMITIVE_SETUP: return "SET_PRIMITIVE_SETUP";
	case OP_SET_POLYGON_OFFSET: return "SET_POLYGON_OFFSET";
	case OP_SET_DEPTH_STENCIL_CONTROL: return "SET_DEPTH_STENCIL_CONTROL";
	case OP_SET_STENCIL_CONTROL: return "SET_STENCIL_CONTROL";
	case OP_SET_STENCIL_OP_CONTROL: return "SET_STENCIL_OP_CONTROL";
	case OP_SET_DEPTH_BOUNDS: return "SET_DEPTH_BOUNDS";
	case OP_SET_BLEND_CONTROL: return "SET_BLEND_CONTROL";
	case OP_SET_RENDER_TARGET_MASK: return "SET_RENDER_TARGET_MASK";
	case OP_SET_BLEND_COLOR: return "SET_BLEND_COLOR";
	case OP_SET_ALPHA_TO_MASK: return "SET_ALPHA_TO_MASK";
	case OP_SET_PRIMITIVE_TYPE: return "SET_PRIMITIVE_TYPE";
	case OP_SET_NUM_INSTANCES: return "SET_NUM_INSTANCES";
	case OP_SET_INDEX_SIZE: return "SET_INDEX_SIZE";
	case OP_SET_INDEX_BUFFER: return "SET_INDEX_BUFFER";
	case OP_DRAW_INDEX_AUTO: return "DRAW_INDEX_AUTO";
	case OP_DRAW_INDEX: return "DRAW_INDEX";
	case OP_DISPATCH: return "DISPATCH";
	case OP_WAIT_FOR_GRAPHICS_WRITES: return "WAIT_FOR_GRAPHICS_WRITES";
	default: return nullptr;
	}
}

// The (packet, reason) pairs already printed by any executor of the process:
// a refusal is printed once per run, however often it happens.
struct Printed {
	Opcode op;
	// Only the pointer is kept and compared, so the reason must outlive the executor that gave it,
	// as a string literal does. Equal text at two addresses counts as two reasons.
	const char* why;
};
std::mutex printed_lock;
// Built on first use. Callers hold printed_lock for as long as they use the list, since executors
// share it.
SystemVector<Printed>& printed()
{
	static SystemVector<Printed> list;
	return list;
}

// Whether `line` is already among the newline-ended lines of `text`.
bool has_line(const SystemVector<char>& text, const char* line, size_t length)
{
	for (size_t i = 0; i + length <= text.size();) {
		if (memcmp(text.data() + i, line, length) == 0)
			return true;
		while (i < text.size() && text[i] != '\n')
			++i;
		++i;
	}
	return false;
}

}  // namespace vulkan_executor_internal

using namespace vulkan_executor_internal;

// The counter rises on every call, while the text is kept once per executor and printed once per
// process. The two logs differ in their key: the executor's compares the whole line, VkResult
// included, and the process's compares only opcode and reason.
void VulkanExecutorState::refuse(Opcode op, const char* why, VkResult result)
{
	refused.fetch_add(1, std::memory_order_relaxed);
	char name[32];
	const char* known = packet_name(op);
	if (known)
		snprintf(name, sizeof(name), "%s", known);
	else
		snprintf(name, sizeof(name), "packet 0x%02x", static_cast<unsigned>(op));
	char line[256];
	int n = result == VK_SUCCESS ? snprintf(line, sizeof(line), "%s: %s\n", name, why)
	                             : snprintf(line, sizeof(line), "%s: %s (VkResult %d)\n", name, why, int(result));
	// snprintf returns the length the full text would have had, so a cut line is clamped to the
	// 255 characters really in the buffer, and an error counts as an empty line.
	size_t length = n < 0 ? 0 : (size_t(n) < sizeof(line) ? size_t(n) : sizeof(line) - 1);
	{
		// This lock is dropped before printed_lock is taken, so the two are never held together
		// here and a reader of refusals() does not wait on the print to stderr.
		std::lock_guard<std::mutex> hold(refusals_lock);
		if (!has_line(refusals, line, length))
			refusals.insert(refusals.end(), line, line + length);
	}
	std::lock_guard<std::mutex> hold(printed_lock);
	for (const Printed& p : printed())
		if (p.op == op && p.why == why)
			return;
	printed().push_back(Printed{op, why});
	fprintf(stderr, "[Vulkan] Refused %s", line);
}

// Batches -------------------------------------------------------------------

bool VulkanExecutorState::begin_batch()
{
	if (recording)
		return true;
	// No batch holds the windows now: those that may have lost their memory go.
	const uint64_t losses = kernel::direct_memory_access_losses();
	// This runs only between batches because recorded commands may still name a window's buffer.
	// Until then host_buffer compares the same two counters and passes over the old windows.
	if (losses != windows_losses) {
		for (auto& w : windows)
			release_host_import(d, w.second);
		windows.clear();
		windows_losses = losses;
	}
	// The buffer is recorded afresh and submitted once per batch, which is what the one-time flag
	// promises.
	VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
	bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
	VkResult r = d.api.vkBeginCommandBuffer(cb, &bi);
	if (r != VK_SUCCESS) {
		refuse(OP_COUNT, "vkBeginCommandBuffer failed", r);
		return false;
	}
	recording = true;
	// What is noted as already recorded holds for one command buffer only, because a new one
	// inherits no bindings or dynamic state from the last.
	memset(&recorded, 0, sizeof(recorded));
	return true;
}

// Every earlier command's writes are seen by every later command.
void VulkanExecutorState::barrier()
{
	VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
	mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
	mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
	d.api.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb,
	                           0, nullptr, 0, nullptr);
}

// Does nothing when no rendering is open, so callers need not check. The barrier comes after
// vkCmdEndRendering, so that it covers the attachment writes and is not recorded inside the
// rendering.
void VulkanExecutorState::end_rendering()
{
	if (!rendering)
		return;
	d.api.vkCmdEndRendering(cb);
	rendering = false;
	memset(rendering_views, 0, sizeof(rendering_views));
	barrier();
}

// Submits the open batch, if there is one, and blocks until the GPU is done with it. Failures are
// reported and the cleanup still runs, so the executor returns to the state with no batch open.
// The buffers of per-batch imports are gone after this call, even when nothing was recorded.
void VulkanExecutorState::finish()
{
	if (recording) {
		end_rendering();
		// end_rendering adds a barrier only if a rendering was open; this one also covers batches
		// that end in other work, such as a dispatch.
		barrier();
		VkResult r = d.api.vkEndCommandBuffer(cb);
		if (r == VK_SUCCESS) {
			VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
			si.commandBufferCount = 1;
			si.pCommandBuffers = &cb;
			// The queue belongs to the shared device, and Vulkan wants submissions to one queue
			// serialized. The lock covers the submission alone, so other users of the queue are
			// not held up during the wait.
			lock_vulkan_queue();
			r = d.api.vkQueueSubmit(d.queue, 1, &si, fence);
			unlock_vulkan_queue();
			if (r == VK_SUCCESS) {
				r = d.api.vkWaitForFences(d.device, 1, &fence, VK_TRUE, UINT64_MAX);
				if (r != VK_SUCCESS)
					refuse(OP_COUNT, "vkWaitForFences failed", r);
				// The next submission needs the fence unsignaled again, so it is reset right after
				// the wait.
				if ((r = d.api.vkResetFences(d.device, 1, &fence)) != VK_SUCCESS)
					refuse(OP_COUNT, "vkResetFences failed", r);
			} else {
				refuse(OP_COUNT, "vkQueueSubmit failed", r);
			}
		} else {
			refuse(OP_COUNT, "vkEndCommandBuffer failed", r);
		}
		// The pool was created without the flag for resetting single command buffers, so the whole
		// pool is reset; without this the next vkBeginCommandBuffer on the same buffer would not
		// be valid.
		if ((r = d.api.vkResetCommandPool(d.device, pool, 0)) != VK_SUCCESS)
			refuse(OP_COUNT, "vkResetCommandPool failed", r);
		recording = false;
	}
	// These come after the wait because the commands just run may have used them. They stand
	// outside the test above so that leftovers go even when no batch was open.
	destroy_doomed();
	for (HostImport& h : imports)
		release_host_import(d, h);
	imports.clear();
}

// Stores the dirty images that touch the range to memory and waits for the copies. All of them
// share one batch and one wait at the end; if no dirty image overlaps, nothing is submitted and an
// open batch stays open.
void VulkanExecutorState::write_back(uintptr_t begin, uint64_t size)
{
	uint64_t end = begin + size;
	bool any = false;
	for (VulkanImage* image : images) {
		const ImageShape& s = image->shape;
		// Ranges are half-open, so neighbours do not overlap: an image over [0x1000, 0x3000) is
		// left alone by a range that begins at 0x3000. The stencil plane is tested apart because
		// it has its own address, with 0 meaning there is none.
		bool overlaps = (s.base < end && begin < s.end()) ||
		                (s.stencil_base && s.stencil_base < end && begin < s.stencil_base + s.stencil_size);
		if (overlaps && image->dirty) {
			if (!begin_batch())
				return;
			end_rendering();
			store(*image);
			any = true;
		}
	}
	if (any)
		finish();
}

// Forgets what the executor holds over a range of memory that is being given back. The finish
// comes first, so no submitted command still uses the windows and images dropped below.
void VulkanExecutorState::release(uintptr_t begin, uint64_t size)
{
	finish();
	uint64_t end = begin + size;
	// A block given back inside one window is heap memory that stays mapped,
	// and its window stays. A range reaching past a window it touches (a heap
	// going, a block across a window's edge) may be unmapped next: the windows
	// it touches go, and are imported again, after the mapping is checked, if
	// the memory comes back.
	const bool inside_one = size == 0 || align_down(begin, IMPORT_WINDOW) == align_down(end - 1, IMPORT_WINDOW);
	for (auto it = windows.begin(); it != windows.end();) {
		if (!inside_one && it->first < end && begin < it->first + IMPORT_WINDOW) {
			release_host_import(d, it->second);
			it = windows.erase(it);
		} else {
			++it;
		}
	}
	// Walking from the last image down keeps the indices still to be visited valid after an erase.
	for (size_t i = images.size(); i-- > 0;) {
		const ImageShape& s = images[i]->shape;
		bool overlaps = (s.base < end && begin < s.end()) ||
		                (s.stencil_base && s.stencil_base < end && begin < s.stencil_base + s.stencil_size);
		if (overlaps) {
			destroy_image(images[i]);
			images.erase(images.begin() + static_cast<long>(i));
		}
	}
}

// Memory --------------------------------------------------------------------

// A buffer over [address, address + size) of process memory and the offset of
// address in it; false when the memory cannot be imported.
bool VulkanExecutorState::host_buffer(uintptr_t address, uint64_t size, VkBuffer* buffer, VkDeviceSize* offset)
{
	// The last test catches a range that wraps past the top of the address space, which would make
	// the end checks below pass wrongly.
	if (address == 0 || size == 0 || address + size < address)
		return false;
	// GPU memory: the window around it, imported once and trusted while
	// direct memory loses no access.
	uintptr_t window = align_down(address, IMPORT_WINDOW);
	const bool windows_hold = kernel::direct_memory_access_losses() == windows_losses;
	// The range must fit in one window. An address of 0x2FFF00 with size 0x200 ends at 0x300100,
	// past window 0x200000, and so takes the per-batch path.
	if (windows_hold && address + size <= window + IMPORT_WINDOW) {
		auto it = windows.find(window);
		if (it != windows.end()) {
			*buffer = it->second.buffer;
			*offset = address - window;
			return true;
		}
	}
	// Any earlier import that covers the whole range will do, so several buffers close together in
	// memory can share one.
	for (size_t i = imports.size(); i-- > 0;) {
		const HostImport& h = imports[i];
		if (address >= h.begin && address + size <= h.end) {
			*buffer = h.buffer;
			*offset = address - h.begin;
			return true;
		}
	}
	// Direct memory is what the GPU reaches: memory past its mapped part, as a
	// descriptor too large for its allocation names, is never read.
	kernel::DirectMemoryState state = kernel::direct_memory_state(reinterpret_cast<const void*>(address), size);
	if (state == kernel::DIRECT_MEMORY_UNMAPPED)
		return false;
	HostImport h;
	// A window reaches beyond the range asked for, so all of it must be mapped before it is
	// imported. If any of these tests or the import itself fails, the smaller import below is
	// tried.
	if (windows_hold && state == kernel::DIRECT_MEMORY_MAPPED && address + size <= window + IMPORT_WINDOW &&
	    kernel::direct_memory_state(reinterpret_cast<const void*>(window), IMPORT_WINDOW) ==
	        kernel::DIRECT_MEMORY_MAPPED &&
	    import_host_range(d, window, window + IMPORT_WINDOW, h)) {
		windows.emplace(window, h);
		*buffer = h.buffer;
		*offset = address - window;
		return true;
	}
	// The range is widened to the device's import alignment, and the offset makes up for it. With
	// an alignment of 0x1000, 0x20 bytes at 0x5010 import [0x5000, 0x6000) and the offset is 0x10.
	if (!import_host_range(d, align_down(address, d.import_alignment), align_up(address + size, d.import_alignment),
	                       h))
		return false;
	imports.push_back(h);
	*buffer = h.buffer;
	*offset = address - h.begin;
	return true;
}

// Packets -------------------------------------------------------------------

namespace vulkan_executor_internal {

// Reads the common head of the binding packets: stage, first slot and slot count in words 1 to 3,
// with the descriptors from word 4 on. The outputs may have been written even when the result is
// false, so use them only on true.
bool descriptor_range(const uint32_t* p, uint32_t item_words, uint32_t max_slots, uint32_t* stage, uint32_t* first,
                      uint32_t* count)
{
	if (packet_words(*p) < 4 || p[1] >= SHADER_STAGE_COUNT)
		return false;
	*stage = p[1];
	*first = p[2];
	*count = p[3];
	// The subtraction cannot wrap because first is checked before it, whereas first + count could.
	// With 16 slots and first 14, a count of 2 passes and 3 does not. The 64-bit product keeps a
	// huge count from wrapping into a small size.
	return *first < max_slots && *count <= max_slots - *first &&
	       packet_words(*p) >= 4 + uint64_t(*count) * item_words;
}

}  // namespace vulkan_executor_internal

// Each case that decodes fields here checks the packet's length before it reads them, and a packet
// that fails this check leaves the bound state as it was. Setting state records no Vulkan
// commands.
void VulkanExecutorState::execute(const uint32_t* p)
{
	const Opcode op = packet_opcode(*p);
	const uint32_t words = packet_words(*p);
	uint32_t stage, first, count;
	switch (op) {
	case OP_INIT_DEFAULT_HARDWARE_STATE:
		reset_bound_state(state);
		// The shader hashes are kept outside the bound state, so they are cleared separately; 0
		// means no shader is bound to the stage.
		for (uint64_t& h : bound_shader_hash)
			h = 0;
		break;
	case OP_SET_DEPTH_CLEAR_VALUE:
		if (words < 2)
			return refuse(op, "a packet too short for its fields");
		state.depth_clear_value = read_f32(p + 1);
		break;
	case OP_SET_SCAN_MODE_CONTROL:
		if (words < 3)
			return refuse(op, "a packet too short for its fields");
		state.viewport_scissor_enabled = p[2] != 0;
		break;
	case OP_SET_RENDER_TARGET:
		if (words < 3 || p[1] >= 8)
			return refuse(op, "a packet too short for its fields, or a slot past 7");
		// A zero flag, or a packet without room for the descriptor, unbinds the slot without a
		// refusal. The old descriptor stays in rt, so rt_present has to be tested before rt is
		// read.
		state.rt_present[p[1]] = p[2] != 0 && words >= 3 + words_of<RenderTarget>();
		if (state.rt_present[p[1]])
			state.rt[p[1]] = read_descriptor<RenderTarget>(p + 3);
		break;
	case OP_SET_DEPTH_RENDER_TARGET:
		if (words < 2)
			return refuse(op, "a packet too short for its fields");
		// The same rule as for colour targets: no flag or no full descriptor means no depth
		// target, and the old contents of depth are then stale.
		state.depth_present = p[1] != 0 && words >= 2 + words_of<DepthRenderTarget>();
		if (state.depth_present)
			state.depth = read_descriptor<DepthRenderTarget>(p + 2);
		break;
	case OP_SET_VIEWPORT_SCISSOR:
		if (words < 6 || p[1] >= 16)
			return refuse(op, "a packet too short for its fields, or a viewport past 15");
		state.viewport_scissor[p[1]] = VulkanRect{int32_t(p[2]), int32_t(p[3]), int32_t(p[4]), int32_t(p[5])};
		break;
	case OP_SET_SCREEN_SCISSOR:
		if (words < 5)
			return refuse(op, "a packet too short for its fields");
		state.screen_scissor = VulkanRect{int32_t(p[1]), int32_t(p[2]), int32_t(p[3]), int32_t(p[4])};
		break;
	case OP_SET_VIEWPORT:
		if (words < 10 || p[1] >= 16)
			return refuse(op, "a packet too short for its fields, or a viewport past 15");
		{
			VulkanViewport& v = state.viewports[p[1]];
			v.zmin = read_f32(p + 2);
			v.zmax = read_f32(p + 3);
			for (int i = 0; i < 3; ++i) {
				v.scale[i] = read_f32(p + 4 + i);
				v.offset[i] = read_f32(p + 7 + i);
			}
			// Only x and y decide whether the viewport counts as set; an infinite or NaN scale or
			// offset there leaves it unset. The z values are stored without a test.
			v.set = std::isfinite(v.scale[0]) && std::isfinite(v.scale[1]) && std::isfinite(v.offset[0]) &&
			        std::isfinite(v.offset[1]);
		}
		break;
	case OP_CLEAR_RENDER_TARGET: clear_render_target(p); break;
	case OP_CLEAR_DEPTH_STENCIL: clear_depth_stencil(p); break;
	case OP_SYNC_GRAPHICS_TO_COMPUTE:
	case OP_SYNC_COMPUTE_TO_GRAPHICS:
	case OP_WAIT_FOR_GRAPHICS_WRITES:
		// Later work sees earlier writes: the open rendering ends, a barrier follows.
		if (recording) {
			// end_rendering has its own barrier but returns early when nothing is open, so the
			// second call is what orders dispatches. With no batch open there is nothing to order,
			// since finish has already waited for the GPU.
			end_rendering();
			barrier();
		}
		break;
	case OP_GENERATE_MIPS: generate_mips(p); break;
	case OP_PUSH_MARKER:
	case OP_POP_MARKER:
		// Debug markers name work for GPU tools; nothing here reads them.
		break;
	case OP_SET_SHADER:
		if (words < 5 || p[1] >= SHADER_STAGE_COUNT)
			return refuse(op, "a packet too short for its fields, or an unknown stage");
		{
			ShaderStage s = static_cast<ShaderStage>(p[1]);
			uintptr_t code = static_cast<uintptr_t>(read_u64(p + 2));
			// A null address unbinds the stage. A program that shader() turns down also leaves 0
			// here, so the stage ends up with nothing bound rather than keeping its previous
			// program.
			bound_shader_hash[s] = code ? shader(s, code, p[4]) : 0;
			if (code && !bound_shader_hash[s])
				refuse(op, "a program that is no valid SPIR-V of its stage, or reads resources outside the binding scheme");
		}
		break;
	case OP_SET_VERTEX_BUFFERS:
		if (!descriptor_range(p, words_of<Buffer>(), 16, &stage, &first, &count))
			return refuse(op, "slots past the stage's, or a packet too short for them");
		for (uint32_t i = 0; i < count; ++i) {
			Buffer b = read_descriptor<Buffer>(p + 4 + i * words_of<Buffer>());
			state.vertex_buffers[first + i] = b;
			// The mask shows which slots hold a buffer with an address. Binding two slots from 3
			// with the second one null sets bit 3 and clears bit 4. descriptor_range keeps slots
			// below 16, so the shift stays in range.
			uint32_t bit = 1u << (first + i);
			state.vertex_buffer_mask = b.get_base_address() ? (state.vertex_buffer_mask | bit)
			                                                : (state.vertex_buffer_mask & ~bit);
		}
		break;
	case OP_SET_CONSTANT_BUFFERS:
		if (!descriptor_range(p, words_of<Buffer>(), 16, &stage, &first, &count))
			return refuse(op, "slots past the stage's, or a packet too short for them");
		for (uint32_t i = 0; i < count; ++i) {
			Buffer b = read_descriptor<Buffer>(p + 4 + i * words_of<Buffer>());
			state.constant_buffers[stage][first + i] = b;
			uint32_t bit = 1u << (first + i);
			state.constant_buffer_mask[stage] = b.get_base_address() ? (state.constant_buffer_mask[stage] | bit)
			                                                         : (state.constant_buffer_mask[stage] & ~bit);
		}
		break;
	case OP_SET_BUFFERS:
	case OP_SET_RW_BUFFERS:
		if (!descriptor_range(p, words_of<Buffer>(), 32, &stage, &first, &count))
			return refuse(op, "slots past the stage's, or a packet too short for them");
		for (uint32_t i = 0; i < count; ++i) {
			// Buffers and textures share one table per stage, with a separate one for read-write
			// resources. Binding a buffer therefore replaces a texture in the same slot, and kind
			// tells which member is current.
			BoundResource& r = (op == OP_SET_BUFFERS ? state.resources : state.rw_resources)[stage][first + i];
			r.buffer = read_descriptor<Buffer>(p + 4 + i * words_of<Buffer>());
			r.kind = r.buffer.get_base_address() ? BoundResource::BUFFER : BoundResource::NONE;
		}
		break;
	case OP_SET_TEXTURES:
	case OP_SET_RW_TEXTURES:
		if (!descriptor_range(p, words_of<Texture>(), 32, &stage, &first, &count))
			return refuse(op, "slots past the stage's, or a packet too short for them");
		for (uint32_t i = 0; i < count; ++i) {
			BoundResource& r = (op == OP_SET_TEXTURES ? state.resources : state.rw_resources)[stage][first + i];
			r.texture = read_descriptor<Texture>(p + 4 + i * words_of<Texture>());
			// Set first so that the early continue for an empty descriptor leaves the slot unbound
			// and not with its previous kind.
			r.kind = BoundResource::NONE;
			// An empty descriptor unbinds the slot.
			if (!r.texture.is_texture() && !r.texture.get_base_address())
				continue;
			ImageShape shape;
			// The call is made for its verdict and the shape is dropped. A bad descriptor is
			// reported when it is bound, and its slot is marked REFUSED, which keeps it distinct
			// from an empty one; the packet's other slots are still bound.
			if (const char* why = texture_image(r.texture, d.limits, &shape)) {
				r.kind = BoundResource::REFUSED;
				refuse(op, why);
				continue;
			}
			r.kind = BoundResource::TEXTURE;
		}
		break;
	case OP_SET_SAMPLERS:
		if (!descriptor_range(p, words_of<Sampler>(), 16, &stage, &first, &count))
			return refuse(op, "slots past the stage's, or a packet too short for them");
		for (uint32_t i = 0; i < count; ++i) {
			BoundSampler& s = state.samplers[stage][first + i];
			s.sampler = read_descriptor<Sampler>(p + 4 + i * words_of<Sampler>());
			VkSamplerCreateInfo info;
			// As with textures, the conversion only tests the descriptor here and its result is
			// dropped. Every slot written ends as SET or REFUSED.
			const char* why = sampler_info(s.sampler, d.limits, &info);
			s.kind = why ? BoundSampler::REFUSED : BoundSampler::SET;
			if (why)
				refuse(op, why);
		}
		break;
	case OP_SET_PRIMITIVE_SETUP:
		if (words < 2)
			return refuse(op, "a packet too short for its fields");
		state.primitive_setup.m_reg = p[1];
		break;
	case OP_SET_POLYGON_OFFSET:
		if (words < 9)
			return refuse(op, "a packet too short for its fields");
		// Words 1 to 5 are floats and words 7 and 8 are flags; word 6 is not read.
		state.polygon_offset = PolygonOffset{read_f32(p + 1), read_f32(p + 2), read_f32(p + 3),
		                                     read_f32(p + 4), read_f32(p + 5), p[7] != 0, p[8] != 0};
		break;
	case OP_SET_DEPTH_STENCIL_CONTROL:
		if (words < 2)
			return refuse(op, "a packet too short for its fields");
		state.depth_control.m_reg = p[1];
		break;
	case OP_SET_STENCIL_CONTROL:
		if (words < 3)
			return refuse(op, "a packet too short for its fields");
		state.stencil_front.m_reg = p[1];
		state.stencil_back.m_reg = p[2];
		break;
	case OP_SET_STENCIL_OP_CONTROL:
		if (words < 2)
			return refuse(op, "a packet too short for its fields");
		state.stencil_ops.m_reg = p[1];
		// The word is stored before the test and stays stored if it fails. Each face is tested on
		// its own, so one packet can raise the refusal count by two while its line is logged once.
		for (bool back : {false, true})
			if (state.stencil_ops.fail(back) >= STENCIL_OP_COUNT ||
			    state.stencil_ops.depth_fail(back) >= STENCIL_OP_COUNT || state.stencil_ops.pass(back) >= STENCIL_OP_COUNT)
				refuse(op, "an unknown stencil operation (draws that test stencil are refused)");
		break;
	case OP_SET_DEPTH_BOUNDS:
		if (words < 3)
			return refuse(op, "a packet too short for its fields");
		state.depth_bounds[0] = read_f32(p + 1);
		state.depth_bounds[1] = read_f32(p + 2);
		break;
	case OP_SET_BLEND_CONTROL:
		if (words < 3 || p[1] >= 8)
			return refuse(op, "a packet too short for its fields, or a slot past 7");
		state.blend[p[1]].m_reg = p[2];
		break;
	case OP_SET_RENDER_TARGET_MASK:
		if (words < 2)
			return refuse(op, "a packet too short for its fields");
		state.target_mask = p[1];
		break;
	case OP_SET_BLEND_COLOR:
		if (words < 5)
			return refuse(op, "a packet too short for its fields");
		for (int i = 0; i < 4; ++i)
			state.blend_color[i] = read_f32(p + 1 + i);
		break;
	case OP_SET_ALPHA_TO_MASK:
		if (words < 2)
			return refuse(op, "a packet too short for its fields");
		state.alpha_to_mask.m_reg = p[1];
		break;
	case OP_SET_PRIMITIVE_TYPE:
		if (words < 2)
			return refuse(op, "a packet too short for its fields");
		state.primitive_type = static_cast<PrimitiveType>(p[1]);
		break;
	case OP_SET_NUM_INSTANCES:
		if (words < 2)
			return refuse(op, "a packet too short for its fields");
		state.num_instances = p[1];
		break;
	case OP_SET_INDEX_SIZE:
		if (words < 2)
			return refuse(op, "a packet too short for its fields");
		// Anything other than the 32-bit value is taken as 16-bit, so index_size holds one of
		// these two values after this packet.
		state.index_size = p[1] == INDEX_SIZE_32 ? INDEX_SIZE_32 : INDEX_SIZE_16;
		break;
	case OP_SET_INDEX_BUFFER:
		if (words < 3)
			return refuse(op, "a packet too short for its fields");
		// Only the address is kept; nothing is read from the index buffer at this point.
		state.index_base = static_cast<uintptr_t>(read_u64(p + 1));
		break;
	case OP_DRAW_INDEX_AUTO:
		if (words < 2)
			return refuse(op, "a packet too short for its fields");
		draw(op, false, 0, p[1]);
		break;
	case OP_DRAW_INDEX:
		if (words < 3)
			return refuse(op, "a packet too short for its fields");
		draw(op, true, p[1], p[2]);
		break;
	case OP_DISPATCH:
		if (words < 4)
			return refuse(op, "a packet too short for its fields");
		dispatch(p[1], p[2], p[3]);
		break;
	default: refuse(op, "a packet the executor does not know"); break;
	}
}

// Called once, just before the state is deleted: several lists keep their dead handles afterwards.
// create also calls it when setup fails partway, so the fence and pool are tested before use. The
// finish at the top makes sure the GPU no longer uses what is destroyed.
void VulkanExecutorState::destroy()
{
	finish();
	for (auto& w : windows)
		release_host_import(d, w.second);
	windows.clear();
	for (VulkanImage* image : images)
		destroy_image(image);
	images.clear();
	for (VulkanPipeline& p : pipelines)
		d.api.vkDestroyPipeline(d.device, p.pipeline, nullptr);
	for (VulkanComputePipeline& p : compute_pipelines)
		d.api.vkDestroyPipeline(d.device, p.pipeline, nullptr);
	destroy_mip_kernel();
	if (depth_copy)
		destroy_image(depth_copy);
	for (VulkanImage*& image : empty_textures)
		if (image)
			destroy_image(image), image = nullptr;
	for (VulkanLayout& l : layouts) {
		d.api.vkDestroyPipelineLayout(d.device, l.layout, nullptr);
		d.api.vkDestroyDescriptorSetLayout(d.device, l.set_layout, nullptr);
	}
	for (VulkanSampler& s : samplers)
		d.api.vkDestroySampler(d.device, s.vk, nullptr);
	for (VulkanShader* s : shaders) {
		d.api.vkDestroyShaderModule(d.device, s->module, nullptr);
		if (s->bounds_module)
			d.api.vkDestroyShaderModule(d.device, s->bounds_module, nullptr);
		system_delete(s);
	}
	shaders.clear();
	if (fence)
		d.api.vkDestroyFence(d.device, fence, nullptr);
	// Destroying the pool also frees the command buffer allocated from it.
	if (pool)
		d.api.vkDestroyCommandPool(d.device, pool, nullptr);
}

// Returns null on failure with the reason in error. The result is built in malloc memory, so it
// must be given back through VulkanExecutor::destroy and not with delete.
VulkanExecutor* VulkanExecutor::create(char* error, unsigned error_size)
{
	const VulkanDevice* device = shared_vulkan_device(error, error_size);
	if (!device)
		return nullptr;
	VulkanExecutorState* s = system_new<VulkanExecutorState>(*device);
	VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
	pci.queueFamilyIndex = s->d.queue_family;
	VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
	cai.commandBufferCount = 1;
	cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
	VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
	// The tests run in order and stop at the first failure. The comma expression fills in the pool
	// for the allocation only after the pool has been created.
	if (s->d.api.vkCreateCommandPool(s->d.device, &pci, nullptr, &s->pool) != VK_SUCCESS ||
	    (cai.commandPool = s->pool, s->d.api.vkAllocateCommandBuffers(s->d.device, &cai, &s->cb)) != VK_SUCCESS ||
	    s->d.api.vkCreateFence(s->d.device, &fci, nullptr, &s->fence) != VK_SUCCESS) {
		snprintf(error, error_size, "Vulkan device '%s' gave no command buffer", s->d.name);
		s->destroy();
		system_delete(s);
		return nullptr;
	}
	reset_bound_state(s->state);
	void* memory = malloc(sizeof(VulkanExecutor));
	if (!memory)
		abort();
	// Taken only once nothing can fail any more, so the error path above has no hold to give back;
	// the destructor releases this one.
	hold_shared_vulkan_device();
	return new (memory) VulkanExecutor(s);
}

void VulkanExecutor::destroy(VulkanExecutor* executor)
{
	if (executor) {
		executor->~VulkanExecutor();
		free(executor);
	}
}

VulkanExecutor::~VulkanExecutor()
{
	// The order matters: destroying the state's Vulkan objects needs the device, so the hold on
	// the shared device is released last.
	_state->destroy();
	system_delete(_state);
	release_shared_vulkan_device();
}

void VulkanExecutor::execute(const uint32_t* packet) { _state->execute(packet); }
void VulkanExecutor::finish() { _state->finish(); }
void VulkanExecutor::write_back(uintptr_t begin, uint64_t size) { _state->write_back(begin, size); }
void VulkanExecutor::release(uintptr_t begin, uint64_t size) { _state->release(begin, size); }
const char* VulkanExecutor::device_name() const { return _state->d.name; }
// This and the other counters are relaxed atomics: each can be read while another thread updates
// it, but values read one after another need not belong to the same moment.
uint64_t VulkanExecutor::draws() const { return _state->draws.load(std::memory_order_relaxed); }
uint64_t VulkanExecutor::dispatches() const { return _state->dispatches.load(std::memory_order_relaxed); }
uint64_t VulkanExecutor::refused() const { return _state->refused.load(std::memory_order_relaxed); }
uint64_t VulkanExecutor::uploads() const { return _state->uploads.load(std::memory_order_relaxed); }
uint64_t VulkanExecutor::upload_bytes() const { return _state->upload_bytes.load(std::memory_order_relaxed); }
uint64_t VulkanExecutor::read_backs() const { return _state->read_backs.load(std::memory_order_relaxed); }
uint64_t VulkanExecutor::read_back_bytes() const { return _state->read_back_bytes.load(std::memory_order_relaxed); }

SystemString VulkanExecutor::refusals() const
{
	// The text is copied under the lock because refuse may grow, and so move, the buffer at the
	// same time.
	std::lock_guard<std::mutex> hold(_state->refusals_lock);
	return SystemString(_state->refusals.data(), _state->refusals.size());
}

}  // namespace platform::gnm
