#pragma once
// Gives a test's thread an error-context stack, as the program gives its main
// thread one, and takes it away again when the test made it.

#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron::test {

class ScopedErrorContextStack {
public:
	ScopedErrorContextStack() : _made(!error_context::has_thread_error_context_stack())
	{
		if (_made)
			error_context::make_thread_error_context_stack(memory_globals::default_allocator());
	}
	~ScopedErrorContextStack()
	{
		if (_made)
			error_context::delete_thread_error_context_stack(memory_globals::default_allocator());
	}
	ScopedErrorContextStack(const ScopedErrorContextStack&) = delete;
	ScopedErrorContextStack& operator=(const ScopedErrorContextStack&) = delete;

private:
	bool _made;
};

}  // namespace kelvaron::test
