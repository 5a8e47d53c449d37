// The graphics context's shader, resource, state and draw commands.

#include "platform/gnmx/gfx_context.h"

#include <cstring>

namespace platform::gnmx {

using namespace gnm;

namespace gfx_context_draw_internal {

// The packet {stage, first slot, count, count descriptors}; a count that
// cannot fit one packet records nothing.
template <class T>
void set_descriptors(GfxContext& gfxc, Opcode op, ShaderStage stage, uint32_t start_slot, uint32_t count,
                     const T* items)
{
	// Counted in 64 bits, because a huge count would wrap in 32: with a 4-word T, 0x40000000 items
	// would come out as 4 words and pass the check below.
	uint64_t words = 4 + uint64_t(count) * words_of<T>();
	// A null array is accepted only with a count of zero, which still records a 4-word packet
	// holding no descriptors.
	if (words > MAX_PACKET_WORDS || (count && !items))
		return;
	if (uint32_t* p = gfxc.begin_packet(op, static_cast<uint32_t>(words))) {
		p[1] = stage;
		p[2] = start_slot;
		p[3] = count;
		// Where sizeof(T) does not fill words_of<T>() whole words, the bytes left over then read
		// as zero and not as old buffer contents.
		memset(p + 4, 0, size_t(words - 4) * 4);
		for (uint32_t i = 0; i < count; ++i)
			memcpy(p + 4 + i * words_of<T>(), &items[i], sizeof(T));
	}
}

void one_word(GfxContext& gfxc, Opcode op, uint32_t value)
{
	if (uint32_t* p = gfxc.begin_packet(op, 2))
		p[1] = value;
}

// The packet holds the program's address and size, not its code. Both are read now, so patching
// the header later does not change a packet already recorded.
void set_shader(GfxContext& gfxc, ShaderStage stage, const ShaderHeader* header)
{
	if (uint32_t* p = gfxc.begin_packet(OP_SET_SHADER, 5)) {
		p[1] = stage;
		write_u64(p + 2, header ? reinterpret_cast<uintptr_t>(header->code()) : 0);
		// The size is tested against code() as well, so that an unpatched header does not pair a
		// real size with address 0.
		p[4] = header && header->code() ? header->m_code_size : 0;
	}
}

}  // namespace gfx_context_draw_internal

using namespace gfx_context_draw_internal;

// The modifier and the fetch shader are dropped, as vertex inputs read their slots directly.
// VsShader, PsShader and CsShader are one type, so a header passed to the wrong setter still
// compiles; the recorded stage comes from the setter, and m_stage is not looked at.
void GfxContext::set_vs_shader(const VsShader* vs, uint32_t, const void*) { set_shader(*this, SHADER_STAGE_VS, vs); }
void GfxContext::set_ps_shader(const PsShader* ps) { set_shader(*this, SHADER_STAGE_PS, ps); }
void GfxContext::set_cs_shader(const CsShader* cs) { set_shader(*this, SHADER_STAGE_CS, cs); }

// This and the six setters below differ only in opcode and descriptor type. If the arguments are
// refused or no room is left, nothing is recorded and the caller is not told.
void GfxContext::set_vertex_buffers(ShaderStage stage, uint32_t start_slot, uint32_t count, const Buffer* buffers)
{
	set_descriptors(*this, OP_SET_VERTEX_BUFFERS, stage, start_slot, count, buffers);
}
void GfxContext::set_constant_buffers(ShaderStage stage, uint32_t start_slot, uint32_t count, const Buffer* buffers)
{
	set_descriptors(*this, OP_SET_CONSTANT_BUFFERS, stage, start_slot, count, buffers);
}
void GfxContext::set_buffers(ShaderStage stage, uint32_t start_slot, uint32_t count, const Buffer* buffers)
{
	set_descriptors(*this, OP_SET_BUFFERS, stage, start_slot, count, buffers);
}
// Takes the same descriptor type as set_buffers, so the opcode alone marks the access as
// read-write.
void GfxContext::set_rw_buffers(ShaderStage stage, uint32_t start_slot, uint32_t count, const Buffer* buffers)
{
	set_descriptors(*this, OP_SET_RW_BUFFERS, stage, start_slot, count, buffers);
}
void GfxContext::set_textures(ShaderStage stage, uint32_t start_slot, uint32_t count, const Texture* textures)
{
	set_descriptors(*this, OP_SET_TEXTURES, stage, start_slot, count, textures);
}
void GfxContext::set_rw_textures(ShaderStage stage, uint32_t start_slot, uint32_t count, const Texture* textures)
{
	set_descriptors(*this, OP_SET_RW_TEXTURES, stage, start_slot, count, textures);
}
void GfxContext::set_samplers(ShaderStage stage, uint32_t start_slot, uint32_t count, const Sampler* samplers)
{
	set_descriptors(*this, OP_SET_SAMPLERS, stage, start_slot, count, samplers);
}

void GfxContext::set_primitive_setup(PrimitiveSetup setup) { one_word(*this, OP_SET_PRIMITIVE_SETUP, setup.m_reg); }

void GfxContext::set_polygon_offset(float clamp, float scale_front, float front, float scale_back, float back,
                                    uint32_t z_format, bool front_enabled, bool back_enabled)
{
	// Front scale and offset sit together in p[2] and p[3], the back pair in p[4] and p[5]; the
	// enables are stored as 0 or 1.
	if (uint32_t* p = begin_packet(OP_SET_POLYGON_OFFSET, 9)) {
		p[1] = f32_bits(clamp);
		p[2] = f32_bits(scale_front);
		p[3] = f32_bits(front);
		p[4] = f32_bits(scale_back);
		p[5] = f32_bits(back);
		p[6] = z_format;
		p[7] = front_enabled ? 1 : 0;
		p[8] = back_enabled ? 1 : 0;
	}
}

void GfxContext::set_depth_stencil_control(DepthStencilControl control)
{
	one_word(*this, OP_SET_DEPTH_STENCIL_CONTROL, control.m_reg);
}

void GfxContext::set_stencil_separate(StencilControl front, StencilControl back)
{
	// Both faces share one packet, so changing one face means passing the other's value again.
	if (uint32_t* p = begin_packet(OP_SET_STENCIL_CONTROL, 3)) {
		p[1] = front.m_reg;
		p[2] = back.m_reg;
	}
}

void GfxContext::set_stencil_op_control(StencilOpControl control)
{
	one_word(*this, OP_SET_STENCIL_OP_CONTROL, control.m_reg);
}

void GfxContext::set_depth_bounds_range(float min, float max)
{
	if (uint32_t* p = begin_packet(OP_SET_DEPTH_BOUNDS, 3)) {
		p[1] = f32_bits(min);
		p[2] = f32_bits(max);
	}
}

void GfxContext::set_blend_control(uint32_t slot, BlendControl control)
{
	if (uint32_t* p = begin_packet(OP_SET_BLEND_CONTROL, 3)) {
		p[1] = slot;
		p[2] = control.m_reg;
	}
}

void GfxContext::set_render_target_mask(uint32_t mask) { one_word(*this, OP_SET_RENDER_TARGET_MASK, mask); }

void GfxContext::set_blend_color(float r, float g, float b, float a)
{
	if (uint32_t* p = begin_packet(OP_SET_BLEND_COLOR, 5)) {
		p[1] = f32_bits(r);
		p[2] = f32_bits(g);
		p[3] = f32_bits(b);
		p[4] = f32_bits(a);
	}
}

void GfxContext::set_alpha_to_mask_control(AlphaToMaskControl control)
{
	one_word(*this, OP_SET_ALPHA_TO_MASK, control.m_reg);
}

// Primitive type, instance count, index size and index address have packets of their own, and the
// draw packets below carry none of them, so they must be recorded ahead of the draw that relies on
// them.
void GfxContext::set_primitive_type(PrimitiveType type) { one_word(*this, OP_SET_PRIMITIVE_TYPE, type); }
void GfxContext::set_num_instances(uint32_t count) { one_word(*this, OP_SET_NUM_INSTANCES, count); }
void GfxContext::set_index_size(IndexSize size) { one_word(*this, OP_SET_INDEX_SIZE, size); }

void GfxContext::set_index_buffer(const void* base)
{
	if (uint32_t* p = begin_packet(OP_SET_INDEX_BUFFER, 3))
		write_u64(p + 1, reinterpret_cast<uintptr_t>(base));
}

void GfxContext::draw_index_auto(uint32_t count) { one_word(*this, OP_DRAW_INDEX_AUTO, count); }

void GfxContext::draw_index_offset(uint32_t first_index, uint32_t count)
{
	if (uint32_t* p = begin_packet(OP_DRAW_INDEX, 3)) {
		p[1] = first_index;
		p[2] = count;
	}
}

void GfxContext::dispatch(uint32_t x, uint32_t y, uint32_t z)
{
	if (uint32_t* p = begin_packet(OP_DISPATCH, 4)) {
		p[1] = x;
		p[2] = y;
		p[3] = z;
	}
}

void GfxContext::wait_for_graphics_writes(uint64_t base_256, uint32_t size_256, uint32_t target_mask)
{
	if (uint32_t* p = begin_packet(OP_WAIT_FOR_GRAPHICS_WRITES, 5)) {
		// The base comes in units of 256 bytes and is recorded in bytes, while the size stays in
		// units: a base_256 of 0x1000 becomes 0x100000, and a size_256 of 2 stays 2, meaning 512
		// bytes.
		write_u64(p + 1, base_256 * 256);
		p[3] = size_256;
		p[4] = target_mask;
	}
}

}  // namespace platform::gnmx
