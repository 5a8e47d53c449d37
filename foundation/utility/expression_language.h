#pragma once
// Postfix float programs over a caller-owned stack, with read access to an array
// of float variables: the blend weights of animation state machines.

#include "foundation/collection/error_result.h"

namespace kelvaron {
namespace expression_language {

// A float stack over the caller's memory.
struct Stack {
	Stack(float* data, unsigned capacity) : data(data), size(0), capacity(capacity) {}

	float* data;
	unsigned size;
	unsigned capacity;
};

// Runs the program until its end word. False when a literal or a variable finds the
// stack full; the values pushed so far stay on the stack.
bool run(const unsigned* byte_code, const float* variables, Stack& stack);

// True when the program is one literal followed by the end word.
bool is_constant(const unsigned* byte_code);

// The first word of a constant program as a float.
float constant_value(const unsigned* byte_code);

// What verification learns of a program that runs on an empty stack.
struct ProgramShape {
	unsigned num_words;  // words up to and including the end word
	unsigned max_depth;  // the most values on the stack at once
	unsigned results;    // values left on the stack at the end
};

// Checks a program that comes from data once, when it is loaded, so that `run` never
// reads outside the program, the variables or the stack: an end word within
// `max_words`, every variable index below `num_variables`, every function known and
// given its operands. The message names `resource_name`.
Error<ProgramShape> verify(const unsigned* byte_code, unsigned max_words, unsigned num_variables,
                           const char* resource_name);

}  // namespace expression_language
}  // namespace kelvaron
