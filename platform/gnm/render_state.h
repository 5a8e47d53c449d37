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
// bit 5 stencil test, bit 6 depth bounds test (the range of SET_DEPTH_BOUNDS).
struct DepthStencilControl {
	uint32_t m_reg;
	bool depth_enable() const { return m_reg & 1; }
	bool depth_write() const { return (m_reg >> 1) & 1; }
	CompareFunc depth_func() const { return static_cast<CompareFunc>((m_reg >> 2) & 7); }
	bool stencil_enable() const { return (m_reg >> 5) & 1; }
	bool depth_bounds_enable() const { return (m_reg >> 6) & 1; }
	static DepthStencilControl make(bool test, bool write, CompareFunc func, bool stencil, bool depth_bounds = false)
	{
		return DepthStencilControl{(test ? 1u : 0u) | (write ? 2u : 0u) | (uint32_t(func) << 2) | (stencil ? 32u : 0u) |
		                           (depth_bounds ? 64u : 0u)};
	}
};

// bits 0-7 test value (the reference), 8-15 read mask, 16-23 write mask,
// 24-26 compare (CompareFunc: reference against the stored value, both masked).
struct StencilControl {
	uint32_t m_reg;
	uint32_t test_value() const { return m_reg & 0xFF; }
	uint32_t read_mask() const { return (m_reg >> 8) & 0xFF; }
	uint32_t write_mask() const { return (m_reg >> 16) & 0xFF; }
	CompareFunc compare() const { return static_cast<CompareFunc>((m_reg >> 24) & 7); }
	static StencilControl make(CompareFunc compare, uint32_t test_value, uint32_t read_mask, uint32_t write_mask)
	{
		return StencilControl{(test_value & 0xFF) | ((read_mask & 0xFF) << 8) | ((write_mask & 0xFF) << 16) |
		                      (uint32_t(compare) << 24)};
	}
};

// What a stencil test does to the stored value.
enum StencilOp : uint32_t {
	STENCIL_OP_KEEP = 0,
	STENCIL_OP_ZERO = 1,
	STENCIL_OP_REPLACE_TEST = 2,  // the test value
	STENCIL_OP_ADD_CLAMP = 3,
	STENCIL_OP_SUB_CLAMP = 4,
	STENCIL_OP_INVERT = 5,
	STENCIL_OP_ADD_WRAP = 6,
	STENCIL_OP_SUB_WRAP = 7,
	STENCIL_OP_COUNT = 8,
};

// bits 0-3 fail, 4-7 depth fail, 8-11 pass of front faces, bits 16-27 the
// same for back faces (StencilOp each; values past the table are refused).
struct StencilOpControl {
	uint32_t m_reg;
	uint32_t fail(bool back) const { return (m_reg >> (back ? 16 : 0)) & 15; }
	uint32_t depth_fail(bool back) const { return (m_reg >> (back ? 20 : 4)) & 15; }
	uint32_t pass(bool back) const { return (m_reg >> (back ? 24 : 8)) & 15; }
	static StencilOpControl make(StencilOp fail, StencilOp depth_fail, StencilOp pass)
	{
		uint32_t front = uint32_t(fail) | (uint32_t(depth_fail) << 4) | (uint32_t(pass) << 8);
		return StencilOpControl{front | (front << 16)};
	}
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

// 16 bytes: filters, address modes, anisotropy, depth compare and border.
//
//   m_mag_filter  bits 0-7 magnification Filter; bits 8-15 the largest
//                 anisotropy ratio (0 and 1: off, up to 16)
//   m_min_filter  bits 0-7 minification Filter
//   m_mip_filter  bits 0-7 MipFilter
//   m_wrap        bits 0-1 x, 2-3 y, 4-5 z (Wrap); bits 8-10 the depth
//                 compare (CompareFunc) and bit 11 its enable; bits 12-13 the
//                 BorderColor of WRAP_CLAMP_BORDER
//
// Values past the enumerations are refused by executors.
struct Sampler {
	enum Filter : uint32_t { FILTER_POINT = 0, FILTER_BILINEAR = 1, FILTER_COUNT = 2 };
	// MIP_FILTER_NONE reads the first level the texture views only.
	enum MipFilter : uint32_t { MIP_FILTER_NONE = 0, MIP_FILTER_POINT = 1, MIP_FILTER_LINEAR = 2, MIP_FILTER_COUNT = 3 };
	enum Wrap : uint32_t { WRAP_REPEAT = 0, WRAP_MIRROR = 1, WRAP_CLAMP_LAST_TEXEL = 2, WRAP_CLAMP_BORDER = 3 };
	enum BorderColor : uint32_t {
		BORDER_TRANSPARENT_BLACK = 0,
		BORDER_OPAQUE_BLACK = 1,
		BORDER_OPAQUE_WHITE = 2,
		BORDER_COUNT = 3,
	};
	uint32_t m_mag_filter;
	uint32_t m_min_filter;
	uint32_t m_mip_filter;
	uint32_t m_wrap;

	uint32_t mag_filter() const { return m_mag_filter & 0xFF; }
	uint32_t min_filter() const { return m_min_filter & 0xFF; }
	uint32_t mip_filter() const { return m_mip_filter & 0xFF; }
	uint32_t max_anisotropy() const { return (m_mag_filter >> 8) & 0xFF; }
	uint32_t wrap(unsigned axis) const { return (m_wrap >> (2 * axis)) & 3; }
	bool compare_enable() const { return (m_wrap >> 11) & 1; }
	CompareFunc compare() const { return static_cast<CompareFunc>((m_wrap >> 8) & 7); }
	uint32_t border_color() const { return (m_wrap >> 12) & 3; }

	static Sampler make(Filter mag, Filter min, MipFilter mip, Wrap x, Wrap y, Wrap z)
	{
		return Sampler{uint32_t(mag), uint32_t(min), uint32_t(mip), uint32_t(x) | (uint32_t(y) << 2) | (uint32_t(z) << 4)};
	}
	void set_max_anisotropy(uint32_t ratio) { m_mag_filter = (m_mag_filter & ~0xFF00u) | ((ratio & 0xFF) << 8); }
	void set_compare(bool enable, CompareFunc func)
	{
		m_wrap = (m_wrap & ~0xF00u) | (uint32_t(func & 7) << 8) | (enable ? 0x800u : 0u);
	}
	void set_border_color(BorderColor color) { m_wrap = (m_wrap & ~0x3000u) | ((uint32_t(color) & 3) << 12); }
};
static_assert(sizeof(Sampler) == 16);

}  // namespace platform::gnm
