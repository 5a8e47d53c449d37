/*
 * Drives RenderContext by hand and checks what its recording calls leave behind: entries in
 * commands() and packages in the render package stream. Tests record first, then find a package
 * through its command's offset and read it back with header_at and payload_at. State packages have
 * to be recorded between begin_state_command and end_state_command, and a mapped pointer is
 * written before it goes back through unmap. The pass tests fill a shader through PassSetup and
 * check the sort keys derived from it. The death tests pin the texts printed when a call breaks
 * these rules, and what is left unrecorded when the report returns.
 */
#include "engine/renderer/device/render_context.h"

#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_data.h"
#include "foundation/memory/memory_globals.h"
#include "tests/engine/renderer/device/render_context_test_support.h"
#include "tests/engine/support/golden_bytes.h"
#include "tests/engine/support/test_render_device.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstdio>
#include <unistd.h>

using namespace kelvaron;
using test::no_resource_set;

namespace {

using Header = RenderPackageStream::MessageHeader;
using test::TestRenderDevice;

// Takes a byte offset from the start of the stream, the same unit as Command::offset. The pointer
// looks straight into the stream's storage, so take it again after recording more: a resize can
// move that storage.
Header* header_at(RenderContext& rc, unsigned offset)
{
	return reinterpret_cast<Header*>(rc.render_package_stream().data() + offset);
}

// data_offset counts from the start of the package, not from the end of the header. A package at 0
// with a data_offset of 16 has its payload at byte 16.
const char* payload_at(RenderContext& rc, unsigned offset)
{
	return rc.render_package_stream().data() + offset + header_at(rc, offset)->data_offset;
}

class RenderContextTest : public testing::Test {
protected:
	RenderContextTest() : rc(memory_globals::default_allocator()), data(memory_globals::default_allocator())
	{
		buffer.size = 100;
		// Only the address of the array is stored, so the bytes can still be filled in below.
		buffer.buffer_data = &data;
		data.resize(100);
		// Each byte holds its own index, so a copy that is shifted or cut short no longer matches.
		for (unsigned i = 0; i < 100; ++i)
			data[i] = static_cast<char>(i);
	}
	RenderContext rc;
	Array<char> data;
	RawBuffer buffer;
};

// A shader whose passes take part in layer configuration 2.
struct PassSetup {
	// The shader is built over data, so data has to be declared before it. Passes added later are
	// still seen through context.shader. Do not copy a PassSetup: the copy's context would point
	// at the shader of the first one.
	PassSetup()
	    : data(memory_globals::default_allocator()), shader(memory_globals::default_allocator(), data),
	      lc(memory_globals::default_allocator())
	{
		// Selects slot 2 of the per-configuration arrays in a pass. add_pass writes the same slot,
		// so the two numbers have to change together.
		lc.layer_config_index = 2;
		context.shader = &shader;
	}
	// A key of 0 means that the pass has no layer in this configuration, and a mask of 0 means
	// that no flag is needed. The returned reference may not survive the next add_pass, which can
	// regrow the array.
	ShaderData::Pass& add_pass(uint64_t key, uint64_t mask, render_sorting::DepthSort depth_sort)
	{
		ShaderData::Pass& p = data.passes.extend();
		p.sort_keys[2] = key;
		p.shader_pass_branch_key[2] = mask;
		p.depth_sort[2] = depth_sort;
		return p;
	}
	ShaderData data;
	Shader shader;
	LayerConfiguration lc;
	ShaderTemplate::Context context;
};

// Uses EXPECT throughout, so one call reports every field that differs. Callers check the number
// of commands first, because the reference is formed before anything here can fail. The stream
// pointer rps is not compared.
void expect_command(const RenderContext::Command& c, uint64_t key, unsigned offset, unsigned size, unsigned flags)
{
	EXPECT_EQ(key, c.sort_key);
	EXPECT_EQ(offset, c.offset);
	EXPECT_EQ(size, c.size);
	EXPECT_EQ(flags, c.command_flags);
}

}  // namespace

TEST_F(RenderContextTest, a_state_command_covers_its_packages)
{
	// Fractions such as 0.25 and 0.75 are exact in binary, which fixes their bytes: 0.25 is
	// 0x3e800000 and appears below, low byte first, as 0000803e.
	RenderContext::Viewport viewports[2] = {{0, 0, 1, 1, 0, 1}, {0.5f, 0.25f, 0.5f, 0.75f, 0, 1}};
	rc.begin_state_command(0x0123);
	rc.set_viewports(2, viewports);
	rc.push_marker("opaque");
	// The packages recorded since the begin decide the size of the command, so it is settled here.
	rc.end_state_command();

	ASSERT_EQ(1u, rc.commands().size());
	// One command spans both packages: 72 bytes of viewports and 32 of marker make 104, and the
	// marker starts at 72.
	expect_command(rc.commands()[0], 0x0123, 0, 72 + 32, RenderContext::STATE_COMMAND);
	EXPECT_EQ(&rc.render_package_stream(), rc.commands()[0].rps);
	// The viewport package: {SET_VIEWPORTS, 72, 16}, {2, offset 8}, two 24-byte viewports.
	EXPECT_GOLDEN_BYTES("0c000000 48000000 10000000 ........ 02000000 08000000"
	                    "00000000 00000000 0000803f 0000803f 00000000 0000803f"
	                    "0000003f 0000803e 0000003f 0000403f 00000000 0000803f",
	                    rc.render_package_stream().data());
	const auto* marker = reinterpret_cast<const RenderContext::MarkerMessage*>(payload_at(rc, 72));
	EXPECT_EQ(RenderContext::MARKER, header_at(rc, 72)->type);
	EXPECT_EQ(32u, header_at(rc, 72)->size);
	EXPECT_EQ(RenderContext::MarkerMessage::PUSH, marker->operation);
	EXPECT_STREQ("opaque", marker->name);
}

// Records many kinds of state package in one command, then walks them in recording order. The
// switch checks the values, and the list of types at the end catches a package that never came,
// which the switch alone would let pass.
TEST_F(RenderContextTest, state_packages_carry_their_values)
{
	RenderTarget target(RenderResource::RENDER_TARGET);
	RenderContext::ScissorRect rect{1, 2, 3, 4};
	rc.begin_state_command(1);
	rc.set_render_target(3, &target, 1, 2);
	// No array index is passed for a depth stencil target; the message is expected to hold 0
	// there, with 4 and 5 as slice and mip level.
	rc.set_depth_stencil_target(&target, 4, 5);
	rc.set_scissor_rects(1, &rect);
	// Joining two enumerators with | gives an integer, so the result has to be converted back to
	// the flag type.
	rc.clear(RenderContext::ClearFlags(RenderContext::CLEAR_SURFACE | RenderContext::CLEAR_STENCIL));
	rc.invalidate_render_targets();
	rc.set_max_resolve_count(6);
	rc.pop_marker("opaque");
	rc.set_stream_out_target(0, &target, 0);
	rc.end_state_command();

	// The walk is bounded by the command's own offset and size, so a wrong size shows up as
	// missing or extra types.
	RenderPackageSubStream sub(rc.render_package_stream(), rc.commands()[0].offset, rc.commands()[0].size);
	std::vector<unsigned> types;
	Header* h;
	void* p;
	// Each call moves on to the next package and returns false at the end of the range.
	while (sub.get_message(&h, &p)) {
		types.push_back(h->type);
		switch (h->type) {
		case RenderContext::SET_RENDER_TARGET: {
			auto* m = static_cast<RenderContext::SetRenderTargetMessage*>(p);
			EXPECT_EQ(&target, m->target);
			EXPECT_EQ(3u, m->surface_info.array_index);
			EXPECT_EQ(1u, m->surface_info.slice);
			EXPECT_EQ(2u, m->surface_info.mip_level);
			EXPECT_EQ(40u, h->size);
			break;
		}
		case RenderContext::SET_DEPTH_STENCIL_TARGET: {
			auto* m = static_cast<RenderContext::SetDepthStencilTargetMessage*>(p);
			EXPECT_EQ(0u, m->surface_info.array_index);
			EXPECT_EQ(4u, m->surface_info.slice);
			EXPECT_EQ(5u, m->surface_info.mip_level);
			break;
		}
		case RenderContext::SET_SCISSOR_RECTS:
			// 16 bytes of header, 8 of count and offset, and 16 for one rectangle of four floats.
			EXPECT_EQ(16u + 8 + 16, h->size);
			EXPECT_EQ(1u, static_cast<RenderContext::SetScissorRectsMessage*>(p)->n_scissor_rects);
			// The rectangles follow the 8-byte message head. The height is the last float of the
			// rectangle, so reading it also checks the end of the layout.
			EXPECT_EQ(4.0f, reinterpret_cast<RenderContext::ScissorRect*>(static_cast<char*>(p) + 8)->height);
			break;
		case RenderContext::CLEAR:
			EXPECT_EQ(5u, static_cast<RenderContext::ClearMessage*>(p)->flags);
			break;
		case RenderContext::INVALIDATE_RENDER_TARGETS:
			// The call takes no argument, so its payload is a fixed word.
			EXPECT_EQ(0xBEEFF00Du, *static_cast<unsigned*>(p));
			break;
		case RenderContext::SET_MAX_RESOLVE_COUNT:
			EXPECT_EQ(6u, *static_cast<unsigned*>(p));
			break;
		case RenderContext::MARKER:
			EXPECT_EQ(RenderContext::MarkerMessage::POP, static_cast<RenderContext::MarkerMessage*>(p)->operation);
			break;
		}
	}
	// Compares order and number together. Eight recording calls were made between begin and end,
	// and seven packages are expected.
	EXPECT_EQ((std::vector<unsigned>{10, 11, 13, 14, 15, 17, 21}), types);
}

// Raw and constant buffer updates carry a copy of the bytes, while vertex and index updates carry
// only an address. Memory that is only pointed at has to stay alive and unchanged until the
// command has been executed.
TEST_F(RenderContextTest, resource_updates_copy_small_data_and_point_at_large_data)
{
	Array<char> vertices(memory_globals::default_allocator());
	vertices.resize(64);
	// Two vertices of 32 bytes fill the 64-byte array. The stream has to be tagged UPDATABLE, as
	// the update call reports other tags.
	VertexStream vs(geometry::UPDATABLE, 2, 32, &vertices);
	vs.render_resource_handle = 0x05000001;
	char index_bytes[12];
	IndexStream is;
	is.validity = geometry::UPDATABLE;
	is.stream_type = geometry::RAW;
	is.raw_data = index_bytes;
	is.indices = 6;
	is.format = IndexStream::INDEX16;
	float constants[3] = {1, 2, 3};
	ShaderConstantBuffer cb;
	cb.buffer = constants;
	cb.size = sizeof(constants);
	VertexDeclaration vd;
	TextureImage texture(memory_globals::default_allocator());
	// Only the addresses of these two bytes are compared; their contents are not read.
	unsigned char surface_a, surface_b;
	texture.surfaces.push_back(&surface_a);
	texture.surfaces.push_back(&surface_b);

	rc.update(&vs);
	rc.update(&is);
	rc.update(&vd);
	rc.update(&texture);
	rc.update(&buffer);
	rc.update(&cb);
	ShaderData shader_data(memory_globals::default_allocator());
	Shader shader(memory_globals::default_allocator(), shader_data);
	RenderTarget target(RenderResource::RENDER_TARGET);
	// Neither a shader nor a render target gives an update command: eight update calls lead to the
	// six commands asserted below.
	rc.update(&shader);
	rc.update(&target);

	struct Expected {
		unsigned type;
		// Counts the fixed record plus whatever is appended to it, without the header.
		unsigned payload;
	};
	// The second term of a sum is the appended part: two 8-byte surface pointers make 16, the raw
	// buffer brings its 100 bytes, and three floats make 12. The vertex and index records have no
	// such part because they point at their data.
	const Expected expected[] = {{RenderContext::UPDATE_VERTEX_BUFFER, 56},  {RenderContext::UPDATE_INDEX_BUFFER, 48},
	                             {RenderContext::UPDATE_VERTEX_DECLARATION, 332}, {RenderContext::UPDATE_TEXTURE, 48 + 16},
	                             {RenderContext::UPDATE_RAW_BUFFER, 40 + 100}, {RenderContext::UPDATE_CONSTANT_BUFFER, 32 + 12}};
	ASSERT_EQ(6u, rc.commands().size());
	for (unsigned i = 0; i < 6; ++i) {
		const RenderContext::Command& c = rc.commands()[i];
		Header* h = header_at(rc, c.offset);
		EXPECT_EQ(expected[i].type, h->type);
		EXPECT_EQ(expected[i].payload, h->size - h->data_offset);
		// Updates are recorded with the lowest possible key, which puts them ahead of draws once
		// the device sorts.
		EXPECT_EQ(0u, c.sort_key);
		EXPECT_EQ(unsigned(RenderContext::RESOURCE_UPDATE), c.command_flags);
		// The command covers its package and the fill after it.
		EXPECT_EQ((h->size + 3) / 4 * 4, c.size);
	}
	auto* vbu = reinterpret_cast<const RenderContext::VertexBufferUpdate*>(payload_at(rc, rc.commands()[0].offset));
	EXPECT_EQ(vertices.begin(), vbu->data);
	EXPECT_EQ(0x05000001u, vbu->vs.render_resource_handle);
	auto* ibu = reinterpret_cast<const RenderContext::IndexBufferUpdate*>(payload_at(rc, rc.commands()[1].offset));
	EXPECT_EQ(static_cast<void*>(index_bytes), ibu->data);
	auto* tu = reinterpret_cast<const RenderContext::TextureImageUpdate*>(payload_at(rc, rc.commands()[3].offset));
	EXPECT_EQ(2u, tu->n_surfaces);
	EXPECT_EQ(48u, tu->surface_offset);
	// The surface pointers stand behind the 48-byte record, so entry 1 is at 48 + 8 = 56 from the
	// start of the payload.
	EXPECT_EQ(&surface_b, RenderContext::surface(tu, 1));
	auto* rbu = reinterpret_cast<const RenderContext::RawBufferUpdate*>(payload_at(rc, rc.commands()[4].offset));
	// This data_offset counts from the start of the record, unlike the one in the header, which
	// counts from the start of the package.
	EXPECT_EQ(40u, rbu->data_offset);
	EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(rbu) + 40, data.begin(), 100));
	auto* cbu = reinterpret_cast<const RenderContext::ConstantBufferUpdate*>(payload_at(rc, rc.commands()[5].offset));
	EXPECT_EQ(32u, cbu->data_offset);
	EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(cbu) + 32, constants, 12));
}

// Both updates are recorded in contexts that come after the draws in the list, and one of them
// after everything else. Finding them at the front shows that the key decides before the context
// order does.
TEST_F(RenderContextTest, raw_buffer_updates_sort_before_any_other_command)
{
	TestRenderDevice device;
	RenderContext* draws = device.new_context();
	RenderContext* updates = device.new_context();
	draws->begin_state_command(1);
	draws->end_state_command();
	draws->generate_mips(&buffer, 2);
	updates->update_raw_buffer(&buffer);
	RenderContext* late = device.new_context();
	late->update_raw_buffer(&buffer);
	RenderContext* contexts[] = {draws, updates, late};
	device.dispatch(3, contexts);

	ASSERT_EQ(4u, device.frame().size());
	EXPECT_EQ(unsigned(RenderContext::RESOURCE_UPDATE), device.frame()[0].command_flags);
	// The two updates tie, so the position of their contexts in the dispatched array decides: 1
	// before 2.
	EXPECT_EQ(1u, device.frame()[0].context);
	EXPECT_EQ(2u, device.frame()[1].context);
	EXPECT_EQ(unsigned(RenderContext::STATE_COMMAND), device.frame()[2].command_flags);
	// Wrapped in a string so that the text is compared and not the address of the literal.
	EXPECT_EQ("GENERATE_MIPS", std::string(test::render_package_name(device.frame()[3].packages[0].type)));
	for (RenderContext* c : contexts)
		device.release_context(c);
}

// map_write records the package with room for the data and hands out the address of that room. The
// caller fills it directly in the stream, and unmap only closes the map.
TEST_F(RenderContextTest, a_mapped_raw_buffer_is_written_in_place)
{
	// With a null shader context there is one command, and it takes the key 7 as passed.
	char* p = static_cast<char*>(rc.map_write(&buffer, 7, nullptr, 0));
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(1u, rc.n_maps());
	// The data starts 16-aligned in the stream: a GPU binds buffers only there.
	EXPECT_EQ(payload_at(rc, 0) + 48, p);
	// The payload starts at 16 and the data 48 later, at 64, which is a multiple of 16.
	EXPECT_EQ(0u, (p - rc.render_package_stream().data()) % 16);
	// The bytes go into the stream itself, so this has to happen while the map is open. Growing
	// the stream during that time is reported, since the pointer could go stale.
	memcpy(p, data.begin(), 100);
	rc.unmap(p);
	EXPECT_EQ(0u, rc.n_maps());

	ASSERT_EQ(1u, rc.commands().size());
	// 16 of header, 48 up to the data and 100 of data make 164.
	expect_command(rc.commands()[0], 7, 0, 164, RenderContext::RESOURCE_UPDATE);
	auto* m = reinterpret_cast<const RenderContext::MapRawBufferUpdate*>(payload_at(rc, 0));
	EXPECT_EQ(RenderContext::MAP_UPDATE_RAW_BUFFER, header_at(rc, 0)->type);
	EXPECT_EQ(48u, m->data_offset);
	EXPECT_EQ(100u, m->rb.size);
}

// The room depends on the element count and size when map_write is called: 3 vertices of 20 bytes
// need 60, 5 indices need 20 as 32-bit values and 10 as 16-bit ones.
TEST_F(RenderContextTest, mapped_streams_get_room_for_all_their_data)
{
	// The stream has no source data, which is fine for a map because the caller supplies the
	// bytes.
	VertexStream vs(geometry::DYNAMIC, 3, 20, nullptr);
	IndexStream is;
	is.indices = 5;
	is.format = IndexStream::INDEX32;
	char* v = static_cast<char*>(rc.map_write(&vs, 1, nullptr, 0));
	// Read before the second map, because the next package begins at the current write head.
	unsigned second = rc.render_package_stream().write_head();
	char* i = static_cast<char*>(rc.map_write(&is, 2, nullptr, 0));
	auto payload_size = [&](unsigned offset) { return header_at(rc, offset)->size - header_at(rc, offset)->data_offset; };
	EXPECT_EQ(payload_at(rc, 0) + 56, v);
	EXPECT_EQ(56u + 60, payload_size(0));
	EXPECT_EQ(payload_at(rc, second) + 48, i);
	EXPECT_EQ(48u + 20, payload_size(second));
	is.format = IndexStream::INDEX16;
	EXPECT_EQ(2u, rc.n_maps());
	rc.unmap(v);
	rc.unmap(i);
	char* i16 = static_cast<char*>(rc.map_write(&is, 2, nullptr, 0));
	EXPECT_EQ(48u + 10, payload_size(rc.commands().back().offset));
	rc.unmap(i16);
}

// Fifteen is the largest number that raises no report; the sixteenth already does. The packages
// take about 2500 bytes together, so the stream of 10240 bytes does not have to grow while they
// are open.
TEST_F(RenderContextTest, fifteen_maps_may_be_open_at_once)
{
	std::vector<void*> maps;
	for (int i = 0; i < 15; ++i)
		maps.push_back(rc.map_write(&buffer, 0, nullptr, 0));
	EXPECT_EQ(15u, rc.n_maps());
	// Closed in the order they were opened, so maps need not be closed like a stack.
	for (void* p : maps)
		rc.unmap(p);
	EXPECT_EQ(0u, rc.n_maps());
}

TEST_F(RenderContextTest, copy_mips_and_injected_callbacks_record_one_command_each)
{
	RawBuffer other;
	buffer.render_resource_handle = 0x07000003;
	other.render_resource_handle = 0x07000004;
	// Six different values, so two swapped fields would show in the bytes below.
	RenderContext::Box box{1, 2, 3, 4, 5, 6};
	rc.copy(&buffer, &other, 10, nullptr);
	rc.copy(&buffer, &other, 11, &box);
	rc.generate_mips(&buffer, 12);
	int called = 0;
	// A lambda without captures converts to a plain function pointer, so its state travels through
	// the user pointer. What that points at has to live until the callback runs.
	rc.render_inject(&buffer, 13, [](void* user) { ++*static_cast<int*>(user); }, &called);

	ASSERT_EQ(4u, rc.commands().size());
	for (unsigned i = 0; i < 4; ++i) {
		EXPECT_EQ(10u + i, rc.commands()[i].sort_key);
		EXPECT_EQ(0u, rc.commands()[i].command_flags);
	}
	// Without a box its 24 bytes are zero and the last byte is 0. That byte, and not the zeros,
	// tells a full copy from one with a box.
	EXPECT_GOLDEN_BYTES("03000007 04000007 000000000000000000000000000000000000000000000000 00",
	                    payload_at(rc, rc.commands()[0].offset));
	EXPECT_GOLDEN_BYTES("03000007 04000007 010000000200000003000000040000000500000006000000 01",
	                    payload_at(rc, rc.commands()[1].offset));
	// Two handles take 8 bytes, the box 24 and the flag 1; these 33 are padded to 36.
	EXPECT_EQ(16u + 36, header_at(rc, rc.commands()[1].offset)->size);
	EXPECT_GOLDEN_BYTES("03000007", payload_at(rc, rc.commands()[2].offset));
	auto* cb = reinterpret_cast<const RenderContext::CallbackMessage*>(payload_at(rc, rc.commands()[3].offset));
	// Recording only stores the function. The test calls it itself, and a count of exactly 1 shows
	// that it had not run before.
	cb->callback_function(cb->user_data);
	EXPECT_EQ(1, called);
}

// reset drops the commands, the write head and the shader context. It keeps the stream's storage
// and the layer configuration, so a reused context need not grow again, but its shader context has
// to be set anew.
TEST_F(RenderContextTest, reset_keeps_the_capacity_and_the_set_up)
{
	LayerConfiguration lc(memory_globals::default_allocator());
	// The configuration is kept by address, so it has to outlive its use by the context.
	rc.setup(lc, no_resource_set());
	rc.set_shader_context(3);
	EXPECT_EQ(3u, rc.shader_context());
	// Each update holds at least 140 bytes of payload, so 200 of them pass 28000 bytes and force
	// the stream to grow.
	for (int i = 0; i < 200; ++i)
		rc.update_raw_buffer(&buffer);
	unsigned capacity = rc.render_package_stream().size();
	EXPECT_GT(capacity, 10240u);
	rc.reset();
	EXPECT_EQ(0u, rc.commands().size());
	EXPECT_EQ(0u, rc.render_package_stream().write_head());
	EXPECT_EQ(capacity, rc.render_package_stream().size());
	EXPECT_EQ(&lc, rc.layer_config());
	EXPECT_EXIT(rc.shader_context(), testing::ExitedWithCode(1),
	            "Assertion failed: _shader_context != UNITIALIZED_CONTEXT\n\n");
}

// append copies the packages and commands of the other context, moves the offsets by the old write
// head and points rps at this stream. The other context keeps its own commands.
TEST_F(RenderContextTest, append_moves_commands_onto_this_stream)
{
	RenderContext other(memory_globals::default_allocator());
	// Something is recorded first so that base is not 0; otherwise a forgotten shift of the
	// offsets would go unnoticed.
	rc.update_raw_buffer(&buffer);
	unsigned base = rc.render_package_stream().write_head();
	other.generate_mips(&buffer, 4);
	other.begin_state_command(5);
	other.clear(RenderContext::CLEAR_DEPTH);
	other.end_state_command();
	rc.append(&other);

	ASSERT_EQ(3u, rc.commands().size());
	expect_command(rc.commands()[1], 4, base, other.commands()[0].size, 0);
	expect_command(rc.commands()[2], 5, base + other.commands()[1].offset, other.commands()[1].size,
	               RenderContext::STATE_COMMAND);
	EXPECT_EQ(&rc.render_package_stream(), rc.commands()[2].rps);
	EXPECT_EQ(RenderContext::CLEAR, header_at(rc, rc.commands()[2].offset)->type);
	EXPECT_EQ(2u, other.commands().size());
}

TEST(RenderContextPasses, each_pass_of_the_configuration_adds_a_command)
{
	PassSetup s;
	s.add_pass(1ull << 55, 0, render_sorting::FRONT_BACK);
	s.add_pass(0, 0, render_sorting::FRONT_BACK);        // no layer in this configuration
	s.add_pass(2ull << 55, 0x4, render_sorting::FRONT_BACK);  // its flag is off
	s.add_pass(3ull << 55, 0x3, render_sorting::FRONT_BACK);
	RenderContext rc(memory_globals::default_allocator());
	rc.setup(s.lc, no_resource_set());
	// The flags are 0x2. A mask of 0 passes, 0x4 & 0x2 is 0 and drops its pass, and 0x3 & 0x2 is 2
	// and keeps it.
	EXPECT_TRUE(rc.commands_from_shader_context(s.context, 0x100000, 0x2, 64, 96, 0));
	ASSERT_EQ(2u, rc.commands().size());
	// The key passed in is combined with that of the pass, while offset and size go through
	// unchanged, so both commands refer to the same bytes.
	expect_command(rc.commands()[0], (1ull << 55) | 0x100000, 64, 96, 0);
	expect_command(rc.commands()[1], (3ull << 55) | 0x100000, 64, 96, 0);

	// A flag set that meets no mask leaves only the unmasked pass.
	rc.reset();
	EXPECT_TRUE(rc.commands_from_shader_context(s.context, 0, 0x8, 0, 16, RenderContext::RESOURCE_UPDATE));
	ASSERT_EQ(1u, rc.commands().size());
	EXPECT_EQ(unsigned(RenderContext::RESOURCE_UPDATE), rc.commands()[0].command_flags);

	PassSetup none;
	none.add_pass(0, 0, render_sorting::FRONT_BACK);
	rc.reset();
	// The result is false when no pass produced a command. The context still holds the
	// configuration of s, which works here because both setups use index 2.
	EXPECT_FALSE(rc.commands_from_shader_context(none.context, 0, 0, 0, 16, 0));
	EXPECT_EQ(0u, rc.commands().size());
}

TEST(RenderContextPasses, the_depth_enters_the_key_as_the_layer_sorts)
{
	struct Case {
		render_sorting::DepthSort mode;
		float depth;
		// The expected 16-bit depth value before it is moved to its place in the key.
		uint64_t field;
	};
	// The values fit depth times 65536, cut to a whole number and held between 0 and 65535: 0.25
	// gives 16384, and back to front gives 65535 - 16384 = 49151. Without the limit 1.5 would give
	// 98304, whose low 16 bits are 32768, the same as a depth of 0.5.
	const Case cases[] = {{render_sorting::FRONT_BACK, 0.25f, 16384},  {render_sorting::BACK_FRONT, 0.25f, 49151},
	                      {render_sorting::EXPLICIT, 0.25f, 0},        {render_sorting::FRONT_BACK, 1.0f, 0xFFFF},
	                      {render_sorting::FRONT_BACK, 0.0f, 0},       {render_sorting::BACK_FRONT, 0.0f, 0xFFFF},
	                      // Depths of 1 and more saturate instead of wrapping into the near range.
	                      {render_sorting::FRONT_BACK, 1.5f, 0xFFFF},  {render_sorting::BACK_FRONT, 1.5f, 0},
	                      {render_sorting::FRONT_BACK, -1.0f, 0},      {render_sorting::FRONT_BACK, 1e30f, 0xFFFF},
	                      {render_sorting::FRONT_BACK, std::nanf(""), 0},
	                      {render_sorting::FRONT_BACK, 0.99999f, 65535}};
	for (const Case& c : cases) {
		PassSetup s;
		s.add_pass(1ull << 55, 0, c.mode);
		RenderContext rc(memory_globals::default_allocator());
		rc.setup(s.lc, no_resource_set());
		ASSERT_TRUE(rc.commands_from_shader_context(s.context, 0, 0, 0, 16, c.depth, 0));
		// The depth occupies bits 3 to 18, leaving the lowest three bits free and staying far
		// below the layer at bit 55.
		EXPECT_EQ((1ull << 55) | (c.field << 3), rc.commands()[0].sort_key) << c.mode << " " << c.depth;
	}
}

TEST(RenderContextPasses, a_mapped_write_with_a_shader_context_gets_a_command_per_pass)
{
	PassSetup s;
	s.add_pass(1ull << 55, 0, render_sorting::FRONT_BACK);
	s.add_pass(2ull << 55, 0, render_sorting::FRONT_BACK);
	RenderContext rc(memory_globals::default_allocator());
	rc.setup(s.lc, no_resource_set());
	RawBuffer rb;
	rb.size = 8;
	// The data is in the stream once and both commands cover it, so a single write through p
	// serves every pass.
	void* p = rc.map_write(&rb, 9, &s.context, 0);
	rc.unmap(p);
	ASSERT_EQ(2u, rc.commands().size());
	// The header, the record with its data 16-aligned at 48, and 8 bytes.
	expect_command(rc.commands()[0], (1ull << 55) | 9, 0, 72, RenderContext::RESOURCE_UPDATE);
	expect_command(rc.commands()[1], (2ull << 55) | 9, 0, 72, RenderContext::RESOURCE_UPDATE);
}

// EXPECT_EXIT runs its statement in a child process, so the failing calls leave rc and rb in this
// process as they were and the next check can use them again. The expected texts are regular
// expressions, hence the escaped brackets.
TEST(RenderContextDeathTest, misuse_is_reported_with_the_exact_text)
{
	RenderContext rc(memory_globals::default_allocator());
	RenderContext::Viewport v{};
	EXPECT_EXIT(rc.set_viewports(1, &v), testing::ExitedWithCode(1), "Assertion failed: _state_command_scope\n\n\n");
	EXPECT_EXIT(rc.end_state_command(), testing::ExitedWithCode(1), "Assertion failed: _state_command_scope\n\n\n");

	VertexStream vs(geometry::STATIC, 1, 4, nullptr);
	EXPECT_EXIT(rc.update_vertex_stream(&vs), testing::ExitedWithCode(1),
	            "Assertion failed: vs->validity == geometry::UPDATABLE\n\n"
	            "Only supported for VertexStreams tagged as UPDATABLE");
	IndexStream is;
	is.validity = geometry::DYNAMIC;
	EXPECT_EXIT(rc.update_index_stream(&is), testing::ExitedWithCode(1),
	            "Assertion failed: is->validity == geometry::UPDATABLE\n\n"
	            "Only supported for IndexStreams tagged as UPDATABLE");

	VertexDeclaration vd;
	// A vertex declaration cannot be mapped, so no pointer comes about and that is what gets
	// reported.
	EXPECT_EXIT(rc.map_write(&vd, 0, nullptr, 0), testing::ExitedWithCode(1), "Assertion failed: ptr\n\n\n");

	int x = 0;
	EXPECT_EXIT(rc.unmap(&x), testing::ExitedWithCode(1),
	            "Assertion failed: found\n\n\\[RenderContext\\] Unknown pointer passed as argument to unmap");

	RawBuffer rb;
	rb.size = 4;
	// The sixteenth call is the one that ends the process. The buffer is tiny, so a resize cannot
	// be what ends it.
	auto sixteen = [&] {
		for (int i = 0; i < 16; ++i)
			rc.map_write(&rb, 0, nullptr, 0);
	};
	EXPECT_EXIT(sixteen(), testing::ExitedWithCode(1),
	            "Assertion failed: _n_maps < MAX_MAP_SLOTS\n\n\\[RenderContext\\] Too many mapped addresses.");

	auto grow_while_mapped = [&] {
		rc.map_write(&rb, 0, nullptr, 0);
		// 20000 bytes do not fit the first stream of 10240, so the update has to grow it while the
		// map is still open.
		rb.size = 20000;
		rc.update_raw_buffer(&rb);
	};
	EXPECT_EXIT(grow_while_mapped(), testing::ExitedWithCode(1),
	            "Assertion failed: \\(\\(RenderContext\\*\\)user\\)->_n_maps == 0\n\n"
	            "\\[RenderContext\\] An RPS resize occured while resource memory still being mapped.");
}

// Each returning report gives a console two seconds: one process for all.
TEST(RenderContextDeathTest, slow_after_a_returning_report_nothing_bad_is_recorded)
{
	// Runs in the child process, where a failed EXPECT would not reach the parent. The results are
	// therefore collected as flags and printed to stderr, which EXPECT_EXIT matches.
	auto check = [] {
		test::ScopedReturningReports reports;
		RenderContext rc(memory_globals::default_allocator());
		RawBuffer rb;
		rb.size = 4;
		// The sixteenth map is reported and still kept; a seventeenth has no slot.
		for (int i = 0; i < 16; ++i)
			rc.map_write(&rb, 0, nullptr, 0);
		// Noted after the sixteenth map, to show that the refused one moves nothing in the stream.
		unsigned head = rc.render_package_stream().write_head();
		void* seventeenth = rc.map_write(&rb, 0, nullptr, 0);
		bool refused = seventeenth == nullptr && rc.n_maps() == 16 && rc.commands().size() == 16 &&
		               rc.render_package_stream().write_head() == head;
		// An address that was never mapped closes nothing.
		int x = 0;
		rc.unmap(&x);
		bool kept = rc.n_maps() == 16;
		// A static stream is never updated.
		RenderContext other(memory_globals::default_allocator());
		VertexStream vs(geometry::STATIC, 1, 4, nullptr);
		other.update_vertex_stream(&vs);
		bool not_updated = other.commands().size() == 0 && other.render_package_stream().write_head() == 0;
		// An end without a begin has no command to size: not on an empty
		// context, nor the last command when that is of another kind.
		RenderContext unmatched(memory_globals::default_allocator());
		unmatched.end_state_command();
		bool nothing_to_end = unmatched.commands().size() == 0;
		unmatched.unmap(unmatched.map_write(&rb, 0, nullptr, 0));
		// Taken as a copy, since a reference would follow any change that the unmatched end makes
		// to the command.
		const RenderContext::Command update = unmatched.commands()[0];
		unmatched.end_state_command();
		nothing_to_end = nothing_to_end && unmatched.commands().size() == 1 &&
		                 unmatched.commands()[0].size == update.size &&
		                 unmatched.commands()[0].command_flags == RenderContext::RESOURCE_UPDATE;
		// An alignment of 0 is taken as 1.
		RenderPackageStream stream(memory_globals::default_allocator(), 64);
		void* p;
		stream.alloc_message(1, &p, 3, 0, 0);
		// 3 bytes behind a 16-byte header end at 19, and the write head moves on to the next
		// multiple of 4, which is 20.
		bool aligned_as_one = reinterpret_cast<Header*>(stream.data())->data_offset == 16 && stream.write_head() == 20;
		// Printed before the last step, because that step is expected to end the process.
		fprintf(stderr, "refused=%d kept=%d not_updated=%d nothing_to_end=%d aligned_as_one=%d\n", refused, kept,
		        not_updated, nothing_to_end, aligned_as_one);
		fflush(stderr);
		// A size past 32 bits ends the program even when reports return.
		stream.alloc_message(1, &p, 0xFFFFFFF0u, 0, 4);
		// Reached only if the call above returns; the exit code 0 then fails the test, which
		// expects 1.
		_exit(0);
	};
	EXPECT_EXIT(check(), testing::ExitedWithCode(1), "refused=1 kept=1 not_updated=1 nothing_to_end=1 aligned_as_one=1\n");
}
