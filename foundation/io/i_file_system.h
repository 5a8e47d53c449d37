#pragma once
// IFileSystem: the interface through which every file is listed, tested,
// opened, created, removed and renamed.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/error_result.h"
#include "foundation/collection/vector.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/output_buffer.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

// Paths are relative to the file system's root. Implementations may be used from
// any thread at once.
class IFileSystem {
public:
	// Seconds since the epoch in low (high is 0 here); compares as one number.
	struct FileTime {
		FileTime() : low(0), high(0) {}
		FileTime(unsigned l, unsigned h) : low(l), high(h) {}
		uint64_t value() const { return (static_cast<uint64_t>(high) << 32) | low; }
		bool operator==(const FileTime& o) const { return value() == o.value(); }
		bool operator!=(const FileTime& o) const { return value() != o.value(); }
		bool operator<(const FileTime& o) const { return value() < o.value(); }
		bool operator<=(const FileTime& o) const { return value() <= o.value(); }
		bool operator>(const FileTime& o) const { return value() > o.value(); }
		bool operator>=(const FileTime& o) const { return value() >= o.value(); }
		unsigned low;
		unsigned high;
	};

	virtual ~IFileSystem() {}

	// Appends the names in dir (files and directories, no "." or ".."), or the
	// same joined to dir.
	virtual void entries(const char* dir, Vector<DynamicString>& files) const = 0;
	virtual void path_entries(const char* dir, Vector<DynamicString>& files) const = 0;
	// A regular file or a directory.
	virtual bool exists(const char* file) const = 0;
	// A missing path is an error result, not an assertion.
	virtual Error<FileTime> last_modified_time(const char* file) const = 0;
	virtual Error<bool> is_directory(const char* file) const = 0;
	// The low 32 bits of the size.
	virtual Error<unsigned> size(const char* file) const = 0;
	// A missing file is an assertion (and an error result if the report returns);
	// async reads through the file queue.
	virtual Error<SharedPtr<InputBuffer>> open_input(const char* file, Allocator& allocator, bool async) const = 0;
	// Creates an empty file; an existing one is left as it is.
	virtual void make_file(const char* file) = 0;
	virtual void make_directory(const char* file) = 0;
	// Creates the directory and every missing parent.
	virtual void make_tree(const char* file) = 0;
	// Failures are silent: a missing file, a non-empty directory.
	virtual void remove_file(const char* file) = 0;
	virtual void remove_directory(const char* file) = 0;
	// Null on success, else an error message.
	virtual const char* rename(const char* old_name, const char* new_name) = 0;
	// Without append the file is created or truncated.
	virtual Error<SharedPtr<OutputBuffer>> open_output(const char* file, Allocator& allocator, bool append) = 0;
	// s joined to the root.
	virtual DynamicString to_absolute_path(const char* s, Allocator& a) const = 0;
	// Forces a written file's data to the disk. Null on success, else an error
	// message. A replacement is only safe once its data is on the disk.
	virtual const char* sync_file(const char* file) = 0;
};

}  // namespace kelvaron
