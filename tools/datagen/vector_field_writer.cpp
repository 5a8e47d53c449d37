/*
 * Turns vector-language text into resource bytes; the constant and growing fields only format
 * their numbers into a program and pass it on.
 */
#include "tools/datagen/vector_field_writer.h"

#include "tools/vmasm/vector_assembler.h"

#include <cstdio>

namespace datagen {

Bytes vector_field_program(const std::string& text, uint32_t num_registers)
{
	const std::vector<char> bytes = kelvaron::vmasm::vector_resource(kelvaron::vmasm::vector_program(text),
	                                                                 VECTOR_FIELD_VERSION, num_registers);
	return Bytes(bytes.begin(), bytes.end());
}

Bytes constant_vector_field(float x, float y, float z)
{
	char text[160];
	// Nine significant digits are enough to identify any finite float exactly.
	snprintf(text, sizeof(text), "add r1, r1, (%.9g, %.9g, %.9g, 0); end", x, y, z);
	return vector_field_program(text);
}

Bytes growing_vector_field(float x, float y, float z)
{
	char text[200];
	snprintf(text, sizeof(text), "multiply r2, $time(0, 0, 0, 0), (%.9g, %.9g, %.9g, 0); add r1, r1, r2; end", x, y, z);
	// The program also uses r2, so it needs three registers.
	return vector_field_program(text, 3);
}

}  // namespace datagen
