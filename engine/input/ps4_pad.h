#pragma once
// The pad library's start and stop. No pad back end is wired yet: the library
// only counts its users.

namespace kelvaron {

void init_ps4pad();
void shutdown_ps4pad();
bool ps4pad_initialized();

}  // namespace kelvaron
