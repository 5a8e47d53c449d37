#pragma once
// The system's one lock type, a recursive mutex, always taken through a scoped holder.

#include "foundation/thread/thread_platform.h"

namespace kelvaron {

// Recursive: the owning thread may enter again and leaves once per entry. A
// failing platform call is an assertion.
class CriticalSection {
public:
	CriticalSection();
	~CriticalSection();
	// Blocks until the lock is the calling thread's.
	void enter();
	void leave();
	// False, without waiting, when another thread holds the lock.
	bool try_to_enter();

	CriticalSection(const CriticalSection&) = delete;
	CriticalSection& operator=(const CriticalSection&) = delete;

private:
	thread_platform::MutexStorage _mutex;
};

// Holds the lock for its scope; in try mode it may hold nothing (is_held).
class CriticalSectionHolder {
public:
	explicit CriticalSectionHolder(CriticalSection& cs, bool try_to_enter = false) : _cs(cs), _left(false)
	{
		if (try_to_enter)
			_left = !_cs.try_to_enter();
		else
			_cs.enter();
	}
	explicit CriticalSectionHolder(const CriticalSection& cs, bool try_to_enter = false)
	    : CriticalSectionHolder(const_cast<CriticalSection&>(cs), try_to_enter)
	{
	}
	~CriticalSectionHolder() { leave(); }
	// Leaves early; later calls and the destructor release nothing more.
	void leave()
	{
		if (!_left) {
			_cs.leave();
			_left = true;
		}
	}
	bool is_held() const { return !_left; }

	CriticalSectionHolder(const CriticalSectionHolder&) = delete;
	CriticalSectionHolder& operator=(const CriticalSectionHolder&) = delete;

private:
	CriticalSection& _cs;
	bool _left;
};

// Locks only in objects made thread-safe.
class OptionalCriticalSectionHolder {
public:
	OptionalCriticalSectionHolder(CriticalSection& cs, bool thread_safe) : _thread_safe(thread_safe), _cs(cs)
	{
		if (_thread_safe)
			_cs.enter();
	}
	~OptionalCriticalSectionHolder()
	{
		if (_thread_safe)
			_cs.leave();
	}
	OptionalCriticalSectionHolder(const OptionalCriticalSectionHolder&) = delete;
	OptionalCriticalSectionHolder& operator=(const OptionalCriticalSectionHolder&) = delete;

private:
	bool _thread_safe;
	CriticalSection& _cs;
};

}  // namespace kelvaron
