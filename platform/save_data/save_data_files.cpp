#include "platform/save_data/save_data_files.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::save_data::save_data_files {

namespace save_data_files_internal {

Status status_of_errno(int err) { return err == ENOSPC || err == EDQUOT ? Status::NO_SPACE : Status::FAILED; }

Status failed() { return status_of_errno(errno); }

int open_retrying(const char* path, int flags, mode_t mode = 0)
{
	int fd;
	do {
		fd = ::open(path, flags | O_CLOEXEC, mode);
	} while (fd < 0 && errno == EINTR);
	return fd;
}

Status sync_path(const char* path, bool directory)
{
	int fd = open_retrying(path, (directory ? O_DIRECTORY : 0) | O_RDONLY);
	if (fd < 0)
		return failed();
	Status s = ::fsync(fd) == 0 ? Status::OK : failed();
	::close(fd);
	return s;
}

// Whether an entry of dir is a directory, in `directory`; false when the
// entry is gone. The listing tells the kind on most file systems, which saves
// a look-up of the path for each entry.
bool entry_is_directory(const char* dir, const dirent& e, bool& directory)
{
	if (e.d_type != DT_UNKNOWN) {
		directory = e.d_type == DT_DIR;
		return true;
	}
	SystemString path = SystemString(dir) + "/" + e.d_name;
	struct stat st;
	if (::lstat(path.c_str(), &st) != 0)
		return false;
	directory = S_ISDIR(st.st_mode);
	return true;
}

// Calls f(name, is_directory) for each entry of dir but "." and "..".
template <class F>
Status for_each_entry(const char* dir, F f)
{
	DIR* d = ::opendir(dir);
	if (!d)
		return failed();
	SystemVector<std::pair<SystemString, bool>> entries;
	while (dirent* e = ::readdir(d)) {
		if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
			continue;
		bool directory = false;
		if (entry_is_directory(dir, *e, directory))
			entries.emplace_back(e->d_name, directory);
	}
	::closedir(d);
	for (const auto& e : entries)
		if (Status s = f(e.first, e.second); s != Status::OK)
			return s;
	return Status::OK;
}

// remove_tree for a path whose kind is known; a file gone since it was listed
// is removed.
Status remove_known(const char* path, bool directory)
{
	if (!directory)
		return ::unlink(path) == 0 || errno == ENOENT ? Status::OK : failed();
	Status s = for_each_entry(path, [&](const SystemString& name, bool entry_directory) {
		return remove_known((SystemString(path) + "/" + name).c_str(), entry_directory);
	});
	if (s != Status::OK)
		return s;
	return ::rmdir(path) == 0 ? Status::OK : failed();
}

}  // namespace save_data_files_internal

using namespace save_data_files_internal;

Status read_file(const char* path, SystemBytes& out, size_t max_size)
{
	int fd = open_retrying(path, O_RDONLY);
	if (fd < 0)
		return failed();
	out.resize(0);
	Status s = Status::OK;
	uint8_t chunk[4096];
	for (;;) {
		ssize_t n = ::read(fd, chunk, sizeof(chunk));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			s = failed();
			break;
		}
		if (n == 0)
			break;
		if (out.size() + static_cast<size_t>(n) > max_size) {
			s = Status::FAILED;
			break;
		}
		size_t at = out.size();
		out.resize(at + static_cast<size_t>(n));
		memcpy(out.data() + at, chunk, static_cast<size_t>(n));
	}
	::close(fd);
	return s;
}

Status write_file(const char* path, const void* data, size_t size, bool sync)
{
	int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return failed();
	const char* p = static_cast<const char*>(data);
	size_t done = 0;
	Status s = Status::OK;
	while (done < size) {
		ssize_t n = ::write(fd, p + done, size - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			s = n < 0 ? failed() : Status::FAILED;
			break;
		}
		done += static_cast<size_t>(n);
	}
	if (s == Status::OK && sync && ::fsync(fd) != 0)
		s = failed();
	if (::close(fd) != 0 && s == Status::OK)
		s = failed();
	return s;
}

bool exists(const char* path)
{
	struct stat st;
	return ::stat(path, &st) == 0;
}

bool is_directory(const char* path)
{
	struct stat st;
	return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void list_directories(const char* dir, SystemVector<SystemString>& out)
{
	out.clear();
	for_each_entry(dir, [&](const SystemString& name, bool directory) {
		if (directory)
			out.push_back(name);
		return Status::OK;
	});
}

Status make_tree(const char* dir)
{
	// From the leaf up: but for a user's first save the parents are there, and
	// each directory tried costs a walk of its path from the root.
	if (::mkdir(dir, 0755) == 0)
		return Status::OK;
	if (errno == EEXIST)
		return is_directory(dir) ? Status::OK : Status::FAILED;
	if (errno != ENOENT)
		return failed();
	SystemString parent(dir);
	while (parent.size() > 1 && parent.back() == '/')
		parent.pop_back();
	size_t slash = parent.rfind('/');
	if (slash == SystemString::npos || slash == 0)
		return Status::FAILED;
	parent.resize(slash);
	if (Status s = make_tree(parent.c_str()); s != Status::OK)
		return s;
	if (::mkdir(dir, 0755) == 0)
		return Status::OK;
	return errno == EEXIST && is_directory(dir) ? Status::OK : failed();
}

Status remove_tree(const char* path)
{
	struct stat st;
	if (::lstat(path, &st) != 0)
		return errno == ENOENT ? Status::OK : failed();
	return remove_known(path, S_ISDIR(st.st_mode));
}

Status link_missing(const char* from, const char* to)
{
	if (!is_directory(from))
		return Status::OK;
	if (Status s = make_tree(to); s != Status::OK)
		return s;
	return for_each_entry(from, [&](const SystemString& name, bool directory) {
		SystemString src = SystemString(from) + "/" + name;
		SystemString dst = SystemString(to) + "/" + name;
		if (directory)
			return link_missing(src.c_str(), dst.c_str());
		if (exists(dst.c_str()))
			return Status::OK;
		return ::link(src.c_str(), dst.c_str()) == 0 ? Status::OK : failed();
	});
}

Status sync_tree(const char* dir)
{
	Status s = for_each_entry(dir, [&](const SystemString& name, bool directory) {
		SystemString path = SystemString(dir) + "/" + name;
		return directory ? sync_tree(path.c_str()) : sync_path(path.c_str(), false);
	});
	return s == Status::OK ? sync_path(dir, true) : s;
}

Status sync_directory(const char* dir) { return sync_path(dir, true); }

Status exchange(const char* a, const char* b)
{
	return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0 ? Status::OK : failed();
}

Status rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? Status::OK : failed(); }

}  // namespace platform::save_data::save_data_files
