/*
 * Keeps a stack of notes for each thread, reached through a thread-local pointer that is null
 * until the thread makes its stack. An ErrorContext pushes one entry when constructed and pops one
 * when destroyed, so nested scopes leave their entries in nesting order, outermost first. A thread
 * has to make its stack before its first ErrorContext and delete it after the last one is gone. No
 * lock is taken, because the pointer leads a thread only to its own stack.
 */
#include "foundation/error/error_context.h"

#include "foundation/collection/string_stream.h"

#include <cstdio>

namespace kelvaron {

namespace error_context {
thread_local ThreadErrorContextStack* _thread_error_context_stack = nullptr;
}

namespace error_context_internal {
// Per thread: every thread reports and logs, so a shared buffer would be torn.
thread_local char _ui64_text[32];
}  // namespace error_context_internal

// Sets only the value field that matches type, as the other overloads do, so a reader must look at
// type before any value.
void ThreadErrorContextStack::push(const char* desc, const char* item)
{
	Entry& e = _entries.extend();
	e.desc = desc;
	e.type = Entry::STRING;
	e.item = item;
}

void ThreadErrorContextStack::push(const char* desc, IdString32 id)
{
	Entry& e = _entries.extend();
	e.desc = desc;
	e.type = Entry::ID32;
	e.id32 = id;
}

void ThreadErrorContextStack::push(const char* desc, IdString64 id)
{
	Entry& e = _entries.extend();
	e.desc = desc;
	e.type = Entry::ID64;
	e.id64 = id;
}

void ThreadErrorContextStack::push(const char* desc, unsigned long long value)
{
	Entry& e = _entries.extend();
	e.desc = desc;
	e.type = Entry::UI64;
	e.ui64 = value;
}

// Does not check whose entry it removes: scopes must end in the reverse of the order in which they
// began.
void ThreadErrorContextStack::pop() { _entries.pop_back(); }

const char* ThreadErrorContextStack::item(unsigned i) const
{
	const Entry& e = _entries[i];
	switch (e.type) {
	case Entry::STRING:
		return e.item;
	case Entry::ID32:
		return e.id32.to_string();
	case Entry::ID64:
		return e.id64.to_string();
	case Entry::UI64:
		// 255 becomes "0xff", but 0 becomes plain "0", since # adds no prefix to zero. The longest
		// 64-bit value takes 19 bytes with its terminator.
		snprintf(error_context_internal::_ui64_text, sizeof(error_context_internal::_ui64_text), "%#llx",
		         static_cast<unsigned long long>(e.ui64));
		return error_context_internal::_ui64_text;
	default:
		return "";
	}
}

void ThreadErrorContextStack::write(StringStream& s) const
{
	for (unsigned i = 0; i < num_entries(); ++i)
		s << desc(i) << " " << item(i) << "\n";
}

namespace error_context {

void make_thread_error_context_stack(Allocator& a)
{
	KV_ASSERT(!_thread_error_context_stack, "");
	_thread_error_context_stack = a.make_new<ThreadErrorContextStack>(a);
}

void delete_thread_error_context_stack(Allocator& a)
{
	KV_ASSERT(_thread_error_context_stack, "");
	a.make_delete(_thread_error_context_stack);
	// Makes has_thread_error_context_stack() false again, so the thread may make a new stack
	// later.
	_thread_error_context_stack = nullptr;
}

bool has_thread_error_context_stack() { return _thread_error_context_stack != nullptr; }
ThreadErrorContextStack& thread_error_context_stack() { return *_thread_error_context_stack; }

}  // namespace error_context

ErrorContext::ErrorContext(const char* desc, const char* item)
{
	KV_ASSERT(error_context::has_thread_error_context_stack(), "");
	// Tested again so that a thread without a stack skips the push should execution continue past
	// the assertion.
	if (error_context::has_thread_error_context_stack())
		error_context::thread_error_context_stack().push(desc, item);
}

ErrorContext::ErrorContext(const char* desc, IdString64 id)
{
	KV_ASSERT(error_context::has_thread_error_context_stack(), "");
	if (error_context::has_thread_error_context_stack())
		error_context::thread_error_context_stack().push(desc, id);
}

ErrorContext::ErrorContext(const char* desc, IdString32 id)
{
	KV_ASSERT(error_context::has_thread_error_context_stack(), "");
	if (error_context::has_thread_error_context_stack())
		error_context::thread_error_context_stack().push(desc, id);
}

ErrorContext::ErrorContext(const char* desc, unsigned long long value)
{
	KV_ASSERT(error_context::has_thread_error_context_stack(), "");
	if (error_context::has_thread_error_context_stack())
		error_context::thread_error_context_stack().push(desc, value);
}

ErrorContext::~ErrorContext()
{
	KV_ASSERT(error_context::has_thread_error_context_stack(), "");
	if (error_context::has_thread_error_context_stack())
		error_context::thread_error_context_stack().pop();
}

}  // namespace kelvaron
