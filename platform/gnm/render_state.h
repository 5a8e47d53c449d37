#pragma once
// Stand-in for the graphics library's fixed-function control words and the
// sampler descriptor: plain 32-bit words with our own documented bit fields,
// stored as they are in compiled state blocks and copied into packets.

#include <cstdint>

namespace platform::gnm {

enum ShaderStage : uint32_t {
	SHADER_STAGE_VS = 0,
	SHADER_STAGE_PS = 1,
	SHADER_STAGE_CS = 2,
	SHADER_STAGE_COUNT = 3,
};

enum PrimitiveType : uint32_t {
	PRIMITIVE_TYPE_POINT_LIST = 1,
	PRIMITIVE_TYPE_LINE_LIST = 2,
	PRIMITIVE_TYPE_TRI_LIST = 4,
	PRIMITIVE_TYPE_TRI_STRIP = 6,
};

enum CompareFunc : uint32_t {
	COMPARE_FUNC_NEVER = 0,
	COMPARE_FUNC_LESS = 1,
	COMPARE_FUNC_EQUAL = 2,
	COMPARE_FUNC_LESS_EQUAL = 3,
	COMPARE_FUNC_GREATER = 4,
	COMPARE_FUNC_NOT_EQUAL = 5,
	COMPARE_FUNC_GREATER_EQUAL = 6,
	COMPARE_FUNC_ALWAYS = 7,
};

// bits 0-1 cull (0 none, 1 front, 2 back), bit 2 front face clockwise,
// bit 3 wireframe.
struct PrimitiveSetup {
	enum Cull : uint32_t { CULL_NONE = 0, CULL_FRONT = 1, CULL_BACK = 2 };
	uint32_t m_reg;
	uint32_t cull() const { return m_reg & 3; }
	bool front_face_clockwise() const { return (m_reg >> 2) & 1; }
	bool wireframe() const { return (m_reg >> 3) & 1; }
	static PrimitiveSetup make(Cull cull, bool front_clockwise, bool wireframe)
	{
		return PrimitiveSetup{uint32_t(cull) | (front_clockwise ? 4u : 0u) | (wireframe ? 8u : 0u)};
	}
};

// bit 0 depth test, bit 1 depth write, bits 2-4 depth compare (CompareFunc),
// bit 5 stencil test.
struct DepthStencilControl {
	uint32_t m_reg;
	bool depth_enable() const { return m_reg & 1; }
	bool depth_write() const { return (m_reg >> 1) & 1; }
	CompareFunc depth_func() const { return static_cast<CompareFunc>((m_reg >> 2) & 7); }
	bool stencil_enable() const { return (m_reg >> 5) & 1; }
	static DepthStencilControl make(bool test, bool write, CompareFunc func, bool stencil)
	{
		return DepthStencilControl{(test ? 1u : 0u) | (write ? 2u : 0u) | (uint32_t(func) << 2) | (stencil ? 32u : 0u)};
	}
};

// bits 0-7 test value, 8-15 read mask, 16-23 write mask, 24-26 compare.
struct StencilControl {
	uint32_t m_reg;
};
// bits 0-3 fail, 4-7 depth fail, 8-11 pass (front; back in bits 16-27).
struct StencilOpControl {
	uint32_t m_reg;
};

enum BlendMultiplier : uint32_t {
	BLEND_ZERO = 0,
	BLEND_ONE = 1,
	BLEND_SRC_COLOR = 2,
	BLEND_ONE_MINUS_SRC_COLOR = 3,
	BLEND_SRC_ALPHA = 4,
	BLEND_ONE_MINUS_SRC_ALPHA = 5,
	BLEND_DEST_ALPHA = 6,
	BLEND_ONE_MINUS_DEST_ALPHA = 7,
	BLEND_DEST_COLOR = 8,
	BLEND_ONE_MINUS_DEST_COLOR = 9,
	BLEND_CONSTANT_COLOR = 10,
	BLEND_ONE_MINUS_CONSTANT_COLOR = 11,
	BLEND_MULTIPLIER_COUNT = 12,
};
enum BlendFunc : uint32_t {
	BLEND_FUNC_ADD = 0,
	BLEND_FUNC_SUBTRACT = 1,
	BLEND_FUNC_MIN = 2,
	BLEND_FUNC_MAX = 3,
	BLEND_FUNC_REVERSE_SUBTRACT = 4,
	BLEND_FUNC_COUNT = 5,
};

// bit 0 enable, 1-4 colour source, 5-8 colour destination, 9-11 colour
// function, bit 12 separate alpha, 13-16 alpha source, 17-20 alpha
// destination, 21-23 alpha function. Multipliers past the table read as ONE
// (source) or ZERO (destination), functions past it as ADD.
struct BlendControl {
	uint32_t m_reg;
	bool enable() const { return m_reg & 1; }
	uint32_t color_src() const { return (m_reg >> 1) & 15; }
	uint32_t color_dst() const { return (m_reg >> 5) & 15; }
	uint32_t color_func() const { return (m_reg >> 9) & 7; }
	bool separate_alpha() const { return (m_reg >> 12) & 1; }
	uint32_t alpha_src() const { return (m_reg >> 13) & 15; }
	uint32_t alpha_dst() const { return (m_reg >> 17) & 15; }
	uint32_t alpha_func() const { return (m_reg >> 21) & 7; }
	static BlendControl make(bool enable, BlendMultiplier src, BlendFunc func, BlendMultiplier dst)
	{
		return BlendControl{(enable ? 1u : 0u) | (uint32_t(src) << 1) | (uint32_t(dst) << 5) | (uint32_t(func) << 9)};
	}
};

// bit 0 enable, bit 1 round, bits 2-9 the four 2-bit dither offsets.
struct AlphaToMaskControl {
	uint32_t m_reg;
};

// 16 bytes: filters and address modes.
struct Sampler {
	enum Filter : uint32_t { FILTER_POINT = 0, FILTER_BILINEAR = 1 };
	enum Wrap : uint32_t { WRAP_REPEAT = 0, WRAP_MIRROR = 1, WRAP_CLAMP_LAST_TEXEL = 2, WRAP_CLAMP_BORDER = 3 };
	uint32_t m_mag_filter;
	uint32_t m_min_filter;
	uint32_t m_mip_filter;
	uint32_t m_wrap;  // bits 0-1 x, 2-3 y, 4-5 z
};
static_assert(sizeof(Sampler) == 16);

}  // namespace platform::gnm
