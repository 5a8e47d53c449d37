// The depth bounds test on devices without one (lavapipe): the pixel program
// of such a draw gets the test put in front of its work, reading the depth
// the target held before the draw from a copy of it.
//
// The test compares the depth stored in the target, not the pixel's own: a
// pixel whose stored depth lies outside the bounds is demoted to a helper
// (it writes nothing, its neighbours' derivatives stay). A draw that writes
// depth is not emulated: its own earlier triangles would change what a later
// pixel must be tested against, which the copy cannot follow.

#include "platform/gnm/vulkan_executor_state.h"

#include <cstring>

namespace platform::gnm {

namespace vulkan_depth_bounds_internal {

// Numbers of the SPIR-V format, not packet opcodes, although both use the OP_ prefix; the inner
// namespace keeps them apart.
enum : uint32_t {
	MAGIC = 0x07230203,
	// The version word holds the major number in bits 16-23 and the minor in bits 8-15, so
	// versions compare as plain integers.
	VERSION_1_4 = 0x00010400,
	VERSION_1_6 = 0x00010600,
	// Marks an id or index not found yet; ids this code accepts stay far below it.
	NONE = 0xFFFFFFFFu,
	// Opcodes
	OP_SOURCE_CONTINUED = 2,
	OP_SOURCE = 3,
	OP_SOURCE_EXTENSION = 4,
	OP_NAME = 5,
	OP_MEMBER_NAME = 6,
	OP_STRING = 7,
	OP_LINE = 8,
	OP_EXTENSION = 10,
	OP_EXT_INST_IMPORT = 11,
	OP_EXT_INST = 12,
	OP_MEMORY_MODEL = 14,
	OP_ENTRY_POINT = 15,
	OP_EXECUTION_MODE = 16,
	OP_CAPABILITY = 17,
	OP_TYPE_VOID = 19,
	OP_TYPE_BOOL = 20,
	OP_TYPE_INT = 21,
	OP_TYPE_FLOAT = 22,
	OP_TYPE_VECTOR = 23,
	OP_TYPE_IMAGE = 25,
	OP_TYPE_STRUCT = 30,
	OP_TYPE_POINTER = 32,
	OP_TYPE_FUNCTION = 33,
	OP_CONSTANT = 43,
	OP_FUNCTION = 54,
	OP_FUNCTION_END = 56,
	OP_FUNCTION_CALL = 57,
	OP_VARIABLE = 59,
	OP_LOAD = 61,
	OP_ACCESS_CHAIN = 65,
	OP_DECORATE = 71,
	OP_MEMBER_DECORATE = 72,
	OP_DECORATION_GROUP = 73,
	OP_GROUP_DECORATE = 74,
	OP_GROUP_MEMBER_DECORATE = 75,
	OP_COMPOSITE_CONSTRUCT = 80,
	OP_COMPOSITE_EXTRACT = 81,
	OP_IMAGE_FETCH = 95,
	OP_CONVERT_F_TO_S = 110,
	OP_LOGICAL_AND = 167,
	OP_F_ORD_LESS_THAN_EQUAL = 188,
	OP_F_ORD_GREATER_THAN_EQUAL = 190,
	OP_SELECTION_MERGE = 247,
	OP_LABEL = 248,
	OP_BRANCH = 249,
	OP_BRANCH_CONDITIONAL = 250,
	OP_RETURN = 253,
	OP_NO_LINE = 317,
	OP_MODULE_PROCESSED = 330,
	OP_EXECUTION_MODE_ID = 331,
	OP_DECORATE_ID = 332,
	OP_DEMOTE_TO_HELPER_INVOCATION = 5380,
	OP_DECORATE_STRING = 5632,
	OP_MEMBER_DECORATE_STRING = 5633,
	// Operands
	CAPABILITY_DEMOTE_TO_HELPER_INVOCATION = 5379,
	MODEL_FRAGMENT = 4,
	MODE_EARLY_FRAGMENT_TESTS = 9,
	DECORATION_BLOCK = 2,
	DECORATION_BUILT_IN = 11,
	DECORATION_BINDING = 33,
	DECORATION_DESCRIPTOR_SET = 34,
	DECORATION_OFFSET = 35,
	BUILT_IN_FRAG_COORD = 15,
	STORAGE_UNIFORM_CONSTANT = 0,
	STORAGE_INPUT = 1,
	STORAGE_PUSH_CONSTANT = 9,
	DIM_2D = 1,
	IMAGE_OPERANDS_LOD = 2,
};

// Demotion is part of core SPIR-V from 1.6 on; older modules must declare this extension as well
// as the capability.
const char DEMOTE_EXTENSION[] = "SPV_EXT_demote_to_helper_invocation";

// One instruction of the input: `at` is the index of its first word, `op` that word's low half,
// `n` its length with the first word included. Its operands are thus w[1] to w[n - 1].
struct Instruction {
	uint32_t at, op, n;
};

// Whether the literal string at w[0..n) is `s`.
bool string_is(const uint32_t* w, uint32_t n, const char* s)
{
	size_t length = strlen(s);
	// The string with its nul fills (length + 4) / 4 words: "main" needs 2. Testing this first
	// keeps memcmp inside the instruction.
	if ((length + 4) / 4 > n)
		return false;
	// The nul is compared too, so a longer name that merely starts with `s` does not match.
	return memcmp(w, s, length + 1) == 0;
}

// Words of the literal string at w[0..n), its nul included; 0 when unended.
uint32_t string_words(const uint32_t* w, uint32_t n)
{
	const char* c = reinterpret_cast<const char*>(w);
	// For "main" the nul is byte 4, which gives 4 / 4 + 1 = 2 words.
	for (uint32_t i = 0; i < n * 4; ++i)
		if (c[i] == 0)
			return i / 4 + 1;
	return 0;
}

// Whether an instruction belongs before the types: capabilities, extensions,
// imports, memory model, entry points, execution modes, debug names and
// annotations.
bool before_types(uint32_t op)
{
	// The first instruction not listed here ends the section, and the new decorations go right
	// before it. An annotation opcode missing from the list would end it too early.
	switch (op) {
	case OP_CAPABILITY:
	case OP_EXTENSION:
	case OP_EXT_INST_IMPORT:
	case OP_MEMORY_MODEL:
	case OP_ENTRY_POINT:
	case OP_EXECUTION_MODE:
	case OP_EXECUTION_MODE_ID:
	case OP_SOURCE_CONTINUED:
	case OP_SOURCE:
	case OP_SOURCE_EXTENSION:
	case OP_NAME:
	case OP_MEMBER_NAME:
	case OP_STRING:
	case OP_MODULE_PROCESSED:
	case OP_DECORATE:
	case OP_MEMBER_DECORATE:
	case OP_DECORATION_GROUP:
	case OP_GROUP_DECORATE:
	case OP_GROUP_MEMBER_DECORATE:
	case OP_DECORATE_ID:
	case OP_DECORATE_STRING:
	case OP_MEMBER_DECORATE_STRING: return true;
	default: return false;
	}
}

// Appends instructions to the output, which it only refers to, so the vector must outlive it.
class Writer {
public:
	explicit Writer(SystemVector<uint32_t>& out) : m_out(out) {}
	void op(uint32_t code, std::initializer_list<uint32_t> operands)
	{
		// The first word counts itself in the length: a label with its one id is written as 2 <<
		// 16 | 248.
		m_out.push_back(uint32_t(operands.size() + 1) << 16 | code);
		m_out.insert(m_out.end(), operands.begin(), operands.end());
	}
	void copy(const uint32_t* w, uint32_t n) { m_out.insert(m_out.end(), w, w + n); }
	void string_op(uint32_t code, const char* s)
	{
		// The division leaves room for the nul: the 35 characters of the demote extension take 9
		// words, and a length divisible by 4 gets one more word of zeros.
		size_t length = strlen(s), words = length / 4 + 1;
		m_out.push_back(uint32_t(words + 1) << 16 | code);
		size_t at = m_out.size();
		// Filling with zeros supplies both the nul and the padding, so memcpy moves only the
		// characters.
		m_out.resize(at + words, 0);
		memcpy(m_out.data() + at, s, length);
	}

private:
	SystemVector<uint32_t>& m_out;
};

// Works in three passes: it splits the program into instructions and notes the ids it can reuse,
// copies them while inserting declarations and a call at the start of the entry function, then
// appends the function that does the test. Returns null on success, otherwise a literal naming the
// reason. A late refusal leaves words in `out`, so read it only after null.
const char* add_test(const uint32_t* code, uint32_t words, SystemVector<uint32_t>& out)
{
	const char* unreadable = "a pixel program whose words do not parse";
	// Five words make up the header: magic, version, generator, id bound and a reserved word.
	if (!code || words < 5 || code[0] != MAGIC)
		return unreadable;
	const uint32_t version = code[1];
	// All ids of a module are below its bound, so counting up from it yields unused ones.
	uint32_t bound = code[3];
	SystemVector<Instruction> list;
	for (uint32_t i = 5; i < words;) {
		uint32_t op = code[i] & 0xFFFF, n = code[i] >> 16;
		// A length of 0 would keep the loop in place for good, and one past the end would read
		// beyond the program.
		if (n == 0 || n > words - i)
			return unreadable;
		list.push_back(Instruction{i, op, n});
		i += n;
	}

	// What the program has of what the test needs.
	size_t after_capabilities = list.size(), types_begin = list.size(), functions_begin = list.size();
	size_t entry = NONE;
	uint32_t entry_function = NONE, interface_begin = 0;
	bool has_capability = false, has_extension = false, early_tests = false;
	// SPIR-V forbids declaring the same scalar, vector, image or function type twice, so the
	// program's own ids must be found and reused.
	uint32_t void_t = NONE, bool_t = NONE, float_t = NONE, int_t = NONE, vec4_t = NONE, ivec2_t = NONE;
	uint32_t image_t = NONE, function_t = NONE;
	uint32_t frag_coord_decorated = NONE, frag_coord = NONE, frag_coord_pointer = NONE;
	SystemVector<uint32_t> non_semantic;  // imports of instructions without meaning
	for (size_t k = 0; k < list.size(); ++k) {
		const Instruction& in = list[k];
		const uint32_t* w = code + in.at;
		// Capabilities come first in a module, so this is the place for a missing capability and,
		// straight after it, a missing extension.
		if (in.op != OP_CAPABILITY && after_capabilities == list.size())
			after_capabilities = k;
		if (!before_types(in.op) && types_begin == list.size())
			types_begin = k;
		// Types and global variables all precede the first function, so nothing the scan looks for
		// lies beyond it.
		if (in.op == OP_FUNCTION) {
			functions_begin = k;
			break;
		}
		switch (in.op) {
		case OP_CAPABILITY:
			has_capability |= in.n == 2 && w[1] == CAPABILITY_DEMOTE_TO_HELPER_INVOCATION;
			break;
		case OP_EXTENSION: has_extension |= string_is(w + 1, in.n - 1, DEMOTE_EXTENSION); break;
		case OP_EXT_INST_IMPORT:
			// string_words is asked first so that strncmp runs only on a string that ends inside
			// the instruction.
			if (in.n >= 3 && string_words(w + 2, in.n - 2) && strncmp(reinterpret_cast<const char*>(w + 2), "NonSemantic.", 12) == 0)
				non_semantic.push_back(w[1]);
			break;
		case OP_ENTRY_POINT:
			// The operands are execution model, function id, name, then the interface ids. As
			// "main" takes 2 words, the interface begins at w[5].
			if (in.n >= 4 && w[1] == MODEL_FRAGMENT && string_is(w + 3, in.n - 3, "main") && entry == NONE) {
				entry = k;
				entry_function = w[2];
				interface_begin = 3 + string_words(w + 3, in.n - 3);
			}
			break;
		case OP_EXECUTION_MODE:
			// Execution modes follow the entry points in a module, so entry_function is already
			// known here.
			early_tests |= in.n >= 3 && w[1] == entry_function && w[2] == MODE_EARLY_FRAGMENT_TESTS;
			break;
		case OP_DECORATE:
			if (in.n >= 4 && w[2] == DECORATION_BUILT_IN && w[3] == BUILT_IN_FRAG_COORD)
				frag_coord_decorated = w[1];
			break;
		case OP_TYPE_VOID:
			if (in.n == 2)
				void_t = w[1];
			break;
		case OP_TYPE_BOOL:
			if (in.n == 2)
				bool_t = w[1];
			break;
		case OP_TYPE_INT:
			if (in.n == 4 && w[2] == 32 && w[3] == 1)
				int_t = w[1];
			break;
		case OP_TYPE_FLOAT:
			if (in.n == 3 && w[2] == 32)
				float_t = w[1];
			break;
		case OP_TYPE_VECTOR:
			// Types are declared before they are used, so float_t and int_t are set by the time a
			// vector names them.
			if (in.n == 4 && w[2] == float_t && w[3] == 4)
				vec4_t = w[1];
			if (in.n == 4 && w[2] == int_t && w[3] == 2)
				ivec2_t = w[1];
			break;
		case OP_TYPE_IMAGE:
			// Sampled float 2D, neither depth nor array nor multisampled, no format.
			if (in.n == 9 && w[2] == float_t && w[3] == DIM_2D && w[4] == 0 && w[5] == 0 && w[6] == 0 && w[7] == 1 &&
			    w[8] == 0)
				image_t = w[1];
			break;
		case OP_TYPE_FUNCTION:
			// Three words mean a return type and no parameters, the signature of the test
			// function.
			if (in.n == 3 && w[2] == void_t)
				function_t = w[1];
			break;
		case OP_VARIABLE:
			// Decorations come before variables, so the id decorated as FragCoord is known. The
			// variable and its pointer type are noted together, hence both are found or both are
			// missing.
			if (in.n >= 4 && w[2] == frag_coord_decorated && w[3] == STORAGE_INPUT) {
				frag_coord = w[2];
				frag_coord_pointer = w[1];
			}
			break;
		default: break;
		}
	}
	if (entry == NONE || interface_begin <= 3)
		return "a pixel program without its entry point";
	// With early tests, depth and stencil are updated before the program runs, so a demotion would
	// come too late to hold those writes back.
	if (early_tests)
		return "a pixel program that tests depth before it runs";
	if (frag_coord != NONE) {
		// The position the program reads must be the one the test reads.
		bool vec4_pointer = false;
		// The test loads the position as vec4_t, so the existing variable's pointer type must lead
		// to exactly that type.
		for (size_t k = types_begin; k < functions_begin; ++k) {
			const uint32_t* w = code + list[k].at;
			if (list[k].op == OP_TYPE_POINTER && list[k].n == 4 && w[1] == frag_coord_pointer)
				vec4_pointer = w[2] == STORAGE_INPUT && w[3] == vec4_t && vec4_t != NONE;
		}
		if (!vec4_pointer)
			return "a pixel program whose position is not four floats";
	}

	// New ids for what is missing, and for the test's own.
	struct Added {
		// Taken before `fresh` replaces NONE; afterwards a missing type could not be told from a
		// found one, and the declarations below depend on it.
		bool void_t, bool_t, float_t, int_t, vec4_t, ivec2_t, image_t, function_t, frag_coord;
	} added{void_t == NONE, bool_t == NONE, float_t == NONE, int_t == NONE,     vec4_t == NONE,
	        ivec2_t == NONE, image_t == NONE, function_t == NONE, frag_coord == NONE};
	// Gives an id only to what is missing: with a bound of 50, an absent void type becomes 50 and
	// the bound 51.
	auto fresh = [&bound](uint32_t& id) {
		if (id == NONE)
			id = bound++;
	};
	fresh(void_t), fresh(bool_t), fresh(float_t), fresh(int_t), fresh(vec4_t), fresh(ivec2_t), fresh(image_t);
	fresh(function_t), fresh(frag_coord_pointer), fresh(frag_coord);
	// Pointers, structs and constants may be declared more than once, so these get new ids without
	// a search.
	const uint32_t image_pointer = bound++, bounds_t = bound++, bounds_pointer = bound++, float_pointer = bound++;
	const uint32_t zero = bound++, one = bound++, depth_copy = bound++, bounds = bound++, test = bound++;
	const uint32_t call = bound++;
	// With a bound of 100 and nothing missing, the ten ids above are 100 to 109, `position` is 110
	// and `next` ends at 129.
	uint32_t next = bound;  // the test function's own ids
	const uint32_t position = next++, x = next++, y = next++, xi = next++, yi = next++, xy = next++, image = next++;
	const uint32_t texel = next++, depth = next++, min_at = next++, min = next++, max_at = next++, max = next++;
	const uint32_t above_min = next++, below_max = next++, inside = next++, start = next++, demote = next++;
	const uint32_t merge = next++;
	if (next > (1u << 22))
		return "a pixel program with too many ids";

	out.clear();
	out.reserve(words + 160);
	Writer wr(out);
	wr.copy(code, 5);
	// The header's bound must exceed every id used, and `next` is one past the last.
	out[3] = next;
	bool call_pending = false, in_entry = false;
	for (size_t k = 0; k < list.size(); ++k) {
		const Instruction& in = list[k];
		const uint32_t* w = code + in.at;
		// Insertions are made before instruction k is copied. The capability goes first because
		// SPIR-V wants capabilities ahead of extensions.
		if (k == after_capabilities) {
			if (!has_capability)
				wr.op(OP_CAPABILITY, {CAPABILITY_DEMOTE_TO_HELPER_INVOCATION});
			if (!has_extension && version < VERSION_1_6)
				wr.string_op(OP_EXTENSION, DEMOTE_EXTENSION);
		}
		if (k == types_begin) {
			// Set and binding must agree with the pipeline layout and the descriptor written for
			// the depth copy.
			wr.op(OP_DECORATE, {depth_copy, DECORATION_DESCRIPTOR_SET, 0});
			wr.op(OP_DECORATE, {depth_copy, DECORATION_BINDING, DEPTH_COPY_BINDING});
			wr.op(OP_DECORATE, {bounds_t, DECORATION_BLOCK});
			// Fixes the push constant layout: minimum at byte 0, maximum at byte 4. Code that
			// pushes the bounds has to use the same order.
			wr.op(OP_MEMBER_DECORATE, {bounds_t, 0, DECORATION_OFFSET, 0});
			wr.op(OP_MEMBER_DECORATE, {bounds_t, 1, DECORATION_OFFSET, 4});
			if (added.frag_coord)
				wr.op(OP_DECORATE, {frag_coord, DECORATION_BUILT_IN, BUILT_IN_FRAG_COORD});
		}
		// Placed after all of the program's own globals, so reused types are already declared.
		// Among the new ones, each type follows those it is built from.
		if (k == functions_begin) {
			if (added.void_t)
				wr.op(OP_TYPE_VOID, {void_t});
			if (added.bool_t)
				wr.op(OP_TYPE_BOOL, {bool_t});
			if (added.float_t)
				wr.op(OP_TYPE_FLOAT, {float_t, 32});
			if (added.int_t)
				wr.op(OP_TYPE_INT, {int_t, 32, 1});
			if (added.vec4_t)
				wr.op(OP_TYPE_VECTOR, {vec4_t, float_t, 4});
			if (added.ivec2_t)
				wr.op(OP_TYPE_VECTOR, {ivec2_t, int_t, 2});
			if (added.image_t)
				wr.op(OP_TYPE_IMAGE, {image_t, float_t, DIM_2D, 0, 0, 0, 1, 0});
			if (added.function_t)
				wr.op(OP_TYPE_FUNCTION, {function_t, void_t});
			if (added.frag_coord)
				wr.op(OP_TYPE_POINTER, {frag_coord_pointer, STORAGE_INPUT, vec4_t});
			wr.op(OP_TYPE_POINTER, {image_pointer, STORAGE_UNIFORM_CONSTANT, image_t});
			wr.op(OP_TYPE_STRUCT, {bounds_t, float_t, float_t});
			wr.op(OP_TYPE_POINTER, {bounds_pointer, STORAGE_PUSH_CONSTANT, bounds_t});
			wr.op(OP_TYPE_POINTER, {float_pointer, STORAGE_PUSH_CONSTANT, float_t});
			// Each serves twice: as an index of a bounds member, which must be a constant for a
			// struct, and, for `zero`, as the mip level fetched.
			wr.op(OP_CONSTANT, {int_t, zero, 0});
			wr.op(OP_CONSTANT, {int_t, one, 1});
			if (added.frag_coord)
				wr.op(OP_VARIABLE, {frag_coord_pointer, frag_coord, STORAGE_INPUT});
			wr.op(OP_VARIABLE, {image_pointer, depth_copy, STORAGE_UNIFORM_CONSTANT});
			wr.op(OP_VARIABLE, {bounds_pointer, bounds, STORAGE_PUSH_CONSTANT});
		}
		if (k == entry) {
			// The interface lists the position; from 1.4 on, every global the entry reads.
			bool listed = false;
			for (uint32_t i = interface_begin; i < in.n; ++i)
				listed |= w[i] == frag_coord;
			uint32_t extra[3];
			uint32_t n_extra = 0;
			if (!listed)
				extra[n_extra++] = frag_coord;
			if (version >= VERSION_1_4)
				extra[n_extra++] = depth_copy, extra[n_extra++] = bounds;
			// The instruction is rebuilt because its length changes: 6 words with one listed id
			// become 9 when the position, copy and bounds are all added. The `continue` keeps the
			// old one from being copied as well.
			out.push_back((in.n + n_extra) << 16 | OP_ENTRY_POINT);
			wr.copy(w + 1, in.n - 1);
			wr.copy(extra, n_extra);
			continue;
		}
		// The call has to be in the entry's first block, ahead of the program's own work, but
		// SPIR-V requires a function's variables to open that block.
		if (call_pending) {
			// Variables (and lines) open the first block; the test follows them.
			bool opening = in.op == OP_VARIABLE || in.op == OP_LINE || in.op == OP_NO_LINE;
			// Debug information in NonSemantic sets may stand among the variables, so it does not
			// end the opening either.
			for (uint32_t set : non_semantic)
				opening |= in.op == OP_EXT_INST && in.n >= 4 && w[3] == set;
			if (!opening) {
				wr.op(OP_FUNCTION_CALL, {void_t, call, test});
				call_pending = false;
			}
		}
		if (in.op == OP_FUNCTION)
			in_entry = in.n >= 3 && w[2] == entry_function;
		// Only the first label after the entry's OpFunction counts; clearing in_entry keeps later
		// blocks from getting a call. The label itself is copied below before the call can be
		// written.
		if (in.op == OP_LABEL && in_entry) {
			call_pending = true;
			in_entry = false;
		}
		wr.copy(w, in.n);
	}
	// Still set when nothing but variables or line information followed the entry's label.
	if (call_pending)
		return "a pixel program whose entry has no body";
	// Placing the function last leaves the program's own functions untouched; SPIR-V lets a call
	// name a function defined later.
	wr.op(OP_FUNCTION, {void_t, test, 0, function_t});
	wr.op(OP_LABEL, {start});
	wr.op(OP_LOAD, {vec4_t, position, frag_coord});
	wr.op(OP_COMPOSITE_EXTRACT, {float_t, x, position, 0});
	wr.op(OP_COMPOSITE_EXTRACT, {float_t, y, position, 1});
	// Conversion drops the fraction, turning a pixel centre into its texel: (10.5, 3.5) becomes
	// (10, 3).
	wr.op(OP_CONVERT_F_TO_S, {int_t, xi, x});
	wr.op(OP_CONVERT_F_TO_S, {int_t, yi, y});
	wr.op(OP_COMPOSITE_CONSTRUCT, {ivec2_t, xy, xi, yi});
	wr.op(OP_LOAD, {image_t, image, depth_copy});
	// Level 0 is right whatever level the target views, because copy_depth puts the viewed level
	// there at its own size. Depth arrives in the first component.
	wr.op(OP_IMAGE_FETCH, {vec4_t, texel, image, xy, IMAGE_OPERANDS_LOD, zero});
	wr.op(OP_COMPOSITE_EXTRACT, {float_t, depth, texel, 0});
	wr.op(OP_ACCESS_CHAIN, {float_pointer, min_at, bounds, zero});
	wr.op(OP_LOAD, {float_t, min, min_at});
	wr.op(OP_ACCESS_CHAIN, {float_pointer, max_at, bounds, one});
	wr.op(OP_LOAD, {float_t, max, max_at});
	// Ordered comparisons: a stored NaN lies in no bounds.
	wr.op(OP_F_ORD_GREATER_THAN_EQUAL, {bool_t, above_min, depth, min});
	// Both ends are inclusive: with bounds 0.25 to 0.75 a stored 0.75 passes and 0.8 is demoted.
	wr.op(OP_F_ORD_LESS_THAN_EQUAL, {bool_t, below_max, depth, max});
	wr.op(OP_LOGICAL_AND, {bool_t, inside, above_min, below_max});
	wr.op(OP_SELECTION_MERGE, {merge, 0});
	wr.op(OP_BRANCH_CONDITIONAL, {inside, merge, demote});
	wr.op(OP_LABEL, {demote});
	// Unlike a kill, demotion does not end the invocation, so the block needs a branch onwards and
	// the program continues as a helper.
	wr.op(OP_DEMOTE_TO_HELPER_INVOCATION, {});
	wr.op(OP_BRANCH, {merge});
	wr.op(OP_LABEL, {merge});
	wr.op(OP_RETURN, {});
	wr.op(OP_FUNCTION_END, {});
	if (!valid_spirv(out.data(), uint32_t(out.size())))
		return "a pixel program the depth bounds test cannot be added to";
	return nullptr;
}

}  // namespace vulkan_depth_bounds_internal

const char* add_depth_bounds_test(const uint32_t* code, uint32_t words, SystemVector<uint32_t>& out)
{
	return vulkan_depth_bounds_internal::add_test(code, words, out);
}

}  // namespace platform::gnm

namespace platform::gnm {

// Builds the variant of a pixel program once and keeps either its module or the refusal with the
// shader, so later draws repeat neither the work nor a failed attempt. Returns null with the
// module in `out`, or the reason with a null handle. For an unknown shader it returns before `out`
// is written.
const char* VulkanExecutorState::depth_bounds_program(const VulkanShader& ps, VkShaderModule* out)
{
	VulkanShader* s = nullptr;
	// Finds the executor's own entry for `ps`, which is passed as const while the cached result
	// has to be stored in it.
	for (VulkanShader* known : shaders)
		if (known == &ps)
			s = known;
	if (!s)
		return "a pixel program the executor does not hold";
	if (!s->bounds_module && !s->bounds_refusal) {
		SystemVector<uint32_t> words;
		// The refusals are string literals, so keeping the bare pointer is enough.
		s->bounds_refusal = add_depth_bounds_test(s->code.data(), uint32_t(s->code.size()), words);
		if (!s->bounds_refusal) {
			VkShaderModuleCreateInfo mci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
			mci.codeSize = words.size() * 4;
			mci.pCode = words.data();
			if (d.api.vkCreateShaderModule(d.device, &mci, nullptr, &s->bounds_module) != VK_SUCCESS) {
				// The handle is not to be relied on after a failed call, and a value other than
				// null would pass for a built module.
				s->bounds_module = VK_NULL_HANDLE;
				s->bounds_refusal = "vkCreateShaderModule failed for a pixel program with the depth bounds test";
			}
		}
	}
	*out = s->bounds_module;
	return s->bounds_refusal;
}

// The depth the target holds now, copied for the draw about to be made (its
// rendering ends first and starts again with the draw).
VkImageView VulkanExecutorState::copy_depth(VulkanImage& depth, const ImageViewShape& view, Opcode op)
{
	const ImageShape& from = depth.shape;
	// A 1920 x 1080 target viewed at level 2 gives 480 x 270; a side shifted down to 0 counts as
	// 1, as in any mip chain.
	uint32_t width = from.width >> view.base_mip, height = from.height >> view.base_mip;
	width = width ? width : 1;
	height = height ? height : 1;
	// Vulkan does not allow image copies inside a rendering scope.
	end_rendering();
	if (depth_copy && (depth_copy->shape.vk_format != from.vk_format || depth_copy->shape.width != width ||
	                   depth_copy->shape.height != height)) {
		drop(depth_copy);  // the batch may still read it
		depth_copy = nullptr;
	}
	if (!depth_copy) {
		ImageShape shape;
		shape.depth = true;
		shape.vk_format = from.vk_format;
		shape.width = width;
		shape.height = height;
		// The copy takes the target's format, so it has a stencil aspect wherever the target does,
		// although only depth is copied.
		VkImageAspectFlags aspects = from.stencil_base ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
		                                               : VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT);
		VulkanImage* image = sampled_device_image(shape, aspects, "no device image for the depth the bounds test reads", op);
		// depth_copy is still null here, so the next draw that needs it tries again.
		if (!image)
			return VK_NULL_HANDLE;
		depth_copy = image;
	}
	VkImageCopy region{};
	// Copies one level and one layer, the first of the view, to level 0 and layer 0 of the copy.
	region.srcSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_DEPTH_BIT, view.base_mip, view.base_layer, 1};
	region.dstSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
	region.extent = VkExtent3D{width, height, 1};
	d.api.vkCmdCopyImage(cb, depth.image, VK_IMAGE_LAYOUT_GENERAL, depth_copy->image, VK_IMAGE_LAYOUT_GENERAL, 1,
	                     &region);
	// Must stand between the copy and the draw, which reads in its pixel program what the copy
	// writes.
	barrier();
	ImageViewShape read;
	read.format = from.vk_format;
	// A view that is sampled may name only one aspect, even when the format holds stencil as well.
	read.aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
	return view_of(*depth_copy, read, VK_IMAGE_USAGE_SAMPLED_BIT, op);
}

}  // namespace platform::gnm
