// The file-system platform interface over the console kernel's file calls.

#include "foundation/io/file_system_platform_interface.h"

#include "foundation/error/error.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/fs/fs.h"

#include <cstring>

namespace kelvaron::file_system_platform_interface {

namespace file_system_platform_interface_internal {

// The type is a field of several bits within the mode, so it is masked out and compared whole
// instead of being tested bit by bit.
bool is_file_or_directory(uint32_t mode)
{
	uint32_t type = mode & platform::fs::MODE_TYPE_MASK;
	return type == platform::fs::MODE_REGULAR || type == platform::fs::MODE_DIRECTORY;
}

using TempAllocator = TempAllocatorWithStackBuffer<256>;

}  // namespace file_system_platform_interface_internal

using namespace file_system_platform_interface_internal;

// Appends the bare names found in the directory, without the path in front and without clearing
// what the vector already holds. Subdirectories are listed like files but not entered.
void entries(const char* path, Vector<DynamicString>& files)
{
	int fd = platform::fs::open(path, platform::fs::OPEN_DIRECTORY, 0);
	KV_ASSERT(fd >= 0, "Cannot list dir %s", path);
	if (fd < 0)
		return;
	platform::fs::Stat st = {};
	platform::fs::fstat(fd, &st);
	// The buffer takes the larger of the directory's size and its block size, with a floor of 512
	// bytes. The zeroed record means that a failed fstat also ends up at 512.
	unsigned size = static_cast<unsigned>(st.size > st.block_size ? st.size : st.block_size);
	if (size < 512)
		size = 512;
	TempAllocator a(memory_globals::thread_pool());
	char* buffer = static_cast<char*>(a.allocate(size, 4));
	int64_t offset = 0;
	for (;;) {
		// One call may return only part of the directory, so it is repeated until it gives 0 at
		// the end or a negative error.
		int n = platform::fs::getdirentries(fd, buffer, static_cast<int>(size), &offset);
		if (n <= 0)
			break;
		// Records vary in length: the 16-bit length sits at byte 4 and the name starts at byte 8.
		// A record at 0 with length 24 puts the next one at 24. The condition keeps the fixed 8
		// bytes within what was read.
		for (int at = 0; at + 8 <= n;) {
			uint16_t length;
			memcpy(&length, buffer + at + 4, 2);
			// A zero length would never advance the position, so the rest of this buffer is
			// dropped.
			if (length == 0)
				break;
			const char* name = buffer + at + 8;
			// Skips the entries for the directory itself and its parent, and with them every other
			// name that begins with a dot.
			if (name[0] != '.')
				files.push_back(DynamicString(files.allocator(), name));
			at += length;
		}
	}
	a.deallocate(buffer);
	platform::fs::close(fd);
}

bool exists(const char* path)
{
	platform::fs::Stat st = {};
	// A path that exists but is neither a regular file nor a directory counts as absent.
	return platform::fs::stat(path, &st) == 0 && is_file_or_directory(st.mode);
}

Error<IFileSystem::FileTime> last_modified_time(const char* path)
{
	platform::fs::Stat st = {};
	// Uses the same test as exists, so other kinds of file give an error here and not a time.
	if (platform::fs::stat(path, &st) == 0 && is_file_or_directory(st.mode))
		return IFileSystem::FileTime(static_cast<unsigned>(st.modification_seconds), 0);
	return Error<IFileSystem::FileTime>(eprintf("sceKernelStat() failed for '%s'", path));
}

Error<bool> is_directory(const char* path)
{
	platform::fs::Stat st = {};
	if (platform::fs::stat(path, &st) != 0)
		return Error<bool>(eprintf("sceKernelStat() failed for '%s'", path));
	return (st.mode & platform::fs::MODE_TYPE_MASK) == platform::fs::MODE_DIRECTORY;
}

Error<unsigned> size(const char* path)
{
	platform::fs::Stat st = {};
	if (platform::fs::stat(path, &st) != 0)
		return Error<unsigned>(eprintf("sceKernelStat() failed for '%s'", path));
	return static_cast<unsigned>(st.size);
}

void make_file(const char* path)
{
	using namespace platform::fs;
	// There is no truncate flag, so a file that already exists keeps its contents.
	int res = open(path, OPEN_READ_WRITE | OPEN_APPEND | OPEN_CREATE, 0777);
	KV_ASSERT(res >= 0, "");
	if (res >= 0)
		platform::fs::close(res);
}

void make_directory(const char* path)
{
	int res = platform::fs::mkdir(path, 0777);
	KV_ASSERT(res == 0, "Could not make directory %s", path);
}

// Builds the path up one part at a time, so that a parent is there before its child is made. Parts
// a, b and c take three rounds, and levels that already exist are only checked to be directories.
void make_tree(const char* path)
{
	TempAllocator a(memory_globals::thread_pool());
	Vector<DynamicString> parts(a);
	path::split(path, parts);
	DynamicString built(a);
	for (const DynamicString& part : parts) {
		built = path::join(built.c_str(), part.c_str(), a);
		if (exists(built.c_str())) {
			KV_ASSERT_TEXT(is_directory(built.c_str()).value(),
			               "file_system_platform_interface::is_directory(built_path.c_str()).value()",
			               "Not a directory %s", built.c_str());
		} else {
			make_directory(built.c_str());
		}
	}
}

void remove_file(const char* path) { platform::fs::unlink(path); }

void remove_directory(const char* path)
{
	int res = platform::fs::rmdir(path);
	// A directory that still has entries is an accepted outcome: it stays in place and no error is
	// raised.
	KV_ASSERT_TEXT(res == 0 || res == platform::fs::ERROR_ENOTEMPTY, "res == 0 || res == SCE_KERNEL_ERROR_ENOTEMPTY",
	               "Could not remove %s %i", path, res);
}

const char* rename(const char* old_path, const char* new_path)
{
	int res = platform::fs::rename(old_path, new_path);
	// Null means success; otherwise the returned text is the error message.
	if (res == 0)
		return nullptr;
	return eprintf("Error renaming '%s' to '%s': %i", old_path, new_path, res);
}

Error<SystemFile> open_input(const char* path)
{
	int fd = platform::fs::open(path, platform::fs::OPEN_READ_ONLY, 0);
	if (fd < 0)
		return Error<SystemFile>(eprintf("Cannot open input '%s'", path));
	platform::fs::Stat st = {};
	// From here on the descriptor is open, so the error returns below close it first. On success
	// it passes to the returned SystemFile.
	if (platform::fs::fstat(fd, &st) != 0) {
		platform::fs::close(fd);
		return Error<SystemFile>(eprintf("sceKernelStat() failed for '%s'", path));
	}
	// A folder opens, but every read of it fails: refuse it here, by name.
	if ((st.mode & platform::fs::MODE_TYPE_MASK) == platform::fs::MODE_DIRECTORY) {
		platform::fs::close(fd);
		return Error<SystemFile>(eprintf("Cannot open input '%s': it is a folder", path));
	}
	return SystemFile(fd, st.size);
}

Error<SystemFile> open_output(const char* path, bool append)
{
	using namespace platform::fs;
	// Both modes create a missing file, but only the one without append empties an existing one.
	int flags = append ? OPEN_WRITE_ONLY | OPEN_CREATE : OPEN_WRITE_ONLY | OPEN_CREATE | OPEN_TRUNCATE;
	int fd = open(path, flags, 0777);
	if (fd < 0)
		return Error<SystemFile>(eprintf("Cannot open output '%s'", path));
	Stat st = {};
	if (fstat(fd, &st) != 0) {
		platform::fs::close(fd);
		return Error<SystemFile>(eprintf("sceKernelStat() failed for '%s'", path));
	}
	// The size was read after opening, so it is 0 for a truncated file. In append mode the
	// position has to be moved to the end by hand, because the open flags do not include the
	// append flag and writing would otherwise start at byte 0.
	SystemFile f(fd, st.size);
	if (append)
		f.set_position(st.size);
	return f;
}

const char* sync_file(const char* path)
{
	int fd = platform::fs::open(path, platform::fs::OPEN_READ_ONLY, 0);
	if (fd < 0)
		return eprintf("Cannot open input '%s'", path);
	// The result is kept while the descriptor is closed, so both outcomes release it. Null means
	// success.
	int res = platform::fs::fsync(fd);
	platform::fs::close(fd);
	return res == 0 ? nullptr : eprintf("Error syncing '%s': %i", path, res);
}

}  // namespace kelvaron::file_system_platform_interface
