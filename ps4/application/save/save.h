#pragma once
// The save-data manager: save and load jobs on a command thread, polled once per
// frame. No save job runs yet: the manager only exists and counts its updates.

namespace kelvaron {

class ThreadManager;
class ResourceManager;

namespace save {

class SaveManager {
public:
	SaveManager() : _updates(0) {}
	void update() { ++_updates; }
	unsigned updates() const { return _updates; }

private:
	unsigned _updates;
};

// Null outside set-up and shut-down.
extern SaveManager* manager;

void setup_save(ThreadManager& thread_manager, const ResourceManager& resource_manager);
void shutdown_save();

}  // namespace save

}  // namespace kelvaron
