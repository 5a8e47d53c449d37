/*
 * Counts the packets it is given and carries out only those that fill memory without shaders:
 * colour clears, depth and stencil clears, and mip generation. A clear reads its values and
 * surface descriptor from the packet, encode_texel packs the value into the bytes of one texel,
 * and fill_slice repeats that texel over each viewed slice. The counters are the only state used
 * here from one packet to the next. Packets too short for their descriptor are counted but
 * otherwise ignored.
 */
#include "platform/gnm/null_executor.h"

#include "platform/gnm/mip_generation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::gnm {

namespace null_executor_internal {

// Moves the exponent from bias 127 to bias 15 and keeps the top 10 mantissa bits, rounding halves
// away from zero. 1.0f has exponent 15 and mantissa 0 here, which gives 0x3C00.
uint16_t half_from_float(float f)
{
	uint32_t x;
	memcpy(&x, &f, 4);
	uint32_t sign = (x >> 16) & 0x8000;
	int32_t exponent = static_cast<int32_t>((x >> 23) & 0xFF) - 127 + 15;
	uint32_t mantissa = x & 0x7FFFFF;
	// Infinity keeps an empty mantissa; a NaN gets bit 0x200 set so that it stays a NaN after its
	// low bits are lost.
	if (((x >> 23) & 0xFF) == 0xFF)
		return static_cast<uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
	if (exponent >= 31)
		return static_cast<uint16_t>(sign | 0x7C00);
	// Too small for a normal half: the implicit leading one is made explicit and shifted into the
	// subnormal range. 2^-24 has exponent -9, so the shift is 23 and the result is 1, the smallest
	// half. Below exponent -10 even rounding gives zero, and only the sign is left.
	if (exponent <= 0) {
		if (exponent < -10)
			return static_cast<uint16_t>(sign);
		mantissa |= 0x800000;
		uint32_t shift = static_cast<uint32_t>(14 - exponent);
		uint32_t half = mantissa >> shift;
		if ((mantissa >> (shift - 1)) & 1)
			++half;
		return static_cast<uint16_t>(sign | half);
	}
	uint32_t half = sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
	// A carry out of the mantissa runs into the exponent, which is the right result: 65520 rounds
	// from 0x7BFF up to 0x7C00, infinity.
	if (mantissa & 0x1000)
		++half;
	return static_cast<uint16_t>(half);
}

float linear_to_srgb(float v)
{
	if (v <= 0.0031308f)
		return v * 12.92f;
	return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// The integer stored for one component of `bits` bits.
uint64_t encode_component(float v, TextureChannelType type, uint32_t bits, bool srgb_channel)
{
	// Shifting a 64-bit value by 64 is undefined, hence the separate case.
	uint64_t max = bits == 64 ? ~0ull : (1ull << bits) - 1;
	switch (type) {
	case TEXTURE_CHANNEL_TYPE_SRGB:
		// Alpha stays linear in sRGB formats: at 8 bits, 0.5 is stored as 188 in a colour channel
		// but as 128 in alpha.
		if (srgb_channel)
			v = linear_to_srgb(clamp01(v));
		return static_cast<uint64_t>(std::lround(clamp01(v) * float(max)));
	case TEXTURE_CHANNEL_TYPE_UNORM: return static_cast<uint64_t>(std::lround(clamp01(v) * float(max)));
	case TEXTURE_CHANNEL_TYPE_SNORM: {
		float c = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
		// The scale is the largest positive value, 127 for 8 bits. The mask cuts the sign
		// extension, which would otherwise spill into the components above: -1.0 becomes -127,
		// stored as 0x81.
		int64_t s = std::lround(c * float(max >> 1));
		return static_cast<uint64_t>(s) & max;
	}
	case TEXTURE_CHANNEL_TYPE_FLOAT:
		if (bits == 32) {
			uint32_t u;
			memcpy(&u, &v, 4);
			return u;
		}
		if (bits == 16)
			return half_from_float(v);
		return 0;
	// Integer channels take the rounded number and keep its low bits, so at 8 bits -1 is stored as
	// 0xFF and 300 as 44.
	default: return static_cast<uint64_t>(std::llround(static_cast<double>(v))) & max;
	}
}

// Component widths of a surface format, first component lowest; 0 ends.
void component_bits(SurfaceFormat f, uint32_t bits[4])
{
	// An unlisted format leaves bits[0] at 0, which encode_texel reports as unsupported.
	bits[0] = bits[1] = bits[2] = bits[3] = 0;
	switch (f) {
	case SURFACE_FORMAT_8: bits[0] = 8; break;
	case SURFACE_FORMAT_16: bits[0] = 16; break;
	case SURFACE_FORMAT_8_8: bits[0] = bits[1] = 8; break;
	case SURFACE_FORMAT_32: bits[0] = 32; break;
	case SURFACE_FORMAT_16_16: bits[0] = bits[1] = 16; break;
	// Names of mixed widths list the components from the highest bits down, so the array holds
	// them in reverse order.
	case SURFACE_FORMAT_10_11_11: bits[0] = 11; bits[1] = 11; bits[2] = 10; break;
	case SURFACE_FORMAT_11_11_10: bits[0] = 10; bits[1] = 11; bits[2] = 11; break;
	case SURFACE_FORMAT_10_10_10_2: bits[0] = 2; bits[1] = bits[2] = bits[3] = 10; break;
	case SURFACE_FORMAT_2_10_10_10: bits[0] = bits[1] = bits[2] = 10; bits[3] = 2; break;
	case SURFACE_FORMAT_8_8_8_8: bits[0] = bits[1] = bits[2] = bits[3] = 8; break;
	case SURFACE_FORMAT_32_32: bits[0] = bits[1] = 32; break;
	case SURFACE_FORMAT_16_16_16_16: bits[0] = bits[1] = bits[2] = bits[3] = 16; break;
	case SURFACE_FORMAT_32_32_32: bits[0] = bits[1] = bits[2] = 32; break;
	case SURFACE_FORMAT_32_32_32_32: bits[0] = bits[1] = bits[2] = bits[3] = 32; break;
	default: break;
	}
}

// Clears are most of what the null GPU does each frame: the texel is written
// once and the filled part copied onto the rest, doubling, so that a row costs a
// few large copies rather than one small copy a texel.
void fill(uint8_t* dst, uint64_t n_texels, const uint8_t* texel, uint32_t bytes)
{
	if (n_texels == 0)
		return;
	const uint64_t total = n_texels * bytes;
	memcpy(dst, texel, bytes);
	// Source and destination never overlap, as at most `done` bytes are copied. Five texels of 4
	// bytes take copies of 4, 8 and 4 bytes after the first texel.
	for (uint64_t done = bytes; done < total; done *= 2)
		memcpy(dst + done, dst, std::min(done, total - done));
}

// Fills every row of one slice of a surface level with one texel: the first
// row, then copies of it.
void fill_slice(uint8_t* base, const SurfaceMip& mip, const uint8_t* texel, uint32_t bytes)
{
	if (mip.height == 0)
		return;
	// Rows lie a pitch apart but only `width` texels are written, so the padding between them
	// keeps its contents.
	const uint64_t row = uint64_t(mip.pitch) * bytes;
	fill(base, mip.width, texel, bytes);
	for (uint32_t y = 1; y < mip.height; ++y)
		memcpy(base + y * row, base, uint64_t(mip.width) * bytes);
}

}  // namespace null_executor_internal

using namespace null_executor_internal;

NullExecutor::NullExecutor() { reset_counts(); }

// The opcode is checked because it indexes the array; unknown ones read as 0. Relaxed order is
// enough for a plain tally that guards no other data.
uint64_t NullExecutor::count(Opcode op) const { return op < OP_COUNT ? _counts[op].load(std::memory_order_relaxed) : 0; }

void NullExecutor::reset_counts()
{
	for (std::atomic<uint64_t>& c : _counts)
		c.store(0, std::memory_order_relaxed);
}

// Returns the number of bytes written to `out`, which needs room for 16, or 0 if the format has no
// known layout.
uint32_t NullExecutor::encode_texel(DataFormat format, const float color[4], uint8_t* out)
{
	uint32_t bits[4];
	component_bits(format.get_surface_format(), bits);
	if (bits[0] == 0)
		return 0;
	TextureChannelType type = format.get_texture_channel_type();
	uint64_t packed[2] = {0, 0};
	uint32_t offset = 0;
	for (unsigned c = 0; c < 4 && bits[c]; ++c) {
		float v = 0.0f;
		bool srgb_channel = true;
		// The format tells which stored component each colour channel reads; a clear needs the
		// reverse. If red reads component X + 2, color[0] goes into component 2. A component that
		// no channel reads is stored as 0, and if several read it, the last one wins.
		for (unsigned k = 0; k < 4; ++k) {
			if (format.get_channel(k) == TEXTURE_CHANNEL_X + c) {
				v = color[k];
				srgb_channel = k < 3;
			}
		}
		uint64_t value = encode_component(v, type, bits[c], srgb_channel);
		// No listed layout has a component crossing bit 64, so each fits in one of the two words.
		packed[offset / 64] |= value << (offset % 64);
		offset += bits[c];
	}
	uint32_t bytes = format.get_bytes_per_element();
	memcpy(out, packed, bytes);
	return bytes;
}

void NullExecutor::execute(const uint32_t* packet)
{
	Opcode op = packet_opcode(*packet);
	if (op < OP_COUNT)
		_counts[op].fetch_add(1, std::memory_order_relaxed);
	switch (op) {
	case OP_CLEAR_RENDER_TARGET: clear_render_target(packet); break;
	case OP_CLEAR_DEPTH_STENCIL: clear_depth_stencil(packet); break;
	case OP_GENERATE_MIPS:
		if (packet_words(*packet) >= 1 + words_of<RenderTarget>())
			generate_mips(read_descriptor<RenderTarget>(packet + 1));
		break;
	default: break;
	}
}

void NullExecutor::clear_render_target(const uint32_t* packet)
{
	if (packet_words(*packet) < 5 + words_of<RenderTarget>())
		return;
	float color[4] = {read_f32(packet + 1), read_f32(packet + 2), read_f32(packet + 3), read_f32(packet + 4)};
	RenderTarget rt = read_descriptor<RenderTarget>(packet + 5);
	uint8_t texel[16];
	uint32_t bytes = encode_texel(rt.get_data_format(), color, texel);
	uint8_t* base = static_cast<uint8_t*>(rt.get_base_address());
	// Checked before surface memory is touched; the encoding above writes only to the local texel.
	if (!rt.is_valid() || bytes == 0 || base == nullptr)
		return;
	SurfaceMip mip = rt.get_mip();
	// The view's last slice is inclusive, and slices beyond the surface are left out.
	for (uint32_t s = rt.get_base_array_slice_index(); s <= rt.get_last_array_slice_index() && s < rt.get_num_slices();
	     ++s)
		fill_slice(base + mip.offset + mip.slice_size * s, mip, texel, bytes);
}

void NullExecutor::clear_depth_stencil(const uint32_t* packet)
{
	if (packet_words(*packet) < 4 + words_of<DepthRenderTarget>())
		return;
	uint32_t flags = packet[1];
	float depth = read_f32(packet + 2);
	uint8_t stencil = static_cast<uint8_t>(packet[3]);
	DepthRenderTarget dt = read_descriptor<DepthRenderTarget>(packet + 4);
	if (!dt.is_valid())
		return;
	uint32_t first = dt.get_base_array_slice_index();
	uint32_t last = dt.get_last_array_slice_index();
	uint8_t* z = static_cast<uint8_t*>(dt.get_z_read_address());
	// Bit 0 of the flags clears depth and bit 1 stencil. They are separate surfaces, so either can
	// be cleared alone.
	if ((flags & 1) && z) {
		DataFormat zf = DataFormat::build(dt.get_z_format());
		float c[4] = {depth, 0.0f, 0.0f, 1.0f};
		uint8_t texel[16];
		// A depth format without an encoding gives 0 bytes, and the fills below then copy nothing.
		uint32_t bytes = encode_texel(zf, c, texel);
		SurfaceMip mip = surface_layout::mip(zf, dt.get_width(), dt.get_height(), dt.get_num_slices(), 0);
		for (uint32_t s = first; s <= last && s < dt.get_num_slices(); ++s)
			fill_slice(z + mip.slice_size * s, mip, texel, bytes);
	}
	uint8_t* st = static_cast<uint8_t*>(dt.get_stencil_read_address());
	if ((flags & 2) && st && dt.get_stencil_format() == STENCIL_8) {
		// Stencil is laid out as a surface of one byte per texel, so the stencil value itself
		// serves as the texel.
		SurfaceMip mip = surface_layout::mip(DATA_FORMAT_R8_UNORM, dt.get_width(), dt.get_height(), dt.get_num_slices(), 0);
		for (uint32_t s = first; s <= last && s < dt.get_num_slices(); ++s)
			fill_slice(st + mip.slice_size * s, mip, &stencil, 1);
	}
}

}  // namespace platform::gnm
