#pragma once
// Waiting in tests for work another thread or process finishes: polls a
// condition until it holds or a limit passes that a loaded machine still meets.

#include <chrono>
#include <thread>

namespace kelvaron::test {

// True as soon as `done()` holds; false once `limit` passed without it.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
	auto until = std::chrono::steady_clock::now() + limit;
	while (!done()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	return true;
}

}  // namespace kelvaron::test
