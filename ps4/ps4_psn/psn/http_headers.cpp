#include "ps4/ps4_psn/psn/http_headers.h"

#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

namespace http_headers_internal {

const char* copy_text(Allocator& a, const char* from, size_t n)
{
	char* s = static_cast<char*>(a.allocate(n + 1, 1));
	if (n > 0)
		memcpy(s, from, n);
	s[n] = 0;
	return s;
}

bool line_break(char c) { return c == '\r' || c == '\n'; }

}  // namespace http_headers_internal

bool http_api_format_headers(const char* block, size_t size, Allocator& a, Array<IHttpApi::Header>& out)
{
	using namespace http_headers_internal;
	size_t i = 0;
	while (i < size) {
		while (i < size && line_break(block[i]))
			++i;
		size_t start = i;
		while (i < size && block[i] != ':')
			++i;
		if (i >= size)
			return true;
		size_t colon = i;
		// A colon and one space come before the value; a block that ends at the
		// colon has no room for either.
		if (colon + 1 >= size)
			return false;
		const char* name = copy_text(a, block + start, colon - start);
		// A line that ends at its colon has an empty value: the next line is a
		// header of its own.
		size_t value = line_break(block[colon + 1]) ? colon + 1 : colon + 2 < size ? colon + 2 : size;
		size_t end = value;
		while (end < size && !line_break(block[end]))
			++end;
		out.push_back(IHttpApi::Header{name, copy_text(a, block + value, end - value)});
		i = end;
	}
	return true;
}

}  // namespace kelvaron
