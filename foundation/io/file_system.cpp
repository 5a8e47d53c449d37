/*
 * Answers each file operation from one of two places: the network client, which gets the caller's
 * path as it stands, or the platform layer, which gets that path joined to _root. The
 * _use_file_client flag decides; it is set at construction and changed later only by assignment.
 * Most operations set up a temporary allocator for the joined path, call the disk emulation and
 * then branch on the flag. A successful local open wraps its SystemFile in a buffer object made
 * from the caller's allocator.
 */
#include "foundation/io/file_system.h"

#include "foundation/error/error.h"
#include "foundation/io/disk_emulation.h"
#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_output_buffer.h"
#include "foundation/io/file_system_platform_interface.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/file_client.h"

namespace kelvaron {

namespace file_system_internal {

// Paths for one call live in a stack buffer, spilling into the thread's pool.
using TempAllocator = TempAllocatorWithStackBuffer<256>;

// Looked up anew at each call and dereferenced, so the global client must exist by then; callers
// come here only when _use_file_client is set.
FileClient& client() { return *file_client_globals::file_client(); }

}  // namespace file_system_internal

using namespace file_system_internal;
namespace platform_fs = file_system_platform_interface;

FileSystem::FileSystem(const char* root)
    : _allocator("file_system", memory_globals::default_allocator(), true), _root(_allocator, root), _use_file_client(file_client_globals::use_file_client())
{
}

// FORCE_LOCAL settles the flag without asking the process-wide setting.
FileSystem::FileSystem(const char* root, FileSystemType type)
    : _allocator("file_system", memory_globals::default_allocator(), true), _root(_allocator, root), _use_file_client(type == FORCE_LOCAL ? false : file_client_globals::use_file_client())
{
}

FileSystem::FileSystem(const FileSystem& fs, const char* dir)
    : _allocator("file_system", memory_globals::default_allocator(), true),
      _root(path::join(fs.root(), dir, _allocator)), _use_file_client(file_client_globals::use_file_client())
{
}

// The copy gets a trace allocator of its own and duplicates the root's characters into it, so
// neither object depends on the other's lifetime.
FileSystem::FileSystem(const FileSystem& fs)
    : IFileSystem(), _allocator("file_system", memory_globals::default_allocator(), true), _root(_allocator, fs.root()),
      _use_file_client(fs._use_file_client)
{
}

FileSystem& FileSystem::operator=(const FileSystem& fs)
{
	// Without this check the assignment below would read the root from the very string it is
	// writing.
	if (this == &fs)
		return *this;
	// _allocator is left alone: the new root is stored by this object's own string, and only the
	// characters come from fs.
	_root = fs.root();
	_use_file_client = fs._use_file_client;
	return *this;
}

// Members go in reverse order of declaration, so _root gives back its memory while _allocator
// still exists. Keep _allocator declared first.
FileSystem::~FileSystem() {}

void FileSystem::entries(const char* dir, Vector<DynamicString>& files) const
{
	// Declared ahead of the strings that use it, so that they are destroyed before it.
	TempAllocator ta(memory_globals::thread_pool());
	if (_use_file_client) {
		disk_emulation::emulate_disk_operation();
		client().entries(dir, files);
		return;
	}
	DynamicString joined = path::join(root(), dir, ta);
	disk_emulation::emulate_disk_operation();
	platform_fs::entries(joined.c_str(), files);
}

// The results carry dir but not the root, so they can be passed straight back to this object's
// other methods, which add the root themselves. With root "/data" and dir "maps", an entry "a.lvl"
// comes back as "maps/a.lvl".
void FileSystem::path_entries(const char* dir, Vector<DynamicString>& files) const
{
	TempAllocator ta(memory_globals::thread_pool());
	if (_use_file_client) {
		client().path_entries(dir, files);
		return;
	}
	Vector<DynamicString> names(ta);
	// The local branch goes through entries(), which joins the root and calls the disk emulation,
	// so neither is done here.
	entries(dir, names);
	path::join(dir, names, files);
}

bool FileSystem::exists(const char* file) const
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().exists(file);
	// The joined string is a temporary that lives until the whole expression ends, so its c_str()
	// stays valid throughout the platform call. The one-line calls below rely on the same rule.
	return platform_fs::exists(path::join(root(), file, ta).c_str());
}

Error<IFileSystem::FileTime> FileSystem::last_modified_time(const char* file) const
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().last_modified_time(file);
	return platform_fs::last_modified_time(path::join(root(), file, ta).c_str());
}

Error<bool> FileSystem::is_directory(const char* file) const
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().is_directory(file);
	return platform_fs::is_directory(path::join(root(), file, ta).c_str());
}

Error<unsigned> FileSystem::size(const char* file) const
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().size(file);
	return platform_fs::size(path::join(root(), file, ta).c_str());
}

// The async flag matters only for local files; the client is not told of it. The allocator makes
// the buffer object and is also handed to it, so it must outlive every reference to the result.
Error<SharedPtr<InputBuffer>> FileSystem::open_input(const char* file, Allocator& allocator, bool async) const
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().open_input(file, allocator);
	// exists() calls the disk emulation too, so a local open goes through it twice.
	bool present = exists(file);
	KV_ASSERT_TEXT(present, "exists(file)", "File does not exist %s", file);
	if (!present)
		return Error<SharedPtr<InputBuffer>>(eprintf("File does not exist %s", file));
	Error<SystemFile> f = platform_fs::open_input(path::join(root(), file, ta).c_str());
	// Still needed after the check above: the file can vanish in between, or exist and yet refuse
	// to open.
	if (f.is_error())
		return Error<SharedPtr<InputBuffer>>(f.error());
	FileInputBuffer* b = allocator.make_new<FileInputBuffer>(f.value(), allocator, async);
	// The pointer is given the allocator that made the object, since the object has to be
	// destroyed through the same one.
	return SharedPtr<InputBuffer>(b, allocator);
}

void FileSystem::make_file(const char* file)
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().make_file(file);
	platform_fs::make_file(path::join(root(), file, ta).c_str());
}

void FileSystem::make_directory(const char* file)
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().make_directory(file);
	platform_fs::make_directory(path::join(root(), file, ta).c_str());
}

void FileSystem::make_tree(const char* file)
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().make_tree(file);
	platform_fs::make_tree(path::join(root(), file, ta).c_str());
}

void FileSystem::remove_file(const char* file)
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().remove_file(file);
	platform_fs::remove_file(path::join(root(), file, ta).c_str());
}

void FileSystem::remove_directory(const char* file)
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().remove_file(file);
	platform_fs::remove_directory(path::join(root(), file, ta).c_str());
}

const char* FileSystem::rename(const char* old_name, const char* new_name)
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().rename(old_name, new_name);
	return platform_fs::rename(path::join(root(), old_name, ta).c_str(), path::join(root(), new_name, ta).c_str());
}

// Unlike open_input() this makes no check for existence, as the file may be about to be created; a
// failed open is reported through the returned error.
Error<SharedPtr<OutputBuffer>> FileSystem::open_output(const char* file, Allocator& allocator, bool append)
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client)
		return client().open_output(file, allocator, append);
	Error<SystemFile> f = platform_fs::open_output(path::join(root(), file, ta).c_str(), append);
	if (f.is_error())
		return Error<SharedPtr<OutputBuffer>>(f.error());
	FileOutputBuffer* b = allocator.make_new<FileOutputBuffer>(f.value(), allocator);
	return SharedPtr<OutputBuffer>(b, allocator);
}

// Joins the root even when calls go to the file client. The result lives in a, not in a temporary
// allocator, so a must outlive it.
DynamicString FileSystem::to_absolute_path(const char* s, Allocator& a) const { return path::join(root(), s, a); }

const char* FileSystem::sync_file(const char* file)
{
	TempAllocator ta(memory_globals::thread_pool());
	disk_emulation::emulate_disk_operation();
	if (_use_file_client) {
		KV_ERROR("not implemented");
		// The text doubles as the error result, so a caller such as write_and_swap() stops here
		// before it renames anything.
		return "not implemented";
	}
	return platform_fs::sync_file(path::join(root(), file, ta).c_str());
}

}  // namespace kelvaron
