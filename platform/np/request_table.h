#pragma once
// The requests of the NP libraries' stand-ins: positive ids handed out in turn,
// a limited number open at once. Callers hold their library's lock.

#include "platform/kernel/system_allocator.h"

#include <climits>
#include <functional>
#include <set>

namespace platform::np {

class RequestTable {
public:
	RequestTable(unsigned max_open, int full_error, int not_found_error)
	    : _max_open(max_open), _full_error(full_error), _not_found_error(not_found_error)
	{
	}
	// The new request's id, or the full error.
	int create()
	{
		if (_open.size() >= _max_open)
			return _full_error;
		int id = _next;
		_next = _next == INT_MAX ? 1 : _next + 1;
		_open.insert(id);
		return id;
	}
	// 0, or the not-found error for an id not open.
	int remove(int id) { return _open.erase(id) ? 0 : _not_found_error; }
	bool has(int id) const { return _open.count(id) != 0; }
	unsigned open() const { return static_cast<unsigned>(_open.size()); }
	void clear()
	{
		_open.clear();
		_next = 1;
	}

private:
	unsigned _max_open;
	int _full_error;
	int _not_found_error;
	int _next = 1;
	std::set<int, std::less<int>, SystemAllocator<int>> _open;
};

}  // namespace platform::np
