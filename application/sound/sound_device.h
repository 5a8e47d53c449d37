#pragma once
// The console sound device. No voice back end is wired yet: the device starts no
// audio threads and mixes nothing.

namespace kelvaron {

class ThreadManager;

class SoundDevice {
public:
	explicit SoundDevice(ThreadManager& thread_manager);
	~SoundDevice();

	SoundDevice(const SoundDevice&) = delete;
	SoundDevice& operator=(const SoundDevice&) = delete;

private:
	ThreadManager& _thread_manager;
};

}  // namespace kelvaron
