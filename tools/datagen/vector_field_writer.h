#pragma once
// "vector_field" resources: a vector-language program (the vector
// assembler's text) as version 2 of the format, for the sample and tests.
// Layout (little-endian u32s): version 2, register count, code bytes, patch
// count, the code, then per patch the global's name id and the byte offset
// of its 16-byte constant in the code.

#include "tools/datagen/bytes.h"

#include <string>

namespace datagen {

constexpr uint32_t VECTOR_FIELD_VERSION = 2;

Bytes vector_field_program(const std::string& text, uint32_t num_registers = 2);
// Adds (x, y, z) everywhere.
Bytes constant_vector_field(float x, float y, float z);
// Adds (x, y, z) times the effect's age: it reads the global "time".
Bytes growing_vector_field(float x, float y, float z);

}  // namespace datagen
