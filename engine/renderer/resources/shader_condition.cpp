/*
 * Runs condition text through the condition language and turns the outcome into a value, a shorter
 * text or the leaves a tree leads to. Names the interpreter cannot resolve go to a callback, which
 * finds its context through the user data pointer: evaluation uses it to mark the result
 * incomplete, folding to call the intrinsic itself and note what to replace. The tree walk gets
 * each node's value from evaluate and follows at most one branch.
 */
#include "engine/renderer/resources/shader_condition.h"

#include "foundation/collection/string_functions.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <algorithm>
#include <cstring>

namespace kelvaron::renderer::condition {

namespace shader_condition_internal {

using condition_language::MissingIntrinsicAction;

// The flag cleared here lives in the EvalContext of the running evaluate, so a single unresolved
// call marks the whole result, whatever value comes out.
MissingIntrinsicAction missing_intrinsic(IdString32, IdString32*, unsigned, const char*, unsigned,
                                         const void* user_data)
{
	const_cast<intrinsics::EvalContext*>(static_cast<const intrinsics::EvalContext*>(user_data))
	    ->result.fully_evaluated = false;
	return condition_language::CONTINUE_WITH_TRUE;
}

// Folding runs with no intrinsics, so names the environment knows arrive here too. A known one is
// called and its place in the source recorded; an unknown one gets no substitute, so its text
// stays.
MissingIntrinsicAction constant_fold_action(IdString32 name, IdString32* args, unsigned n, const char* call,
                                            unsigned length, const void* user_data)
{
	intrinsics::FoldContext& fc = *const_cast<intrinsics::FoldContext*>(static_cast<const intrinsics::FoldContext*>(user_data));
	for (const condition_language::Intrinsic& i : fc.environment.intrinsics) {
		if (i.name != name)
			continue;
		const unsigned value = i.function(args, n, &fc);
		fc.substitutes.push_back({static_cast<unsigned>(call - fc.source), length, value});
		return value ? condition_language::CONTINUE_WITH_TRUE : condition_language::CONTINUE_WITH_FALSE;
	}
	return condition_language::CONTINUE_WITH_FALSE;
}

// The node is marked visited before its branch is followed, so an entry naming an ancestor is
// caught too and the recursion goes at most n deep. Any nonzero value takes the then branch, even
// one not fully evaluated; zero with an empty else branch ends the walk here. Conditions not
// reached keep the elements that resize gave them.
void evaluate_node(const Condition* conditions, unsigned n, const Environment& env, ConditionTreeResult& result,
                   Array<bool>& visited, unsigned i)
{
	visited[i] = true;
	const EvalResult r = evaluate(conditions[i].expression.c_str(), env);
	result.evaluations[i] = r;
	const Array<unsigned>* branch = nullptr;
	if (r.value != 0)
		branch = &conditions[i].then_branch;
	else if (!conditions[i].else_branch.empty())
		branch = &conditions[i].else_branch;
	if (!branch)
		return;
	for (unsigned entry : *branch) {
		// Entry 0x80000003 names condition 3, while entry 3 is a leaf with result 3.
		const unsigned k = remove_type(entry);
		if (index_type(entry) == 0) {
			result.result_indices.push_back(k);
			result.leaf_parents.push_back(i);
			continue;
		}
		// A tree reaches each condition once; anything else would loop or
		// read past the conditions.
		const bool fits = k < n && !visited[k];
		KV_ASSERT_TEXT(fits, "k < n && !visited[k]", "Condition %u of a condition tree of %u names condition %u", i,
		               n, k);
		if (!fits)
			continue;
		result.condition_parents[k] = i;
		evaluate_node(conditions, n, env, result, visited, k);
	}
}

// The op brings the opening parenthesis: "a" with " && (" and "b" becomes "a && (b)".
void append_with(DynamicString& text, const char* op, const char* condition)
{
	if (!*condition)
		return;
	if (text.empty()) {
		text = condition;
		return;
	}
	append(text, op);
	append(text, condition);
	append(text, ")");
}

}  // namespace shader_condition_internal

using namespace shader_condition_internal;

bool report_failure(const condition_language::Result& r, const char* text)
{
	if (r.exit_status == condition_language::SUCCESS)
		return true;
	// A failure before any name was read has no position of its own.
	const char* near = r.error_info.missing_intrinsic ? r.error_info.missing_intrinsic : text;
	switch (r.exit_status) {
	case condition_language::STACK_OVERFLOW:
		KV_ERROR("Stack overflow near `%s`", near);
		return false;
	case condition_language::PARSE_FAILURE:
		KV_ERROR("The conditional expression `%s` is not a valid expression.", text);
		return false;
	case condition_language::UNDEFINED_INTRINSIC:
	default:
		KV_ERROR("Undefined instrinsic function near `%s`", near);
		return false;
	}
}

EvalResult evaluate(const char* text, const Environment& env)
{
	intrinsics::EvalContext ctx{{env}, EvalResult()};
	unsigned char* stack = const_cast<unsigned char*>(env.stack.begin());
	const condition_language::Result r = condition_language::run(
	    text, stack, env.stack.size(), env.intrinsics.begin(), env.intrinsics.size(), &ctx, missing_intrinsic);
	if (!report_failure(r, text))
		return EvalResult{0, false};
	return EvalResult{r.value, ctx.result.fully_evaluated};
}

void constant_fold(DynamicString& text, const Environment& env)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Environment folding(ta);
	folding = env;
	folding.intrinsics.clear();

	intrinsics::FoldContext fc{{env}, Array<intrinsics::Substitute>(ta), text.c_str()};
	condition_language::run(text.c_str(), folding.stack.begin(), folding.stack.size(), nullptr, 0, &fc,
	                        constant_fold_action);

	// Replacement must run left to right, because shift sums the length changes of the calls
	// before. If a 6-character call at 0 becomes "true", shift is 2 and a call recorded at 10 is
	// replaced at 8; "false" for a shorter call takes shift down.
	std::sort(fc.substitutes.begin(), fc.substitutes.end(),
	          [](const intrinsics::Substitute& a, const intrinsics::Substitute& b) { return a.start < b.start; });
	DynamicString folded(text.allocator(), text.c_str());
	int shift = 0;
	for (const intrinsics::Substitute& s : fc.substitutes) {
		const char* with = s.value ? "true" : "false";
		string::replace(folded, static_cast<unsigned>(static_cast<int>(s.start) - shift), s.length, with);
		shift += static_cast<int>(s.length) - static_cast<int>(strlen(with));
	}
	text = folded;
}

void evaluate_tree(const Condition* conditions, unsigned n, const Environment& env, ConditionTreeResult& result)
{
	// The walk starts at condition 0, which has to exist; with no conditions the result stays as
	// it was.
	if (n == 0)
		return;
	result.evaluations.resize(n);
	result.condition_parents.resize(n);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<bool> visited(n, ta);
	memset(visited.begin(), 0, n);
	evaluate_node(conditions, n, env, result, visited, 0);
}

bool is_keyword(const char* s) { return strcmp(s, "true") == 0 || strcmp(s, "false") == 0; }

void append_and(DynamicString& text, const char* condition) { append_with(text, " && (", condition); }
void append_or(DynamicString& text, const char* condition) { append_with(text, " || (", condition); }

}  // namespace kelvaron::renderer::condition
