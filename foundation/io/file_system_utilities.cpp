/*
 * Builds whole-tree and whole-file operations out of the single steps of IFileSystem, so they work
 * on any implementation of it. The walks recurse once per directory level, keeping their listings
 * in a temporary allocator and putting results into the caller's vector with that vector's own
 * allocator. Copying comes down to one loop between an input and an output buffer, which the
 * path-based variants reach after opening files and making directories. Replacing a file is done
 * by sync and renames, in a fixed order.
 */
#include "foundation/io/file_system_utilities.h"

#include "foundation/error/error.h"
#include "foundation/io/i_file_system.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace file_system_utilities_internal {

// Each level of a walk keeps its lists and paths in its own scope.
using TempAllocator = TempAllocatorWithStackBuffer<256>;

// A root that is itself a file is tested like any other, and directories never enter res. A null
// ext accepts every file.
void search(const IFileSystem& fs, const char* root, const char* ext, Vector<DynamicString>& res)
{
	if (fs.is_directory(root).value()) {
		TempAllocator ta(memory_globals::thread_pool());
		Vector<DynamicString> list(ta);
		fs.path_entries(root, list);
		for (const DynamicString& p : list)
			search(fs, p.c_str(), ext, res);
		return;
	}
	// The string is built with res's allocator because the path in root usually belongs to the
	// caller's temporary list, which is gone once the walk returns.
	if (!ext || path::has_extension(root, ext))
		res.push_back(DynamicString(res.allocator(), root));
}

}  // namespace file_system_utilities_internal

using namespace file_system_utilities_internal;

namespace file_system {

bool ExtensionSelector::operator()(const char*, const char* entry) const { return path::has_extension(entry, _ext); }

// Recurses upwards until it meets a path that exists or has no directory part, then creates on the
// way back, parents first. If only "a" exists, "a/b/c" makes "a/b" and then "a/b/c".
void make_tree(IFileSystem& fs, const char* p)
{
	if (fs.exists(p))
		return;
	TempAllocator ta(memory_globals::thread_pool());
	DynamicString dir = path::directory_name(p, ta);
	if (!dir.empty())
		make_tree(fs, dir.c_str());
	fs.make_directory(p);
}

// Creates only the directories above p, never p itself; a bare file name needs none.
void make_tree_for_file(IFileSystem& fs, const char* p)
{
	TempAllocator ta(memory_globals::thread_pool());
	DynamicString dir = path::directory_name(p, ta);
	if (!dir.empty())
		make_tree(fs, dir.c_str());
}

void remove_tree(IFileSystem& fs, const char* root)
{
	if (!fs.exists(root))
		return;
	if (fs.is_directory(root).value()) {
		TempAllocator ta(memory_globals::thread_pool());
		Vector<DynamicString> list(ta);
		// The listing is complete before the first removal, so deleting entries cannot disturb the
		// iteration. Children go first, leaving the directory empty for remove_directory().
		fs.path_entries(root, list);
		for (const DynamicString& p : list)
			remove_tree(fs, p.c_str());
		fs.remove_directory(root);
	} else {
		fs.remove_file(root);
	}
}

void search(const IFileSystem& fs, const char* root, Vector<DynamicString>& res)
{
	file_system_utilities_internal::search(fs, root, nullptr, res);
}

void search(const IFileSystem& fs, const char* root, const char* ext, Vector<DynamicString>& res)
{
	// The qualification is essential: an unqualified call would find this very function, whose
	// parameters are the same, and recurse without end.
	file_system_utilities_internal::search(fs, root, ext, res);
}

void recursive_list(const IFileSystem& fs, const char* root, Vector<DynamicString>& res)
{
	if (fs.is_directory(root).value()) {
		TempAllocator ta(memory_globals::thread_pool());
		Vector<DynamicString> names(ta);
		fs.entries(root, names);
		for (const DynamicString& name : names)
			recursive_list(fs, path::join(root, name.c_str(), ta).c_str(), res);
		return;
	}
	res.push_back(DynamicString(res.allocator(), root));
}

// Copies from the input's current position, not from its start. Each round moves the largest piece
// both buffers can offer: with 10 bytes remaining, 4 readable and 8 writable, it moves 4 and
// leaves 6.
void copy_file(InputBuffer& in, OutputBuffer& out)
{
	int64_t remaining = in.size() - in.position();
	while (remaining > 0) {
		in.ensure(1);
		out.ensure(1);
		unsigned n = in.available() < out.available() ? in.available() : out.available();
		if (n > remaining)
			n = static_cast<unsigned>(remaining);
		// When either side offers nothing even after ensure(1), the copy ends early and without a
		// report; otherwise the loop would spin forever.
		if (n == 0)
			return;
		memcpy(out.ptr(), in.ptr(), n);
		in.consume(n);
		out.produce(n);
		remaining -= n;
	}
}

void copy_file(IFileSystem& src_fs, const char* src_path, IFileSystem& dst_fs, const char* dst_path)
{
	TempAllocator a(memory_globals::thread_pool());
	// The source is opened first, so a missing one leaves the destination untouched.
	Error<SharedPtr<InputBuffer>> in = src_fs.open_input(src_path, a, false);
	if (in.is_error()) {
		in.value();
		return;
	}
	Error<SharedPtr<OutputBuffer>> out = dst_fs.open_output(dst_path, a, false);
	if (out.is_error()) {
		out.value();
		return;
	}
	SharedPtr<InputBuffer> input = in.value();
	SharedPtr<OutputBuffer> output = out.value();
	in = Error<SharedPtr<InputBuffer>>();
	// Emptying both Error objects leaves input and output as this function's only references, so
	// the resets below really let go of the buffers, the output first, while the allocator they
	// came from is alive.
	out = Error<SharedPtr<OutputBuffer>>();
	copy_file(*input, *output);
	output.reset();
	input.reset();
}

// Only the base name is kept, so sources of the same name from different directories land on one
// target.
void copy_file_to_dir(IFileSystem& src_fs, const char* src_path, IFileSystem& dst_fs, const char* dst_dir)
{
	TempAllocator a(memory_globals::thread_pool());
	DynamicString target = path::join(dst_dir, path::base_name(src_path, a).c_str(), a);
	dst_fs.make_tree(dst_dir);
	copy_file(src_fs, src_path, dst_fs, target.c_str());
}

void deep_copy_files(IFileSystem& src_fs, const char* src_root, const Vector<DynamicString>& src_paths,
                     IFileSystem& dst_fs, const char* dst_dir)
{
	for (const DynamicString& p : src_paths) {
		// One allocator per file, so a long list does not pile up path memory.
		TempAllocator a(memory_globals::thread_pool());
		DynamicString source = path::join(src_root, p.c_str(), a);
		DynamicString target = path::join(dst_dir, p.c_str(), a);
		// Rebuilds the relative directories under dst_dir: "maps/a.txt" copied to "out" needs
		// "out/maps" first.
		dst_fs.make_tree(path::directory_name(target.c_str(), a).c_str());
		copy_file(src_fs, source.c_str(), dst_fs, target.c_str());
	}
}

void collect_paths_absolute(IFileSystem& fs, const char* dir, const EntrySelector& fileselect,
                            const EntrySelector& dirselect, Vector<DynamicString>& result)
{
	TempAllocator a(memory_globals::thread_pool());
	Vector<DynamicString> list(a);
	fs.entries(dir, list);
	for (const DynamicString& name : list) {
		DynamicString full = path::join(dir, name.c_str(), a);
		if (fs.is_directory(full.c_str()).value()) {
			// A refused directory is skipped with everything below it; fileselect is never asked
			// about its contents.
			if (dirselect(dir, name.c_str()))
				collect_paths_absolute(fs, full.c_str(), fileselect, dirselect, result);
		} else if (fileselect(dir, name.c_str())) {
			result.push_back(DynamicString(result.allocator(), full.c_str()));
		}
	}
}

// Carries two paths per entry: full, to query the file system, and relative, for the results and
// the recursion. The selectors see rel_dir, not root. With root "data" and rel_dir "maps", "a.lvl"
// is looked up as "data/maps/a.lvl" and stored as "maps/a.lvl".
void collect_paths(IFileSystem& fs, const char* root, const char* rel_dir, const EntrySelector& fileselect,
                   const EntrySelector& dirselect, Vector<DynamicString>& result)
{
	TempAllocator a(memory_globals::thread_pool());
	DynamicString dir = path::join(root, rel_dir, a);
	Vector<DynamicString> list(a);
	fs.entries(dir.c_str(), list);
	for (const DynamicString& name : list) {
		DynamicString full = path::join(dir.c_str(), name.c_str(), a);
		DynamicString relative = path::join(rel_dir, name.c_str(), a);
		if (fs.is_directory(full.c_str()).value()) {
			if (dirselect(rel_dir, name.c_str()))
				collect_paths(fs, root, relative.c_str(), fileselect, dirselect, result);
		} else if (fileselect(rel_dir, name.c_str())) {
			result.push_back(DynamicString(result.allocator(), relative.c_str()));
		}
	}
}

void collect_paths(IFileSystem& fs, const char* dir, const EntrySelector& fileselect, const EntrySelector& dirselect,
                   Vector<DynamicString>& result)
{
	collect_paths(fs, dir, "", fileselect, dirselect, result);
}

void write_and_swap(IFileSystem& fs, const char* file, const char* new_file, const char* old_file)
{
	// Renaming before the data is on the disk could leave a file of the new
	// name with none of its data after a crash.
	const char* e = fs.sync_file(new_file);
	KV_ASSERT(!e, "%s", e);
	if (e)
		return;
	// On a first write there is nothing to move aside.
	if (fs.exists(file)) {
		e = fs.rename(file, old_file);
		KV_ASSERT(!e, "%s", e);
		if (e)
			return;
	}
	// Between the two renames no file bears the final name; the previous contents are then found
	// under old_file.
	e = fs.rename(new_file, file);
	if (e) {
		// Puts the previous file back. e still holds the message of the failed rename, which is
		// the one reported.
		fs.rename(old_file, file);
		KV_ASSERT(!e, "%s", e);
		return;
	}
	// The previous contents are given up only once the new file is in place.
	fs.remove_file(old_file);
}

}  // namespace file_system

}  // namespace kelvaron
