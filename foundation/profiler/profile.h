#pragma once
// Named profiler scopes: `Profile` marks one scope, `StepProfile` a scope that
// moves through named steps. On a thread without a profiler they record nothing.

namespace kelvaron {

class Profile {
public:
	explicit Profile(const char* name);
	~Profile();

	Profile(const Profile&) = delete;
	Profile& operator=(const Profile&) = delete;

private:
	bool _open;
};

class StepProfile {
public:
	StepProfile() : _stepping(false) {}
	~StepProfile() { end_step(); }

	// Closes the open step, if any, and opens one named `name`.
	void step(const char* name);
	// Closes the open step, if any.
	void end_step();

	StepProfile(const StepProfile&) = delete;
	StepProfile& operator=(const StepProfile&) = delete;

private:
	bool _stepping;
};

}  // namespace kelvaron
