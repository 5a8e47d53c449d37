#include "foundation/utility/condition_language.h"

#include "foundation/utility/character_class.h"

#include <cmath>
#include <cstring>

namespace kelvaron {
namespace condition_language {

namespace condition_language_internal {

inline int max(int a, int b) { return a > b ? a : b; }

// Values are 4 bytes in the caller's memory, which need not be aligned.
struct Stack {
	unsigned char* head;
	unsigned char* start;
	unsigned char* end;

	void push(uint32_t v)
	{
		memcpy(head, &v, 4);
		head += 4;
	}
	uint32_t pop()
	{
		head -= 4;
		uint32_t v;
		memcpy(&v, head, 4);
		return v;
	}
	int bytes_left() const { return max(static_cast<int>(end - head), 0); }
};

enum Operator : uint32_t {
	AND = 0,
	OR = 1,
	NEGATE = 2,
	EQUAL = 3,
	NOT_EQUAL = 4,
	LESS = 5,
	GREATER = 6,
	LESS_EQUAL = 7,
	GREATER_EQUAL = 8,
};

constexpr unsigned OPERATOR_STACK_SIZE = 128;

struct Context {
	Stack stack;
	Stack operators;
	const Intrinsic* intrinsics;
	unsigned num_intrinsics;
	const void* user_data;
	MissingIntrinsicFunction missing_intrinsic;
	struct {
		const char* start;
		unsigned length;
	} last_identifier;
	// Parentheses push nothing, so neither stack bounds their nesting: this does,
	// keeping the recursion of the parser short on any text.
	unsigned nesting;
};

const CharacterClass& whitespace_class()
{
	static const CharacterClass c(" \t\n\r");
	return c;
}

const CharacterClass& digit_class()
{
	static const CharacterClass c("0123456789");
	return c;
}

bool is_digit(char c) { return digit_class().contains(static_cast<unsigned char>(c)) != 0; }

void whitespace(const char*& p)
{
	while (whitespace_class().contains(static_cast<unsigned char>(*p)))
		++p;
}

Status consume(const char*& p, char c)
{
	if (*p != c)
		return PARSE_FAILURE;
	++p;
	return SUCCESS;
}

Status push_value(Context& ctx, uint32_t v)
{
	if (ctx.stack.bytes_left() < 4)
		return STACK_OVERFLOW;
	ctx.stack.push(v);
	return SUCCESS;
}

Status push_operator(Context& ctx, Operator op)
{
	if (ctx.operators.bytes_left() < 4)
		return STACK_OVERFLOW;
	ctx.operators.push(op);
	return SUCCESS;
}

// The keywords are recognised by prefix, before names.
bool begins_with(const char* p, const char* keyword)
{
	for (; *keyword; ++p, ++keyword)
		if (*p != *keyword)
			return false;
	return true;
}

Status evaluate_single(Context& ctx)
{
	Operator op = static_cast<Operator>(ctx.operators.pop());
	if (op == NEGATE) {
		if (ctx.stack.bytes_left() < 1)
			return STACK_OVERFLOW;
		uint32_t v = ctx.stack.pop();
		ctx.stack.push(v == 0 ? 1 : 0);
		return SUCCESS;
	}
	// Comparisons put the right operand first.
	uint32_t r = ctx.stack.pop();
	uint32_t l = ctx.stack.pop();
	if (ctx.stack.bytes_left() < 1)
		return STACK_OVERFLOW;
	uint32_t result = 0;
	switch (op) {
	case AND: result = r != 0 && l != 0; break;
	case OR: result = r != 0 || l != 0; break;
	case EQUAL: result = r == l; break;
	case NOT_EQUAL: result = r != l; break;
	case LESS: result = r < l; break;
	case GREATER: result = r > l; break;
	case LESS_EQUAL: result = r <= l; break;
	case GREATER_EQUAL: result = r >= l; break;
	case NEGATE: break;
	}
	ctx.stack.push(result);
	return SUCCESS;
}

Status parse_integer(Context& ctx, const char*& p)
{
	static const CharacterClass digit("0123456789");
	uint32_t m = 0;
	if (*p == '0') {
		++p;
	} else {
		while (digit.contains(static_cast<unsigned char>(*p))) {
			m = m * 10u + static_cast<uint32_t>(*p - '0');
			++p;
		}
	}
	uint32_t e = 0;
	if (*p == 'e' || *p == 'E') {
		++p;
		if (*p == '+')
			++p;
		if (!digit.contains(static_cast<unsigned char>(*p)))
			return PARSE_FAILURE;
		while (digit.contains(static_cast<unsigned char>(*p))) {
			e = e * 10u + static_cast<uint32_t>(*p - '0');
			++p;
		}
	}
	uint32_t value = 0;
	if (e <= 18) {
		int64_t power = static_cast<int64_t>(pow(10.0, static_cast<double>(e)));
		value = m * static_cast<uint32_t>(power);
	}
	return push_value(ctx, value);
}

Status parse_identifier(Context& ctx, const char*& p)
{
	static const CharacterClass identifier_first("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_");
	static const CharacterClass identifier("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
	whitespace(p);
	if (!identifier_first.contains(static_cast<unsigned char>(*p)))
		return PARSE_FAILURE;
	const char* start = p;
	++p;
	while (identifier.contains(static_cast<unsigned char>(*p)))
		++p;
	unsigned length = static_cast<unsigned>(p - start);
	// Hashed in place: the name is not terminated inside the condition text.
	Status s = push_value(ctx, IdString32(murmur_hash_64(start, static_cast<int>(length), 0)).id());
	if (s != SUCCESS)
		return s;
	ctx.last_identifier.start = start;
	ctx.last_identifier.length = length;
	return SUCCESS;
}

Status parse_logical(Context& ctx, const char*& p);

Status enter(Context& ctx)
{
	if (ctx.nesting >= MAX_NESTING)
		return STACK_OVERFLOW;
	++ctx.nesting;
	return SUCCESS;
}

Status parse_intrinsic(Context& ctx, const char*& p)
{
	whitespace(p);
	if (consume(p, '(') != SUCCESS)
		return PARSE_FAILURE;
	Status s = enter(ctx);
	if (s != SUCCESS)
		return s;
	IdString32 name(ctx.stack.pop());
	const char* call_start = ctx.last_identifier.start;
	if ((s = push_value(ctx, 0)) != SUCCESS)
		return s;

	// The parameter list, one full logical expression each; a single trailing comma
	// before ')' is allowed.
	for (;;) {
		whitespace(p);
		if (*p == ')')
			break;
		uint32_t count = ctx.stack.pop() + 1;
		if ((s = parse_logical(ctx, p)) != SUCCESS)
			return s;
		if ((s = push_value(ctx, count)) != SUCCESS)
			return s;
		whitespace(p);
		if (*p != ',')
			break;
		++p;
	}
	whitespace(p);
	if (consume(p, ')') != SUCCESS)
		return PARSE_FAILURE;
	--ctx.nesting;

	uint32_t n = ctx.stack.pop();
	ctx.stack.head -= 4 * n;
	IdString32* parameters = reinterpret_cast<IdString32*>(ctx.stack.head);

	const Intrinsic* entry = nullptr;
	for (unsigned i = 0; i < ctx.num_intrinsics; ++i) {
		if (ctx.intrinsics[i].name == name) {
			entry = &ctx.intrinsics[i];
			break;
		}
	}
	unsigned call_length = static_cast<unsigned>(p - call_start);
	if (!entry && ctx.missing_intrinsic) {
		MissingIntrinsicAction action =
		    ctx.missing_intrinsic(name, parameters, n, call_start, call_length, ctx.user_data);
		if (action != EMIT_ERROR)
			return push_value(ctx, static_cast<uint32_t>(action));
	}
	if (entry) {
		const void* user_data = entry->user_data ? entry->user_data : ctx.user_data;
		return push_value(ctx, entry->function(parameters, n, user_data));
	}
	return UNDEFINED_INTRINSIC;
}

Status parse_group(Context& ctx, const char*& p)
{
	Status s = enter(ctx);
	if (s != SUCCESS)
		return s;
	if ((s = parse_logical(ctx, p)) != SUCCESS)
		return s;
	whitespace(p);
	if (consume(p, ')') != SUCCESS)
		return PARSE_FAILURE;
	--ctx.nesting;
	return SUCCESS;
}

// An operand that is a group, a keyword or an integer; false when it is none of them.
bool parse_literal_or_group(Context& ctx, const char*& p, Status& s)
{
	if (*p == '(') {
		++p;
		s = parse_group(ctx, p);
	} else if (begins_with(p, "true")) {
		p += 4;
		s = push_value(ctx, 1);
	} else if (begins_with(p, "false")) {
		p += 5;
		s = push_value(ctx, 0);
	} else if (is_digit(*p)) {
		s = parse_integer(ctx, p);
	} else {
		return false;
	}
	return true;
}

Status parse_value(Context& ctx, const char*& p)
{
	whitespace(p);
	Status s;
	if (parse_literal_or_group(ctx, p, s))
		return s;
	if ((s = parse_identifier(ctx, p)) != SUCCESS)
		return s;
	const char* q = p;
	whitespace(q);
	if (*q == '(')
		return parse_intrinsic(ctx, p);
	return SUCCESS;
}

Status parse_unary(Context& ctx, const char*& p)
{
	whitespace(p);
	if (*p == '!') {
		++p;
		Status s = push_operator(ctx, NEGATE);
		if (s != SUCCESS)
			return s;
		if ((s = parse_unary(ctx, p)) != SUCCESS)
			return s;
		return evaluate_single(ctx);
	}
	return parse_value(ctx, p);
}

Status parse_operator(const char*& p, Operator& op)
{
	char c = *p++;
	switch (c) {
	case '&': op = AND; return consume(p, '&');
	case '|': op = OR; return consume(p, '|');
	case '=': op = EQUAL; return consume(p, '=');
	case '!': op = NOT_EQUAL; return consume(p, '=');
	case '<':
		op = LESS;
		if (*p == '=') {
			op = LESS_EQUAL;
			++p;
		}
		return SUCCESS;
	case '>':
		op = GREATER;
		if (*p == '=') {
			op = GREATER_EQUAL;
			++p;
		}
		return SUCCESS;
	}
	--p;
	return PARSE_FAILURE;
}

// Every binary operator has the same precedence and groups to the right: the whole
// rest of the expression is the right operand.
Status parse_logical_rest(Context& ctx, const char*& p)
{
	CharacterClass operator_start("&|=!<>");
	whitespace(p);
	if (!operator_start.contains(static_cast<unsigned char>(*p)))
		return SUCCESS;
	Operator op;
	Status s = parse_operator(p, op);
	if (s != SUCCESS)
		return s;
	if ((s = push_operator(ctx, op)) != SUCCESS)
		return s;
	if ((s = parse_logical(ctx, p)) != SUCCESS)
		return s;
	return evaluate_single(ctx);
}

Status parse_logical(Context& ctx, const char*& p)
{
	Status s = parse_unary(ctx, p);
	if (s != SUCCESS)
		return s;
	return parse_logical_rest(ctx, p);
}

// The first operand of the whole condition must be a call, not a bare name.
Status parse_top_level_unary(Context& ctx, const char*& p)
{
	whitespace(p);
	Status s;
	if (*p == '!') {
		++p;
		if ((s = push_operator(ctx, NEGATE)) != SUCCESS)
			return s;
		if ((s = parse_top_level_unary(ctx, p)) != SUCCESS)
			return s;
		return evaluate_single(ctx);
	}
	if (parse_literal_or_group(ctx, p, s))
		return s;
	if ((s = parse_identifier(ctx, p)) != SUCCESS)
		return s;
	return parse_intrinsic(ctx, p);
}

Status parse_condition(Context& ctx, const char*& p)
{
	Status s = parse_top_level_unary(ctx, p);
	if (s != SUCCESS)
		return s;
	if ((s = parse_logical_rest(ctx, p)) != SUCCESS)
		return s;
	whitespace(p);
	if (*p != 0)
		return PARSE_FAILURE;
	return SUCCESS;
}

}  // namespace condition_language_internal

using namespace condition_language_internal;

Result run(const char* source, unsigned char* stack_memory, unsigned stack_size, const Intrinsic* intrinsics,
           unsigned num_intrinsics, const void* user_data, MissingIntrinsicFunction missing_intrinsic)
{
	unsigned char operator_memory[OPERATOR_STACK_SIZE];
	Context ctx;
	ctx.stack.head = ctx.stack.start = stack_memory;
	ctx.stack.end = stack_memory + stack_size;
	ctx.operators.head = ctx.operators.start = operator_memory;
	ctx.operators.end = operator_memory + OPERATOR_STACK_SIZE;
	ctx.intrinsics = intrinsics;
	ctx.num_intrinsics = num_intrinsics;
	ctx.user_data = user_data;
	ctx.missing_intrinsic = missing_intrinsic;
	ctx.last_identifier.start = nullptr;
	ctx.last_identifier.length = 0;
	ctx.nesting = 0;

	const char* p = source;
	Status s = parse_condition(ctx, p);
	switch (s) {
	case SUCCESS: return Result(ctx.stack.pop());
	case PARSE_FAILURE: return Result(s, p, ctx.last_identifier.length);
	default: return Result(s, ctx.last_identifier.start, ctx.last_identifier.length);
	}
}

}  // namespace condition_language
}  // namespace kelvaron
