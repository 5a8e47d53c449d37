#include "foundation/utility/vector_language.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/utility/vector_language_emit.h"
#include "foundation/utility/vector_language_interpreter.h"
#include "tests/foundation/utility/vector_registers.h"
#include "tools/vmasm/vector_assembler.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron;
using namespace vector_test;
using kelvaron::vmasm::vector_program;
namespace vl = kelvaron::vector_language;
namespace vli = kelvaron::vector_language_internal;

namespace {

struct alignas(16) ScratchBuffer {
	char bytes[16384 + 32];
};

// Every element receives 4 values of each OP_RND in turn, batch by batch, so the
// values show how the elements were cut into batches.
std::vector<unsigned> batches_seen(Registers& registers, unsigned n, unsigned channel_of_second_draw)
{
	std::vector<float> sequence = random_sequence(8 * size_t(n));
	std::vector<unsigned> batches;
	size_t first = 0;
	unsigned start = 0;
	while (start < n) {
		// The batch's first element got value `first` from the first draw; the second
		// draw of the same element is 4 * count values later.
		float second = registers.at(channel_of_second_draw, start).v[0];
		unsigned count = 0;
		for (unsigned c = 1; c <= n - start; ++c) {
			if (sequence[first + 4 * size_t(c)] == second) {
				count = c;
				break;
			}
		}
		if (count == 0)
			return batches;
		batches.push_back(count);
		first += 8 * size_t(count);
		start += count;
	}
	return batches;
}

TEST(VectorLanguage, BatchesOf128)
{
	vli::_static_random._state = 0;
	vmasm::VectorProgram program = vector_program("rnd r0; rnd r1; end");
	Registers registers(2, 300);
	ScratchBuffer scratch_memory;
	vl::Scratch scratch = {16384, scratch_memory.bytes};
	vl::run(reinterpret_cast<const char*>(program.code.data()), 2, 300, registers.channels(), scratch);
	EXPECT_EQ(batches_seen(registers, 300, 1), (std::vector<unsigned>{128, 128, 44}));
	// Element 128 starts the second batch: its first value is value 8 * 128 of the sequence.
	std::vector<float> sequence = random_sequence(8 * 128 + 1);
	EXPECT_EQ(registers.at(0, 128).v[0], sequence[8 * 128]);
	EXPECT_EQ(registers.at(0, 0).v[0], sequence[0]);
	vli::_static_random._state = 0;
}

TEST(VectorLanguage, MoreLocalRegistersMakeSmallerBatches)
{
	struct Row {
		unsigned num_locals;
		unsigned n;
		std::vector<unsigned> batches;
	};
	const Row rows[] = {
	    {8, 300, {128, 128, 44}}, {9, 300, {113, 113, 74}}, {16, 300, {64, 64, 64, 64, 44}},
	    {62, 40, {16, 16, 8}},    {1, 5, {5}},              {9, 113, {113}},
	};
	for (const Row& row : rows) {
		vli::_static_random._state = 0;
		// Two channels; the draws go through the last local register.
		unsigned last = 1 + row.num_locals;
		std::string text = "rnd r" + std::to_string(last) + "; copy r0, r" + std::to_string(last) + "; rnd r" +
		                   std::to_string(last) + "; copy r1, r" + std::to_string(last) + "; end";
		vmasm::VectorProgram program = vector_program(text);
		Registers registers(2, row.n);
		ScratchBuffer scratch_memory;
		vl::Scratch scratch = {16384, scratch_memory.bytes};
		vl::run(reinterpret_cast<const char*>(program.code.data()), 2 + row.num_locals, row.n, registers.channels(),
		        scratch);
		EXPECT_EQ(batches_seen(registers, row.n, 1), row.batches) << row.num_locals << " locals";
	}
	vli::_static_random._state = 0;
}

TEST(VectorLanguage, ChannelsAdvanceByTheirStrideAndLocalsStayInTheBuffer)
{
	// Channel 1 has a stride of 32: batches start at element i * 2 of its storage,
	// while inside a batch the interpreter steps 16 bytes.
	vmasm::VectorProgram program = vector_program("add r2, r0, (1, 1, 1, 1); copy r1, r2; end");
	Registers registers(2, 600);
	for (unsigned i = 0; i < 300; ++i)
		registers.at(0, i) = Element{{float(i), 0, 0, 0}};
	registers.stride[1] = 32;
	ScratchBuffer scratch_memory;
	vl::Scratch scratch = {16384, scratch_memory.bytes};
	vl::run(reinterpret_cast<const char*>(program.code.data()), 3, 300, registers.channels(), scratch);
	// Batch b (128 elements) of channel 1 starts at element 2 * 128 * b.
	EXPECT_EQ(registers.at(1, 0).v[0], 1.0f);
	EXPECT_EQ(registers.at(1, 127).v[0], 128.0f);
	EXPECT_EQ(registers.at(1, 256).v[0], 129.0f);
	EXPECT_EQ(registers.at(1, 512 + 43).v[0], 300.0f);
	// The local register is the first 128 elements of the buffer.
	Element local;
	memcpy(&local, scratch_memory.bytes + 16 * 43, 16);
	EXPECT_EQ(local.v[0], 300.0f);
}

TEST(VectorLanguage, NothingToRunTouchesNothing)
{
	Registers registers(1, 1);
	vl::Scratch misaligned = {0, reinterpret_cast<char*>(8)};
	vl::run(nullptr, 100, 0, registers.channels(), misaligned);
	EXPECT_TRUE(same_bits(registers.at(0, 0), Registers::sentinel()));
}

TEST(VectorLanguageDeathTest, RunPreconditions)
{
	vmasm::VectorProgram program = vector_program("copy r0, (1, 1, 1, 1); end");
	const char* code = reinterpret_cast<const char*>(program.code.data());
	Registers registers(2, 4);
	ScratchBuffer scratch_memory;
	vl::Scratch scratch = {16384, scratch_memory.bytes};
	vl::Scratch misaligned = {16384, scratch_memory.bytes + 8};
	vl::Scratch small = {16 * 3 - 1, scratch_memory.bytes};
	EXPECT_EXIT(vl::run(code, 65, 1, registers.channels(), scratch), testing::ExitedWithCode(1),
	            "Assertion failed: num_registers <= MAX_CHANNELS");
	EXPECT_EXIT(vl::run(code, 2, 1, registers.channels(), misaligned), testing::ExitedWithCode(1),
	            "Assertion failed: \\(scratch.data - \\(char \\*\\)nullptr\\) % 16 == 0");
	EXPECT_EXIT(vl::run(code, 5, 1, registers.channels(), small), testing::ExitedWithCode(1),
	            "Assertion failed: chunk_size > 0");
	// Fewer registers than channels is refused, not wrapped into billions of locals.
	EXPECT_EXIT(vl::run(code, 1, 1, registers.channels(), scratch), testing::ExitedWithCode(1),
	            "Assertion failed: num_registers >= channels.num_channels\n\nThe program has 1 registers, fewer than "
	            "the 2 channels it runs over");
}

TEST(VectorLanguage, ExactlyFittingBufferRunsOneElementAtATime)
{
	vmasm::VectorProgram program = vector_program("add r2, r0, (1, 1, 1, 1); copy r1, r2; end");
	Registers registers(2, 3);
	alignas(16) char buffer[16];
	vl::Scratch scratch = {16, buffer};
	vl::run(reinterpret_cast<const char*>(program.code.data()), 3, 3, registers.channels(), scratch);
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_EQ(registers.at(1, i).v[0], -776.0f);
}

std::vector<char> resource_bytes(const char* text)
{
	return vmasm::vector_resource(vector_program(text), 2, 4);
}

VectorLanguageResource& as_resource(std::vector<char>& bytes) { return *reinterpret_cast<VectorLanguageResource*>(bytes.data()); }

Element constant_at(std::vector<char>& bytes, unsigned offset)
{
	Element e;
	memcpy(&e, vl::bytecode(as_resource(bytes)) + offset, 16);
	return e;
}

TEST(VectorLanguage, PatchGlobals)
{
	std::vector<char> bytes = resource_bytes("add r0, r1, $time(1, 2, 3, 4); multiply r0, $dt, $time; copy r1, $dt; end");
	VectorLanguageResource& resource = as_resource(bytes);
	EXPECT_EQ(vl::bytecode(resource), bytes.data() + 16);
	ASSERT_EQ(resource.num_patch_globals, 4u);
	// time at 12 and 52, dt at 36 and 76 (bytes into the code).
	const unsigned time_offsets[] = {12, 52};
	const unsigned dt_offsets[] = {36, 76};
	std::vector<char> before = bytes;

	vl::patch_global(resource, IdString32("nothing"), Vector4{9, 9, 9, 9});
	EXPECT_EQ(bytes, before);

	const float nan_payload = [] {
		uint32_t u = 0x7FC12345u;
		float f;
		memcpy(&f, &u, 4);
		return f;
	}();
	vl::patch_global(resource, IdString32("time"), Vector4{0.5f, -0.0f, 7, nan_payload});
	for (unsigned offset : time_offsets) {
		Element e = constant_at(bytes, offset);
		EXPECT_EQ(bits(e.v[0]), bits(0.5f));
		EXPECT_EQ(bits(e.v[1]), 0x80000000u);
		EXPECT_EQ(bits(e.v[2]), bits(7.0f));
		EXPECT_EQ(bits(e.v[3]), 0x7FC12345u);
	}
	for (unsigned offset : dt_offsets)
		EXPECT_TRUE(same_bits(constant_at(bytes, offset), Element{{0, 0, 0, 0}}));
	// The last value written for a name wins; nothing outside the constants changes.
	vl::patch_global(resource, IdString32("dt"), Vector4{1, 1, 1, 1});
	vl::patch_global(resource, IdString32("dt"), Vector4{2, 2, 2, 2});
	for (unsigned offset : dt_offsets)
		EXPECT_TRUE(same_bits(constant_at(bytes, offset), Element{{2, 2, 2, 2}}));
	EXPECT_EQ(bytes.size(), before.size());
	EXPECT_EQ(memcmp(bytes.data() + 16 + 4 * 23, before.data() + 16 + 4 * 23, bytes.size() - 16 - 4 * 23), 0);
}

struct MergeCase {
	std::vector<uint32_t> pc;
	std::vector<std::vector<uint32_t>> pieces;
	bool end_after;
	std::vector<uint32_t> expected;
};

TEST(VectorLanguage, MergeAndEnd)
{
	const MergeCase cases[] = {
	    // A 12-byte program with its end merged into an empty array: 8 bytes.
	    {{}, {{34, 0, 35}}, false, {34, 0}},
	    // Two of them and an end: 20 bytes.
	    {{}, {{34, 0, 35}, {34, 1, 35}}, true, {34, 0, 34, 1, 35}},
	    {{}, {{30, 0, 1, 35}, {30, 1, 0, 35}}, true, {30, 0, 1, 30, 1, 0, 35}},
	    {{}, {{30, 0, 1}}, false, {30, 0, 1}},
	    // Merging into a program that ends keeps exactly one end, at the new end.
	    {{34, 2, 35}, {{30, 0, 1, 35}}, false, {34, 2, 30, 0, 1, 35}},
	    {{34, 2, 35}, {{30, 0, 1}}, false, {34, 2, 30, 0, 1, 35}},
	    {{34, 2}, {{30, 0, 1}}, false, {34, 2, 30, 0, 1}},
	    {{}, {{35}}, true, {35}},
	    // A last operand of 35 (register 35) is not an end word: it is kept.
	    {{}, {{30, 1, 35, 35}, {34, 35, 35}}, true, {30, 1, 35, 34, 35, 35}},
	    {{30, 1, 35}, {{34, 35, 35}}, false, {30, 1, 35, 34, 35}},
	};
	for (const MergeCase& c : cases) {
		Array<char> pc(memory_globals::default_allocator());
		pc.resize(4 * unsigned(c.pc.size()));
		if (!c.pc.empty())
			memcpy(pc.begin(), c.pc.data(), pc.size());
		for (const std::vector<uint32_t>& piece : c.pieces)
			vl::emit::merge(pc, reinterpret_cast<const char*>(piece.data()), 4 * unsigned(piece.size()));
		if (c.end_after)
			vl::emit::end(pc);
		ASSERT_EQ(pc.size(), 4 * c.expected.size());
		EXPECT_EQ(memcmp(pc.begin(), c.expected.data(), pc.size()), 0);
	}

	const uint32_t words[] = {35, 7, 35};
	const char* bytes = reinterpret_cast<const char*>(words);
	EXPECT_FALSE(vl::emit::has_end(bytes, 3));
	EXPECT_FALSE(vl::emit::has_end(bytes, 0));
	EXPECT_TRUE(vl::emit::has_end(bytes, 4));
	EXPECT_FALSE(vl::emit::has_end(bytes, 8));
	EXPECT_TRUE(vl::emit::has_end(bytes, 12));
	// Only the last word counts: not decoded, not aligned.
	EXPECT_TRUE(vl::emit::has_end(bytes + 1, 11));
	EXPECT_FALSE(vl::emit::has_end(bytes + 1, 10));
}

}  // namespace
