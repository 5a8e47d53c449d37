#pragma once
// Assembles vector-language text into bytecode and whole program resources, for
// tests and fuzz seeds. Written from the format alone, independent of the runtime's
// interpreter, so that the two cannot agree on a wrong encoding.

#include <cstdint>
#include <string>
#include <vector>

namespace kelvaron {
namespace vmasm {

struct VectorPatch {
	uint32_t global;  // the IdString32 of the name
	uint32_t offset;  // bytes from the first byte of the code
};

struct VectorProgram {
	std::vector<uint32_t> code;
	std::vector<VectorPatch> patches;
};

// One instruction per line or between ';'. "#" starts a comment.
//   add r5, r1, (1, 2, 3, 4)   the operand kinds pick ADD_RR/RV/VR/VV
//   subtract_vr r5, 2.5, r0    an explicit kind must match the operands; a bare
//                               number is the constant with that value in all lanes
//   copy r2, $time(0,0,0,1)    a global: an inline constant with a patch entry
//   rnd r3 / end / .word 36    raw words make broken programs on purpose
// Mnemonics: add subtract multiply divide dot cross select_gt_0 (two sources),
// normalize copy sine (one source), rnd, end.
// Returns false with a message naming the line on a syntax error.
bool assemble_vector(const std::string& text, VectorProgram& out, std::string& error);

// The program's code as bytes.
std::vector<char> vector_code_bytes(const VectorProgram& program);

// The resource: version, register count, code size, patch count, code, patch table.
std::vector<char> vector_resource(const VectorProgram& program, uint32_t version, uint32_t num_registers);

// Assembles text that must be valid (test helper): aborts the test program otherwise.
VectorProgram vector_program(const std::string& text);

}  // namespace vmasm
}  // namespace kelvaron
