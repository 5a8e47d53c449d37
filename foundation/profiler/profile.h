#pragma once
// Named profiler scopes: `Profile` marks one scope, `StepProfile` a scope that
// moves through named steps. On a thread without a profiler they record nothing,
// and cost no more than a look at the thread's profiler, made inline. A scope
// closes what was opened inside it and left open (a script's scope without
// its stop) together with itself.

#include "foundation/profiler/thread_profiler.h"

namespace kelvaron {

class Profile {
public:
	explicit Profile(const char* name) : _open(false), _depth(0)
	{
		if (ThreadProfiler* tp = profiler::thread_profiler())
			open(*tp, name);
	}
	~Profile()
	{
		if (_open)
			close();
	}

	Profile(const Profile&) = delete;
	Profile& operator=(const Profile&) = delete;

private:
	void open(ThreadProfiler& tp, const char* name);
	void close();

	bool _open;
	// The profiler's depth before the scope opened.
	unsigned _depth;
};

class StepProfile {
public:
	StepProfile() : _stepping(false), _depth(0) {}
	~StepProfile() { end_step(); }

	// Closes the open step, if any, and opens one named `name`.
	void step(const char* name)
	{
		if (ThreadProfiler* tp = profiler::thread_profiler())
			step_on(*tp, name);
		else
			_stepping = false;
	}
	// Closes the open step, if any.
	void end_step()
	{
		if (_stepping)
			close();
	}

	StepProfile(const StepProfile&) = delete;
	StepProfile& operator=(const StepProfile&) = delete;

private:
	void step_on(ThreadProfiler& tp, const char* name);
	void close();

	bool _stepping;
	// The profiler's depth before the first step opened.
	unsigned _depth;
};

}  // namespace kelvaron
