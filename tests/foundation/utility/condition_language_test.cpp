/*
 * Evaluates condition strings against a small table of intrinsics and checks the status, the value
 * or the place an error points at. Rows go through check() to evaluate() and on to run(), which
 * works in one static buffer shared by all calls. Intrinsics can log their calls through
 * current_log, and the fold callback writes through folded; both are globals that a test points at
 * a local object and sets back to null at its end. The expected values pin down unusual rules:
 * right grouping, swapped comparison operands and no short circuit.
 */
#include "foundation/utility/condition_language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::condition_language;

namespace {

struct Call {
	std::string name;
	std::vector<unsigned> parameters;
};

struct Log {
	std::vector<Call> calls;
};

// Null switches logging off, which lets tests that don't look at calls use the same intrinsics. It
// points at a Log local to a test, so it must be reset before that Log goes away.
Log* current_log = nullptr;

// Copies the parameter ids out as plain numbers, so the log does not depend on the parameter array
// after the call.
void record(const char* name, IdString32* parameters, unsigned n)
{
	if (!current_log)
		return;
	Call c{name, {}};
	for (unsigned i = 0; i < n; ++i)
		c.parameters.push_back(parameters[i].id());
	current_log->calls.push_back(c);
}

// defined(name): 1 for the names X and Y.
Value defined(IdString32* parameters, unsigned n, const void*)
{
	record("defined", parameters, n);
	return n == 1 && (parameters[0] == IdString32("X") || parameters[0] == IdString32("Y"));
}

// f(...): the number of parameters.
Value f(IdString32* parameters, unsigned n, const void*)
{
	record("f", parameters, n);
	return n;
}

// g(x): x + 1.
Value g(IdString32* parameters, unsigned n, const void*)
{
	record("g", parameters, n);
	// A number arrives as an IdString32 whose id is that number, so g(41) gives 42; for a name the
	// result is its id plus 1.
	return n ? parameters[0].id() + 1 : 0;
}

Value zero(IdString32* parameters, unsigned n, const void*)
{
	record("FOO", parameters, n);
	return 0;
}

// The user data it is given, as a number.
Value user(IdString32*, unsigned, const void* user_data) { return static_cast<Value>(reinterpret_cast<uintptr_t>(user_data)); }

// The names here are what the texts call; FOO is listed as a function too, which lets the same
// word be tried as a bare name and as FOO().
const Intrinsic table[] = {
    Intrinsic(IdString32("defined"), defined), Intrinsic(IdString32("f"), f), Intrinsic(IdString32("g"), g),
    Intrinsic(IdString32("FOO"), zero),
};
constexpr unsigned table_size = sizeof(table) / sizeof(table[0]);

// Only stack_size limits what run() may use, while the buffer stays at 4096 bytes, so a caller
// must not ask for more than that. The default of 128 bytes holds 32 values.
Result evaluate(const char* text, unsigned stack_size = 128, MissingIntrinsicFunction missing = nullptr,
                const Intrinsic* intrinsics = table, unsigned num_intrinsics = table_size,
                const void* user_data = nullptr)
{
	static unsigned char stack[4096];
	return run(text, stack, stack_size, intrinsics, num_intrinsics, user_data, missing);
}

// Marks an expected null error pointer; it can't be mistaken for an offset, since those start at
// 0.
constexpr int NUL_POINTER = -1;

struct Case {
	const char* text;
	Status status;
	Value value;       // on SUCCESS
	int error_offset;  // otherwise: offset of the error pointer into the text, or NUL_POINTER
};

std::string describe(const Case& c) { return std::string("'") + c.text + "'"; }

void check(const Case& c, unsigned stack_size = 128)
{
	Result r = evaluate(c.text, stack_size);
	// A wrong status leaves only this function, so the remaining rows of the caller's table still
	// run.
	ASSERT_EQ(r.exit_status, c.status) << describe(c);
	if (c.status == SUCCESS) {
		EXPECT_EQ(r.value, c.value) << describe(c);
	} else if (c.error_offset == NUL_POINTER) {
		EXPECT_EQ(r.error_info.missing_intrinsic, nullptr) << describe(c);
	} else {
		// Compares addresses, not characters: the reported position must lie inside the very text
		// that was passed in.
		EXPECT_EQ(r.error_info.missing_intrinsic, c.text + c.error_offset) << describe(c);
	}
}

TEST(ConditionLanguage, EqualPrecedenceGroupsToTheRight)
{
	// The operators share one precedence and group from the right. `1 == 1 && 0` is 1 == (1 && 0),
	// which is 0, and `2 == 2 == 2` is 2 == (2 == 2), so 2 == 1, also 0. A `!` binds tighter than
	// these: `!1 || 1` is (!1) || 1 = 1, while `!(1 || 1)` is 0.
	const Case cases[] = {
	    {"defined(X) && defined(Y) || defined(Z)", SUCCESS, 1, 0},
	    // Left grouping would give (0 && 1) || 1 = 1.
	    {"defined(Z) && defined(X) || defined(Y)", SUCCESS, 0, 0},
	    {"(defined(Z) && defined(X)) || defined(Y)", SUCCESS, 1, 0},
	    {"1 == 1 && 0", SUCCESS, 0, 0},
	    {"(1 == 1) && 0", SUCCESS, 0, 0},
	    {"(1 || 0 && 0)", SUCCESS, 1, 0},
	    {"1 == 1 == 1", SUCCESS, 1, 0},
	    {"2 == 2 == 2", SUCCESS, 0, 0},
	    {"(2 == 2) == 1", SUCCESS, 1, 0},
	    {"!0 == 1", SUCCESS, 1, 0},
	    {"!1 || 1", SUCCESS, 1, 0},
	    {"!(1 || 1)", SUCCESS, 0, 0},
	    {"!!5", SUCCESS, 1, 0},
	    {"(x == 1 && y)", SUCCESS, 0, 0},
	    {"0 || 0 || 0 || 7", SUCCESS, 1, 0},
	};
	for (const Case& c : cases)
		check(c);
}

TEST(ConditionLanguage, ComparisonsTakeTheRightOperandFirstUnsigned)
{
	// The right operand is put on the left of the comparison: `2 < 3` is worked out as 3 < 2 and
	// gives 0, and `1 >= 2` as 2 >= 1 and gives 1. Equality and the logical operators give the
	// same result either way.
	const Case cases[] = {
	    {"2 < 3", SUCCESS, 0, 0},
	    {"3 < 2", SUCCESS, 1, 0},
	    {"2 > 3", SUCCESS, 1, 0},
	    {"3 > 2", SUCCESS, 0, 0},
	    {"3 >= 3", SUCCESS, 1, 0},
	    {"1 >= 2", SUCCESS, 1, 0},
	    {"2 >= 1", SUCCESS, 0, 0},
	    {"2 <= 3", SUCCESS, 0, 0},
	    {"3 <= 2", SUCCESS, 1, 0},
	    {"3 <= 3", SUCCESS, 1, 0},
	    {"2 == 2", SUCCESS, 1, 0},
	    {"2 != 3", SUCCESS, 1, 0},
	    {"2 != 2", SUCCESS, 0, 0},
	    {"2 && 3", SUCCESS, 1, 0},
	    {"2 && 0", SUCCESS, 0, 0},
	    {"0 || 0", SUCCESS, 0, 0},
	    // Unsigned: 4294967295 is not -1.
	    {"4294967295 < 0", SUCCESS, 1, 0},
	    {"0 < 4294967295", SUCCESS, 0, 0},
	    {"3<2", SUCCESS, 1, 0},
	    {"3>=3", SUCCESS, 1, 0},
	};
	for (const Case& c : cases)
		check(c);
}

TEST(ConditionLanguage, KeywordsNamesAndTheFirstOperand)
{
	// A bare name is refused as the first operand outside parentheses, where it has to be a call:
	// `FOO == FOO` fails at offset 4, right where a `(` would have to stand. Inside parentheses,
	// or after an operator as in `true && x`, the name counts as its id. Keywords match as
	// prefixes, so `truex` reads true and fails at the x, offset 4.
	const Case cases[] = {
	    {"true", SUCCESS, 1, 0},
	    {"false", SUCCESS, 0, 0},
	    {"  true  ", SUCCESS, 1, 0},
	    {"truex", PARSE_FAILURE, 0, 4},
	    {"falsey", PARSE_FAILURE, 0, 5},
	    {"(truex)", PARSE_FAILURE, 0, 5},
	    {"true && x", SUCCESS, 1, 0},
	    {"true && false", SUCCESS, 0, 0},
	    {"FOO", PARSE_FAILURE, 0, 3},
	    {"(FOO)", SUCCESS, IdString32("FOO").id(), 0},
	    {"( FOO )", SUCCESS, IdString32("FOO").id(), 0},
	    {"(_a1)", SUCCESS, IdString32("_a1").id(), 0},
	    {"FOO == FOO", PARSE_FAILURE, 0, 4},
	    {"(FOO == FOO)", SUCCESS, 1, 0},
	    {"(FOO == BAR)", SUCCESS, 0, 0},
	    {"!FOO", PARSE_FAILURE, 0, 4},
	    {"!FOO()", SUCCESS, 1, 0},
	    {"a = b", PARSE_FAILURE, 0, 2},
	    {"1 = 2", PARSE_FAILURE, 0, 3},
	    {"1 & 1", PARSE_FAILURE, 0, 3},
	    {"1 | 1", PARSE_FAILURE, 0, 3},
	    {"1 ! 1", PARSE_FAILURE, 0, 3},
	    {"1 & & 1", PARSE_FAILURE, 0, 3},
	    {"-1", PARSE_FAILURE, 0, 0},
	    {"1 == -1", PARSE_FAILURE, 0, 5},
	    {"", PARSE_FAILURE, 0, 0},
	    {"   ", PARSE_FAILURE, 0, 3},
	    {"true x", PARSE_FAILURE, 0, 5},
	    {"true )", PARSE_FAILURE, 0, 5},
	    {"(1", PARSE_FAILURE, 0, 2},
	    {"1 &&", PARSE_FAILURE, 0, 4},
	    {"\ttrue\r\n", SUCCESS, 1, 0},
	};
	for (const Case& c : cases)
		check(c);
}

TEST(ConditionLanguage, IntegerLiterals)
{
	// Values wrap at 32 bits: 5e9 is 5000000000 - 4294967296 = 705032704. An exponent of 19 gives
	// 0 instead of the wrapped product. A leading 0 ends the number, so `010` fails at offset 1,
	// and a negative exponent fails at its minus sign.
	const Case cases[] = {
	    {"0", SUCCESS, 0, 0},
	    {"7", SUCCESS, 7, 0},
	    {"010", PARSE_FAILURE, 0, 1},
	    {"00", PARSE_FAILURE, 0, 1},
	    {"1e3", SUCCESS, 1000, 0},
	    {"2E+2", SUCCESS, 200, 0},
	    {"1e-2", PARSE_FAILURE, 0, 2},
	    {"1e", PARSE_FAILURE, 0, 2},
	    {"1e+", PARSE_FAILURE, 0, 3},
	    {"1e0", SUCCESS, 1, 0},
	    {"0e5", SUCCESS, 0, 0},
	    {"1e18", SUCCESS, 2808348672u, 0},
	    {"7e18", SUCCESS, 2478571520u, 0},
	    {"1e19", SUCCESS, 0, 0},
	    {"5e9", SUCCESS, 705032704u, 0},
	    {"3e9", SUCCESS, 3000000000u, 0},
	    {"4294967295", SUCCESS, 4294967295u, 0},
	    {"4294967296", SUCCESS, 0, 0},
	    {"4294967297", SUCCESS, 1, 0},
	    // The exponent wraps like the mantissa: 4294967296 is 0.
	    {"3e4294967296", SUCCESS, 3, 0},
	    {"(1e3 == 1000)", SUCCESS, 1, 0},
	};
	for (const Case& c : cases)
		check(c);
}

TEST(ConditionLanguage, CallsAndParameterLists)
{
	Log log;
	current_log = &log;
	// One trailing comma is accepted and adds no parameter, but an empty place before or between
	// parameters fails at the comma found there. Parameters can be whole expressions, as in `f(1
	// == 1, !0, (c))`, which counts 3.
	const Case cases[] = {
	    {"f()", SUCCESS, 0, 0},
	    {"f(a,)", SUCCESS, 1, 0},
	    {"f (a)", SUCCESS, 1, 0},
	    {"f( a , b , c )", SUCCESS, 3, 0},
	    {"f(a, b,)", SUCCESS, 2, 0},
	    {"f(,a)", PARSE_FAILURE, 0, 2},
	    {"f(a,,b)", PARSE_FAILURE, 0, 4},
	    {"f(a b)", PARSE_FAILURE, 0, 4},
	    {"f(", PARSE_FAILURE, 0, 2},
	    {"f(1 == 1, !0, (c))", SUCCESS, 3, 0},
	    {"g(41)", SUCCESS, 42, 0},
	    {"g(g(1)) == 3", SUCCESS, 1, 0},
	};
	for (const Case& c : cases)
		check(c);
	current_log = nullptr;
}

TEST(ConditionLanguage, EveryCallIsMadeInTheOrderOfItsClosingParenthesis)
{
	Log log;
	current_log = &log;
	// The left side already decides the result, yet f is still called: operands are not skipped.
	Result r = evaluate("false && f()");
	EXPECT_EQ(r.exit_status, SUCCESS);
	EXPECT_EQ(r.value, 0u);
	ASSERT_EQ(log.calls.size(), 1u);
	EXPECT_EQ(log.calls[0].name, "f");

	log.calls.clear();
	// g gets the id of x and returns that id plus 1, which f then receives as its single
	// parameter.
	r = evaluate("f(g(x))");
	ASSERT_EQ(r.exit_status, SUCCESS);
	EXPECT_EQ(r.value, 1u);
	ASSERT_EQ(log.calls.size(), 2u);
	EXPECT_EQ(log.calls[0].name, "g");
	EXPECT_EQ(log.calls[0].parameters, std::vector<unsigned>{IdString32("x").id()});
	EXPECT_EQ(log.calls[1].name, "f");
	EXPECT_EQ(log.calls[1].parameters, std::vector<unsigned>{IdString32("x").id() + 1});

	log.calls.clear();
	r = evaluate("g(1) || f(2, g(3)) && defined(X)");
	ASSERT_EQ(r.exit_status, SUCCESS);
	std::vector<std::string> order;
	for (const Call& c : log.calls)
		order.push_back(c.name);
	// Grouping to the right does not change the call order: g(1), then g(3) because it closes
	// before f, then f with 2 and 4, then defined.
	EXPECT_EQ(order, (std::vector<std::string>{"g", "g", "f", "defined"}));
	EXPECT_EQ(log.calls[2].parameters, (std::vector<unsigned>{2, 4}));
	current_log = nullptr;
}

// Records what the constant folder needs: where each call lies in the text.
struct Folded {
	unsigned offset;
	unsigned length;
	unsigned num_parameters;
};
// Has to point at a live vector whenever fold can be called, since fold writes through it without
// a check.
std::vector<Folded>* folded = nullptr;
const char* fold_source = nullptr;
MissingIntrinsicAction fold_answer = CONTINUE_WITH_TRUE;

// Keeps the position and length of the call rather than its name, so a test can cut the exact
// source text out again. The answer is the same for every call until fold_answer is changed.
MissingIntrinsicAction fold(IdString32, IdString32*, unsigned n, const char* call, unsigned length, const void*)
{
	folded->push_back({static_cast<unsigned>(call - fold_source), length, n});
	return fold_answer;
}

TEST(ConditionLanguage, MissingIntrinsics)
{
	// No callback: the error points at the last name read, here the parameter.
	const char* text = "foo(bar)";
	Result r = evaluate(text, 128, nullptr);
	ASSERT_EQ(r.exit_status, UNDEFINED_INTRINSIC);
	EXPECT_EQ(r.error_info.missing_intrinsic, text + 4);
	EXPECT_EQ(r.error_info.length, 3u);

	std::vector<Folded> calls;
	folded = &calls;
	fold_source = text;
	fold_answer = CONTINUE_WITH_TRUE;
	r = evaluate(text, 128, fold);
	ASSERT_EQ(r.exit_status, SUCCESS);
	EXPECT_EQ(r.value, 1u);

	// Calls are reported as their parentheses close, so bar comes before foo. A reported span runs
	// from the name to its own closing parenthesis, with inner spaces and nested calls included.
	// With false for all three, 0 && (0 || 0) gives 0.
	const char* nested = "x() && foo ( a , bar(1) ) || 0";
	fold_source = nested;
	fold_answer = CONTINUE_WITH_FALSE;
	calls.clear();
	r = evaluate(nested, 128, fold);
	ASSERT_EQ(r.exit_status, SUCCESS);
	EXPECT_EQ(r.value, 0u);
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(std::string(nested + calls[0].offset, calls[0].length), "x()");
	EXPECT_EQ(std::string(nested + calls[1].offset, calls[1].length), "bar(1)");
	EXPECT_EQ(std::string(nested + calls[2].offset, calls[2].length), "foo ( a , bar(1) )");
	EXPECT_EQ(calls[2].num_parameters, 2u);

	// This answer ends in the same status as having no callback. The call to defined is found in
	// the table, so it never reaches fold.
	fold_answer = EMIT_ERROR;
	calls.clear();
	r = evaluate("defined(X) && nope(1)", 128, fold);
	EXPECT_EQ(r.exit_status, UNDEFINED_INTRINSIC);
	folded = nullptr;
}

TEST(ConditionLanguage, UserDataAndDuplicateEntries)
{
	int own = 0;
	const Intrinsic entries[] = {
	    Intrinsic(IdString32("u"), user, &own),
	    Intrinsic(IdString32("v"), user),
	    Intrinsic(IdString32("v"), f),
	};
	const void* run_data = reinterpret_cast<const void*>(uintptr_t(77));
	Result r = evaluate("u()", 128, nullptr, entries, 3, run_data);
	ASSERT_EQ(r.exit_status, SUCCESS);
	// Data stored in the entry wins over the data given to the run, so u() sees &own and not 77.
	EXPECT_EQ(r.value, static_cast<Value>(reinterpret_cast<uintptr_t>(&own)));
	r = evaluate("v(1, 2)", 128, nullptr, entries, 3, run_data);
	ASSERT_EQ(r.exit_status, SUCCESS);
	// Of two entries with the same name the first is used; the second one, f, would have returned
	// 2.
	EXPECT_EQ(r.value, 77u);
	r = evaluate("defined(X)", 128, nullptr, nullptr, 0, run_data);
	EXPECT_EQ(r.exit_status, UNDEFINED_INTRINSIC);
}

TEST(ConditionLanguage, StackLimits)
{
	// A value takes 4 bytes, so this stack has room for one and the two operands of `1 == 1` don't
	// fit. Sizes 0 and 3 can't hold even a single value.
	const Case tiny[] = {
	    {"true", SUCCESS, 1, 0},
	    {"!true", STACK_OVERFLOW, 0, NUL_POINTER},
	    {"1 == 1", STACK_OVERFLOW, 0, NUL_POINTER},
	};
	for (const Case& c : tiny)
		check(c, 4);
	check({"0", STACK_OVERFLOW, 0, NUL_POINTER}, 0);
	check({"0", STACK_OVERFLOW, 0, NUL_POINTER}, 3);

	// Up to 32 negations may wait for their operand. An even number of them leaves true as 1.
	std::string negations32 = std::string(32, '!') + "true";
	std::string negations33 = std::string(33, '!') + "true";
	check({negations32.c_str(), SUCCESS, 1, 0});
	check({negations33.c_str(), STACK_OVERFLOW, 0, NUL_POINTER});
	check({("(" + negations32 + ")").c_str(), SUCCESS, 1, 0});

	// 33 waiting binary operators.
	std::string chain = "1";
	for (int i = 0; i < 32; ++i)
		chain += " && 1";
	// The full 4096 bytes leave plenty of room for values, so the 33rd waiting operator is what
	// fails in the next check.
	check({chain.c_str(), SUCCESS, 1, 0}, 4096);
	chain += " && 1";
	check({chain.c_str(), STACK_OVERFLOW, 0, NUL_POINTER}, 4096);
	// 33 values waiting on a 128-byte value stack.
	check({chain.c_str(), STACK_OVERFLOW, 0, NUL_POINTER}, 128);

	// Overflow inside a call names the last name read.
	const char* call = "f(a, b, c)";
	Result r = evaluate(call, 8);
	ASSERT_EQ(r.exit_status, STACK_OVERFLOW);
	// Offset 5 is b, so the overflow comes before c is read. The overflow rows above contain no
	// names and leave the pointer null.
	EXPECT_EQ(r.error_info.missing_intrinsic, call + 5);
	EXPECT_EQ(r.error_info.length, 1u);
}

TEST(ConditionLanguage, NestingIsBounded)
{
	auto nested = [](unsigned depth, const char* inner) {
		return std::string(depth, '(') + inner + std::string(depth, ')');
	};
	// Exactly MAX_NESTING levels are accepted and one more is refused.
	std::string ok = nested(MAX_NESTING, "1");
	check({ok.c_str(), SUCCESS, 1, 0});
	std::string deep = nested(MAX_NESTING + 1, "1");
	check({deep.c_str(), STACK_OVERFLOW, 0, NUL_POINTER});

	std::string calls;
	for (unsigned i = 0; i < MAX_NESTING; ++i)
		calls += "g(";
	calls += "0" + std::string(MAX_NESTING, ')');
	Result r = evaluate(calls.c_str(), 4096);
	ASSERT_EQ(r.exit_status, SUCCESS);
	// Starting from 0, each g adds 1, so the value equals the number of nested calls.
	EXPECT_EQ(r.value, MAX_NESTING);
	calls = "g(" + calls + ")";
	r = evaluate(calls.c_str(), 4096);
	EXPECT_EQ(r.exit_status, STACK_OVERFLOW);

	// Far deeper than any stack frame budget: refused, not a crash.
	std::string huge(200000, '(');
	// The missing closing parentheses are never reached: the depth limit stops the parse first,
	// hence an overflow and not a parse failure.
	r = evaluate(huge.c_str(), 4096);
	EXPECT_EQ(r.exit_status, STACK_OVERFLOW);
	std::string long_list = "f(" + std::string(5000, 'a');
	for (int i = 0; i < 2000; ++i)
		long_list += ", a";
	long_list += ")";
	// 2001 parameters can't fit, since 4096 bytes hold 1024 values.
	r = evaluate(long_list.c_str(), 4096);
	EXPECT_EQ(r.exit_status, STACK_OVERFLOW);
}

}  // namespace
