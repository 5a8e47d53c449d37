// Textures and samplers on the Vulkan executor (lavapipe): each case draws a
// target whose every pixel samples a texture at a known coordinate, and every
// pixel is checked against the same lookup done here on the processor from
// the texels written into the texture's memory.

#include "platform/gnmx/toolkit.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/gnm/vulkan_test_support.h"
#include "tools/datagen/texture_resource.h"

#include "spirv/fullscreen_vert.h"
#include "spirv/placed_vert.h"
#include "spirv/sampled_2d_frag.h"
#include "spirv/sampled_3d_frag.h"
#include "spirv/sampled_array_frag.h"
#include "spirv/sampled_cube_frag.h"
#include "spirv/sampled_shadow_frag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vulkan_sampling_test {

using namespace vulkan_test;

// A texture of 8-bit texels in our linear layout, and its descriptor.
struct TestTexture {
	datagen::TextureDescriptor d;
	// Kept beside d.format because read() compares it to choose the byte order and whether to
	// decode sRGB. make_texture() sets both from the same value, and they must agree.
	DataFormat format{0};
	uint32_t faces = 1;  // six per cube for a cube map
	// Holds the texels that the descriptor in `texture` points at, so it has to live until the
	// last draw that samples them has run.
	std::unique_ptr<GpuMemory> memory;
	Texture texture;

	// For a cube map d.slices counts cubes, so one cube gives six slices; otherwise it is the
	// array length or the 3D depth as it stands.
	uint32_t slices() const { return d.texture_type == datagen::TEXTURE_TYPE_CUBEMAP ? d.slices * 6 : d.slices; }
	// Each level halves the size, rounding down and stopping at 1: a width of 5 gives 5, 2, 1, 1.
	uint32_t width(uint32_t level) const { return std::max(1u, d.width >> level); }
	uint32_t height(uint32_t level) const { return std::max(1u, d.height >> level); }
	// Byte offset of a texel. Levels follow one another, each holding all its slices, with rows
	// packed at four bytes a texel. In an 8 x 8 texture of one slice, level 1 starts at 8 * 8 * 4
	// = 256, and its texel (1, 2) is at 256 + (2 * 4 + 1) * 4 = 292. The slice count is the same
	// for each level, so a 3D texture fits this layout with one level, as the 3D case here has.
	size_t offset(uint32_t level, uint32_t slice, uint32_t x, uint32_t y) const
	{
		size_t at = 0;
		for (uint32_t l = 0; l < level; ++l)
			at += size_t(width(l)) * height(l) * slices() * 4;
		return at + ((size_t(slice) * height(level) + y) * width(level) + x) * 4;
	}
	uint8_t* texel(uint32_t level, uint32_t slice, uint32_t x, uint32_t y)
	{
		return memory->data + offset(level, slice, x, y);
	}
	// The texel as the shader reads it: red, green, blue, alpha.
	void read(uint32_t level, uint32_t slice, uint32_t x, uint32_t y, float out[4]) const
	{
		const uint8_t* b = memory->data + offset(level, slice, x, y);
		bool bgra = format == DATA_FORMAT_B8G8R8A8_UNORM || format == DATA_FORMAT_B8G8R8A8_UNORM_SRGB;
		bool srgb = format == DATA_FORMAT_B8G8R8A8_UNORM_SRGB;
		// Where each channel lies in memory: with blue first, red is byte 2 and blue byte 0, while
		// green and alpha keep their places.
		const uint8_t order[4] = {uint8_t(bgra ? 2 : 0), 1, uint8_t(bgra ? 0 : 2), 3};
		for (int c = 0; c < 4; ++c) {
			float v = b[order[c]] / 255.0f;
			// Only the colour channels go through the sRGB curve; alpha is stored linearly. Byte
			// 128 decodes to about 0.216, not 0.502. The decoding is done per texel, so the
			// reference filters linear values, not encoded ones.
			if (srgb && c < 3)
				v = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
			out[c] = v;
		}
	}
};

// Texels that differ from their neighbours in every channel.
uint8_t noise(uint32_t level, uint32_t slice, uint32_t x, uint32_t y, uint32_t c)
{
	// Each coordinate has its own odd multiplier, so a step along one axis changes the hash
	// differently from a step along another. The result depends on the arguments alone, so every
	// run fills the same texels; the unsigned products wrap by definition.
	uint32_t h = level * 73856093u ^ slice * 19349663u ^ x * 83492791u ^ y * 2654435761u ^ c * 40503u;
	h ^= h >> 13;
	h *= 0x5bd1e995u;
	// The return keeps only the low byte, so the high bits are folded down into it first.
	h ^= h >> 15;
	return static_cast<uint8_t>(h);
}

// NOISE shows a lookup that lands on the wrong texel. The solid fills show which level or face was
// read, whatever the texel or filter within it.
enum class Fill { NOISE, LEVEL_COLOURS, FACE_COLOURS };

// Solid colours: a level's (or a face's) index picks one.
const uint8_t SOLID[8][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},     {0, 0, 255, 255},   {255, 255, 255, 255},
                             {255, 255, 0, 255}, {0, 255, 255, 255},   {255, 0, 255, 255}, {64, 64, 64, 255}};

// Builds the descriptor fields, allocates memory of the size they imply, writes each texel of each
// level and slice, and then makes the Texture from the same fields. The result owns its memory, so
// it must outlive the draws that sample it.
std::unique_ptr<TestTexture> make_texture(uint8_t type, DataFormat format, uint32_t w, uint32_t h, uint32_t slices,
                                          uint32_t mips, Fill fill)
{
	auto t = std::make_unique<TestTexture>();
	t->d.format = format.value;
	t->d.width = w;
	t->d.height = h;
	t->d.slices = slices;
	t->d.mip_levels = mips;
	t->d.texture_type = type;
	t->format = format;
	// The size is worked out from d, so all its fields must be set before this. offset() has to
	// follow the same layout, or the loops below would write outside the allocation.
	t->memory = std::make_unique<GpuMemory>(datagen::linear_pixel_size(t->d));
	for (uint32_t l = 0; l < mips; ++l)
		for (uint32_t s = 0; s < t->slices(); ++s)
			for (uint32_t y = 0; y < t->height(l); ++y)
				for (uint32_t x = 0; x < t->width(l); ++x)
					for (uint32_t c = 0; c < 4; ++c)
						t->texel(l, s, x, y)[c] = fill == Fill::NOISE           ? noise(l, s, x, y, c)
						                          : fill == Fill::LEVEL_COLOURS ? SOLID[l % 8][c]
						                                                        : SOLID[s % 8][c];
	datagen::Bytes bytes = datagen::texture_descriptor(t->d);
	// This overwrites the whole Texture, its address included, which is why the base address is
	// set afterwards. The cast to void* states that raw bytes are meant to replace the object.
	memcpy(static_cast<void*>(&t->texture), bytes.data(), sizeof(Texture));
	t->texture.set_base_address(t->memory->data);
	return t;
}

// The lookup of a sampler done on the processor, as Vulkan specifies it.
class ReferenceSampler {
public:
	// Keeps a reference to the texture but a copy of the sampler: the texture must outlive this
	// object, the sampler need not.
	ReferenceSampler(const TestTexture& t, const Sampler& s) : _t(t), _s(s) {}

	// Picks the filter and the level or levels from lod, then leaves the lookup within a level to
	// level(). The caller gives lod, as there are no screen derivatives here to work it out from.
	void sample(float u, float v, float w, float lod, float out[4]) const
	{
		// Zero counts as magnified, so a lookup at exactly one texel per pixel uses the
		// magnification filter.
		bool magnify = lod <= 0.0f;
		uint32_t filter = magnify ? _s.mag_filter() : _s.min_filter();
		uint32_t mips = _t.d.mip_levels;
		// Without a mip filter a minified lookup still uses the minification filter, but on level
		// 0: at lod 2 the 64 x 64 case reads its first level.
		if (magnify || _s.mip_filter() == Sampler::MIP_FILTER_NONE) {
			level(0, filter, u, v, w, out);
		} else if (_s.mip_filter() == Sampler::MIP_FILTER_POINT) {
			// Rounds to the nearest level, with a tie going to the larger image: 2.0 gives
			// ceil(2.5) - 1 = 2, 1.5 gives ceil(2.0) - 1 = 1, and 0.6 gives ceil(1.1) - 1 = 1.
			float chosen = lod <= 0.5f ? 0.0f : std::ceil(lod + 0.5f) - 1.0f;
			level(std::min(uint32_t(chosen), mips - 1), filter, u, v, w, out);
		} else {
			// Both levels are held to the last one, so a lod past the chain blends that level with
			// itself. At lod 2 with four levels, l0 is 2, l1 is 3 and f is 0, so the result is
			// level 2 alone. lod is above zero here, so the conversion to unsigned is defined.
			uint32_t l0 = std::min(uint32_t(std::floor(lod)), mips - 1), l1 = std::min(l0 + 1, mips - 1);
			float f = lod - std::floor(lod), a[4], b[4];
			level(l0, filter, u, v, w, a);
			level(l1, filter, u, v, w, b);
			for (int c = 0; c < 4; ++c)
				out[c] = a[c] * (1.0f - f) + b[c] * f;
		}
	}

	// A cube map's face along a direction: the major axis and its sign.
	static uint32_t face(const float d[3])
	{
		// On a tie x wins over y and z, and y wins over z. The number returned is also the slice
		// index of the face in memory, in the order +X, -X, +Y, -Y, +Z, -Z. The direction (0.9,
		// 0.1, -2) has z as its longest axis and negative, so it gives 5.
		float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
		if (ax >= ay && ax >= az)
			return d[0] >= 0 ? 0 : 1;
		if (ay >= az)
			return d[1] >= 0 ? 2 : 3;
		return d[2] >= 0 ? 4 : 5;
	}

private:
	// Wraps a texel index of a level `size` texels wide; false outside with a border.
	bool wrap(int32_t i, uint32_t size, uint32_t mode, uint32_t* out) const
	{
		// Signed, because the index can be negative: a linear lookup near u = 0 asks for texel -1.
		int32_t n = int32_t(size);
		switch (mode) {
		// In C++ the remainder of a negative number is negative or zero, hence the second addition
		// and remainder: -1 on 5 texels gives -1, then 4.
		case Sampler::WRAP_REPEAT: *out = uint32_t(((i % n) + n) % n); return true;
		case Sampler::WRAP_MIRROR: {
			// The pattern repeats every 2n texels, its second half running backwards. On 5 texels,
			// index 6 gives 10 - 1 - 6 = 3, index 5 gives 4 (the edge texel twice), and -1 becomes
			// 9 and so gives 0.
			int32_t t = ((i % (2 * n)) + 2 * n) % (2 * n);
			*out = uint32_t(t < n ? t : 2 * n - 1 - t);
			return true;
		}
		case Sampler::WRAP_CLAMP_LAST_TEXEL: *out = uint32_t(std::clamp(i, 0, n - 1)); return true;
		// The border mode, and any mode not named above. The index is still clamped, so *out is
		// set even when the result is false.
		default:
			*out = uint32_t(std::clamp(i, 0, n - 1));
			return i >= 0 && i < n;
		}
	}

	// Reads one texel after wrapping its coordinates, or gives the border colour when any of them
	// falls outside. level() calls it once for each texel of the filter, so a lookup at an edge
	// can blend texels with border.
	void fetch(uint32_t l, int32_t x, int32_t y, int32_t z, float out[4]) const
	{
		uint32_t wx, wy, wz = 0;
		// The single & runs both calls, so wx and wy are both set whatever the first one returns.
		bool in = wrap(x, _t.width(l), _s.wrap(0), &wx) & wrap(y, _t.height(l), _s.wrap(1), &wy);
		// Only a 3D texture wraps its third coordinate. For the other types z is a slice that
		// level() has already clamped to the range.
		if (_t.d.texture_type == datagen::TEXTURE_TYPE_3D)
			in &= wrap(z, _t.d.slices, _s.wrap(2), &wz);
		else
			wz = uint32_t(z);
		if (!in) {
			// The sampler's border value is the row number, so the rows must stay in the order of
			// those values, and a value past 2 would read outside the table.
			static const float BORDERS[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
			memcpy(out, BORDERS[_s.border_color()], 16);
			return;
		}
		_t.read(l, wz, wx, wy, out);
	}

	// Looks up one level: scales the coordinates to texels, then reads one texel for the point
	// filter, or blends 2 x 2 (2 x 2 x 2 for a 3D texture).
	void level(uint32_t l, uint32_t filter, float u, float v, float w, float out[4]) const
	{
		bool is_3d = _t.d.texture_type == datagen::TEXTURE_TYPE_3D;
		float su = u * float(_t.width(l)), sv = v * float(_t.height(l)), sw = w * float(_t.d.slices);
		// Array slices are picked, not filtered.
		int32_t slice = is_3d ? 0 : std::clamp(int32_t(std::floor(w + 0.5f)), 0, int32_t(_t.slices()) - 1);
		// floor, not a plain cast, because a cast would round -0.3 to texel 0 instead of -1. With
		// u = 1.25 on 5 texels, su is 6.25 and the index is 6, which wrap() turns into 1 when
		// repeated, 3 when mirrored and 4 when clamped.
		if (filter == Sampler::FILTER_POINT) {
			fetch(l, int32_t(std::floor(su)), int32_t(std::floor(sv)), is_3d ? int32_t(std::floor(sw)) : slice, out);
			return;
		}
		// Texel centres lie at + 0.5, so the shift makes a whole number mean a centre. For su =
		// 6.25, fu is 5.75: x0 is 5 and a is 0.75, so texel 5 counts a quarter and texel 6 three
		// quarters. With repeat, these are texels 0 and 1.
		float fu = su - 0.5f, fv = sv - 0.5f, fw = is_3d ? sw - 0.5f : 0.0f;
		int32_t x0 = int32_t(std::floor(fu)), y0 = int32_t(std::floor(fv)), z0 = int32_t(std::floor(fw));
		float a = fu - float(x0), b = fv - float(y0), g = is_3d ? fw - float(z0) : 0.0f;
		for (int c = 0; c < 4; ++c)
			out[c] = 0.0f;
		for (int dz = 0; dz < (is_3d ? 2 : 1); ++dz)
			for (int dy = 0; dy < 2; ++dy)
				for (int dx = 0; dx < 2; ++dx) {
					float t[4];
					fetch(l, x0 + dx, y0 + dy, is_3d ? z0 + dz : slice, t);
					// The weights of the texels read add up to 1, so a solid colour comes out
					// unchanged by the filter.
					float weight = (dx ? a : 1 - a) * (dy ? b : 1 - b) * (is_3d ? (dz ? g : 1 - g) : 1.0f);
					for (int c = 0; c < 4; ++c)
						out[c] += weight * t[c];
				}
	}

	const TestTexture& _t;
	Sampler _s;
};

// One filter for both magnification and minification, and one wrap mode for all three axes.
Sampler sampler(Sampler::Filter filter, Sampler::MipFilter mip, Sampler::Wrap wrap)
{
	return Sampler::make(filter, filter, mip, wrap, wrap, wrap);
}

class VulkanSampling : public VulkanFixture {
protected:
	// An RGBA float target of w x h pixels.
	RenderTarget float_target(GpuMemory& memory, uint32_t w, uint32_t h)
	{
		// Float pixels keep the shader's result without rounding it to 8 bits, which lets point
		// lookups be held to 1e-6.
		return target(memory, w, h, DATA_FORMAT_R32G32B32A32_FLOAT);
	}

	// Draws the target full of lookups with the pixel program `ps` reading
	// `constants` (32 bytes a case, or the cube's directions) and returns
	// its pixels as RGBA floats.
	std::vector<float> draw(const Program& ps, const Texture& texture, const Sampler& s, const void* constants,
	                        uint32_t constant_bytes, uint32_t w, uint32_t h,
	                        const std::function<void()>& before_draw = nullptr)
	{
		// 16 bytes a pixel, four floats. This memory, the constants and the vertex program are
		// local to the call, so the commands that use them must have finished when it returns;
		// run() and read_back() come before that.
		GpuMemory memory(size_t(w) * h * 16);
		RenderTarget rt = float_target(memory, w, h);
		Program vs(kv_spirv_fullscreen_vert, sizeof(kv_spirv_fullscreen_vert), SHADER_STAGE_VS, 0);
		// The copy below is not checked against this size, so constant_bytes must be at most 512.
		// The largest block passed here is 128 bytes, eight directions of four floats.
		GpuMemory cb_memory(512);
		memcpy(cb_memory.data, constants, constant_bytes);
		Buffer cb;
		cb.init_as_constant_buffer(cb_memory.data, constant_bytes);
		// Each draw starts from the default state and binds what it needs itself, so that it does
		// not rest on what an earlier case or the depth pass left set.
		gfxc.init_default_hardware_state();
		gfxc.set_render_target(0, &rt);
		gfxc.set_vs_shader(&vs.header, 0, nullptr);
		gfxc.set_ps_shader(&ps.header);
		gfxc.set_constant_buffers(SHADER_STAGE_PS, 0, 1, &cb);
		gfxc.set_textures(SHADER_STAGE_PS, 0, 1, &texture);
		gfxc.set_samplers(SHADER_STAGE_PS, 0, 1, &s);
		gfxc.set_primitive_type(PRIMITIVE_TYPE_TRI_LIST);
		// Runs after the normal bindings and right before the draw, so a caller can add to them or
		// replace them.
		if (before_draw)
			before_draw();
		gfxc.draw_index_auto(3);
		run();
		std::vector<float> pixels(size_t(w) * h * 4);
		memcpy(pixels.data(), memory.read_back(), pixels.size() * 4);
		return pixels;
	}
};

struct LookupCase {
	const char* what;
	uint8_t type;
	DataFormat format;
	uint32_t w, h, slices, mips;
	Fill fill;
	Sampler sampler;
	// A scale of 0 holds a coordinate still: offset 1.25 with scale 0 gives u = 1.25 at each pixel
	// across.
	float offset[2], scale[2];  // uv = offset + pixel centre x scale
	// An array slice is a plain index, such as 2.0, while a depth coordinate runs from 0 to 1 over
	// the whole texture: 0.45 of 4 slices is 1.8.
	float layer;                // array slice, or 3D depth coordinate
	uint32_t target_w, target_h;
	// Written by hand, so it has to match the sizes and scale of the case: 64 texels over 16
	// pixels is 4:1, so 2; 8 texels over 32 pixels is 1:4, so -2.
	float lod;        // of the lookups: log2 of texels per pixel of the first level
	float tolerance;  // per channel
};

}  // namespace vulkan_sampling_test

using namespace vulkan_sampling_test;

TEST_F(VulkanSampling, lookups_give_what_the_processor_computes_from_the_same_texels)
{
	if (!executor)
		return;
	using S = Sampler;
	const uint8_t T2D = datagen::TEXTURE_TYPE_2D, ARRAY = datagen::TEXTURE_TYPE_2D_ARRAY,
	              T3D = datagen::TEXTURE_TYPE_3D;
	const DataFormat RGBA = DATA_FORMAT_R8G8B8A8_UNORM;
	// Filtering weights have eight fractional bits on the device.
	const float LINEAR = 2.5f / 255.0f, EXACT = 1e-6f, SRGB = 1.5f / 255.0f;
	S border_white = sampler(S::FILTER_POINT, S::MIP_FILTER_NONE, S::WRAP_CLAMP_BORDER);
	border_white.set_border_color(S::BORDER_OPAQUE_WHITE);
	S border_linear = sampler(S::FILTER_BILINEAR, S::MIP_FILTER_NONE, S::WRAP_CLAMP_BORDER);
	border_linear.set_border_color(S::BORDER_OPAQUE_BLACK);
	// ReferenceSampler knows nothing of anisotropy. The case using this sampler shrinks both axes
	// by the same 4:1, where the footprint is square and the answer must equal the plain trilinear
	// one.
	S anisotropic = sampler(S::FILTER_BILINEAR, S::MIP_FILTER_LINEAR, S::WRAP_REPEAT);
	anisotropic.set_max_anisotropy(16);
	// A pixel's centre is at + 0.5: an 8 x 8 texture over a 32 x 32 target
	// is magnified four times.
	const LookupCase cases[] = {
	    {"point, magnified", T2D, RGBA, 8, 8, 1, 1, Fill::NOISE, sampler(S::FILTER_POINT, S::MIP_FILTER_NONE, S::WRAP_REPEAT),
	     {0, 0}, {1.0f / 32, 1.0f / 32}, 0, 32, 32, -2.0f, EXACT},
	    {"linear, magnified", T2D, RGBA, 8, 8, 1, 1, Fill::NOISE,
	     sampler(S::FILTER_BILINEAR, S::MIP_FILTER_NONE, S::WRAP_REPEAT), {0, 0}, {1.0f / 32, 1.0f / 32}, 0, 32, 32, -2.0f,
	     LINEAR},
	    {"blue, green, red, alpha memory", T2D, DATA_FORMAT_B8G8R8A8_UNORM, 8, 8, 1, 1, Fill::NOISE,
	     sampler(S::FILTER_POINT, S::MIP_FILTER_NONE, S::WRAP_REPEAT), {0, 0}, {1.0f / 32, 1.0f / 32}, 0, 32, 32, -2.0f,
	     EXACT},
	    {"sRGB memory, linear", T2D, DATA_FORMAT_B8G8R8A8_UNORM_SRGB, 8, 8, 1, 1, Fill::NOISE,
	     sampler(S::FILTER_BILINEAR, S::MIP_FILTER_NONE, S::WRAP_REPEAT), {0, 0}, {1.0f / 32, 1.0f / 32}, 0, 32, 32, -2.0f,
	     LINEAR + SRGB},
	    // u = 1.25 on a 5-texel row: texel 1 repeated, 3 mirrored, 4 clamped, the border past it.
	    {"repeat at u 1.25, point", T2D, RGBA, 5, 8, 1, 1, Fill::NOISE,
	     sampler(S::FILTER_POINT, S::MIP_FILTER_NONE, S::WRAP_REPEAT), {1.25f, 0}, {0, 1.0f / 8}, 0, 4, 8, 0.0f, EXACT},
	    {"mirror at u 1.25, point", T2D, RGBA, 5, 8, 1, 1, Fill::NOISE,
	     sampler(S::FILTER_POINT, S::MIP_FILTER_NONE, S::WRAP_MIRROR), {1.25f, 0}, {0, 1.0f / 8}, 0, 4, 8, 0.0f, EXACT},
	    {"clamp at u 1.25, point", T2D, RGBA, 5, 8, 1, 1, Fill::NOISE,
	     sampler(S::FILTER_POINT, S::MIP_FILTER_NONE, S::WRAP_CLAMP_LAST_TEXEL), {1.25f, 0}, {0, 1.0f / 8}, 0, 4, 8, 0.0f,
	     EXACT},
	    {"border at u 1.25, point", T2D, RGBA, 5, 8, 1, 1, Fill::NOISE, border_white, {1.25f, 0}, {0, 1.0f / 8}, 0, 4, 8,
	     0.0f, EXACT},
	    {"repeat at u 1.25, linear", T2D, RGBA, 5, 8, 1, 1, Fill::NOISE,
	     sampler(S::FILTER_BILINEAR, S::MIP_FILTER_NONE, S::WRAP_REPEAT), {1.25f, 0}, {0, 1.0f / 8}, 0, 4, 8, 0.0f, LINEAR},
	    {"mirror at u 1.25, linear", T2D, RGBA, 5, 8, 1, 1, Fill::NOISE,
	     sampler(S::FILTER_BILINEAR, S::MIP_FILTER_NONE, S::WRAP_MIRROR), {1.25f, 0}, {0, 1.0f / 8}, 0, 4, 8, 0.0f, LINEAR},
	    {"clamp at u 1.25, linear", T2D, RGBA, 5, 8, 1, 1, Fill::NOISE,
	     sampler(S::FILTER_BILINEAR, S::MIP_FILTER_NONE, S::WRAP_CLAMP_LAST_TEXEL), {1.25f, 0}, {0, 1.0f / 8}, 0, 4, 8,
	     0.0f, LINEAR},
	    {"border at u 1.25, linear", T2D, RGBA, 5, 8, 1, 1, Fill::NOISE, border_linear, {1.25f, 0}, {0, 1.0f / 8}, 0, 4,
	     8, 0.0f, LINEAR},
	    // 64 texels over 16 pixels: level 2 is the one read at 4:1.
	    {"no mip filter at 4:1 reads the first level", T2D, RGBA, 64, 64, 1, 4, Fill::LEVEL_COLOURS,
	     sampler(S::FILTER_BILINEAR, S::MIP_FILTER_NONE, S::WRAP_REPEAT), {0, 0}, {1.0f / 16, 1.0f / 16}, 0, 16, 16, 2.0f,
	     LINEAR},
	    {"point mip filter at 4:1", T2D, RGBA, 64, 64, 1, 4, Fill::LEVEL_COLOURS,
	     sampler(S::FILTER_POINT, S::MIP_FILTER_POINT, S::WRAP_REPEAT), {0, 0}, {1.0f / 16, 1.0f / 16}, 0, 16, 16, 2.0f,
	     EXACT},
	    {"linear mip filter at 4:1", T2D, RGBA, 64, 64, 1, 4, Fill::LEVEL_COLOURS,
	     sampler(S::FILTER_BILINEAR, S::MIP_FILTER_LINEAR, S::WRAP_REPEAT), {0, 0}, {1.0f / 16, 1.0f / 16}, 0, 16, 16,
	     2.0f, LINEAR},
	    {"anisotropy at an even 4:1", T2D, RGBA, 64, 64, 1, 4, Fill::LEVEL_COLOURS, anisotropic, {0, 0},
	     {1.0f / 16, 1.0f / 16}, 0, 16, 16, 2.0f, LINEAR},
	    {"noise at 4:1, trilinear", T2D, RGBA, 64, 64, 1, 4, Fill::NOISE,
	     sampler(S::FILTER_BILINEAR, S::MIP_FILTER_LINEAR, S::WRAP_REPEAT), {0, 0}, {1.0f / 16, 1.0f / 16}, 0, 16, 16,
	     2.0f, LINEAR},
	    {"slice 2 of an array of 4", ARRAY, RGBA, 8, 8, 4, 1, Fill::NOISE,
	     sampler(S::FILTER_POINT, S::MIP_FILTER_NONE, S::WRAP_REPEAT), {0, 0}, {1.0f / 16, 1.0f / 16}, 2.0f, 16, 16,
	     -1.0f, EXACT},
	    {"between depth slices of a 3D texture", T3D, RGBA, 8, 8, 4, 1, Fill::NOISE,
	     sampler(S::FILTER_BILINEAR, S::MIP_FILTER_NONE, S::WRAP_CLAMP_LAST_TEXEL), {0, 0}, {1.0f / 16, 1.0f / 16},
	     0.45f, 16, 16, -1.0f, LINEAR},
	};
	Program ps_2d(kv_spirv_sampled_2d_frag, sizeof(kv_spirv_sampled_2d_frag), SHADER_STAGE_PS, 0);
	Program ps_array(kv_spirv_sampled_array_frag, sizeof(kv_spirv_sampled_array_frag), SHADER_STAGE_PS, 0);
	Program ps_3d(kv_spirv_sampled_3d_frag, sizeof(kv_spirv_sampled_3d_frag), SHADER_STAGE_PS, 0);
	for (const LookupCase& c : cases) {
		auto t = make_texture(c.type, c.format, c.w, c.h, c.slices, c.mips, c.fill);
		// The block the pixel programs read: offset, scale, then the layer. The loop below works
		// out u and v from the same numbers.
		const float constants[8] = {c.offset[0], c.offset[1], c.scale[0], c.scale[1], c.layer, 0, 0, 0};
		const Program& ps = c.type == T3D ? ps_3d : c.type == ARRAY ? ps_array : ps_2d;
		std::vector<float> pixels = draw(ps, t->texture, c.sampler, constants, sizeof(constants), c.target_w, c.target_h);
		ReferenceSampler reference(*t, c.sampler);
		float worst = 0.0f;
		for (uint32_t y = 0; y < c.target_h; ++y)
			for (uint32_t x = 0; x < c.target_w; ++x) {
				// The + 0.5 is the pixel's centre, where the shader is evaluated. At 4:1, pixel 0
				// has u = 0.5 / 16, which on the 16 texels of level 2 is 0.5, exactly the centre
				// of texel 0.
				float u = c.offset[0] + (x + 0.5f) * c.scale[0], v = c.offset[1] + (y + 0.5f) * c.scale[1];
				float want[4];
				reference.sample(u, v, c.layer, c.lod, want);
				const float* got = &pixels[(size_t(y) * c.target_w + x) * 4];
				for (int k = 0; k < 4; ++k)
					worst = std::max(worst, std::fabs(want[k] - got[k]));
				// ASSERT ends the whole test at the first wrong pixel, so one bad case does not
				// print an error for each pixel of its target.
				ASSERT_NEAR(want[0], got[0], c.tolerance) << c.what << " at " << x << ", " << y;
				ASSERT_NEAR(want[1], got[1], c.tolerance) << c.what << " at " << x << ", " << y;
				ASSERT_NEAR(want[2], got[2], c.tolerance) << c.what << " at " << x << ", " << y;
				ASSERT_NEAR(want[3], got[3], c.tolerance) << c.what << " at " << x << ", " << y;
			}
		// Stores the largest difference of the case, in 8-bit steps, in the test report, showing
		// how much of the tolerance is used. It is reached only when the case passes.
		RecordProperty(c.what, std::to_string(worst * 255.0f));
	}
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();
}

TEST_F(VulkanSampling, a_cube_map_is_read_on_the_face_of_each_axis)
{
	if (!executor)
		return;
	// One cube, so six slices, each a solid colour: the colour read back names the face.
	auto t = make_texture(datagen::TEXTURE_TYPE_CUBEMAP, DATA_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, 1, Fill::FACE_COLOURS);
	// +X, -X, +Y, -Y, +Z, -Z, then two directions off the axes.
	const float directions[8][4] = {{1, 0.2f, -0.3f, 0}, {-1, -0.1f, 0.4f, 0}, {0.3f, 1, 0.1f, 0}, {-0.2f, -1, 0.3f, 0},
	                                {0.1f, -0.4f, 1, 0}, {0.4f, 0.2f, -1, 0},  {0.9f, 0.1f, -2, 0}, {-3, 0.5f, 2, 0}};
	// The filter stays within one face for these directions. The one nearest an edge, (-3, 0.5,
	// 2), has a ratio of 2/3, which lands at about 6.7 of 8 texels and so blends texels 6 and 7.
	Sampler s = sampler(Sampler::FILTER_BILINEAR, Sampler::MIP_FILTER_NONE, Sampler::WRAP_CLAMP_LAST_TEXEL);
	Program ps(kv_spirv_sampled_cube_frag, sizeof(kv_spirv_sampled_cube_frag), SHADER_STAGE_PS, 0);
	// A target of 8 x 1 gives one pixel to each direction.
	std::vector<float> pixels = draw(ps, t->texture, s, directions, sizeof(directions), 8, 1);
	for (uint32_t i = 0; i < 8; ++i) {
		uint32_t face = ReferenceSampler::face(directions[i]);
		float want[4];
		// Any texel would do, since the face has one colour.
		t->read(0, face, 3, 3, want);
		for (int c = 0; c < 4; ++c)
			EXPECT_NEAR(want[c], pixels[i * 4 + c], 1e-6f) << "direction " << i << " (face " << face << ") channel " << c;
	}
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();
}

// The shadow lookup: a depth target drawn on the device (left half nearer
// than the right) is read through a compare sampler without leaving it.
TEST_F(VulkanSampling, a_compare_sampler_tests_a_drawn_depth_target_against_the_reference)
{
	if (!executor)
		return;
	constexpr uint32_t N = 16;
	DepthRenderTarget dt;
	SizeAlign stencil_sa;
	// Depth only: with no stencil format, set_addresses() below gets no stencil address.
	SizeAlign z_sa = dt.init(N, N, 1, Z_FORMAT_32_FLOAT, STENCIL_INVALID, TILE_MODE_DEPTH_1D_THIN, NUM_FRAGMENTS_1,
	                         &stencil_sa, nullptr);
	GpuMemory z(z_sa.m_size);
	dt.set_addresses(z.data, nullptr);
	// The left half at depth 0.25 over a clear to 0.75.
	GpuMemory color_memory(size_t(N) * N * 4);
	RenderTarget color = target(color_memory, N, N, DATA_FORMAT_B8G8R8A8_UNORM);
	Program placed(kv_spirv_placed_vert, sizeof(kv_spirv_placed_vert), SHADER_STAGE_VS, 1);
	Program flat(kv_spirv_sampled_shadow_frag, sizeof(kv_spirv_sampled_shadow_frag), SHADER_STAGE_PS, 0);
	// Two triangles covering clip x from -1 to 0 over the full height, which is the left half of
	// the target.
	alignas(16) static const float quad[6][3] = {{-1, -1, 0.25f}, {0, -1, 0.25f}, {0, 1, 0.25f},
	                                             {-1, -1, 0.25f}, {0, 1, 0.25f}, {-1, 1, 0.25f}};
	alignas(256) static const float place[4] = {0, 0, 1, 1};
	gnmx::toolkit::surface_util::clear_depth_stencil_target(gfxc, &dt, 0.75f, 0);
	// Depth is the only output of this pass: no colour target here and no pixel program below.
	gfxc.set_render_target(0, nullptr);
	gfxc.set_depth_render_target(&dt);
	// The quad passes whatever depth is stored, so its 0.25 replaces the clear value.
	gfxc.set_depth_stencil_control(DepthStencilControl::make(true, true, COMPARE_FUNC_ALWAYS, false));
	Buffer vb, cb;
	vb.init_as_vertex_buffer(quad, DATA_FORMAT_R32G32B32_FLOAT, 12, 6);
	cb.init_as_constant_buffer(place, 16);
	gfxc.set_vertex_buffers(SHADER_STAGE_VS, 0, 1, &vb);
	gfxc.set_constant_buffers(SHADER_STAGE_VS, 0, 1, &cb);
	gfxc.set_vs_shader(&placed.header, 0, nullptr);
	gfxc.set_ps_shader(nullptr);
	gfxc.draw_index_auto(6);
	// The depth writes must be finished before a later draw samples them. Address and size are in
	// units of 256 bytes, the size rounded up: 1025 bytes give 5 units.
	gfxc.wait_for_graphics_writes(reinterpret_cast<uintptr_t>(z.data) >> 8, (z_sa.m_size + 255) >> 8, 0x4000);
	run();
	(void)color;

	Texture shadow;
	shadow.init_from_depth_render_target(&dt, false);
	struct Case {
		const char* what;
		Sampler::Filter filter;
		CompareFunc func;
		float reference;
	};
	const Case cases[] = {
	    {"point, reference between the depths", Sampler::FILTER_POINT, COMPARE_FUNC_LESS_EQUAL, 0.5f},
	    {"point, reference nearer than both", Sampler::FILTER_POINT, COMPARE_FUNC_LESS_EQUAL, 0.1f},
	    {"point, greater", Sampler::FILTER_POINT, COMPARE_FUNC_GREATER, 0.5f},
	    {"linear: the edge between the halves is shared", Sampler::FILTER_BILINEAR, COMPARE_FUNC_LESS_EQUAL, 0.5f},
	};
	// Taken after the depth pass has run, so that the loop counts only what the sampling draws
	// read back.
	uint64_t read_backs = executor->read_backs();
	for (const Case& c : cases) {
		Sampler s = sampler(c.filter, Sampler::MIP_FILTER_NONE, Sampler::WRAP_CLAMP_LAST_TEXEL);
		s.set_compare(true, c.func);
		// The reference goes in the seventh float, after offset, scale and two unused values.
		const float constants[8] = {0, 0, 1.0f / N, 1.0f / N, 0, 0, c.reference, 0};
		Program ps(kv_spirv_sampled_shadow_frag, sizeof(kv_spirv_sampled_shadow_frag), SHADER_STAGE_PS, 0);
		std::vector<float> pixels = draw(ps, shadow, s, constants, sizeof(constants), N, N);
		// Must be checked before the depth memory is read back below, as that read is one the test
		// itself asks for.
		EXPECT_EQ(read_backs + 1, executor->read_backs()) << "only the result is read back, not the depth target";
		read_backs = executor->read_backs();
		// The texels the device compared, read back only now.
		std::vector<float> depth(size_t(N) * N);
		read_back_memory(z.data, z.size);
		memcpy(depth.data(), z.data, depth.size() * 4);
		// Taken again so that the test's own read back is not charged to the next case.
		read_backs = executor->read_backs();
		// Proves that the clear and the quad both reached the target. Without it, the comparison
		// below could agree with the device on wrong depths.
		ASSERT_FLOAT_EQ(0.25f, depth[0]);
		ASSERT_FLOAT_EQ(0.75f, depth[N - 1]);
		for (uint32_t y = 0; y < N; ++y)
			for (uint32_t x = 0; x < N; ++x) {
				// The reference is the left operand: 0.5 LESS_EQUAL fails on the stored 0.25 and
				// passes on 0.75, so the left half reads 0 and the right half 1.
				auto pass = [&](int32_t tx, int32_t ty) {
					float stored = depth[size_t(std::clamp(ty, 0, int32_t(N) - 1)) * N + size_t(std::clamp(tx, 0, int32_t(N) - 1))];
					switch (c.func) {
					case COMPARE_FUNC_LESS_EQUAL: return c.reference <= stored ? 1.0f : 0.0f;
					// Stands for COMPARE_FUNC_GREATER, the only other function in the table; a
					// case with another function needs its own branch.
					default: return c.reference > stored ? 1.0f : 0.0f;
					}
				};
				float want;
				if (c.filter == Sampler::FILTER_POINT) {
					want = pass(int32_t(x), int32_t(y));
				} else {
					// Pixel centres fall on texel centres: the filter reads one texel.
					want = pass(int32_t(x), int32_t(y));
				}
				ASSERT_NEAR(want, pixels[(size_t(y) * N + x) * 4], 1.0f / 255) << c.what << " at " << x << ", " << y;
			}
	}
	// Between texel centres the linear filter shares the edge.
	Sampler s = sampler(Sampler::FILTER_BILINEAR, Sampler::MIP_FILTER_NONE, Sampler::WRAP_CLAMP_LAST_TEXEL);
	s.set_compare(true, COMPARE_FUNC_LESS_EQUAL);
	// The offset moves each lookup half a texel to the right: pixel 7 gets u = (7.5 + 0.5) / 16 =
	// 0.5, on the boundary between texels 7 and 8.
	const float between[8] = {0.5f / N, 0, 1.0f / N, 1.0f / N, 0, 0, 0.5f, 0};
	std::vector<float> pixels = draw(flat, shadow, s, between, sizeof(between), N, N);
	// Pixel 7 reads texels 7 (near) and 8 (far) half each.
	EXPECT_NEAR(0.0f, pixels[(3 * N + 6) * 4], 1.0f / 255);
	// Shows that texels are compared first and the results blended: 0 and 1 give 0.5. Blending the
	// depths first would give 0.5, which passes against the reference 0.5 and would read 1.
	EXPECT_NEAR(0.5f, pixels[(3 * N + 7) * 4], 1.0f / 255);
	EXPECT_NEAR(1.0f, pixels[(3 * N + 8) * 4], 1.0f / 255);
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();
}

TEST_F(VulkanSampling, a_sampler_or_texture_it_cannot_use_is_refused_and_its_draw_skipped)
{
	if (!executor)
		return;
	auto t = make_texture(datagen::TEXTURE_TYPE_2D, DATA_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, 1, Fill::NOISE);
	Program ps(kv_spirv_sampled_2d_frag, sizeof(kv_spirv_sampled_2d_frag), SHADER_STAGE_PS, 0);
	const float constants[8] = {0, 0, 1.0f / 8, 1.0f / 8, 0, 0, 0, 0};
	Sampler good = sampler(Sampler::FILTER_POINT, Sampler::MIP_FILTER_NONE, Sampler::WRAP_REPEAT);
	Sampler unknown_filter = good;
	// Each bad sampler or texture below is a copy of a good one with one thing changed, so a
	// refusal can be traced to that change.
	unknown_filter.m_min_filter = 7;
	Sampler unknown_mip = good;
	unknown_mip.m_mip_filter = 3;
	Sampler too_anisotropic = good;
	too_anisotropic.set_max_anisotropy(17);
	Texture no_levels = t->texture;
	// More levels than an 8 x 8 texture has (four).
	{
		datagen::TextureDescriptor d = t->d;
		d.mip_levels = 5;
		datagen::Bytes bytes = datagen::texture_descriptor(d);
		memcpy(static_cast<void*>(&no_levels), bytes.data(), sizeof(Texture));
		// The copy above replaced the address as well, so it is set again; the case is meant to
		// differ in its level count alone.
		no_levels.set_base_address(t->memory->data);
	}
	Texture unaligned = t->texture;
	unaligned.set_base_address(t->memory->data + 4);
	Texture unknown_format = t->texture;
	{
		datagen::TextureDescriptor d = t->d;
		d.format = datagen::data_format(10, 3, 4, 5, 6, 7);  // 8_8_8_8 scaled: no device format
		datagen::Bytes bytes = datagen::texture_descriptor(d);
		memcpy(static_cast<void*>(&unknown_format), bytes.data(), sizeof(Texture));
		unknown_format.set_base_address(t->memory->data);
	}
	struct Case {
		const char* what;
		const Texture* texture;
		Sampler sampler;
		// Text that must appear in the executor's refusals. No line contains another, so the
		// message of one case cannot satisfy a different one.
		const char* line;
	};
	const Case cases[] = {
	    {"unknown filter", &t->texture, unknown_filter, "SET_SAMPLERS: an unknown filter"},
	    {"unknown mip filter", &t->texture, unknown_mip, "SET_SAMPLERS: an unknown mip filter"},
	    {"anisotropy past 16", &t->texture, too_anisotropic, "SET_SAMPLERS: an anisotropy ratio past 16"},
	    {"more levels than its size has", &no_levels, good, "SET_TEXTURES: more mip levels than its size has"},
	    {"memory off a 256-byte boundary", &unaligned, good, "SET_TEXTURES: texture memory off a 256-byte boundary"},
	    {"a format the device does not read", &unknown_format, good,
	     "SET_TEXTURES: a texture format the device does not read"},
	};
	for (const Case& c : cases) {
		uint64_t draws = executor->draws();
		std::vector<float> pixels = draw(ps, *c.texture, c.sampler, constants, sizeof(constants), 8, 8);
		EXPECT_EQ(draws, executor->draws()) << c.what << ": the draw is skipped";
		EXPECT_NE(std::string::npos, std::string(executor->refusals().c_str()).find(c.line))
		    << c.what << ": " << executor->refusals();
		// The target's memory starts as bytes of 0xCD, which as a float is about -4.3e8, so a zero
		// would mean that something had been written.
		for (float p : pixels)
			ASSERT_NE(0.0f, p) << c.what << ": nothing is drawn (the target keeps its memory's bytes)";
	}
	// A texture larger than the GPU memory mapped for it: two granules of
	// direct memory, the second not mapped, under a 256 x 256 texture.
	{
		int64_t offset = 0;
		ASSERT_EQ(kernel::OK, kernel::allocate_direct_memory(0, int64_t(kernel::get_direct_memory_size()), 131072, 65536,
		                                                     kernel::WC_GARLIC, &offset));
		void* mapped = nullptr;
		ASSERT_EQ(kernel::OK, kernel::map_direct_memory(&mapped, 65536,
		                                                kernel::PROT_CPU_READ | kernel::PROT_CPU_WRITE |
		                                                    kernel::PROT_GPU_READ | kernel::PROT_GPU_WRITE,
		                                                0, offset, 65536));
		Texture past;
		// 256 x 256 texels of four bytes need 262144 bytes, while only 65536 are mapped at this
		// address.
		past.init_as_2d(256, 256, 1, DATA_FORMAT_R8G8B8A8_UNORM, TILE_MODE_THIN_1D_THIN, NUM_FRAGMENTS_1);
		past.set_base_address(mapped);
		uint64_t draws = executor->draws();
		std::vector<float> pixels = draw(ps, past, good, constants, sizeof(constants), 8, 8);
		EXPECT_EQ(draws, executor->draws()) << "a texture past its memory: the draw is skipped";
		EXPECT_NE(std::string::npos,
		          std::string(executor->refusals().c_str()).find("DRAW_INDEX_AUTO: surface memory the device cannot import"))
		    << executor->refusals();
		// The release must wait until no submitted work can still be using the memory.
		wait_for_gpu_idle();
		EXPECT_EQ(kernel::OK, kernel::release_direct_memory(offset, 131072));
	}
	// Unused slots may hold what the device cannot use: the draw goes on.
	uint64_t draws = executor->draws();
	// The program samples through slot 0, where draw() binds the good sampler; the bad one goes in
	// slot 3 just before the draw.
	draw(ps, t->texture, good, constants, sizeof(constants), 8, 8,
	     [&] { gfxc.set_samplers(SHADER_STAGE_PS, 3, 1, &unknown_filter); });
	EXPECT_EQ(draws + 1, executor->draws());
}

// The console's GPU reads a texture slot left empty (a descriptor of zeros,
// as the engine binds for a material channel without a texture) as zeros:
// the draw goes on, and every lookup gives (0, 0, 0, 0), whatever kind of
// texture the program reads.
TEST_F(VulkanSampling, an_empty_texture_slot_reads_zeros_and_the_draw_goes_on)
{
	if (!executor)
		return;
	struct Case {
		const char* what;
		const uint32_t* code;
		size_t bytes;
	};
	const Case cases[] = {
	    {"2D", kv_spirv_sampled_2d_frag, sizeof(kv_spirv_sampled_2d_frag)},
	    {"array", kv_spirv_sampled_array_frag, sizeof(kv_spirv_sampled_array_frag)},
	    {"cube", kv_spirv_sampled_cube_frag, sizeof(kv_spirv_sampled_cube_frag)},
	    {"3D", kv_spirv_sampled_3d_frag, sizeof(kv_spirv_sampled_3d_frag)},
	};
	// Lookups across the target for the 2D, array and 3D programs; eight
	// directions for the cube's.
	float constants[32] = {0, 0, 1.0f / 8, 1.0f / 8, 0.5f, 0, 0, 0};
	// Fills directions 2 to 7 and leaves the first eight floats to the other programs. i = 2 sets
	// z to -1, i = 3 sets x to 1, i = 4 sets y to -1, and so on, so the six axis directions are
	// each looked up once.
	for (int i = 2; i < 8; ++i)
		constants[4 * i + i % 3] = i % 2 ? 1.0f : -1.0f;
	const Sampler s = sampler(Sampler::FILTER_BILINEAR, Sampler::MIP_FILTER_NONE, Sampler::WRAP_REPEAT);
	for (const Case& c : cases) {
		Program ps(c.code, c.bytes, SHADER_STAGE_PS, 0);
		const uint64_t draws = executor->draws();
		std::vector<float> pixels = draw(ps, Texture{}, s, constants, sizeof(constants), 8, 8);
		// Counts the draw as made, so the zeros checked below come from the lookups and not from a
		// skipped draw.
		EXPECT_EQ(draws + 1, executor->draws()) << c.what << ": " << executor->refusals();
		// Alpha is checked too: an empty slot must read as transparent black, not opaque.
		for (float p : pixels)
			ASSERT_EQ(0.0f, p) << c.what;
	}
}
