#pragma once
// Stand-in for the graphics library's graphics context: it records commands in
// the command format of platform/gnm/packets.h into command-buffer memory that
// the caller owns, and submits that memory to the GPU.
//
// A command that does not fit calls the buffer's full callback, which may make
// room (by moving the buffer on) and return true; when it returns false or
// there is no callback, the command is dropped and the buffer is left as it was.

#include "platform/gnm/descriptors.h"
#include "platform/gnm/packets.h"
#include "platform/gnmx/shader.h"

#include <cstdint>

namespace platform::gnmx {

struct CommandBuffer;
using BufferFullCallbackFunc = bool (*)(CommandBuffer* cb, uint32_t size_in_dwords, void* user_data);
struct BufferFullCallback {
	BufferFullCallbackFunc m_func;
	void* m_user_data;
};

// One command stream in caller-owned, 4-aligned memory.
struct CommandBuffer {
	uint32_t* m_beginptr;
	uint32_t* m_cmdptr;
	uint32_t* m_endptr;
	BufferFullCallback m_callback;

	void init(void* buffer, uint32_t size_in_bytes, BufferFullCallbackFunc callback, void* user_data);
	void reset() { m_cmdptr = m_beginptr; }
	// Room for `words` words at the write position, or null (see above).
	uint32_t* reserve(uint32_t words);
	uint32_t get_size_in_bytes() const { return static_cast<uint32_t>(m_cmdptr - m_beginptr) * 4; }
	uint32_t get_free_bytes() const { return static_cast<uint32_t>(m_endptr - m_cmdptr) * 4; }
};

// The constant engine's memory: the draw engine needs none here, but its
// sizes are asked for and its memory is given as on the console.
namespace constant_update_engine {
uint32_t compute_heap_size(uint32_t num_ring_entries);
uint32_t compute_cp_ram_shadow_size();
}  // namespace constant_update_engine

enum EmbeddedDataAlignment : uint32_t {
	EMBEDDED_DATA_ALIGN_4 = 2,
	EMBEDDED_DATA_ALIGN_8 = 3,
	EMBEDDED_DATA_ALIGN_16 = 4,
	EMBEDDED_DATA_ALIGN_64 = 6,
	EMBEDDED_DATA_ALIGN_256 = 8,
};
enum ScanModeControlAa : uint32_t { SCAN_MODE_CONTROL_AA_DISABLE = 0, SCAN_MODE_CONTROL_AA_ENABLE = 1 };
enum ScanModeControlViewportScissor : uint32_t {
	SCAN_MODE_CONTROL_VIEWPORT_SCISSOR_DISABLE = 0,
	SCAN_MODE_CONTROL_VIEWPORT_SCISSOR_ENABLE = 1,
};
enum WindowOffsetMode : uint32_t { WINDOW_OFFSET_DISABLE = 0, WINDOW_OFFSET_ENABLE = 1 };

class GfxContext {
public:
	// The constant-engine heap and ring entries are kept for the console's
	// shape; commands go into the draw command buffer.
	void init(void* cue_heap, uint32_t num_ring_entries, void* dcb_buffer, uint32_t dcb_size_in_bytes,
	          void* ccb_buffer, uint32_t ccb_size_in_bytes);
	void set_buffer_full_callback(BufferFullCallbackFunc callback, void* user_data);
	// Empties both command buffers.
	void reset();

	void init_default_hardware_state();
	void set_depth_clear_value(float depth);
	void set_scan_mode_control(ScanModeControlAa aa, ScanModeControlViewportScissor viewport_scissor);
	// The GPU waits until that display buffer is no longer shown before going on.
	void wait_until_safe_for_rendering(uint32_t video_out_handle, uint32_t display_buffer_index);
	// A null target unbinds the slot.
	void set_render_target(uint32_t slot, const gnm::RenderTarget* target);
	void set_depth_render_target(const gnm::DepthRenderTarget* target);
	void set_viewport_scissor(uint32_t viewport_id, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
	                          WindowOffsetMode window_offset_enable);
	void set_screen_scissor(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
	void set_viewport(uint32_t viewport_id, float dmin, float dmax, const float scale[3], const float offset[3]);

	// Shaders, resources, fixed-function state and draws (gfx_context_draw.cpp).
	void set_vs_shader(const VsShader* vs, uint32_t shader_modifier, const void* fetch_shader);
	void set_ps_shader(const PsShader* ps);
	void set_cs_shader(const CsShader* cs);
	void set_vertex_buffers(gnm::ShaderStage stage, uint32_t start_slot, uint32_t count, const gnm::Buffer* buffers);
	void set_constant_buffers(gnm::ShaderStage stage, uint32_t start_slot, uint32_t count,
	                          const gnm::Buffer* buffers);
	void set_buffers(gnm::ShaderStage stage, uint32_t start_slot, uint32_t count, const gnm::Buffer* buffers);
	void set_rw_buffers(gnm::ShaderStage stage, uint32_t start_slot, uint32_t count, const gnm::Buffer* buffers);
	void set_textures(gnm::ShaderStage stage, uint32_t start_slot, uint32_t count, const gnm::Texture* textures);
	void set_rw_textures(gnm::ShaderStage stage, uint32_t start_slot, uint32_t count,
	                     const gnm::Texture* textures);
	void set_samplers(gnm::ShaderStage stage, uint32_t start_slot, uint32_t count, const gnm::Sampler* samplers);
	void set_primitive_setup(gnm::PrimitiveSetup setup);
	void set_polygon_offset(float clamp, float scale_front, float front, float scale_back, float back,
	                        uint32_t z_format, bool front_enabled, bool back_enabled);
	void set_depth_stencil_control(gnm::DepthStencilControl control);
	void set_stencil_separate(gnm::StencilControl front, gnm::StencilControl back);
	void set_stencil(gnm::StencilControl control) { set_stencil_separate(control, control); }
	void set_stencil_op_control(gnm::StencilOpControl control);
	void set_depth_bounds_range(float min, float max);
	void set_blend_control(uint32_t slot, gnm::BlendControl control);
	void set_render_target_mask(uint32_t mask);
	void set_blend_color(float r, float g, float b, float a);
	void set_alpha_to_mask_control(gnm::AlphaToMaskControl control);
	void set_primitive_type(gnm::PrimitiveType type);
	void set_num_instances(uint32_t count);
	void set_index_size(gnm::IndexSize size);
	void set_index_buffer(const void* base);
	void draw_index_auto(uint32_t count);
	void draw_index_offset(uint32_t first_index, uint32_t count);
	void dispatch(uint32_t x, uint32_t y, uint32_t z);
	// Later work waits for graphics writes to [base, base + size x 256).
	void wait_for_graphics_writes(uint64_t base_256, uint32_t size_256, uint32_t target_mask);

	// Writes `immediate_value` (or the GPU clock) to `dst` once everything
	// before has finished.
	void write_at_end_of_pipe(gnm::EndOfPipeEventType event_type, gnm::EventWriteDest dst_select, void* dst,
	                          gnm::EventWriteSource src_select, uint64_t immediate_value,
	                          gnm::CacheAction cache_action, gnm::CachePolicy cache_policy);
	// The same, then delivers an end-of-pipe event to the registered queues.
	void write_at_end_of_pipe_with_interrupt(gnm::EndOfPipeEventType event_type, gnm::EventWriteDest dst_select,
	                                         void* dst, gnm::EventWriteSource src_select, uint64_t immediate_value,
	                                         gnm::CacheAction cache_action, gnm::CachePolicy cache_policy);
	void trigger_end_of_pipe_interrupt(gnm::EndOfPipeEventType event_type, gnm::CacheAction cache_action);

	// Copies `size_in_dwords` words of `data` (when not null) into the command
	// buffer and returns where they lie, aligned as asked; null when dropped.
	void* embed_data(const void* data, uint32_t size_in_dwords, EmbeddedDataAlignment alignment);
	void copy_data(void* dst, const void* src, uint32_t num_bytes, gnm::DmaDataBlockingMode blocking);

	void push_marker(const char* name);
	void pop_marker();
	// Fills every level after the first of the target's surface from the level
	// above, once the work before it is done.
	void generate_mips(const gnm::RenderTarget* target);

	// Submit the recorded commands; the memory must stay untouched until the
	// GPU has run them. The result is the submission's status.
	int submit();
	int submit_and_flip(uint32_t video_out_handle, uint32_t display_buffer_index, uint32_t flip_mode,
	                    int64_t flip_arg);

	// Appends one whole packet of `words` words; null when dropped.
	uint32_t* begin_packet(gnm::Opcode op, uint32_t words);

	CommandBuffer m_dcb;
	CommandBuffer m_ccb;

private:
	void end_of_pipe(gnm::EndOfPipeEventType event_type, void* dst, gnm::EventWriteSource src_select,
	                 uint64_t immediate_value, gnm::CacheAction cache_action, bool interrupt);

	void* _cue_heap;
	uint32_t _num_ring_entries;
};

}  // namespace platform::gnmx
