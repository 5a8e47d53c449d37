/*
 * Binds the device to a thread manager that it references, not owns.
 */
#include "application/sound/sound_device.h"

namespace kelvaron {

SoundDevice::SoundDevice(ThreadManager& thread_manager) : _thread_manager(thread_manager) {}
SoundDevice::~SoundDevice() {}

}  // namespace kelvaron
