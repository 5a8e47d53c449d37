/*
 * Carries each file call over to its POSIX counterpart, translating flags and whence values on the
 * way in, and stat records, directory records and errno values on the way out. Calls such as open
 * and stat return the console error code itself, while write and mkdir return -1 and leave the
 * code in a per-thread variable that last_error reads. Reads, writes and fsync first call a test
 * hook if one is set; the hooks and their data are process-wide atomics.
 */
#include "platform/fs/fs.h"

#include "platform/kernel/kernel.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::fs {

namespace fs_internal {

// Per thread, like errno, so one thread's failed write cannot replace the code another is about to
// read. Success leaves it unchanged.
thread_local int _last_error = 0;
std::atomic<CallHook> _read_hook{nullptr};
std::atomic<void*> _read_hook_data{nullptr};
std::atomic<CallHook> _sync_hook{nullptr};
std::atomic<void*> _sync_hook_data{nullptr};
std::atomic<WriteHook> _write_hook{nullptr};
std::atomic<void*> _write_hook_data{nullptr};

// Flags without a case here are dropped, and an access value of 3 opens read-only. For example
// 0x601 (write only, create, truncate) becomes O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC.
int to_linux_flags(int flags)
{
	int access = flags & 0x3;
	int out = access == OPEN_WRITE_ONLY ? O_WRONLY : access == OPEN_READ_WRITE ? O_RDWR : O_RDONLY;
	if (flags & OPEN_APPEND)
		out |= O_APPEND;
	if (flags & OPEN_CREATE)
		out |= O_CREAT;
	if (flags & OPEN_TRUNCATE)
		out |= O_TRUNC;
	if (flags & OPEN_DIRECTORY)
		out |= O_DIRECTORY;
	return out | O_CLOEXEC;
}

uint32_t to_console_mode(mode_t mode)
{
	uint32_t type = 0;
	if (S_ISREG(mode))
		type = MODE_REGULAR;
	else if (S_ISDIR(mode))
		type = MODE_DIRECTORY;
	else if (S_ISLNK(mode))
		type = 0xA000;
	else if (S_ISCHR(mode))
		type = 0x2000;
	else if (S_ISFIFO(mode))
		type = 0x1000;
	else if (S_ISSOCK(mode))
		type = 0xC000;
	else if (S_ISBLK(mode))
		type = 0x6000;
	// The mask keeps the permission, set-id and sticky bits: a regular file of mode 0644 gives
	// 0x8000 | 0x1A4 = 0x81A4.
	return type | (static_cast<uint32_t>(mode) & 07777u);
}

void to_console_stat(const struct stat& s, Stat* out)
{
	out->mode = to_console_mode(s.st_mode);
	out->modification_seconds = static_cast<int64_t>(s.st_mtim.tv_sec);
	out->size = static_cast<int64_t>(s.st_size);
	out->block_size = static_cast<uint32_t>(s.st_blksize);
}

// The record layout the getdents64 system call writes. The name runs on past its one declared byte
// to a NUL, so records are stepped by d_reclen, not by sizeof.
struct LinuxDirent64 {
	uint64_t d_ino;
	int64_t d_off;
	unsigned short d_reclen;
	unsigned char d_type;
	char d_name[1];
};

}  // namespace fs_internal

// The numbers cannot simply be passed through: ELOOP is 40 on Linux but 0x3E (62) in the console's
// code. Errors not listed here are left to the kernel library's mapping.
int error_from_errno(int err)
{
	// Where Linux and the console number an error differently, map by meaning.
	switch (err) {
	case ENOENT: return ERROR_ENOENT;
	case EIO: return ERROR_EIO;
	case EBADF: return ERROR_EBADF;
	case EACCES: return ERROR_EACCES;
	case EEXIST: return ERROR_EEXIST;
	case EXDEV: return ERROR_EXDEV;
	case ENOTDIR: return ERROR_ENOTDIR;
	case EISDIR: return ERROR_EISDIR;
	case EMFILE: return ERROR_EMFILE;
	case ENOSPC: return ERROR_ENOSPC;
	case EROFS: return ERROR_EROFS;
	case ELOOP: return ERROR_ELOOP;
	case ENAMETOOLONG: return ERROR_ENAMETOOLONG;
	case ENOTEMPTY: return ERROR_ENOTEMPTY;
	default: return platform::kernel::error_from_errno(err);
	}
}

int open(const char* path, int flags, int mode)
{
	// The console's files are never programs: a mode asks who may read and
	// write a file it creates, and nothing the engine writes may be run.
	const mode_t create_mode = static_cast<mode_t>(mode) & ~static_cast<mode_t>(0111);
	int fd;
	do {
		fd = ::open(path, fs_internal::to_linux_flags(flags), create_mode);
	} while (fd < 0 && errno == EINTR);
	return fd < 0 ? error_from_errno(errno) : fd;
}

// Not retried on EINTR, unlike open, read and write: Linux has released the descriptor by then,
// and a second close could hit one that another thread has just opened.
int close(int fd) { return ::close(fd) == 0 ? 0 : error_from_errno(errno); }

int64_t read(int fd, void* buffer, uint64_t size)
{
	if (CallHook hook = fs_internal::_read_hook.load())
		hook(fd, size, fs_internal::_read_hook_data.load());
	ssize_t n;
	do {
		n = ::read(fd, buffer, size);
	} while (n < 0 && errno == EINTR);
	return n < 0 ? -1 : static_cast<int64_t>(n);
}

int64_t pread(int fd, void* buffer, uint64_t size, int64_t offset)
{
	if (CallHook hook = fs_internal::_read_hook.load())
		hook(fd, size, fs_internal::_read_hook_data.load());
	ssize_t n;
	do {
		n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
	} while (n < 0 && errno == EINTR);
	// Pipes and sockets refuse positioned reads with ESPIPE; the plain read then ignores the
	// offset. The hook is not called a second time.
	if (n < 0 && errno == ESPIPE) {
		do {
			n = ::read(fd, buffer, size);
		} while (n < 0 && errno == EINTR);
	}
	return n < 0 ? -1 : static_cast<int64_t>(n);
}

int64_t write(int fd, const void* buffer, uint64_t size)
{
	if (WriteHook hook = fs_internal::_write_hook.load()) {
		if (int code = hook(fd, size, fs_internal::_write_hook_data.load())) {
			fs_internal::_last_error = code;
			return -1;
		}
	}
	ssize_t n;
	do {
		n = ::write(fd, buffer, size);
	} while (n < 0 && errno == EINTR);
	if (n < 0) {
		fs_internal::_last_error = error_from_errno(errno);
		return -1;
	}
	return static_cast<int64_t>(n);
}

int64_t lseek(int fd, int64_t offset, int whence)
{
	int w = whence == SEEK_FROM_CURRENT ? SEEK_CUR : whence == SEEK_FROM_END ? SEEK_END : SEEK_SET;
	off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
	return r < 0 ? error_from_errno(errno) : static_cast<int64_t>(r);
}

int stat(const char* path, Stat* out)
{
	struct stat s;
	if (::stat(path, &s) != 0)
		return error_from_errno(errno);
	fs_internal::to_console_stat(s, out);
	return 0;
}

int fstat(int fd, Stat* out)
{
	struct stat s;
	if (::fstat(fd, &s) != 0)
		return error_from_errno(errno);
	fs_internal::to_console_stat(s, out);
	return 0;
}

int getdirentries(int fd, char* buffer, int size, int64_t* offset)
{
	using fs_internal::LinuxDirent64;
	if (size <= 0)
		return ERROR_EINVAL;
	// A console record is never longer than the Linux one it comes from, so a
	// batch that fits `size` bytes as Linux records fits as console records.
	char linux_records[8192];
	// At most 8192 bytes of Linux records are taken per call, so a large directory needs repeated
	// calls until one returns 0, however big the buffer is.
	int want = size < static_cast<int>(sizeof(linux_records)) ? size : static_cast<int>(sizeof(linux_records));
	long n = syscall(SYS_getdents64, fd, linux_records, want);
	if (n < 0)
		return error_from_errno(errno);
	int out = 0;
	for (long at = 0; at < n;) {
		const LinuxDirent64* d = reinterpret_cast<const LinuxDirent64*>(linux_records + at);
		size_t name_length = strlen(d->d_name);
		// Header, name and NUL, rounded up to 4 bytes: for a name of 5 letters 8 + 5 + 1 = 14
		// becomes 16, where the Linux record takes 19 + 5 + 1 = 25, rounded to 32.
		unsigned record = static_cast<unsigned>((8 + name_length + 1 + 3) & ~size_t(3));
		char* r = buffer + out;
		uint32_t fileno = static_cast<uint32_t>(d->d_ino);
		uint16_t reclen = static_cast<uint16_t>(record);
		memset(r, 0, record);
		memcpy(r, &fileno, 4);
		memcpy(r + 4, &reclen, 2);
		r[6] = static_cast<char>(d->d_type);
		r[7] = static_cast<char>(name_length > 255 ? 255 : name_length);
		memcpy(r + 8, d->d_name, name_length + 1);
		out += static_cast<int>(record);
		// Ends as the directory position after the last record copied; at the end of the directory
		// it is left unchanged.
		if (offset)
			*offset = d->d_off;
		at += d->d_reclen;
	}
	return out;
}

int unlink(const char* path) { return ::unlink(path) == 0 ? 0 : error_from_errno(errno); }
int rmdir(const char* path) { return ::rmdir(path) == 0 ? 0 : error_from_errno(errno); }
int rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : error_from_errno(errno); }
int fsync(int fd)
{
	if (CallHook hook = fs_internal::_sync_hook.load())
		hook(fd, 0, fs_internal::_sync_hook_data.load());
	return ::fsync(fd) == 0 ? 0 : error_from_errno(errno);
}

void set_read_hook(CallHook hook, void* user_data)
{
	// The data goes in before the hook, so a call that sees the new hook finds its data already
	// stored.
	fs_internal::_read_hook_data.store(user_data);
	fs_internal::_read_hook.store(hook);
}

void set_sync_hook(CallHook hook, void* user_data)
{
	fs_internal::_sync_hook_data.store(user_data);
	fs_internal::_sync_hook.store(hook);
}

void set_write_hook(WriteHook hook, void* user_data)
{
	fs_internal::_write_hook_data.store(user_data);
	fs_internal::_write_hook.store(hook);
}

int mkdir(const char* path, int mode)
{
	// The mode keeps its execute bits here, since a directory needs them to be entered.
	if (::mkdir(path, static_cast<mode_t>(mode)) == 0)
		return 0;
	fs_internal::_last_error = error_from_errno(errno);
	return -1;
}

int last_error() { return fs_internal::_last_error; }

}  // namespace platform::fs
