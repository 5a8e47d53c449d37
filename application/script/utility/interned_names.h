#pragma once
// A bounded set of names copied once and handed out for as long as the set
// lives: for names that an engine service keeps by address (profiler scopes)
// after the script's string may be gone, so that a script naming many
// different things cannot grow it without end.

#include <cstddef>

namespace kelvaron {

class Allocator;

class InternedNames {
public:
	// At most max_names names of max_bytes bytes in all (terminators counted).
	InternedNames(Allocator& allocator, unsigned max_names, size_t max_bytes);
	~InternedNames();
	InternedNames(const InternedNames&) = delete;
	InternedNames& operator=(const InternedNames&) = delete;

	// The kept copy of the n bytes at name, the same one for the same text;
	// null, with nothing kept, when a new name would pass either bound.
	const char* intern(const char* name, size_t n);

	unsigned num_names() const { return _num_names; }
	size_t num_bytes() const { return _num_bytes; }

private:
	struct Slot {
		unsigned long long hash;
		const char* name;
		size_t length;
	};

	Allocator& _allocator;
	unsigned _max_names;
	size_t _max_bytes;
	// Open addressing, at most half full.
	Slot* _slots;
	unsigned _num_slots;
	unsigned _num_names = 0;
	size_t _num_bytes = 0;
};

}  // namespace kelvaron
