// Arbitrary words as an expression program: a program the verifier accepts runs to
// its end word without reading outside the program, the variables or the stack.

#include "foundation/utility/expression_language.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	kelvaron::fuzz::init_once();
	using namespace kelvaron;
	if (size < 2)
		return 0;
	unsigned num_variables = data[0] % 16;
	unsigned capacity = data[1] % 16;
	size_t num_words = (size - 2) / 4;
	std::vector<unsigned> words(num_words);
	if (num_words)
		memcpy(words.data(), data + 2, num_words * 4);
	Error<expression_language::ProgramShape> shape =
	    expression_language::verify(words.data(), static_cast<unsigned>(num_words), num_variables, "fuzz");
	if (shape.is_error())
		return 0;
	// Exactly as many words and variables as the verifier was told of.
	std::vector<unsigned> program(words.begin(), words.begin() + shape.value().num_words);
	std::vector<float> variables(num_variables);
	for (unsigned i = 0; i < num_variables; ++i)
		variables[i] = static_cast<float>(i) - 3.5f;
	std::vector<float> memory(capacity);
	expression_language::Stack stack(memory.data(), capacity);
	expression_language::run(program.data(), variables.data(), stack);
	if (stack.size > capacity)
		__builtin_trap();
	if (shape.value().num_words == 2)
		if (expression_language::is_constant(program.data()))
			expression_language::constant_value(program.data());
	return 0;
}
