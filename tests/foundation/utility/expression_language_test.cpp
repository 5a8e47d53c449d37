/*
 * Assembles small expression programs from text and runs them on a caller-supplied stack of
 * floats. A program is a row of 32-bit words in which literals and variables push values,
 * functions replace their operands by a result, and an end word stops the run. The results stay on
 * the stack, whose size is never reset by run(). Other tests cover is_constant() and
 * constant_value(), and verify(), which checks a program before it runs and reports its word
 * count, greatest depth and number of results.
 */
#include "foundation/utility/expression_language.h"

#include "foundation/error/error.h"
#include "tools/vmasm/expression_assembler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace kelvaron;
using kelvaron::vmasm::expression_program;
namespace el = kelvaron::expression_language;

namespace {

// Compares floats by their representation, which tells -0 from 0 where == would not.
uint32_t bits(float f)
{
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

const float nan_value = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// The stack lists what must remain, deepest value first, also when the run returns false.
struct ExpressionCase {
	const char* program;
	unsigned capacity;
	bool returns;
	std::vector<float> stack;  // compared bit for bit
};

void check_expression(const ExpressionCase& c, const float* variables = nullptr)
{
	std::vector<uint32_t> words = expression_program(c.program);
	// The extra element lies just past the capacity given to the stack; if its 12345 changes,
	// run() has written too far.
	std::vector<float> memory(c.capacity + 1, 12345.0f);
	el::Stack stack(memory.data(), c.capacity);
	EXPECT_EQ(el::run(words.data(), variables, stack), c.returns) << c.program;
	// Has to stop the function on a mismatch, since the loop below indexes the expected values by
	// stack.size.
	ASSERT_EQ(stack.size, c.stack.size()) << c.program;
	for (unsigned i = 0; i < stack.size; ++i)
		EXPECT_EQ(bits(memory[i]), bits(c.stack[i])) << c.program << " value " << i << ": " << memory[i];
	EXPECT_EQ(memory[c.capacity], 12345.0f) << c.program << " wrote past the capacity";
}

TEST(ExpressionLanguage, AssembledWords)
{
	// The top 12 bits give the kind of word and the low 20 its operand: v3 is 0x7F900003, and add
	// is function 0. The largest variable index is therefore 1048575, or 0xFFFFF.
	EXPECT_EQ(expression_program("1 v3 add end"), (std::vector<uint32_t>{0x3F800000u, 0x7F900003u, 0x7F800000u, 0x7FA00000u}));
	EXPECT_EQ(expression_program("-inf match_range_2d fn99 var1048575 .word 7"),
	          (std::vector<uint32_t>{0xFF800000u, 0x7F80000Cu, 0x7F800063u, 0x7F9FFFFFu, 7u}));
}

// The value pushed first is the left operand: `1 2 sub` is 1 - 2 = -1. Running stops at the first
// end word, so in `1 end 2 end` the 2 is never pushed.
TEST(ExpressionLanguage, Operations)
{
	// match gives 1 minus the distance, held at 0 or above: 0.25 against 1 is 1 - 0.75 = 0.25,
	// while 3 against 1 would be -1 and gives 0. match_2d multiplies two such pairs: 0.25 * 0.5 =
	// 0.125. match_range takes a value, then the start, peak and end of a ramp: with 0 1 2, both
	// 0.5 and 1.5 give 0.5, and 1 gives 1.
	const ExpressionCase cases[] = {
	    {"end", 4, true, {}},
	    {"1 2 sub end", 4, true, {-1.0f}},
	    {"1 2 div end", 4, true, {0.5f}},
	    {"1 2 add end", 4, true, {3.0f}},
	    {"3 0.5 mul end", 4, true, {1.5f}},
	    {"1 0 div end", 4, true, {inf}},
	    {"-1 0 div end", 4, true, {-inf}},
	    {"0 neg end", 4, true, {-0.0f}},
	    {"2 neg end", 4, true, {-2.0f}},
	    {"-0 abs end", 4, true, {0.0f}},
	    {"-3 abs end", 4, true, {3.0f}},
	    {"7 nop end", 4, true, {7.0f}},
	    {"nop end", 4, true, {}},
	    {"0 sin end", 4, true, {0.0f}},
	    {"1 sin end", 4, true, {sinf(1.0f)}},
	    {"1 cos end", 4, true, {cosf(1.0f)}},
	    {"0.25 1 match end", 4, true, {0.25f}},
	    {"3 1 match end", 4, true, {0.0f}},
	    {"1 3 match end", 4, true, {0.0f}},
	    {"0.5 0.5 match end", 4, true, {1.0f}},
	    {"0.25 1 0.5 1 match_2d end", 4, true, {0.125f}},
	    {"0.5 0 1 2 match_range end", 4, true, {0.5f}},
	    {"1 0 1 2 match_range end", 4, true, {1.0f}},
	    {"1.5 0 1 2 match_range end", 4, true, {0.5f}},
	    {"3 0 1 2 match_range end", 4, true, {0.0f}},
	    {"-1 0 1 2 match_range end", 4, true, {0.0f}},
	    // range B then range A on top: range(A) * range(B).
	    {"1.5 0 1 2 0.5 0 1 2 match_range_2d end", 8, true, {0.25f}},
	    {"1 0 1 2 3 0 1 2 match_range_2d end", 8, true, {0.0f}},
	    // Values already on the stack stay beneath.
	    {"5 end", 4, true, {5.0f}},
	    {"1 2 3 end", 4, true, {1.0f, 2.0f, 3.0f}},
	    {"1 end 2 end", 4, true, {1.0f}},
	};
	for (const ExpressionCase& c : cases)
		check_expression(c);
}

TEST(ExpressionLanguage, NotANumberFollowsTheComparisonForms)
{
	// In the second row the start and the peak are both 0, so the rising side is 0/0, not a
	// number. The falling side is (2 - 0) / (2 - 0) = 1, and that is the result.
	const ExpressionCase cases[] = {
	    // clamp01 passes not-a-number through; abs of NaN is -NaN.
	    {"nan 1 match end", 4, true, {1.0f - -nan_value}},
	    // min(up, down) takes down when up is NaN.
	    {"0 0 0 2 match_range end", 4, true, {1.0f}},
	};
	for (const ExpressionCase& c : cases) {
		std::vector<uint32_t> words = expression_program(c.program);
		float memory[4];
		el::Stack stack(memory, 4);
		ASSERT_TRUE(el::run(words.data(), nullptr, stack));
		ASSERT_EQ(stack.size, 1u);
		// A NaN has many bit patterns and is unequal to itself, so only its kind is checked here.
		if (std::isnan(c.stack[0]))
			EXPECT_TRUE(std::isnan(memory[0])) << c.program;
		else
			EXPECT_EQ(memory[0], c.stack[0]) << c.program;
	}
}

TEST(ExpressionLanguage, LiteralClasses)
{
	// Words classified by their top 12 bits: 0x7F8 function, 0x7F9 variable, 0x7FA end;
	// every other word is a float literal.
	struct Word {
		uint32_t word;
		bool literal;
	};
	const Word words[] = {
	    {0x00000000u, true},  {0x3F800000u, true},  {0x7F7FFFFFu, true},  {0xFF800000u, true},
	    {0xFFC00000u, true},  {0x7FB00000u, true},  {0x7FC00000u, true},  {0x7FFFFFFFu, true},
	    {0x80000001u, true},  {0x7F800000u, false}, {0x7F8FFFFFu, false}, {0x7F900000u, false},
	    {0x7F9FFFFFu, false}, {0x7FA00000u, false}, {0x7FAFFFFFu, false},
	};
	float variables[1] = {42.0f};
	for (const Word& w : words) {
		// The spare end words make sure that a run always finds one, whatever the first word is.
		uint32_t program[3] = {w.word, 0x7FA00000u, 0x7FA00000u};
		float memory[4] = {9, 9, 9, 9};
		el::Stack stack(memory, 4);
		if (w.word == 0x7F8FFFFFu || w.word == 0x7F800000u) {
			// Functions: 0x7F800000 is OP_ADD with nothing to add; checked by the verifier.
			EXPECT_TRUE(el::verify(program, 3, 1, "t").is_error());
			continue;
		}
		// The program has one variable, so the verifier accepts index 0 alone. Only that word is
		// run; a higher index would read past the array.
		if ((w.word & 0xFFF00000u) == 0x7F900000u) {
			EXPECT_EQ(el::verify(program, 3, 1, "t").is_error(), (w.word & 0xFFFFFu) >= 1u);
			if ((w.word & 0xFFFFFu) == 0) {
				ASSERT_TRUE(el::run(program, variables, stack));
				EXPECT_EQ(memory[0], 42.0f);
			}
			continue;
		}
		ASSERT_TRUE(el::run(program, variables, stack)) << std::hex << w.word;
		if (w.literal) {
			ASSERT_EQ(stack.size, 1u) << std::hex << w.word;
			// Literals that are NaNs must also come back with their bits unchanged.
			EXPECT_EQ(bits(memory[0]), w.word);
		} else {
			EXPECT_EQ(stack.size, 0u) << std::hex << w.word;
		}
	}
	// The end word ignores its operand.
	uint32_t end_with_operand[1] = {0x7FA12345u};
	float memory[1];
	el::Stack stack(memory, 1);
	EXPECT_TRUE(el::run(end_with_operand, nullptr, stack));
	EXPECT_EQ(stack.size, 0u);
}

TEST(ExpressionLanguage, VariablesAndCapacity)
{
	const float variables[5] = {10, 11, 12, 13, 14};
	check_expression({"v3 end", 2, true, {13.0f}}, variables);
	check_expression({"v0 v4 sub end", 2, true, {-4.0f}}, variables);
	// The push of 2 finds the stack full, so run() returns false with the 1 still in place and add
	// is never reached. One result still needs room for both operands.
	check_expression({"1 2 add end", 1, false, {1.0f}}, variables);
	check_expression({"1 2 add end", 2, true, {3.0f}}, variables);
	check_expression({"1 v1 end", 1, false, {1.0f}}, variables);
	check_expression({"1 end", 0, false, {}}, variables);
	// The stack is not reset: a second run pushes above the first result.
	std::vector<uint32_t> words = expression_program("v2 end");
	float memory[2];
	el::Stack stack(memory, 2);
	ASSERT_TRUE(el::run(words.data(), variables, stack));
	ASSERT_TRUE(el::run(words.data(), variables, stack));
	EXPECT_EQ(stack.size, 2u);
	EXPECT_FALSE(el::run(words.data(), variables, stack));
}

TEST(ExpressionLanguage, Constants)
{
	// A constant is a single literal followed directly by end. `1 neg end` would give a fixed
	// value too, but counts as not constant because nothing is evaluated. The temporary vector
	// lives until the whole expression ends, so the pointer stays valid during the call.
	EXPECT_TRUE(el::is_constant(expression_program("2.5 end").data()));
	// The test looks at the exponent only: infinities and NaNs are never constant.
	EXPECT_FALSE(el::is_constant(expression_program("-inf end").data()));
	EXPECT_FALSE(el::is_constant(expression_program(".word 0x7FB00000 end").data()));
	EXPECT_FALSE(el::is_constant(expression_program("v0 end").data()));
	EXPECT_FALSE(el::is_constant(expression_program("1 2 end").data()));
	EXPECT_FALSE(el::is_constant(expression_program("1 neg end").data()));
	// Only the end word: the second word is not read.
	uint32_t only_end[1] = {0x7FA00000u};
	EXPECT_FALSE(el::is_constant(only_end));
	EXPECT_EQ(el::constant_value(expression_program("2.5 end").data()), 2.5f);
}

TEST(ExpressionLanguageDeathTest, BrokenProgramsAssert)
{
	float memory[4];
	// add needs two operands; the 1 satisfies the first pop and the second finds the stack empty.
	std::vector<uint32_t> underflow = expression_program("1 add end");
	EXPECT_EXIT(
	    {
		    el::Stack stack(memory, 4);
		    el::run(underflow.data(), nullptr, stack);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: stack.size > 0\n\nStack underflow");
	std::vector<uint32_t> unknown = expression_program("1 fn13 end");
	EXPECT_EXIT(
	    {
		    el::Stack stack(memory, 4);
		    el::run(unknown.data(), nullptr, stack);
	    },
	    testing::ExitedWithCode(1), "Unknown opcode");
	std::vector<uint32_t> not_constant = expression_program("v0 end");
	EXPECT_EXIT(el::constant_value(not_constant.data()), testing::ExitedWithCode(1), "Not a static expression");
}

TEST(ExpressionLanguage, VerifierRefusesWhatRunWouldMisread)
{
	// When error is set, the depth and result columns are not looked at. The depth counts the most
	// values held at once: match_range_2d needs all 8 of its operands and leaves 1 result.
	struct VerifyCase {
		const char* program;
		unsigned max_words;  // 0: the program's own length
		unsigned num_variables;
		const char* error;  // null when valid
		unsigned max_depth, results;
	};
	const VerifyCase cases[] = {
	    {"end", 0, 0, nullptr, 0, 0},
	    {"1 2 add end", 0, 0, nullptr, 2, 1},
	    {"v0 v1 v2 v3 1 2 3 4 match_range_2d end", 0, 4, nullptr, 8, 1},
	    {"nop end", 0, 0, nullptr, 0, 0},
	    {"v4 end", 0, 4, "Expression in anim/hero: variable 4 at word 0 is not below the variable count 4", 0, 0},
	    {"1 add end", 0, 0, "Expression in anim/hero: function 0 at word 1 needs 2 values, the stack holds 1", 0, 0},
	    {"1 fn13 end", 0, 0, "Expression in anim/hero: unknown function 13 at word 1", 0, 0},
	    {"1 2", 0, 0, "Expression in anim/hero: no end word within 2 words", 0, 0},
	    {"1 2 add end", 3, 0, "Expression in anim/hero: no end word within 3 words", 0, 0},
	};
	for (const VerifyCase& c : cases) {
		std::vector<uint32_t> words = expression_program(c.program);
		// A limit of 3 on `1 2 add end` cuts the program just before its end word, which is
		// reported as missing even though it exists as the fourth word.
		unsigned max_words = c.max_words ? c.max_words : static_cast<unsigned>(words.size());
		// The last argument only names the expression in the error text.
		Error<el::ProgramShape> result = el::verify(words.data(), max_words, c.num_variables, "anim/hero");
		if (c.error) {
			ASSERT_TRUE(result.is_error()) << c.program;
			EXPECT_STREQ(result.error(), c.error);
		} else {
			ASSERT_TRUE(result.is_some()) << c.program << ": " << result.error();
			EXPECT_EQ(result.value().num_words, words.size());
			EXPECT_EQ(result.value().max_depth, c.max_depth) << c.program;
			EXPECT_EQ(result.value().results, c.results) << c.program;
		}
	}
}

}  // namespace
