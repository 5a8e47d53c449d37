/*
 * Follows a shader library from written bytes to bound GPU shaders: a record is serialised, read
 * into a ShaderLibrary, linked by patch_device_data() and turned into passes by
 * initialize_shader(). drawing_library() builds the valid record that the loading tests start
 * from, and the refusal tests spoil one thing in it at a time. The fixture's trace allocators
 * report blocks that are not given back, so shaders are deleted and libraries destroyed within
 * each test. Broken input must end the process with exit code 1 and a given message, so those
 * reads run as death tests.
 */
#include "application/rendering/shader_library.h"
#include "engine/renderer/render_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "platform/gnmx/shader.h"
#include "ps4/gnm_render_device/gnm_shader_io.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tools/datagen/shader_library_samples.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kelvaron;
using namespace datagen;

namespace shader_library_test {

// The sample library's shader with a texture and a sampler added to its pixel
// program: every kind of binding the checks look at.
ShaderLibraryRecord drawing_library()
{
	ShaderLibraryRecord lib = placed_color_library();
	// Goes to the end of the resource list, as the pixel program below and several refusal cases
	// refer to resources by index.
	lib.shaders[0].resources.push_back({id32("diffuse"), SHADER_TEXTURE, 0});
	lay_out(lib.shaders[0]);
	// The returned index of the new block is what the pixel program's sampler entry holds.
	uint32_t sampler = add_state_block(lib, sampler_state_block(1, 0));
	GnmProgramRecord& ps = lib.gnm[0].passes[0].programs[PROGRAM_PS];
	// The middle number is the texture's index in the shader's resource list, the last one the
	// slot it is bound to.
	ps.resources = {{id32("diffuse"), 2, 0}};
	ps.samplers = {{sampler, 0}};
	return lib;
}

class ShaderLibraryTest : public testing::Test {
protected:
	ShaderLibraryTest()
	    : onion("onion", memory_globals::default_allocator(), true),
	      garlic("garlic", memory_globals::default_allocator(), true)
	{
	}
	// Tests pass both allocators to ShaderLibrary, and `garlic` again to initialize_shader() and
	// delete_shader(), which must be given the same one.
	TraceAllocator onion;
	TraceAllocator garlic;
	test::RenderGlobals globals;
};

using ShaderLibraryDeathTest = ShaderLibraryTest;

}  // namespace shader_library_test

using namespace shader_library_test;

TEST(ShaderLibraryWriter, a_small_library_and_group_have_the_documented_bytes)
{
	ShaderLibraryRecord lib;
	lib.binaries.push_back(BlobRecord{0x1122334455667788ull, {0x03, 0x02, 0x23, 0x07}});
	// The header's second word is the size of its program, here the 4 bytes of the blob above. The
	// load checks refuse a header where the two differ.
	lib.headers.push_back(BlobRecord{0, shader_header(GPU_STAGE_PS, 4, 0)});
	// Numbers are written with the low byte first: version 53 is 0x35 and shows as 35000000, and
	// the hash comes out with its bytes reversed.
	EXPECT_EQ("35000000"  // version 53
	          "00000000"  // shaders
	          "00000000"  // templates
	          "01000000" "8877665544332211" "04000000" "03022307"  // binaries: hash, size, bytes
	          "01000000" "0000000000000000" "18000000"             // headers: one of 24 bytes
	          "01000000" "04000000" "00000000" "ffffffff" "ffffffff" "00000000"
	          "00000000"   // state blocks
	          "00000000",  // GPU records
	          hex(shader_library(lib)));
	EXPECT_EQ("35000000" "02000000" "0100000000000000" "0200000000000000", hex(shader_library_group({1, 2})));
	GnmShaderRecord one{{GnmPassRecord{}}};
	// With one pass the size is 4 + 12 + 4 = 20 bytes, then six programs of 88 bytes each: 548 in
	// all.
	Bytes record = gnm_shader_record(one);
	// passes, three state indices, six programs of {bytecode, four empty lists,
	// 64 unread inputs, an empty slot table}.
	ASSERT_EQ(4u + 12 + 4 + 6 * (4 + 16 + 64 + 4), record.size());
	// The first 40 bytes end after the first program's bytecode index and its four list counts. An
	// index of ffffffff means that nothing is bound.
	EXPECT_EQ("01000000" "ffffffff" "ffffffff" "ffffffff" "06000000" "ffffffff" "00000000" "00000000" "00000000"
	          "00000000",
	          hex(Bytes(record.begin(), record.begin() + 40)));
}

TEST_F(ShaderLibraryTest, a_library_loads_and_its_shaders_patch_their_headers_once)
{
	ShaderLibraryRecord record = drawing_library();
	{
		// The inner scope destroys the library, and with it its blobs, while the fixture's
		// allocators still exist.
		ShaderLibrary lib(onion, garlic);
		test::read_record(shader_library(record), lib);
		ASSERT_EQ(1u, lib.shaders().size());
		ASSERT_EQ(1u, lib.device_data().shaders.size());
		EXPECT_EQ(4u, lib.device_data().library.state_blocks.size());
		// The GPU takes a program's address in units of 256 bytes, so the low eight bits must be
		// zero.
		EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(lib.device_data().library.shader_binaries[0].data) % 256);
		EXPECT_EQ(nullptr, lib.shaders()[0].device_data);
		// Reading leaves device_data null. This call links each shader to its device record and
		// that record to the library, which is how initialize_shader() reaches the programs, so it
		// has to come first.
		lib.patch_device_data();
		ASSERT_EQ(&lib.device_data().shaders[0], lib.shaders()[0].device_data);
		EXPECT_EQ(&lib.device_data().library, lib.device_data().shaders[0].library);

		GNMShader first(garlic), second(garlic);
		gnm_resources::initialize_shader(&first, lib.shaders()[0], garlic);
		ASSERT_EQ(1u, first.passes.size());
		const GNMShaderPass& pass = first.passes[0];
		const GNMShaderLibrary& gpu = lib.device_data().library;
		auto* vs = static_cast<platform::gnmx::ShaderHeader*>(pass.vs_shader());
		ASSERT_NE(nullptr, vs);
		// The header was written without a program address; after initialisation it points at the
		// binary in the library's own memory.
		EXPECT_EQ(gpu.shader_binaries[0].data, vs->code());
		EXPECT_EQ(gpu.shader_binaries[0].hash, pass.shader_hash[GNMShaderPassData::VS]);
		EXPECT_EQ(IdString32("placed"), pass.shader_name[GNMShaderPassData::VS]);
		EXPECT_NE(nullptr, pass.ps_shader());
		EXPECT_EQ(nullptr, pass.cs_shader());
		EXPECT_EQ(0u, pass.shader_hash[GNMShaderPassData::CS]);
		EXPECT_EQ(IdString32(0u), pass.shader_name[GNMShaderPassData::CS]);
		// The pass points into the library's state blocks and holds no copies, so the library must
		// outlive the shaders made from it.
		EXPECT_EQ(&gpu.state_blocks[0], pass.rasterizer_states);
		EXPECT_EQ(&gpu.state_blocks[2], pass.blend_states);
		ASSERT_NE(nullptr, pass.fetch_shader);
		EXPECT_EQ(1u, static_cast<uint32_t*>(pass.fetch_shader)[0]);

		// A second shader over the same library finds the header patched and
		// leaves it as it is.
		vs->m_reserved = 0xABCD;
		gnm_resources::initialize_shader(&second, lib.shaders()[0], garlic);
		EXPECT_EQ(vs, second.passes[0].vs_shader());
		// The marker survives only if the second initialisation does not write the header again.
		// Both shaders share that one header.
		EXPECT_EQ(0xABCDu, vs->m_reserved);
		gnm_resources::delete_shader(&first, garlic);
		gnm_resources::delete_shader(&second, garlic);
	}
	// Every blob and fetch shader went back (the trace allocators report otherwise).
}

TEST_F(ShaderLibraryTest, a_pass_without_programs_or_states_has_nothing_bound)
{
	ShaderLibraryRecord record = drawing_library();
	// The empty record still counts as one pass with six programs, so it gets through the load
	// checks; only its indices and lists name nothing.
	record.gnm[0].passes[0] = GnmPassRecord{};
	ShaderLibrary lib(onion, garlic);
	test::read_record(shader_library(record), lib);
	lib.patch_device_data();
	GNMShader shader(garlic);
	gnm_resources::initialize_shader(&shader, lib.shaders()[0], garlic);
	ASSERT_EQ(1u, shader.passes.size());
	const GNMShaderPass& pass = shader.passes[0];
	EXPECT_EQ(nullptr, pass.rasterizer_states);
	EXPECT_EQ(nullptr, pass.depth_stencil_states);
	EXPECT_EQ(nullptr, pass.blend_states);
	for (void* s : pass.shaders)
		EXPECT_EQ(nullptr, s);
	// With no vertex program there is nothing to fetch inputs for, and no fetch shader is made.
	EXPECT_EQ(nullptr, pass.fetch_shader);
	gnm_resources::delete_shader(&shader, garlic);
}

TEST_F(ShaderLibraryTest, blobs_read_again_keep_memory_of_their_size_and_give_back_the_rest)
{
	Vector<GNMBlob> blobs(onion);
	auto read = [&](const std::vector<Bytes>& contents) {
		ShaderLibraryRecord r;
		for (const Bytes& b : contents)
			r.state_blocks.push_back(BlobRecord{7, b});
		// A whole library is written and its front cut off, so the blobs are read in the format
		// the real writer gives them.
		Bytes all = shader_library(r);
		// Past the version, the shader and template counts, and the two empty blob lists.
		Bytes tail(all.begin() + 20, all.end());
		Allocator& a = memory_globals::default_allocator();
		SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(tail.data(), static_cast<unsigned>(tail.size())), a);
		InputArchive archive(buffer);
		serialize_blobs(archive, blobs, onion, 4);
	};
	read({Bytes(16, 1), Bytes(32, 2)});
	char* kept = blobs[0].data;
	// Blob 0 stays at 16 bytes and must keep its block while its contents change from 1 to 3. Blob
	// 1 shrinks from 32 bytes to 8, and a third is added.
	read({Bytes(16, 3), Bytes(8, 4), Bytes(4, 5)});
	EXPECT_EQ(kept, blobs[0].data);
	EXPECT_EQ(3, blobs[0].data[0]);
	EXPECT_EQ(8u, blobs[1].size);
	// The list drops from three blobs to one and the one left grows from 16 bytes to 64, so all
	// three earlier blocks have to go back.
	read({Bytes(64, 6)});
	EXPECT_EQ(1u, blobs.size());
	EXPECT_EQ(64u, blobs[0].size);
	free_blobs(blobs, onion);
	// The trace allocator reports any block the re-reads lost.
}

TEST_F(ShaderLibraryDeathTest, libraries_and_groups_of_other_versions_are_refused)
{
	// The versions just below and just above 53, so that the check is for equality and not for a
	// minimum.
	for (uint32_t version : {52u, 54u}) {
		ShaderLibraryRecord record = drawing_library();
		record.version = version;
		Bytes bytes = shader_library(record);
		// The statement runs in a child process, so the exit does not end the test run and the
		// parent's allocators are left untouched.
		EXPECT_EXIT(
		    {
			    ShaderLibrary lib(onion, garlic);
			    test::read_record(bytes, lib);
		    },
		    testing::ExitedWithCode(1), "expected resource version 53, but found " + std::to_string(version));
		Bytes group = shader_library_group({1}, version);
		EXPECT_EXIT(
		    {
			    ShaderLibraryGroup g(onion);
			    test::read_record(group, g);
		    },
		    testing::ExitedWithCode(1), "expected resource version 53, but found " + std::to_string(version));
	}
}

TEST_F(ShaderLibraryDeathTest, slow_gpu_data_that_does_not_hold_is_refused_at_load)
{
	struct Case {
		std::function<void(ShaderLibraryRecord&)> edit;
		// googletest matches this text as a regular expression, so a message with brackets or a
		// plus sign would need escaping.
		const char* problem;
	};
	// The numbers fit drawing_library(). Its binaries are 0 for the vertex program and 1 for the
	// pixel program, so bytecode 2 is past the end and 0 in the pixel program is of the wrong
	// stage. Resource 2 is the texture and 3 is past the list, so neither can be a constant
	// buffer. State block 0 is the rasterizer's, so a blend index of 0 is in range but of the
	// wrong kind.
	const Case cases[] = {
	    {[](ShaderLibraryRecord& l) { l.headers.pop_back(); }, "headers and binaries differ in number"},
	    {[](ShaderLibraryRecord& l) { l.headers[0].bytes.resize(20); }, "a shader header of the wrong size"},
	    {[](ShaderLibraryRecord& l) { l.headers[0].bytes[12] = 0; }, "a shader header that names a program address"},
	    {[](ShaderLibraryRecord& l) { l.headers[0].bytes[0] = 7; }, "a shader header of an unknown stage"},
	    {[](ShaderLibraryRecord& l) { l.headers[0].bytes[4] += 4; }, "a shader header whose size is not its binary's"},
	    {[](ShaderLibraryRecord& l) { l.headers[0].bytes[8] = 17; }, "a shader header with more than 16 vertex inputs"},
	    {[](ShaderLibraryRecord& l) { l.gnm.clear(); }, "GPU records and shaders differ in number"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes.push_back({}); }, "a GPU record whose passes are not the shader's"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].programs.pop_back(); }, "a pass without exactly six programs"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].blend = 0; },
	     "a state block index past the library or of another kind"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].rasterizer = 99; },
	     "a state block index past the library or of another kind"},
	    // The flag bytes are read as bools when the blocks are bound.
	    {[](ShaderLibraryRecord& l) { l.state_blocks[2].bytes[84] = 80; },
	     "a blend state block whose independent blend switch is neither 0 nor 1"},
	    {[](ShaderLibraryRecord& l) { l.state_blocks[0].bytes[29] = 2; },
	     "a rasterizer state block whose polygon offset switch is neither 0 nor 1"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].programs[PROGRAM_VS].bytecode = 2; },
	     "a program past the library's binaries"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].programs[PROGRAM_PS].bytecode = 0; },
	     "a program of another stage"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].programs[PROGRAM_VS].cbuffers[0][0] = 2; },
	     "a constant buffer binding that names no constant buffer of the shader"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].programs[PROGRAM_VS].cbuffers[0][0] = 3; },
	     "a constant buffer binding that names no constant buffer of the shader"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].programs[PROGRAM_VS].cbuffers[0][2] = 16; },
	     "a constant buffer bound past slot 15"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].programs[PROGRAM_PS].resources[0][1] = 0; },
	     "a resource binding that names no texture or buffer of the shader"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].programs[PROGRAM_PS].uavs = {{0, 2, 0}}; },
	     "a read-write binding that names no read-write buffer of the shader"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].programs[PROGRAM_PS].samplers[0][0] = 0; },
	     "a sampler that is no sampler state block"},
	    {[](ShaderLibraryRecord& l) { l.gnm[0].passes[0].programs[PROGRAM_VS].semantic_indirection[63] = 16; },
	     "a vertex input past slot 15"},
	};
	for (const Case& c : cases) {
		// A fresh record for each case keeps the edits from adding up, so the message expected
		// belongs to this edit alone.
		ShaderLibraryRecord record = drawing_library();
		c.edit(record);
		Bytes bytes = shader_library(record);
		EXPECT_EXIT(
		    {
			    ShaderLibrary lib(onion, garlic);
			    test::read_record(bytes, lib);
		    },
		    testing::ExitedWithCode(1), std::string("The shader library has broken GPU data: ") + c.problem)
		    << c.problem;
	}
}
