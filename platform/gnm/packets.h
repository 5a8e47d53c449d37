#pragma once
// The command format of our GPU: what the graphics context records into
// command-buffer memory and what the GPU thread and its executors replay.
//
// A command buffer is a sequence of packets in 4-byte words:
//
//   word 0      header: bits 0-15 opcode, bits 16-31 the packet's length in
//               words, header included (1 to 65535)
//   word 1...   the opcode's fields, in the order listed below
//
// - Fields are little-endian 32-bit words. A 64-bit field (addresses, label
//   values) takes two words, low word first, and is only 4-aligned: read it
//   with read_u64. Floats are stored as their 32-bit patterns.
// - Addresses are process addresses of GPU-visible memory (the garlic and onion
//   heaps, or memory the submitter keeps alive until the GPU is done with it).
//   A replaying executor maps them to its own objects: a render target is
//   named by its surface's base address plus the view in its descriptor.
// - Descriptors (gnm::Texture, Buffer, RenderTarget, DepthRenderTarget) are
//   copied into packets byte for byte, padded to whole words.
// - A reader skips packets whose opcode it does not know by their length, so
//   a packet may grow trailing fields without breaking older readers.
//
// Packets are of two kinds. Core packets are carried out by the GPU thread
// itself, in order, after it has asked the executor to finish everything
// before them (so a label written at end of pipe follows all earlier work):
//
//   NOP                     any length; the body is ignored
//   EMBED_DATA              the body is data carried inside the command buffer
//                           (the source of DMA copies); nothing is executed
//   DMA_DATA                dst u64, src u64, size (bytes), flags (DMA_*)
//   WRITE_EOP               event (EOP_*), dst u64, source (EVENT_WRITE_SOURCE_*),
//                           value u64, cache_action, interrupt (0 or 1): writes
//                           the value (32 or 64 bits, or the GPU clock) to dst
//                           when earlier work is done, then with interrupt set
//                           delivers an end-of-pipe event to the registered
//                           event queues; source NONE writes nothing
//   WAIT_FLIP_DONE          video_out_handle, display_buffer_index: waits until
//                           that display buffer is no longer being shown
//   PUSH_MARKER             name bytes, zero-terminated, padded to a word
//   POP_MARKER              (no fields)
//
// A DMA copy first has the executor write back both ends (see executor.h),
// and what the executor keeps of the destination is dropped after it.
//
// Executor packets change what is drawn and where; the executor carries them
// out in order (the null executor clears, generates mips and counts, the
// Vulkan executor replays them on a device):
//
//   INIT_DEFAULT_HARDWARE_STATE   (no fields): every state below to its default
//   SET_DEPTH_CLEAR_VALUE   depth f32
//   SET_SCAN_MODE_CONTROL   msaa (0 off, 1 on), viewport_scissor (0 off, 1 on)
//   SET_RENDER_TARGET       slot (0-7), present (0 or 1), then a RenderTarget
//                           descriptor when present
//   SET_DEPTH_RENDER_TARGET present, then a DepthRenderTarget when present
//   SET_VIEWPORT_SCISSOR    id (0-15), left, top, right, bottom,
//                           window_offset (0 disabled, 1 enabled)
//   SET_SCREEN_SCISSOR      left, top, right, bottom
//   SET_VIEWPORT            id, min_z f32, max_z f32, scale f32 x3, offset f32 x3
//   CLEAR_RENDER_TARGET     color f32 x4 (r, g, b, a), then a RenderTarget:
//                           fills every slice of the target's view
//   CLEAR_DEPTH_STENCIL     flags (bit 0 depth, bit 1 stencil), depth f32,
//                           stencil, then a DepthRenderTarget: fills every
//                           slice of its view
//   SYNC_GRAPHICS_TO_COMPUTE, SYNC_COMPUTE_TO_GRAPHICS   (no fields): earlier
//                           work of one pipe is done before the other goes on
//   GENERATE_MIPS           a RenderTarget descriptor: every level after the
//                           first of its surface, for the viewed slices, becomes
//                           the 2 x 2 box average of the level above (see
//                           mip_generation.h; a source one texel wide or high
//                           repeats its last row or column)
//
// Shaders, resources, fixed-function state and draws (executor packets too;
// `stage` is a ShaderStage, words are those of render_state.h):
//
//   SET_SHADER              stage, code u64, code_size (bytes): SPIR-V with the
//                           entry point "main"; code 0 unbinds the stage
//   SET_VERTEX_BUFFERS      stage, first slot, count, then count Buffer descriptors
//   SET_CONSTANT_BUFFERS    stage, first slot, count, Buffer descriptors
//   SET_BUFFERS             stage, first slot, count, Buffer descriptors (read-only)
//   SET_RW_BUFFERS          stage, first slot, count, Buffer descriptors
//   SET_TEXTURES            stage, first slot, count, Texture descriptors
//   SET_RW_TEXTURES         stage, first slot, count, Texture descriptors
//   SET_SAMPLERS            stage, first slot, count, Sampler descriptors
//   SET_PRIMITIVE_SETUP     PrimitiveSetup
//   SET_POLYGON_OFFSET      clamp f32, scale_front f32, front f32, scale_back f32,
//                           back f32, z_format, front_enabled, back_enabled
//   SET_DEPTH_STENCIL_CONTROL  DepthStencilControl
//   SET_STENCIL_CONTROL     front, back (StencilControl)
//   SET_STENCIL_OP_CONTROL  StencilOpControl
//   SET_DEPTH_BOUNDS        min f32, max f32
//   SET_BLEND_CONTROL       slot (0-7), BlendControl
//   SET_RENDER_TARGET_MASK  mask (4 bits per slot, slot 0 lowest)
//   SET_BLEND_COLOR         r, g, b, a f32
//   SET_ALPHA_TO_MASK       AlphaToMaskControl
//   SET_PRIMITIVE_TYPE      PrimitiveType
//   SET_NUM_INSTANCES       count
//   SET_INDEX_SIZE          IndexSize
//   SET_INDEX_BUFFER        base u64
//   DRAW_INDEX_AUTO         count: vertices 0 to count - 1
//   DRAW_INDEX              first index, count
//   DISPATCH                x, y, z thread groups
//   WAIT_FOR_GRAPHICS_WRITES  base u64 (bytes), size (256-byte units), target
//                           mask: later work waits for graphics writes there
//
// Resources reach SPIR-V through one descriptor set (set 0), bindings by
// stage and slot: binding = stage base + kind base + slot, where the stage
// base is 0 for VS, 64 for PS and 128 for CS, and the kind base 0 for
// constant buffers (slots 0-15, uniform buffers), 16 for textures and
// buffers (slots 0-31, one namespace: setting a texture replaces the buffer
// of its slot; textures are sampled images, buffers read-only storage
// buffers) and 48 for samplers (slots 0-15). Read-write textures and buffers
// (slots 0-31, one namespace) are bindings 192 + 32 x stage + slot: storage
// images and storage buffers. Vertex buffer slot i feeds the vertex shader's
// input location i.

#include "platform/gnm/descriptors.h"
#include "platform/gnm/render_state.h"

#include <cstdint>
#include <cstring>

namespace platform::gnm {

enum Opcode : uint16_t {
	OP_NOP = 0x00,
	OP_EMBED_DATA = 0x01,
	OP_DMA_DATA = 0x02,
	OP_WRITE_EOP = 0x03,
	OP_WAIT_FLIP_DONE = 0x04,
	OP_PUSH_MARKER = 0x05,
	OP_POP_MARKER = 0x06,
	OP_GENERATE_MIPS = 0x07,

	OP_INIT_DEFAULT_HARDWARE_STATE = 0x10,
	OP_SET_DEPTH_CLEAR_VALUE = 0x11,
	OP_SET_SCAN_MODE_CONTROL = 0x12,
	OP_SET_RENDER_TARGET = 0x13,
	OP_SET_DEPTH_RENDER_TARGET = 0x14,
	OP_SET_VIEWPORT_SCISSOR = 0x15,
	OP_SET_SCREEN_SCISSOR = 0x16,
	OP_SET_VIEWPORT = 0x17,
	OP_CLEAR_RENDER_TARGET = 0x20,
	OP_CLEAR_DEPTH_STENCIL = 0x21,
	OP_SYNC_GRAPHICS_TO_COMPUTE = 0x22,
	OP_SYNC_COMPUTE_TO_GRAPHICS = 0x23,

	OP_SET_SHADER = 0x40,
	OP_SET_VERTEX_BUFFERS = 0x41,
	OP_SET_CONSTANT_BUFFERS = 0x42,
	OP_SET_BUFFERS = 0x43,
	OP_SET_RW_BUFFERS = 0x44,
	OP_SET_TEXTURES = 0x45,
	OP_SET_RW_TEXTURES = 0x46,
	OP_SET_SAMPLERS = 0x47,
	OP_SET_PRIMITIVE_SETUP = 0x50,
	OP_SET_POLYGON_OFFSET = 0x51,
	OP_SET_DEPTH_STENCIL_CONTROL = 0x52,
	OP_SET_STENCIL_CONTROL = 0x53,
	OP_SET_STENCIL_OP_CONTROL = 0x54,
	OP_SET_DEPTH_BOUNDS = 0x55,
	OP_SET_BLEND_CONTROL = 0x56,
	OP_SET_RENDER_TARGET_MASK = 0x57,
	OP_SET_BLEND_COLOR = 0x58,
	OP_SET_ALPHA_TO_MASK = 0x59,
	OP_SET_PRIMITIVE_TYPE = 0x60,
	OP_SET_NUM_INSTANCES = 0x61,
	OP_SET_INDEX_SIZE = 0x62,
	OP_SET_INDEX_BUFFER = 0x63,
	OP_DRAW_INDEX_AUTO = 0x68,
	OP_DRAW_INDEX = 0x69,
	OP_DISPATCH = 0x6A,
	OP_WAIT_FOR_GRAPHICS_WRITES = 0x70,

	OP_COUNT = 0x100,  // opcodes are below this
};

// DMA_DATA flags.
enum DmaDataBlockingMode : uint32_t { DMA_DATA_BLOCKING_DISABLE = 0, DMA_DATA_BLOCKING_ENABLE = 1 };

// End-of-pipe event types: what must be done before the write happens.
enum EndOfPipeEventType : uint32_t {
	EOP_FLUSH_CB_DB_CACHES = 0x04,
	EOP_CS_DONE = 0x28,
};
enum EventWriteDest : uint32_t { EVENT_WRITE_DEST_MEMORY = 0 };
enum EventWriteSource : uint32_t {
	EVENT_WRITE_SOURCE_NONE = 0,
	EVENT_WRITE_SOURCE_IMMEDIATE_32 = 1,
	EVENT_WRITE_SOURCE_IMMEDIATE_64 = 2,
	EVENT_WRITE_SOURCE_GPU_CORE_CLOCK_COUNTER = 3,
};
enum CacheAction : uint32_t { CACHE_ACTION_NONE = 0, CACHE_ACTION_WRITE_BACK_AND_INVALIDATE_L1_AND_L2 = 0x38 };
enum CachePolicy : uint32_t { CACHE_POLICY_LRU = 0, CACHE_POLICY_STREAM = 1, CACHE_POLICY_BYPASS = 2 };

constexpr uint32_t MAX_PACKET_WORDS = 0xFFFF;

inline uint32_t packet_header(Opcode op, uint32_t words) { return static_cast<uint32_t>(op) | (words << 16); }
inline Opcode packet_opcode(uint32_t header) { return static_cast<Opcode>(header & 0xFFFF); }
inline uint32_t packet_words(uint32_t header) { return header >> 16; }

inline uint64_t read_u64(const uint32_t* at)
{
	uint64_t v;
	memcpy(&v, at, 8);
	return v;
}
inline void write_u64(uint32_t* at, uint64_t v) { memcpy(at, &v, 8); }
inline float read_f32(const uint32_t* at)
{
	float v;
	memcpy(&v, at, 4);
	return v;
}
inline uint32_t f32_bits(float v)
{
	uint32_t u;
	memcpy(&u, &v, 4);
	return u;
}
template <class T>
constexpr uint32_t words_of() { return (sizeof(T) + 3) / 4; }
template <class T>
T read_descriptor(const uint32_t* at)
{
	T t;
	memcpy(static_cast<void*>(&t), at, sizeof(T));
	return t;
}

// Walks the packets of a command buffer. A packet whose length is 0 or runs
// past the end ends the walk (the buffer is corrupt).
class PacketReader {
public:
	PacketReader(const void* begin, uint32_t size_in_bytes)
	    : _p(static_cast<const uint32_t*>(begin)), _end(static_cast<const uint32_t*>(begin) + size_in_bytes / 4)
	{
	}
	// The next packet's first word, or null at the end.
	const uint32_t* next()
	{
		if (_p >= _end)
			return nullptr;
		uint32_t n = packet_words(*_p);
		if (n == 0 || n > static_cast<uint32_t>(_end - _p)) {
			_p = _end;
			_corrupt = true;
			return nullptr;
		}
		const uint32_t* packet = _p;
		_p += n;
		return packet;
	}
	bool corrupt() const { return _corrupt; }

private:
	const uint32_t* _p;
	const uint32_t* _end;
	bool _corrupt = false;
};

}  // namespace platform::gnm
