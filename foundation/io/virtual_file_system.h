#pragma once
// VirtualFileSystem: one base directory plus named roots, each mapped to a
// directory of its own. A path is served whole by the file system that its
// first component selects.

#include "foundation/io/file_system.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class VirtualFileSystem : public IFileSystem {
public:
	struct Entry {
		explicit Entry(Allocator& a) : dir(a), fs() {}
		Entry(const Entry& o) : dir(o.dir), fs(o.fs) {}
		Entry& operator=(const Entry& o)
		{
			dir = o.dir;
			fs = o.fs;
			return *this;
		}
		DynamicString dir;
		SharedPtr<FileSystem> fs;
	};

	// root is the base directory.
	explicit VirtualFileSystem(const char* root);
	VirtualFileSystem(const VirtualFileSystem& o);
	VirtualFileSystem& operator=(const VirtualFileSystem& o);
	~VirtualFileSystem() override;

	void set_base_directory(const char* s);
	// Paths whose first component is dir go to a file system rooted at root.
	void map(const char* dir, const char* root);
	// The base and the named roots; root(0) is the base directory.
	unsigned num_roots() const { return _maps.size() + 1; }
	const char* root(unsigned i) const;
	// The file system that serves `path`.
	const FileSystem& root(const char* path) const;
	// A 64-bit digest of the base and the named roots.
	uint64_t hash() const;

	// The top directory ("") also lists the named roots.
	void entries(const char* dir, Vector<DynamicString>& files) const override;
	void path_entries(const char* dir, Vector<DynamicString>& files) const override;
	bool exists(const char* file) const override;
	Error<FileTime> last_modified_time(const char* file) const override;
	Error<bool> is_directory(const char* file) const override;
	Error<unsigned> size(const char* file) const override;
	Error<SharedPtr<InputBuffer>> open_input(const char* file, Allocator& allocator, bool async) const override;
	void make_file(const char* file) override;
	void make_directory(const char* file) override;
	void make_tree(const char* file) override;
	void remove_file(const char* file) override;
	void remove_directory(const char* file) override;
	const char* rename(const char* old_name, const char* new_name) override;
	Error<SharedPtr<OutputBuffer>> open_output(const char* file, Allocator& allocator, bool append) override;
	DynamicString to_absolute_path(const char* s, Allocator& a) const override;
	const char* sync_file(const char* file) override;

private:
	FileSystem& resolve(const char* path) const;

	TraceAllocator _allocator;
	FileSystem _base;
	Vector<Entry> _maps;
};

}  // namespace kelvaron
