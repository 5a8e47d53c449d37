#pragma once
// A console stand-in for tests of the error path: the hooks report a server
// that exists and take everything at once.

#include "foundation/error/console_link.h"
#include "foundation/error/error.h"

#include <string>
#include <vector>

namespace kelvaron::test {

struct ConsoleRecorder {
	static inline std::vector<std::string> messages;
	static inline unsigned call_stacks = 0;
	static inline unsigned updates = 0;

	static bool exists() { return true; }
	static void wait_for_connection(float) {}
	static bool update_output()
	{
		++updates;
		return true;
	}
	static void send_log(const char* level, const char* system, const char* message, unsigned length)
	{
		messages.push_back(std::string(level) + "|" + system + "|" + std::string(message, length));
	}
	static void send_call_stack(unsigned, const void* const*) { ++call_stacks; }

	static const console_link::Hooks* hooks()
	{
		static const console_link::Hooks h{&exists, &wait_for_connection, &update_output, &send_log,
		                                   &send_call_stack};
		return &h;
	}
};

// Installs the recorder for a scope.
class ScopedConsole {
public:
	ScopedConsole()
	{
		ConsoleRecorder::messages.clear();
		ConsoleRecorder::call_stacks = 0;
		ConsoleRecorder::updates = 0;
		console_link::set_hooks(ConsoleRecorder::hooks());
	}
	~ScopedConsole() { console_link::set_hooks(nullptr); }
};

// For the process of a death test: reports return to the code that made them,
// so that its recovery runs. The first two reports run whole; later ones
// return at once without a report.
class ScopedReturningReports : public ScopedConsole {
public:
	ScopedReturningReports() : _previous(error_internal::error_strategy())
	{
		error_internal::set_error_strategy(error_internal::REPORT);
	}
	~ScopedReturningReports() { error_internal::set_error_strategy(_previous); }

private:
	error_internal::Strategy _previous;
};

}  // namespace kelvaron::test
