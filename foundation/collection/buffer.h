#pragma once
// A non-owning byte range.

namespace kelvaron {

struct Buffer {
	Buffer() : p(nullptr), len(0) {}
	Buffer(char* p_, unsigned len_) : p(p_), len(len_) {}
	Buffer(const char* p_, unsigned len_) : p(const_cast<char*>(p_)), len(len_) {}

	char* p;
	unsigned len;
};

}  // namespace kelvaron
