/*
 * Assembles text into 32-bit code words plus a list of the places where globals are used, then
 * packs both into bytes. assemble_vector walks the text and handles separators and comments,
 * assemble_line encodes one instruction, and both advance the same Parser cursor. An instruction
 * is its opcode, the destination register, then its sources: one word for a register, four for a
 * constant.
 */
#include "tools/vmasm/vector_assembler.h"

#include "tools/datagen/bytes.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kelvaron {
namespace vmasm {

namespace vector_assembler_internal {

// Opcode numbers: seven two-source families of four kinds (RR, RV, VR, VV), three
// one-source families of two kinds (R, V), then rnd 34 and end 35.
const char* const two_source[] = {"add", "subtract", "multiply", "divide", "dot", "cross", "select_gt_0"};
// Opcodes are computed from positions in these two tables, so the order of the names is part of
// the encoding and the loop limits 7 and 3 in assemble_line must match their lengths.
const char* const one_source[] = {"normalize", "copy", "sine"};
constexpr uint32_t RND = 34;
constexpr uint32_t END = 35;

// Either a register, where index counts, or an inline constant, where value counts. A global is a
// constant that also carries the id of its name.
struct Operand {
	bool is_register;
	uint32_t index;
	float value[4];
	bool is_global;
	uint32_t global;
};

// A cursor into text owned by the caller, which must outlive it. The parsing methods return false
// on failure and leave the reason in error.
struct Parser {
	const char* p;
	std::string error;

	void blanks()
	{
		while (*p == ' ' || *p == '\t')
			++p;
	}
	// Keeps the first message, which is the most specific one, and returns false so that callers
	// can return its result directly.
	bool fail(const std::string& message)
	{
		if (error.empty())
			error = message;
		return false;
	}
	bool number(float& out)
	{
		blanks();
		char* end = nullptr;
		out = strtof(p, &end);
		if (end == p)
			return fail(std::string("expected a number at '") + p + "'");
		p = end;
		return true;
	}
	bool vector(float (&v)[4])
	{
		blanks();
		if (*p != '(') {
			float f;
			if (!number(f))
				return false;
			// A bare 2.5 means the constant (2.5, 2.5, 2.5, 2.5).
			v[0] = v[1] = v[2] = v[3] = f;
			return true;
		}
		++p;
		for (int k = 0; k < 4; ++k) {
			if (!number(v[k]))
				return false;
			blanks();
			if (*p != (k == 3 ? ')' : ','))
				return fail("expected four numbers in parentheses");
			++p;
		}
		return true;
	}
	bool operand(Operand& o)
	{
		blanks();
		// Clears what an earlier use left behind; a global written without parentheses relies on
		// this for its four zero lanes.
		o = Operand{};
		if (*p == 'r' && isdigit(static_cast<unsigned char>(p[1]))) {
			char* end = nullptr;
			o.is_register = true;
			o.index = static_cast<uint32_t>(strtoul(p + 1, &end, 10));
			p = end;
			return true;
		}
		if (*p == '$') {
			const char* start = ++p;
			while (isalnum(static_cast<unsigned char>(*p)) || *p == '_')
				++p;
			if (p == start)
				return fail("expected a global name after '$'");
			o.is_global = true;
			// The id is taken from the name alone, without the '$'.
			o.global = datagen::id32(std::string_view(start, static_cast<size_t>(p - start)));
			blanks();
			if (*p == '(')
				return vector(o.value);
			return true;
		}
		return vector(o.value);
	}
	bool mnemonic(std::string& out)
	{
		blanks();
		const char* start = p;
		while (isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '.')
			++p;
		out.assign(start, p);
		return !out.empty() || fail("expected an instruction");
	}
};

// Splits "add_rv" into "add" and "rv" when the suffix is a kind; returns the kind.
std::string split_kind(std::string& name)
{
	// The order is harmless: "add_rr" does not end in "_r", so the short suffixes cannot match a
	// two-letter kind.
	static const char* const kinds[] = {"_rr", "_rv", "_vr", "_vv", "_r", "_v"};
	for (const char* k : kinds) {
		size_t n = strlen(k);
		// The strict size test keeps at least one character of the name.
		if (name.size() > n && name.compare(name.size() - n, n, k) == 0) {
			std::string kind = name.substr(name.size() - n + 1);
			name.resize(name.size() - n);
			return kind;
		}
	}
	return "";
}

void emit_operand(VectorProgram& program, const Operand& o)
{
	if (o.is_register) {
		program.code.push_back(o.index);
		return;
	}
	// Recorded before the lanes are pushed, so the offset is that of the first lane. In a program
	// starting with "copy r2, $time(0,0,0,1)" the opcode and register come first, and the patch
	// gets offset 8.
	if (o.is_global)
		program.patches.push_back({o.global, static_cast<uint32_t>(4 * program.code.size())});
	for (float f : o.value) {
		uint32_t bits;
		memcpy(&bits, &f, 4);
		program.code.push_back(bits);
	}
}

bool assemble_line(Parser& parser, VectorProgram& program)
{
	std::string name;
	if (!parser.mnemonic(name))
		return false;
	if (name == ".word") {
		parser.blanks();
		char* end = nullptr;
		unsigned long long v = strtoull(parser.p, &end, 0);
		if (end == parser.p || v > 0xFFFFFFFFull)
			return parser.fail("'.word' needs a 32-bit number");
		parser.p = end;
		program.code.push_back(static_cast<uint32_t>(v));
		return true;
	}
	if (name == "end") {
		program.code.push_back(END);
		return true;
	}
	std::vector<Operand> operands;
	parser.blanks();
	while (*parser.p && *parser.p != ';' && *parser.p != '#' && *parser.p != '\n') {
		Operand o;
		if (!parser.operand(o))
			return false;
		operands.push_back(o);
		parser.blanks();
		// Commas between operands are optional.
		if (*parser.p == ',')
			++parser.p;
		parser.blanks();
	}
	if (operands.empty() || !operands[0].is_register)
		return parser.fail("'" + name + "' needs a destination register");
	std::string explicit_kind = split_kind(name);
	std::string kind;
	// One letter for each source, skipping the destination, so the length of kind is also the
	// number of sources. Globals count as 'v'.
	for (size_t i = 1; i < operands.size(); ++i)
		kind += operands[i].is_register ? 'r' : 'v';
	if (!explicit_kind.empty() && explicit_kind != kind)
		return parser.fail("operands of '" + name + "_" + explicit_kind + "' are of the kinds '" + kind + "'");

	uint32_t op = 0;
	bool known = false;
	for (uint32_t f = 0; f < 7 && !known; ++f) {
		if (name == two_source[f]) {
			if (kind.size() != 2)
				return parser.fail("'" + name + "' takes a destination and two sources");
			// Each family has four opcodes in the order rr, rv, vr, vv. For "subtract r5, 2.5, r0"
			// the family is 1 and the kind "vr", giving 4 + 2 + 0 = 6.
			op = 4 * f + (kind[0] == 'v' ? 2 : 0) + (kind[1] == 'v' ? 1 : 0);
			known = true;
		}
	}
	for (uint32_t f = 0; f < 3 && !known; ++f) {
		if (name == one_source[f]) {
			if (kind.size() != 1)
				return parser.fail("'" + name + "' takes a destination and one source");
			// These follow the 7 * 4 = 28 two-source opcodes, two for each family: sine of a
			// constant is 28 + 4 + 1 = 33.
			op = 28 + 2 * f + (kind[0] == 'v' ? 1 : 0);
			known = true;
		}
	}
	if (!known && name == "rnd") {
		if (!kind.empty())
			return parser.fail("'rnd' takes only a destination");
		op = RND;
		known = true;
	}
	if (!known)
		return parser.fail("unknown instruction '" + name + "'");
	// Nothing is pushed until the whole instruction has been checked, so a rejected one adds no
	// words. The opcode must go first because patch offsets count it.
	program.code.push_back(op);
	for (const Operand& o : operands)
		emit_operand(program, o);
	return true;
}

}  // namespace vector_assembler_internal

using namespace vector_assembler_internal;

bool assemble_vector(const std::string& text, VectorProgram& out, std::string& error)
{
	out = VectorProgram{};
	Parser parser{text.c_str(), ""};
	unsigned line = 1;
	for (;;) {
		parser.blanks();
		char c = *parser.p;
		if (c == 0)
			return true;
		if (c == '\n' || c == ';' || c == '\r') {
			// Only a newline advances the count; instructions parted by ';' share a line number.
			line += c == '\n';
			++parser.p;
			continue;
		}
		if (c == '#') {
			// Stops at the newline rather than past it, so that the next round counts it.
			while (*parser.p && *parser.p != '\n')
				++parser.p;
			continue;
		}
		if (!assemble_line(parser, out)) {
			error = "line " + std::to_string(line) + ": " + parser.error;
			return false;
		}
		parser.blanks();
		// An instruction must be followed by a separator, a comment or the end of the text; "end
		// 5" is rejected here.
		if (*parser.p && *parser.p != '\n' && *parser.p != ';' && *parser.p != '#' && *parser.p != '\r') {
			error = "line " + std::to_string(line) + ": unexpected '" + std::string(parser.p) + "'";
			return false;
		}
	}
}

std::vector<char> vector_code_bytes(const VectorProgram& program)
{
	std::vector<char> bytes(4 * program.code.size());
	// An empty vector may have a null data pointer, which memcpy must not be given.
	if (!bytes.empty())
		memcpy(bytes.data(), program.code.data(), bytes.size());
	return bytes;
}

std::vector<char> vector_resource(const VectorProgram& program, uint32_t version, uint32_t num_registers)
{
	// The size is in bytes but the patch count is in entries. A program of just "rnd r3" has the
	// code words 34 and 3, so its size field is 8, its patch count 0 and the resource 24 bytes
	// long. Words are copied in the host's byte order.
	std::vector<uint32_t> words = {version, num_registers, static_cast<uint32_t>(4 * program.code.size()),
	                               static_cast<uint32_t>(program.patches.size())};
	words.insert(words.end(), program.code.begin(), program.code.end());
	for (const VectorPatch& patch : program.patches) {
		words.push_back(patch.global);
		words.push_back(patch.offset);
	}
	std::vector<char> bytes(4 * words.size());
	memcpy(bytes.data(), words.data(), bytes.size());
	return bytes;
}

VectorProgram vector_program(const std::string& text)
{
	VectorProgram program;
	std::string error;
	if (!assemble_vector(text, program, error)) {
		fprintf(stderr, "vmasm: %s\n", error.c_str());
		abort();
	}
	return program;
}

}  // namespace vmasm
}  // namespace kelvaron
