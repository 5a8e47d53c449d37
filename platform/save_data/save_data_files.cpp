#include "platform/save_data/save_data_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::save_data::save_data_files {

namespace save_data_files_internal {

Status status_of_errno(int err) { return err == ENOSPC || err == EDQUOT ? Status::NO_SPACE : Status::FAILED; }

Status failed() { return status_of_errno(errno); }

std::atomic<SyncHook> _sync_hook{nullptr};
std::atomic<void*> _sync_hook_data{nullptr};

// The path is made only for a hook.
void report_sync(const SystemString& dir, const char* name)
{
	if (SyncHook hook = _sync_hook.load()) {
		SystemString path = name ? dir + "/" + name : dir;
		hook(path.c_str(), _sync_hook_data.load());
	}
}

int open_at_retrying(int dir, const char* path, int flags, mode_t mode = 0)
{
	int fd;
	do {
		fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
	} while (fd < 0 && errno == EINTR);
	return fd;
}

int open_retrying(const char* path, int flags, mode_t mode = 0) { return open_at_retrying(AT_FDCWD, path, flags, mode); }

// Syncs and closes fd; the first failure of the two.
Status sync_and_close(int fd)
{
	Status s = ::fsync(fd) == 0 ? Status::OK : failed();
	if (::close(fd) != 0 && s == Status::OK)
		s = failed();
	return s;
}

Status sync_path(const char* path, bool directory)
{
	report_sync(path, nullptr);
	int fd = open_retrying(path, (directory ? O_DIRECTORY : 0) | O_RDONLY);
	if (fd < 0)
		return failed();
	return sync_and_close(fd);
}

struct Listed {
	SystemString name;
	bool directory;
};

bool operator<(const Listed& a, const Listed& b) { return a.name < b.name; }

// The entries of the open directory fd but "." and "..", read straight from
// the kernel: a listing through opendir also asks for the directory's size,
// and would need a second open to sync the directory.
Status list(int fd, SystemVector<Listed>& out)
{
	out.clear();
	alignas(8) char buffer[16384];
	for (;;) {
		ssize_t n = ::getdents64(fd, buffer, sizeof(buffer));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return failed();
		if (n == 0)
			return Status::OK;
		for (ssize_t at = 0; at < n;) {
			const dirent64* e = reinterpret_cast<const dirent64*>(buffer + at);
			at += e->d_reclen;
			const char* name = e->d_name;
			if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
				continue;
			bool directory = e->d_type == DT_DIR;
			// Most file systems tell the kind in the listing; the others are asked.
			if (e->d_type == DT_UNKNOWN) {
				struct stat st;
				if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
					if (errno == ENOENT)
						continue;
					return failed();
				}
				directory = S_ISDIR(st.st_mode);
			}
			out.push_back({SystemString(name), directory});
		}
	}
}

// The entries of dir; `missing` says whether a failure was of a directory
// that is not there.
Status list_path(const char* dir, SystemVector<Listed>& out, bool& missing)
{
	out.clear();
	int fd = open_retrying(dir, O_RDONLY | O_DIRECTORY);
	missing = fd < 0 && errno == ENOENT;
	if (fd < 0)
		return failed();
	Status s = list(fd, out);
	::close(fd);
	return s;
}

// remove_tree for a path whose kind is known; a file gone since it was listed
// is removed.
Status remove_known(const SystemString& path, bool directory)
{
	if (!directory)
		return ::unlink(path.c_str()) == 0 || errno == ENOENT ? Status::OK : failed();
	SystemVector<Listed> entries;
	bool missing = false;
	if (Status s = list_path(path.c_str(), entries, missing); s != Status::OK)
		return missing ? Status::OK : s;
	for (const Listed& e : entries)
		if (Status s = remove_known(path + "/" + e.name, e.directory); s != Status::OK)
			return s;
	return ::rmdir(path.c_str()) == 0 || errno == ENOENT ? Status::OK : failed();
}

// A directory removed that was listed empty of all but what was removed: what
// came since is removed with it.
Status remove_listed_directory(const SystemString& path)
{
	if (::rmdir(path.c_str()) == 0 || errno == ENOENT)
		return Status::OK;
	return errno == ENOTEMPTY || errno == EEXIST ? remove_known(path, true) : failed();
}

// The descriptors a merge opened, synced in the order they came once the
// write-back of every file before them has been started: the first sync's
// journal commit then carries the others' data too, where syncing each file
// as it was found would commit the journal once a file. A directory comes
// after what it holds.
class PendingSyncs {
public:
	PendingSyncs() = default;
	PendingSyncs(const PendingSyncs&) = delete;
	PendingSyncs& operator=(const PendingSyncs&) = delete;
	// What a failure leaves is closed unsynced: the tree is not published.
	~PendingSyncs()
	{
		for (const Pending& p : _pending)
			::close(p.fd);
	}

	// Takes fd, of `path`; a file's write-back starts now.
	Status add(int fd, SystemString path, bool file)
	{
		// Only a head start: a failure here leaves the sync to write the data.
		if (file)
			::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
		_pending.push_back({fd, std::move(path)});
		// A tree of more files than a process may keep open is synced in parts.
		return _pending.size() >= MAX_PENDING ? sync() : Status::OK;
	}

	// Syncs and closes every descriptor taken; the first failure.
	Status sync()
	{
		Status s = Status::OK;
		for (const Pending& p : _pending) {
			if (s != Status::OK) {
				::close(p.fd);
				continue;
			}
			report_sync(p.path, nullptr);
			s = sync_and_close(p.fd);
		}
		_pending.clear();
		return s;
	}

private:
	static constexpr size_t MAX_PENDING = 256;
	struct Pending {
		int fd;
		SystemString path;
	};
	SystemVector<Pending> _pending;
};

Status merge_directory(const SystemString& from, const SystemString& to, int to_fd, bool to_new,
                       const SystemString& relative, const char* synced_file, bool& from_found, Entries& from_tree,
                       PendingSyncs& syncs, bool& added);

// merge_directory for the directory `name` of `to`, opened here and synced
// after what it holds.
Status merge_subdirectory(const SystemString& from, const SystemString& to, int to_fd, const SystemString& name,
                          bool to_new, const SystemString& relative, bool& from_found, Entries& from_tree,
                          PendingSyncs& syncs)
{
	int fd = open_at_retrying(to_fd, name.c_str(), O_RDONLY | O_DIRECTORY);
	if (fd < 0)
		return failed();
	SystemString path = to + "/" + name;
	bool added = false;
	Status s = merge_directory(from, path, fd, to_new, relative, nullptr, from_found, from_tree, syncs, added);
	if (s != Status::OK) {
		::close(fd);
		return s;
	}
	return syncs.add(fd, std::move(path), false);
}

// merge_and_sync for one directory, open as to_fd, but the directory's own
// sync; when `to_new` is true the merge made it empty, and it needs no
// listing. `relative` is the directory's path below the roots, for from_tree;
// an own file named `synced_file` is not synced (null for none); `added` says
// whether the merge gave the directory an entry.
Status merge_directory(const SystemString& from, const SystemString& to, int to_fd, bool to_new,
                       const SystemString& relative, const char* synced_file, bool& from_found, Entries& from_tree,
                       PendingSyncs& syncs, bool& added)
{
	added = false;
	SystemVector<Listed> own;
	if (!to_new)
		if (Status s = list(to_fd, own); s != Status::OK)
			return s;
	std::sort(own.begin(), own.end());
	const size_t listed = own.size();
	// Which of the own entries are directories merged with one of `from`: they
	// are synced by that merge.
	SystemVector<bool> merged(listed, false);

	SystemVector<Listed> old;
	from_found = false;
	if (!from.empty()) {
		bool missing = false;
		Status s = list_path(from.c_str(), old, missing);
		if (s == Status::OK)
			from_found = true;
		else if (!missing)
			return s;
	}
	for (const Listed& o : old) {
		const SystemString old_path = from + "/" + o.name;
		const SystemString old_relative = relative.empty() ? o.name : relative + "/" + o.name;
		auto it = std::lower_bound(own.begin(), own.begin() + static_cast<ptrdiff_t>(listed), o);
		const bool shadowed = it != own.begin() + static_cast<ptrdiff_t>(listed) && it->name == o.name;
		if (!o.directory) {
			if (!shadowed) {
				if (::linkat(AT_FDCWD, old_path.c_str(), to_fd, o.name.c_str(), 0) != 0 && errno != EEXIST)
					return failed();
				own.push_back(o);
				added = true;
			}
			from_tree.push_back({old_relative, false, false});
			continue;
		}
		if (shadowed && !it->directory) {
			// The own file wins; the old directory goes whole with the old save.
			from_tree.push_back({old_relative, true, true});
			continue;
		}
		// A directory made here is empty, and needs no listing.
		const bool made = !shadowed && ::mkdirat(to_fd, o.name.c_str(), 0755) == 0;
		if (!shadowed && !made && errno != EEXIST)
			return failed();
		added = added || !shadowed;
		if (shadowed)
			merged[static_cast<size_t>(it - own.begin())] = true;
		bool found = false;
		Status s = merge_subdirectory(old_path, to, to_fd, o.name, made, old_relative, found, from_tree, syncs);
		if (s != Status::OK)
			return s;
		from_tree.push_back({old_relative, true, !found});
	}

	// Every own entry is synced, a directory's entries before it; linked
	// entries too, as the tree to publish is whatever `to` now holds.
	for (size_t i = 0; i < own.size(); ++i) {
		const Listed& e = own[i];
		if (i < listed && merged[i])
			continue;
		if (e.directory && i >= listed)
			continue;
		if (e.directory) {
			bool found = false;
			Status s =
			    merge_subdirectory(SystemString(), to, to_fd, e.name, false, SystemString(), found, from_tree, syncs);
			if (s != Status::OK)
				return s;
			continue;
		}
		if (i < listed && synced_file && e.name == synced_file)
			continue;
		int fd = open_at_retrying(to_fd, e.name.c_str(), O_RDONLY);
		if (fd < 0)
			return failed();
		if (Status s = syncs.add(fd, to + "/" + e.name, true); s != Status::OK)
			return s;
	}
	return Status::OK;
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

namespace save_data_files_internal {

// Writes every byte to fd, then syncs it when asked, and closes it.
Status write_all(int fd, const char* path, const void* data, size_t size, bool sync)
{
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
	if (s == Status::OK && sync) {
		report_sync(path, nullptr);
		if (::fsync(fd) != 0)
			s = failed();
	}
	if (::close(fd) != 0 && s == Status::OK)
		s = failed();
	return s;
}

}  // namespace save_data_files_internal

Status write_file(const char* path, const void* data, size_t size, bool sync)
{
	int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return failed();
	return write_all(fd, path, data, size, sync);
}

Status overwrite_file(const char* path, const void* data, size_t size)
{
	int fd = open_retrying(path, O_WRONLY);
	if (fd < 0)
		return failed();
	return write_all(fd, path, data, size, false);
}

bool is_directory(const char* path)
{
	struct stat st;
	return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void list_directories(const char* dir, SystemVector<SystemString>& out)
{
	out.clear();
	SystemVector<Listed> entries;
	bool missing = false;
	list_path(dir, entries, missing);
	for (Listed& e : entries)
		if (e.directory)
			out.push_back(std::move(e.name));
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

Status make_empty_directory(const char* dir)
{
	// Tried first: only a crash leaves the directory behind.
	if (::mkdir(dir, 0755) == 0)
		return Status::OK;
	if (errno != EEXIST)
		return make_tree(dir);
	if (Status s = remove_tree(dir); s != Status::OK)
		return s;
	return make_tree(dir);
}

Status remove_tree(const char* path)
{
	struct stat st;
	if (::lstat(path, &st) != 0)
		return errno == ENOENT ? Status::OK : failed();
	return remove_known(path, S_ISDIR(st.st_mode));
}

Status merge_and_sync(const char* from, const char* to, bool root_entries_synced, const char* synced_file,
                      bool& from_found, Entries& from_tree)
{
	from_tree.clear();
	from_found = false;
	int fd = open_retrying(to, O_RDONLY | O_DIRECTORY);
	if (fd < 0)
		return failed();
	PendingSyncs syncs;
	bool added = false;
	Status s =
	    merge_directory(from, to, fd, false, SystemString(), synced_file, from_found, from_tree, syncs, added);
	if (s != Status::OK) {
		::close(fd);
		return s;
	}
	if (root_entries_synced && !added) {
		::close(fd);
	} else if (Status taken = syncs.add(fd, SystemString(to), false); taken != Status::OK) {
		return taken;
	}
	return syncs.sync();
}

Status clear_listed(const char* root, const Entries& tree, const char* keep_dir, const char* keep_file)
{
	const SystemString base(root);
	bool root_changed = false;
	for (const Entry& e : tree) {
		const bool at_root = e.path.find('/') == SystemString::npos;
		if (at_root && ((e.directory && !e.unlisted && e.path == keep_dir) || (!e.directory && e.path == keep_file)))
			continue;
		root_changed = root_changed || at_root;
		const SystemString path = base + "/" + e.path;
		Status s = e.unlisted    ? remove_tree(path.c_str())
		           : e.directory ? remove_listed_directory(path)
		           : ::unlink(path.c_str()) == 0 || errno == ENOENT ? Status::OK
		                                                             : failed();
		if (s != Status::OK)
			return s;
	}
	return root_changed ? sync_path(root, true) : Status::OK;
}

bool file_identity(const char* path, FileIdentity& out)
{
	struct stat st;
	if (::stat(path, &st) != 0)
		return false;
	out = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
	                   static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
	return true;
}

bool is_bare_tree(const char* dir, const char* sub, const char* file)
{
	SystemVector<Listed> entries;
	bool missing = false;
	if (list_path(dir, entries, missing) != Status::OK)
		return false;
	bool has_sub = false, has_file = false;
	for (const Listed& e : entries) {
		if (e.directory && e.name == sub)
			has_sub = true;
		else if (!e.directory && e.name == file)
			has_file = true;
		else
			return false;
	}
	if (!has_sub || !has_file)
		return false;
	const SystemString inner = SystemString(dir) + "/" + sub;
	return list_path(inner.c_str(), entries, missing) == Status::OK && entries.empty();
}

Status sync_directory(const char* dir) { return sync_path(dir, true); }

Status exchange(const char* a, const char* b)
{
	return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0 ? Status::OK : failed();
}

Status rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? Status::OK : failed(); }

void set_sync_hook(SyncHook hook, void* user)
{
	_sync_hook_data.store(user);
	_sync_hook.store(hook);
}

}  // namespace platform::save_data::save_data_files
