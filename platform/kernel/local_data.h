#pragma once
// Where the stand-ins' local back end keeps what outlives the process, unless
// the program names another place: the user's data directory; and how it
// replaces a file there.

#include "platform/kernel/system_allocator.h"

#include <cstddef>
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

// Replaces the file at path with the bytes in one step, making its directories
// first: a failed write keeps the last content. The bytes are on disk when it
// answers true.
bool replace_local_data_file(const SystemString& path, const void* data, size_t size);

}  // namespace platform
