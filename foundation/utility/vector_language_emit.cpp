#include "foundation/utility/vector_language_emit.h"

#include "foundation/utility/vector_language.h"

#include <cstring>

namespace kelvaron {
namespace vector_language {
namespace emit {

namespace vector_language_emit_internal {

void append(Array<char>& pc, const void* bytes, unsigned count)
{
	if (count == 0)
		return;
	unsigned old_size = pc.size();
	pc.resize(old_size + count);
	memcpy(pc.begin() + old_size, bytes, count);
}

// True when the last instruction of the program is the end. The last word alone
// cannot tell: an operand (register 35, or a constant lane with those bits) may hold
// the value of the end word, and dropping it would corrupt the joined program.
bool ends_with_end_instruction(const char* bc, unsigned length)
{
	unsigned num_words = length / OP_SIZE;
	unsigned i = 0;
	while (i < num_words) {
		unsigned op;
		memcpy(&op, bc + size_t(i) * OP_SIZE, OP_SIZE);
		unsigned words = instruction_words(op);
		if (words == 0)
			return has_end(bc, length);
		if (i + words == num_words)
			return op == OP_END;
		i += words;
	}
	return false;
}

}  // namespace vector_language_emit_internal

using namespace vector_language_emit_internal;

void end(Array<char>& pc)
{
	unsigned word = OP_END;
	append(pc, &word, OP_SIZE);
}

bool has_end(const char* bc, unsigned length)
{
	if (length < OP_SIZE)
		return false;
	unsigned word;
	memcpy(&word, bc + length - OP_SIZE, OP_SIZE);
	return word == OP_END;
}

void merge(Array<char>& pc, const char* bc, unsigned length)
{
	bool ended = ends_with_end_instruction(pc.begin(), pc.size());
	if (ended)
		pc.resize(pc.size() - OP_SIZE);
	unsigned keep = ends_with_end_instruction(bc, length) ? length - OP_SIZE : length;
	append(pc, bc, keep);
	if (ended)
		end(pc);
}

}  // namespace emit
}  // namespace vector_language
}  // namespace kelvaron
