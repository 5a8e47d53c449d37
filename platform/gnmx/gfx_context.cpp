/*
 * Records GPU commands as packets of 32-bit words and submits the memory that holds them.
 * Recording goes through begin_packet, which reserves words in m_dcb and writes the header for the
 * calling method to fill in behind; embed_data reserves for itself because it lays down several
 * packets at once. m_ccb is set up, rewound and submitted beside m_dcb, but no method here records
 * into it. init comes first, and since submitting leaves the write positions alone, reset is what
 * starts a new recording.
 */
#include "platform/gnmx/gfx_context.h"

#include "platform/gnm/gpu.h"

#include <cstring>

namespace platform::gnmx {

using namespace gnm;

void CommandBuffer::init(void* buffer, uint32_t size_in_bytes, BufferFullCallbackFunc callback, void* user_data)
{
	m_beginptr = static_cast<uint32_t*>(buffer);
	m_cmdptr = m_beginptr;
	// Rounds down to whole words, so 10 bytes give 2 words and the last 2 bytes stay unused.
	m_endptr = m_beginptr + size_in_bytes / 4;
	m_callback = BufferFullCallback{callback, user_data};
}

uint32_t* CommandBuffer::reserve(uint32_t words)
{
	// m_cmdptr must not lie past m_endptr, since a negative difference would turn into a huge
	// unsigned count and pass.
	if (static_cast<uint64_t>(m_endptr - m_cmdptr) < words) {
		if (!m_callback.m_func || !m_callback.m_func(this, words, m_callback.m_user_data))
			return nullptr;
		// The callback may have moved the pointers, so the room is measured again and its true is
		// not enough; it is asked only once.
		if (static_cast<uint64_t>(m_endptr - m_cmdptr) < words)
			return nullptr;
	}
	uint32_t* p = m_cmdptr;
	m_cmdptr += words;
	return p;
}

uint32_t constant_update_engine::compute_heap_size(uint32_t num_ring_entries) { return num_ring_entries * 4096; }
uint32_t constant_update_engine::compute_cp_ram_shadow_size() { return 48 * 1024; }

void GfxContext::init(void* cue_heap, uint32_t num_ring_entries, void* dcb_buffer, uint32_t dcb_size_in_bytes,
                      void* ccb_buffer, uint32_t ccb_size_in_bytes)
{
	_cue_heap = cue_heap;
	_num_ring_entries = num_ring_entries;
	// Both streams start without a callback, so set_buffer_full_callback has to come after init to
	// last.
	m_dcb.init(dcb_buffer, dcb_size_in_bytes, nullptr, nullptr);
	m_ccb.init(ccb_buffer, ccb_size_in_bytes, nullptr, nullptr);
}

void GfxContext::set_buffer_full_callback(BufferFullCallbackFunc callback, void* user_data)
{
	m_dcb.m_callback = BufferFullCallback{callback, user_data};
	m_ccb.m_callback = BufferFullCallback{callback, user_data};
}

void GfxContext::reset()
{
	m_dcb.reset();
	m_ccb.reset();
}

uint32_t* GfxContext::begin_packet(Opcode op, uint32_t words)
{
	// The count includes the header, so zero words would put a header outside the reserved room.
	// The payload of a packet returned from here is still unset, and the caller must write each
	// word of it.
	if (words == 0 || words > MAX_PACKET_WORDS)
		return nullptr;
	uint32_t* p = m_dcb.reserve(words);
	if (p)
		p[0] = packet_header(op, words);
	return p;
}

void GfxContext::init_default_hardware_state() { begin_packet(OP_INIT_DEFAULT_HARDWARE_STATE, 1); }

void GfxContext::set_depth_clear_value(float depth)
{
	if (uint32_t* p = begin_packet(OP_SET_DEPTH_CLEAR_VALUE, 2))
		p[1] = f32_bits(depth);
}

void GfxContext::set_scan_mode_control(ScanModeControlAa aa, ScanModeControlViewportScissor viewport_scissor)
{
	if (uint32_t* p = begin_packet(OP_SET_SCAN_MODE_CONTROL, 3)) {
		p[1] = aa;
		p[2] = viewport_scissor;
	}
}

void GfxContext::wait_until_safe_for_rendering(uint32_t video_out_handle, uint32_t display_buffer_index)
{
	if (uint32_t* p = begin_packet(OP_WAIT_FLIP_DONE, 3)) {
		p[1] = video_out_handle;
		p[2] = display_buffer_index;
	}
}

void GfxContext::set_render_target(uint32_t slot, const RenderTarget* target)
{
	// Without a target the packet ends after the flag in p[2], 3 words in all. With one, the
	// descriptor is copied in, so the caller may change its own afterwards.
	uint32_t words = 3 + (target ? words_of<RenderTarget>() : 0);
	if (uint32_t* p = begin_packet(OP_SET_RENDER_TARGET, words)) {
		p[1] = slot;
		p[2] = target ? 1 : 0;
		if (target)
			memcpy(p + 3, target, sizeof(RenderTarget));
	}
}

void GfxContext::generate_mips(const RenderTarget* target)
{
	if (uint32_t* p = begin_packet(OP_GENERATE_MIPS, 1 + words_of<RenderTarget>()))
		memcpy(p + 1, target, sizeof(RenderTarget));
}

void GfxContext::set_depth_render_target(const DepthRenderTarget* target)
{
	uint32_t words = 2 + (target ? words_of<DepthRenderTarget>() : 0);
	if (uint32_t* p = begin_packet(OP_SET_DEPTH_RENDER_TARGET, words)) {
		p[1] = target ? 1 : 0;
		if (target)
			memcpy(p + 2, target, sizeof(DepthRenderTarget));
	}
}

void GfxContext::set_viewport_scissor(uint32_t viewport_id, uint32_t left, uint32_t top, uint32_t right,
                                      uint32_t bottom, WindowOffsetMode window_offset_enable)
{
	if (uint32_t* p = begin_packet(OP_SET_VIEWPORT_SCISSOR, 7)) {
		p[1] = viewport_id;
		p[2] = left;
		p[3] = top;
		p[4] = right;
		p[5] = bottom;
		p[6] = window_offset_enable;
	}
}

void GfxContext::set_screen_scissor(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
{
	if (uint32_t* p = begin_packet(OP_SET_SCREEN_SCISSOR, 5)) {
		p[1] = left;
		p[2] = top;
		p[3] = right;
		p[4] = bottom;
	}
}

void GfxContext::set_viewport(uint32_t viewport_id, float dmin, float dmax, const float scale[3],
                              const float offset[3])
{
	if (uint32_t* p = begin_packet(OP_SET_VIEWPORT, 10)) {
		p[1] = viewport_id;
		p[2] = f32_bits(dmin);
		p[3] = f32_bits(dmax);
		// Stored as two groups and not as pairs: scale fills p[4] to p[6] and offset p[7] to p[9].
		for (int i = 0; i < 3; ++i) {
			p[4 + i] = f32_bits(scale[i]);
			p[7 + i] = f32_bits(offset[i]);
		}
	}
}

void GfxContext::end_of_pipe(EndOfPipeEventType event_type, void* dst, EventWriteSource src_select,
                             uint64_t immediate_value, CacheAction cache_action, bool interrupt)
{
	// The two 64-bit values take two words each, dst in p[2] and p[3] and immediate_value in p[5]
	// and p[6], which makes 9 words with the header.
	if (uint32_t* p = begin_packet(OP_WRITE_EOP, 9)) {
		p[1] = event_type;
		write_u64(p + 2, reinterpret_cast<uintptr_t>(dst));
		p[4] = src_select;
		write_u64(p + 5, immediate_value);
		p[7] = cache_action;
		p[8] = interrupt ? 1 : 0;
	}
}

void GfxContext::write_at_end_of_pipe(EndOfPipeEventType event_type, EventWriteDest, void* dst,
                                      EventWriteSource src_select, uint64_t immediate_value,
                                      CacheAction cache_action, CachePolicy)
{
	// The destination selector and the cache policy are accepted but do not reach the packet.
	end_of_pipe(event_type, dst, src_select, immediate_value, cache_action, false);
}

void GfxContext::write_at_end_of_pipe_with_interrupt(EndOfPipeEventType event_type, EventWriteDest, void* dst,
                                                     EventWriteSource src_select, uint64_t immediate_value,
                                                     CacheAction cache_action, CachePolicy)
{
	end_of_pipe(event_type, dst, src_select, immediate_value, cache_action, true);
}

void GfxContext::trigger_end_of_pipe_interrupt(EndOfPipeEventType event_type, CacheAction cache_action)
{
	end_of_pipe(event_type, nullptr, EVENT_WRITE_SOURCE_NONE, 0, cache_action, true);
}

void* GfxContext::embed_data(const void* data, uint32_t size_in_dwords, EmbeddedDataAlignment alignment)
{
	if (size_in_dwords >= MAX_PACKET_WORDS)
		return nullptr;
	// The enum holds exponents of two, and anything below 4 bytes is raised to 4. With
	// EMBEDDED_DATA_ALIGN_16 and m_cmdptr at 0x1000, unpadded data would start at 0x1004, so pad
	// is 12 / 4 = 3 and the data lands at 0x1010.
	uintptr_t align = uintptr_t(1) << (alignment < EMBEDDED_DATA_ALIGN_4 ? EMBEDDED_DATA_ALIGN_4 : alignment);
	// Single-word packets in front put the data (behind the packet's header) on
	// the alignment.
	uint32_t pad = static_cast<uint32_t>(((align - (reinterpret_cast<uintptr_t>(m_dcb.m_cmdptr + 1) & (align - 1))) & (align - 1)) / 4);
	// Padding, header and data are reserved together, so a failure leaves no stray padding behind.
	uint32_t* p = m_dcb.reserve(pad + 1 + size_in_dwords);
	if (!p)
		return nullptr;
	for (uint32_t i = 0; i < pad; ++i)
		p[i] = packet_header(OP_NOP, 1);
	p[pad] = packet_header(OP_EMBED_DATA, 1 + size_in_dwords);
	uint32_t* body = p + pad + 1;
	if (data)
		memcpy(body, data, size_t(size_in_dwords) * 4);
	return body;
}

void GfxContext::copy_data(void* dst, const void* src, uint32_t num_bytes, DmaDataBlockingMode blocking)
{
	if (uint32_t* p = begin_packet(OP_DMA_DATA, 7)) {
		// Only the addresses are recorded; the bytes at src are not captured here as embed_data
		// would do.
		write_u64(p + 1, reinterpret_cast<uintptr_t>(dst));
		write_u64(p + 3, reinterpret_cast<uintptr_t>(src));
		p[5] = num_bytes;
		p[6] = blocking;
	}
}

void GfxContext::push_marker(const char* name)
{
	size_t length = name ? strlen(name) : 0;
	if (length > 1024)
		length = 1024;
	// Adding 4 before dividing leaves room for a terminating zero: 3 characters take 1 payload
	// word, 4 take 2, and an empty or null name takes 1.
	uint32_t words = 1 + static_cast<uint32_t>((length + 4) / 4);
	if (uint32_t* p = begin_packet(OP_PUSH_MARKER, words)) {
		memset(p + 1, 0, size_t(words - 1) * 4);
		if (length)
			memcpy(p + 1, name, length);
	}
}

void GfxContext::pop_marker() { begin_packet(OP_POP_MARKER, 1); }

int GfxContext::submit()
{
	void* dcb = m_dcb.m_beginptr;
	void* ccb = m_ccb.m_beginptr;
	// The size runs from the buffer's start to the write position; m_ccb gives 0 unless a caller
	// has recorded into it directly.
	uint32_t dcb_size = m_dcb.get_size_in_bytes();
	uint32_t ccb_size = m_ccb.get_size_in_bytes();
	return submit_command_buffers(1, &dcb, &dcb_size, &ccb, &ccb_size);
}

int GfxContext::submit_and_flip(uint32_t video_out_handle, uint32_t display_buffer_index, uint32_t flip_mode,
                                int64_t flip_arg)
{
	void* dcb = m_dcb.m_beginptr;
	void* ccb = m_ccb.m_beginptr;
	uint32_t dcb_size = m_dcb.get_size_in_bytes();
	uint32_t ccb_size = m_ccb.get_size_in_bytes();
	return submit_and_flip_command_buffers(1, &dcb, &dcb_size, &ccb, &ccb_size, video_out_handle,
	                                       display_buffer_index, flip_mode, flip_arg);
}

}  // namespace platform::gnmx
