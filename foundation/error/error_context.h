#pragma once
// The per-thread stack of short notes saying what the thread is working on,
// printed when an assertion fires.

#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class StringStream;

// Cache-line aligned, with room for a deep stack from the start: every scope
// writes the stack's size, and stacks of two threads sharing a line would make
// worker threads that push and pop all the time wait on each other.
class alignas(64) ThreadErrorContextStack {
public:
	struct Entry {
		enum Type { STRING = 0, ID32 = 1, ID64 = 2, UI64 = 3 };
		const char* desc;
		Type type;
		const char* item;
		IdString32 id32;
		IdString64 id64;
		uint64_t ui64;
	};

	explicit ThreadErrorContextStack(Allocator& a) : _entries(a) { _entries.reserve(32); }

	// desc and a text item are kept as pointers, not copied.
	void push(const char* desc, const char* item);
	void push(const char* desc, IdString32 id);
	void push(const char* desc, IdString64 id);
	void push(const char* desc, unsigned long long value);
	// Removes the newest entry.
	void pop();
	unsigned num_entries() const { return _entries.size(); }
	// Entry i, 0 the oldest.
	const char* desc(unsigned i) const { return _entries[i].desc; }
	// Entry i's item as text: ids as "#ID[<hex>]", numbers as "%#llx" in one shared
	// buffer that the next call overwrites.
	const char* item(unsigned i) const;
	// Every entry, oldest first, as "<desc> <item>" lines.
	void write(StringStream& s) const;

private:
	Vector<Entry> _entries;
};

// Each thread has its own stack, made and deleted by the thread itself.
namespace error_context {
// The calling thread must not have one yet.
void make_thread_error_context_stack(Allocator& a);
// a must be the allocator the stack was made with.
void delete_thread_error_context_stack(Allocator& a);
bool has_thread_error_context_stack();
// Only when has_thread_error_context_stack().
ThreadErrorContextStack& thread_error_context_stack();
}  // namespace error_context

// A scoped note on the calling thread's error-context stack, which must exist.
class ErrorContext {
public:
	ErrorContext(const char* desc, const char* item);
	ErrorContext(const char* desc, IdString64 id);
	ErrorContext(const char* desc, IdString32 id);
	ErrorContext(const char* desc, unsigned long long value);
	~ErrorContext();

	ErrorContext(const ErrorContext&) = delete;
	ErrorContext& operator=(const ErrorContext&) = delete;
};

}  // namespace kelvaron
