/*
 * Forwards each file operation to one of several directory-backed file systems, chosen by resolve
 * from the path's leading component. The base wins when it has that name, then the mapped roots
 * are tried in the order they were added, and the base is also the fallback. The path is passed on
 * unchanged, so a mapped directory has to exist under its root by the same name. The choice is
 * made afresh on each call from what exists at that moment, so creating a directory in the base
 * can take a name over from a mapped root.
 */
#include "foundation/io/virtual_file_system.h"

#include "foundation/collection/hash_functors.h"
#include "foundation/collection/murmur_hash.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

namespace kelvaron {

namespace virtual_file_system_internal {

using TempAllocator = TempAllocatorWithStackBuffer<256>;

}  // namespace virtual_file_system_internal

using namespace virtual_file_system_internal;

VirtualFileSystem::VirtualFileSystem(const char* root)
    : _allocator("VirtualFileSystem", memory_globals::default_allocator(), true), _base(root), _maps(_allocator)
{
}

VirtualFileSystem::VirtualFileSystem(const VirtualFileSystem& o)
    : IFileSystem(), _allocator("VirtualFileSystem", memory_globals::default_allocator(), true), _base(""),
      _maps(_allocator)
{
	*this = o;
}

VirtualFileSystem& VirtualFileSystem::operator=(const VirtualFileSystem& o)
{
	if (this == &o)
		return *this;
	_base = o._base;
	_maps.clear();
	// Going through map builds new file systems from the root strings in this object's own
	// allocator, so the copy shares none with o and may outlive it.
	for (const Entry& e : o._maps)
		map(e.dir.c_str(), e.fs->root());
	return *this;
}

VirtualFileSystem::~VirtualFileSystem() { _maps.reset(); }

void VirtualFileSystem::set_base_directory(const char* s) { _base = FileSystem(s); }

// dir is compared with a single path component, so a name such as "a/b" would never be selected.
// After map("a", "/r") the path "a/x" is looked up as "a/x" under "/r".
void VirtualFileSystem::map(const char* dir, const char* root)
{
	Entry e(_allocator);
	e.dir = dir;
	e.fs = SharedPtr<FileSystem>(_allocator.make_new<FileSystem>(root), _allocator);
	_maps.push_back(e);
}

// i must be below num_roots(); the named roots start at 1, so root(1) reads _maps[0].
const char* VirtualFileSystem::root(unsigned i) const { return i == 0 ? _base.root() : _maps[i - 1].fs->root(); }

FileSystem& VirtualFileSystem::resolve(const char* path) const
{
	// The cast lets the const queries and the modifying operations share this one lookup.
	FileSystem& base = const_cast<FileSystem&>(_base);
	TempAllocator ta(memory_globals::thread_pool());
	Vector<DynamicString> parts(ta);
	path::split(path, parts);
	const char* name = nullptr;
	// Depth relative to the base directory. "./a/b" selects "a"; "../a/b" goes to -1, 0 and 1 and
	// selects "b", with "a" counted as the step back into the base.
	int depth = 0;
	for (const DynamicString& part : parts) {
		if (part == ".")
			continue;
		if (part == "..") {
			--depth;
			continue;
		}
		if (++depth == 1) {
			name = part.c_str();
			break;
		}
	}
	// No name is found for "", "." or "..", and those go to the base.
	if (!name || base.exists(name))
		return base;
	for (const Entry& e : _maps) {
		const IFileSystem& fs = *e.fs;
		// A mapping whose directory is missing under its root is passed over. A path whose first
		// component exists nowhere therefore goes to the base, and new files with such a path are
		// created there.
		if (e.dir == name && fs.exists(name))
			return *e.fs;
	}
	return base;
}

const FileSystem& VirtualFileSystem::root(const char* path) const { return resolve(path); }

uint64_t VirtualFileSystem::hash() const
{
	string_hash64 h;
	// Just the root paths and mapped names are hashed, so changes to the files below them leave
	// the digest as it was.
	uint64_t result = h(_base.root());
	for (const Entry& e : _maps) {
		result = mix(result, h(e.dir.c_str()));
		result = mix(result, h(e.fs->root()));
	}
	return result;
}

void VirtualFileSystem::entries(const char* dir, Vector<DynamicString>& files) const
{
	// "" splits into no components, so the base lists itself first and the mapped names are added
	// after it.
	resolve(dir).entries(dir, files);
	if (*dir == 0)
		for (const Entry& e : _maps)
			files.push_back(e.dir);
}

void VirtualFileSystem::path_entries(const char* dir, Vector<DynamicString>& files) const
{
	resolve(dir).path_entries(dir, files);
	if (*dir == 0)
		for (const Entry& e : _maps)
			files.push_back(e.dir);
}

bool VirtualFileSystem::exists(const char* file) const { return resolve(file).exists(file); }
Error<IFileSystem::FileTime> VirtualFileSystem::last_modified_time(const char* file) const
{
	return resolve(file).last_modified_time(file);
}
Error<bool> VirtualFileSystem::is_directory(const char* file) const { return resolve(file).is_directory(file); }
Error<unsigned> VirtualFileSystem::size(const char* file) const { return resolve(file).size(file); }
Error<SharedPtr<InputBuffer>> VirtualFileSystem::open_input(const char* file, Allocator& allocator, bool async) const
{
	return resolve(file).open_input(file, allocator, async);
}
void VirtualFileSystem::make_file(const char* file) { resolve(file).make_file(file); }
void VirtualFileSystem::make_directory(const char* file) { resolve(file).make_directory(file); }
void VirtualFileSystem::make_tree(const char* file) { resolve(file).make_tree(file); }
void VirtualFileSystem::remove_file(const char* file) { resolve(file).remove_file(file); }
void VirtualFileSystem::remove_directory(const char* file) { resolve(file).remove_directory(file); }
const char* VirtualFileSystem::rename(const char* old_name, const char* new_name)
{
	// old_name alone picks the file system and new_name is handed to that same one, even if its
	// own first component would select another root.
	return resolve(old_name).rename(old_name, new_name);
}
Error<SharedPtr<OutputBuffer>> VirtualFileSystem::open_output(const char* file, Allocator& allocator, bool append)
{
	return resolve(file).open_output(file, allocator, append);
}
DynamicString VirtualFileSystem::to_absolute_path(const char* s, Allocator& a) const
{
	return resolve(s).to_absolute_path(s, a);
}
const char* VirtualFileSystem::sync_file(const char* file) { return resolve(file).sync_file(file); }

}  // namespace kelvaron
