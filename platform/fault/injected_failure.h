#pragma once
// The stand-ins' shared test hook: the next call of a given name returns a
// given status instead of doing its work.

#include <mutex>

namespace platform::fault {

class InjectedFailure {
public:
	// The next call named call returns code; replaces any failure not yet taken.
	void set(const char* call, int code);
	void clear();
	// The status waiting for call, taken once; 0 when none waits for it.
	int take(const char* call);

private:
	std::mutex _lock;
	char _call[64] = {};
	int _code = 0;
};

}  // namespace platform::fault
