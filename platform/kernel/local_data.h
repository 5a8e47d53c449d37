#pragma once
// Where the stand-ins' local back end keeps what outlives the process, unless
// the program names another place: the user's data directory.

#include "platform/kernel/system_allocator.h"

#include <cstdlib>

namespace platform {

// $XDG_DATA_HOME/tarnvel2/<what>, else ~/.local/share/tarnvel2/<what>.
inline SystemString default_local_data_directory(const char* what)
{
	const char* data = getenv("XDG_DATA_HOME");
	if (data && data[0] == '/')
		return SystemString(data) + "/tarnvel2/" + what;
	const char* home = getenv("HOME");
	return SystemString(home && home[0] ? home : "/tmp") + "/.local/share/tarnvel2/" + what;
}

}  // namespace platform
