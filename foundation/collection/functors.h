#pragma once
// Comparison functors of the keyed containers.

#include <cstring>

namespace kelvaron {

struct less {
	template <class A, class B>
	bool operator()(const A& a, const B& b) const
	{
		return a < b;
	}
};

struct equal_to {
	template <class A, class B>
	bool operator()(const A& a, const B& b) const
	{
		return a == b;
	}
};

inline bool strequal(const char* a, const char* b) { return strcmp(a, b) == 0; }

}  // namespace kelvaron
