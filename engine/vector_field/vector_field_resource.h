#pragma once
// The "vector_field" resource: one vector-language program, used as a vector
// field's effect, kept as its stored blob (the 16-byte header, the bytecode
// ending in END, the patch table) on a 16-byte boundary.

#include "engine/vector_field/vector_field.h"
#include "foundation/collection/error_result.h"
#include "foundation/resource/resource_loader.h"

namespace kelvaron {

namespace vector_field_resource {

// Registers a program needs at least: the position and the result.
constexpr unsigned MIN_REGISTERS = 2;
constexpr unsigned MAX_REGISTERS = 64;

// Checks a blob of `size` bytes: version 2, between 2 and 64 registers, the
// code and patch table inside the blob, each patched constant's 16 bytes
// inside the code, END as the last word, and every instruction's opcode and
// registers. Answers the program's own size.
Error<unsigned> check(const void* data, unsigned size, const char* name);

// The bytes of the whole program: header, code and patch table.
unsigned size(const VectorLanguageResource& resource);

// A refused program is reported with its name and gives null.
void* load(void* user_data, const ResourceID& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace vector_field_resource

}  // namespace kelvaron
