/*
 * Assembles small vector programs from text, hands the bytes to the verifier and compares the
 * outcome: the instruction count or resource size on success, the exact error text on failure. One
 * test runs programs from a table, one raises register words out of range one by one, and one
 * wraps code and patch entries in a resource and corrupts it. Damaged inputs are fresh copies, so
 * one fault cannot hide or cause another. The expected texts contain byte offsets, so they depend
 * on the word layout of instructions and header.
 */
#include "foundation/utility/vector_language_verifier.h"

#include "foundation/collection/murmur_hash.h"
#include "foundation/utility/vector_language.h"
#include "tools/vmasm/vector_assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kelvaron;
using kelvaron::vmasm::vector_program;
namespace vl = kelvaron::vector_language;

namespace {

// A null error means the program must be accepted, and instructions is then the expected count
// with end included; otherwise instructions is not read.
struct ProgramCase {
	const char* program;
	unsigned num_registers;
	int code_size;  // -1: the program's own size
	const char* error;
	unsigned instructions;
};

TEST(VectorLanguageVerifier, Programs)
{
	// Offsets follow from 4-byte words: opcode, destination, then one word for a register operand
	// or four for a constant. In add r0, (1,1,1,1), r9 the constant fills bytes 8 to 23, so r9
	// sits at byte 24. Copying a constant takes 24 bytes, so a size of 20 cuts into that
	// instruction.
	const ProgramCase cases[] = {
	    {"end", 0, -1, nullptr, 1},
	    {"add r0, r1, r2; subtract r3, (1,2,3,4), r0; multiply r1, r2, 2; divide r0, 1, 2; end", 4, -1, nullptr, 5},
	    {"normalize r63, r0; copy r0, 1; sine r1, r63; rnd r63; end", 64, -1, nullptr, 5},
	    {"add r0, r1, r4; end", 4, -1, "Vector program fx/spark: register 4 at byte 12 is not below the register count 4",
	     0},
	    {"add r4, r1, r2; end", 4, -1, "Vector program fx/spark: register 4 at byte 4 is not below the register count 4",
	     0},
	    {"add r0, (1,1,1,1), r9; end", 4, -1,
	     "Vector program fx/spark: register 9 at byte 24 is not below the register count 4", 0},
	    {"rnd r4; end", 4, -1, "Vector program fx/spark: register 4 at byte 4 is not below the register count 4", 0},
	    {"copy r0, r1; end", 65, -1, "Vector program fx/spark: 65 registers, more than the 64 allowed", 0},
	    {".word 36; end", 4, -1, "Vector program fx/spark: unknown opcode 36 at byte 0", 0},
	    {"copy r0, r1", 4, -1, "Vector program fx/spark: no end in the 12 bytes of code", 0},
	    {"", 4, -1, "Vector program fx/spark: no end in the 0 bytes of code", 0},
	    {"copy r0, (1,2,3,4); end", 4, 20,
	     "Vector program fx/spark: instruction 31 at byte 0 runs past the end of the 20 bytes of code", 0},
	    {"add r0, r1, r2; end", 4, 15, "Vector program fx/spark: code size 15 is not a multiple of 4", 0},
	    {"end; copy r0, r1; end", 4, -1,
	     "Vector program fx/spark: end at byte 0 is not the last word of the 20 bytes of code", 0},
	    {"end; .word 0", 4, -1, "Vector program fx/spark: end at byte 0 is not the last word of the 8 bytes of code", 0},
	};
	for (const ProgramCase& c : cases) {
		vmasm::VectorProgram program = vector_program(c.program);
		std::vector<char> bytes = vmasm::vector_code_bytes(program);
		unsigned size = c.code_size < 0 ? static_cast<unsigned>(bytes.size()) : static_cast<unsigned>(c.code_size);
		Error<unsigned> result = vl::verify_program(bytes.data(), size, c.num_registers, "fx/spark");
		if (c.error) {
			ASSERT_TRUE(result.is_error()) << c.program;
			EXPECT_STREQ(result.error(), c.error);
		} else {
			ASSERT_TRUE(result.is_some()) << c.program << ": " << result.error();
			EXPECT_EQ(result.value(), c.instructions) << c.program;
		}
	}
}

// Every opcode checks each of its register operands.
TEST(VectorLanguageVerifier, EveryRegisterOperandOfEveryOpcode)
{
	const char* const two[] = {"add", "subtract", "multiply", "divide", "dot", "cross", "select_gt_0"};
	const char* const one[] = {"normalize", "copy", "sine"};
	std::vector<std::string> programs;
	for (const char* f : two) {
		for (const char* form : {"%s r0, r1, r2", "%s r0, r1, 1", "%s r0, 1, r2", "%s r0, 1, 1"})
			programs.push_back(std::string(form).replace(0, 2, f));
	}
	for (const char* f : one) {
		for (const char* form : {"%s r0, r1", "%s r0, 1"})
			programs.push_back(std::string(form).replace(0, 2, f));
	}
	programs.push_back("rnd r0");
	// 7 names in 4 forms, 3 names in 2 forms and rnd make 28 + 6 + 1, so a form or opcode dropped
	// from the lists is noticed.
	ASSERT_EQ(programs.size(), 35u);
	for (const std::string& text : programs) {
		vmasm::VectorProgram program = vector_program(text + "; end");
		ASSERT_TRUE(vl::verify_program(reinterpret_cast<const char*>(program.code.data()), 4 * program.code.size(), 3,
		                               "p")
		                .is_some())
		    << text;
		// Raise each register word in turn past the count.
		for (size_t w = 1; w + 1 < program.code.size(); ++w) {
			// The loop skips word 0, the opcode, and the last word, end. Each pass starts from a
			// new copy, so at most one register is out of range.
			vmasm::VectorProgram broken = program;
			std::string shape = text;
			bool is_register = false;
			// Register words are exactly the words the assembler wrote from "rN".
			uint32_t word = broken.code[w];
			// r0 to r2 are stored as 0 to 2, while a lane of the constant 1 is 1.0f, 0x3F800000. A
			// constant 0 in the forms would be mistaken for a register here.
			if (word <= 2) {
				broken.code[w] = 3;
				is_register = true;
			}
			if (!is_register)
				continue;
			Error<unsigned> r = vl::verify_program(reinterpret_cast<const char*>(broken.code.data()),
			                                       4 * broken.code.size(), 3, "p");
			ASSERT_TRUE(r.is_error()) << text << " word " << w;
			EXPECT_NE(std::string(r.error()).find("register 3 at byte " + std::to_string(4 * w)), std::string::npos)
			    << r.error();
		}
	}
}

TEST(VectorLanguageVerifier, Resources)
{
	// Add takes 7 words with its constant, multiply 10 with two and end 1: 18 words, 72 bytes. The
	// 16-byte header and 3 patch entries of 8 bytes bring the resource to 112 bytes, the size the
	// fault messages repeat.
	std::vector<char> good = vmasm::vector_resource(
	    vector_program("add r0, r1, $time(1,2,3,4); multiply r0, $dt, $time; end"), 2, 2);
	alignas(16) char memory[256];
	memcpy(memory, good.data(), good.size());
	Error<unsigned> r = vl::verify_resource(memory, static_cast<unsigned>(good.size()), "fx/spark");
	ASSERT_TRUE(r.is_some()) << r.error();
	EXPECT_EQ(r.value(), good.size());
	// Extra bytes after the resource are not part of it.
	r = vl::verify_resource(memory, static_cast<unsigned>(good.size()) + 8, "fx/spark");
	ASSERT_TRUE(r.is_some());
	EXPECT_EQ(r.value(), good.size());

	struct Fault {
		const char* what;
		unsigned word;   // index of the 32-bit word to change, or ~0u for none
		uint32_t value;
		// Added only to the size passed to the verifier; the bytes stay whole. For tiny, -112 + 15
		// leaves 15.
		int size_change;
		unsigned misalign;
		// Used as a snprintf format: %08x receives the id of time, and a text without it ignores
		// the argument.
		const char* error;
	};
	// Word 22 is the global id of patch entry 0 and word 23 its offset into the code. Constants
	// start at code bytes 12, 36 and 52, so offset 16 is a word boundary but lies inside the first
	// one.
	const unsigned first_patch = 4 + 18;  // header, 18 code words
	// The two huge cases need sums wider than 32 bits: 4294967280 + 24 + 16 would wrap to 24, and
	// 1073741824 * 8 to 0, and both would then seem to fit in 112 bytes.
	const Fault faults[] = {
	    {"short", ~0u, 0, -4, 0,
	     "Vector program fx/spark: code of 72 bytes and 3 patch entries need 112 bytes, the resource has 108"},
	    {"tiny", ~0u, 0, -(int)good.size() + 15, 0, "Vector program fx/spark: 15 bytes, shorter than the 16-byte header"},
	    {"misaligned", ~0u, 0, 0, 2, "Vector program fx/spark: the resource is not 4-byte aligned"},
	    {"huge code size", 2, 0xFFFFFFF0u, 0, 0,
	     "Vector program fx/spark: code of 4294967280 bytes and 3 patch entries need 4294967320 bytes, the resource "
	     "has 112"},
	    {"huge patch count", 3, 0x40000000u, 0, 0,
	     "Vector program fx/spark: code of 72 bytes and 1073741824 patch entries need 8589934680 bytes, the resource "
	     "has 112"},
	    {"register count", 1, 1, 0, 0,
	     "Vector program fx/spark: register 1 at byte 8 is not below the register count 1"},
	    {"patch into an opcode", first_patch + 1, 0, 0, 0,
	     "Vector program fx/spark: patch entry 0 (global %08x) has offset 0, which is not an inline constant of the "
	     "program"},
	    {"patch past the code", first_patch + 1, 72, 0, 0,
	     "Vector program fx/spark: patch entry 0 (global %08x) has offset 72, which is not an inline constant of the "
	     "program"},
	    {"patch inside a constant", first_patch + 1, 16, 0, 0,
	     "Vector program fx/spark: patch entry 0 (global %08x) has offset 16, which is not an inline constant of the "
	     "program"},
	    {"patch unaligned", first_patch + 1, 13, 0, 0,
	     "Vector program fx/spark: patch entry 0 (global %08x) has offset 13, which is not an inline constant of the "
	     "program"},
	    {"patch far away", first_patch + 1, 0xFFFFFFF0u, 0, 0,
	     "Vector program fx/spark: patch entry 0 (global %08x) has offset 4294967280, which is not an inline constant "
	     "of the program"},
	};
	uint32_t time_id = static_cast<uint32_t>(murmur_hash_64("time", 4, 0) >> 32);
	for (const Fault& f : faults) {
		alignas(16) char buffer[256 + 4];
		std::vector<char> bytes = good;
		if (f.word != ~0u)
			memcpy(bytes.data() + 4 * f.word, &f.value, 4);
		memcpy(buffer + f.misalign, bytes.data(), bytes.size());
		unsigned size = static_cast<unsigned>(static_cast<int>(bytes.size()) + f.size_change);
		Error<unsigned> result = vl::verify_resource(buffer + f.misalign, size, "fx/spark");
		ASSERT_TRUE(result.is_error()) << f.what;
		char expected[512];
		snprintf(expected, sizeof(expected), f.error, time_id);
		EXPECT_STREQ(result.error(), expected) << f.what;
	}
}

}  // namespace
