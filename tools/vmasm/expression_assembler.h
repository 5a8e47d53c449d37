#pragma once
// Assembles expression-language text into program words, for tests and fuzz seeds,
// written from the word format alone.

#include <cstdint>
#include <string>
#include <vector>

namespace kelvaron {
namespace vmasm {

// Whitespace-separated items:
//   1.5 -2 0.25e1 -inf nan     float literals
//   v3 (or var3)               push variable 3
//   add sub mul div neg nop sin cos abs match match_2d match_range match_range_2d
//   fn13                       a function word with any operation number
//   end                        the end word
//   .word 0x7f800000           any raw word
// Returns false with a message naming the item on a syntax error.
bool assemble_expression(const std::string& text, std::vector<uint32_t>& out, std::string& error);

// Assembles text that must be valid (test helper): aborts the test program otherwise.
std::vector<uint32_t> expression_program(const std::string& text);

}  // namespace vmasm
}  // namespace kelvaron
