#pragma once
// Free functions over any IFileSystem: directory trees, filtered walks,
// copying files between file systems and replacing a file by a new one.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class IFileSystem;
class InputBuffer;
class OutputBuffer;

namespace file_system {

// Whether the entry `entry` inside the directory `dir` is taken.
class EntrySelector {
public:
	virtual ~EntrySelector() {}
	virtual bool operator()(const char* dir, const char* entry) const = 0;
};

// Takes entries whose extension equals `ext` ignoring case; the text is not copied.
class ExtensionSelector : public EntrySelector {
public:
	explicit ExtensionSelector(const char* ext) : _ext(ext) {}
	bool operator()(const char* dir, const char* entry) const override;

private:
	const char* _ext;
};

// The directory path and every missing parent; or, for a file, its directory.
void make_tree(IFileSystem& fs, const char* path);
void make_tree_for_file(IFileSystem& fs, const char* path);
// root and everything below it; nothing when it does not exist.
void remove_tree(IFileSystem& fs, const char* root);
// Appends every file below root (root itself when it is a file), optionally only
// those with extension ext; paths include root.
void search(const IFileSystem& fs, const char* root, Vector<DynamicString>& res);
void search(const IFileSystem& fs, const char* root, const char* ext, Vector<DynamicString>& res);
void recursive_list(const IFileSystem& fs, const char* root, Vector<DynamicString>& res);
// Copies what in holds from its position on.
void copy_file(InputBuffer& in, OutputBuffer& out);
// A source or target that cannot be opened is an assertion.
void copy_file(IFileSystem& src_fs, const char* src_path, IFileSystem& dst_fs, const char* dst_path);
// Into dst_dir under the source's base name, making the directory first.
void copy_file_to_dir(IFileSystem& src_fs, const char* src_path, IFileSystem& dst_fs, const char* dst_dir);
// Each of src_paths, relative to src_root, to the same relative path in dst_dir.
void deep_copy_files(IFileSystem& src_fs, const char* src_root, const Vector<DynamicString>& src_paths,
                     IFileSystem& dst_fs, const char* dst_dir);
// Appends the files below dir that fileselect takes, descending only into the
// directories dirselect takes; paths include dir. The relative forms give the
// paths relative to root.
void collect_paths_absolute(IFileSystem& fs, const char* dir, const EntrySelector& fileselect,
                            const EntrySelector& dirselect, Vector<DynamicString>& result);
void collect_paths(IFileSystem& fs, const char* root, const char* rel_dir, const EntrySelector& fileselect,
                   const EntrySelector& dirselect, Vector<DynamicString>& result);
void collect_paths(IFileSystem& fs, const char* dir, const EntrySelector& fileselect, const EntrySelector& dirselect,
                   Vector<DynamicString>& result);
// Replaces `file` by the completely written `new_file`, keeping the previous
// file as `old_file` until the swap is done. The new data is forced to the
// disk first, so a crash leaves either the old or the new file, never a torn one.
void write_and_swap(IFileSystem& fs, const char* file, const char* new_file, const char* old_file);

}  // namespace file_system

}  // namespace kelvaron
