/*
 * Checks and runs postfix programs made of 32-bit words. A word is either a float literal, which
 * is pushed as it stands, or an instruction hidden in bit patterns of infinity and not-a-number,
 * with an opcode or variable index in its low 20 bits. verify walks a program without computing
 * anything, tracking only the stack depth, and must accept it before run, which trusts the words
 * it reads and stops only at the end word or at a full stack. The operand table ties the two
 * together, since both check functions against it.
 */
#include "foundation/utility/expression_language.h"

#include "foundation/error/error.h"

#include <cmath>
#include <cstring>

namespace kelvaron {
namespace expression_language {

namespace expression_language_internal {

// Words whose top 12 bits are these patterns of positive infinity and positive
// not-a-number are instructions; every other word is a float literal.
enum ByteCode : unsigned {
	// The low 20 bits carry the id, so 0x7F800002 is the function OP_MUL and 0x7F900003 pushes
	// variable 3. Positive infinity itself is 0x7F800000, which reads as OP_ADD, so it cannot be
	// written as a literal.
	BC_FUNCTION = 0x7F800000u,
	BC_PUSH_VAR = 0x7F900000u,
	BC_END = 0x7FA00000u,
};

// These values are stored in programs and index operand_count, so an opcode needs its entry there,
// a new NUM_OPCODES and a case in compute_function.
enum OpCode : unsigned {
	OP_ADD = 0,
	OP_SUB = 1,
	OP_MUL = 2,
	OP_DIV = 3,
	OP_UNARY_MINUS = 4,
	OP_NOP = 5,
	OP_SIN = 6,
	OP_COS = 7,
	OP_ABS = 8,
	OP_MATCH = 9,
	OP_MATCH_2D = 10,
	OP_MATCH_RANGE = 11,
	OP_MATCH_RANGE_2D = 12,
};

constexpr unsigned NUM_OPCODES = 13;

// Values each function takes from the stack.
constexpr unsigned operand_count[NUM_OPCODES] = {2, 2, 2, 2, 1, 0, 1, 1, 1, 2, 4, 4, 8};

inline unsigned bc_mask(unsigned word) { return word & 0xFFF00000u; }
inline unsigned id_mask(unsigned word) { return word & 0x000FFFFFu; }
// True for finite values only: an exponent of all ones fails the test whatever the sign or the
// mantissa.
inline bool is_bc_push_float(unsigned word) { return (word & 0x7F800000u) != 0x7F800000u; }

union FloatAndUnsigned {
	float f;
	unsigned u;
};

inline float unsigned_to_float(unsigned word)
{
	FloatAndUnsigned v;
	v.u = word;
	return v.f;
}

inline void push(Stack& stack, float value)
{
	KV_ASSERT(stack.size < stack.capacity, "Stack overflow");
	if (stack.size >= stack.capacity)
		return;
	stack.data[stack.size++] = value;
}

inline float pop(Stack& stack)
{
	KV_ASSERT(stack.size > 0, "Stack underflow");
	if (stack.size == 0)
		return 0.0f;
	return stack.data[--stack.size];
}

// The comparison forms fix what not-a-number inputs give.
inline float abs_value(float x) { return x > 0.0f ? x : -x; }
inline float clamp01(float x) { return x > 1.0f ? 1.0f : (0.0f > x ? 0.0f : x); }
// A not-a-number on either side fails the comparison and q is returned, so a bad p is replaced by
// q while a bad q passes through.
inline float min_value(float p, float q) { return q > p ? p : q; }
// Full weight when a equals b, falling linearly to 0 at a distance of 1: match(2, 2.25) is 0.75.
inline float match(float a, float b) { return 1.0f - clamp01(abs_value(a - b)); }

inline float range(float t, float t0, float t1, float t2)
{
	// A triangle that is 0 at t0, 1 at t1 and 0 at t2, for t0 < t1 < t2. With 0, 2, 3 and t = 1,
	// up is 0.5 and down is 2, so the result is 0.5.
	float up = (t - t0) / (t1 - t0);
	float down = (t2 - t) / (t2 - t1);
	return clamp01(min_value(up, down));
}

void compute_function(unsigned op, Stack& stack)
{
	if (op >= NUM_OPCODES) {
		KV_ASSERT(op < NUM_OPCODES, "Unknown opcode");
		return;
	}
	// Missing operands are broken data: report once and leave the stack alone rather
	// than read below it or make values up.
	if (stack.size < operand_count[op]) {
		KV_ASSERT_TEXT(false, "stack.size > 0", "Stack underflow");
		return;
	}
	switch (op) {
	case OP_ADD: {
		float b = pop(stack), a = pop(stack);
		push(stack, a + b);
		break;
	}
	case OP_SUB: {
		// The right operand was pushed last and comes off first: the program 7 3 OP_SUB gives 7 -
		// 3 = 4. The other cases also pop in reverse order of pushing.
		float b = pop(stack), a = pop(stack);
		push(stack, a - b);
		break;
	}
	case OP_MUL: {
		float b = pop(stack), a = pop(stack);
		push(stack, a * b);
		break;
	}
	case OP_DIV: {
		float b = pop(stack), a = pop(stack);
		push(stack, a / b);
		break;
	}
	case OP_UNARY_MINUS: push(stack, -pop(stack)); break;
	case OP_NOP: break;
	case OP_SIN: push(stack, sinf(pop(stack))); break;
	case OP_COS: push(stack, cosf(pop(stack))); break;
	case OP_ABS: push(stack, fabsf(pop(stack))); break;
	case OP_MATCH: {
		float b = pop(stack), a = pop(stack);
		push(stack, match(a, b));
		break;
	}
	case OP_MATCH_2D: {
		float d = pop(stack), c = pop(stack), b = pop(stack), a = pop(stack);
		push(stack, match(a, b) * match(c, d));
		break;
	}
	case OP_MATCH_RANGE: {
		float t2 = pop(stack), t1 = pop(stack), t0 = pop(stack), t = pop(stack);
		push(stack, range(t, t0, t1, t2));
		break;
	}
	case OP_MATCH_RANGE_2D: {
		// The second group of four is on top: the program pushes bt, b0, b1, b2 and then at, a0,
		// a1, a2.
		float a2 = pop(stack), a1 = pop(stack), a0 = pop(stack), at = pop(stack);
		float b2 = pop(stack), b1 = pop(stack), b0 = pop(stack), bt = pop(stack);
		push(stack, range(at, a0, a1, a2) * range(bt, b0, b1, b2));
		break;
	}
	}
}

}  // namespace expression_language_internal

using namespace expression_language_internal;

bool run(const unsigned* byte_code, const float* variables, Stack& stack)
{
	const unsigned* p = byte_code;
	for (;;) {
		unsigned word = *p++;
		unsigned bc = bc_mask(word);
		if (bc == BC_FUNCTION) {
			// No room check is needed here: a function that pushes a result has taken at least one
			// operand first.
			compute_function(id_mask(word), stack);
		} else if (bc == BC_END) {
			return true;
		} else if (bc == BC_PUSH_VAR) {
			if (stack.size == stack.capacity)
				return false;
			// The index is not checked here; verify has to be given the length of this same
			// variables array.
			stack.data[stack.size++] = variables[id_mask(word)];
		} else {
			if (stack.size == stack.capacity)
				return false;
			stack.data[stack.size++] = unsigned_to_float(word);
		}
	}
}

bool is_constant(const unsigned* byte_code)
{
	// The second word is read only when the first is a literal, so a program holding just the end
	// word is not read past its end.
	return is_bc_push_float(byte_code[0]) && bc_mask(byte_code[1]) == BC_END;
}

float constant_value(const unsigned* byte_code)
{
	// Only the first word is examined, so callers need is_constant first: a program 1 2 OP_ADD
	// would give 1 here.
	if (!is_bc_push_float(byte_code[0])) {
		KV_ASSERT(is_bc_push_float(byte_code[0]), "Not a static expression");
		return 0.0f;
	}
	return unsigned_to_float(byte_code[0]);
}

Error<ProgramShape> verify(const unsigned* byte_code, unsigned max_words, unsigned num_variables,
                           const char* resource_name)
{
	unsigned depth = 0;
	unsigned max_depth = 0;
	for (unsigned i = 0; i < max_words; ++i) {
		unsigned word;
		memcpy(&word, byte_code + i, sizeof(word));
		unsigned bc = bc_mask(word);
		unsigned id = id_mask(word);
		// For the words 1.0, 2.0, OP_ADD, end this returns 4 words, a maximum depth of 2 and 1
		// result.
		if (bc == BC_END)
			return ProgramShape{i + 1, max_depth, depth};
		if (bc == BC_FUNCTION) {
			if (id >= NUM_OPCODES)
				return eprintf("Expression in %s: unknown function %u at word %u", resource_name, id, i);
			if (depth < operand_count[id])
				return eprintf("Expression in %s: function %u at word %u needs %u values, the stack holds %u",
				               resource_name, id, i, operand_count[id], depth);
			// Each function except OP_NOP leaves one value. The check above keeps the unsigned
			// subtraction from wrapping, and depth cannot rise here, so max_depth needs no update.
			if (id != OP_NOP)
				depth = depth - operand_count[id] + 1;
			continue;
		}
		if (bc == BC_PUSH_VAR && id >= num_variables)
			return eprintf("Expression in %s: variable %u at word %u is not below the variable count %u",
			               resource_name, id, i, num_variables);
		++depth;
		if (depth > max_depth)
			max_depth = depth;
	}
	return eprintf("Expression in %s: no end word within %u words", resource_name, max_words);
}

}  // namespace expression_language
}  // namespace kelvaron
