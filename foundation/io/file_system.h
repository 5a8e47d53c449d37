#pragma once
// FileSystem: the file system rooted at one directory. Each call is served by
// the network file client when the program reads from a file server, else by
// the console kernel on the path joined to the root.

#include "foundation/io/i_file_system.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class FileSystem : public IFileSystem {
public:
	enum FileSystemType { CAN_USE_FILE_CLIENT = 0, FORCE_LOCAL = 1 };

	// The root is kept as given. Whether calls go to the file client is fixed
	// here: the process-wide choice, unless FORCE_LOCAL.
	explicit FileSystem(const char* root);
	FileSystem(const char* root, FileSystemType type);
	// Rooted at dir inside fs's root; takes the process-wide choice, not fs's.
	FileSystem(const FileSystem& fs, const char* dir);
	FileSystem(const FileSystem& fs);
	FileSystem& operator=(const FileSystem& fs);
	~FileSystem() override;

	const char* root() const { return _root.c_str(); }
	// Over the file client only existence, size and reading work; the rest
	// report "not implemented".
	bool uses_file_client() const { return _use_file_client; }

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
	TraceAllocator _allocator;
	DynamicString _root;
	bool _use_file_client;
};

}  // namespace kelvaron
