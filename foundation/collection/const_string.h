#pragma once
// A non-owning handle to text that lives elsewhere (literals, resource data);
// compares by content.

#include "foundation/collection/string_functions.h"

#include <cstring>

namespace kelvaron {

class ConstString {
public:
	ConstString() : s("") {}
	// Keeps the pointer: text must outlive every copy.
	ConstString(const char* text) : s(text) {}

	const char* c_str() const { return s; }
	bool empty() const { return s[0] == 0; }
	unsigned size() const { return strlen32(s); }

	const char* s;
};

inline bool operator==(const ConstString& a, const char* b) { return strcmp(a.s, b) == 0; }
inline bool operator==(const char* a, const ConstString& b) { return strcmp(a, b.s) == 0; }
inline bool operator==(const ConstString& a, const ConstString& b) { return strcmp(a.s, b.s) == 0; }
inline bool operator!=(const ConstString& a, const char* b) { return strcmp(a.s, b) != 0; }
inline bool operator<(const ConstString& a, const ConstString& b) { return strcmp(a.s, b.s) < 0; }
inline bool operator<(const char* a, const ConstString& b) { return strcmp(a, b.s) < 0; }
inline bool operator<(const ConstString& a, const char* b) { return strcmp(a.s, b) < 0; }

}  // namespace kelvaron
