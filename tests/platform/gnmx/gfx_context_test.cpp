/*
 * Compares the words a GfxContext writes into its command buffer with hand-written packets, and
 * walks such words back with PacketReader. Recorder owns the memory a context writes to, and
 * words() copies what lies between the begin and write pointers, so a test's calls must stand in
 * the same order as the packets it expects. A packet opens with a header word that has its length
 * in words, header included, in the upper half and its opcode in the lower half. Other tests cover
 * the limits: a packet that does not fit is left out whole, and a wrong length stops the reader.
 */
#include "platform/gnmx/gfx_context.h"
#include "platform/gnmx/toolkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace platform;
using namespace platform::gnm;

namespace {

// The context points into these arrays, so a Recorder must stay where it was built. The 64-byte
// alignment of dcb lets a word's index alone tell its alignment: word 4 is always on a 16-byte
// boundary.
struct Recorder {
	alignas(64) uint32_t dcb[512];
	uint32_t ccb[16];
	uint32_t heap[16];
	gnmx::GfxContext gfxc;

	Recorder() { gfxc.init(heap, 16, dcb, sizeof(dcb), ccb, sizeof(ccb)); }
	std::vector<uint32_t> words() const { return std::vector<uint32_t>(gfxc.m_dcb.m_beginptr, gfxc.m_dcb.m_cmdptr); }
};

// Packets carry an address as two words, the low half first.
uint32_t lo(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t hi(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) >> 32); }

}  // namespace

TEST(GfxContext, commands_are_recorded_as_documented_packets)
{
	Recorder r;
	uint64_t label = 0;
	char src[8], dst[8];
	r.gfxc.init_default_hardware_state();
	r.gfxc.set_depth_clear_value(1.0f);
	r.gfxc.set_scan_mode_control(gnmx::SCAN_MODE_CONTROL_AA_DISABLE, gnmx::SCAN_MODE_CONTROL_VIEWPORT_SCISSOR_ENABLE);
	r.gfxc.wait_until_safe_for_rendering(1, 2);
	// The 64-bit value has a 1 in each half, so the packet must show both halves as separate
	// words. The interrupt below shares this packet's opcode and length, but has a zero address
	// and a 1 in its last word.
	r.gfxc.write_at_end_of_pipe(EOP_FLUSH_CB_DB_CACHES, EVENT_WRITE_DEST_MEMORY, &label, EVENT_WRITE_SOURCE_IMMEDIATE_64,
	                            0x100000001ull, CACHE_ACTION_NONE, CACHE_POLICY_LRU);
	r.gfxc.trigger_end_of_pipe_interrupt(EOP_FLUSH_CB_DB_CACHES, CACHE_ACTION_NONE);
	r.gfxc.copy_data(dst, src, 7, DMA_DATA_BLOCKING_ENABLE);
	r.gfxc.set_viewport_scissor(0, 1, 2, 30, 40, gnmx::WINDOW_OFFSET_DISABLE);
	// The text's zero terminator counts: "abcd" fills one word, little-endian 0x64636261, and the
	// terminator needs a second, which makes three words with the header.
	r.gfxc.push_marker("abcd");
	r.gfxc.pop_marker();
	std::vector<uint32_t> expected = {
	    0x00010010,
	    0x00020011, 0x3f800000,
	    0x00030012, 0, 1,
	    0x00030004, 1, 2,
	    0x00090003, 4, lo(&label), hi(&label), 2, 1, 1, 0, 0,
	    0x00090003, 4, 0, 0, 0, 0, 0, 0, 1,
	    0x00070002, lo(dst), hi(dst), lo(src), hi(src), 7, 1,
	    0x00070015, 0, 1, 2, 30, 40, 0,
	    0x00030005, 0x64636261, 0,
	    0x00010006,
	};
	EXPECT_EQ(expected, r.words());
	EXPECT_EQ(expected.size() * 4, r.gfxc.m_dcb.get_size_in_bytes());
}

TEST(GfxContext, embedded_data_lies_inside_the_buffer_on_its_alignment)
{
	Recorder r;
	r.gfxc.pop_marker();  // one word: the data must not start at word 2
	const uint32_t data[3] = {7, 8, 9};
	// With word 0 taken, a header at word 1 would put the data at byte 8. The first place that
	// works is word 4, byte 16, with the header at word 3 and NOPs in words 1 and 2.
	void* at = r.gfxc.embed_data(data, 3, gnmx::EMBEDDED_DATA_ALIGN_16);
	ASSERT_NE(nullptr, at);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(at) % 16);
	EXPECT_EQ(0, memcmp(at, data, sizeof(data)));
	// Single-word NOPs pad up to the embedding packet, whose body is the data.
	std::vector<uint32_t> w = r.words();
	const uint32_t* header = static_cast<const uint32_t*>(at) - 1;
	EXPECT_EQ(packet_header(OP_EMBED_DATA, 4), *header);
	for (const uint32_t* p = r.gfxc.m_dcb.m_beginptr + 1; p < header; ++p)
		EXPECT_EQ(packet_header(OP_NOP, 1), *p);
	EXPECT_EQ(r.gfxc.m_dcb.m_cmdptr, static_cast<uint32_t*>(at) + 3);
}

TEST(GfxContext, a_full_buffer_asks_its_callback_and_drops_what_does_not_fit)
{
	// Ten words are 40 bytes. The depth clear takes 8 and leaves 32, so the interrupt's 9 words,
	// 36 bytes, do not fit and the callback is asked.
	uint32_t dcb[10], ccb[1];
	gnmx::GfxContext gfxc;
	gfxc.init(nullptr, 16, dcb, sizeof(dcb), ccb, sizeof(ccb));
	struct Asked {
		uint32_t words = 0;
		uint32_t free_bytes = 0;
		unsigned calls = 0;
	} asked;
	gfxc.set_buffer_full_callback(
	    [](gnmx::CommandBuffer* cb, uint32_t words, void* user) {
		    Asked& a = *static_cast<Asked*>(user);
		    a.words = words;
		    a.free_bytes = cb->get_free_bytes();
		    ++a.calls;
		    // False means no room was made, so the packet is dropped and the size stays at 8
		    // bytes.
		    return false;
	    },
	    &asked);
	gfxc.set_depth_clear_value(0.5f);
	gfxc.trigger_end_of_pipe_interrupt(EOP_FLUSH_CB_DB_CACHES, CACHE_ACTION_NONE);
	EXPECT_EQ(1u, asked.calls);
	EXPECT_EQ(9u, asked.words);
	EXPECT_EQ(32u, asked.free_bytes);
	EXPECT_EQ(8u, gfxc.m_dcb.get_size_in_bytes());
	// What still fits goes in.
	gfxc.init_default_hardware_state();
	EXPECT_EQ(12u, gfxc.m_dcb.get_size_in_bytes());
	EXPECT_EQ(nullptr, gfxc.embed_data(nullptr, 100, gnmx::EMBEDDED_DATA_ALIGN_4));
}

TEST(GfxContext, toolkit_clears_carry_their_targets)
{
	Recorder r;
	RenderTarget rt;
	rt.init(4, 2, 1, DATA_FORMAT_B8G8R8A8_UNORM, TILE_MODE_THIN_1D_THIN, NUM_SAMPLES_1, NUM_FRAGMENTS_1, nullptr, nullptr);
	const float color[4] = {1.0f, 0.5f, 0.25f, 0.0f};
	gnmx::toolkit::surface_util::clear_render_target(r.gfxc, &rt, color);
	std::vector<uint32_t> w = r.words();
	ASSERT_EQ(5u + words_of<RenderTarget>(), w.size());
	EXPECT_EQ(packet_header(OP_CLEAR_RENDER_TARGET, static_cast<uint32_t>(w.size())), w[0]);
	// The four colour floats follow the header, so w[2] is green, 0.5f. The target's own bytes
	// start at w[5].
	EXPECT_EQ(0x3f000000u, w[2]);
	EXPECT_EQ(0, memcmp(&w[5], &rt, sizeof(rt)));
}

TEST(PacketReader, walks_packets_and_stops_at_a_wrong_length)
{
	const uint32_t good[] = {packet_header(OP_NOP, 2), 0xdead, packet_header(OP_POP_MARKER, 1)};
	PacketReader a(good, sizeof(good));
	EXPECT_EQ(&good[0], a.next());
	EXPECT_EQ(&good[2], a.next());
	EXPECT_EQ(nullptr, a.next());
	EXPECT_FALSE(a.corrupt());

	// The second header is 0 and so has length 0; a reader that accepted it would never move on.
	const uint32_t zero[] = {packet_header(OP_NOP, 1), 0};
	PacketReader b(zero, sizeof(zero));
	EXPECT_NE(nullptr, b.next());
	EXPECT_EQ(nullptr, b.next());
	EXPECT_TRUE(b.corrupt());

	// This header claims three words where only two exist, so not even the first packet is
	// returned.
	const uint32_t past[] = {packet_header(OP_NOP, 3), 0};
	PacketReader c(past, sizeof(past));
	EXPECT_EQ(nullptr, c.next());
	EXPECT_TRUE(c.corrupt());
}

TEST(GfxContext, draw_commands_are_recorded_as_documented_packets)
{
	Recorder r;
	alignas(4) static const uint32_t code[8] = {0x07230203u};
	gnmx::ShaderHeader vs{SHADER_STAGE_VS, sizeof(code), 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
	// The copy must be taken before vs is patched, or it would carry the program's address too.
	gnmx::ShaderHeader unpatched = vs;
	vs.patch_shader_gpu_address(code);
	Buffer cb;
	cb.init_as_constant_buffer(code, 32);
	uint16_t indices[3] = {0, 1, 2};
	r.gfxc.set_vs_shader(&vs, 0, nullptr);
	r.gfxc.set_ps_shader(&unpatched);
	r.gfxc.set_constant_buffers(SHADER_STAGE_PS, 3, 1, &cb);
	// The expected word has the enable flag in bit 0, the source factor 4 from bit 1 and the
	// destination factor 5 from bit 5: 1 + 8 + 160 = 169. BLEND_FUNC_ADD adds no bits.
	r.gfxc.set_blend_control(2, BlendControl::make(true, BLEND_SRC_ALPHA, BLEND_FUNC_ADD, BLEND_ONE_MINUS_SRC_ALPHA));
	r.gfxc.set_index_buffer(indices);
	r.gfxc.draw_index_offset(7, 3);
	r.gfxc.dispatch(1, 2, 3);
	uint32_t cb_words[4];
	memcpy(cb_words, &cb, 16);
	std::vector<uint32_t> want = {
	    packet_header(OP_SET_SHADER, 5), SHADER_STAGE_VS, lo(code), hi(code), sizeof(code),
	    // A header that was never patched binds no program.
	    packet_header(OP_SET_SHADER, 5), SHADER_STAGE_PS, 0, 0, 0,
	    packet_header(OP_SET_CONSTANT_BUFFERS, 8), SHADER_STAGE_PS, 3, 1, cb_words[0], cb_words[1], cb_words[2],
	    cb_words[3],
	    packet_header(OP_SET_BLEND_CONTROL, 3), 2, 1u | (4u << 1) | (5u << 5),
	    packet_header(OP_SET_INDEX_BUFFER, 3), lo(indices), hi(indices),
	    packet_header(OP_DRAW_INDEX, 3), 7, 3,
	    packet_header(OP_DISPATCH, 4), 1, 2, 3,
	};
	EXPECT_EQ(want, r.words());
}

TEST(GfxContext, descriptor_lists_that_cannot_fit_one_packet_are_dropped)
{
	Recorder r;
	// At four words each, 16400 buffers need 65600 words, more than the 65535 that the header's
	// 16-bit length can hold.
	static Buffer buffers[16400];
	r.gfxc.set_vertex_buffers(SHADER_STAGE_VS, 0, 16400, buffers);
	// A count of 1 with no list behind it must record nothing either.
	r.gfxc.set_textures(SHADER_STAGE_PS, 0, 1, nullptr);
	EXPECT_TRUE(r.words().empty());
}
