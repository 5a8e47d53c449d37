#pragma once
// Checks vector-language programs that come from data, once when they are loaded, so
// that the interpreter never reads or writes outside the program, its registers or
// the resource. A refused program's message names the resource.

#include "foundation/collection/error_result.h"

namespace kelvaron {
namespace vector_language {

// Every opcode known, every instruction inside `code_size` bytes, every register
// index below `num_registers` (at most 64), and the end word as the last word.
// Answers the number of instructions.
Error<unsigned> verify_program(const char* byte_code, unsigned code_size, unsigned num_registers,
                               const char* resource_name);

// A whole `VectorLanguageResource` of `size` bytes: the header, the program as above,
// and a patch table whose every offset names an inline constant of the program.
// Answers the resource's own size (header, code and patch table), which may be less
// than `size`.
Error<unsigned> verify_resource(const void* resource, unsigned size, const char* resource_name);

}  // namespace vector_language
}  // namespace kelvaron
