#pragma once
// An owning, growable string bound to an allocator. The bytes live in an
// Array<char> that always ends with one zero byte.

#include "foundation/collection/array.h"

#include <cstring>

namespace kelvaron {

// A copy takes the source's allocator; assignment keeps the target's.
class DynamicString {
public:
	explicit DynamicString(Allocator& a) : buffer(1, a) { buffer[0] = 0; }
	DynamicString(Allocator& a, const char* s) : buffer(a)
	{
		unsigned n = static_cast<unsigned>(strlen(s));
		buffer.resize(n + 1);
		memcpy(buffer.begin(), s, n + 1);
	}
	// The first n bytes of s.
	DynamicString(Allocator& a, const char* s, unsigned n) : buffer(a)
	{
		buffer.resize(n + 1);
		if (n)
			memcpy(buffer.begin(), s, n);
		buffer[n] = 0;
	}
	DynamicString(const DynamicString& o) : buffer(o.buffer) {}

	// s may point into this string.
	DynamicString& operator=(const char* s)
	{
		if (s >= buffer.begin() && s < buffer.end()) {
			// Assigning part of our own text: copy it out first.
			DynamicString copy(buffer.allocator(), s);
			return *this = copy.c_str();
		}
		unsigned n = static_cast<unsigned>(strlen(s));
		buffer.resize(n + 1);
		memcpy(buffer.begin(), s, n + 1);
		return *this;
	}
	DynamicString& operator=(const DynamicString& o)
	{
		if (this == &o)
			return *this;
		return *this = o.c_str();
	}

	const char* c_str() const { return buffer.begin(); }
	char* c_str() { return buffer.begin(); }
	// Bytes before the terminating zero.
	unsigned size() const { return buffer.size() - 1; }
	bool empty() const { return size() == 0; }
	char& operator[](unsigned i) { return buffer[i]; }
	const char& operator[](unsigned i) const { return buffer[i]; }
	// The terminating zero.
	char* end() { return buffer.begin() + size(); }
	const char* end() const { return buffer.begin() + size(); }
	// n bytes and a zero; bytes added are not initialised.
	void resize(unsigned n)
	{
		buffer.resize(n + 1);
		buffer[n] = 0;
	}
	// n more bytes, not initialised.
	void extend(unsigned n) { resize(size() + n); }
	void clear() { resize(0); }
	Allocator& allocator() const { return buffer.allocator(); }

	Array<char> buffer;
};

// text may point into s.
inline void append(DynamicString& s, const char* text)
{
	unsigned n = static_cast<unsigned>(strlen(text));
	unsigned at = static_cast<unsigned>(strlen(s.c_str()));
	if (text >= s.buffer.begin() && text < s.buffer.end()) {
		DynamicString copy(s.allocator(), text, n);
		append(s, copy.c_str());
		return;
	}
	s.extend(n);
	memcpy(s.c_str() + at, text, n + 1);
}

inline void append(DynamicString& s, char c)
{
	s.extend(1);
	s[s.size() - 1] = c;
}

inline bool operator<(const DynamicString& a, const DynamicString& b) { return strcmp(a.c_str(), b.c_str()) < 0; }
inline bool operator<(const char* a, const DynamicString& b) { return strcmp(a, b.c_str()) < 0; }
inline bool operator<(const DynamicString& a, const char* b) { return strcmp(a.c_str(), b) < 0; }
inline bool operator==(const DynamicString& a, const char* b) { return strcmp(a.c_str(), b) == 0; }
inline bool operator!=(const DynamicString& a, const char* b) { return strcmp(a.c_str(), b) != 0; }

}  // namespace kelvaron
