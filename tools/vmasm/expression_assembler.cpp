/*
 * Turns whitespace-separated text into 32-bit words, one for each item, trying fixed words,
 * function names, numbered functions and variables before falling back to a float literal. The
 * first bad item stops the work with a message, and the words before it stay in the output.
 */
#include "tools/vmasm/expression_assembler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kelvaron {
namespace vmasm {

namespace expression_assembler_internal {

// The low 20 bits of a tagged word hold its number, so v3 becomes 0x7F900003. Numbers above
// 0xFFFFF are refused below because they would spill into the tag.
constexpr uint32_t FUNCTION = 0x7F800000u;
constexpr uint32_t PUSH_VAR = 0x7F900000u;
constexpr uint32_t END = 0x7FA00000u;

// The position in this table is the operation number: match is 9, so its word is 0x7F800009.
// Reordering the names changes the encoding.
const char* const function_names[] = {"add", "sub", "mul", "div", "neg", "nop", "sin",
                                      "cos", "abs", "match", "match_2d", "match_range", "match_range_2d"};

bool parse_unsigned(const std::string& s, uint32_t& out)
{
	if (s.empty())
		return false;
	char* end = nullptr;
	unsigned long long v = strtoull(s.c_str(), &end, 0);
	// A negative number such as -1 wraps to a huge value in strtoull and fails the range check.
	if (*end != 0 || v > 0xFFFFFFFFull)
		return false;
	out = static_cast<uint32_t>(v);
	return true;
}

}  // namespace expression_assembler_internal

using namespace expression_assembler_internal;

bool assemble_expression(const std::string& text, std::vector<uint32_t>& out, std::string& error)
{
	std::istringstream in(text);
	std::string item;
	out.clear();
	while (in >> item) {
		uint32_t n = 0;
		if (item == "end") {
			// Items after an end word are still assembled.
			out.push_back(END);
			continue;
		}
		if (item == ".word") {
			std::string value;
			if (!(in >> value) || !parse_unsigned(value, n)) {
				error = "'.word' needs a 32-bit number";
				return false;
			}
			out.push_back(n);
			continue;
		}
		bool found = false;
		for (uint32_t op = 0; op < sizeof(function_names) / sizeof(function_names[0]); ++op) {
			if (item == function_names[op]) {
				out.push_back(FUNCTION | op);
				found = true;
			}
		}
		if (found)
			continue;
		if (item.compare(0, 2, "fn") == 0 && parse_unsigned(item.substr(2), n) && n <= 0xFFFFF) {
			out.push_back(FUNCTION | n);
			continue;
		}
		std::string index;
		if (item.compare(0, 3, "var") == 0)
			index = item.substr(3);
		else if (item[0] == 'v')
			index = item.substr(1);
		if (!index.empty()) {
			if (!parse_unsigned(index, n) || n > 0xFFFFF) {
				error = "bad variable '" + item + "'";
				return false;
			}
			out.push_back(PUSH_VAR | n);
			continue;
		}
		char* end = nullptr;
		float f = strtof(item.c_str(), &end);
		if (end == item.c_str() || *end != 0) {
			error = "unknown item '" + item + "'";
			return false;
		}
		uint32_t bits;
		// A literal is stored as its bit pattern: 1.5 becomes 0x3FC00000.
		memcpy(&bits, &f, 4);
		out.push_back(bits);
	}
	return true;
}

std::vector<uint32_t> expression_program(const std::string& text)
{
	std::vector<uint32_t> words;
	std::string error;
	if (!assemble_expression(text, words, error)) {
		fprintf(stderr, "vmasm: %s in \"%s\"\n", error.c_str(), text.c_str());
		abort();
	}
	return words;
}

}  // namespace vmasm
}  // namespace kelvaron
