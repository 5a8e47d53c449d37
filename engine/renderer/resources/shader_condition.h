#pragma once
// Evaluation of shader permutation conditions in a renderer environment, with
// a record of whether the answer is complete; constant folding of condition
// text; evaluation of a tree of nested conditions; composing condition text.

#include "engine/renderer/resources/renderer_environment.h"

namespace kelvaron::renderer {

// Entries of a branch: the top bit set names another condition, clear a result.
struct Condition {
	explicit Condition(Allocator& a) : expression(a), then_branch(a), else_branch(a) {}

	DynamicString expression;
	Array<unsigned> then_branch;
	Array<unsigned> else_branch;
};

struct ConditionTreeResult {
	explicit ConditionTreeResult(Allocator& a)
	    : result_indices(a), condition_parents(a), leaf_parents(a), evaluations(a)
	{
	}

	Array<unsigned> result_indices;
	Array<unsigned> condition_parents;
	Array<unsigned> leaf_parents;
	Array<EvalResult> evaluations;
};

namespace condition {

inline unsigned index_type(unsigned entry) { return entry >> 31; }
inline unsigned remove_type(unsigned entry) { return entry & 0x7FFFFFFFu; }

// A call of an intrinsic the environment lacks is taken as true and makes the
// result not fully evaluated. A condition holds only when the value is 1 and it
// is fully evaluated, and certainly fails only when the value is 0 and it is.
// After a reported error the result is {0, not fully evaluated}.
EvalResult evaluate(const char* text, const Environment& env);

// Reports a run of the condition language that failed on `text`; false then.
bool report_failure(const condition_language::Result& r, const char* text);

// Replaces every call of one of env's intrinsics by "true" or "false"; calls of
// other names stay.
void constant_fold(DynamicString& text, const Environment& env);

// Evaluates condition 0 and, depth first, the conditions of the branches taken;
// leaves reached are appended to result_indices with their parents. A branch
// entry naming a condition past n, or one already evaluated, is reported and
// skipped.
void evaluate_tree(const Condition* conditions, unsigned n, const Environment& env, ConditionTreeResult& result);

bool is_keyword(const char* s);
// text && (condition); an empty text becomes the condition, an empty condition changes nothing.
void append_and(DynamicString& text, const char* condition);
void append_or(DynamicString& text, const char* condition);

}  // namespace condition

}  // namespace kelvaron::renderer
