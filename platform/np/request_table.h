#pragma once
// The requests of the NP libraries' stand-ins: positive ids handed out in turn,
// a limited number open at once. The table shares its library's lock and
// injected failures: the calls named after the library's take them, the rest
// want the lock held.

#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"

#include <climits>
#include <functional>
#include <mutex>
#include <set>

namespace platform::np {

class RequestTable {
public:
	RequestTable(std::mutex& lock, fault::InjectedFailure& failures, unsigned max_open, int full_error,
	             int not_found_error)
	    : _lock(lock), _failures(failures), _max_open(max_open), _full_error(full_error),
	      _not_found_error(not_found_error)
	{
	}
	// The new request's id, or the full error.
	int create_request()
	{
		if (int r = _failures.take("create_request"))
			return r;
		std::lock_guard<std::mutex> hold(_lock);
		if (_open.size() >= _max_open)
			return _full_error;
		int id = _next;
		_next = _next == INT_MAX ? 1 : _next + 1;
		_open.insert(id);
		return id;
	}
	// 0, or the not-found error for an id not open.
	int delete_request(int id)
	{
		if (int r = _failures.take("delete_request"))
			return r;
		std::lock_guard<std::mutex> hold(_lock);
		return _open.erase(id) ? 0 : _not_found_error;
	}
	unsigned open_requests()
	{
		std::lock_guard<std::mutex> hold(_lock);
		return static_cast<unsigned>(_open.size());
	}
	bool has(int id) const { return _open.count(id) != 0; }
	void clear()
	{
		_open.clear();
		_next = 1;
	}

private:
	std::mutex& _lock;
	fault::InjectedFailure& _failures;
	unsigned _max_open;
	int _full_error;
	int _not_found_error;
	int _next = 1;
	std::set<int, std::less<int>, SystemAllocator<int>> _open;
};

}  // namespace platform::np
