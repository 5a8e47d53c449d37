#pragma once
// The per-thread stack of short notes saying what the thread is working on,
// printed when an assertion fires.

#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class StringStream;

class ThreadErrorContextStack {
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

	explicit ThreadErrorContextStack(Allocator& a) : _entries(a) {}

	void push(const char* desc, const char* item);
	void push(const char* desc, IdString32 id);
	void push(const char* desc, IdString64 id);
	void push(const char* desc, unsigned long long value);
	void pop();
	unsigned num_entries() const { return _entries.size(); }
	const char* desc(unsigned i) const { return _entries[i].desc; }
	const char* item(unsigned i) const;
	// Every entry, oldest first, as "<desc> <item>" lines.
	void write(StringStream& s) const;

private:
	Vector<Entry> _entries;
};

namespace error_context {
void make_thread_error_context_stack(Allocator& a);
void delete_thread_error_context_stack(Allocator& a);
bool has_thread_error_context_stack();
ThreadErrorContextStack& thread_error_context_stack();
}  // namespace error_context

// A scoped note on the calling thread's error-context stack.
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
