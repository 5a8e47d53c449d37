#pragma once
// Stand-in for the console kernel's file calls, on POSIX files. Flags, modes,
// whence values, stat layout and error codes are the console's; results are a
// count or handle, or a negative console error code (read and write: -1).

#include <cstdint>

namespace platform::fs {

// Open flags as the console numbers them.
constexpr int OPEN_READ_ONLY = 0x0;
constexpr int OPEN_WRITE_ONLY = 0x1;
constexpr int OPEN_READ_WRITE = 0x2;
constexpr int OPEN_APPEND = 0x8;
constexpr int OPEN_CREATE = 0x200;
constexpr int OPEN_TRUNCATE = 0x400;
constexpr int OPEN_DIRECTORY = 0x20000;

constexpr int SEEK_FROM_START = 0;
constexpr int SEEK_FROM_CURRENT = 1;
constexpr int SEEK_FROM_END = 2;

// Mode type bits of Stat::mode.
constexpr uint32_t MODE_TYPE_MASK = 0xF000;
constexpr uint32_t MODE_REGULAR = 0x8000;
constexpr uint32_t MODE_DIRECTORY = 0x4000;

// Error codes with the console's numbers for the file errors.
constexpr int ERROR_EPERM = static_cast<int>(0x80020001);
constexpr int ERROR_ENOENT = static_cast<int>(0x80020002);
constexpr int ERROR_EIO = static_cast<int>(0x80020005);
constexpr int ERROR_EBADF = static_cast<int>(0x80020009);
constexpr int ERROR_ENOMEM = static_cast<int>(0x8002000c);
constexpr int ERROR_EACCES = static_cast<int>(0x8002000d);
constexpr int ERROR_EBUSY = static_cast<int>(0x80020010);
constexpr int ERROR_EEXIST = static_cast<int>(0x80020011);
constexpr int ERROR_EXDEV = static_cast<int>(0x80020012);
constexpr int ERROR_ENOTDIR = static_cast<int>(0x80020014);
constexpr int ERROR_EISDIR = static_cast<int>(0x80020015);
constexpr int ERROR_EINVAL = static_cast<int>(0x80020016);
constexpr int ERROR_EMFILE = static_cast<int>(0x80020018);
constexpr int ERROR_ENOSPC = static_cast<int>(0x8002001c);
constexpr int ERROR_EROFS = static_cast<int>(0x8002001e);
constexpr int ERROR_ELOOP = static_cast<int>(0x8002003e);
constexpr int ERROR_ENAMETOOLONG = static_cast<int>(0x8002003f);
constexpr int ERROR_ENOTEMPTY = static_cast<int>(0x80020042);

// The console's stat record, reduced to the fields the engine reads.
struct Stat {
	uint32_t mode;
	int64_t modification_seconds;
	int64_t size;
	uint32_t block_size;
};

// Maps a Linux errno value to the console's code of the same meaning.
int error_from_errno(int err);

// A file it creates takes `mode` without the execute bits.
int open(const char* path, int flags, int mode);
int close(int fd);
// Byte count, 0 at the end of the file, -1 on failure.
int64_t read(int fd, void* buffer, uint64_t size);
// Reads at `offset` without moving the file position; a file that has no
// positions (a pipe) reads from where it stands.
int64_t pread(int fd, void* buffer, uint64_t size, int64_t offset);
// Byte count, or -1 with the failure in last_error().
int64_t write(int fd, const void* buffer, uint64_t size);
int64_t lseek(int fd, int64_t offset, int whence);
int stat(const char* path, Stat* out);
int fstat(int fd, Stat* out);
// Fills `buffer` with directory records: a u32 file number at byte 0, the
// record length as a u16 at byte 4, the type at byte 6, the name length at
// byte 7 and the NUL-terminated name at byte 8. Returns the bytes filled, 0 at
// the end of the directory, or a negative error code.
int getdirentries(int fd, char* buffer, int size, int64_t* offset);
int unlink(const char* path);
int rmdir(const char* path);
int rename(const char* from, const char* to);
int fsync(int fd);
// The standard library's mkdir: 0, or -1 with the failure in last_error().
int mkdir(const char* path, int mode);
// Console error code of the last failed mkdir or write on this thread.
int last_error();

// Test hook: called with the descriptor and the byte count of every read and
// of every fsync (count 0) before it is made; null removes it.
using CallHook = void (*)(int fd, uint64_t size, void* user_data);
void set_read_hook(CallHook hook, void* user_data);
void set_sync_hook(CallHook hook, void* user_data);
// Test hook: called before every write; a console error code it returns fails
// the write with that code (a full disk, say), 0 lets it go on. Null removes it.
using WriteHook = int (*)(int fd, uint64_t size, void* user_data);
void set_write_hook(WriteHook hook, void* user_data);

}  // namespace platform::fs
