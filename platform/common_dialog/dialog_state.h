#pragma once
// What the stand-ins of the system's dialogs keep (save data, web browser):
// the library's status (none, initialised, a dialog running, finished), what
// the last dialog was opened with for tests to read back, and the injected
// failures, under one lock that the library's own calls take too.

#include "platform/fault/injected_failure.h"

#include <mutex>

namespace platform::common_dialog {

constexpr int STATUS_NONE = 0;
constexpr int STATUS_INITIALIZED = 1;
constexpr int STATUS_RUNNING = 2;
constexpr int STATUS_FINISHED = 3;

template <class Opened>
struct DialogState {
	int initialize(int already_initialized)
	{
		if (int r = failures.take("initialize"))
			return r;
		std::lock_guard<std::mutex> hold(lock);
		if (status != STATUS_NONE)
			return already_initialized;
		status = STATUS_INITIALIZED;
		return 0;
	}

	int update_status()
	{
		std::lock_guard<std::mutex> hold(lock);
		return status;
	}

	// Under the lock: the dialog opened with `o` runs.
	void open_locked(const Opened& o)
	{
		last = o;
		opened = true;
		status = STATUS_RUNNING;
	}

	bool last_opened(Opened* out)
	{
		std::lock_guard<std::mutex> hold(lock);
		if (opened && out)
			*out = last;
		return opened;
	}

	// The player closes the running dialog.
	void finish()
	{
		std::lock_guard<std::mutex> hold(lock);
		if (status == STATUS_RUNNING)
			status = STATUS_FINISHED;
	}

	void reset()
	{
		std::lock_guard<std::mutex> hold(lock);
		status = STATUS_NONE;
		opened = false;
		last = Opened{};
		failures.clear();
	}

	std::mutex lock;
	fault::InjectedFailure failures;
	int status = STATUS_NONE;
	bool opened = false;
	Opened last{};
};

}  // namespace platform::common_dialog
