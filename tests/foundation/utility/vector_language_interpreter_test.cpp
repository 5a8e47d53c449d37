/*
 * Checks the vector language interpreter against plain scalar code. Program text is assembled into
 * 32-bit words, run over n elements held in Registers, and the resulting lanes are compared with
 * references computed here, mostly by their bits so that rounding and the sign of zero count.
 * Sentinel values left in unused elements show whether a run wrote too far. The random generator
 * is one global state shared by rnd programs and vli::rnd(), so tests that depend on its values
 * set the state first and put it back to 0 afterwards.
 */
#include "foundation/utility/vector_language_interpreter.h"

#include "tests/foundation/utility/vector_registers.h"
#include "tools/vmasm/vector_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <thread>

using namespace kelvaron;
using namespace vector_test;
using kelvaron::vmasm::vector_program;
namespace vl = kelvaron::vector_language;
namespace vli = kelvaron::vector_language_internal;

namespace {

using Binary = std::function<Element(const Element&, const Element&)>;
using Unary = std::function<Element(const Element&)>;

Element lanes(const Element& b, const Element& c, float (*f)(float, float))
{
	return Element{{f(b.v[0], c.v[0]), f(b.v[1], c.v[1]), f(b.v[2], c.v[2]), f(b.v[3], c.v[3])}};
}

// The grouping (x + y) + (z + w) matters: float addition is not associative, and summing from left
// to right could differ in the last bit and fail the bit comparison.
float dot(const Element& b, const Element& c)
{
	return (b.v[0] * c.v[0] + b.v[1] * c.v[1]) + (b.v[2] * c.v[2] + b.v[3] * c.v[3]);
}

// Scalar references in the fixed order of operations.
const Binary add = [](const Element& b, const Element& c) { return lanes(b, c, [](float x, float y) { return x + y; }); };
const Binary subtract = [](const Element& b, const Element& c) {
	return lanes(b, c, [](float x, float y) { return x - y; });
};
const Binary multiply = [](const Element& b, const Element& c) {
	return lanes(b, c, [](float x, float y) { return x * y; });
};
const Binary divide = [](const Element& b, const Element& c) {
	return lanes(b, c, [](float x, float y) { return x / y; });
};
const Binary dot4 = [](const Element& b, const Element& c) {
	float d = dot(b, c);
	return Element{{d, d, d, d}};
};
// Lane w is computed rather than set to 0. Finite products cancel, as in 5 * 7 - 7 * 5 = 0, but an
// infinite product gives infinity minus infinity, which is NaN.
const Binary cross = [](const Element& b, const Element& c) {
	return Element{{b.v[1] * c.v[2] - b.v[2] * c.v[1], b.v[2] * c.v[0] - b.v[0] * c.v[2],
	                b.v[0] * c.v[1] - b.v[1] * c.v[0], b.v[3] * c.v[3] - c.v[3] * b.v[3]}};
};
// A NaN in x compares false and so selects 0. When x is positive, y passes through unchanged, sign
// of zero included.
const Binary select_gt_0 = [](const Element& b, const Element& c) {
	return lanes(b, c, [](float x, float y) { return x > 0.0f ? y : 0.0f; });
};
// The length covers all four lanes, w too. A zero vector divides 0 by 0 and gives NaN in every
// lane.
const Unary normalize = [](const Element& b) {
	float s = sqrtf(dot(b, b));
	return Element{{b.v[0] / s, b.v[1] / s, b.v[2] / s, b.v[3] / s}};
};
const Unary copy = [](const Element& b) { return b; };
const Unary sine = [](const Element& b) {
	return Element{{sinf(b.v[0]), sinf(b.v[1]), sinf(b.v[2]), sinf(b.v[3])}};
};

// These must stay equal to the literals b_const and c_const in the opcode test, which puts the
// text in the program and takes the expected result from here.
const Element B = {{1.5f, -2.0f, 3.0f, 0.25f}};
const Element C = {{-0.5f, 4.0f, 0.0f, 8.0f}};

// The inputs differ from element to element, so reading the wrong element shows up. i is converted
// to float before the arithmetic, so 1.0f - i goes negative (i = 3 gives -2) instead of wrapping.
Element b_input(unsigned i) { return Element{{1.0f + i, -0.5f * i, 2.0f + 0.25f * i, 1.0f - i}}; }
Element c_input(unsigned i) { return Element{{0.5f * i - 3.0f, 2.0f, float(i % 3), -1.5f + i}}; }

// The interpreter is given no program length, so the code must finish with an end word. Each
// register needs room for at least n elements.
void execute(const vmasm::VectorProgram& program, unsigned n, Registers& registers)
{
	vl::Channels channels = registers.channels();
	vli::execute(program.code.data(), n, channels);
}

TEST(VectorLanguageInterpreter, EveryOpcodeWithEveryOperandEncoding)
{
	// One of binary and unary is set; the other stays empty, and the test picks the reference by
	// asking whether binary holds a function.
	struct Row {
		unsigned op;
		const char* text;  // r0 result, r1 b, r2 c
		unsigned words;
		Binary binary;
		Unary unary;
		bool b_constant, c_constant;
	};
	const char* const b_const = "(1.5, -2, 3, 0.25)";
	const char* const c_const = "(-0.5, 4, 0, 8)";
	std::vector<Row> rows;
	const char* const families[] = {"add", "subtract", "multiply", "divide", "dot", "cross", "select_gt_0"};
	const Binary binaries[] = {add, subtract, multiply, divide, dot4, cross, select_gt_0};
	// The first letter stands for b and the second for c: r is a register, v a constant in the
	// code. Hence bit 1 of k means a constant b and bit 0 a constant c.
	const char* const kinds[] = {"rr", "rv", "vr", "vv"};
	// Opcode and destination take one word each, a register operand one and a constant four: rv is
	// 1 + 1 + 1 + 4 = 7. The end word is not counted.
	const unsigned lengths[] = {4, 7, 7, 10};
	static std::vector<std::string> texts;
	texts.clear();
	// The rows keep c_str() pointers into these strings, so the vector must not reallocate while
	// it grows. 34 texts fit in the 64 reserved.
	texts.reserve(64);
	for (unsigned f = 0; f < 7; ++f) {
		for (unsigned k = 0; k < 4; ++k) {
			bool bv = k >= 2, cv = k % 2 == 1;
			texts.push_back(std::string(families[f]) + "_" + kinds[k] + " r0, " + (bv ? b_const : "r1") + ", " +
			                (cv ? c_const : "r2"));
			// Four opcodes per family in the order of kinds: subtract_vr has f = 1 and k = 2, so
			// opcode 6.
			rows.push_back({4 * f + k, texts.back().c_str(), lengths[k], binaries[f], nullptr, bv, cv});
		}
	}
	const char* const unary_families[] = {"normalize", "copy", "sine"};
	const Unary unaries[] = {normalize, copy, sine};
	for (unsigned f = 0; f < 3; ++f) {
		for (unsigned k = 0; k < 2; ++k) {
			texts.push_back(std::string(unary_families[f]) + (k ? "_v r0, " : "_r r0, ") + (k ? b_const : "r1"));
			// Unary opcodes follow the 28 binary ones, two per family: sine_v is 28 + 2 * 2 + 1 =
			// 33.
			rows.push_back({28 + 2 * f + k, texts.back().c_str(), k ? 6u : 3u, nullptr, unaries[f], k == 1, false});
		}
	}
	ASSERT_EQ(rows.size(), 34u);

	const unsigned n = 19;
	for (const Row& row : rows) {
		vmasm::VectorProgram program = vector_program(std::string(row.text) + "; end");
		ASSERT_EQ(program.code[0], row.op) << row.text;
		ASSERT_EQ(program.code.size(), row.words + 1) << row.text;
		ASSERT_EQ(program.code[row.words], unsigned(vl::OP_END)) << row.text;

		// The extra element n lies past the batch and must still hold the sentinel after the run.
		Registers registers(3, n + 1);
		for (unsigned i = 0; i < n; ++i) {
			registers.at(1, i) = b_input(i);
			registers.at(2, i) = c_input(i);
		}
		execute(program, n, registers);
		for (unsigned i = 0; i < n; ++i) {
			Element b = row.b_constant ? B : b_input(i);
			Element c = row.c_constant ? C : c_input(i);
			Element expected = row.binary ? row.binary(b, c) : row.unary(b);
			const Element& got = registers.at(0, i);
			EXPECT_TRUE(same_bits(got, expected))
			    << row.text << " element " << i << ": (" << got.v[0] << ", " << got.v[1] << ", " << got.v[2] << ", "
			    << got.v[3] << ") expected (" << expected.v[0] << ", " << expected.v[1] << ", " << expected.v[2]
			    << ", " << expected.v[3] << ")";
		}
		EXPECT_TRUE(same_bits(registers.at(0, n), Registers::sentinel())) << row.text;
		// Sources are read, never written.
		for (unsigned i = 0; i < n; ++i)
			ASSERT_TRUE(same_bits(registers.at(1, i), b_input(i)) && same_bits(registers.at(2, i), c_input(i)));
	}
}

TEST(VectorLanguageInterpreter, ExampleEncoding)
{
	// register 5 = (1, 2, 3, 4) - register 0: the seven words 6, 5, 1.0, 2.0, 3.0, 4.0, 0.
	vmasm::VectorProgram program = vector_program("subtract r5, (1, 2, 3, 4), r0");
	// 6 is subtract_vr, followed by the destination, the constant's four words as IEEE
	// single-precision bits, and register 0. The assembler adds no end of its own, which is why
	// programs that are run spell it out.
	const std::vector<uint32_t> expected = {6, 5, 0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u, 0};
	EXPECT_EQ(program.code, expected);
	EXPECT_EQ(vector_program("rnd r7").code, (std::vector<uint32_t>{34, 7}));
	EXPECT_EQ(vector_program("end").code, (std::vector<uint32_t>{35}));
}

// When nan_lanes is set, expected is ignored and every lane must be NaN. Unary programs leave c at
// zero.
struct Single {
	const char* program;
	Element b, c;  // r1 and r2
	Element expected;
	bool nan_lanes;
};

TEST(VectorLanguageInterpreter, EdgeCases)
{
	const float nan_value = std::numeric_limits<float>::quiet_NaN();
	// The dot case sums 1 + 4 + 9 + 16 = 30, and (3, 0, 0, 4) has length 5. In the second select
	// case 1e-45f is a denormal that must still count as greater than 0, so treating denormals as
	// zero would fail it.
	const Single cases[] = {
	    {"dot r0, r1, r2", {{1, 2, 3, 4}}, {{1, 2, 3, 4}}, {{30, 30, 30, 30}}, false},
	    {"cross r0, r1, r2", {{1, 0, 0, 5}}, {{0, 1, 0, 7}}, {{0, 0, 1, 0}}, false},
	    {"select_gt_0 r0, r1, r2", {{1, 0, -1, nan_value}}, {{5, 6, 7, 8}}, {{5, 0, 0, 0}}, false},
	    {"select_gt_0 r0, r1, r2", {{-0.0f, 1e-45f, -1e-45f, 2}}, {{5, 6, 7, -0.0f}}, {{0, 6, 0, -0.0f}}, false},
	    {"normalize r0, r1", {{3, 0, 0, 4}}, {}, {{0.6f, 0, 0, 0.8f}}, false},
	    {"normalize r0, r1", {{0, 0, 0, 0}}, {}, {}, true},
	    {"normalize r0, (3, 0, 0, 4)", {}, {}, {{0.6f, 0, 0, 0.8f}}, false},
	    {"subtract r0, (10, 10, 10, 10), r1", {{1, 2, 3, 4}}, {}, {{9, 8, 7, 6}}, false},
	    {"subtract r0, r1, (10, 10, 10, 10)", {{1, 2, 3, 4}}, {}, {{-9, -8, -7, -6}}, false},
	    {"divide r0, (1, 1, 1, 1), r1", {{1, 2, 4, 8}}, {}, {{1, 0.5f, 0.25f, 0.125f}}, false},
	    {"divide r0, r1, (2, 2, 2, 2)", {{1, 2, 4, 8}}, {}, {{0.5f, 1, 2, 4}}, false},
	    {"multiply r1, r1, r1", {{1, -2, 3, 0.5f}}, {}, {{1, 4, 9, 0.25f}}, false},
	    {"add r1, r1, r2", {{1, 2, 3, 4}}, {{10, 20, 30, 40}}, {{11, 22, 33, 44}}, false},
	};
	for (const Single& c : cases) {
		vmasm::VectorProgram program = vector_program(std::string(c.program) + "; end");
		Registers registers(3, 2);
		registers.at(1, 0) = c.b;
		registers.at(2, 0) = c.c;
		execute(program, 1, registers);
		// Programs that never mention r0 write their result over r1, so it is read from there.
		bool in_place = std::string(c.program).find("r0") == std::string::npos;
		const Element& got = registers.at(in_place ? 1 : 0, 0);
		for (int k = 0; k < 4; ++k) {
			if (c.nan_lanes)
				EXPECT_TRUE(std::isnan(got.v[k])) << c.program << " lane " << k;
			else
				EXPECT_EQ(bits(got.v[k]), bits(c.expected.v[k])) << c.program << " lane " << k << ": " << got.v[k];
		}
	}
	// Lane w of a cross product is NaN when b.w * c.w is infinite.
	Registers registers(3, 1);
	// 1e30 * 1e30 overflows a float to infinity.
	registers.at(1, 0) = Element{{1, 0, 0, 1e30f}};
	registers.at(2, 0) = Element{{0, 1, 0, 1e30f}};
	execute(vector_program("cross r0, r1, r2; end"), 1, registers);
	EXPECT_TRUE(std::isnan(registers.at(0, 0).v[3]));
}

TEST(VectorLanguageInterpreter, ConstantSourcesFillEveryElement)
{
	const char* const programs[] = {"add r0, (1, 2, 3, 4), (0.5, 0.5, 0.5, 0.5)", "copy r0, (1, 2, 3, 4)",
	                                "normalize r0, (1, 2, 3, 4)", "sine r0, (1, 2, 3, 4)",
	                                "cross r0, (1, 2, 3, 4), (4, 3, 2, 1)"};
	for (const char* text : programs) {
		Registers registers(1, 21);
		execute(vector_program(std::string(text) + "; end"), 20, registers);
		for (unsigned i = 1; i < 20; ++i)
			EXPECT_TRUE(same_bits(registers.at(0, i), registers.at(0, 0))) << text << " element " << i;
		// Without this, a program that wrote nothing would pass the loop above, as its elements
		// would all be equal sentinels.
		EXPECT_FALSE(same_bits(registers.at(0, 0), Registers::sentinel())) << text;
		EXPECT_TRUE(same_bits(registers.at(0, 20), Registers::sentinel())) << text;
	}
}

TEST(VectorLanguageInterpreter, EveryElementOfABatchOnce)
{
	// The first instruction works in place and the second reads its result, so an element handled
	// twice would be caught: element 5 must end as 6 in r0 and 12 in r1.
	vmasm::VectorProgram program = vector_program("add r0, r0, (1, 1, 1, 1); multiply r1, r0, (2, 2, 2, 2); end");
	// Counts on both sides of multiples of 8 and up to 128 exercise leftover elements; 0 must
	// write nothing.
	for (unsigned n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 127u, 128u}) {
		Registers registers(2, 130);
		for (unsigned i = 0; i < 130; ++i)
			registers.at(0, i) = Element{{float(i), 0, 0, 0}};
		execute(program, n, registers);
		for (unsigned i = 0; i < 130; ++i) {
			float expected = i < n ? float(i) + 1 : float(i);
			ASSERT_EQ(registers.at(0, i).v[0], expected) << "n " << n << " element " << i;
			if (i < n)
				ASSERT_EQ(registers.at(1, i).v[0], 2 * expected);
			else
				ASSERT_TRUE(same_bits(registers.at(1, i), Registers::sentinel()));
		}
	}
}

TEST(VectorLanguageInterpreter, RandomValuesOfAResetGenerator)
{
	vli::_static_random._state = 0;
	Registers registers(1, 2);
	// Two elements of four lanes take eight draws, element by element, so the next value is number
	// 8 of the sequence.
	execute(vector_program("rnd r0; end"), 2, registers);
	const float element0[4] = {0.23606797f, 0.27856690f, 0.81953377f, 0.66786689f};
	const float element1[4] = {0.38407737f, 0.62180752f, 0.34372592f, 0.64003563f};
	for (int k = 0; k < 4; ++k) {
		EXPECT_EQ(registers.at(0, 0).v[k], element0[k]) << k;
		EXPECT_EQ(registers.at(0, 1).v[k], element1[k]) << k;
	}
	// From state 0 the first step leaves just the increment, 1013904223, which is then scaled by
	// 2^-32.
	EXPECT_EQ(bits(registers.at(0, 0).v[0]), bits(1013904223.0f * 0x1p-32f));

	// rnd() continues the same sequence.
	std::vector<float> sequence = random_sequence(12);
	EXPECT_EQ(vli::rnd(), sequence[8]);
	EXPECT_EQ(vli::rnd(), sequence[9]);

	// The highest states round to 2^32 and give exactly 1.0.
	vli::_static_random._state = 3047796069u;  // the state before 4294967168
	// Floats just below 2^32 are 256 apart, so 2^32 - 128 is a tie and rounds up to 2^32. The
	// range of rnd() therefore includes 1.0.
	EXPECT_EQ(vli::rnd(), 1.0f);
	EXPECT_EQ(vli::_static_random._state, 4294967168u);
	vli::_static_random._state = 0;
}

TEST(VectorLanguageInterpreterDeathTest, UnknownOpcode)
{
	Registers registers(1, 1);
	// 36 is the first value past the end opcode, 35.
	const uint32_t program[] = {36, 35};
	vl::Channels channels = registers.channels();
	EXPECT_EXIT(vli::execute(program, 1, channels), testing::ExitedWithCode(1), "Unknown opcode\\.");
}

TEST(VectorLanguageInterpreter, BcUnpackReadsFourWords)
{
	// The 0 and the 7 surround the constant, so reading from the wrong place would give a wrong
	// lane. The cursor is passed by reference and moves on by four words.
	const uint32_t words[6] = {0, 0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u, 7};
	const unsigned* cursor = words + 1;
	Vector4 v = vli::bc_unpack(cursor);
	EXPECT_EQ(v.x, 1.0f);
	EXPECT_EQ(v.y, 2.0f);
	EXPECT_EQ(v.z, 3.0f);
	EXPECT_EQ(v.w, 4.0f);
	EXPECT_EQ(cursor, words + 5);
}

// Programs on several threads draw from the one generator: every value of the
// sequence is taken exactly once, whatever the interleaving.
TEST(VectorLanguageThreaded, SharedGeneratorLosesNoDraws)
{
	vli::_static_random._state = 0;
	const unsigned threads = 4, runs = 50, n = 37;
	vmasm::VectorProgram program = vector_program("rnd r0; rnd r0; end");
	std::vector<std::vector<float>> drawn(threads);
	std::vector<std::thread> workers;
	for (unsigned t = 0; t < threads; ++t) {
		// Each worker appends only to its own drawn[t], and drawn has its full size beforehand, so
		// the results need no lock. t is captured by value because the loop goes on changing it.
		workers.emplace_back([&, t] {
			Registers registers(1, n);
			vl::Channels channels = registers.channels();
			for (unsigned r = 0; r < runs; ++r) {
				vli::execute(program.code.data(), n, channels);
				for (unsigned i = 0; i < n; ++i)
					drawn[t].insert(drawn[t].end(), registers.at(0, i).v, registers.at(0, i).v + 4);
				drawn[t].push_back(vli::rnd());
			}
		});
	}
	for (std::thread& w : workers)
		w.join();
	// Per run: 2 * 4n values, half of them overwritten, plus one rnd().
	std::vector<float> sequence = random_sequence(size_t(threads) * runs * (8 * n + 1));
	// 4 * 50 * (8 * 37 + 1) = 59400 draws in total. Stepping from 0 that many times must reach the
	// same state; a lost update would leave the generator behind. The arithmetic wraps modulo
	// 2^32.
	EXPECT_EQ(vli::_static_random._state,
	          [&] {
		          uint32_t s = 0;
		          for (size_t i = 0; i < sequence.size(); ++i)
			          s = s * 1664525u + 1013904223u;
		          return s;
	          }());
	std::vector<float> all;
	for (auto& d : drawn)
		all.insert(all.end(), d.begin(), d.end());
	// Which thread gets which value depends on timing, so only the collections can be compared.
	// std::includes needs both sorted and respects repeats: a value drawn twice but present once
	// in the sequence fails.
	std::sort(all.begin(), all.end());
	std::sort(sequence.begin(), sequence.end());
	EXPECT_TRUE(std::includes(sequence.begin(), sequence.end(), all.begin(), all.end()));
	vli::_static_random._state = 0;
}

}  // namespace
