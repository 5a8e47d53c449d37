/*
 * Replaces a file by writing a sibling temporary and renaming it over the target, so readers see
 * the old contents or the new.
 */
#include "platform/kernel/local_data.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool replace_local_data_file(const SystemString& path, const void* data, size_t size)
{
	size_t slash = path.rfind('/');
	if (slash != SystemString::npos) {
		SystemString dir = path.substr(0, slash);
		// Creates each parent in turn: for "/a/b", first "/a", then "/a/b". Starting at 1 skips
		// the leading slash.
		for (size_t i = 1; i <= dir.size(); ++i)
			if ((i == dir.size() || dir[i] == '/') && ::mkdir(dir.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST)
				return false;
	}
	SystemString temp = path + ".new";
	int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	const char* p = static_cast<const char*>(data);
	size_t left = size;
	bool ok = true;
	while (ok && left > 0) {
		ssize_t n = ::write(fd, p, left);
		if (n < 0 && errno == EINTR)
			continue;
		ok = n > 0;
		if (ok) {
			p += n;
			left -= static_cast<size_t>(n);
		}
	}
	// Flushed before the rename; the call stands left of && so it runs even after a failed write.
	ok = ::fsync(fd) == 0 && ok;
	ok = ::close(fd) == 0 && ok;
	ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
	if (!ok)
		::unlink(temp.c_str());
	return ok;
}

}  // namespace platform
